#include "foundation/web/url_path.h"

namespace vesk {

namespace {

// The bytes of one '.' at the start of text: 1 for '.', 3 for "%2e" or "%2E", 0 otherwise.
size_t dot_length(std::string_view text) {
    if (!text.empty() && text[0] == '.') return 1;
    if (text.size() >= 3 && text[0] == '%' && text[1] == '2' && (text[2] == 'e' || text[2] == 'E')) return 3;
    return 0;
}

// How many dots make up the segment at the start of text (1 for ".", 2 for "..", 0 when
// the segment is anything else); length gets the segment's bytes.
int dot_segment(std::string_view text, size_t& length) {
    length = 0;
    int dots = 0;
    while (dots < 2) {
        const size_t dot = dot_length(text.substr(length));
        if (dot == 0) break;
        length += dot;
        ++dots;
    }
    if (dots == 0 || (length < text.size() && text[length] != '/')) return 0;
    return dots;
}

// Drops the last segment of output and the '/' before it.
void drop_last_segment(std::string& output) {
    const size_t slash = output.rfind('/');
    output.resize(slash == std::string::npos ? 0 : slash);
}

}  // namespace

std::string remove_dot_segments(std::string_view path) {
    std::string output;
    output.reserve(path.size());
    size_t i = 0;
    while (i < path.size()) {
        const bool rooted = path[i] == '/';
        size_t length;
        const int dots = dot_segment(path.substr(rooted ? i + 1 : i), length);
        if (dots > 0 && !rooted) {
            // "./" or "../" before anything else goes; a lone "." or ".." ends the path.
            i += length + 1;
            continue;
        }
        if (dots > 0) {
            if (dots == 2) drop_last_segment(output);
            i += 1 + length;
            // "/." or "/.." at the end leaves the directory it names, written with its '/'.
            if (i >= path.size()) output += '/';
            continue;
        }
        size_t end = path.find('/', rooted ? i + 1 : i);
        if (end == std::string_view::npos) end = path.size();
        output.append(path.substr(i, end - i));
        i = end;
    }
    return output;
}

std::string url_list_path(std::string_view path) {
    // Most paths hold no dot segment and no doubled '/': they are their own list form, found in
    // one scan, as every filter of a request's chain asks again.
    bool plain = true;
    for (size_t i = 0; i < path.size() && plain; ++i) {
        const bool segment_start = i == 0 || path[i - 1] == '/';
        if (segment_start && (path[i] == '/' ? i > 0 : dot_length(path.substr(i)) > 0)) plain = false;
    }
    if (plain) return std::string(path);
    const std::string resolved = remove_dot_segments(path);
    std::string merged;
    merged.reserve(resolved.size());
    for (char c : resolved) {
        if (c == '/' && !merged.empty() && merged.back() == '/') continue;
        merged += c;
    }
    return merged;
}

}  // namespace vesk
