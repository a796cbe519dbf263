/*
 * Cuts path texts at their last separator or last dot, without normalising them. split_path,
 * directory_part and file_part use the same cut, one past last_separator, so the two parts put
 * together give the path back. extension_of and strip_extension both rely on extension_dot and
 * therefore agree on whether there is an extension.
 */
#include "foundation/io/path.h"

#include "foundation/text/text_util.h"

namespace vesk {

namespace {

// The position of the last '.' when it lies after the last separator, or npos.
size_t extension_dot(std::string_view path) {
    size_t dot = path.rfind('.');
    if (dot == std::string_view::npos) return dot;
    std::ptrdiff_t separator = last_separator(path);
    // In "a.b/c" the dot at 1 lies before the separator at 3, so there is no extension. Without a
    // separator the comparison is with -1, so a leading dot counts: ".profile" has the extension
    // "profile" and strips to "".
    return static_cast<std::ptrdiff_t>(dot) > separator ? dot : std::string_view::npos;
}

}  // namespace

bool is_path_separator(char c) { return c == '/' || c == '\\'; }

bool is_absolute_path(std::string_view path) {
    if (path.empty()) return false;
    // Nothing after the colon is looked at, so "c:name" counts as absolute too.
    return is_path_separator(path[0]) || (path.size() >= 2 && path[1] == ':');
}

std::string strip_trailing_separator(std::string_view path) {
    // One separator goes at most: "a//" becomes "a/", and "/" becomes "".
    if (!path.empty() && is_path_separator(path.back())) path.remove_suffix(1);
    return std::string(path);
}

std::ptrdiff_t last_separator(std::string_view path) {
    // i stays one above the index it tests, so the unsigned counter can stop at 0 without
    // wrapping.
    for (size_t i = path.size(); i > 0; --i) {
        if (is_path_separator(path[i - 1])) return static_cast<std::ptrdiff_t>(i - 1);
    }
    return -1;
}

std::string join_path(std::string_view directory, std::string_view name) {
    std::string joined(directory);
    if (!directory.empty() && !is_path_separator(directory.back())) joined.push_back('/');
    joined.append(name);
    return joined;
}

void split_path(std::string_view path, std::string& directory, std::string& file) {
    // The -1 of a path without separator becomes a cut of 0. For "a/b.txt" the separator is at 1
    // and the cut at 2, giving "a/" and "b.txt".
    size_t cut = static_cast<size_t>(last_separator(path) + 1);
    directory.assign(path.substr(0, cut));
    file.assign(path.substr(cut));
}

std::string directory_part(std::string_view path) {
    return std::string(path.substr(0, static_cast<size_t>(last_separator(path) + 1)));
}

std::string file_part(std::string_view path) {
    return std::string(path.substr(static_cast<size_t>(last_separator(path) + 1)));
}

std::string extension_of(std::string_view path) {
    size_t dot = extension_dot(path);
    return dot == std::string_view::npos ? std::string() : std::string(path.substr(dot + 1));
}

std::string strip_extension(std::string_view path) {
    size_t dot = extension_dot(path);
    return std::string(dot == std::string_view::npos ? path : path.substr(0, dot));
}

bool has_extension(std::string_view name, std::string_view extension) {
    if (extension.empty()) return true;
    // Refusing equal lengths keeps start at 1 or more, so name[start - 1] below stays inside the
    // text.
    if (name.size() <= extension.size()) return false;
    size_t start = name.size() - extension.size();
    // For "gif" and "pic.gif" start is 4 and name[3] is the dot. An extension with its own dot
    // skips this test, as the comparison below covers that dot.
    if (extension[0] != '.' && name[start - 1] != '.') return false;
    return text_equals_nocase(name.substr(start), extension);
}

}  // namespace vesk
