#pragma once

#include <cstdint>

#include "foundation/io/tcp_stream.h"

namespace vesk {

// Moves bytes from one connected socket to another through a pipe of its own, so that they
// never pass through user space: for bodies that nothing reads on their way. Each wait is
// bounded as the streams' own reads and writes are (the source's read time-out, the target's
// write time-out, given to the sockets themselves), and a shutdown() of either stream ends it
// at once. The pipe is made on the first move and kept for the next ones until release().
// One thread at a time.
class SocketSplicer {
public:
    SocketSplicer() = default;
    // release().
    ~SocketSplicer();
    SocketSplicer(const SocketSplicer&) = delete;
    SocketSplicer& operator=(const SocketSplicer&) = delete;

    enum class Outcome {
        done,           // every byte asked for reached the target
        source_ended,   // the source's peer closed first (the source's error stays 0)
        source_failed,  // reading failed or timed out; the source's error tells why
        target_failed,  // writing failed or timed out; the target's error tells why
        unavailable,    // the system cannot splice these sockets, or a time-out of 0 asks
                        // for no waiting at all; nothing was moved
    };

    // Moves up to count bytes from `from` to `to`. received gets the bytes taken from the
    // source, delivered those that reached the target (fewer only when the target failed).
    // Both streams keep their blocking mode; the error of the stream that failed is set.
    Outcome move(TcpStream& from, TcpStream& to, uint64_t count, uint64_t& received, uint64_t& delivered);
    // Closes the pipe (a later move makes a new one).
    void release();

private:
    bool open_pipe();

    int read_end_ = -1;
    int write_end_ = -1;
    // What one splice into the pipe takes at most: the pipe's capacity.
    uint32_t capacity_ = 0;
};

}  // namespace vesk
