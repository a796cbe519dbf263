/*
 * Turns a status line into version, status and reason and back, and decides whether a body follows
 * and how its end is found. The decisions build on each other: status_allows_body feeds has_body
 * and body_delimited, body_delimited feeds keep_alive, and that feeds default_body_length. The
 * functions that open a reader or writer ask has_body first, so they need the request that this
 * response answers.
 */
#include "foundation/web/http_response.h"

#include "foundation/io/pass_through_stream.h"
#include "foundation/io/stream.h"
#include "foundation/web/content_length_reader.h"
#include "foundation/web/http_request.h"
#include "foundation/web/http_status.h"

namespace vesk {

HttpResponse::HttpResponse() = default;

std::string HttpResponse::start_line() const {
    return "HTTP/" + std::to_string(major) + "." + std::to_string(minor) + " " + std::to_string(status) + " " +
           reason;
}

void HttpResponse::parse_start_line(const std::string& line) {
    reason.clear();
    // read_head passes "" after pushing a first line without "HTTP/" back, so those bytes are
    // still there to be read as the body.
    if (line.empty()) {
        major = 0;
        minor = 9;
        status = 200;
        return;
    }
    major = 1;
    minor = 0;
    int blanks = 0;
    bool after_dot = false;
    int32_t version_major = 0;
    int32_t version_minor = 0;
    uint32_t code = 0;  // wraps instead of overflowing on absurd input
    for (size_t i = 0; i < line.size(); ++i) {
        char c = line[i];
        if (c == ' ') {
            // The second blank ends the scan, so the blank inside "Not Found" stays part of the
            // reason.
            if (++blanks == 2) {
                reason = line.substr(i + 1);
                break;
            }
            continue;
        }
        if (blanks == 0) {
            if (c == '.') {
                after_dot = true;
            } else if (c >= '0' && c <= '9') {
                int32_t& number = after_dot ? version_minor : version_major;
                if (number < 100000000) number = number * 10 + (c - '0');
            }
        } else {
            code = code * 10 + static_cast<uint32_t>(static_cast<unsigned char>(c) - '0');
        }
    }
    status = static_cast<int32_t>(code);
    major = version_major;
    minor = version_minor;
}

// A body that ends only with the connection rules out keeping it open, whatever the headers ask
// for.
bool HttpResponse::keep_alive() const { return HttpMessage::keep_alive() && body_delimited(); }

bool HttpResponse::status_allows_body() const { return !(status < 200 || status == 204 || status == 304); }

bool HttpResponse::has_body(const HttpRequest& request) const {
    return request.method != "HEAD" && status_allows_body();
}

bool HttpResponse::body_delimited() const {
    return !status_allows_body() || !header("Content-Length").empty() || !header("Transfer-Encoding").empty();
}

// The base version is called on purpose: the override already requires body_delimited(), so with
// it the result would be false every time.
bool HttpResponse::needs_close() const { return HttpMessage::keep_alive() && !body_delimited(); }

int64_t HttpResponse::default_body_length() const {
    const HeaderNode* type = find_header("Content-Type");
    bool has_type = type && !type->values.empty();
    // The whole && chain is the condition: a kept-open 404 without Content-Type gives 0, a 200
    // gives -1.
    return keep_alive() && status != 200 && !has_type ? 0 : -1;
}

void HttpResponse::set_status(int32_t code) {
    if (code == status) return;
    status = code;
    reason = http_status_text_or_class(code);
}

std::unique_ptr<Stream> HttpResponse::open_body_reader(Stream& connection, const HttpRequest& request) const {
    // This comes before any look at the headers, since an answer to HEAD may carry the
    // Content-Length of a body that is not sent.
    if (!has_body(request)) return std::make_unique<ContentLengthReader>(&connection, 0);
    return open_framed_body_reader(connection, default_body_length());
}

std::unique_ptr<Stream> HttpResponse::open_body_writer(Stream& stream, const HttpRequest& request) const {
    // Without this test a chunked answer to HEAD would get a chunk encoder, whose destruction ends
    // a body that must not be there.
    if (has_body(request)) return open_body_writer(stream);
    return std::make_unique<PassThroughStream>(&stream, false);
}

}  // namespace vesk
