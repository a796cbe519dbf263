#pragma once

#include <string>

namespace vesk {

// What a filter chain says about the request it ran on, read the same way from every chain:
// go on with it, abort it (the connection is dropped without a further answer), or redirect the
// client to the target. A plain value.
struct FilterVerdict {
    enum class Kind { go_on, abort, redirect };

    static FilterVerdict go_on() { return FilterVerdict{Kind::go_on, ""}; }
    static FilterVerdict abort() { return FilterVerdict{Kind::abort, ""}; }
    static FilterVerdict redirect(const std::string& target) { return FilterVerdict{Kind::redirect, target}; }

    bool operator==(const FilterVerdict& other) const = default;

    Kind kind = Kind::go_on;
    // The redirect target as the filter gave it (relative names are the proxy's own).
    std::string target;
};

}  // namespace vesk
