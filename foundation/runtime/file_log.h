#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "foundation/io/file_stream.h"
#include "foundation/io/handle_stream.h"
#include "foundation/runtime/critical_section.h"
#include "foundation/runtime/log.h"

namespace vesk {

// Size at which the program's log files are rotated.
constexpr std::uint32_t kLogSizeLimit = 1048576;

// A log appending CR LF ended lines to a file, rotated into gzip archives once
// the file has reached the size limit (looked up when opened and after every
// 16th line). A file that cannot be opened makes every line drop silently.
// Any thread may write; lines of different threads never mix.
class FileLog : public Log {
public:
    FileLog(const std::string& path, std::uint32_t size_limit);
    ~FileLog() override;

    void write(const std::string& line) override;

    const std::string& path() const { return path_; }

protected:
    // Called under the log's lock with every line, written to the file or not, so that a
    // copy elsewhere keeps the file's order and its stream is used by one thread at a time.
    // The base copies nowhere.
    virtual void copy_line(const std::string& line);

private:
    // Both under the lock. check_rotation gives true when it moved the full file aside; the
    // caller then finishes the rotation with finish_rotation after releasing the lock.
    void open_file();
    bool check_rotation();
    // Shifts the archives and compresses the moved file, while other threads go on writing
    // into the new file; then allows the next rotation.
    void finish_rotation();

    std::string path_;
    std::uint32_t size_limit_;
    FileStream file_;
    std::uint32_t line_counter_ = 0;
    CriticalSection lock_;
    // Set from moving the full file aside until its archive is written; a full file met
    // meanwhile waits for a later check.
    std::atomic<bool> rotating_{false};
};

// A FileLog that also copies every line to standard output (verbose mode), in the order
// of the file.
class ConsoleFileLog : public FileLog {
public:
    ConsoleFileLog(const std::string& path, std::uint32_t size_limit);

protected:
    void copy_line(const std::string& line) override;

private:
    HandleStream console_;
};

// Moves `path` to path + ".temp", shifts the archives path + ".%d.gz" up by one
// (0..8 to 1..9, the old 9 is dropped) and gzips the ".temp" file into archive 0.
// True when the whole rotation succeeded; when the first rename fails nothing
// changes. The caller keeps the file closed meanwhile; any thread.
bool rotate_log_file(const std::string& path);

// The two halves of rotate_log_file: moving the file aside (true when it moved) and
// shifting the archives and compressing the moved file into archive 0.
bool begin_log_rotation(const std::string& path);
bool finish_log_rotation(const std::string& path);

}  // namespace vesk
