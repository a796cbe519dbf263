/*
 * Manages a socket's life, its plain reads and writes, and the waits with a time limit. Errors
 * take one route: the failing call stores its code as the thread's last socket error, and check
 * copies it into error_code_, or clears that on success. One thread uses the stream while another
 * may call shutdown, so handle_ is changed here only under socket_lock_. create and attach both
 * end in set_socket, and close goes through release.
 */
#include "foundation/io/socket_stream.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>

#include "foundation/io/socket_error.h"

namespace vesk {

namespace {

// A peer that goes away must show as a failed write, never end the process: SIGPIPE is
// ignored from before the program's entry on (children get it back at their start).
const bool sigpipe_ignored = [] {
    std::signal(SIGPIPE, SIG_IGN);
    return true;
}();

int wait_for(SocketHandle socket, short events, int32_t ms) {
    // A negative ms means no limit and returns at once without polling, so 0 does not say that the
    // socket is ready.
    if (ms < 0) return 0;
    if (socket == kInvalidSocket) {
        set_last_socket_error(EBADF);
        return -1;
    }
    using Clock = std::chrono::steady_clock;
    // The deadline is fixed once, so signals cannot stretch the wait: interrupted after 300 of
    // 1000 ms, the next poll gets at most 700. The steady clock ignores changes of the system
    // time.
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(ms);
    int32_t left = ms;
    for (;;) {
        pollfd entry{socket, events, 0};
        int count = ::poll(&entry, 1, left);
        // poll also counts an error or a hang-up as an event, so a positive result may mean a
        // broken connection; the next read or write shows it.
        if (count > 0) return count;
        if (count == 0) {
            set_last_socket_error(ETIMEDOUT);
            return -1;
        }
        if (errno != EINTR) {
            set_last_socket_error(errno);
            return -1;
        }
        auto rest = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        // Past the deadline poll gets 0 for one last look; a negative number would make it wait
        // without limit.
        left = rest.count() > 0 ? static_cast<int32_t>(rest.count()) : 0;
    }
}

}  // namespace

int wait_readable(SocketHandle socket, int32_t ms) { return wait_for(socket, POLLIN, ms); }

int wait_writable(SocketHandle socket, int32_t ms) { return wait_for(socket, POLLOUT, ms); }

Address peer_address(SocketHandle socket) {
    sockaddr_in peer{};
    socklen_t length = sizeof peer;
    if (socket == kInvalidSocket || ::getpeername(socket, reinterpret_cast<sockaddr*>(&peer), &length) != 0 ||
        peer.sin_family != AF_INET) {
        return Address{};
    }
    Ipv4Address address;
    std::memcpy(address.bytes.data(), &peer.sin_addr.s_addr, 4);
    return Address(address.to_string(), ntohs(peer.sin_port));
}

SocketStream::SocketStream(SocketKind kind) : HandleStream(kInvalidSocket), kind_(kind) {}

SocketStream::SocketStream(SocketHandle socket) : HandleStream(kInvalidSocket), kind_(SocketKind::stream) {
    attach(socket);
}

// The class is named because derived parts are already destroyed here, so no override of close
// could run.
SocketStream::~SocketStream() { SocketStream::close(); }

size_t SocketStream::read(void* buffer, size_t count) {
    ssize_t result;
    do {
        result = ::recv(handle_, buffer, count, 0);
    } while (result < 0 && errno == EINTR);
    if (result < 0) set_last_socket_error(errno);
    if (!check(result < 0 ? -1 : 0)) return 0;
    // After shutdown() recv gives 0 just as it does when the peer closes. The stop flag tells them
    // apart: a local stop shows as ECANCELED, the peer's close as 0 bytes with error code 0. A
    // count of 0 gives 0 anyway and is left out.
    if (result == 0 && count > 0 && stop_requested()) {
        error_code_ = ECANCELED;
        return 0;
    }
    return static_cast<size_t>(result);
}

size_t SocketStream::write(const void* buffer, size_t count) {
    ssize_t result;
    do {
        result = ::send(handle_, buffer, count, MSG_NOSIGNAL);
    } while (result < 0 && errno == EINTR);
    if (result < 0) set_last_socket_error(errno);
    if (!check(result < 0 ? -1 : 0)) return 0;
    // This may be less than count, since send can take only part of the buffer; the caller has to
    // go on with the rest.
    return static_cast<size_t>(result);
}

void SocketStream::close() {
    error_code_ = 0;
    // The handle is taken out under the lock before it is closed. A shutdown() at the same moment
    // thus finds the open socket or none, not a number the system has already given to another
    // descriptor.
    SocketHandle socket = release();
    if (socket != kInvalidSocket) ::close(socket);
}

std::string SocketStream::error_text(int code) { return socket_error_text(code); }

bool SocketStream::attach(SocketHandle socket) {
    // Closes the socket held so far, so it is not leaked. The handle passed in must not be that
    // same one, or it would be closed before it is stored.
    close();
    set_socket(socket);
    if (socket == kInvalidSocket) set_last_socket_error(EBADF);
    return check(socket == kInvalidSocket ? -1 : 0);
}

bool SocketStream::create() {
    int type = kind_ == SocketKind::datagram ? SOCK_DGRAM : SOCK_STREAM;
    SocketHandle socket = ::socket(AF_INET, type | SOCK_CLOEXEC, 0);
    if (socket < 0) {
        // Saved first, because close() may overwrite errno and also resets error_code_.
        int code = errno;
        close();
        set_last_socket_error(code);
        return check(-1);
    }
    return attach(socket);
}

bool SocketStream::ensure_open() {
    error_code_ = 0;
    if (handle_ != kInvalidSocket) return true;
    return create();
}

// With a wait of 0 ms, false with ETIMEDOUT only means that nothing has arrived yet.
bool SocketStream::poll_readable() { return check(wait_readable(handle_, 0) < 0 ? -1 : 0); }

Address SocketStream::peer_address() { return vesk::peer_address(handle_); }

void SocketStream::shutdown() {
    // The flag is set before the socket is shut down, so a recv or accept woken by that already
    // sees the stop request. The other way round, a read could take the stop for the peer's close.
    stop_requested_.store(true);
    std::lock_guard<std::mutex> guard(socket_lock_);
    if (handle_ != kInvalidSocket) ::shutdown(handle_, SHUT_RDWR);
}

// Gives the handle up without closing it: the caller owns it from then on.
SocketHandle SocketStream::release() {
    std::lock_guard<std::mutex> guard(socket_lock_);
    SocketHandle socket = handle_;
    handle_ = kInvalidSocket;
    return socket;
}

// Only -1 counts as failure, so callers turn their results into -1 or 0. It must run before
// another call on this thread stores a socket error.
bool SocketStream::check(long result) {
    if (result == -1) {
        error_code_ = last_socket_error();
        return false;
    }
    error_code_ = 0;
    return true;
}

void SocketStream::set_socket(SocketHandle socket) {
    std::lock_guard<std::mutex> guard(socket_lock_);
    handle_ = socket;
}

}  // namespace vesk
