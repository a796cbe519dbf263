/*
 * Combines an epoll instance with an eventfd registered in it under a reserved key, so that one
 * epoll_wait covers both sockets and wake-ups. add ties a socket to the caller's key, and wait
 * turns events back into those keys and swallows the wake-ups. wake only writes to the eventfd,
 * which is why another thread may call it. receive_now and peer_has_gone use no poller state; they
 * find out what a socket has to give.
 */
#include "foundation/io/socket_poller.h"

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "foundation/io/socket_error.h"

namespace vesk {

namespace {

// The key of the wake-up signal; callers' keys are given back as they are, this one never.
constexpr uint64_t kWakeKey = UINT64_MAX;
// Limits one wait, not the number of watched sockets: with 300 ready, 256 keys come back and the
// others stay ready for the next wait.
constexpr int kEventsPerWait = 256;

}  // namespace

SocketPoller::SocketPoller() {
    poll_fd_ = ::epoll_create1(EPOLL_CLOEXEC);
    // Non-blocking, so that wait can read it until it is empty and wake never hangs on a full
    // counter.
    wake_fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (poll_fd_ < 0 || wake_fd_ < 0) return;
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.u64 = kWakeKey;
    if (::epoll_ctl(poll_fd_, EPOLL_CTL_ADD, wake_fd_, &event) != 0) {
        ::close(wake_fd_);
        // is_open tests both descriptors, so clearing this one marks the whole poller as not open.
        wake_fd_ = -1;
    }
}

SocketPoller::~SocketPoller() {
    if (wake_fd_ >= 0) ::close(wake_fd_);
    if (poll_fd_ >= 0) ::close(poll_fd_);
}

bool SocketPoller::add(SocketHandle socket, uint64_t key) {
    epoll_event event{};
    // Without EPOLLET the watch is level-triggered: a socket whose bytes were not all read is
    // reported again by the next wait. Errors and hang-ups are reported without being asked for.
    event.events = EPOLLIN | EPOLLRDHUP;
    event.data.u64 = key;
    if (::epoll_ctl(poll_fd_, EPOLL_CTL_ADD, socket, &event) == 0) return true;
    set_last_socket_error(errno);
    return false;
}

void SocketPoller::remove(SocketHandle socket) { ::epoll_ctl(poll_fd_, EPOLL_CTL_DEL, socket, nullptr); }

bool SocketPoller::wait(int32_t ms, std::vector<uint64_t>& ready) {
    ready.clear();
    epoll_event events[kEventsPerWait];
    int count = ::epoll_wait(poll_fd_, events, kEventsPerWait, ms < 0 ? -1 : ms);
    if (count < 0) {
        // A signal cut the wait short: the caller loops and waits again.
        if (errno == EINTR) return true;
        set_last_socket_error(errno);
        return false;
    }
    for (int i = 0; i < count; ++i) {
        if (events[i].data.u64 == kWakeKey) {
            uint64_t signals;
            // A read returns the counter and resets it to 0, so several wakes merge into one. Left
            // unread, it would make later waits return at once.
            while (::read(wake_fd_, &signals, sizeof signals) > 0) {
            }
            continue;
        }
        ready.push_back(events[i].data.u64);
    }
    return true;
}

void SocketPoller::wake() {
    const uint64_t one = 1;
    // A full counter already wakes the owner; nothing is lost when this write fails.
    [[maybe_unused]] ssize_t written = ::write(wake_fd_, &one, sizeof one);
}

ReceiveResult receive_now(SocketHandle socket, void* buffer, size_t count, size_t& got) {
    got = 0;
    ssize_t result;
    do {
        // MSG_DONTWAIT affects this call alone, so the socket may stay in blocking mode for other
        // reads.
        result = ::recv(socket, buffer, count, MSG_DONTWAIT);
    } while (result < 0 && errno == EINTR);
    if (result > 0) {
        got = static_cast<size_t>(result);
        return ReceiveResult::data;
    }
    // recv gives 0 for the end of the stream and also for a request of 0 bytes; count tells the
    // two apart.
    if (result == 0) return count == 0 ? ReceiveResult::nothing : ReceiveResult::closed;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return ReceiveResult::nothing;
    set_last_socket_error(errno);
    return ReceiveResult::failed;
}

bool peer_has_gone(SocketHandle socket) {
    char byte;
    ssize_t result;
    do {
        result = ::recv(socket, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    } while (result < 0 && errno == EINTR);
    // Unread bytes hide a close behind them: it shows only once they have been read.
    if (result > 0) return false;
    if (result == 0) return true;
    return errno != EAGAIN && errno != EWOULDBLOCK;
}

}  // namespace vesk
