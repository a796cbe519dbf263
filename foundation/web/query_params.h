#pragma once

#include <string>
#include <utility>
#include <vector>

namespace vesk {

// The ordered name/value list of a query string or of posted form data. Names and values are
// held decoded; names compare exactly. A value type with no locking of its own.
class QueryParams {
public:
    struct Pair {
        std::string name;
        std::string value;
    };

    // The pair with exactly this name, or null when there is none. The pointer stays valid until
    // the list next changes.
    const Pair* find(const std::string& name) const;

    // The value of the pair with this name, or `fallback` when there is none.
    std::string get(const std::string& name, const std::string& fallback) const;

    // Replaces the value of the pair with this name, else appends a new pair at the end.
    void set(const std::string& name, const std::string& value);

    // Replaces the list by the pairs of a query text ("a=1&b=2"), decoding names and values.
    // A repeated name keeps its first place and takes its last value. Never fails.
    void parse(const std::string& text);

    // The pairs form-encoded as name=value, joined by '&' ("=" written also for empty values).
    std::string to_string() const;

    // Removes every pair whose value is empty, keeping the order of the rest.
    void drop_empty();

    void clear() { pairs_.clear(); }
    bool empty() const { return pairs_.empty(); }
    const std::vector<Pair>& pairs() const { return pairs_; }

private:
    std::vector<Pair> pairs_;
};

} // namespace vesk
