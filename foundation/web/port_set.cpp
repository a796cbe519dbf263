/*
 * Reads lists of ports into a set plus a flag that admits every port, and prints both as text that
 * parse takes back. parse only cuts the list and leaves the checks to add, so a bad piece drops
 * out without stopping the rest. Both add to what is held; clear starts afresh.
 */
#include "foundation/web/port_set.h"

#include "foundation/text/text_util.h"

namespace vesk {

void PortSet::add(std::string_view item) {
    const std::string text = trim(item);
    if (text == "*" || text_equals_nocase(text, "all")) {
        any_ = true;
        return;
    }
    // A text without digits would read as port 0; it names no port at all.
    const size_t first_digit = !text.empty() && (text[0] == '+' || text[0] == '-') ? 1 : 0;
    if (first_digit >= text.size() || text[first_digit] < '0' || text[first_digit] > '9') return;
    const int32_t port = to_int(text, -1);
    // "-5" passes the digit test above and is dropped here, as is "70000".
    if (port >= 0 && port <= 65535) ports_.insert(port);
}

void PortSet::parse(std::string_view text) {
    size_t start = 0;
    while (true) {
        const size_t end = text.find_first_of(",;", start);
        if (end == std::string_view::npos) {
            add(text.substr(start));
            return;
        }
        add(text.substr(start, end - start));
        start = end + 1;
    }
}

std::string PortSet::to_text() const {
    std::string out = any_ ? "*" : "";
    for (int32_t port : ports_) {
        if (!out.empty()) out += ',';
        out += std::to_string(port);
    }
    return out;
}

} // namespace vesk
