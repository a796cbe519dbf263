/*
 * Turns comma-separated address lists into ordered allow and deny entries and looks addresses up
 * in them. Text passes through add_list and add into AclEntry::parse; both queries go through find
 * and differ only in their answer for an address that no entry holds.
 */
#include "server/ip_access_list.h"

#include <string>

#include "foundation/text/text_util.h"

namespace vesk {

bool AclEntry::parse(bool allow_flag, std::string_view piece) {
    allow = allow_flag;
    // "Any" leaves out 0.0.0.0 and the broadcast address.
    if (piece == "*" || text_equals_nocase(piece, "all"))
        range = IpRange::parse("0.0.0.1-255.255.255.254");
    else
        range = IpRange::parse(piece);
    return true;
}

bool IpAccessList::add_list(bool allow, std::string_view text) {
    size_t start = 0;
    while (true) {
        size_t comma = text.find(',', start);
        std::string_view piece = text.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
        if (!add(allow, piece)) return false;
        if (comma == std::string_view::npos) return true;
        start = comma + 1;
    }
}

bool IpAccessList::add(bool allow, std::string_view piece) {
    if (trim(piece).empty()) return true;
    AclEntry entry;
    entry.parse(allow, piece);
    entries_.push_back(entry);
    return true;
}

const AclEntry* IpAccessList::find(std::string_view address) const {
    if (entries_.empty()) return nullptr;
    Ipv4Address ip = Ipv4Address::parse(address);
    for (const AclEntry& entry : entries_) {
        if (entry.range.contains(ip)) return &entry;
    }
    return nullptr;
}

bool IpAccessList::is_allowed(std::string_view address) const {
    const AclEntry* entry = find(address);
    return entry == nullptr || entry->allow;
}

bool IpAccessList::explicitly_allows(std::string_view address) const {
    const AclEntry* entry = find(address);
    return entry != nullptr && entry->allow;
}

}  // namespace vesk
