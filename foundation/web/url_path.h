#pragma once

#include <string>
#include <string_view>

namespace vesk {

// The forms of a URL path that make two spellings of one resource compare equal. Pure
// functions; any thread.

// The path with its "." and ".." segments resolved as RFC 3986 (5.2.4) does: "/a/./b" and
// "/a/x/../b" give "/a/b", a ".." above the root is dropped, and a path ending in a dot
// segment keeps its last '/'. "%2e" and "%2E" count as '.', since servers decode them before
// they resolve the path; every other byte, escapes included, stays as it was.
std::string remove_dot_segments(std::string_view path);

// The path that URL lists compare: dot segments removed, then every run of '/' merged into
// one, so that "/a//b", "/a/./b" and "/a/%2e/b" all read "/a/b".
std::string url_list_path(std::string_view path);

}  // namespace vesk
