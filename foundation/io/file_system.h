#pragma once

// File-system operations by path. Failures show in the result (false, "" or the empty
// DateTime) and are not logged. Any thread.

#include <string>
#include <string_view>

#include "foundation/text/date_time.h"

namespace vesk {

// True when path names something that is not a directory.
bool file_exists(std::string_view path);
// The last modification time of path in local time; the empty value when it does not exist.
DateTime file_modified_time(std::string_view path);
// Removes the file; true on success.
bool delete_file(std::string_view path);
// Moves from to to, atomically replacing an existing target; true on success. A failed move
// leaves both files as they were.
bool rename_file(std::string_view from, std::string_view to);
// What move_file_no_replace did.
enum class MoveResult { moved, target_exists, failed };
// Moves from to to unless something exists at to, which is never replaced (also when another
// process creates it at the same moment). A failed move leaves both as they were.
MoveResult move_file_no_replace(std::string_view from, std::string_view to);
// Creates the directory (a trailing separator is ignored); false when it fails or exists.
bool create_directory(std::string_view path);
// Changes the process's working directory (a trailing separator is ignored); true on success.
bool set_current_directory(std::string_view path);
// The process's working directory; "" on failure.
std::string current_directory();
// The process's private temporary directory (mode 0700), ending with a separator; "" when it
// cannot be made.
std::string temp_directory();
// A path in temp_directory() that names no existing file; the file is not created. "" when
// there is no temporary directory.
std::string temp_file_name();

}  // namespace vesk
