#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <string_view>

namespace vesk {

// A set of TCP ports (the tunnel ports of the configuration), or every port. No locking: the
// owner guards it.
class PortSet {
public:
    // One item, trimmed: "*" or "all" (any case) admit every port; a number from 0 to 65535
    // (decimal, 0x hexadecimal or 0 octal) is added; anything else is ignored.
    void add(std::string_view item);
    // Every piece of a list separated by ',' or ';' is passed to add.
    void parse(std::string_view text);

    // True when every port is admitted or the port is held.
    bool contains(int32_t port) const { return any_ || ports_.count(port) != 0; }

    // "*" when every port is admitted, then the held ports in ascending order, ',' between any
    // two elements.
    std::string to_text() const;

    void clear() { any_ = false; ports_.clear(); }
    bool any() const { return any_; }
    const std::set<int32_t>& ports() const { return ports_; }

private:
    bool any_ = false;
    std::set<int32_t> ports_;
};

} // namespace vesk
