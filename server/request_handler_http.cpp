#include "server/request_handler.h"

#include "foundation/io/socket_poller.h"
#include "foundation/runtime/log_proxy.h"
#include "foundation/text/stopwatch.h"
#include "foundation/text/text_util.h"
#include "foundation/web/body_error.h"
#include "foundation/web/chunked_encoder.h"
#include "foundation/web/content_length_reader.h"
#include "foundation/web/host_names.h"
#include "foundation/web/html_form.h"
#include "foundation/web/http_status.h"
#include "server/body_gate.h"
#include "server/http_log.h"
#include "server/runtime_settings.h"
#include "server/server_connection.h"
#include "server/server_connection_handle.h"

namespace vesk {

namespace {

constexpr size_t kDrainPiece = 1024;
constexpr size_t kErrorPageMinimum = 8192;
constexpr int32_t kUndelimitedReadTimeoutMs = 2500;
// A body part below this is copied: a splice costs more calls than it saves on it.
constexpr uint64_t kSpliceMinimum = 32 * 1024;
// More interim answers than any server sends before its final one; each is logged.
constexpr int32_t kMaxInterimAnswers = 100;
const char* const kRealmValue = "Basic realm=\"Proxy Authentication\"";

// Reads the stream to its end; true when it then reports no error.
bool drain_stream(Stream& stream) {
    char piece[kDrainPiece];
    while (stream.read(piece, sizeof piece) > 0) {
    }
    return stream.error_code() == 0;
}

// A token character of a method or header name.
bool is_token_char(char c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
    return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

bool is_token(std::string_view text) {
    if (text.empty()) return false;
    for (char c : text) {
        if (!is_token_char(c)) return false;
    }
    return true;
}

// No control byte but the tab, no DEL.
bool is_clean_value(std::string_view text) {
    for (char c : text) {
        unsigned char byte = static_cast<unsigned char>(c);
        if ((byte < 0x20 && c != '\t') || byte == 0x7f) return false;
    }
    return true;
}

// A start line of the form METHOD SP TARGET SP HTTP/1.x and header lines that a next hop
// reads the same way as this proxy: names are tokens, values hold no control bytes.
bool is_well_formed(const HttpRequest& request) {
    if (!is_token(request.method) || request.target.empty() || request.major != 1) return false;
    for (char c : request.target) {
        unsigned char byte = static_cast<unsigned char>(c);
        if (byte <= 0x20 || byte == 0x7f) return false;
    }
    for (const auto& node : request.header_order()) {
        if (!is_token(node->name)) return false;
        for (const std::string& value : node->values) {
            if (!is_clean_value(value)) return false;
        }
    }
    return true;
}

// Whether a Proxy-Authorization value carries credentials for this proxy's own realm.
bool names_own_realm(std::string_view value) {
    return text_contains_nocase(value, "realm=\"Proxy Authentication\"");
}

// Whether the body readers decode the message's content coding, so that the body goes on
// decoded and the head must say so.
bool has_decoded_coding(const HttpMessage& message) {
    std::string coding = message.header("Content-Encoding");
    return text_equals_nocase(coding, "gzip") || text_equals_nocase(coding, "x-gzip") ||
           text_equals_nocase(coding, "deflate");
}

}  // namespace

bool RequestHandler::read_request() {
    if (!client_keep_alive_.on()) return false;
    int32_t limit = settings_.client_timeout_seconds.load();
    if (limit > 0) client_input_.arm(static_cast<uint32_t>(limit) * 1000);
    bool read = request_.read_head(client_reader_);
    client_input_.disarm();
    if (!read) {
        if (request_.head_error() != HeadError::none) return refuse_head();
        if (client_input_.expired() && client_input_.bytes_since_arm() > 0) {
            log_error("Request head not received in time from " + client_address_.to_string());
        }
        return false;
    }
    if (!is_well_formed(request_)) return refuse_head();
    services_.http_log->write_message("Received request", request_);
    if (global_log.takes_lines()) global_log.log(kLogInfo, "Request: " + strip_url_password(request_.start_line()));
    return normalise_request_url();
}

bool RequestHandler::refuse_head() {
    switch (request_.head_error()) {
        case HeadError::line_too_long: log_error("Request line too long from " + client_host()); break;
        case HeadError::header_line_too_long:
            log_error("Request header line too long from " + client_host());
            break;
        case HeadError::head_too_long: log_error("Request head too long from " + client_host()); break;
        case HeadError::bad_framing: log_error("Ambiguous request framing from " + client_host()); break;
        default: log_error("Malformed request from " + client_host()); break;
    }
    // The rest of the connection cannot be read safely; this answer is the last one.
    client_keep_alive_.end(KeepAliveEnd::refused_head);
    send_error_page(400, "");
    return false;
}

bool RequestHandler::normalise_request_url() {
    // Each refusal here is of a request that the filters would read one way and the server
    // another; as after a refused head, the rest of the connection is not read.
    auto refuse = [this](const std::string& reason) {
        log_error(reason + client_host());
        client_keep_alive_.end(KeepAliveEnd::refused_head);
        send_error_page(400, "");
        return false;
    };
    const HeaderNode* host_field = request_.find_header("Host");
    if (host_field && host_field->values.size() > 1) return refuse("Several Host headers from ");
    // A CONNECT target is a host and a port: read as a URL it would give a host without
    // dots ("intranet:443") as its scheme, and it must not need a Host header.
    const bool connect = request_.method == "CONNECT";
    if (!connect) {
        // The path that the URL lists match is the path the server is asked for.
        Url resolved = request_.url;
        if (resolved.remove_dot_segments()) request_.set_url(resolved);
    }
    url_ = connect ? Url("//" + request_.target, false) : request_.url;
    const bool host_from_target = !url_.host().empty();
    if (!host_from_target) {
        std::string host = request_.header("Host");
        if (host.empty()) {
            log_error("Empty host name");
            send_error_page(400, "");
            discard_request_body();
            return false;
        }
        if (!is_valid_host_field(host)) return refuse("Invalid host name from ");
        url_.resolve(Url("http://" + host, true));
    }
    if (!is_valid_host_name(url_.host())) return refuse("Invalid host name from ");
    if (host_from_target) {
        // A Host that names another site is replaced, so that the server is asked for the
        // site the filters saw. and logged must be the host the request goes to.
        std::string host = url_.host();
        if (url_.port() != 0 && url_.port() != 80) host += ":" + format_int(url_.port());
        request_.set_header("Host", host);
    }
    if (url_.scheme().empty()) url_.set_scheme("http");
    if (url_.scheme() != "http" && url_.scheme() != "ftp") {
        log_error("Only HTTP and FTP URLs are supported");
        redirect_and_finish(absolute_url("scheme-not-supported"));
        discard_request_body();
        return false;
    }
    std::string referrer = request_.header("Referer");
    if (referrer.empty()) {
        referrer_.clear();
    } else {
        referrer_.parse(referrer, false);
    }
    client_keep_alive_.set_by_request(request_.keep_alive());
    target_address_ = Address(url_.host(), url_.port() == 0 ? 80 : url_.port());
    return true;
}

bool RequestHandler::send_request_headers() {
    request_.major = 1;
    request_.minor = 1;
    request_.remove_header("Proxy-Connection");
    bool via_proxy = server_side_->via_proxy();
    std::string credentials = request_.header("Proxy-Authorization");
    if (request_.find_header("Proxy-Authorization")) {
        // Credentials for this proxy never leave it, and no origin gets proxy credentials.
        bool own = names_own_realm(credentials) ||
                   (!settings_.user_list.is_empty() && !text_contains_nocase(credentials, "realm"));
        if (own || !via_proxy) request_.remove_header("Proxy-Authorization");
    }
    request_.remove_connection_listed_headers();
    request_.remove_header("Connection");
    request_.remove_header("Keep-Alive");
    if (settings_.accept_compressed_switch.load()) {
        request_.set_header("Accept-Encoding", "gzip, deflate");
    } else {
        request_.remove_header("Accept-Encoding");
    }
    bool has_body = request_.find_header("Content-Length") || request_.find_header("Transfer-Encoding");
    if (has_body && has_decoded_coding(request_)) {
        // The server gets the body as the reader gives it, decoded: its old length would end
        // it early and leave the rest to be read as a request of its own.
        request_.remove_header("Content-Encoding");
        request_.remove_header("Content-Length");
        request_.set_header("Transfer-Encoding", "Chunked");
    } else if (!request_.header("Content-Length").empty() && request_.method == "GET") {
        request_.remove_header("Content-Length");
        request_.set_header("Transfer-Encoding", "Chunked");
    }
    if (!request_.find_header("Host") && !request_.url.host().empty()) request_.set_header("Host", request_.url.host());
    if (via_proxy) {
        request_.set_header("Proxy-Connection", "Keep-Alive");
    } else if (!request_.url.host().empty() && request_.find_header("Host")) {
        Url origin = request_.url;
        origin.to_origin_form();
        request_.set_url(origin);
    }
    if (!has_value("x-forwarded-for-changed")) {
        if (settings_.anonymize_switch.load()) {
            request_.remove_header("X-Forwarded-For");
        } else if (client_host() != "127.0.0.1") {
            request_.add_header("X-Forwarded-For", client_host());
        }
    }
    return send_request_head(request_);
}

bool RequestHandler::send_request_head(HttpMessage& message) {
    services_.http_log->write_message("Sent request", message);
    if (message.write_head(server_writer_) && server_writer_.flush()) return true;
    log_error("Error sending request headers to " + target_address_.to_string());
    return false;
}

bool RequestHandler::read_response_head() {
    ServerConnection* connection = server_side_->current();
    const int32_t own_timeout = connection ? connection->read_timeout() : -1;
    const bool read = read_final_response_head();
    if (connection) connection->set_read_timeout(own_timeout);
    if (!read) return false;
    server_side_->set_keep_alive(response_.keep_alive());
    if (response_.needs_close()) {
        log_debug("Invalid persistent response (neither Content-Length nor Transfer-Encoding); reducing timeout, "
                  "not pooling connection");
        client_socket_.set_read_timeout(kUndelimitedReadTimeoutMs);
    }
    return true;
}

bool RequestHandler::read_final_response_head() {
    // Interim answers count against the server time-out: together with the final head they
    // must come within it, so that a server sending them without end cannot hold the worker.
    const int32_t timeout_seconds = settings_.server_timeout_seconds.load();
    const uint32_t limit_ms = timeout_seconds > 0 ? static_cast<uint32_t>(timeout_seconds) * 1000 : 0;
    Stopwatch waited;
    for (int32_t answers = 1;; ++answers) {
        if (!response_.read_head(server_reader_)) {
            if (response_.head_error() != HeadError::none) {
                log_error("Invalid response headers from " + target_address_.to_string());
            }
            return false;
        }
        if (global_log.takes_lines()) global_log.log(kLogInfo, "Response: " + response_.start_line());
        services_.http_log->write_message("Received response", response_);
        // Every interim answer is dropped (103 Early Hints too), except 101, which would
        // switch protocols and ends the exchange as a final answer.
        if (response_.status < 100 || response_.status >= 200 || response_.status == 101) return true;
        if (answers == kMaxInterimAnswers) {
            log_error("Too many interim responses from " + target_address_.to_string());
            return false;
        }
        if (limit_ms > 0) {
            const uint32_t spent = waited.elapsed();
            if (spent >= limit_ms) {
                log_error("Response head not received in time from " + target_address_.to_string());
                return false;
            }
            if (ServerConnection* connection = server_side_->current()) {
                connection->set_read_timeout(static_cast<int32_t>(limit_ms - spent));
            }
        }
        if (peer_has_gone(client_socket_.socket())) {
            global_log.log(kLogInfo, "Client left while waiting for the response from " + target_address_.to_string());
            return false;
        }
    }
}

void RequestHandler::prepare_response_headers(bool keep_length) {
    if (has_decoded_coding(response_)) {
        response_.remove_header("Content-Encoding");
        keep_length = false;
    }
    bool has_length = response_.find_header("Content-Length") != nullptr;
    bool has_coding = response_.find_header("Transfer-Encoding") != nullptr;
    if (!response_.keep_alive() && !has_length && !has_coding) keep_length = false;
    // The body is written again by this proxy: its framing is the proxy's, never the origin's.
    response_.remove_header("Transfer-Encoding");
    if (keep_length && has_coding) keep_length = false;
    bool has_body = response_.has_body(request_);
    if (!keep_length && old_client_ && has_body) {
        // Chunked framing is not for clients below HTTP/1.1: their body ends with the connection.
        client_keep_alive_.end(KeepAliveEnd::unframed_body);
    }
    response_.remove_connection_listed_headers();
    response_.remove_header("Keep-Alive");
    response_.remove_header("Connection");
    response_.major = 1;
    response_.minor = 1;
    response_.set_header("Connection", client_keep_alive_.on() ? "Keep-Alive" : "Close");
    if (!keep_length && (has_length || has_body)) {
        response_.remove_header("Content-Length");
        if (!old_client_ && has_body) response_.set_header("Transfer-Encoding", "Chunked");
    }
}

bool RequestHandler::relay_response(Stream& body, bool keep_length, bool straight_from_server) {
    prepare_response_headers(keep_length);
    BodyGate gate(&client_writer_);
    std::unique_ptr<Stream> writer = response_.open_body_writer(gate, request_);
    // What the copy reads: the body, or what a splice left of it.
    Stream* source = &body;
    std::unique_ptr<Stream> unspliced;
    const bool splices = straight_from_server && body_can_be_spliced();
    // When the whole answer is in hand, its head and body leave in one send; before a splice,
    // the head leaves with the part of the body that the server reader holds.
    const bool head_waits = splices || (straight_from_server && answer_is_buffered());
    bool complete = send_response_headers(response_, !head_waits);
    if (complete && splices) {
        complete = splice_body(*writer, unspliced);
        if (unspliced) source = unspliced.get();
    }
    // An answer without a body (to HEAD, a 304) still reads its source to the end, so that
    // the source is left as after a full transfer, but no byte of it reaches the client.
    complete = complete &&
               (response_.has_body(request_) ? copy_stream(*source, *writer, kCopyUntilEnd) : drain_stream(*source)) &&
               writer->flush();
    if (complete) {
        writer.reset();
        complete = client_writer_.flush();
        if (complete) return true;
    }
    // The send that failed carried the head (a splice tells that itself).
    if (head_waits && !splices && source->error_code() == 0) {
        log_error("Error sending response headers to " + client_address_.to_string());
    }
    if (source->error_code() != 0) {
        log_error("Error receiving from server: " + source->last_error_text());
    } else if (writer && writer->error_code() == 0) {
        log_error("Transfer error");
    } else {
        log_error("Error sending to client: " + client_writer_.last_error_text());
    }
    if (writer) {
        // What arrived goes out; the missing end tells the client that the body was cut off.
        writer->flush();
        client_writer_.flush();
        gate.cut();
    }
    client_keep_alive_.end(KeepAliveEnd::cut_off_answer);
    return false;
}

bool RequestHandler::answer_is_buffered() {
    if (!response_.has_body(request_)) return true;
    if (response_.find_header("Transfer-Encoding")) return false;
    const int64_t length = response_.content_length(-1);
    return length >= 0 && server_reader_.unread_count() >= static_cast<uint64_t>(length);
}

bool RequestHandler::body_can_be_spliced() {
    // The head as it goes out: the server's own length, no coding of the proxy's, so that
    // the client gets the server's bytes as they are.
    if (!response_.has_body(request_) || response_.find_header("Transfer-Encoding")) return false;
    const int64_t length = response_.content_length(-1);
    ServerConnection* connection = server_side_->current();
    if (length < 0 || !connection || !connection->is_connected()) return false;
    const uint64_t buffered = std::min<uint64_t>(server_reader_.unread_count(), static_cast<uint64_t>(length));
    return static_cast<uint64_t>(length) - buffered >= kSpliceMinimum;
}

bool RequestHandler::splice_body(Stream& writer, std::unique_ptr<Stream>& unspliced) {
    uint64_t left = static_cast<uint64_t>(response_.content_length(0));
    // What the server reader holds already goes first, through the writer, in one send with
    // the head that waits in the client writer.
    const uint64_t buffered = std::min<uint64_t>(server_reader_.unread_count(), left);
    if (!copy_stream(server_reader_, writer, buffered) || !writer.flush()) {
        log_error("Error sending response headers to " + client_address_.to_string());
        return false;
    }
    left -= buffered;
    uint64_t delivered = 0;
    const SocketSplicer::Outcome outcome =
        server_side_->current()->splice_to(client_socket_, left, splicer_, delivered);
    if (outcome == SocketSplicer::Outcome::target_failed) return false;
    // The copy takes over what is left, and meets the server's end or failure as it would
    // have without the splice.
    unspliced = std::make_unique<ContentLengthReader>(&server_reader_, static_cast<int64_t>(left - delivered));
    return true;
}

bool RequestHandler::send_chunked_head() {
    prepare_response_headers(false);
    return send_response_headers(response_);
}

bool RequestHandler::send_response_headers(HttpMessage& message, bool flush) {
    services_.http_log->write_message("Sent response", message);
    if (message.write_head(client_writer_) && (!flush || client_writer_.flush())) return true;
    log_error("Error sending response headers to " + client_address_.to_string());
    return false;
}

bool RequestHandler::discard_request_body() {
    if (request_body_consumed_) return true;
    request_body_consumed_ = true;
    std::unique_ptr<Stream> body = request_.open_body_reader(client_reader_);
    return drain_stream(*body);
}

bool RequestHandler::read_request_body(std::string& text) {
    text.clear();
    if (request_body_consumed_) return true;
    request_body_consumed_ = true;
    std::unique_ptr<Stream> body = request_.open_body_reader(client_reader_);
    char piece[kDefaultBufferSize];
    size_t got;
    while ((got = body->read(piece, sizeof piece)) > 0) {
        if (text.size() + got > kMaxRequestBodyInMemory) {
            log_error("Request body too large from " + client_host());
            client_keep_alive_.end(KeepAliveEnd::body_too_large);
            send_error_page(413, "");
            return false;
        }
        text.append(piece, got);
    }
    return body->error_code() == 0;
}

bool RequestHandler::discard_response_body() {
    std::unique_ptr<Stream> body = response_.open_body_reader(server_reader_, request_);
    return drain_stream(*body);
}

void RequestHandler::close_server_side() {
    server_side_->close();
    server_side_->set_keep_alive(false);
}

bool RequestHandler::connect_to_server() {
    bool connected = server_side_->connect(target_address_, user_);
    if (connected) server_reader_.flush();
    if (ServerConnection* connection = server_side_->current()) connection->set_label(category());
    return connected;
}

void RequestHandler::start_answer(int32_t major, int32_t minor, int32_t status) {
    response_.clear_headers();
    response_.major = major;
    response_.minor = minor;
    response_.status = 0;
    response_.set_status(status);
}

bool RequestHandler::send_connect_ok() {
    start_answer(1, 0, 200);
    response_.set_header("Proxy-Agent", "vesk/1.7.8");
    return send_response_headers(response_);
}

bool RequestHandler::send_page(const std::string& body, const std::string& content_type) {
    start_answer(1, 1, 200);
    response_.set_header("Expires", "Fri, 15 Apr 1994 00:00:00 GMT");
    response_.set_header("Content-Length", std::to_string(body.size()));
    if (!content_type.empty()) response_.set_header("Content-Type", content_type);
    return send_response_headers(response_) && write_answer_body(body);
}

bool RequestHandler::send_chunked_page(const std::function<bool(Stream& body)>& write_body) {
    start_answer(1, 1, 200);
    response_.set_header("Expires", "Fri, 15 Apr 1994 00:00:00 GMT");
    response_.set_header("Transfer-Encoding", "Chunked");
    if (!send_response_headers(response_)) return false;
    if (!response_.has_body(request_)) return true;
    bool written;
    {
        ChunkedEncoder body(&client_writer_);
        written = write_body(body);
    }
    // The encoder's own flush cannot fail; whether the chunks, the last one included,
    // reached the client shows in the client writer.
    return written && client_writer_.error_code() == 0;
}

bool RequestHandler::send_redirect(const std::string& location) {
    start_answer(1, 1, 302);
    response_.set_header("Location", location.empty() ? "/" : location);
    response_.set_header("Content-Length", "0");
    return send_response_headers(response_);
}

bool RequestHandler::send_login_request() {
    start_answer(1, 1, local_ ? 401 : 407);
    response_.set_header(local_ ? "WWW-Authenticate" : "Proxy-Authenticate", kRealmValue);
    response_.set_header("Content-Length", "0");
    return send_response_headers(response_);
}

bool RequestHandler::send_error_page(int32_t status, const std::string& detail_text) {
    std::string detail = detail_text;
    std::string reason = http_status_text_or_class(status);
    if (reason.empty()) {
        reason = detail;
        detail.clear();
    }
    std::string title = "HTTP Error " + std::to_string(status) + ": " + html_escape(reason);
    std::string page;
    for (const char* line : {"<html>", "<head>"}) page.append(line).append("\r\n");
    page += "<title>" + title + "</title>\r\n";
    for (const char* line : {"</head>", "<style type=\"text/css\">", "<!--", "h1,h2,h3,h4 {", "font-family: arial;",
                             "font-weight: bold;", "color: red;", "}", "body,td {", "font-family: arial;",
                             "color: black;", "}", "--!>", "</style>", "<body>",
                             "<table border=0 cellpadding=10 width=100%>", "<tr>", "<td valign=\"top\">"}) {
        page.append(line).append("\r\n");
    }
    page += "<h2>" + title + "</h2>\r\n";
    if (!detail.empty()) page += "<b>" + html_escape(detail) + "</b><br><br>\r\n";
    for (const char* line : {"The page you are looking for is currently unavailable.<br>",
                             "The Web site might be experiencing technical difficulties,",
                             "or you may need to adjust your browser settings.", "</td>", "</tr>", "</table>",
                             "</body>", "</html>"}) {
        page.append(line).append("\r\n");
    }
    while (page.size() < kErrorPageMinimum) page.append(60, ' ').append("\r\n");

    std::string challenge = response_.header("WWW-Authenticate");
    bool has_challenge = response_.find_header("WWW-Authenticate") != nullptr;
    start_answer(1, 1, status);
    if (has_challenge) response_.set_header("WWW-Authenticate", challenge);
    response_.set_header("Content-Length", std::to_string(page.size()));
    if (!client_keep_alive_.on()) response_.set_header("Connection", "Close");
    return send_response_headers(response_) && write_answer_body(page);
}

bool RequestHandler::write_answer_body(const std::string& body) {
    // The head of an answer to HEAD announces the body's length; the body itself stays here.
    if (response_.has_body(request_) && !client_writer_.write_all(body)) return false;
    return client_writer_.flush();
}

}  // namespace vesk
