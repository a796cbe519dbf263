/*
 * Appends lines to a log file and turns a full file into numbered gzip archives. Under the lock
 * the file is closed, renamed and opened anew; with the lock released, the archives are shifted
 * and the renamed file compressed. A flag held across both steps keeps the log from starting a
 * second rotation meanwhile.
 */
#include "foundation/runtime/file_log.h"

#include <cstdio>

#include "foundation/io/file_system.h"
#include "foundation/io/gzip_writer.h"

namespace vesk {

namespace {

std::string archive_name(const std::string& path, int number) {
    char suffix[32];
    std::snprintf(suffix, sizeof suffix, ".%d.gz", number);
    return path + suffix;
}

}  // namespace

FileLog::FileLog(const std::string& path, std::uint32_t size_limit) : path_(path), size_limit_(size_limit) {
    bool moved;
    {
        ScopedLock guard(lock_);
        open_file();
        // A file already full when opened is rotated now, not 16 lines later.
        moved = check_rotation();
    }
    if (moved) finish_rotation();
}

FileLog::~FileLog() {
    ScopedLock guard(lock_);
    file_.close();
}

void FileLog::open_file() {
    line_counter_ = 0;
    file_.open(path_, kFileModeAppendLog);
}

bool FileLog::check_rotation() {
    if (!file_.is_open() || static_cast<std::uint64_t>(file_.size()) < size_limit_) return false;
    // When the flag was already set, the .temp file is still being compressed and must not be
    // replaced.
    if (rotating_.exchange(true)) return false;
    file_.close();
    bool moved = begin_log_rotation(path_);
    open_file();
    // Without a moved file finish_rotation() is not called, so the flag is cleared here or no
    // later rotation could start.
    if (!moved) rotating_.store(false);
    return moved;
}

void FileLog::finish_rotation() {
    finish_log_rotation(path_);
    rotating_.store(false);
}

void FileLog::write(const std::string& line) {
    bool moved = false;
    {
        ScopedLock guard(lock_);
        if (file_.is_open() && file_.write_line(line) && ++line_counter_ % 16 == 0) moved = check_rotation();
        copy_line(line);
    }
    // Compressing a full file takes a while; the other threads keep logging meanwhile.
    if (moved) finish_rotation();
}

void FileLog::copy_line(const std::string&) {}

ConsoleFileLog::ConsoleFileLog(const std::string& path, std::uint32_t size_limit)
    : FileLog(path, size_limit), console_(HandleStream::HandleStream_stdout()) {}

void ConsoleFileLog::copy_line(const std::string& line) { console_.write_line(line); }

bool rotate_log_file(const std::string& path) {
    return begin_log_rotation(path) && finish_log_rotation(path);
}

bool begin_log_rotation(const std::string& path) {
    const std::string temp = path + ".temp";
    delete_file(temp);
    return rename_file(path, temp);
}

bool finish_log_rotation(const std::string& path) {
    const std::string temp = path + ".temp";
    // Runs from the top down so that each target name is free: 8 moves to 9 before 7 moves to 8.
    for (int n = 8; n >= 0; --n) {
        delete_file(archive_name(path, n + 1));
        rename_file(archive_name(path, n), archive_name(path, n + 1));
    }
    if (!compress_file_to_gzip(temp, archive_name(path, 0))) return false;
    return delete_file(temp);
}

}  // namespace vesk
