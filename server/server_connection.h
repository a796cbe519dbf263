#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "foundation/io/address.h"
#include "foundation/io/socket_splicer.h"
#include "foundation/io/stream.h"
#include "foundation/io/tcp_stream.h"

namespace vesk {

// What ServerConnection::error_code gives once the connection is not connected.
constexpr int kNotConnectedError = 1;

// One TCP connection towards an origin server or an upstream proxy. It remembers the
// address it is connected to, the origin its requests are for, the user they are made for
// and the content category given for the statistics, and counts the bytes it moves until it
// hands them to the traffic logger. A connection has one owner at a time (a handle, the
// pool, or whoever deletes it) and is used only by its owner's thread; shutdown() alone may
// be called from another thread.
struct RuntimeSettings;

class ServerConnection : public Stream {
public:
    // Unconnected, with empty addresses, user and label and no counts. The server time-out
    // comes from `settings` (null: the process-wide settings), which outlive the connection.
    explicit ServerConnection(const RuntimeSettings* settings = nullptr);
    // Hands the counts to the traffic logger, then closes.
    ~ServerConnection() override;

    // Connects to `connected` for requests to `target` made by `user`. The socket's time-outs
    // become the server time-out when it is set; the connect waits at most that long and
    // ends at once after shutdown(). An address that would reach the proxy's own listening
    // socket is refused without connecting, as a failed connect. Logs the outcome; true when
    // connected. The connection is fresh afterwards (its first failed write reconnects once).
    bool connect(const Address& connected, const Address& target, const std::string& user);

    // Reads what the peer sent (at most count bytes); 0 when the peer closed, when the read
    // failed (logged, and the connection closed) or when not connected.
    size_t read(void* buffer, size_t count) override;
    // Moves up to count bytes of what the peer sends straight into `client`'s socket through
    // splicer, without reading them here; delivered gets the bytes that reached the client.
    // They count as received, and a failed or timed-out read is logged and closes the
    // connection, as with read(); the peer's close is left for the next read to meet. The
    // splicer's outcome (target_failed with the client's error set, unavailable when nothing
    // could be moved this way); done at once when not connected.
    SocketSplicer::Outcome splice_to(TcpStream& client, uint64_t count, SocketSplicer& splicer, uint64_t& delivered);
    // Writes the bytes; gives the count taken, 0 on failure (logged, connection closed). A
    // fresh connection whose peer has gone reconnects once and writes the same bytes again.
    size_t write(const void* buffer, size_t count) override;
    // Closes the socket when connected (logs "Disconnected from ..."); otherwise nothing.
    void close() override;
    // 0 while connected and the socket reports no error, else kNotConnectedError.
    int error_code() override;
    // The socket's texts for its codes; for kNotConnectedError on a closed connection the
    // text of the socket failure that closed it (a read time-out gives "Connection timed
    // out"), or "Not connected" when none did.
    std::string error_text(int code) override;

    // Points a connection to the same `connected` address at another target or user: false
    // (and no change) when it goes elsewhere; true otherwise, handing over the counts first
    // when the target or the user changes.
    bool retarget(const Address& connected, const Address& target, const std::string& user);
    // Sets the category label for the statistics; an empty text is ignored.
    void set_label(const std::string& label);
    // Hands the counts (under the target host, user and label) to the traffic logger and
    // sets them to 0.
    void record_traffic();

    // True when the socket has bytes (or the peer's close) waiting to be read. Keeps the
    // stream's error as it was.
    bool has_data_waiting();
    // Any thread: wakes a blocked connect, read or write of the owner; every later connect
    // and reconnect fails at once.
    void shutdown();

    const Address& connected_address() const { return connected_address_; }
    const Address& target_address() const { return target_address_; }
    const std::string& user() const { return user_; }
    const std::string& label() const { return label_; }
    // The socket's read time-out in milliseconds (-1: none); the next reads wait at most that.
    int32_t read_timeout() const { return socket_.read_timeout(); }
    void set_read_timeout(int32_t ms) { socket_.set_read_timeout(ms); }
    bool is_connected() const { return connected_; }
    bool is_fresh() const { return fresh_; }
    void set_fresh() { fresh_ = true; }
    double bytes_received() const { return bytes_received_; }
    double bytes_sent() const { return bytes_sent_; }

private:
    // The socket's error text, "" when it has none.
    std::string socket_error_text();

    const RuntimeSettings* settings_;
    Address connected_address_;
    // The connected address with its host resolved, for reconnecting.
    Address dialled_address_;
    Address target_address_;
    std::string user_;
    std::string label_;
    TcpStream socket_;
    double bytes_received_ = 0;
    double bytes_sent_ = 0;
    bool connected_ = false;
    // The socket's code of the failure that left the connection unconnected; 0 for none.
    int closing_error_ = 0;
    bool fresh_ = false;
};

}  // namespace vesk
