/*
 * Reads and writes a system descriptor, repeating calls that a signal interrupted. Both store an
 * error code each time, 0 on success, so a later success erases an earlier failure and callers
 * must check in between. Seeking and sizing leave the code alone.
 */
#include "foundation/io/handle_stream.h"

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

#include "foundation/runtime/system_info.h"

namespace vesk {

HandleStream HandleStream::HandleStream_stdout() { return HandleStream(STDOUT_FILENO); }

HandleStream HandleStream::HandleStream_stderr() { return HandleStream(STDERR_FILENO); }

size_t HandleStream::read(void* buffer, size_t count) {
    ssize_t got;
    do {
        got = ::read(handle_, buffer, count);
    } while (got < 0 && errno == EINTR);
    if (got < 0) {
        set_error(errno);
        return 0;
    }
    set_error(0);
    return static_cast<size_t>(got);
}

size_t HandleStream::write(const void* buffer, size_t count) {
    ssize_t wrote;
    do {
        wrote = ::write(handle_, buffer, count);
    } while (wrote < 0 && errno == EINTR);
    if (wrote < 0) {
        set_error(errno);
        return 0;
    }
    set_error(0);
    // May be less than count; the caller has to send the rest.
    return static_cast<size_t>(wrote);
}

int64_t HandleStream::seek(int64_t offset, int origin) {
    int whence = origin == kSeekCurrent ? SEEK_CUR : origin == kSeekEnd ? SEEK_END : SEEK_SET;
    return static_cast<int64_t>(::lseek(handle_, static_cast<off_t>(offset), whence));
}

int64_t HandleStream::size() {
    struct stat info;
    // Pipes, terminals and other non-regular files count as size 0.
    if (::fstat(handle_, &info) != 0 || !S_ISREG(info.st_mode)) return 0;
    return static_cast<int64_t>(info.st_size);
}

std::string HandleStream::error_text(int code) { return win32_error_text(static_cast<uint32_t>(code)); }

bool HandleStream::set_error(int code) {
    error_code_ = code;
    // True only for code 0, so storing a failure gives false.
    return code == 0;
}

}  // namespace vesk
