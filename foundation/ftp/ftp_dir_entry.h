#pragma once

#include <cstdint>
#include <string>

#include "foundation/text/date_time.h"

namespace vesk {

// Types of a listed entry.
constexpr int32_t kFtpTypeUnknown = 0;
constexpr int32_t kFtpTypeFile = 1;
constexpr int32_t kFtpTypeDirectory = 2;
constexpr int32_t kFtpTypeLink = 3;

// One entry of a directory listing.
struct FtpDirEntry {
    std::string name;         // the last part of path
    std::string path;         // the listed directory joined with the listed name
    int32_t type = kFtpTypeUnknown;
    uint32_t size = 0;        // 0 when the listing gave none
    DateTime modified;        // empty when the listing gave none
    std::string link_target;  // for a link, the text after "->"
};

// Directories before all other entries, then by the lower-cased name in byte order.
bool ftp_dir_entry_less(const FtpDirEntry& a, const FtpDirEntry& b);

}  // namespace vesk
