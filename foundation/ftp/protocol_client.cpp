/*
 * Keeps the control connection of a line-based protocol: it connects, sends commands, reads
 * numbered replies and records errors. connect opens the socket, builds a buffered reader over it
 * and hands over to on_connected, which a protocol overrides to read its greeting. Each read_reply
 * leaves the code, text and raw line of the latest reply in members that reply_is and the error
 * reports use afterwards, so they must be looked at before the next command.
 */
#include "foundation/ftp/protocol_client.h"

#include <utility>

#include "foundation/io/tcp_stream.h"
#include "foundation/runtime/log_proxy.h"

namespace vesk {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

// The length 3 is given because the set itself contains a NUL, at which a plain string literal
// would end.
bool ProtocolClient::holds_line_break(std::string_view text) {
    return text.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

ProtocolClient::ProtocolClient(std::string name) : name_(std::move(name)) {}

// Virtual calls no longer reach a derived class here, so the qualified call names the version that
// runs.
ProtocolClient::~ProtocolClient() { ProtocolClient::disconnect(); }

// The caller owns the returned stream; after a failed connect the socket is destroyed here and
// null returned.
Stream* ProtocolClient::open_connection(const Address& address) {
    auto socket = std::make_unique<TcpStream>();
    socket->set_read_timeout(kTimeoutMs);
    socket->set_write_timeout(kTimeoutMs);
    if (!socket->connect(address)) return nullptr;
    return socket.release();
}

bool ProtocolClient::on_connected() { return true; }

bool ProtocolClient::connect(const Address& address) {
    disconnect();
    // Set before the attempt, so that the error message names the address that failed.
    server_ = address;
    socket_.reset(open_connection(address));
    if (!socket_) {
        report_error("Error connecting to " + server_.to_string());
        return false;
    }
    // Must exist before on_connected, which may already read a reply through it.
    reader_ = std::make_unique<BufferedStream>(socket_.get(), false, kDefaultBufferSize);
    return on_connected();
}

bool ProtocolClient::disconnect() {
    if (socket_) {
        // The reader holds a plain pointer to the socket, so it goes first.
        reader_.reset();
        socket_.reset();
    }
    return true;
}

bool ProtocolClient::login(const std::string&, const std::string&) { return true; }

bool ProtocolClient::reset_state() { return true; }

bool ProtocolClient::send_command(std::string_view text, bool add_line_end) {
    if (!socket_) {
        report_error("Connection closed");
        return false;
    }
    // A line break inside text would end the command early and start a second one; the check comes
    // before the line end is added.
    if (holds_line_break(text)) {
        report_error("Command contains CR, LF or NUL");
        return false;
    }
    std::string line(text);
    if (add_line_end) line += "\r\n";
    if (!socket_->write_all(line)) {
        report_error("Error sending to " + server_.to_string());
        return false;
    }
    return true;
}

// "230 Done" gives code 230 and text "Done", and "220-Hello" marks a reply that goes on. A refused
// line leaves the previous reply's fields as they were.
bool ProtocolClient::parse_status_line(const std::string& line) {
    if (line.size() < 4 || !is_digit(line[0]) || !is_digit(line[1]) || !is_digit(line[2])) return false;
    reply_code_ = (line[0] - '0') * 100 + (line[1] - '0') * 10 + (line[2] - '0');
    multi_line_ = line[3] == '-';
    reply_text_ = line.substr(4);
    return true;
}

// Reads up to the last line of a reply: "220-Welcome", " hours" and "220 Ready" are consumed
// together and leave 220 with "Ready". With skip_preliminary, 1xx replies are passed over as well.
bool ProtocolClient::read_reply(bool skip_preliminary) {
    if (!socket_) {
        report_error("Connection closed");
        return false;
    }
    std::string line;
    while (reader_->read_line(line)) {
        // Stored before parsing, so that an error report can quote even a line without a code.
        last_line_ = line;
        if (line.empty() || line[0] == ' ' || line[0] == '\t') continue;
        if (!parse_status_line(line)) {
            report_unexpected_reply();
            return false;
        }
        if (multi_line_) continue;
        if (reply_code_ < 100 || reply_code_ > 999) {
            report_unexpected_reply();
            return false;
        }
        if (skip_preliminary && reply_code_ < 200) continue;
        return true;
    }
    report_error("Server " + server_.to_string() + " did not respond");
    return false;
}

// The log line carries the protocol name as a prefix; last_error_ keeps the bare text.
void ProtocolClient::report_error(const std::string& text) {
    global_log.log(kLogError, name_ + ": " + text);
    last_error_ = text;
}

void ProtocolClient::report_unexpected_reply() {
    report_error("Unexpected response from " + server_.to_string() + ": " + last_line_);
}

// Skips 1xx replies, so commands that start a transfer use send_command and read_reply separately.
bool ProtocolClient::command(std::string_view text) { return send_command(text, true) && read_reply(true); }

bool ProtocolClient::reply_is(int32_t expected) const { return reply_code_matches(reply_code_, expected); }

// An expected code ending in 00 stands for its whole class: 200 accepts 226, while 331 accepts 331
// alone.
bool ProtocolClient::reply_code_matches(int32_t code, int32_t expected) {
    return code == expected || (expected % 100 == 0 && code / 100 == expected / 100);
}

// Null without a connection, or when the stream is of another type; callers check for it.
TcpStream* ProtocolClient::control_socket() { return dynamic_cast<TcpStream*>(socket_.get()); }

}  // namespace vesk
