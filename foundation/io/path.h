#pragma once

// Operations on path texts; none of them touches the file system. Both '/' and '\\' are
// read as separators, and '/' is the one the program inserts. Any thread.

#include <cstddef>
#include <string>
#include <string_view>

namespace vesk {

// '/' or '\\'.
bool is_path_separator(char c);
// True when the path starts with a separator or a drive letter and ':'; "" is relative.
bool is_absolute_path(std::string_view path);
// The path without one trailing separator, when it ends with one.
std::string strip_trailing_separator(std::string_view path);
// The position of the last separator, or -1.
std::ptrdiff_t last_separator(std::string_view path);
// name alone when directory is empty; directory + name when directory ends with a separator;
// otherwise directory + '/' + name.
std::string join_path(std::string_view directory, std::string_view name);
// Splits at the last separator: directory keeps the separator, file is the rest. Without a
// separator directory is "" and file the whole path.
void split_path(std::string_view path, std::string& directory, std::string& file);
// The directory of split_path (ending with its separator, or "").
std::string directory_part(std::string_view path);
// The file of split_path.
std::string file_part(std::string_view path);
// The text after the last '.' when that '.' lies after the last separator; otherwise "".
std::string extension_of(std::string_view path);
// The path without the last '.' and what follows it, when that '.' lies after the last
// separator; otherwise the whole path.
std::string strip_extension(std::string_view path);
// True when name ends with extension, ignoring ASCII case: "gif" and ".gif" both match
// "PIC.GIF", "gif" does not match "pictgif", and the name must be longer than the
// extension. An empty extension matches every name.
bool has_extension(std::string_view name, std::string_view extension);

}  // namespace vesk
