#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace vesk {

class HttpRequest;
class Stream;
class Url;

// How the connection goes on after a page of the proxy itself has answered. The request
// handler alone turns it into its next state.
enum class AdminOutcome {
    // The answer went out: the client may send its next request on the connection.
    next_request,
    // The connection is finished.
    close,
    // The answer was cut off: the server side is given up and the connection closed.
    abort,
};

// next_request when the answer went out, else `otherwise`.
inline AdminOutcome answer_outcome(bool sent, AdminOutcome otherwise) {
    return sent ? AdminOutcome::next_request : otherwise;
}

// The door through which the proxy's own pages serve the request addressed to the proxy: what
// they read of the request and the answers they may give. Each answer consumes nothing of the
// request body; a page reads or discards the body first. Implemented by the request handler
// for the one request it serves; used on that request's worker thread while the page runs.
class AdminRequest {
public:
    virtual ~AdminRequest() = default;

    // The request head as received; lives as long as the door.
    virtual const HttpRequest& request() = 0;
    // The request's URL, completed from its Host header.
    virtual const Url& url() = 0;
    // The request's user: the client address text until a login names the user.
    virtual std::string user() = 0;
    // The client's dotted address, without the port.
    virtual std::string client_address() = 0;

    // The access check at the level (0 use of the proxy, 1 administration). True when granted;
    // otherwise the refusal is answered (403, or a login request), the request body read away,
    // and `refusal` tells how the connection goes on.
    virtual bool check_access(int32_t level, AdminOutcome& refusal) = 0;
    // Reads the request body into text; false when it was not read whole (a body longer than
    // the proxy reads into memory is answered 413 and ends the connection).
    virtual bool read_body(std::string& text) = 0;
    // Reads and drops the request body; true when it ended cleanly.
    virtual bool discard_body() = 0;

    // A 200 page with the body (and "Content-Type" when the type is not empty): next_request
    // when it went out, close otherwise.
    virtual AdminOutcome send_page(const std::string& body, const std::string& content_type) = 0;
    // A 200 answer whose body is made while it goes out: the head ("Expires" and
    // "Transfer-Encoding: Chunked", no length and no type) is sent first, then write_body
    // writes the body into a chunked writer over the client connection, and the body is ended
    // after it. An answer to HEAD has no body: write_body is not called. next_request when
    // the whole answer went out and write_body gave true, close otherwise.
    virtual AdminOutcome send_chunked_page(const std::function<bool(Stream& body)>& write_body) = 0;
    // A 302 to the location ("/" when empty): next_request when it went out, abort otherwise.
    virtual AdminOutcome send_redirect(const std::string& location) = 0;
    // The proxy's error page for the status: next_request when it went out, close otherwise.
    virtual AdminOutcome send_error_page(int32_t status, const std::string& detail) = 0;
    // A 401 asking for the proxy's login: next_request when it went out, close otherwise.
    virtual AdminOutcome send_login_request() = 0;
    // Reads away the request body and answers with the web-root file of the URL (the 404 page
    // when there is none): next_request when the answer went out whole, close otherwise.
    virtual AdminOutcome serve_local_file() = 0;
};

// The pages that answer requests addressed to the proxy itself. The program installs its
// pages in the process-wide services; until then a stand-in serves. Any worker thread, several
// at once.
class LocalPages {
public:
    virtual ~LocalPages() = default;

    // Answers the request through the door and tells how the connection goes on.
    virtual AdminOutcome dispatch(AdminRequest& request) = 0;
};

}  // namespace vesk
