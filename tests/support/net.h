#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <thread>
#include <vector>

namespace vesk::test {

// A port on 127.0.0.1 that was free a moment ago (bound to port 0, then released).
inline int free_port() {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    int port = -1;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
        socklen_t length = sizeof address;
        if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) port = ntohs(address.sin_port);
    }
    ::close(fd);
    return port;
}

// A blocking TCP client socket with bounded waits; closed when the object goes. It belongs to
// one thread, its owner, which alone connects, moves and closes it; another thread may only
// wake it.
class Connection {
public:
    Connection() = default;
    explicit Connection(int fd) : fd_(fd) {}
    ~Connection() { close(); }
    Connection(Connection&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    Connection& operator=(Connection&& other) noexcept {
        if (this != &other) {
            close();
            fd_ = other.fd_;
            other.fd_ = -1;
        }
        return *this;
    }

    // Connects to host:port, optionally from a given local address (127.0.0.2 as a second client).
    bool connect(int port, const std::string& host = "127.0.0.1", const std::string& from = "") {
        close();
        {
            std::lock_guard<std::mutex> guard(fd_lock_);
            fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        }
        if (fd_ < 0) return false;
        if (!from.empty()) {
            sockaddr_in local{};
            local.sin_family = AF_INET;
            inet_pton(AF_INET, from.c_str(), &local.sin_addr);
            if (::bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) return false;
        }
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(port));
        inet_pton(AF_INET, host.c_str(), &address.sin_addr);
        return ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    }

    bool send(const std::string& data) {
        size_t sent = 0;
        while (sent < data.size()) {
            ssize_t n = ::send(fd_, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) return false;
            sent += static_cast<size_t>(n);
        }
        return true;
    }

    // Reads what arrives within timeout_ms; "" at the end of the stream or on a time-out.
    // closed is set when the peer ended the stream. Bytes that a receive_response read past
    // its answer come first.
    std::string receive_some(int timeout_ms, bool* closed = nullptr) {
        if (closed) *closed = false;
        if (!pending_.empty()) return std::exchange(pending_, std::string());
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, timeout_ms) <= 0) return "";
        char buffer[65536];
        ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
        if (n <= 0) {
            if (closed) *closed = true;
            return "";
        }
        return std::string(buffer, static_cast<size_t>(n));
    }

    // Reads until the peer closes or nothing arrives for idle_ms (bounded by total_ms).
    std::string receive_all(int idle_ms = 5000, int total_ms = 30000, bool* closed = nullptr) {
        std::string data;
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(total_ms);
        bool ended = false;
        while (std::chrono::steady_clock::now() < deadline) {
            std::string part = receive_some(idle_ms, &ended);
            if (part.empty()) break;
            data += part;
        }
        if (closed) *closed = ended;
        return data;
    }

    // Reads until data holds `marker` or the time runs out; gives everything read.
    std::string receive_until(const std::string& marker, int total_ms = 10000) {
        std::string data;
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(total_ms);
        while (data.find(marker) == std::string::npos && std::chrono::steady_clock::now() < deadline) {
            bool closed = false;
            std::string part = receive_some(100, &closed);
            if (closed) break;
            data += part;
        }
        return data;
    }

    // Reads one HTTP response (head and body framed by Content-Length, chunked coding or the
    // end of the stream). Gives the raw bytes; "" on a time-out before any byte.
    std::string receive_response(int total_ms = 10000, bool head_only = false);

    bool is_closed_by_peer(int timeout_ms = 5000) {
        bool closed = false;
        std::string rest = receive_some(timeout_ms, &closed);
        return closed && rest.empty();
    }

    void shutdown_write() { ::shutdown(fd_, SHUT_WR); }
    // Wakes a receive or send that another thread is blocked in: both directions are shut
    // down, and the socket stays open until its owner closes it, so that its number cannot
    // pass to another socket under the owner. Any thread.
    void wake() {
        std::lock_guard<std::mutex> guard(fd_lock_);
        if (fd_ >= 0) ::shutdown(fd_, SHUT_RDWR);
    }
    void close() {
        std::lock_guard<std::mutex> guard(fd_lock_);
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }
    int fd() const { return fd_; }

private:
    // Taken where the descriptor changes and by wake, which another thread may call.
    std::mutex fd_lock_;
    int fd_ = -1;
    std::string pending_;
};

inline std::string lower_copy(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

// The value of a header in a raw HTTP head, "" when absent (first occurrence, case ignored).
inline std::string header_value(const std::string& head, const std::string& name) {
    std::string lower = lower_copy(head);
    std::string key = "\r\n" + lower_copy(name) + ":";
    size_t at = lower.find(key);
    if (at == std::string::npos) return "";
    size_t start = at + key.size();
    size_t end = head.find("\r\n", start);
    std::string value = head.substr(start, end - start);
    size_t first = value.find_first_not_of(" \t");
    size_t last = value.find_last_not_of(" \t");
    return first == std::string::npos ? "" : value.substr(first, last - first + 1);
}

// The body of a raw HTTP response: after the head, with a chunked body decoded (chunks that
// arrived whole, up to the last chunk or the end of what was read). "" without a whole head.
inline std::string response_body(const std::string& response) {
    size_t head_end = response.find("\r\n\r\n");
    if (head_end == std::string::npos) return "";
    std::string head = response.substr(0, head_end + 2);
    std::string body = response.substr(head_end + 4);
    if (lower_copy(header_value(head, "Transfer-Encoding")).find("chunked") == std::string::npos) return body;
    std::string decoded;
    size_t at = 0;
    for (size_t line_end; (line_end = body.find("\r\n", at)) != std::string::npos;) {
        unsigned long size = std::strtoul(body.substr(at, line_end - at).c_str(), nullptr, 16);
        if (size == 0 || line_end + 2 + size > body.size()) break;
        decoded += body.substr(line_end + 2, size);
        at = line_end + 2 + size + 2;
    }
    return decoded;
}

inline std::string Connection::receive_response(int total_ms, bool head_only) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(total_ms);
    std::string data = std::move(pending_);
    pending_.clear();
    auto remaining = [&] {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        return static_cast<int>(std::max<long>(0, left.count()));
    };
    bool closed = false;
    size_t head_end;
    while ((head_end = data.find("\r\n\r\n")) == std::string::npos) {
        if (remaining() == 0 || closed) return data;
        data += receive_some(std::min(remaining(), 200), &closed);
    }
    head_end += 4;
    std::string head = data.substr(0, head_end);
    if (head_only) {
        pending_ = data.substr(head_end);
        return head;
    }
    std::string status_line = head.substr(0, head.find("\r\n"));
    bool no_body = status_line.find(" 204 ") != std::string::npos || status_line.find(" 304 ") != std::string::npos ||
                   status_line.find(" 1") == 8;
    std::string length = header_value(head, "Content-Length");
    std::string coding = lower_copy(header_value(head, "Transfer-Encoding"));
    if (no_body) {
        pending_ = data.substr(head_end);
        return head;
    }
    if (coding.find("chunked") != std::string::npos) {
        size_t at = head_end;
        for (;;) {
            size_t line_end;
            while ((line_end = data.find("\r\n", at)) == std::string::npos) {
                if (remaining() == 0 || closed) return data;
                data += receive_some(std::min(remaining(), 200), &closed);
            }
            unsigned long size = std::strtoul(data.substr(at, line_end - at).c_str(), nullptr, 16);
            if (size == 0) {
                size_t end;
                while ((end = data.find("\r\n\r\n", line_end)) == std::string::npos) {
                    if (remaining() == 0 || closed) return data;
                    data += receive_some(std::min(remaining(), 200), &closed);
                }
                pending_ = data.substr(end + 4);
                return data.substr(0, end + 4);
            }
            size_t need = line_end + 2 + size + 2;
            while (data.size() < need) {
                if (remaining() == 0 || closed) return data;
                data += receive_some(std::min(remaining(), 200), &closed);
            }
            at = need;
        }
    }
    if (!length.empty()) {
        size_t need = head_end + std::stoull(length);
        while (data.size() < need) {
            if (remaining() == 0 || closed) return data;
            data += receive_some(std::min(remaining(), 200), &closed);
        }
        pending_ = data.substr(need);
        return data.substr(0, need);
    }
    while (!closed && remaining() > 0) data += receive_some(std::min(remaining(), 200), &closed);
    return data;
}

// A listening socket on 127.0.0.1 whose connections are each served by a test-given function
// on a thread of their own. Serves at most max_connections; stops and joins in its destructor.
class ScriptedOrigin {
public:
    using Script = std::function<void(Connection&)>;

    explicit ScriptedOrigin(Script script, int max_connections = 1000) : script_(std::move(script)),
        max_connections_(max_connections) {
        listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int on = 1;
        ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
            ::listen(listen_fd_, 64) == 0) {
            socklen_t length = sizeof address;
            ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&address), &length);
            port_ = ntohs(address.sin_port);
        }
        acceptor_ = std::thread([this] { accept_loop(); });
    }
    ~ScriptedOrigin() {
        stopping_ = true;
        ::shutdown(listen_fd_, SHUT_RDWR);
        acceptor_.join();
        ::close(listen_fd_);
        std::lock_guard<std::mutex> guard(lock_);
        for (auto& c : open_) c->wake();
        for (auto& t : workers_) t.join();
    }

    int port() const { return port_; }
    int connections() const { return accepted_.load(); }

private:
    void accept_loop() {
        while (!stopping_ && accepted_ < max_connections_) {
            pollfd p{listen_fd_, POLLIN, 0};
            if (::poll(&p, 1, 100) <= 0) continue;
            int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) continue;
            ++accepted_;
            auto connection = std::make_shared<Connection>(fd);
            std::lock_guard<std::mutex> guard(lock_);
            open_.push_back(connection);
            // The worker owns its connection (a script may close it); the socket itself is closed
            // only when the origin goes, after every worker has ended.
            workers_.emplace_back([this, connection] {
                script_(*connection);
                connection->wake();
            });
        }
    }

    Script script_;
    int max_connections_;
    int listen_fd_ = -1;
    int port_ = -1;
    std::atomic<bool> stopping_{false};
    std::atomic<int> accepted_{0};
    std::thread acceptor_;
    std::mutex lock_;
    std::vector<std::shared_ptr<Connection>> open_;
    std::vector<std::thread> workers_;
};

// Waits until something accepts connections on 127.0.0.1:port (at most timeout_ms).
inline bool wait_for_port(int port, int timeout_ms = 10000, const std::string& host = "127.0.0.1") {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (std::chrono::steady_clock::now() < deadline) {
        Connection probe;
        if (probe.connect(port, host)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

}  // namespace vesk::test
