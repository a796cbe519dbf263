#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "foundation/web/http_message.h"

namespace vesk {

class HttpRequest;
class Stream;

// An HTTP response head: status and reason (200 and "" when new). One thread at a time.
class HttpResponse : public HttpMessage {
public:
    HttpResponse();

    // "HTTP/" + major + "." + minor + " " + status + " " + reason (a trailing blank when the
    // reason is empty).
    std::string start_line() const override;
    // "" gives HTTP/0.9 200; otherwise the version from the first word, the status from the
    // second (each byte taken as a digit) and the rest of the line as the reason.
    void parse_start_line(const std::string& line) override;
    // HttpMessage::keep_alive and body_delimited.
    bool keep_alive() const override;

    // False for a status below 200, 204 and 304.
    bool status_allows_body() const;
    // False when the request's method is exactly "HEAD", else status_allows_body().
    bool has_body(const HttpRequest& request) const;
    // True when the status allows no body, or Content-Length or Transfer-Encoding has a
    // non-empty first value.
    bool body_delimited() const;
    // The peer would keep the connection but the body runs to its end: HttpMessage's
    // keep_alive and not body_delimited.
    bool needs_close() const;
    // 0 when keep_alive() holds, the status is not 200 and there is no Content-Type value;
    // otherwise -1 (the body runs to the end of the connection).
    int64_t default_body_length() const;
    // A different code becomes the status with its standard reason; an equal one changes
    // nothing, so a reason set by hand stays.
    void set_status(int32_t code);

    // The reader of the body of this response to request over the connection stream, owned
    // by the caller (see HttpRequest::open_body_reader). Without Content-Length the body
    // has default_body_length(). A response without a body gives a reader of nothing.
    std::unique_ptr<Stream> open_body_reader(Stream& connection, const HttpRequest& request) const;
    // open_body_writer(stream) when the response has a body, else a pass-through writer.
    std::unique_ptr<Stream> open_body_writer(Stream& stream, const HttpRequest& request) const;
    using HttpMessage::open_body_writer;

    int32_t status = 200;
    std::string reason;
};

}  // namespace vesk
