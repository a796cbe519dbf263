#include "foundation/io/tcp_stream.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "foundation/io/socket_error.h"

namespace vesk {

namespace {

using Clock = std::chrono::steady_clock;

// How often a waiting connect looks whether it was asked to stop.
constexpr int32_t kStopCheckMs = 100;

int32_t ms_until(Clock::time_point deadline) {
    auto rest = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return rest > 0 ? static_cast<int32_t>(std::min<int64_t>(rest, INT32_MAX)) : 0;
}

// The program writes whole messages from its buffers; a small segment goes out at once
// instead of waiting until the peer acknowledges the previous one, which the peer may delay
// by tens of milliseconds. A socket that is not TCP ignores the option.
void send_without_delay(SocketHandle socket) {
    int on = 1;
    ::setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

// Sets a receive or send time-out of the socket; a negative one (and 0) waits without limit.
// False with the last socket error set when the system refuses.
bool set_socket_timeout(SocketHandle socket, int option, int32_t ms) {
    timeval limit{};
    if (ms > 0) {
        limit.tv_sec = ms / 1000;
        limit.tv_usec = (ms % 1000) * 1000;
    }
    if (::setsockopt(socket, SOL_SOCKET, option, &limit, sizeof limit) == 0) return true;
    set_last_socket_error(errno);
    return false;
}

}  // namespace

TcpStream::TcpStream(SocketKind kind) : SocketStream(kind) {}

TcpStream::TcpStream(SocketHandle socket) : SocketStream(socket) {
    if (socket != kInvalidSocket) send_without_delay(socket);
}

size_t TcpStream::read(void* buffer, size_t count) {
    // The wait is the socket's own receive time-out, so that a read is one call whether the
    // bytes are there already or not; a time-out of 0 takes only what is there.
    const int flags = read_timeout_ == 0 ? MSG_DONTWAIT : 0;
    if (flags == 0 && !apply_read_timeout()) return 0;
    ssize_t result;
    do {
        result = ::recv(handle_, buffer, count, flags);
    } while (result < 0 && errno == EINTR);
    if (result < 0) {
        set_last_socket_error(errno == EAGAIN || errno == EWOULDBLOCK ? ETIMEDOUT : errno);
        check(-1);
        return 0;
    }
    if (result == 0 && count > 0 && stop_requested()) {
        error_code_ = ECANCELED;
        return 0;
    }
    check(0);
    return static_cast<size_t>(result);
}

void TcpStream::close() {
    applied_to_ = kInvalidSocket;
    send_limit_applied_to_ = kInvalidSocket;
    SocketStream::close();
}

bool TcpStream::apply_read_timeout() {
    if (applied_to_ == handle_ && applied_read_timeout_ == read_timeout_) return true;
    if (!set_socket_timeout(handle_, SO_RCVTIMEO, read_timeout_)) return check(-1);
    applied_to_ = handle_;
    applied_read_timeout_ = read_timeout_;
    return true;
}

bool TcpStream::apply_socket_timeouts() {
    if (!apply_read_timeout()) return false;
    if (send_limit_applied_to_ == handle_ && applied_write_timeout_ == write_timeout_) return true;
    if (!set_socket_timeout(handle_, SO_SNDTIMEO, write_timeout_)) return check(-1);
    send_limit_applied_to_ = handle_;
    applied_write_timeout_ = write_timeout_;
    return true;
}

size_t TcpStream::write(const void* buffer, size_t count) {
    if (write_timeout_ < 0) {
        // A blocking send takes everything unless it fails or a signal cuts it short.
        size_t total = 0;
        while (total < count) {
            size_t sent = SocketStream::write(static_cast<const char*>(buffer) + total, count - total);
            if (sent == 0) break;
            total += sent;
        }
        return total;
    }
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(write_timeout_);
    size_t total = 0;
    bool wait = false;
    while (total < count) {
        if (wait && wait_writable(handle_, ms_until(deadline)) < 0) {
            check(total > 0 ? 0 : -1);
            return total;
        }
        wait = true;
        ssize_t result;
        do {
            result = ::send(handle_, static_cast<const char*>(buffer) + total, count - total,
                            MSG_NOSIGNAL | MSG_DONTWAIT);
        } while (result < 0 && errno == EINTR);
        if (result < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK) continue;
            set_last_socket_error(errno);
            check(-1);
            return total;
        }
        total += static_cast<size_t>(result);
    }
    check(0);
    return total;
}

bool TcpStream::connect(const Address& address) {
    if (!ensure_open()) return false;
    SocketAddress target;
    if (address.to_sockaddr(target) != 0) return check(-1);

    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    peer.sin_port = htons(target.port);
    std::memcpy(&peer.sin_addr.s_addr, target.address.bytes.data(), 4);

    const SocketHandle socket = handle_;
    const int flags = ::fcntl(socket, F_GETFL);
    int code = 0;
    if (stop_requested()) {
        code = ECANCELED;
    } else if (flags < 0 || ::fcntl(socket, F_SETFL, flags | O_NONBLOCK) < 0) {
        code = errno;
    } else if (::connect(socket, reinterpret_cast<const sockaddr*>(&peer), sizeof peer) != 0) {
        code = errno;
        if (code == EINPROGRESS || code == EINTR) {
            const bool bounded = write_timeout_ >= 0;
            const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(bounded ? write_timeout_ : 0);
            for (;;) {
                if (stop_requested()) {
                    code = ECANCELED;
                    break;
                }
                int32_t slice = bounded ? std::min(ms_until(deadline), kStopCheckMs) : kStopCheckMs;
                pollfd entry{socket, POLLOUT, 0};
                int ready = ::poll(&entry, 1, slice);
                if (ready > 0) {
                    socklen_t length = sizeof code;
                    if (::getsockopt(socket, SOL_SOCKET, SO_ERROR, &code, &length) != 0) code = errno;
                    break;
                }
                if (ready < 0 && errno != EINTR) {
                    code = errno;
                    break;
                }
                if (bounded && ms_until(deadline) == 0) {
                    code = ETIMEDOUT;
                    break;
                }
            }
        }
    }
    if (stop_requested()) code = ECANCELED;  // whatever the shut-down socket reported
    if (code != 0) {
        close();
        set_last_socket_error(code);
        return check(-1);
    }
    ::fcntl(socket, F_SETFL, flags);
    send_without_delay(socket);
    return check(0);
}

}  // namespace vesk
