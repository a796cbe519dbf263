#pragma once

namespace vesk {

// Why a client connection serves no further request.
enum class KeepAliveEnd {
    // The client asked for it, or its version keeps no connection.
    by_request,
    // A request below HTTP/1.1.
    old_client,
    // A request head that could not be read safely.
    refused_head,
    // A request body longer than the proxy reads into memory.
    body_too_large,
    // A tunnel holds the connection to its end.
    tunnel,
    // An answer whose body only the end of the connection can delimit.
    unframed_body,
    // An answer that did not reach the client whole.
    cut_off_answer,
    // The exchange was aborted.
    aborted,
};

// Whether the client connection may serve a further request: on until the first request is
// read, then set from each request's own wish, and from there only ever turned off, each time
// for a reason the caller names. Used by the request handler's worker thread.
class ClientKeepAlive {
public:
    bool on() const { return on_; }

    // The wish of the request just read (its version and Connection headers).
    void set_by_request(bool keep_alive) {
        on_ = keep_alive;
        ended_by_ = KeepAliveEnd::by_request;
    }
    // No further request on the connection; the first reason is kept.
    void end(KeepAliveEnd why) {
        if (!on_) return;
        on_ = false;
        ended_by_ = why;
    }
    // Why the connection serves no further request (meaningful while off).
    KeepAliveEnd ended_by() const { return ended_by_; }

private:
    bool on_ = true;
    KeepAliveEnd ended_by_ = KeepAliveEnd::by_request;
};

}  // namespace vesk
