/*
 * Implements byte-string helpers for comparing, trimming, converting, formatting, splitting into
 * lines, hashing and decoding. The case-insensitive tests fold both sides byte by byte, and the
 * searching ones meet in find_nocase. Numbers are printed through one snprintf wrapper, while
 * parsing copies the view first where a C function needs a terminating zero. The CRC and base64
 * tables are built at compile time, so no start-up order or locking is involved.
 */
#include "foundation/text/text_util.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace vesk {

namespace {

// Entry i is the effect of shifting the byte i through the CRC register, lowest bit first. Eight
// rounds per entry here let crc32_update handle a whole byte with one lookup.
constexpr std::array<uint32_t, 256> make_crc32_table() {
    std::array<uint32_t, 256> table{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t value = i;
        for (int bit = 0; bit < 8; ++bit) {
            value = (value & 1) ? (value >> 1) ^ 0xEDB88320u : value >> 1;
        }
        table[i] = value;
    }
    return table;
}

constexpr std::array<uint32_t, 256> kCrc32Table = make_crc32_table();

constexpr std::array<int8_t, 256> make_base64_table() {
    std::array<int8_t, 256> table{};
    // -1 marks bytes outside the alphabet; zero could not, because it is the value of 'A'.
    for (auto& entry : table) entry = -1;
    for (int i = 0; i < 26; ++i) {
        table['A' + i] = static_cast<int8_t>(i);
        table['a' + i] = static_cast<int8_t>(26 + i);
    }
    for (int i = 0; i < 10; ++i) table['0' + i] = static_cast<int8_t>(52 + i);
    table['+'] = 62;
    table['/'] = 63;
    return table;
}

constexpr std::array<int8_t, 256> kBase64Table = make_base64_table();

// Compares exactly n bytes, zero bytes included, so both pointers must have n readable bytes;
// callers check the lengths first.
bool equal_folded(const char* a, const char* b, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
        if (ascii_to_lower(a[i]) != ascii_to_lower(b[i])) return false;
    }
    return true;
}

// Prints into a stack buffer first, and only a text of 64 characters or more needs a second pass.
// The arguments must match the format's types, since they go straight to snprintf. An encoding
// error gives an empty string.
std::string formatted(const char* format, auto... args) {
    char buffer[64];
    int length = std::snprintf(buffer, sizeof buffer, format, args...);
    if (length < 0) return std::string();
    // snprintf returns the length without the terminating zero, so 63 characters still fit the
    // buffer and 64 do not.
    if (static_cast<std::size_t>(length) < sizeof buffer) return std::string(buffer, length);
    std::string text(static_cast<std::size_t>(length), '\0');
    // The extra byte is the string's own terminator, which snprintf overwrites with the same zero.
    std::snprintf(text.data(), text.size() + 1, format, args...);
    return text;
}

}  // namespace

bool is_ascii_space(char c) {
    switch (c) {
        case ' ': case '\t': case '\n': case '\v': case '\f': case '\r':
            return true;
        default:
            return false;
    }
}

char ascii_to_upper(char c) {
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

bool text_starts_with(std::string_view text, std::string_view prefix) {
    return text.starts_with(prefix);
}

bool text_ends_with(std::string_view text, std::string_view suffix) {
    return text.ends_with(suffix);
}

bool text_contains(std::string_view text, std::string_view part) {
    return text.find(part) != std::string_view::npos;
}

bool text_starts_with_nocase(std::string_view text, std::string_view prefix) {
    return starts_with_nocase(text, prefix.data(), prefix.size());
}

bool text_contains_nocase(std::string_view text, std::string_view part) {
    return contains_nocase(text, 0, part.data(), part.size());
}

bool text_equals_nocase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && equal_folded(a.data(), b.data(), a.size());
}

bool equal_nocase_n(const char* a, const char* b, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
        if (ascii_to_lower(a[i]) != ascii_to_lower(b[i])) return false;
        // Tested after the comparison, so both strings end here together; nothing past the
        // terminator is read even when n is larger.
        if (a[i] == '\0') return true;
    }
    return true;
}

bool starts_with_nocase(std::string_view text, const char* bytes, std::size_t n) {
    return text.size() >= n && equal_folded(text.data(), bytes, n);
}

bool contains_nocase(std::string_view text, std::size_t start, const char* bytes, std::size_t n) {
    return find_nocase(text, start, bytes, n) >= 0;
}

int find_nocase(std::string_view text, std::size_t start, const char* bytes, std::size_t n) {
    // The order matters: once start is known to be within the text, the subtraction cannot wrap,
    // as start + n could for a huge n.
    if (start > text.size() || n > text.size() - start) return -1;
    // With n = 0 the first comparison succeeds at once, so an empty pattern is found at start,
    // even at the end of the text.
    for (std::size_t at = start; at + n <= text.size(); ++at) {
        if (equal_folded(text.data() + at, bytes, n)) return static_cast<int>(at);
    }
    return -1;
}

std::string_view trim_view(std::string_view text) {
    std::size_t begin = 0;
    std::size_t end = text.size();
    while (begin < end && is_ascii_space(text[begin])) ++begin;
    while (end > begin && is_ascii_space(text[end - 1])) --end;
    // Text made up of white space leaves begin equal to end, which gives an empty view.
    return text.substr(begin, end - begin);
}

std::string trim(std::string_view text) { return std::string(trim_view(text)); }

std::string separate_pairs(std::string_view text, char first, char second) {
    std::string result;
    result.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        result += text[i];
        // Looks at the original text, not the result, so overlapping pairs are split too: "---"
        // with '-' twice becomes "- - -".
        if (text[i] == first && i + 1 < text.size() && text[i + 1] == second) result += ' ';
    }
    return result;
}

std::string to_lower(std::string_view text) {
    std::string result(text);
    for (char& c : result) c = ascii_to_lower(c);
    return result;
}

std::string to_upper(std::string_view text) {
    std::string result(text);
    for (char& c : result) c = ascii_to_upper(c);
    return result;
}

int32_t to_int(std::string_view text, int32_t default_value) {
    if (text.empty()) return default_value;
    // strtol needs a terminating zero, which a view does not promise. A zero byte inside the text
    // ends the number there.
    std::string copy(text);
    long value = std::strtol(copy.c_str(), nullptr, 0);
    // long is wider here than the 32 bits these values have elsewhere: clamp as a
    // 32-bit strtol would on overflow.
    if (value > INT32_MAX) return INT32_MAX;
    if (value < INT32_MIN) return INT32_MIN;
    return static_cast<int32_t>(value);
}

double to_double(std::string_view text, double default_value) {
    if (text.empty()) return default_value;
    std::string copy(text);
    return std::atof(copy.c_str());
}

uint32_t parse_hex(std::string_view text) {
    std::size_t at = 0;
    while (at < text.size() && is_ascii_space(text[at])) ++at;
    uint64_t value = 0;
    for (; at < text.size(); ++at) {
        char c = text[at];
        int digit;
        if (c >= '0' && c <= '9') digit = c - '0';
        else if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
        else break;
        // Saturate rather than wrap: a wrapped chunk size would read as a different,
        // smaller one.
        value = value * 16 + static_cast<uint64_t>(digit);
        // Holding the value at 2^32 keeps the next step, at most 2^36 + 15, well within 64 bits
        // however many digits follow. The mark stays above the limit, so the final test still sees
        // the overflow.
        if (value > UINT32_MAX) value = UINT32_MAX + uint64_t{1};
    }
    return value > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(value);
}

bool parse_bool(std::string_view text, bool default_value) {
    std::string word = to_lower(trim(text));
    if (word.empty()) return default_value;
    // One-letter words are settled here; another single character matches none of the longer words
    // below and ends at the default.
    if (word.size() == 1) {
        switch (word[0]) {
            case '0': case 'f': case 'n': return false;
            case '1': case 't': case 'y': return true;
            default: break;
        }
    }
    if (word == "yes" || word == "true" || word == "on") return true;
    if (word == "no" || word == "false" || word == "off") return false;
    return default_value;
}

std::string format_bool(bool value) {
    return value ? "true" : "false";
}

std::string format_int(int32_t value) {
    return formatted("%d", value);
}

std::string format_uint(uint32_t value) {
    return formatted("%u", value);
}

std::string format_long(int32_t value) {
    return formatted("%ld", static_cast<long>(value));
}

std::string format_hex(uint32_t value) {
    return formatted("%lX", static_cast<unsigned long>(value));
}

std::string format_double(double value, int width, int precision) {
    // An explicit precision keeps its trailing zeros. A width pads with blanks on the left, or on
    // the right when it is negative.
    if (precision >= 0) return formatted("%*.*f", width, precision, value);
    std::string text = formatted("%*.*f", width, 6, value);
    std::size_t point = text.find('.');
    // Infinity and NaN print without a point and are returned as they are.
    if (point == std::string::npos) return text;
    std::size_t end = text.size();
    while (end > point + 1 && text[end - 1] == '0') --end;
    // Reached when no decimals remain, so the point goes as well: "3.000000" becomes "3", while
    // "2.500000" stops at "2.5". Zeros before the point are out of reach, so "100.000000" gives
    // "100".
    if (end == point + 1) --end;
    text.erase(end);
    return text;
}

std::string format_thousands(int32_t value) {
    std::string digits = formatted("%ld", static_cast<long>(value));
    std::size_t first = (!digits.empty() && digits[0] == '-') ? 1 : 0;
    std::string result;
    result.reserve(digits.size() + digits.size() / 3);
    for (std::size_t i = 0; i < digits.size(); ++i) {
        // A comma goes in wherever the digits left are a multiple of three: in "1234" at index 1,
        // three are left, giving "1,234". Comparing with first prevents a comma right after the
        // sign, so "-123456" becomes "-123,456".
        if (i > first && (digits.size() - i) % 3 == 0) result += ',';
        result += digits[i];
    }
    return result;
}

std::string escape_control_bytes(std::string_view text) {
    static constexpr char kHexDigits[] = "0123456789ABCDEF";
    std::string escaped;
    escaped.reserve(text.size());
    for (const char c : text) {
        // Unsigned, so that bytes from 0x80 up pass the range test instead of counting as
        // negative, and so that the shift below gives a valid digit index.
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x20 && byte != 0x7f) {
            escaped += c;
        } else if (c == '\r') {
            escaped += "\\r";
        } else if (c == '\n') {
            escaped += "\\n";
        } else if (c == '\t') {
            escaped += "\\t";
        } else {
            escaped += "\\x";
            escaped += kHexDigits[byte >> 4];
            escaped += kHexDigits[byte & 0xf];
        }
    }
    return escaped;
}

bool next_line(std::string_view text, std::string& line, std::size_t& position) {
    if (position >= text.size()) return false;
    std::size_t end = text.find_first_of("\r\n", position);
    if (end == std::string_view::npos) {
        line.assign(text.substr(position));
        position = text.size();
        return true;
    }
    line.assign(text.substr(position, end - position));
    position = end + 1;
    // CR LF counts as one line end. In "a\r\nb" the CR is at 1, position becomes 2, and skipping
    // the LF moves it to 3; without this step an empty line would appear between the two.
    if (text[end] == '\r' && position < text.size() && text[position] == '\n') ++position;
    return true;
}

bool split_key_value(std::string_view line, std::string& key, std::string& value) {
    const std::string_view trimmed = trim_view(line);
    // Tested after trimming, so an indented '#' starts a comment too. On each false return key and
    // value keep their previous contents.
    if (trimmed.empty() || trimmed[0] == '#') return false;
    // Splitting at the first '=' leaves later ones in the value: " Name = a=b " gives "name" and
    // "a=b". An empty key, as in "=x", is accepted.
    const std::size_t equals = trimmed.find('=');
    if (equals == std::string_view::npos) return false;
    // Assigned in place, so that a caller reading many lines reuses the two strings' room.
    key.assign(trim_view(trimmed.substr(0, equals)));
    for (char& c : key) c = ascii_to_lower(c);
    value.assign(trim_view(trimmed.substr(equals + 1)));
    return true;
}

bool breaks_line(std::string_view text) {
    // A plain scan: find_first_of looks each byte up in the set of three with a call.
    return std::any_of(text.begin(), text.end(), [](char c) { return c == '\r' || c == '\n' || c == '\0'; });
}

uint32_t string_hash(std::string_view text) {
    uint32_t hash = 0;
    for (char c : text) {
        // The cast through signed char fixes the result on platforms where plain char is unsigned:
        // byte 0xFF adds -1, which is 0xFFFFFFFF modulo 2^32. For "ab" the hash is 5 * 97 + 98 =
        // 583.
        hash = 5 * hash + static_cast<uint32_t>(static_cast<int32_t>(static_cast<signed char>(c)));
    }
    return hash;
}

uint32_t crc32_update(uint32_t value, const void* bytes, std::size_t n) {
    const unsigned char* at = static_cast<const unsigned char*>(bytes);
    for (std::size_t i = 0; i < n; ++i) {
        // The low byte of the register, mixed with the input, picks the entry, and the other 24
        // bits move down. The register is the whole state, so feeding the result back in continues
        // over the next piece as if both were one.
        value = kCrc32Table[(value ^ at[i]) & 0xFF] ^ (value >> 8);
    }
    return value;
}

uint32_t crc32_of_string(uint32_t value, std::string_view text) {
    return crc32_update(value, text.data(), text.size());
}

std::string base64_decode(std::string_view text) {
    return base64_decode(text.data(), text.size());
}

std::string base64_decode(const char* bytes, std::size_t n) {
    std::string result;
    // Four characters give three bytes; rounding up makes room for an incomplete last group.
    result.reserve((3 * n + 2) / 4);
    uint32_t group = 0;
    int count = 0;
    for (std::size_t i = 0; i < n; ++i) {
        int value = kBase64Table[static_cast<unsigned char>(bytes[i])];
        // Skipped bytes do not count towards a group, so line breaks may fall anywhere and data
        // after a '=' is still decoded.
        if (value < 0) continue;
        group = (group << 6) | static_cast<uint32_t>(value);
        if (++count == 4) {
            result += static_cast<char>((group >> 16) & 0xFF);
            result += static_cast<char>((group >> 8) & 0xFF);
            result += static_cast<char>(group & 0xFF);
            group = 0;
            count = 0;
        }
    }
    // Two values hold 12 bits, of which the upper 8 are a byte: "TQ==" gives "M". A single
    // left-over value has just 6 bits and adds nothing.
    if (count == 2) {
        result += static_cast<char>((group >> 4) & 0xFF);
    } else if (count == 3) {
        // Three values hold 18 bits, so two bytes are taken and the lowest 2 bits dropped: "TWE="
        // gives "Ma".
        result += static_cast<char>((group >> 10) & 0xFF);
        result += static_cast<char>((group >> 2) & 0xFF);
    }
    return result;
}

}  // namespace vesk
