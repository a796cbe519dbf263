/*
 * Keeps each text twice, in lower case in lookup_ for contains and as written in items_ for join;
 * insert and clear change both together. A flag makes contains accept everything. StringSetPair
 * joins an include and an exclude set into one answer.
 */
#include "foundation/web/string_set.h"

#include "foundation/text/text_util.h"

namespace vesk {

void StringSet::clear() {
    any_ = false;
    lookup_.clear();
    items_.clear();
}

void StringSet::insert(std::string item) {
    // The lower-case copy has to be made first, because the next line moves item away.
    lookup_.insert(to_lower(item));
    items_.push_back(std::move(item));
}

void StringSet::add(std::string_view text, bool split) {
    if (!split) {
        insert(std::string(text));
        return;
    }
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find_first_of(",;", start);
        if (end == std::string_view::npos) end = text.size();
        std::string piece = trim(text.substr(start, end - start));
        // A "*" drops all items held and ends the scan, so "a,*,b" leaves just the flag.
        if (piece == "*") {
            lookup_.clear();
            items_.clear();
            any_ = true;
            return;
        }
        if (!piece.empty()) {
            // Empty pieces are skipped, so "?" is how a list names the empty text; join writes it
            // back that way.
            if (piece == "?") piece.clear();
            insert(std::move(piece));
        }
        start = end + 1;
    }
}

bool StringSet::contains(std::string_view text) const {
    return any_ || lookup_.count(to_lower(text)) != 0;
}

std::string StringSet::join(std::string_view prefix, std::string_view separator) const {
    std::string out;
    for (size_t i = 0; i < items_.size(); ++i) {
        if (i > 0) out += separator;
        out += prefix;
        out += items_[i].empty() ? std::string_view("?") : std::string_view(items_[i]);
    }
    // A separator with a line break also follows the last item, so that the last line is ended
    // too.
    if (!out.empty() && separator.find('\n') != std::string_view::npos) out += separator;
    return out;
}

bool StringSetPair::accepts(std::string_view text) const {
    // An empty include set restricts nothing, and a text found in both sets is refused.
    if (!include.empty() && !include.contains(text)) return false;
    return !exclude.contains(text);
}

} // namespace vesk
