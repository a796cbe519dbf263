#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace vesk {

// The four bytes of an IPv4 address in network order (first byte first). 0.0.0.0 is also
// the value of a failed parse. A plain value; any thread.
struct Ipv4Address {
    std::array<uint8_t, 4> bytes{};

    // The address of a dotted text or of a host name (names are resolved, under the
    // resolver lock); 0.0.0.0 when the text names nothing.
    static Ipv4Address parse(std::string_view text);
    // The four bytes read or written as one number, the first byte highest.
    uint32_t to_host_order() const;
    void set_host_order(uint32_t value);
    // Dotted decimal text, e.g. "10.1.2.3".
    std::string to_string() const;

    bool operator==(const Ipv4Address&) const = default;
};

// Dotted decimal text of an address.
std::string ipv4_text(const Ipv4Address& address);

// A range of IPv4 addresses from start to end, both inclusive, compared as unsigned numbers
// in host order; a range whose start lies above its end contains nothing. A plain value.
struct IpRange {
    Ipv4Address start;
    Ipv4Address end;

    // "a-b" (the two ends as written, names resolved), "a/n" (a prefix length of 0 to 32),
    // "a/m.m.m.m" (a dotted mask), or a single address. A prefix length outside 0..32 gives
    // a range that contains nothing.
    static IpRange parse(std::string_view text);

    bool contains(const Ipv4Address& address) const;
};

}  // namespace vesk
