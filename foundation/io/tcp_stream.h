#pragma once

#include <cstddef>
#include <cstdint>

#include "foundation/io/address.h"
#include "foundation/io/socket_stream.h"

namespace vesk {

// A TCP connection whose reads and writes wait at most their time-outs (milliseconds, -1 for
// none, both -1 when built). A read gives as soon as any bytes arrived: 0 with error 0 when
// the peer closed, 0 with ETIMEDOUT when the time-out passed, 0 with the code on failure.
// Small writes go out at once (no waiting for the peer's acknowledgement of the previous
// segment). Owned by one thread; see SocketStream for waking it from another.
class TcpStream : public SocketStream {
public:
    explicit TcpStream(SocketKind kind = SocketKind::stream);
    // Takes a connected socket, e.g. one that ListenSocket::accept gave.
    explicit TcpStream(SocketHandle socket);

    // Waits for data up to the read time-out (the socket's receive time-out), giving at most
    // count bytes.
    size_t read(void* buffer, size_t count) override;
    // Sends up to count bytes, waiting at most the write time-out in all; gives the count
    // taken, which is less than count only when the time ran out after some bytes went (or 0
    // with the error set when none did).
    size_t write(const void* buffer, size_t count) override;

    // Opens a socket when there is none and connects it to the address. The connect waits at
    // most the write time-out (-1: as long as the system tries) and ends at once when
    // shutdown() is called. On failure the socket is closed, the error stored
    // (kUnknownHostError for a name that cannot be resolved, ETIMEDOUT, ECANCELED after a
    // shutdown, or the system's code) and false given.
    bool connect(const Address& address);
    // Closes as SocketStream does; the next socket gets the time-outs anew.
    void close() override;
    // Gives the socket the read and write time-outs as its own receive and send time-outs, so
    // that a call made on the socket itself (a splice) waits no longer than a read or write
    // of the stream would. False with the error set when the system refuses.
    bool apply_socket_timeouts();

    int32_t read_timeout() const { return read_timeout_; }
    int32_t write_timeout() const { return write_timeout_; }
    void set_read_timeout(int32_t ms) { read_timeout_ = ms; }
    void set_write_timeout(int32_t ms) { write_timeout_ = ms; }

private:
    // Gives the socket the read time-out as its receive time-out, when it has another one.
    bool apply_read_timeout();

    int32_t read_timeout_ = -1;
    int32_t write_timeout_ = -1;
    // The socket and the time-out that its receive time-out was last set for.
    SocketHandle applied_to_ = kInvalidSocket;
    int32_t applied_read_timeout_ = -1;
    // The same for its send time-out, which only calls outside the stream wait on.
    SocketHandle send_limit_applied_to_ = kInvalidSocket;
    int32_t applied_write_timeout_ = -1;
};

}  // namespace vesk
