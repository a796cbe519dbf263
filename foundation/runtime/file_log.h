#pragma once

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

private:
    // Both under the lock.
    void open_file();
    void check_rotation();

    std::string path_;
    std::uint32_t size_limit_;
    FileStream file_;
    std::uint32_t line_counter_ = 0;
    CriticalSection lock_;
};

// A FileLog that also copies every line to standard output (verbose mode).
class ConsoleFileLog : public FileLog {
public:
    ConsoleFileLog(const std::string& path, std::uint32_t size_limit);

    void write(const std::string& line) override;

private:
    HandleStream console_;
};

// Moves `path` to path + ".temp", shifts the archives path + ".%d.gz" up by one
// (0..8 to 1..9, the old 9 is dropped) and gzips the ".temp" file into archive 0.
// True when the whole rotation succeeded; when the first rename fails nothing
// changes. The caller keeps the file closed meanwhile; any thread.
bool rotate_log_file(const std::string& path);

}  // namespace vesk
