/*
 * Drives FTP sessions over the control connection kept by ProtocolClient and moves files and
 * listings over a second, passive data connection. A transfer sets the image type, asks for a port
 * with PASV, sends RETR or LIST, opens the data connection and expects a 1xx reply; its final
 * reply comes after the data. That final reply must be consumed before another command goes out,
 * or it would be taken for the answer to that command, so close_data and abandon_transfer read it
 * or drop the control connection. RETR bytes leave through read, while LIST lines pass through the
 * list parser into listing_, which next_entry empties.
 */
#include "foundation/ftp/ftp_protocol.h"

#include <algorithm>
#include <ctime>
#include <utility>

#include "foundation/ftp/ftp_list_parser.h"
#include "foundation/io/buffered_stream.h"
#include "foundation/io/path.h"
#include "foundation/io/tcp_stream.h"
#include "foundation/text/text_util.h"

namespace vesk {
namespace {

// A 1xx reply announces that another reply to the same command will follow.
bool is_preliminary(int32_t code) { return code >= 100 && code < 200; }

// A listed date and time are shown as the server listed them, so they are read back in UTC,
// in which they were counted; only an exact moment is turned into local time.
DateTime listed_time(const FtpListLine& parsed) {
    // Only the EPLF form yields this kind; the other forms carry a listed date without a time
    // zone.
    if (parsed.time_kind == kFtpTimeExact) return DateTime::from_time(parsed.time);
    std::time_t seconds = parsed.time;
    std::tm fields{};
    if (gmtime_r(&seconds, &fields) == nullptr) return DateTime();
    // The tm fields count years from 1900 and months from 0, so 124 and 0 become 2024 and 1.
    return DateTime(fields.tm_year + 1900, fields.tm_mon + 1, fields.tm_mday, fields.tm_hour, fields.tm_min,
                    fields.tm_sec);
}

// The path that a link's target names, seen from the directory that holds the link.
std::string link_target_path(const std::string& link_path, const std::string& target) {
    // An absolute target stands alone. A relative one replaces the last component of the link's
    // path: "/pub/www/" with target "../srv" loses its final slash and gives "/pub/../srv". A link
    // path without a slash leaves the target as it is.
    if (!target.empty() && target[0] == '/') return target;
    std::string base = link_path;
    if (!base.empty() && base.back() == '/') base.pop_back();
    size_t slash = base.rfind('/');
    if (slash == std::string::npos) return target;
    return base.substr(0, slash + 1) + target;
}

}  // namespace

FtpProtocol::FtpProtocol() : ProtocolClient("FTP") {}

// The order matters: the final reply is read over the control connection, so that connection must
// outlive close_data.
FtpProtocol::~FtpProtocol() {
    close_data(true);
    disconnect();
}

// Called by connect once the reader exists. The image type belongs to a server session, so a new
// connection starts without it.
bool FtpProtocol::on_connected() {
    image_type_set_ = false;
    if (!read_reply(true)) return false;
    if (!reply_is(200)) {
        report_unexpected_reply();
        return false;
    }
    return true;
}

// Both texts are checked before USER goes out; send_command would refuse a bad password too, but
// only after the user name had been sent.
bool FtpProtocol::login(const std::string& user, const std::string& password) {
    image_type_set_ = false;
    if (holds_line_break(user)) {
        report_error("User name contains CR, LF or NUL");
        return false;
    }
    if (holds_line_break(password)) {
        report_error("Password contains CR, LF or NUL");
        return false;
    }
    std::string name = user.empty() ? "anonymous" : user;
    if (!send_command("USER " + name, true) || !read_reply(true)) return false;
    // A 2xx reply to USER means that no password is wanted, and PASS is left out. Otherwise 331
    // alone leads on to PASS.
    if (!reply_is(200)) {
        if (!reply_is(331)) {
            report_unexpected_reply();
            return false;
        }
        if (!command("PASS " + (password.empty() ? std::string(kAnonymousPassword) : password))) return false;
        if (!reply_is(200)) {
            report_error("Invalid password");
            return false;
        }
    }
    return set_image_type();
}

bool FtpProtocol::reset_state() {
    image_type_set_ = false;
    return true;
}

bool FtpProtocol::set_image_type() {
    if (image_type_set_) return true;
    if (!command("TYPE I")) return false;
    if (!reply_is(200)) {
        report_unexpected_reply();
        return false;
    }
    // Set only after a 2xx reply, so a refused TYPE is tried again by the next transfer.
    image_type_set_ = true;
    return true;
}

bool FtpProtocol::parse_pasv_reply(std::string_view text, Address& address) {
    size_t open = text.find('(');
    if (open == std::string_view::npos) return false;
    int32_t numbers[6] = {};
    int index = 0;
    for (size_t i = open + 1; i < text.size(); ++i) {
        char c = text[i];
        if (c >= '0' && c <= '9') {
            numbers[index] = numbers[index] * 10 + (c - '0');
            // Checked after each digit, so a number never grows beyond 2559 before it is refused
            // and cannot overflow.
            if (numbers[index] > 255) return false;
        } else if (c == ',') {
            // A sixth comma would move index past the end of numbers.
            if (++index == 6) return false;
        } else if (c == ')') {
            if (index != 5) return false;
            address = Address(std::to_string(numbers[0]) + "." + std::to_string(numbers[1]) + "." +
                                  std::to_string(numbers[2]) + "." + std::to_string(numbers[3]),
                              numbers[4] * 256 + numbers[5]);
            return true;
        }
    }
    return false;
}

bool FtpProtocol::pasv() {
    if (!command("PASV")) return false;
    Address offered;
    // The code must be exactly 227; another 2xx reply is refused even though reply_is(200) would
    // accept it.
    if (reply_code_ != 227 || !parse_pasv_reply(reply_text_, offered)) {
        report_unexpected_reply();
        return false;
    }
    // The data connection goes where the control connection goes: an address in the reply
    // that differs would let the server aim the client at any other host.
    TcpStream* control = control_socket();
    std::string host = control ? control->peer_address().host : std::string();
    // The peer is unknown when the control stream is not a TcpStream or reports no host; then the
    // host given to connect is used.
    if (host.empty()) host = server_.host;
    data_address_ = Address(host, offered.port);
    return true;
}

bool FtpProtocol::open_data_connection() {
    data_.reset();
    data_.reset(open_connection(data_address_));
    if (!data_) {
        report_error("Passive mode connection to " + data_address_.to_string() + " (" + server_.to_string() +
                     ") failed");
        return false;
    }
    return true;
}

bool FtpProtocol::close_data(bool check) {
    if (!data_) return true;
    data_.reset();
    // Without check the final reply stays unread on the control connection, and the caller has to
    // deal with it.
    if (!check) return true;
    if (!read_reply(true)) {
        // Without the final reply the client no longer knows where the control connection is.
        disconnect();
        return false;
    }
    if (reply_is(200)) return true;
    report_unexpected_reply();
    return false;
}

bool FtpProtocol::abandon_transfer(int32_t timeout_ms) {
    // With no data connection there is no transfer to end, so the answer is just whether the
    // control connection is up.
    if (!data_) return is_connected();
    data_.reset();
    if (!is_connected()) return false;
    TcpStream* control = control_socket();
    int32_t saved_timeout = control ? control->read_timeout() : 0;
    // The shorter or longer wait applies to this one reply; the old timeout is put back before the
    // result is looked at.
    if (control) control->set_read_timeout(timeout_ms);
    bool replied = read_reply(true);
    if (control) control->set_read_timeout(saved_timeout);
    if (!replied) {
        disconnect();
        return false;
    }
    // The reply code is not examined: an aborted transfer may well end in an error reply, and what
    // counts is that it was consumed.
    return true;
}

// The command is sent before the data connection is opened, and its reply is read after, since a
// server may hold back the 1xx reply until the client has connected.
bool FtpProtocol::begin_transfer(const std::string& command_text, bool report) {
    if (!set_image_type() || !pasv() || !send_command(command_text, true)) return false;
    if (!open_data_connection()) {
        // The server answers the command anyway; that answer is consumed so that it is not
        // taken for the reply to the next command.
        std::string error = last_error_;
        // A failing read_reply overwrites last_error_, so the connection error is saved around it
        // and remains what the caller sees.
        bool replied = read_reply(false);
        last_error_ = error;
        if (!replied || is_preliminary(reply_code_)) disconnect();  // its final reply is still to come
        return false;
    }
    // Preliminary replies are not skipped here; skipping them would wait for the final reply,
    // which comes only after the data.
    if (!read_reply(false)) {
        data_.reset();
        return false;
    }
    // A reply outside 1xx, such as 550, is already the final one, so the data connection is
    // dropped without reading another.
    if (!is_preliminary(reply_code_)) {
        if (report) report_unexpected_reply();
        data_.reset();
        return false;
    }
    return true;
}

bool FtpProtocol::retrieve(const std::string& path, bool report) {
    // Comes first so that a download left half read cannot leave its final reply in front of the
    // new commands.
    abandon_transfer(kTimeoutMs);
    transfer_failed_ = false;
    if (holds_line_break(path)) {
        report_error("Path contains CR, LF or NUL");
        return false;
    }
    return begin_transfer("RETR " + path, report);
}

bool FtpProtocol::list_directory(const std::string& path, bool report) {
    abandon_transfer(kTimeoutMs);
    listing_.clear();
    if (holds_line_break(path)) {
        report_error("Path contains CR, LF or NUL");
        return false;
    }
    if (!begin_transfer("LIST " + path, report)) return false;

    bool saw_dot_entry = false;
    {
        // Reads the data stream without owning it. The enclosing block destroys it before
        // close_data deletes that stream.
        BufferedStream lines(data_.get(), false, kDefaultBufferSize);
        std::string line;
        while (lines.read_line(line)) {
            FtpListLine parsed;
            // Lines the parser does not understand, such as totals, are skipped and do not fail
            // the listing.
            if (!parse_ftp_list_line(parsed, line.data(), line.size())) continue;
            std::string listed(parsed.name(line.data()));
            // These are not entries, but they show that the directory exists, which tells an empty
            // directory from a listing that gave nothing.
            if (listed == "." || listed == "..") {
                saw_dot_entry = true;
                continue;
            }
            FtpDirEntry entry;
            entry.path = path == "." ? listed : join_path(path, listed);
            entry.name = file_part(entry.path);
            // A UNIX link has both marks and some lines have neither; in both cases the type keeps
            // its default here.
            if (parsed.directory_mark != parsed.file_mark)
                entry.type = parsed.directory_mark ? kFtpTypeDirectory : kFtpTypeFile;
            // The parser cuts the target off the name of a UNIX link, so it is taken from the
            // whole line: "www -> /srv/www" gives the name "www" and the target "/srv/www".
            size_t arrow = line.find("->");
            if (arrow != std::string::npos) {
                std::string target = trim(std::string_view(line).substr(arrow + 2));
                if (!target.empty()) {
                    entry.link_target = std::move(target);
                    entry.type = kFtpTypeLink;
                }
            }
            // The parser's 32-bit size wraps above 2147483647; the cast undoes the sign, so a
            // listed 3000000000, held as -1294967296, comes back as 3000000000.
            if (parsed.has_size) entry.size = static_cast<uint32_t>(parsed.size);
            if (parsed.time_kind != kFtpTimeNone) entry.modified = listed_time(parsed);
            listing_.push_back(std::move(entry));
        }
    }
    // Stable, so entries that compare equal keep the server's order.
    std::stable_sort(listing_.begin(), listing_.end(), ftp_dir_entry_less);
    bool result = !listing_.empty() || saw_dot_entry;
    // The final reply is read whatever the result, so that it is not taken for the reply to
    // the next command; its outcome does not change the result.
    close_data(true);
    return result;
}

bool FtpProtocol::list(const std::string& path, bool report) {
    if (!list_directory(path, report)) return false;
    // A lone link whose name occurs in the requested path is taken for the path itself: listing
    // "/pub/www" may give just "www -> /srv/www", and then "/srv/www" is listed. The second call
    // is list_directory, not list, so links that point at each other cannot loop.
    if (listing_.size() == 1 && listing_.front().type == kFtpTypeLink &&
        path.find(listing_.front().name) != std::string::npos) {
        std::string target = link_target_path(path, listing_.front().link_target);
        return list_directory(target, report);
    }
    return true;
}

bool FtpProtocol::next_entry(FtpDirEntry& entry) {
    if (listing_.empty()) return false;
    entry = std::move(listing_.front());
    listing_.pop_front();
    return true;
}

// A count of 0 returns early, because a zero result from the data stream is taken as its end.
size_t FtpProtocol::read(void* buffer, size_t count) {
    if (!data_ || count == 0) return 0;
    size_t n = data_->read(buffer, count);
    if (n == 0) {
        // The stream's error must be fetched now, since close_data deletes the stream.
        bool data_error = data_->error_code() != 0;
        if (data_error) report_error("Transfer from " + server_.to_string() + " broke off: " + data_->last_error_text());
        // close_data stands first so that it runs after a data error too; the other order would
        // skip it and leave the final reply unread.
        if (!close_data(true) || data_error) transfer_failed_ = true;
    }
    return n;
}

// The flag is raised by read and stays up until the next retrieve clears it.
int FtpProtocol::error_code() { return transfer_failed_ ? 1 : 0; }

std::string FtpProtocol::error_text(int code) {
    if (code == 0) return std::string();
    return last_error_.empty() ? std::string("FTP transfer failed") : last_error_;
}

}  // namespace vesk
