/*
 * Lists a directory with one entry read ahead. open reads the first entry; next hands out the
 * stored one and reads its successor. A read error therefore shows in error() while the entry
 * before it is still being handed out, and the following next gives false.
 */
#include "foundation/io/directory_iterator.h"

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "foundation/io/path.h"

namespace vesk {

std::string DirEntry::path() const { return join_path(directory_, data_.name); }

DirectoryIterator::DirectoryIterator(std::string_view directory) { open(directory); }

DirectoryIterator::~DirectoryIterator() { close(); }

bool DirectoryIterator::open(std::string_view directory) {
    close();
    directory_ = directory;
    std::string where = directory_.empty() ? std::string(".") : directory_;
    int fd;
    do {
        fd = ::open(where.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    DIR* dir = fd >= 0 ? ::fdopendir(fd) : nullptr;
    if (dir == nullptr) {
        // Saved before the close, which may change errno.
        error_ = errno;
        if (fd >= 0) ::close(fd);
        return false;
    }
    handle_ = dir;
    advance();
    return error_ == 0;
}

bool DirectoryIterator::next(DirEntry& entry) {
    if (!has_entry_) return false;
    entry = DirEntry(directory_, std::move(current_));
    advance();
    return true;
}

void DirectoryIterator::advance() {
    DIR* dir = static_cast<DIR*>(handle_);
    current_ = FindData();
    has_entry_ = false;
    // readdir gives null both at the end and on an error; only errno, cleared beforehand, tells
    // them apart.
    errno = 0;
    struct dirent* found = ::readdir(dir);
    if (found == nullptr) {
        error_ = errno;
        return;
    }
    current_.name = found->d_name;
    struct stat info;
    // Flags of 0 follow a symbolic link, so a link to a directory counts as a directory; a
    // dangling link fails here and keeps size and write_time 0.
    if (::fstatat(::dirfd(dir), found->d_name, &info, 0) == 0) {
        current_.is_directory = S_ISDIR(info.st_mode);
        current_.size = current_.is_directory ? 0 : static_cast<int64_t>(info.st_size);
        current_.write_time = static_cast<int32_t>(info.st_mtim.tv_sec);
    } else {
        current_.is_directory = found->d_type == DT_DIR;
    }
    has_entry_ = true;
}

void DirectoryIterator::close() {
    if (handle_ != nullptr) ::closedir(static_cast<DIR*>(handle_));
    handle_ = nullptr;
    error_ = 0;
    has_entry_ = false;
}

}  // namespace vesk
