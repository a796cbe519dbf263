#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>

#include "foundation/ftp/ftp_dir_entry.h"
#include "foundation/ftp/ftp_protocol.h"
#include "foundation/io/address.h"
#include "foundation/text/text_util.h"

namespace vesk {

class ServerConnection;
class TcpStream;

// The gateway's FTP client: its control and data connections are server connections made for
// the FTP server and the proxy user, so that FTP traffic is counted and timed out like other
// server traffic. It remembers the credentials it logged in with (the pool key) and the type
// of every path it retrieved or listed. Used by one thread at a time: the worker of the request
// that took it, or the thread that deletes it.
class FtpClient : public FtpProtocol {
public:
    // A disconnected client for the FTP server `target`, run on the account of `proxy_user`;
    // its connections carry the category label (may be empty) in the traffic statistics.
    FtpClient(const Address& target, const std::string& proxy_user, const std::string& label);
    ~FtpClient() override;

    // A new ServerConnection to address for the target and the proxy user, owned by the
    // caller; null when it cannot connect.
    Stream* open_connection(const Address& address) override;
    // FtpProtocol::login; on success user and password become the logged-in credentials.
    bool login(const std::string& user, const std::string& password) override;
    // The base operations, noting the type of the path: 1 (file) after a successful
    // retrieve, 2 (directory) after a successful list, forgotten after a failure; every
    // entry handed out by next_entry sets the type of its path (0 forgets it).
    bool retrieve(const std::string& path, bool report) override;
    bool list(const std::string& path, bool report) override;
    bool next_entry(FtpDirEntry& entry) override;

    // Brings the client back to a clean point after a download that was not read to its end:
    // drops the data connection and reads the transfer's final reply, which must arrive
    // within timeout_ms. True when nothing is pending any more; false (and disconnected, so
    // that the pool deletes the client) otherwise.
    bool abandon_download(int32_t timeout_ms);
    // The remembered type of path: 1 file, 2 directory, 0 when unknown.
    int32_t path_type(const std::string& path) const;
    // Forgets the text of the last error, so that a reused client reports only what went
    // wrong for the request at hand.
    void clear_last_error() { last_error_.clear(); }
    // True when the control connection shows the server's close or bytes nobody asked for
    // (an idle time-out notice): the client can no longer be trusted with a command.
    bool control_has_data_waiting();
    // Gives the control connection and later connections the category label (an empty text
    // is ignored).
    void set_label(const std::string& label);

    // True when this client serves the same server and proxy user and logged in with exactly
    // these credentials.
    bool matches(const Address& server, const std::string& proxy_user, const std::string& user,
                 const std::string& password) const;
    // The pool key: the server text, ";" and the proxy user.
    std::string pool_key() const;
    static std::string pool_key(const Address& server, const std::string& proxy_user);

    const Address& target() const { return target_; }
    const std::string& proxy_user() const { return proxy_user_; }
    const std::string& login_user() const { return login_user_; }

protected:
    // The control connection's socket is inside its ServerConnection, which does not show it;
    // null, so that PASV uses the server's host (and abandon_download bounds its own wait).
    TcpStream* control_socket() override;

private:
    ServerConnection* control_connection();
    void note_type(const std::string& path, int32_t type);

    Address target_;
    std::string proxy_user_;
    std::string label_;
    std::string login_user_;
    std::string login_password_;
    std::unordered_map<std::string, int32_t, StringHash> path_types_;
};

}  // namespace vesk
