#pragma once

#include "foundation/io/address.h"
#include "foundation/io/socket_stream.h"

namespace vesk {

// A listening TCP socket. Owned by one thread (the accept loop); another thread ends a
// blocked accept with shutdown().
class ListenSocket : public SocketStream {
public:
    ListenSocket() : SocketStream(SocketKind::stream) {}

    // Opens a socket when there is none, resolves the address, sets SO_REUSEADDR, binds and
    // listens with a backlog of 30. Each step's failure stores its code and gives false.
    bool listen(const Address& address);
    // Waits for a connection and gives its close-on-exec socket to the caller, who owns it
    // (and usually wraps it in a TcpStream). Connections that failed before they were taken
    // are skipped. False with the code stored on failure (EMFILE when out of descriptors,
    // EINVAL once the socket was shut down).
    bool accept(SocketHandle& out);
    // The address the socket is bound to (the port chosen when listening on port 0); the
    // empty Address when it is not bound.
    Address local_address();
};

}  // namespace vesk
