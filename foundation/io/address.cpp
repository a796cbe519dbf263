/*
 * Turns host:port text into an Address and back, and resolves the host only when a socket address
 * is asked for.
 */
#include "foundation/io/address.h"

#include <cstdlib>
#include <string>

#include "foundation/io/resolver.h"

namespace vesk {

Address Address::parse(std::string_view text) {
    Address address;
    size_t colon = text.find(':');
    if (colon == std::string_view::npos) {
        address.host = std::string(text);
        return address;
    }
    address.host = std::string(text.substr(0, colon));
    // The copy gives atoi its terminating NUL; digits count up to the first other byte, so "3128x"
    // gives 3128.
    address.port = std::atoi(std::string(text.substr(colon + 1)).c_str());
    return address;
}

std::string Address::to_string() const { return host + ":" + std::to_string(port); }

int Address::to_sockaddr(SocketAddress& out) const {
    out.port = static_cast<uint16_t>(port);
    return resolve_host(host, true, out.address);
}

}  // namespace vesk
