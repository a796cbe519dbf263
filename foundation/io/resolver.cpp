/*
 * Turns host texts into IPv4 addresses, trying the ways that need no lookup first: fixed names and
 * numeric forms, then the interfaces for an empty text, and last the system's resolver, the one
 * step here that takes the lock. resolve_address wraps resolve_host for callers that need no error
 * result. local_host_address and local_addresses share interface_addresses, which only appends and
 * reports no failure, so an empty list is their sign that nothing was found.
 */
#include "foundation/io/resolver.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstring>
#include <string>

#include "foundation/io/socket_error.h"

namespace vesk {

namespace {

Ipv4Address from_in_addr(const in_addr& address) {
    Ipv4Address result;
    // s_addr is in network order, as bytes is, so a plain copy keeps the first byte first whatever
    // the machine's byte order.
    std::memcpy(result.bytes.data(), &address.s_addr, 4);
    return result;
}

// The interface addresses in the system's order; loopback ones only when asked.
void interface_addresses(std::vector<Ipv4Address>& out, bool loopback) {
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) return;
    for (ifaddrs* entry = list; entry; entry = entry->ifa_next) {
        // An interface may have no address at all, so the pointer is tested before the family; the
        // cast below is valid for AF_INET entries only.
        if (!entry->ifa_addr || entry->ifa_addr->sa_family != AF_INET) continue;
        if (!(entry->ifa_flags & IFF_UP)) continue;
        if (!loopback && (entry->ifa_flags & IFF_LOOPBACK)) continue;
        out.push_back(from_in_addr(reinterpret_cast<const sockaddr_in*>(entry->ifa_addr)->sin_addr));
    }
    ::freeifaddrs(list);
}

}  // namespace

CriticalSection& resolver_lock() {
    // Built on first use, which the language makes thread-safe, so it also works when called
    // during static initialisation.
    static CriticalSection lock;
    return lock;
}

int resolve_host(std::string_view text, bool lookups_allowed, Ipv4Address& out) {
    if (text == "*" || text == "0.0.0.0") {
        out = Ipv4Address{};
        return 0;
    }
    // inet_aton and getaddrinfo need a terminated string, which a view does not promise.
    std::string host(text);
    in_addr numeric{};
    if (::inet_aton(host.c_str(), &numeric) != 0) {
        out = from_in_addr(numeric);
        return 0;
    }
    if (host == "localhost") {
        out = Ipv4Address{{127, 0, 0, 1}};
        return 0;
    }
    // This comes before the empty text's case, so with lookups off "" fails as well.
    if (!lookups_allowed) return -1;
    if (host.empty()) {
        // An empty name stands for this machine, as the system's own resolver treats it.
        Ipv4Address own = local_host_address();
        if (own == Ipv4Address{}) {
            set_last_socket_error(kUnknownHostError);
            return -1;
        }
        out = own;
        return 0;
    }

    addrinfo hints{};
    hints.ai_family = AF_INET;
    // Naming one socket type keeps the resolver from listing the same address once per type.
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* results = nullptr;
    bool found = false;
    {
        ScopedLock guard(resolver_lock());
        if (::getaddrinfo(host.c_str(), nullptr, &hints, &results) == 0) {
            for (addrinfo* entry = results; entry; entry = entry->ai_next) {
                if (entry->ai_family != AF_INET || !entry->ai_addr) continue;
                // The first IPv4 result wins. out is written only here in the lookup, so a failed
                // one leaves the caller's value as it was.
                out = from_in_addr(reinterpret_cast<const sockaddr_in*>(entry->ai_addr)->sin_addr);
                found = true;
                break;
            }
            ::freeaddrinfo(results);
        }
    }
    if (!found) {
        set_last_socket_error(kUnknownHostError);
        return -1;
    }
    return 0;
}

Ipv4Address resolve_address(std::string_view text, bool lookups_allowed) {
    Ipv4Address address;
    if (resolve_host(text, lookups_allowed, address) != 0) return Ipv4Address{};
    return address;
}

Ipv4Address local_host_address() {
    std::vector<Ipv4Address> addresses;
    interface_addresses(addresses, false);
    // The second pass runs only when no other interface is up, so whatever it finds is loopback.
    if (addresses.empty()) interface_addresses(addresses, true);
    return addresses.empty() ? Ipv4Address{} : addresses.front();
}

bool local_addresses(std::vector<Ipv4Address>& out) {
    out.clear();
    interface_addresses(out, true);
    return !out.empty();
}

}  // namespace vesk
