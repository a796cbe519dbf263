/*
 * Orders listing entries; links and unknown types sort among the files, and names differing only
 * in case compare as equal.
 */
#include "foundation/ftp/ftp_dir_entry.h"

#include "foundation/text/text_util.h"

namespace vesk {

bool ftp_dir_entry_less(const FtpDirEntry& a, const FtpDirEntry& b) {
    bool a_directory = a.type == kFtpTypeDirectory;
    bool b_directory = b.type == kFtpTypeDirectory;
    if (a_directory != b_directory) return a_directory;
    return to_lower(a.name) < to_lower(b.name);
}

}  // namespace vesk
