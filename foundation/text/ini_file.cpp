/*
 * Keeps settings in one map under flat keys and converts that map to and from INI text. Each
 * lookup or change builds its key from the current section, so the same name can hold a different
 * value per section. Reading stores lines through the same set call as other users, and therefore
 * leaves the last header it met as the current section. Loading and saving wrap this in buffered
 * file access.
 */
#include "foundation/text/ini_file.h"

#include "foundation/io/buffered_stream.h"
#include "foundation/io/file_stream.h"
#include "foundation/io/file_system.h"
#include "foundation/io/stream.h"
#include "foundation/text/text_util.h"

namespace vesk {

std::string IniFile::key_of(std::string_view name) const {
    std::string key = section_;
    key += '/';
    key += name;
    return key;
}

std::string IniFile::get(std::string_view name, std::string_view default_value) const {
    auto found = values_.find(key_of(name));
    return found == values_.end() ? std::string(default_value) : found->second;
}

int32_t IniFile::get_int(std::string_view name, int32_t default_value) const {
    // An absent value arrives as empty text, which to_int turns into the default, so missing and
    // empty need no separate test.
    return to_int(get(name, ""), default_value);
}

void IniFile::set(std::string_view name, std::string_view value) {
    values_[key_of(name)] = std::string(value);
}

void IniFile::set_int(std::string_view name, int32_t number) {
    set(name, format_long(number));
}

void IniFile::erase(std::string_view name) {
    values_.erase(key_of(name));
}

void IniFile::clear() {
    section_.clear();
    values_.clear();
}

bool IniFile::read(Stream& stream) {
    clear();
    std::string raw;
    while (stream.read_line(raw)) {
        std::string line = trim(raw);
        if (line.empty() || line[0] == ';') continue;
        if (line[0] == '[') {
            std::size_t end = line.size();
            // The closing bracket is optional: "[net]" has size 5, so end becomes 4 and the three
            // characters from index 1 give "net"; "[net" gives the same.
            if (line.back() == ']') --end;
            section_ = line.substr(1, end - 1);
            continue;
        }
        std::size_t equals = line.find('=');
        // A line without '=' is skipped and does not make the read fail.
        if (equals == std::string::npos) continue;
        set(trim(std::string_view(line).substr(0, equals)),
            trim(std::string_view(line).substr(equals + 1)));
    }
    return stream.error_code() == 0;
}

bool IniFile::write(Stream& stream) const {
    std::string remembered;
    bool first = true;
    for (const auto& [key, value] : values_) {
        // The last slash divides the key, so a section may hold slashes itself: "a/b/c" is name
        // "c" in section "a/b".
        std::size_t slash = key.rfind('/');
        std::string section = slash == std::string::npos ? std::string() : key.substr(0, slash);
        std::string name = slash == std::string::npos ? key : key.substr(slash + 1);
        // Starting from an empty remembered section lets leading values outside any section go out
        // without a header.
        if (section != remembered) {
            if (!first && !stream.write_line("")) return false;
            if (!stream.write_line("[" + section + "]")) return false;
            remembered = section;
        }
        first = false;
        if (!stream.write_line(name + "=" + value)) return false;
    }
    return true;
}

bool IniFile::load(const std::string& path) {
    clear();
    FileStream file(path, kFileModeReadExisting);
    if (file.error_code() != 0) return false;
    BufferedStream buffered(&file, false);
    return read(buffered);
}

bool IniFile::save(const std::string& path) const {
    // A crash while writing must leave the old file or the new one whole, never a
    // part of it: write beside it, then rename over it.
    std::string temporary = path + ".tmp";
    bool written;
    {
        FileStream file(temporary, kFileModeRewrite);
        if (file.error_code() != 0) return false;
        {
            BufferedStream buffered(&file, false);
            // Flushed explicitly so that a failed write of buffered data still counts in the
            // result.
            written = write(buffered) && buffered.flush();
        }
        file.close();
        // The error code is read after closing, so a failure reported by the close also prevents
        // the rename.
        written = written && file.error_code() == 0;
    }
    if (written && rename_file(temporary, path)) return true;
    delete_file(temporary);
    return false;
}

}  // namespace vesk
