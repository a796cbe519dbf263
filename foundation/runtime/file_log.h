#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "foundation/runtime/log.h"

namespace vesk {

class CriticalSection;
class FileStream;
class HandleStream;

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
    // Takes the lock; a subclass adds its own writing after the file's.
    void write_to_file(const std::string& line);

private:
    void open_file();
    void check_rotation();

    std::string path_;
    std::uint32_t size_limit_;
    std::unique_ptr<FileStream> file_;
    std::uint32_t line_counter_ = 0;
    std::unique_ptr<CriticalSection> lock_;
};

// A FileLog that also copies every line to standard output (verbose mode).
class ConsoleFileLog : public FileLog {
public:
    ConsoleFileLog(const std::string& path, std::uint32_t size_limit);
    ~ConsoleFileLog() override;

    void write(const std::string& line) override;

private:
    std::unique_ptr<HandleStream> console_;
};

// Moves `path` to path + ".temp", shifts the archives path + ".%d.gz" up by one
// (0..8 to 1..9, the old 9 is dropped) and gzips the ".temp" file into archive 0.
// True when the whole rotation succeeded; when the first rename fails nothing changes.
bool rotate_log_file(const std::string& path);

}  // namespace vesk
