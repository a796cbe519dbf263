#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

namespace vesk {

// What the system reports of one directory entry.
struct FindData {
    std::string name;
    bool is_directory = false;
    int64_t size = 0;        // bytes; 0 for a directory
    int32_t write_time = 0;  // last modification, seconds since 1970
};

// One entry of a directory listing.
class DirEntry {
public:
    DirEntry() = default;
    DirEntry(std::string_view directory, FindData data) : data_(std::move(data)), directory_(directory) {}

    const FindData& find_data() const { return data_; }
    const std::string& name() const { return data_.name; }
    bool is_directory() const { return data_.is_directory; }
    // The directory in which it was found.
    const std::string& directory() const { return directory_; }
    // join_path(directory, name).
    std::string path() const;

private:
    FindData data_;
    std::string directory_;
};

// A listing of one directory in progress. It hands out every entry the system reports,
// "." and ".." included, directories and files alike. One thread at a time.
class DirectoryIterator {
public:
    DirectoryIterator() = default;
    // Opens the listing of directory (an empty text: the working directory).
    explicit DirectoryIterator(std::string_view directory);
    ~DirectoryIterator();
    DirectoryIterator(const DirectoryIterator&) = delete;
    DirectoryIterator& operator=(const DirectoryIterator&) = delete;

    // Closes a listing in progress and opens directory; true when it opened. On failure
    // error() holds the system error code and no entry is held.
    bool open(std::string_view directory);
    // Hands out the next entry; false when there is none left.
    bool next(DirEntry& entry);
    // The last system error of the listing; 0 for none (the end of the listing is no error).
    int error() const { return error_; }

private:
    void close();
    void advance();

    void* handle_ = nullptr;
    int error_ = 0;
    std::string directory_;
    FindData current_;
    bool has_entry_ = false;
};

}  // namespace vesk
