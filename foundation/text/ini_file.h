#pragma once

// A small settings store with an INI-like text form: named values grouped in
// sections. Keys are section + "/" + name, kept in byte order. A store is used by one
// thread at a time.

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

namespace vesk {

class Stream;

class IniFile {
public:
    // Empty store, current section "".
    IniFile() = default;
    virtual ~IniFile() = default;

    // The section that get, set and erase use; "" for values outside any section.
    void set_section(std::string_view section) { section_ = section; }
    const std::string& section() const { return section_; }

    // The value of name in the current section, or the default when there is none.
    std::string get(std::string_view name, std::string_view default_value = "") const;
    // to_int of the value; an absent or empty value gives the default.
    int32_t get_int(std::string_view name, int32_t default_value) const;
    // Stores the value under the current section, replacing an old one.
    void set(std::string_view name, std::string_view value);
    void set_int(std::string_view name, int32_t number);
    void erase(std::string_view name);
    // Current section "" and no values.
    void clear();

    // Clears the store, then reads its lines from the stream (";" comments, "[name]"
    // sections, name=value lines). True when the stream reports no error at the end.
    // The stream is borrowed.
    bool read(Stream& stream);
    // Writes the values in key order, a "[section]" line before each new section and
    // an empty line between sections. False as soon as a line cannot be written.
    bool write(Stream& stream) const;
    // Reads the file at path; false (store empty) when it cannot be read.
    bool load(const std::string& path);
    // Writes the store to a temporary file beside path and renames it over path, so
    // that a crash leaves the old file or the new one whole. False when the file
    // cannot be written; the old file then stays as it was.
    bool save(const std::string& path) const;

private:
    std::string key_of(std::string_view name) const;

    std::string section_;
    std::map<std::string, std::string> values_;
};

}  // namespace vesk
