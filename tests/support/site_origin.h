#pragma once

#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/net.h"
#include "tests/support/vesk_instance.h"

namespace vesk::test {

// One request as the sites of a test received it.
struct SiteRequest {
    std::string head;
    std::string body;
    // The absolute target of the request line ("http://www.site.test/form.html").
    std::string target;
};

// The body of a raw HTTP message: the chunks joined when it is chunked (the trailer dropped),
// else everything after the head. Sets *complete (when given) to whether a chunked body ended
// with its last chunk.
inline std::string message_body(const std::string& message, bool* complete = nullptr) {
    size_t at = message.find("\r\n\r\n");
    if (complete) *complete = at != std::string::npos;
    if (at == std::string::npos) return "";
    at += 4;
    const std::string head = message.substr(0, at);
    if (lower_copy(header_value(head, "Transfer-Encoding")).find("chunked") == std::string::npos)
        return message.substr(at);
    std::string body;
    for (;;) {
        size_t line_end = message.find("\r\n", at);
        if (line_end == std::string::npos) break;
        unsigned long size = std::strtoul(message.substr(at, line_end - at).c_str(), nullptr, 16);
        if (size == 0) {
            if (complete) *complete = message.find("\r\n\r\n", line_end) != std::string::npos;
            return body;
        }
        if (line_end + 2 + size > message.size()) break;
        body += message.substr(line_end + 2, size);
        at = line_end + 2 + size + 2;
    }
    if (complete) *complete = false;
    return body;
}

// A 200 answer with the content type and the body, framed by Content-Length.
inline std::string ok_response(const std::string& content_type, const std::string& body) {
    return "HTTP/1.1 200 OK\r\nContent-Type: " + content_type + "\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\n\r\n" + body;
}

// The web sites of a test: made the upstream proxy of every request by a proxies.cfg mapping,
// so that any host name reaches it. Each request, with its body, is handed to the test's
// function, which gives the whole raw answer ("" closes the connection, and so does an answer
// saying "Connection: close" once it is sent); a connection serves a bounded number of requests. Records every request. Stops and joins in its destructor.
class SiteOrigin {
public:
    using Answer = std::function<std::string(const SiteRequest&)>;

    explicit SiteOrigin(Answer answer)
        : answer_(std::move(answer)), origin_([this](Connection& c) { serve(c); }) {}

    int port() const { return origin_.port(); }
    // The proxies.cfg text that sends every request here.
    std::string mapping() const {
        return "name = Sites\r\ninclude = *\r\nproxy = 127.0.0.1:" + std::to_string(port()) + "\r\ndirect = false\r\n\r\n";
    }
    std::vector<SiteRequest> requests() {
        std::lock_guard<std::mutex> guard(lock_);
        return requests_;
    }

private:
    void serve(Connection& c) {
        for (int i = 0; i < 20; ++i) {
            std::string data = c.receive_until("\r\n\r\n", 15000);
            size_t head_end = data.find("\r\n\r\n");
            if (head_end == std::string::npos) return;
            SiteRequest request;
            request.head = data.substr(0, head_end + 4);
            request.body = data.substr(head_end + 4);
            size_t blank = request.head.find(' ');
            request.target = request.head.substr(blank + 1, request.head.find(' ', blank + 1) - blank - 1);
            if (!read_body(c, request)) return;
            {
                std::lock_guard<std::mutex> guard(lock_);
                requests_.push_back(request);
            }
            std::string answer = answer_(request);
            if (answer.empty() || !c.send(answer)) return;
            if (lower_copy(header_value(answer.substr(0, answer.find("\r\n\r\n") + 2), "Connection")) == "close") return;
        }
    }

    // Reads the rest of the request's body (Content-Length or chunked); false when it never came.
    static bool read_body(Connection& c, SiteRequest& request) {
        std::string length = header_value(request.head, "Content-Length");
        if (lower_copy(header_value(request.head, "Transfer-Encoding")).find("chunked") != std::string::npos) {
            bool complete = false;
            for (int i = 0; i < 1000; ++i) {
                std::string decoded = message_body(request.head + request.body, &complete);
                if (complete) {
                    request.body = decoded;
                    return true;
                }
                std::string more = c.receive_some(5000);
                if (more.empty()) return false;
                request.body += more;
            }
            return false;
        }
        size_t want = length.empty() ? 0 : std::stoul(length);
        for (int i = 0; i < 1000 && request.body.size() < want; ++i) {
            std::string more = c.receive_some(5000);
            if (more.empty()) return false;
            request.body += more;
        }
        return request.body.size() >= want;
    }

    Answer answer_;
    std::mutex lock_;
    std::vector<SiteRequest> requests_;
    ScriptedOrigin origin_;
};

// Makes the proxy (before its start) send every request to the sites and run the filters of
// the filters.cfg text; false when a file could not be written.
inline bool route_to_sites(VeskInstance& proxy, const SiteOrigin& sites, const std::string& filters_cfg) {
    proxy.add_config("proxy_file = proxies.cfg");
    proxy.add_config("filter_file = filters.cfg");
    return proxy.put_config_file("proxies.cfg", sites.mapping()) && proxy.put_config_file("filters.cfg", filters_cfg);
}

}  // namespace vesk::test
