#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "foundation/io/ipv4_address.h"

namespace vesk {

// An IPv4 socket address in the program's own terms: the address and the port in host
// order. The socket layer converts it to and from the system's record.
struct SocketAddress {
    Ipv4Address address;
    uint16_t port = 0;
};

// A TCP endpoint as written in settings and messages: a host name or dotted address (kept
// as written) and a port. A plain value; any thread.
class Address {
public:
    // The empty Address: port 0, empty host.
    Address() = default;
    Address(std::string host, int32_t port) : port(port), host(std::move(host)) {}

    // Splits at the first ':': the host before it, the port the atoi of the text after it
    // (0 when it holds no number). Without ':' the whole text is the host and the port 0.
    static Address parse(std::string_view text);

    // host + ":" + port, e.g. "proxy:3128"; the empty Address gives ":0".
    std::string to_string() const;
    // Same port and byte-wise the same host text (no case folding, no resolution).
    bool equals(const Address& other) const { return port == other.port && host == other.host; }
    bool not_equals(const Address& other) const { return !equals(other); }
    void assign(const Address& other) { *this = other; }

    // Fills out with the host resolved (lookups allowed) and the port. Gives 0 on success,
    // -1 when the host cannot be resolved (last_socket_error() then holds kUnknownHostError).
    int to_sockaddr(SocketAddress& out) const;

    int32_t port = 0;  // 0..65535; 0 when the text names none
    std::string host;  // as written
};

}  // namespace vesk
