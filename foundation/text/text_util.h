#pragma once

// Free functions on byte strings (8-bit, no encoding assumed). Every case rule is
// ASCII: only 'A'..'Z' and 'a'..'z' have a case, and bytes of 0x80 and above are
// never white space. All functions are pure and may be called from any thread.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace vesk {

// Blank, tab, line feed, vertical tab, form feed or carriage return.
bool is_ascii_space(char c);
// 'A'..'Z' turned into 'a'..'z'; every other byte unchanged. Inline, as loops over whole texts
// call it for every byte.
inline char ascii_to_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
// 'a'..'z' turned into 'A'..'Z'; every other byte unchanged.
char ascii_to_upper(char c);

// Case-sensitive tests.
bool text_starts_with(std::string_view text, std::string_view prefix);
// False when the text is shorter than the suffix.
bool text_ends_with(std::string_view text, std::string_view suffix);
bool text_contains(std::string_view text, std::string_view part);

// Case-insensitive tests.
bool text_starts_with_nocase(std::string_view text, std::string_view prefix);
bool text_contains_nocase(std::string_view text, std::string_view part);
// Same length and the same bytes under case folding.
bool text_equals_nocase(std::string_view a, std::string_view b);
// True for n = 0; otherwise the first n bytes are equal under case folding, a zero
// byte (in both) ending the comparison as in the C library's strncasecmp.
bool equal_nocase_n(const char* a, const char* b, std::size_t n);
// The text is at least n long and its first n bytes equal `bytes` under case folding.
bool starts_with_nocase(std::string_view text, const char* bytes, std::size_t n);
// The n bytes occur under case folding at some position from `start` on; false when
// start + n exceeds the length.
bool contains_nocase(std::string_view text, std::size_t start, const char* bytes, std::size_t n);
// The first position from `start` on where the n bytes occur under case folding, or -1.
int find_nocase(std::string_view text, std::size_t start, const char* bytes, std::size_t n);

// The text without the white space at both ends; a view into `text`.
std::string_view trim_view(std::string_view text);

// Conversions; each gives a new string.
std::string trim(std::string_view text);
std::string to_lower(std::string_view text);
std::string to_upper(std::string_view text);
// The text with a blank put after every `first` byte that the `second` byte follows, so that
// the pair ("--", "*/") no longer occurs in it.
std::string separate_pairs(std::string_view text, char first, char second);

// The default for an empty text; otherwise strtol of the whole text with base 0
// ("0x1F" is 31, "010" is 8, "12abc" is 12, "abc" is 0), clamped to 32 bits.
int32_t to_int(std::string_view text, int32_t default_value);
// The default for an empty text; otherwise atof of the text.
double to_double(std::string_view text, double default_value);
// White space skipped, then hexadecimal digits of either case up to the first other
// byte; 0 when there is none. A value beyond 32 bits gives 0xFFFFFFFF.
uint32_t parse_hex(std::string_view text);
// Trimmed and lower-cased: "1", "t", "y", "yes", "true", "on" give true; "0", "f",
// "n", "no", "false", "off" give false; anything else (empty too) the default.
bool parse_bool(std::string_view text, bool default_value);

// "true" or "false".
std::string format_bool(bool value);
// "%d".
std::string format_int(int32_t value);
// "%u".
std::string format_uint(uint32_t value);
// "%ld" of a 32-bit value.
std::string format_long(int32_t value);
// Upper-case hexadecimal digits, no prefix, no leading zeros.
std::string format_hex(uint32_t value);
// "%*.*f"; a negative precision prints six digits, then drops trailing zeros and a
// point left without digits (2.5, 3, 100).
std::string format_double(double value, int width, int precision);
// Decimal with "," before every third digit from the right (1,234). Meant for
// non-negative values; a negative value keeps its '-' in front of the groups.
std::string format_thousands(int32_t value);

// The text with every control byte (0x00..0x1F and DEL) written as an escape that a reader
// recognises: \r, \n and \t for CR, LF and tab, \xHH (upper-case hex) for the others.
// Every other byte, backslashes and UTF-8 sequences included, stays as it is, so ordinary
// text comes back unchanged. For outside text put into a line of a log.
std::string escape_control_bytes(std::string_view text);

// Gives the line that starts at `position` (without its line end: CR LF, LF or a lone
// CR) and moves `position` past the line end; false when `position` is at or past
// the end of the text. A text ending with a line end gives no further empty line.
bool next_line(std::string_view text, std::string& line, std::size_t& position);
// For a trimmed line that is not empty, does not start with '#' and holds a '=':
// the key before the first '=' (trimmed, lower case) and the value after it
// (trimmed, may hold '=' or be empty), and true. False otherwise. The line must not be a
// view into key or value.
bool split_key_value(std::string_view line, std::string& key, std::string& value);
// True when the text holds a CR, LF or NUL: written into a line of a data file it would
// end the line early or cut it short.
bool breaks_line(std::string_view text);

// h = 5 * h + c over the bytes, each taken as signed 8-bit, from 0, modulo 2^32.
// The hash of every string-keyed hash map.
uint32_t string_hash(std::string_view text);
// Table CRC-32 (reflected, polynomial 0xEDB88320) chained from `value`, without the
// usual inversion before and after.
uint32_t crc32_update(uint32_t value, const void* bytes, std::size_t n);
uint32_t crc32_of_string(uint32_t value, std::string_view text);
// Standard base64 alphabet; every other byte ('=', white space) is skipped and an
// incomplete last group gives the bytes its values complete.
std::string base64_decode(std::string_view text);
std::string base64_decode(const char* bytes, std::size_t n);

// Hash functor for std::unordered_map / std::unordered_set keyed by std::string.
struct StringHash {
    std::size_t operator()(std::string_view text) const { return string_hash(text); }
};

}  // namespace vesk
