/*
 * Extends the FTP protocol class with what a client needs to outlive one request: connections made
 * as ServerConnection objects, the credentials of the last successful login, and a map from path
 * to entry type. The pool reads this state to decide whether a client fits a request. A transfer
 * left unfinished must go through abandon_download before the next command, or its final reply
 * would be taken for that command's answer.
 */
#include "server/ftp_gateway_client.h"

#include <memory>

#include "foundation/io/tcp_stream.h"
#include "foundation/text/stopwatch.h"
#include "server/server_connection.h"

namespace vesk {

FtpClient::FtpClient(const Address& target, const std::string& proxy_user, const std::string& label)
    : target_(target), proxy_user_(proxy_user), label_(label) {}

FtpClient::~FtpClient() = default;

Stream* FtpClient::open_connection(const Address& address) {
    // The unique_ptr deletes the connection when connect fails; release passes it to the caller
    // otherwise.
    auto connection = std::make_unique<ServerConnection>();
    if (!connection->connect(address, target_, proxy_user_)) return nullptr;
    connection->set_label(label_);
    return connection.release();
}

bool FtpClient::login(const std::string& user, const std::string& password) {
    // Cleared before the attempt, so that after a failed second login matches no longer finds the
    // client under the old credentials.
    login_user_.clear();
    login_password_.clear();
    if (!FtpProtocol::login(user, password)) return false;
    login_user_ = user;
    login_password_ = password;
    return true;
}

bool FtpClient::retrieve(const std::string& path, bool report) {
    bool retrieved = FtpProtocol::retrieve(path, report);
    // A failure erases the remembered type, so the next request for this path goes by the form of
    // its URL instead of an outdated entry.
    note_type(path, retrieved ? kFtpTypeFile : kFtpTypeUnknown);
    return retrieved;
}

bool FtpClient::list(const std::string& path, bool report) {
    bool listed = FtpProtocol::list(path, report);
    note_type(path, listed ? kFtpTypeDirectory : kFtpTypeUnknown);
    return listed;
}

bool FtpClient::next_entry(FtpDirEntry& entry) {
    if (!FtpProtocol::next_entry(entry)) return false;
    note_type(entry.path, entry.type);
    return true;
}

void FtpClient::note_type(const std::string& path, int32_t type) {
    if (type == kFtpTypeUnknown) {
        path_types_.erase(path);
    } else {
        path_types_[path] = type;
    }
}

int32_t FtpClient::path_type(const std::string& path) const {
    auto found = path_types_.find(path);
    return found == path_types_.end() ? kFtpTypeUnknown : found->second;
}

ServerConnection* FtpClient::control_connection() {
    // Null while there is no control connection, which every caller has to check.
    return dynamic_cast<ServerConnection*>(socket_.get());
}

bool FtpClient::abandon_download(int32_t timeout_ms) {
    // Without a data connection no final reply is owed, so only the state of the control
    // connection counts.
    if (!has_data_connection()) return is_connected();
    close_data(false);
    ServerConnection* control = control_connection();
    // The server answers the closed data connection on the control connection; a server that
    // stays silent past the bound loses the client rather than holding up the request.
    constexpr uint32_t kPollMs = 10;
    Stopwatch waited;
    // Bytes already moved into the reader no longer show as waiting on the connection, so both
    // places are checked. A closed connection also ends the wait, leaving read_reply to fail.
    while (control && control->is_connected() && reader_->unread_count() == 0 && !control->has_data_waiting()) {
        if (waited.elapsed() >= static_cast<uint32_t>(timeout_ms)) {
            disconnect();
            return false;
        }
        sleep_ms(kPollMs);
    }
    if (!read_reply(true)) {
        disconnect();
        return false;
    }
    return true;
}

bool FtpClient::control_has_data_waiting() {
    ServerConnection* control = control_connection();
    if (!control) return false;
    // Between commands no reply is due, so buffered bytes count as much as bytes still on the
    // connection.
    return (reader_ && reader_->unread_count() > 0) || !control->is_connected() || control->has_data_waiting();
}

void FtpClient::set_label(const std::string& label) {
    if (label.empty()) return;
    label_ = label;
    if (ServerConnection* control = control_connection()) control->set_label(label);
}

bool FtpClient::matches(const Address& server, const std::string& proxy_user, const std::string& user,
                        const std::string& password) const {
    // Clients with different logins share one pool key, since it holds only server and proxy user;
    // comparing the credentials here keeps one login's session from serving another.
    return target_.equals(server) && proxy_user_ == proxy_user && login_user_ == user && login_password_ == password;
}

std::string FtpClient::pool_key() const { return pool_key(target_, proxy_user_); }

std::string FtpClient::pool_key(const Address& server, const std::string& proxy_user) {
    return server.to_string() + ";" + proxy_user;
}

TcpStream* FtpClient::control_socket() { return nullptr; }

}  // namespace vesk
