/*
 * Answers an HTTP request for an FTP URL. The constructor does the FTP work through serve: it
 * derives path and credentials, takes a pooled client or logs a new one in, and opens the file or
 * builds a listing page. It also fills in the response, including the status of a failure.
 * Afterwards read delivers the body, from the data connection for a file or from memory for a
 * listing. The destructor returns the client to the pool, so the stream has to live until the body
 * has been read.
 */
#include "server/ftp_gateway_stream.h"

#include <algorithm>
#include <cstring>

#include "foundation/ftp/ftp_dir_entry.h"
#include "foundation/io/path.h"
#include "foundation/runtime/log_proxy.h"
#include "foundation/text/date_time.h"
#include "foundation/text/text_util.h"
#include "foundation/web/html_form.h"
#include "foundation/web/http_request.h"
#include "foundation/web/http_response.h"
#include "foundation/web/http_status.h"
#include "server/ftp_gateway_client.h"
#include "server/ftp_gateway_pool.h"
#include "server/runtime_settings.h"

namespace vesk {
namespace {

constexpr int32_t kFtpPort = 21;

bool holds_line_break(const std::string& text) {
    // The explicit length 3 keeps the NUL in the searched set; taken as a plain C string, the
    // literal would end before it.
    return text.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos;
}

bool is_link_char(char c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
    // strchr also finds the terminating NUL of its string, hence the extra test. "%", "?" and "#"
    // are missing from the set, so a file name holding one cannot change how the link is parsed.
    return std::strchr("-._~/!$'()*,=&:@", c) != nullptr && c != '\0';
}

// A file size with "," between groups of three digits. format_thousands takes signed 32-bit
// values, so sizes of 2 GiB and more are grouped from their thousands and the rest.
std::string size_text(uint32_t size) {
    // For 3000000007 the rest is "7" and the thousands are 3000000, which gives "3,000,000" + ","
    // + "00" + "7". Without the zeros the last group would lose its place value.
    constexpr uint32_t kLargestSigned = 0x7FFFFFFF;
    if (size <= kLargestSigned) return format_thousands(static_cast<int32_t>(size));
    std::string rest = format_uint(size % 1000);
    return format_thousands(static_cast<int32_t>(size / 1000)) + "," + std::string(3 - rest.size(), '0') + rest;
}

// The listing's table cells of an entry's modification time: the date, then a blank and the
// hour and minute (" 14:05", "  3:04").
std::string time_cells(const DateTime& modified) {
    const std::string text = format_datetime(modified);
    // The six characters from the blank on are the blank itself and "14:05"; seconds are cut off.
    // A text without a blank has no time part and fills a single cell.
    size_t blank = text.find(' ', 1);
    if (blank == std::string::npos) return "<td align=\"right\">&nbsp;&nbsp;" + text + "</td>";
    return "<td align=\"right\">&nbsp;&nbsp;" + text.substr(0, blank) + "</td>" + "<td align=\"right\">&nbsp;" +
           text.substr(blank, 6) + "</td>";
}

}  // namespace

// Turns "a b" into "/a%20b": the blank is byte 0x20, whose halves index the digits 2 and 0. The
// cast to unsigned matters because a negative char would give an index outside the table.
std::string ftp_link_path(const std::string& path) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string link = "/";
    for (char c : path) {
        if (is_link_char(c)) {
            link += c;
        } else {
            const auto byte = static_cast<unsigned char>(c);
            link += '%';
            link += kHex[byte >> 4];
            link += kHex[byte & 15];
        }
    }
    return link;
}

std::string url_text_without_password(const Url& url) {
    std::string text = url.to_string();
    if (url.password().empty()) return text;
    size_t start = text.find("//");
    if (start == std::string::npos) return text;
    start += 2;
    // The authority ends at the path, the query or the fragment, whichever comes first.
    size_t end = text.find_first_of("/?#", start);
    if (end == std::string::npos) end = text.size();
    size_t at = text.rfind('@', end);
    if (at == std::string::npos || at < start) return text;
    size_t colon = text.find(':', start);
    if (colon == std::string::npos || colon > at) return text;
    return text.erase(colon, at - colon);
}

FtpGatewayStream::FtpGatewayStream(const HttpRequest& request, const std::string& user, const std::string& label,
                                   HttpResponse& response, FtpConnectionPool* pool,
                                   const RuntimeSettings* settings)
    : url_(request.url),
      proxy_user_(user),
      pool_(pool ? pool : &FtpConnectionPool::instance()),
      settings_(settings ? settings : &process_settings()),
      response_(&response) {
    server_ = Address(url_.host(), url_.port() != 0 ? url_.port() : kFtpPort);
    // Success is set up first; the answer methods that serve calls on a failure overwrite the
    // status.
    response.clear_headers();
    response.major = 1;
    response.minor = 1;
    response.status = 200;
    response.reason = http_status_text(200);

    serve(request, label);
}

void FtpGatewayStream::serve(const HttpRequest& request, const std::string& label) {
    path_ = url_.path();
    bool directory = false;
    // Only one slash is removed, so "/pub/" becomes "pub", relative to the login directory, while
    // "//pub" stays absolute as "/pub". A bare "/" ends up empty and becomes "." below. The
    // trailing slash is only a first guess at a directory.
    if (text_starts_with(path_, "/")) path_.erase(0, 1);
    if (text_ends_with(path_, "/")) {
        path_.pop_back();
        directory = true;
    }
    if (path_.empty()) {
        path_ = ".";
        directory = true;
    }

    ftp_user_ = url_.user();
    ftp_password_ = url_.password();
    // Basic credentials replace those of the URL. The split is at the first colon, so a password
    // may contain colons; a decoded text without one leaves the URL's credentials in force.
    const std::string authorization = request.header("Authorization");
    const size_t blank = authorization.find(' ');
    if (blank != std::string::npos && text_equals_nocase(std::string_view(authorization).substr(0, blank), "basic")) {
        const std::string decoded = base64_decode(trim(std::string_view(authorization).substr(blank + 1)));
        const size_t colon = decoded.find(':');
        if (colon != std::string::npos) {
            ftp_user_ = decoded.substr(0, colon);
            ftp_password_ = decoded.substr(colon + 1);
        }
    }

    // A line break would end the command early and let the rest pass as a command of its own.
    if (holds_line_break(path_)) return answer_error(400, "Path contains CR, LF or NUL");
    // Checked after decoding, because Base64 can carry bytes that a header line cannot.
    if (holds_line_break(ftp_user_)) return answer_error(400, "User name contains CR, LF or NUL");
    if (holds_line_break(ftp_password_)) return answer_error(400, "Password contains CR, LF or NUL");

    // From here on the stream owns the client, until the destructor hands it to the pool. The
    // rejections above leave it null.
    client_ = pool_->take(server_, proxy_user_, ftp_user_, ftp_password_);
    if (client_) {
        log_debug("Reusing current connection to " + server_.to_string());
        client_->set_label(label);
        client_->clear_last_error();
    } else {
        client_ = new FtpClient(server_, proxy_user_, label);
        if (!client_->connect(server_)) return answer_error();
        if (!client_->login(ftp_user_, ftp_password_)) {
            // Disconnecting makes the pool delete this client instead of keeping one that is not
            // logged in.
            client_->disconnect();
            return answer_login();
        }
    }

    const int32_t known = client_->path_type(path_);
    // What an earlier request on this client learned outweighs the trailing slash and saves a
    // command bound to fail. A new client knows no types yet.
    if (known != kFtpTypeUnknown) directory = known == kFtpTypeDirectory;

    if (directory) {
        // Either guess can be wrong, so the other operation is tried before an error is answered.
        if (!fetch_listing(false) && !fetch_file(true)) answer_error();
        return;
    }
    if (fetch_file(false)) return;
    // A reply such as "No such file or directory" settles the matter, and no listing is tried.
    // Other refusals may just mean that the path is a directory.
    const std::string reply = client_->reply_text();
    if (text_contains_nocase(reply, "not exist") || text_contains_nocase(reply, "no such f")) return answer_error();
    if (!fetch_listing(true)) answer_error();
}

FtpGatewayStream::~FtpGatewayStream() {
    if (!client_) return;
    // A download that the client did not read to its end leaves its final reply pending;
    // without it the next command would read the wrong reply. A client that cannot get
    // there has disconnected, and the pool deletes it.
    client_->abandon_download(kAbandonTimeoutMs);
    pool_->put(client_);
    client_ = nullptr;
}

bool FtpGatewayStream::fetch_file(bool report) {
    // On success the data connection stays open and read draws the file from it. The length is not
    // known at this point, hence the chunked header; read itself returns bare file bytes without
    // chunk framing.
    if (!client_->retrieve(path_, report)) return false;
    serving_file_ = true;
    response_->set_header("Transfer-Encoding", "Chunked");
    response_->remove_header("Content-Length");
    return true;
}

bool FtpGatewayStream::fetch_listing(bool report) {
    if (!client_->list(path_, report)) return false;
    // The page is built completely in memory, because its length has to be known for the
    // Content-Length header.
    page_ = "<html>\r\n<body>\r\n";
    page_ += "<div style=\"{font-family: Arial; font-weight: bold; font-size: 110%;}\">";
    page_ += html_escape(url_text_without_password(url_));
    page_ += "</div><hr>\r\n";
    page_ += "<div style=\"{font-family: Arial;}\">";
    page_ += "<table border=0 cellpadding=1>\r\n";
    // The login directory "." gets no link to a parent.
    if (path_ != ".") {
        page_ += "<tr><td colspan=2><a href=\"" + html_escape(ftp_link_path(directory_part(path_))) +
                 "\">..</a></td></tr>\r\n";
    }
    FtpDirEntry entry;
    while (client_->next_entry(entry)) {
        const bool is_directory = entry.type == kFtpTypeDirectory;
        // Both encodings are needed: ftp_link_path leaves "&" and "'" as they are, and html_escape
        // makes them fit for the attribute. Below ".", an entry "readme" gets the link
        // "/./readme".
        const std::string link = "<a href=\"" + html_escape(ftp_link_path(path_ + "/" + entry.name)) + "\">";
        page_ += "<tr><td>";
        if (is_directory) {
            page_ += link;
            if (!settings_->folder_icon_url.empty()) {
                page_ += "<img border=0 alt=\"Folder\" src=\"" + html_escape(settings_->folder_icon_url) + "\"/>";
            }
            page_ += "</a>";
        }
        page_ += "</td><td>" + link;
        page_ += is_directory ? "<b>" + html_escape(entry.name) + "</b>" : html_escape(entry.name);
        page_ += " </a></td><td align=\"right\">&nbsp;&nbsp;";
        // Directories and links leave the size cell empty but still get it, so that the columns
        // stay aligned.
        if (entry.type == kFtpTypeFile) page_ += size_text(entry.size);
        page_ += "</td>";
        if (!entry.modified.empty()) page_ += time_cells(entry.modified);
        if (entry.type == kFtpTypeLink) page_ += "<td>&nbsp;&nbsp;@ " + html_escape(entry.link_target) + "</td>";
        page_ += "</tr>\r\n";
    }
    page_ += "</table>\r\n</div>\r\n<hr>\r\n</body>\r\n</html>\r\n";
    response_->set_header("Content-Length", format_uint(static_cast<uint32_t>(page_.size())));
    response_->remove_header("Transfer-Encoding");
    return true;
}

// Needs a client, unlike the overload with a status. The text is fetched before the disconnect,
// which keeps the pool from reusing a client after a failed request.
void FtpGatewayStream::answer_error() {
    std::string text = client_->last_error();
    if (text.empty()) {
        const std::string reply = client_->reply_text();
        text = reply.empty() ? "Unknown FTP error" : "FTP error: " + reply;
    }
    answer_error(500, text);
    client_->disconnect();
}

void FtpGatewayStream::answer_error(int32_t status, const std::string& text) {
    response_->set_status(status);
    response_->set_header("X-FTP-Error", text);
}

void FtpGatewayStream::answer_login() {
    // Status 401 with this header makes a browser ask for a user and password and repeat the
    // request with the Authorization header that serve reads.
    response_->set_status(401);
    response_->set_header("WWW-Authenticate", "Basic realm=\"ftp://" + server_.to_string() + "\"");
    response_->set_header("Content-Length", "0");
}

size_t FtpGatewayStream::read(void* buffer, size_t count) {
    // An open data connection takes precedence over the page. Once a file's connection is gone,
    // the empty page yields 0, the end of the body. A page of 1000 bytes read with a buffer of 600
    // gives 600, 400, then 0.
    if (client_ && client_->has_data_connection()) return client_->read(buffer, count);
    if (page_position_ >= page_.size()) return 0;
    const size_t n = std::min(count, page_.size() - page_position_);
    std::memcpy(buffer, page_.data() + page_position_, n);
    page_position_ += static_cast<uint32_t>(n);
    return n;
}

// The stream only delivers a body; written data is dropped but reported as accepted.
size_t FtpGatewayStream::write(const void*, size_t count) { return count; }

// Only a file transfer can still fail while the body is read; a listing is already complete in
// memory.
int FtpGatewayStream::error_code() { return serving_file_ && client_ ? client_->error_code() : 0; }

std::string FtpGatewayStream::error_text(int code) {
    if (code == 0) return std::string();
    return client_ ? client_->error_text(code) : Stream::error_text(code);
}

}  // namespace vesk
