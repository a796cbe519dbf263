/*
 * Wraps POSIX path calls, copying each string view into a std::string because the system needs a
 * terminated name. Failures come back as plain results, while errno keeps the cause for callers
 * such as replace_file_text. New directories take their mode from the shared security attributes.
 * The only state kept here is the atomic counter behind temporary names.
 */
#include "foundation/io/file_system.h"

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "foundation/io/path.h"
#include "foundation/runtime/system_info.h"
#include "foundation/runtime/thread.h"
#include "foundation/runtime/tick_count.h"

namespace vesk {

namespace {

// Keeps names taken in the same millisecond by the same thread apart.
std::atomic<uint32_t> temp_name_counter{0};

}  // namespace

// stat follows symbolic links, so a link whose target is gone counts as absent, as does a path
// that cannot be examined.
bool file_exists(std::string_view path) {
    struct stat info;
    return ::stat(std::string(path).c_str(), &info) == 0 && !S_ISDIR(info.st_mode);
}

DateTime file_modified_time(std::string_view path) {
    struct stat info;
    if (::stat(std::string(path).c_str(), &info) != 0) return DateTime();
    return DateTime::from_time(static_cast<int32_t>(info.st_mtim.tv_sec));
}

bool delete_file(std::string_view path) { return ::unlink(std::string(path).c_str()) == 0; }

// rename works only within one file system; across two it fails and gives false.
bool rename_file(std::string_view from, std::string_view to) {
    return ::rename(std::string(from).c_str(), std::string(to).c_str()) == 0;
}

MoveResult move_file_no_replace(std::string_view from, std::string_view to) {
    std::string source(from);
    std::string target(to);
    if (::renameat2(AT_FDCWD, source.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0)
        return MoveResult::moved;
    if (errno == EEXIST) return MoveResult::target_exists;
    // Only these two codes mean that the exclusive rename itself is unsupported; any other error
    // is final and must not reach the fallback.
    if (errno != EINVAL && errno != ENOSYS) return MoveResult::failed;
    // A file system without the exclusive rename: a hard link is made only where nothing
    // exists, which gives the same guarantee.
    if (::link(source.c_str(), target.c_str()) != 0)
        return errno == EEXIST ? MoveResult::target_exists : MoveResult::failed;
    ::unlink(source.c_str());
    return MoveResult::moved;
}

bool create_directory(std::string_view path) {
    const SecurityAttributes* attributes = everyone_security_attributes();
    // The process umask still removes bits from this mode.
    mode_t mode = static_cast<mode_t>(attributes != nullptr ? attributes->directory_mode : 0777);
    return ::mkdir(strip_trailing_separator(path).c_str(), mode) == 0;
}

bool set_current_directory(std::string_view path) {
    std::string directory = strip_trailing_separator(path);
    // The root keeps its only separator.
    if (directory.empty() && !path.empty()) directory = std::string(path);
    // An empty path is still empty here, and chdir then fails.
    return ::chdir(directory.c_str()) == 0;
}

std::string current_directory() {
    char buffer[4096];
    // Fails when the path and its terminator do not fit into the buffer.
    if (::getcwd(buffer, sizeof buffer) == nullptr) return std::string();
    return std::string(buffer);
}

std::string temp_directory() { return private_temp_directory(); }

std::string temp_file_name() {
    std::string directory = temp_directory();
    if (directory.empty()) return std::string();
    for (;;) {
        // Each pass takes a new number, so a name that turns out to exist is not tried again at
        // once. With id texts 12 and 34, tick 5000 and counter 7 the name is P12T34C5000N7.
        uint32_t counter = temp_name_counter.fetch_add(1);
        char name[128];
        std::snprintf(name, sizeof name, "P%sT%sC%uN%u", process_id_text().c_str(),
                      current_thread_id_text().c_str(), tick_count(), counter);
        std::string candidate = directory + name;
        if (!file_exists(candidate)) return candidate;
    }
}

}  // namespace vesk
