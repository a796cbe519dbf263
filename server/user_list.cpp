/*
 * Parses configured users from colon-separated text and answers access questions about them.
 * UserEntry::parse peels off name, password, flags and address one at a time, and UserList::add
 * keeps the entries that have a name. A logout is passed between two calls: mark_logged_out sets a
 * flag, and is_logged_out reports and resets it. The lock guards those flags; check_password reads
 * the other fields without it.
 */
#include "server/user_list.h"

#include <cstddef>

#include "foundation/text/text_util.h"

namespace vesk {

namespace {

// Splits the text at its first ':': before and after it; false (with the whole text as
// before) when there is none.
bool split_at_colon(std::string_view text, std::string_view& before, std::string_view& after) {
    size_t colon = text.find(':');
    if (colon == std::string_view::npos) {
        before = text;
        after = {};
        return false;
    }
    before = text.substr(0, colon);
    after = text.substr(colon + 1);
    return true;
}

// Equal texts, in a time that depends on the configured password's length only, so that a
// guess learns nothing from how long the comparison took.
bool passwords_equal(std::string_view configured, std::string_view given) {
    // This size test is what rejects a text that merely extends the password: for "pw" against
    // "pwx" the loop finds no difference. The loop can add bits but not remove them, so the 1
    // survives it.
    unsigned char difference = configured.size() == given.size() ? 0 : 1;
    for (size_t i = 0; i < configured.size(); ++i) {
        unsigned char other = i < given.size() ? static_cast<unsigned char>(given[i]) : 0;
        difference |= static_cast<unsigned char>(configured[i]) ^ other;
    }
    return difference == 0;
}

}  // namespace

UserEntry::UserEntry(std::string_view text) { parse(text); }

bool UserEntry::parse(std::string_view text) {
    name.clear();
    password.clear();
    admin = false;
    address.clear();
    logged_out = false;

    std::string_view name_part;
    std::string_view rest;
    bool more = split_at_colon(text, name_part, rest);
    name = to_lower(trim(name_part));
    if (more) {
        std::string rest_text = trim(rest);
        std::string_view password_part;
        more = split_at_colon(rest_text, password_part, rest);
        password = trim(password_part);
        if (more) {
            std::string flags_rest = trim(rest);
            std::string_view flags;
            more = split_at_colon(flags_rest, flags, rest);
            admin = to_lower(flags).find('a') != std::string::npos;
            if (more) address = trim(rest);
        }
    }
    return !name.empty();
}

UserList::UserList(const UserList& other) {
    ScopedLock guard(other.lock_);
    entries_ = other.entries_;
}

UserList& UserList::operator=(const UserList& other) {
    if (this == &other) return *this;
    // Copying through a local vector means the two locks are not held together, so two lists
    // assigned to each other at the same time cannot deadlock.
    std::vector<UserEntry> copy;
    {
        ScopedLock guard(other.lock_);
        copy = other.entries_;
    }
    ScopedLock guard(lock_);
    entries_ = std::move(copy);
    return *this;
}

void UserList::add(std::string_view text) {
    UserEntry entry(text);
    if (entry.name.empty()) return;
    ScopedLock guard(lock_);
    entries_.push_back(std::move(entry));
}

void UserList::clear() {
    ScopedLock guard(lock_);
    entries_.clear();
}

bool UserList::check_password(std::string_view name, std::string_view password, int level) const {
    if (entries_.empty()) return level == kAccessLevelUse;
    bool found = false;
    // Every password is compared, so that the time taken does not tell which one matched.
    for (const UserEntry& entry : entries_) {
        // At level 0 every entry of that name qualifies; at level 1 the entry also needs the admin
        // flag.
        bool eligible = entry.name == name && (entry.admin ? 1 : 0) >= level;
        bool match = passwords_equal(entry.password, password);
        found |= eligible & match;
    }
    return found;
}

void UserList::mark_logged_out(std::string_view name) {
    ScopedLock guard(lock_);
    for (UserEntry& entry : entries_) {
        if (entry.name == name) entry.logged_out = true;
    }
}

bool UserList::is_logged_out(std::string_view name) {
    ScopedLock guard(lock_);
    for (UserEntry& entry : entries_) {
        if (entry.name == name) {
            bool flag = entry.logged_out;
            // Reading the flag uses it up, so a logout is not reported again for this entry until
            // it is marked anew.
            entry.logged_out = false;
            return flag;
        }
    }
    return false;
}

bool UserList::find_by_address(std::string_view address, UserEntry& out) const {
    if (address.empty()) return false;
    ScopedLock guard(lock_);
    const UserEntry* found = nullptr;
    for (const UserEntry& entry : entries_) {
        if (entry.address != address) continue;
        // Repeated entries of one user are allowed, but two users sharing the address leave it
        // undecided.
        if (found != nullptr && found->name != entry.name) return false;
        found = &entry;
    }
    if (found == nullptr) return false;
    out = *found;
    return true;
}

}  // namespace vesk
