/*
 * Keeps decoded name/value pairs in a vector, searched from the front, so that they print in the
 * order in which their names first came. parse stores through set, which keeps a name from
 * occurring twice. Decoding is done in parse and encoding in to_string; set and find take plain
 * text.
 */
#include "foundation/web/query_params.h"

#include "foundation/web/url_coding.h"

namespace vesk {

const QueryParams::Pair* QueryParams::find(const std::string& name) const {
    for (const Pair& pair : pairs_)
        if (pair.name == name) return &pair;
    return nullptr;
}

std::string QueryParams::get(const std::string& name, const std::string& fallback) const {
    const Pair* pair = find(name);
    return pair ? pair->value : fallback;
}

void QueryParams::set(const std::string& name, const std::string& value) {
    for (Pair& pair : pairs_) {
        if (pair.name == name) {
            pair.value = value;
            return;
        }
    }
    pairs_.push_back(Pair{name, value});
}

void QueryParams::parse(const std::string& text) {
    pairs_.clear();
    size_t start = 0;
    // With "a=1&b=2" the pieces start at 0 and 4; after a trailing '&' start equals the size,
    // which still makes one last, empty piece.
    while (start <= text.size()) {
        size_t end = text.find('&', start);
        const bool last = end == std::string::npos;
        if (last) end = text.size();
        // An empty piece between separators names the empty parameter; an empty last piece
        // (a trailing '&', or no text at all) adds nothing.
        if (!(last && end == start)) {
            const std::string_view piece(text.data() + start, end - start);
            // The piece is cut before decoding, so an encoded '=' or '&' stays inside its name or
            // value. Only the first '=' counts: "a=b=c" gives "a" the value "b=c".
            const size_t equals = piece.find('=');
            if (equals == std::string_view::npos)
                set(url_decode(piece), std::string());
            else
                set(url_decode(piece.substr(0, equals)), url_decode(piece.substr(equals + 1)));
        }
        if (last) break;
        start = end + 1;
    }
}

std::string QueryParams::to_string() const {
    std::string out;
    bool first = true;
    for (const Pair& pair : pairs_) {
        if (!first) out += '&';
        first = false;
        out += form_encode(pair.name);
        out += '=';
        out += form_encode(pair.value);
    }
    return out;
}

void QueryParams::drop_empty() {
    std::erase_if(pairs_, [](const Pair& pair) { return pair.value.empty(); });
}

} // namespace vesk
