#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "foundation/runtime/critical_section.h"
#include "foundation/web/url_matcher.h"

namespace vesk {

class Stream;
class Url;

// The URLs that are never filtered, with their file of "include = ..." and "exclude = ..."
// lines and a fingerprint of the last file read. Every operation takes the whitelist's own lock
// and may be called from any thread; the URL list lock is taken inside it, never the reverse.
class Whitelist {
public:
    // Everything included until a file is loaded; not modified.
    Whitelist();

    // Whether the URL is whitelisted, with the category the caller has ("" for none).
    bool applies(const Url& url, const std::string& category) const;

    // Reads the file; a file that cannot be opened reads as empty (nothing is whitelisted).
    void load_file(const std::string& path);
    // Replaces the lists by the include and exclude lines of the stream and fingerprints every
    // accepted line; other keys are ignored but fingerprinted. Clears the modified mark.
    void read(Stream& stream);
    // Writes the lists to the file, replacing it; false when the file could not be written
    // completely (the old file is then left as it was).
    bool save_file(const std::string& path);
    // Writes the lists as lines (include side, then exclude side) and clears the modified mark.
    void write(Stream& stream);

    // The editor texts of the two sides.
    std::string include_text() const;
    std::string exclude_text() const;
    // Replace one side from an editor text and mark the whitelist modified.
    void set_include_text(std::string_view text);
    void set_exclude_text(std::string_view text);

    bool is_modified() const;
    // crc32_of_string chained over key and value of every accepted line of the last file read.
    uint32_t content_hash() const;

private:
    mutable CriticalSection lock_;
    bool modified_ = false;
    UrlMatcher matcher_;
    uint32_t content_hash_ = 0;
};

// The process-wide whitelist, built on first use.
Whitelist& global_whitelist();

} // namespace vesk
