#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "foundation/io/socket_stream.h"

namespace vesk {

// Waits on many sockets at once until one of them has something to read: bytes, the peer's
// close or an error. The sockets stay owned by their callers, who remove them before they
// close them. All operations but wake() belong to one thread, the poller's owner.
class SocketPoller {
public:
    // Opens the poller and its wake-up signal; is_open() tells whether that worked.
    SocketPoller();
    ~SocketPoller();
    SocketPoller(const SocketPoller&) = delete;
    SocketPoller& operator=(const SocketPoller&) = delete;

    bool is_open() const { return poll_fd_ >= 0 && wake_fd_ >= 0; }
    // Watches the socket; wait() gives key back while it is readable. False with the last
    // socket error set when the system refuses (no memory, not a socket).
    bool add(SocketHandle socket, uint64_t key);
    // Stops watching the socket; nothing happens for one that is not watched.
    void remove(SocketHandle socket);
    // Waits at most ms milliseconds (-1: without limit) until a watched socket is readable or
    // wake() was called, then fills ready with the keys of the readable sockets (none after a
    // wake-up or a time-out). False with the last socket error set when the wait failed.
    bool wait(int32_t ms, std::vector<uint64_t>& ready);
    // Any thread: ends the current wait, or the next one when none is under way, at once.
    void wake();

private:
    int poll_fd_ = -1;
    int wake_fd_ = -1;
};

// What receive_now found.
enum class ReceiveResult {
    data,     // bytes were read
    nothing,  // nothing waits yet
    closed,   // the peer has closed its side
    failed,   // the connection failed (the last socket error says why)
};

// One receive of at most count bytes that never waits; got gets the number of bytes read
// (0 unless the result is data). Any thread, on a socket it is allowed to read.
ReceiveResult receive_now(SocketHandle socket, void* buffer, size_t count, size_t& got);

// True when the peer has closed the connection or it failed, told without waiting and
// without taking any byte from it; bytes that wait to be read count as a live peer. Any
// thread.
bool peer_has_gone(SocketHandle socket);

}  // namespace vesk
