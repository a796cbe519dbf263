#include "foundation/io/socket_splicer.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace vesk {

namespace {

constexpr uint32_t kSmallestPipe = 4096;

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
    // The sockets' own time-outs bound the waits inside the splices, as they would bound
    // the streams' reads and writes; a time-out of 0 (take only what is there) is left to them.
    if (from.read_timeout() == 0 || to.write_timeout() == 0) return Outcome::unavailable;
    if (!from.apply_socket_timeouts()) return Outcome::source_failed;
    if (!to.apply_socket_timeouts()) return Outcome::target_failed;
    const SocketHandle source = from.socket();
    const SocketHandle target = to.socket();

    Outcome ending = Outcome::done;
    uint64_t in_pipe = 0;
    while (delivered < count) {
        // The pipe is filled from the source only once it is empty (so that it never blocks
        // on a full pipe); whatever it holds goes on to the target before the source's end
        // is reported.
        if (in_pipe == 0) {
            if (ending != Outcome::done) break;
            const size_t wanted = static_cast<size_t>(std::min<uint64_t>(count - received, capacity_));
            const ssize_t got =
                ::splice(source, nullptr, write_end_, nullptr, wanted, SPLICE_F_MOVE | SPLICE_F_NONBLOCK);
            if (got > 0) {
                received += static_cast<uint64_t>(got);
                in_pipe = static_cast<uint64_t>(got);
            } else if (got == 0) {
                ending = from.stop_requested() ? Outcome::source_failed : Outcome::source_ended;
                if (ending == Outcome::source_failed) from.set_error(ECANCELED);
            } else if (errno == EINTR) {
                continue;
            } else if (received == 0 && (errno == EINVAL || errno == ENOSYS)) {
                return Outcome::unavailable;
            } else {
                // The receive time-out ran out (EAGAIN), or the connection failed.
                from.set_error(errno == EAGAIN ? ETIMEDOUT : errno);
                ending = Outcome::source_failed;
            }
            continue;
        }
        const bool more = received < count;
        const ssize_t sent = ::splice(read_end_, nullptr, target, nullptr, static_cast<size_t>(in_pipe),
                                      SPLICE_F_MOVE | (more ? SPLICE_F_MORE : 0));
        if (sent > 0) {
            in_pipe -= static_cast<uint64_t>(sent);
            delivered += static_cast<uint64_t>(sent);
            continue;
        }
        if (sent < 0 && errno == EINTR) continue;
        // The send time-out ran out (EAGAIN), or the client has gone.
        to.set_error(sent == 0 ? EPIPE : (errno == EAGAIN ? ETIMEDOUT : errno));
        // The bytes left in the pipe belong to this transfer only.
        release();
        return Outcome::target_failed;
    }
    return ending;
}

}  // namespace vesk
