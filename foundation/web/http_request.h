#pragma once

#include <memory>
#include <string>

#include "foundation/web/http_message.h"
#include "foundation/web/url.h"

namespace vesk {

class Stream;

// An HTTP request head: method, request target (as read) and the Url parsed from it. A new
// request has an empty method, target and Url and version 1.0. One thread at a time.
class HttpRequest : public HttpMessage {
public:
    HttpRequest();

    // method + " " + target + " HTTP/" + major + "." + minor.
    std::string start_line() const override;
    // Method before the first blank, target after it, the version numbers after the second
    // blank; missing parts stay empty (version 0.0 without one). Never fails.
    void parse_start_line(const std::string& line) override;

    // Replaces url and target together (target = the Url's text).
    void set_url(const Url& new_url);
    std::string method_text() const { return method; }
    std::string target_text() const { return target; }

    // The reader of this request's body over the connection stream, owned by the caller; the
    // connection must outlive it and stays open when it is destroyed. Chunked or limited by
    // Content-Length (no Content-Length: empty), inflated for "gzip", "x-gzip" and "deflate",
    // buffered by 4096 bytes. A head without valid framing gives a reader that reads nothing
    // and reports kBadFramingError. A body cut short reports kBodyTruncatedError.
    std::unique_ptr<Stream> open_body_reader(Stream& connection) const;

    std::string method;
    std::string target;
    Url url;
};

}  // namespace vesk
