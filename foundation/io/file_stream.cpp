/*
 * Opens files by path on top of HandleStream's descriptor I/O, and replaces whole files through a
 * temporary neighbour. Opening stores path and mode first and sets the handle only once the
 * descriptor is accepted. Closing uses that stored path and mode to decide whether to remove the
 * file as well. The replacement writes, closes and only then renames, so a failure in an earlier
 * step leaves the target untouched.
 */
#include "foundation/io/file_stream.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "foundation/io/file_system.h"
#include "foundation/runtime/system_info.h"

namespace vesk {

namespace {

// For example 14 (write 2, append 4, open-always 8) becomes O_CLOEXEC | O_WRONLY | O_APPEND |
// O_CREAT.
int open_flags(uint32_t mode) {
    int flags = O_CLOEXEC;
    bool reads = (mode & kFileRead) != 0;
    bool writes = (mode & kFileWrite) != 0;
    flags |= writes ? (reads ? O_RDWR : O_WRONLY) : O_RDONLY;
    if (mode & kFileAppend) flags |= O_APPEND;
    if (mode & kFileNoFollow) flags |= O_NOFOLLOW;
    switch (mode & kFileDispositionMask) {
        case kFileOpenExisting: break;
        case kFileOpenAlways: flags |= O_CREAT; break;
        case kFileTruncateExisting: flags |= O_TRUNC; break;
        case kFileCreateAlways: flags |= O_CREAT | O_TRUNC; break;
        // Field values 16, 24, 48 and 56 all land here, so an existing file makes the open fail.
        default: flags |= O_CREAT | O_EXCL; break;
    }
    return flags;
}

mode_t file_creation_mode(uint32_t mode) {
    if (mode & kFilePrivate) return 0600;
    const SecurityAttributes* attributes = everyone_security_attributes();
    return static_cast<mode_t>(attributes != nullptr ? attributes->file_mode : 0666);
}

}  // namespace

FileStream::FileStream(std::string_view path, uint32_t mode) : HandleStream(kInvalidHandle) {
    open(path, mode);
}

FileStream::~FileStream() { close(); }

bool FileStream::open(std::string_view path, uint32_t mode) {
    // Must come before path_ and mode_ are overwritten: closing a temporary file unlinks the path
    // stored for it.
    close();
    error_code_ = 0;
    path_ = path;
    mode_ = mode;
    int fd;
    if ((mode & kFileTemporary) != 0 && path_.empty()) {
        std::string directory = temp_directory();
        if (directory.empty()) {
            // ENOENT fills in when errno is 0, so that this failure cannot show as error code 0.
            set_error(errno != 0 ? errno : ENOENT);
            path_.clear();
            return false;
        }
        std::string pattern = directory + "tmpXXXXXX";
        // mkostemp writes the generated name over the six X's, so pattern then holds the real
        // path. It opens for reading and writing whatever the access bits say.
        fd = ::mkostemp(pattern.data(), O_CLOEXEC | ((mode & kFileAppend) ? O_APPEND : 0));
        if (fd >= 0) path_ = pattern;
    } else {
        do {
            fd = ::open(path_.c_str(), open_flags(mode), file_creation_mode(mode));
        } while (fd < 0 && errno == EINTR);
    }
    if (fd < 0) {
        set_error(errno);
        path_.clear();
        return false;
    }
    // A directory is not a file: the open fails as it would on a system that refuses it.
    struct stat info;
    // A read-only open succeeds on a directory. handle_ is not set yet, so the descriptor has to
    // be closed here by hand.
    if (::fstat(fd, &info) == 0 && S_ISDIR(info.st_mode)) {
        ::close(fd);
        set_error(EISDIR);
        path_.clear();
        return false;
    }
    handle_ = fd;
    return true;
}

void FileStream::close() {
    error_code_ = 0;
    if (handle_ != kInvalidHandle) {
        // Needs path_, which is cleared below. Unlinking an open file only removes its name.
        if ((mode_ & kFileTemporary) != 0) ::unlink(path_.c_str());
        if (::close(handle_) != 0) error_code_ = errno;
    }
    handle_ = kInvalidHandle;
    path_.clear();
}

bool replace_file_text(const std::string& path, std::string_view text, bool private_file, std::string* detail) {
    const std::string temp = path + ".tmp";
    // A file left by a crashed write is made again, so that it takes this write's mode.
    ::unlink(temp.c_str());
    std::string failure;
    {
        FileStream out;
        // Create-new makes the open fail if something appears at the temporary path after the
        // unlink above.
        uint32_t mode = kFileWrite | kFileCreateNew | kFileNoFollow | (private_file ? kFilePrivate : 0);
        if (!out.open(temp, mode)) {
            failure = out.last_error_text();
        } else if (!out.write_all(text)) {
            failure = out.error_code() != 0 ? out.last_error_text() : "the disk took only part of the file";
        } else {
            // Closed explicitly because some write errors surface only at close, and the
            // destructor would lose the code before the rename.
            out.close();
            if (out.error_code() != 0) failure = out.last_error_text();
        }
    }
    if (failure.empty() && !rename_file(temp, path)) failure = win32_error_text(static_cast<uint32_t>(errno));
    if (failure.empty()) return true;
    ::unlink(temp.c_str());
    if (detail) *detail = failure;
    return false;
}

}  // namespace vesk
