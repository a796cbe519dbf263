#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "foundation/runtime/critical_section.h"

namespace vesk {

// Access levels of the access check: 0 the use of the proxy, 1 its administration.
constexpr int kAccessLevelUse = 0;
constexpr int kAccessLevelAdmin = 1;

// One configured user, read from a "user" line: name, password, flags and address
// separated by ':', every part after the name optional. A plain value.
struct UserEntry {
    UserEntry() = default;
    // Builds the entry by parse.
    explicit UserEntry(std::string_view text);

    // Resets every field, then reads the text: the name trimmed and lower-cased; the
    // password trimmed (empty: no password); the admin flag from an 'a' among the flags
    // (any case); the address trimmed, any later ':' belonging to it. True when the name
    // is not empty.
    bool parse(std::string_view text);

    bool has_password() const { return !password.empty(); }

    std::string name;      // lower case
    std::string password;  // as configured; empty means none
    bool admin = false;
    std::string address;   // client address text the user is bound to; empty when none
    bool logged_out = false;
};

// The configured users in configuration order; names may repeat. The entries are written
// only while no request runs (the configuration reader, the server's apply step); the
// logged-out flags, which request threads set and clear, are guarded by the list's lock.
class UserList {
public:
    UserList() = default;
    // Copies the entries (with their flags) under the other list's lock.
    UserList(const UserList& other);
    UserList& operator=(const UserList& other);

    // Appends the entry parsed from the text when its name is not empty.
    void add(std::string_view text);
    bool is_empty() const { return entries_.empty(); }
    void clear();

    // With no users: true for level 0, false for level 1. Otherwise true when some entry
    // has exactly that name (byte for byte, so capitals never match), that password
    // (compared in constant time) and the admin flag when the level is 1.
    bool check_password(std::string_view name, std::string_view password, int level) const;
    // Sets the logged-out flag of every entry of that name. Any thread.
    void mark_logged_out(std::string_view name);
    // The logged-out flag of the first entry of that name, which it clears; false when
    // there is none. Any thread.
    bool is_logged_out(std::string_view name);
    // The user bound to the address: false for an empty address, when no entry is bound to
    // it, or when entries of different names are; otherwise the last match is copied out.
    bool find_by_address(std::string_view address, UserEntry& out) const;

    const std::vector<UserEntry>& entries() const { return entries_; }

private:
    mutable CriticalSection lock_;
    std::vector<UserEntry> entries_;
};

}  // namespace vesk
