/*
 * Converts IPv4 addresses between four bytes, a 32-bit number and dotted text, and parses ranges
 * of them. Every range form, whether a dash pair, a single address or an address with a mask, ends
 * as an inclusive start and end. Membership compares the 32-bit numbers, in which the first byte
 * weighs most.
 */
#include "foundation/io/ipv4_address.h"

#include <cstdlib>
#include <string>

#include "foundation/io/resolver.h"

namespace vesk {

Ipv4Address Ipv4Address::parse(std::string_view text) { return resolve_address(text, true); }

uint32_t Ipv4Address::to_host_order() const {
    return (uint32_t{bytes[0]} << 24) | (uint32_t{bytes[1]} << 16) | (uint32_t{bytes[2]} << 8) |
           uint32_t{bytes[3]};
}

void Ipv4Address::set_host_order(uint32_t value) {
    bytes = {static_cast<uint8_t>(value >> 24), static_cast<uint8_t>(value >> 16),
             static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value)};
}

std::string Ipv4Address::to_string() const {
    std::string text;
    for (size_t i = 0; i < bytes.size(); ++i) {
        if (i) text += '.';
        text += std::to_string(bytes[i]);
    }
    return text;
}

std::string ipv4_text(const Ipv4Address& address) { return address.to_string(); }

IpRange IpRange::parse(std::string_view text) {
    IpRange range;
    size_t dash = text.find('-');
    if (dash != std::string_view::npos) {
        range.start = Ipv4Address::parse(text.substr(0, dash));
        // The ends are not swapped: a range whose start is above its end contains nothing.
        range.end = Ipv4Address::parse(text.substr(dash + 1));
        return range;
    }
    size_t slash = text.find('/');
    if (slash == std::string_view::npos) {
        range.start = range.end = Ipv4Address::parse(text);
        return range;
    }
    uint32_t address = Ipv4Address::parse(text.substr(0, slash)).to_host_order();
    std::string mask_text(text.substr(slash + 1));
    uint32_t mask;
    if (mask_text.find('.') == std::string::npos) {
        int bits = std::atoi(mask_text.c_str());
        if (bits < 0 || bits > 32) {
            // A typo must not widen an access list: such a range contains nothing.
            range.start.set_host_order(0xffffffffu);
            range.end.set_host_order(0);
            return range;
        }
        // Shifting a 32-bit value by 32 is undefined, so 0 bits are handled apart.
        mask = bits == 0 ? 0 : 0xffffffffu << (32 - bits);
    } else {
        mask = Ipv4Address::parse(mask_text).to_host_order();
    }
    range.start.set_host_order(address & mask);
    range.end.set_host_order(address | ~mask);
    return range;
}

bool IpRange::contains(const Ipv4Address& address) const {
    uint32_t value = address.to_host_order();
    return start.to_host_order() <= value && value <= end.to_host_order();
}

}  // namespace vesk
