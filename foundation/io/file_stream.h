#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "foundation/io/handle_stream.h"

namespace vesk {

// Mode bits of FileStream, combined by or: access, append, one creation disposition from the
// 0x38 field, and temporary.
constexpr uint32_t kFileRead = 1;
constexpr uint32_t kFileWrite = 2;  // with kFileRead: both
constexpr uint32_t kFileAppend = 4;  // every write goes to the end of the file, whatever the position
constexpr uint32_t kFileOpenExisting = 0;
constexpr uint32_t kFileOpenAlways = 8;
constexpr uint32_t kFileCreateNew = 16;  // also 24, 48 and 56
constexpr uint32_t kFileTruncateExisting = 32;
constexpr uint32_t kFileCreateAlways = 40;
constexpr uint32_t kFileDispositionMask = 0x38;
// The file is removed when it is closed; with an empty path a fresh file is made in the
// private temporary directory.
constexpr uint32_t kFileTemporary = 64;
// The last part of the path must not be a symbolic link: the open fails on one.
constexpr uint32_t kFileNoFollow = 128;
// A file that the open creates is readable and writable by the owner alone.
constexpr uint32_t kFilePrivate = 256;

// The three combinations the program uses.
constexpr uint32_t kFileModeReadExisting = kFileRead;                                // 1
constexpr uint32_t kFileModeAppendLog = kFileWrite | kFileAppend | kFileOpenAlways;  // 14
constexpr uint32_t kFileModeRewrite = kFileWrite | kFileCreateAlways;                // 42

// A stream over a file that it opens by path and closes again. Files are opened
// close-on-exec with the default permissions of their place. One thread at a time.
class FileStream : public HandleStream {
public:
    // A closed stream: no handle, empty path.
    FileStream() : HandleStream(kInvalidHandle) {}
    // Opens path with the mode bits; success shows as error_code() == 0.
    FileStream(std::string_view path, uint32_t mode);
    ~FileStream() override;

    // Closes the current file, then opens path; true when it was opened. On failure the
    // stream is closed and keeps the system error code.
    bool open(std::string_view path, uint32_t mode);
    // Closes the file (removing it when it was opened temporary); error_code() becomes 0,
    // or the system code when closing failed; the path becomes empty. Closing a closed
    // stream changes nothing.
    void close() override;

    bool is_open() const { return handle_ != kInvalidHandle; }
    // The path it was opened with (the generated one for a fresh temporary file); empty
    // when closed.
    const std::string& path() const { return path_; }
    uint32_t mode() const { return mode_; }

private:
    uint32_t mode_ = 0;
    std::string path_;
};

// Writes text to a new file path + ".tmp" (never through a symbolic link; owner-only when
// private_file) and renames it over path, so that a reader finds the old file or the whole
// new one. False on any failure, with the system's text in *detail (may be null); the
// temporary file is then removed and path left as it was. Any thread; callers writing the
// same path serialise themselves.
bool replace_file_text(const std::string& path, std::string_view text, bool private_file, std::string* detail);

}  // namespace vesk
