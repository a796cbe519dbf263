#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>

#include "foundation/io/address.h"
#include "foundation/io/handle_stream.h"

namespace vesk {

// A socket descriptor; kInvalidSocket when there is none.
using SocketHandle = int;
constexpr SocketHandle kInvalidSocket = kInvalidHandle;

// The kind of socket a stream creates for itself.
enum class SocketKind { stream = 0, datagram = 1 };

// A stream over an IPv4 socket that it owns and closes in close() and in its destructor.
// Reads and writes block as the socket does. Error codes are errno values or
// kUnknownHostError; every socket call stores its result's code, so error_code() belongs to
// the last call. The stream belongs to one thread, its owner; another thread may only call
// shutdown() to wake the owner's blocked call. Only the owner closes the socket.
class SocketStream : public HandleStream {
public:
    // No socket yet; create() or ensure_open() makes one of this kind.
    explicit SocketStream(SocketKind kind = SocketKind::stream);
    // Takes the given socket (attach); kind stream.
    explicit SocketStream(SocketHandle socket);
    ~SocketStream() override;

    // One recv of at most count bytes; 0 when the peer closed (error 0) or on failure (error
    // set). A read ended by shutdown() reports ECANCELED.
    size_t read(void* buffer, size_t count) override;
    // One send (SIGPIPE never raised); the count taken, 0 on failure with the error set.
    size_t write(const void* buffer, size_t count) override;
    bool flush() override { return true; }
    // Sets the error to 0; closes the socket when there is one and forgets it. Owner only.
    void close() override;
    // "Unknown host" for kUnknownHostError, otherwise the system's text for the code.
    std::string error_text(int code) override;

    // Closes the current socket, then takes socket (kInvalidSocket stores EBADF and gives
    // false). The stream owns it from now on.
    bool attach(SocketHandle socket);
    // Attaches a new close-on-exec socket of the stream's kind; false with the error stored.
    bool create();
    // Sets the error to 0; true when a socket exists, otherwise create().
    bool ensure_open();
    // True when the socket is readable at once (data, or the peer's close). Otherwise false
    // with ETIMEDOUT (nothing waiting) or the failure's code as the error.
    bool poll_readable();
    // The peer of the socket (the client address of an accepted connection); the empty
    // Address when it has none.
    Address peer_address();

    // Wakes the owner's blocked accept, connect, read or write on this stream: the socket
    // is shut down for both directions and every later connect fails at once. Any thread;
    // the socket stays open until its owner closes it.
    void shutdown();
    // True once shutdown() was called.
    bool stop_requested() const { return stop_requested_.load(); }

    SocketHandle socket() const { return handle_; }
    // Hands the socket to the caller, who must close it; the stream has none afterwards.
    SocketHandle release();

protected:
    // A result of -1 stores last_socket_error() and gives false; any other result stores
    // 0 and gives true.
    bool check(long result);
    // Replaces the socket under the lock that shutdown() takes.
    void set_socket(SocketHandle socket);

private:
    SocketKind kind_;
    std::mutex socket_lock_;  // guards changes of handle_ against shutdown() from another thread
    std::atomic<bool> stop_requested_{false};
};

// Waits until the socket is readable (wait_readable) or writable (wait_writable) for at most
// ms milliseconds. A time-out of -1 gives 0 at once without waiting (the following call
// blocks as the socket does). Otherwise a positive count when ready, or -1 with the last
// socket error set: ETIMEDOUT when the time ran out, the system's code on failure.
// Interrupted waits go on for the time that is left. Any thread.
int wait_readable(SocketHandle socket, int32_t ms);
int wait_writable(SocketHandle socket, int32_t ms);

// The peer of a socket as an Address of its dotted text and port; the empty Address when it
// has none or is not IPv4. Any thread.
Address peer_address(SocketHandle socket);

}  // namespace vesk
