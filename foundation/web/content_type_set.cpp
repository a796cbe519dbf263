/*
 * Normalizes content-type settings into patterns and tests types against them. add records each
 * pattern in patterns_ and, when it has a known kind, in kind_flags_ too; the two must change
 * together, as clear does. Tests by text use patterns_, while contains_kind sees only the flags,
 * so a pattern without a kind is found by text alone.
 */
#include "foundation/web/content_type_set.h"

#include <utility>

#include "foundation/io/stream.h"
#include "foundation/text/text_util.h"

namespace vesk {

namespace {

// Bare words that name one well-known type.
constexpr std::pair<std::string_view, std::string_view> kTypeWords[] = {
    {"html", "text/html"},
    {"htm", "text/html"},
    {"jpeg", "image/jpeg"},
    {"jpg", "image/jpeg"},
    {"png", "image/png"},
    {"gif", "image/gif"},
    {"swf", "application/x-shockwave-flash"},
    {"shockwave", "application/x-shockwave-flash"},
    {"flash", "application/x-shockwave-flash"},
    {"javascript", "application/x-javascript"},
    {"js", "application/x-javascript"},
    {"script", "application/x-javascript"},
};

bool valid_kind(ContentKind kind) {
    return kind >= 0 && kind < kContentKindCount;
}

} // namespace

std::string normalize_content_type(std::string_view text) {
    std::string type = trim(text);
    if (type.empty()) return type;
    // A leading '*' decides alone, so "*.html" also becomes the pattern for everything.
    if (type.front() == '*') return "*/*";
    type = to_lower(type);
    size_t separator = type.find('/');
    if (separator == std::string::npos) separator = type.find('\\');
    if (separator != std::string::npos) {
        if (separator + 1 == type.size() || type[separator + 1] == '*')
            return type.substr(0, separator) + "/*";
        return type;
    }
    for (const auto& [word, pattern] : kTypeWords)
        if (type == word) return std::string(pattern);
    return type + "/*";
}

void ContentTypeSet::clear() {
    patterns_.clear();
    kind_flags_.fill(false);
}

void ContentTypeSet::add(std::string_view text) {
    std::string pattern = normalize_content_type(text);
    if (pattern.empty()) return;
    if (pattern == "*/*") {
        kind_flags_[kContentAny] = true;
    } else {
        const ContentKind kind = content_kind_of_mime(pattern);
        // A type without a kind, such as "font/woff", looks up as kContentAny. Setting that flag
        // would make the set match everything, so it is left to patterns_.
        if (kind != kContentAny && valid_kind(kind)) kind_flags_[kind] = true;
    }
    patterns_.insert(std::move(pattern));
}

void ContentTypeSet::add_list(std::string_view text) {
    std::string line;
    size_t position = 0;
    while (next_line(text, line, position)) add(line);
}

bool ContentTypeSet::matches(std::string_view content_type) const {
    if (kind_flags_[0]) return true;
    const std::string type = to_lower(trim(content_type));
    if (patterns_.count(type) != 0) return true;
    const size_t slash = type.find('/');
    return slash != std::string::npos && patterns_.count(type.substr(0, slash) + "/*") != 0;
}

bool ContentTypeSet::matches_response(std::string_view class_text, std::string_view content_type_header) const {
    if (matches(class_text)) return true;
    std::string_view type = content_type_header.substr(0, content_type_header.find(';'));
    return !trim(type).empty() && matches(type);
}

bool ContentTypeSet::contains_kind(ContentKind kind) const {
    if (kind_flags_[0]) return true;
    if (valid_kind(kind) && kind_flags_[kind]) return true;
    const ContentKind major = content_kind_class(kind);
    return valid_kind(major) && kind_flags_[major];
}

std::string ContentTypeSet::to_text() const {
    std::string out;
    // The set keeps patterns sorted and unique, so the text comes out in that order, not in the
    // order of adding.
    for (const std::string& pattern : patterns_) {
        out += pattern;
        if (pattern.find('/') == std::string::npos) out += "/*";
        out += "\r\n";
    }
    return out;
}

void ContentTypeSet::write_settings(Stream& stream, std::string_view key) const {
    for (const std::string& pattern : patterns_) {
        std::string line(key);
        line += " = ";
        line += pattern;
        stream.write_line(line);
    }
}

} // namespace vesk
