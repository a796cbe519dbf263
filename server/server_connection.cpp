/*
 * Carries one connection to a server, or to whatever host stands in front of the target, and
 * counts its bytes. The address dialled and the target are kept apart: the first decides whether
 * the connection can be reused, the second and the user decide to whom the traffic is booked. A
 * failed transfer on the server's side stores its code and closes the connection, so that the
 * reason can still be asked for afterwards. The counts go to the traffic logger when the target or
 * user changes and when the object is destroyed.
 */
#include "server/server_connection.h"

#include "foundation/io/resolver.h"
#include "foundation/io/socket_error.h"
#include "foundation/runtime/log.h"
#include "foundation/runtime/log_proxy.h"
#include "server/request_context.h"
#include "server/runtime_settings.h"
#include "server/traffic_logger.h"

namespace vesk {

namespace {

// Why a connection to the proxy's own listening address is not made.
constexpr const char* kOwnListenerText = "Address of the proxy itself";

}  // namespace

// Null selects the process-wide settings; settings passed in must outlive the connection, as the
// pointer is kept.
ServerConnection::ServerConnection(const RuntimeSettings* settings)
    : settings_(settings ? settings : &process_settings()) {}

ServerConnection::~ServerConnection() {
    record_traffic();
    close();
}

// A timeout of zero or less leaves the socket's own timeouts untouched; 30 seconds become 30000
// ms. They are set before dialling.
bool ServerConnection::connect(const Address& connected, const Address& target, const std::string& user) {
    const int32_t timeout = settings_->server_timeout_seconds.load();
    if (timeout > 0) {
        socket_.set_read_timeout(timeout * 1000);
        socket_.set_write_timeout(timeout * 1000);
    }
    connected_address_ = connected;
    target_address_ = target;
    user_ = user;
    fresh_ = true;
    connected_ = false;
    closing_error_ = 0;
    // The host is resolved once, here, so that the address checked is the address dialled.
    Ipv4Address resolved;
    if (resolve_host(connected_address_.host, true, resolved) != 0) {
        // The lookup's error didn't come from the socket, so it is stored there for
        // socket_error_text to find.
        socket_.set_error(last_socket_error());
        closing_error_ = socket_.error_code();
        log_error_detail("Error connecting to " + connected_address_.to_string(), socket_error_text());
        return false;
    }
    const LocalAddressRule own{settings_->pseudo_domain_name, settings_->bound_address,
                               settings_->local_address_list};
    // Dialling its own listener would make the proxy serve itself in a loop. No system error
    // exists for this refusal, so closing_error_ stays 0 and error_text later gives "Not
    // connected".
    if (reaches_own_listener(resolved, connected_address_.port, own)) {
        log_error("Error connecting to " + connected_address_.to_string() + ": " + kOwnListenerText);
        return false;
    }
    // Kept as a numeric address, so that a reconnect in write reaches the host checked above
    // without another lookup.
    dialled_address_ = Address(resolved.to_string(), connected_address_.port);
    connected_ = socket_.connect(dialled_address_);
    closing_error_ = socket_.error_code();
    if (connected_) {
        if (global_log.takes_lines()) global_log.log(kLogInfo, "Connected to " + connected_address_.to_string());
    } else {
        log_error_detail("Error connecting to " + connected_address_.to_string(), socket_error_text());
    }
    return connected_;
}

size_t ServerConnection::read(void* buffer, size_t count) {
    if (!connected_) return 0;
    const size_t got = socket_.read(buffer, count);
    if (got > 0) {
        bytes_received_ += static_cast<double>(got);
        return got;
    }
    // No bytes and no error code means the stream gave nothing without failing; connected_ then
    // stays set. Only an error closes the connection, and the caller sees 0 in both cases.
    const int code = socket_.error_code();
    if (code != 0) {
        log_error("Error receiving from " + connected_address_.to_string() + ": " + socket_.error_text(code));
        closing_error_ = code;
        close();
    }
    return 0;
}

SocketSplicer::Outcome ServerConnection::splice_to(TcpStream& client, uint64_t count, SocketSplicer& splicer,
                                                  uint64_t& delivered) {
    delivered = 0;
    if (!connected_) return SocketSplicer::Outcome::done;
    uint64_t received = 0;
    const SocketSplicer::Outcome outcome = splicer.move(socket_, client, count, received, delivered);
    // Counted whatever the outcome, because bytes may have been taken from the server that the
    // client did not get. A failure on the client's side closes nothing here and is left to the
    // caller through the outcome.
    bytes_received_ += static_cast<double>(received);
    if (outcome == SocketSplicer::Outcome::source_failed) {
        const int code = socket_.error_code();
        log_error("Error receiving from " + connected_address_.to_string() + ": " + socket_.error_text(code));
        closing_error_ = code;
        close();
    }
    return outcome;
}

size_t ServerConnection::write(const void* buffer, size_t count) {
    if (!connected_) {
        log_error("Write to closed connection to " + connected_address_.to_string());
        return 0;
    }
    size_t sent = socket_.write(buffer, count);
    if (sent > 0) {
        // Once bytes have gone out the server may have acted on them, so a later failure must not
        // lead to a silent resend.
        fresh_ = false;
        bytes_sent_ += static_cast<double>(sent);
        return sent;
    }
    // Address, text and code are taken while the socket still holds this failure, before close and
    // a new connect act on it.
    const std::string address = connected_address_.to_string();
    const std::string failure = socket_error_text();
    closing_error_ = socket_.error_code();
    close();
    if (!fresh_) {
        log_error("Error sending to " + address + ": " + failure);
        return 0;
    }

    // A fresh connection that the server dropped before its first write (typically one that
    // waited idle in the pool): one new attempt with the same bytes.
    fresh_ = false;
    global_log.log(kLogInfo, "Connection dropped by " + address + ", reconnecting");
    if (!socket_.connect(dialled_address_)) {
        closing_error_ = socket_.error_code();
        log_error_detail("Failed to reconnect to " + address, socket_error_text());
        close();
        return 0;
    }
    // Set before the second write, since close does nothing while connected_ is false.
    connected_ = true;
    closing_error_ = 0;
    global_log.log(kLogInfo, "Reconnected to " + address);
    sent = socket_.write(buffer, count);
    if (sent == 0) {
        closing_error_ = socket_.error_code();
        log_error_detail("Error sending to " + address + " after reconnecting", socket_error_text());
        close();
        return 0;
    }
    bytes_sent_ += static_cast<double>(sent);
    return sent;
}

// A repeated call returns at once, so each connection logs its end no more than once.
void ServerConnection::close() {
    if (!connected_) return;
    socket_.close();
    connected_ = false;
    if (global_log.takes_lines()) global_log.log(kLogInfo, "Disconnected from " + connected_address_.to_string());
}

// Gives 0 only for an open connection whose socket holds no error; any other state is reduced to
// the one flag value, which error_text turns back into a reason.
int ServerConnection::error_code() { return connected_ && socket_.error_code() == 0 ? 0 : kNotConnectedError; }

std::string ServerConnection::error_text(int code) {
    // The code of a closed connection is a flag, not a system code: its text tells why the
    // connection is closed.
    if (code == kNotConnectedError && !connected_) {
        return closing_error_ != 0 ? socket_.error_text(closing_error_) : "Not connected";
    }
    return socket_.error_text(code);
}

// True means the connection leads to the right address, not that it is still open. Bytes counted
// so far are booked before the names change: 5000 bytes read for the old target stay with it, and
// the new one starts at 0.
bool ServerConnection::retarget(const Address& connected, const Address& target, const std::string& user) {
    if (connected.not_equals(connected_address_)) return false;
    if (target.equals(target_address_) && user == user_) return true;
    record_traffic();
    target_address_ = target;
    user_ = user;
    return true;
}

// An empty label keeps the earlier one.
void ServerConnection::set_label(const std::string& label) {
    if (!label.empty()) label_ = label;
}

// Zeroing the counters keeps a later call, such as the one in the destructor, from booking the
// same bytes twice.
void ServerConnection::record_traffic() {
    traffic_logger.add_transfer(target_address_.host, user_, label_, bytes_received_, bytes_sent_);
    bytes_received_ = 0;
    bytes_sent_ = 0;
}

// The probe must not leave a trace: an error code set by polling would make error_code report an
// open connection as not connected.
bool ServerConnection::has_data_waiting() {
    const int code = socket_.error_code();
    const bool waiting = socket_.poll_readable();
    socket_.set_error(code);
    return waiting;
}

// Leaves connected_ set, so a later close still closes the socket and logs the end.
void ServerConnection::shutdown() { socket_.shutdown(); }

std::string ServerConnection::socket_error_text() {
    const int code = socket_.error_code();
    return code == 0 ? std::string() : socket_.error_text(code);
}

}  // namespace vesk
