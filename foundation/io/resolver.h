#pragma once

#include <string_view>
#include <vector>

#include "foundation/io/ipv4_address.h"
#include "foundation/runtime/critical_section.h"

namespace vesk {

// The one lock that serialises name resolution in the process.
CriticalSection& resolver_lock();

// Finds the IPv4 address of a host text. "*" and "0.0.0.0" give the any-address, a dotted
// address gives itself, exactly "localhost" gives 127.0.0.1, all without a lookup. Other
// texts are looked up under resolver_lock() when lookups_allowed is set (the empty text
// names this machine, as local_host_address gives it). Gives 0 with out
// set on success, -1 on failure: a failed lookup stores kUnknownHostError as the last socket
// error; a name not looked up stores nothing. Any thread.
int resolve_host(std::string_view text, bool lookups_allowed, Ipv4Address& out);

// The address that resolve_host finds, 0.0.0.0 on failure. Any thread.
Ipv4Address resolve_address(std::string_view text, bool lookups_allowed);

// The machine's own address as clients reach it: the first IPv4 address of an interface
// that is up and not loopback, else the first loopback one; 0.0.0.0 when there is none.
// Any thread.
Ipv4Address local_host_address();

// Empties out, then appends the IPv4 address of every interface that is up (loopback
// included); true when out is not empty. Any thread.
bool local_addresses(std::vector<Ipv4Address>& out);

}  // namespace vesk
