#include "foundation/io/socket_splicer.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

namespace vesk {

namespace {

using Clock = std::chrono::steady_clock;

constexpr uint32_t kSmallestPipe = 4096;

// Puts a socket into non-blocking mode for the life of the guard and then back as it was,
// so that a splice never waits on its own and every wait is one of ours, with its bound.
class NonBlocking {
public:
    explicit NonBlocking(SocketHandle socket) : socket_(socket), flags_(::fcntl(socket, F_GETFL)) {
        if (flags_ >= 0 && (flags_ & O_NONBLOCK) == 0) ::fcntl(socket_, F_SETFL, flags_ | O_NONBLOCK);
    }
    ~NonBlocking() {
        if (flags_ >= 0 && (flags_ & O_NONBLOCK) == 0) ::fcntl(socket_, F_SETFL, flags_);
    }
    NonBlocking(const NonBlocking&) = delete;
    NonBlocking& operator=(const NonBlocking&) = delete;

private:
    SocketHandle socket_;
    int flags_;
};

// Waits until the socket is ready for events or the deadline passed (ms -1: no deadline).
// 0 when ready, ETIMEDOUT, or the system's code.
int wait_until_ready(SocketHandle socket, short events, int32_t ms, Clock::time_point deadline) {
    for (;;) {
        int32_t left = -1;
        if (ms >= 0) {
            auto rest = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            left = rest > 0 ? static_cast<int32_t>(std::min<int64_t>(rest, INT32_MAX)) : 0;
        }
        pollfd entry{socket, events, 0};
        int count = ::poll(&entry, 1, left);
        if (count > 0) return 0;
        if (count == 0) return ETIMEDOUT;
        if (errno != EINTR) return errno;
    }
}

Clock::time_point deadline_after(int32_t ms) {
    return Clock::now() + std::chrono::milliseconds(ms < 0 ? 0 : ms);
}

}  // namespace

SocketSplicer::~SocketSplicer() { release(); }

void SocketSplicer::release() {
    if (read_end_ >= 0) ::close(read_end_);
    if (write_end_ >= 0) ::close(write_end_);
    read_end_ = -1;
    write_end_ = -1;
    capacity_ = 0;
}

bool SocketSplicer::open_pipe() {
    if (read_end_ >= 0) return true;
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) return false;
    read_end_ = ends[0];
    write_end_ = ends[1];
    // The system's pipe size (64 KiB) measured best: a larger pipe moves more per call, but
    // its pages no longer stay in the cache between the two splices.
    const int size = ::fcntl(write_end_, F_GETPIPE_SZ);
    capacity_ = std::max<uint32_t>(size > 0 ? static_cast<uint32_t>(size) : 0, kSmallestPipe);
    return true;
}

SocketSplicer::Outcome SocketSplicer::move(TcpStream& from, TcpStream& to, uint64_t count, uint64_t& received,
                                           uint64_t& delivered) {
    received = 0;
    delivered = 0;
    if (count == 0) return Outcome::done;
    if (!open_pipe()) return Outcome::unavailable;
    const SocketHandle source = from.socket();
    const SocketHandle target = to.socket();
    NonBlocking source_mode(source);
    NonBlocking target_mode(target);

    Outcome ending = Outcome::done;
    uint64_t in_pipe = 0;
    while (delivered < count) {
        // The pipe is filled from the source only once it is empty; whatever it holds goes on
        // to the target before the source's end is reported.
        if (in_pipe == 0) {
            if (ending != Outcome::done) break;
            const size_t wanted = static_cast<size_t>(std::min<uint64_t>(count - received, capacity_));
            const ssize_t got = ::splice(source, nullptr, write_end_, nullptr, wanted, SPLICE_F_MOVE | SPLICE_F_NONBLOCK);
            if (got > 0) {
                received += static_cast<uint64_t>(got);
                in_pipe = static_cast<uint64_t>(got);
            } else if (got == 0) {
                ending = from.stop_requested() ? Outcome::source_failed : Outcome::source_ended;
                if (ending == Outcome::source_failed) from.set_error(ECANCELED);
                continue;
            } else if (errno == EINTR) {
                continue;
            } else if (errno == EAGAIN) {
                const int32_t limit = from.read_timeout();
                const int code = wait_until_ready(source, POLLIN, limit, deadline_after(limit));
                if (code != 0) {
                    from.set_error(code);
                    ending = Outcome::source_failed;
                }
                continue;
            } else if (received == 0 && (errno == EINVAL || errno == ENOSYS)) {
                return Outcome::unavailable;
            } else {
                from.set_error(errno);
                ending = Outcome::source_failed;
                continue;
            }
        }
        const int32_t limit = to.write_timeout();
        const Clock::time_point deadline = deadline_after(limit);
        while (in_pipe > 0) {
            const bool more = received < count;
            const ssize_t sent = ::splice(read_end_, nullptr, target, nullptr, static_cast<size_t>(in_pipe),
                                          SPLICE_F_MOVE | SPLICE_F_NONBLOCK | (more ? SPLICE_F_MORE : 0));
            if (sent > 0) {
                in_pipe -= static_cast<uint64_t>(sent);
                delivered += static_cast<uint64_t>(sent);
                continue;
            }
            int code = sent == 0 ? EPIPE : errno;
            if (code == EINTR) continue;
            if (code == EAGAIN) code = wait_until_ready(target, POLLOUT, limit, deadline);
            if (code == 0) continue;
            to.set_error(code);
            // The bytes left in the pipe belong to this transfer only.
            release();
            return Outcome::target_failed;
        }
    }
    return ending;
}

}  // namespace vesk
