/*
 * Decodes character references in a single pass from left to right. The main loop copies bytes
 * until it meets an '&', then hands the position after it to the numeric or the named decoder.
 * That decoder appends the result to the shared output and returns how many bytes it consumed, or
 * appends nothing and returns 0, which leaves the '&' as plain text. Decoded output is not scanned
 * again, so "&amp;lt;" becomes "&lt;" and not "<".
 */
#include "foundation/web/html_references.h"

#include <cstdint>

#include "foundation/text/text_util.h"

namespace vesk {

namespace {

struct NamedReference {
    std::string_view name;
    char character;
    // Browsers take the name without its ';' too.
    bool legacy;
};

// Names match by exact case: "Tab" is found, "tab" is not. No legacy name is a prefix of a
// different one, so the order of entries doesn't affect the result.
constexpr NamedReference kNamedReferences[] = {
    {"amp", '&', true},     {"AMP", '&', true},     {"lt", '<', true},        {"LT", '<', true},
    {"gt", '>', true},      {"GT", '>', true},      {"quot", '"', true},      {"QUOT", '"', true},
    {"apos", '\'', false},  {"Tab", '\t', false},   {"NewLine", '\n', false}, {"colon", ':', false},
    {"semi", ';', false},   {"comma", ',', false},  {"period", '.', false},   {"sol", '/', false},
    {"bsol", '\\', false},  {"lpar", '(', false},   {"rpar", ')', false},     {"equals", '=', false},
    {"excl", '!', false},   {"num", '#', false},    {"plus", '+', false},     {"quest", '?', false},
    {"commat", '@', false}, {"lsqb", '[', false},   {"rsqb", ']', false},     {"lcub", '{', false},
    {"rcub", '}', false},   {"grave", '`', false},  {"verbar", '|', false},   {"ast", '*', false},
    {"percnt", '%', false}, {"dollar", '$', false}, {"Hat", '^', false},      {"lowbar", '_', false},
};

constexpr uint32_t kReplacementCharacter = 0xFFFD;
constexpr uint32_t kBeyondUnicode = 0x110000;

bool is_hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

bool is_alphanumeric(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Expects a hex digit; decode_numeric checks each byte first and uses this for decimal digits too.
uint32_t hex_value(char c) {
    if (c >= '0' && c <= '9') return static_cast<uint32_t>(c - '0');
    return static_cast<uint32_t>(ascii_to_lower(c) - 'a' + 10);
}

void append_utf8(std::string& out, uint32_t code) {
    if (code == 0 || code >= kBeyondUnicode || (code >= 0xD800 && code <= 0xDFFF)) code = kReplacementCharacter;
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        out += static_cast<char>(0xC0 | (code >> 6));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        // For example, 0xFFFD comes out as EF BF BD.
        out += static_cast<char>(0xE0 | (code >> 12));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (code >> 18));
        out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
}

// A numeric reference starting at text[at] == '#'; the bytes it took, 0 when none.
size_t decode_numeric(std::string_view text, size_t at, std::string& out) {
    size_t i = at + 1;
    bool hex = i < text.size() && (text[i] == 'x' || text[i] == 'X');
    if (hex) ++i;
    size_t digits_start = i;
    uint32_t code = 0;
    for (; i < text.size() && (hex ? is_hex_digit(text[i]) : (text[i] >= '0' && text[i] <= '9')); ++i) {
        // Once the code reaches the limit, further digits are consumed but not added. The largest
        // possible result is 0x10FFFF * 16 + 15, which fits 32 bits, so a long number can't wrap
        // round to a valid character.
        if (code < kBeyondUnicode) code = code * (hex ? 16 : 10) + hex_value(text[i]);
    }
    // "&#;" and "&#x" have no digits and stay literal.
    if (i == digits_start) return 0;
    if (i < text.size() && text[i] == ';') ++i;
    append_utf8(out, code);
    return i - at;
}

// A named reference starting at text[at] (the byte after '&'); the bytes it took, 0 when none.
size_t decode_named(std::string_view text, size_t at, std::string& out) {
    size_t end = at;
    while (end < text.size() && is_alphanumeric(text[end])) ++end;
    std::string_view name = text.substr(at, end - at);
    bool closed = end < text.size() && text[end] == ';';
    for (const NamedReference& reference : kNamedReferences) {
        if (closed && name == reference.name) {
            out += reference.character;
            return name.size() + 1;
        }
    }
    // Without an exact match ending in ';', a legacy name may match just the start of the run:
    // "&ltb;" yields '<' and takes 2 bytes, then "b;" is copied as text.
    for (const NamedReference& reference : kNamedReferences) {
        if (reference.legacy && text_starts_with(name, reference.name)) {
            out += reference.character;
            return reference.name.size();
        }
    }
    return 0;
}

}  // namespace

std::string decode_character_references(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        // A final '&' is copied here, which keeps text[i + 1] below in range.
        if (text[i] != '&' || i + 1 == text.size()) {
            out += text[i++];
            continue;
        }
        size_t taken = text[i + 1] == '#' ? decode_numeric(text, i + 1, out) : decode_named(text, i + 1, out);
        if (taken == 0) {
            out += text[i++];
        } else {
            // The 1 is for the '&', which the decoders don't count.
            i += 1 + taken;
        }
    }
    return out;
}

}  // namespace vesk
