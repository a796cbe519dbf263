#pragma once

#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace vesk {

// A set of names from a settings list (users, content categories). Membership ignores case;
// the items are kept as written, in the order of addition, for writing back. No locking: the
// owner guards it.
class StringSet {
public:
    // Empties the set and clears "any".
    void clear();

    // With `split`: the text is a list separated by ',' or ';'; each piece is trimmed, empty
    // pieces are skipped, "?" stands for the empty name, and a "*" empties the set, makes every
    // name a member and ends the reading. Without `split`: the text is one item, added as it is.
    // Adding never clears "any".
    void add(std::string_view text, bool split);

    // True when "any" is set or the lower-cased text (not trimmed) is a member.
    bool contains(std::string_view text) const;

    // Every item in order of addition, each after `prefix` ("?" for the empty name), with
    // `separator` between two items; a separator holding a line feed also ends the last item.
    // "any" is not written.
    std::string join(std::string_view prefix, std::string_view separator) const;

    bool any() const { return any_; }
    const std::vector<std::string>& items() const { return items_; }
    // True when the set has no items and "any" is not set.
    bool empty() const { return !any_ && items_.empty(); }

private:
    void insert(std::string item);

    bool any_ = false;
    std::set<std::string> lookup_;
    std::vector<std::string> items_;
};

// An include set and an exclude set of names.
class StringSetPair {
public:
    // False when the include set is not empty and lacks the text, or when the exclude set holds
    // it; true otherwise (an empty include set accepts every text).
    bool accepts(std::string_view text) const;

    StringSet include;
    StringSet exclude;
};

} // namespace vesk
