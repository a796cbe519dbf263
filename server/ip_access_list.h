#pragma once

#include <string_view>
#include <vector>

#include "foundation/io/ipv4_address.h"

namespace vesk {

// One entry of an address list: a range of IPv4 addresses that it allows or refuses.
// A plain value.
struct AclEntry {
    bool allow = false;
    IpRange range;

    // Stores the flag and reads the range: a piece that is exactly "*", or "all" in any
    // case, stands for 0.0.0.1-255.255.255.254; any other piece goes to IpRange::parse.
    // Always true, whatever the range parser makes of the piece.
    bool parse(bool allow_flag, std::string_view piece);
};

// An ordered list of allow and deny entries; the first entry whose range holds an address
// decides about it. Written only while no request runs (the configuration reader, the
// server's apply step); request threads read it without a lock.
class IpAccessList {
public:
    // Splits the text at every ',' and adds each piece in order; false (ending the list)
    // at the first piece that add refuses, true otherwise.
    bool add_list(bool allow, std::string_view text);
    // A piece that is empty after trimming adds nothing; any other piece, untrimmed,
    // becomes an entry at the end. True.
    bool add(bool allow, std::string_view piece);

    // The allow flag of the first entry holding the address (dotted text, read as the range
    // parser reads addresses); true when no entry holds it.
    bool is_allowed(std::string_view address) const;
    // True only when the first entry holding the address is an allow entry: no entry, or a
    // deny entry first, gives false.
    bool explicitly_allows(std::string_view address) const;

    bool is_empty() const { return entries_.empty(); }
    void clear() { entries_.clear(); }
    const std::vector<AclEntry>& entries() const { return entries_; }

private:
    // The first entry holding the address, or null.
    const AclEntry* find(std::string_view address) const;

    std::vector<AclEntry> entries_;
};

}  // namespace vesk
