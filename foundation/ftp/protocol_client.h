#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "foundation/io/address.h"
#include "foundation/io/buffered_stream.h"
#include "foundation/io/stream.h"

namespace vesk {

class TcpStream;

// A client of a line-based command and reply protocol (three-digit reply codes, '-' after
// the code for a reply that goes on) over one TCP connection. Every failure gives false and
// leaves its text as last_error(), logged at ERROR as name + ": " + text. The reply code and
// text of the last reply stay readable after a failure. Used by one thread at a time.
class ProtocolClient {
public:
    // The client times out every read and write of its own connections after this long.
    static constexpr int32_t kTimeoutMs = 12000;

    explicit ProtocolClient(std::string name);
    ProtocolClient(const ProtocolClient&) = delete;
    ProtocolClient& operator=(const ProtocolClient&) = delete;
    // Disconnects.
    virtual ~ProtocolClient();

    // A new connection to address, owned by the caller; null on failure. The base makes a
    // TcpStream with read and write time-outs of kTimeoutMs.
    virtual Stream* open_connection(const Address& address);
    // Called once the control connection is open; false fails the connect. The base gives true.
    virtual bool on_connected();
    // Disconnects, keeps address as the server and opens the control connection; on failure
    // "Error connecting to " + server text. Gives on_connected()'s result.
    virtual bool connect(const Address& address);
    // Closes the control connection (without a goodbye command); true.
    virtual bool disconnect();
    // The base ignores the credentials and gives true.
    virtual bool login(const std::string& user, const std::string& password);
    // Forgets per-login state so that it is set up again; true.
    virtual bool reset_state();
    // Writes text (and CR LF when add_line_end is set) in one write. Fails with
    // "Connection closed" without a connection, with "Error sending to " + server text on a
    // short write, and without sending anything when text holds CR, LF or NUL.
    virtual bool send_command(std::string_view text, bool add_line_end);
    // Reads one whole reply, skipping continuation lines and, when asked, 1xx replies.
    // Fails on a line that is no status line or a code outside 100..999 (unexpected
    // response), and when the connection ends or times out ("Server ... did not respond").
    virtual bool read_reply(bool skip_preliminary);
    // Logs ERROR name + ": " + text; the text becomes last_error().
    virtual void report_error(const std::string& text);
    // report_error("Unexpected response from " + server text + ": " + last line).
    virtual void report_unexpected_reply();

    // send_command with the line end, then read_reply skipping 1xx replies.
    bool command(std::string_view text);
    // reply_code_matches(reply_code(), expected).
    bool reply_is(int32_t expected) const;
    // Equal, or expected is a multiple of 100 and both have the same hundreds digit.
    static bool reply_code_matches(int32_t code, int32_t expected);

    const std::string& name() const { return name_; }
    bool is_connected() const { return socket_ != nullptr; }
    int32_t reply_code() const { return reply_code_; }
    std::string reply_text() const { return reply_text_; }
    std::string last_error() const { return last_error_; }
    std::string last_line() const { return last_line_; }
    bool multi_line() const { return multi_line_; }
    Address server_address() const { return server_; }

protected:
    // True when text holds CR, LF or NUL, which would smuggle further commands onto the
    // control connection.
    static bool holds_line_break(std::string_view text);
    // Takes line apart as a status line (at least four bytes, the first three digits) into
    // the reply code, the multi-line flag and the reply text; false when it is none.
    bool parse_status_line(const std::string& line);
    // The TCP socket under the control connection, for its peer address and its read
    // time-out; null when the connection is not a TcpStream. Connections made by another
    // open_connection may give theirs by overriding this.
    virtual TcpStream* control_socket();

    std::string name_;
    Address server_;
    std::unique_ptr<Stream> socket_;
    std::unique_ptr<BufferedStream> reader_;  // borrows socket_
    std::string last_line_;
    bool multi_line_ = false;
    int32_t reply_code_ = 0;
    std::string reply_text_;
    std::string last_error_;
};

}  // namespace vesk
