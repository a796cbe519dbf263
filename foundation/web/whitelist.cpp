/*
 * Keeps an include and an exclude list of URL templates in one matcher and moves them between
 * memory, a text file and editor texts. Loading runs from the file through a buffered stream into
 * read, which rebuilds both lists line by line. Saving runs the other way, through write into a
 * temporary file that then takes the place of the old one. The lists, the modified mark and the
 * hash share one lock, and save_file holds it while write takes it again, so the lock has to be
 * re-entrant.
 */
#include "foundation/web/whitelist.h"

#include "foundation/io/buffered_stream.h"
#include "foundation/io/file_stream.h"
#include "foundation/io/file_system.h"
#include "foundation/io/stream.h"
#include "foundation/text/text_util.h"

namespace vesk {

Whitelist::Whitelist() = default;

bool Whitelist::applies(const Url& url, const std::string& category) const {
    ScopedLock guard(lock_);
    return matcher_.applies_with_category(url, category);
}

// The file is opened before the lock is taken; read then holds the lock until the last line, so
// applies never sees half-loaded lists.
void Whitelist::load_file(const std::string& path) {
    FileStream file(path, kFileModeReadExisting);
    // A closed file stream reads as empty, so a missing file leaves empty lists.
    BufferedStream buffered(&file, false, kDefaultBufferSize);
    read(buffered);
}

void Whitelist::read(Stream& stream) {
    ScopedLock guard(lock_);
    modified_ = false;
    matcher_.clear();
    content_hash_ = 0;
    std::string line;
    std::string key;
    std::string value;
    while (stream.read_line(line)) {
        if (!split_key_value(line, key, value)) continue;
        // Seeded with the hash so far, so the order of the lines counts as well as their content.
        // A line that does not split is skipped before this and leaves the hash alone.
        content_hash_ = crc32_of_string(crc32_of_string(content_hash_, key), value);
        if (key == "include")
            matcher_.add_include(value);
        else if (key == "exclude")
            matcher_.add_exclude(value);
    }
}

bool Whitelist::save_file(const std::string& path) {
    ScopedLock guard(lock_);
    // Written beside the old file and moved over it, so that a failed or interrupted save
    // never leaves a truncated whitelist behind.
    const std::string temporary = path + ".new";
    FileStream file(temporary, kFileModeRewrite);
    if (!file.is_open()) return false;
    bool written;
    {
        BufferedStream buffered(&file, false, kDefaultBufferSize);
        write(buffered);
        written = buffered.flush() && buffered.error_code() == 0;
    }
    // Closed before the error code is read, so that an error raised by closing counts too, and
    // before the rename, which Windows can refuse while the file is open.
    file.close();
    written = written && file.error_code() == 0;
    if (!written || !rename_file(temporary, path)) {
        delete_file(temporary);
        return false;
    }
    return true;
}

void Whitelist::write(Stream& stream) {
    ScopedLock guard(lock_);
    modified_ = false;
    matcher_.write_lines(stream, "include", "exclude");
}

std::string Whitelist::include_text() const {
    ScopedLock guard(lock_);
    return matcher_.include_text();
}

std::string Whitelist::exclude_text() const {
    ScopedLock guard(lock_);
    return matcher_.exclude_text();
}

void Whitelist::set_include_text(std::string_view text) {
    ScopedLock guard(lock_);
    matcher_.set_include_text(text);
    modified_ = true;
}

void Whitelist::set_exclude_text(std::string_view text) {
    ScopedLock guard(lock_);
    matcher_.set_exclude_text(text);
    modified_ = true;
}

bool Whitelist::is_modified() const {
    ScopedLock guard(lock_);
    return modified_;
}

uint32_t Whitelist::content_hash() const {
    ScopedLock guard(lock_);
    return content_hash_;
}

Whitelist& global_whitelist() {
    static Whitelist whitelist;
    return whitelist;
}

} // namespace vesk
