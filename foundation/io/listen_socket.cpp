/*
 * Takes a socket from closed to listening and then hands out connected descriptors one accept call
 * at a time. listen must succeed first. After a failed setsockopt, bind, listen or accept4, errno
 * is copied into the thread's last socket error before check runs, because check reads the code
 * from there and not from errno. local_address asks the system instead of keeping a copy, so it
 * can show a port that the system picked.
 */
#include "foundation/io/listen_socket.h"

#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

#include "foundation/io/socket_error.h"

namespace vesk {

namespace {

// Errors of a connection that failed before accept took it: the next one may be fine.
bool is_failed_connection(int code) {
    switch (code) {
        case ECONNABORTED:
        case EPROTO:
        case ENETDOWN:
        case ENOPROTOOPT:
        case EHOSTDOWN:
        case ENONET:
        case EHOSTUNREACH:
        case EOPNOTSUPP:
        case ENETUNREACH:
            return true;
        default:
            return false;
    }
}

}  // namespace

bool ListenSocket::listen(const Address& address) {
    if (!ensure_open()) return false;
    SocketAddress local;
    if (address.to_sockaddr(local) != 0) return check(-1);

    // This must come before bind: without it a restart could fail with EADDRINUSE while old
    // connections of the port are still in TIME_WAIT.
    int reuse = 1;
    int result = ::setsockopt(handle_, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
    if (result != 0) set_last_socket_error(errno);
    if (!check(result)) return false;

    sockaddr_in own{};
    own.sin_family = AF_INET;
    own.sin_port = htons(local.port);
    // The address bytes are already in network order and are copied raw; only the port needs
    // htons.
    std::memcpy(&own.sin_addr.s_addr, local.address.bytes.data(), 4);
    result = ::bind(handle_, reinterpret_cast<const sockaddr*>(&own), sizeof own);
    if (result != 0) set_last_socket_error(errno);
    if (!check(result)) return false;

    result = ::listen(handle_, 30);
    if (result != 0) set_last_socket_error(errno);
    return check(result);
}

bool ListenSocket::accept(SocketHandle& out) {
    for (;;) {
        SocketHandle socket = ::accept4(handle_, nullptr, nullptr, SOCK_CLOEXEC);
        if (socket >= 0) {
            out = socket;
            return check(0);
        }
        int code = errno;
        // ECONNABORTED, for example, leads to another accept4, while EMFILE leaves the loop at
        // once. A stop request ends the retries, so that shutdown() is not lost behind a run of
        // failed connections.
        if ((code == EINTR || is_failed_connection(code)) && !stop_requested()) continue;
        set_last_socket_error(code);
        return check(-1);
    }
}

Address ListenSocket::local_address() {
    sockaddr_in own{};
    socklen_t length = sizeof own;
    if (handle_ == kInvalidSocket || ::getsockname(handle_, reinterpret_cast<sockaddr*>(&own), &length) != 0 ||
        own.sin_family != AF_INET) {
        return Address{};
    }
    Ipv4Address address;
    std::memcpy(address.bytes.data(), &own.sin_addr.s_addr, 4);
    return Address(address.to_string(), ntohs(own.sin_port));
}

}  // namespace vesk
