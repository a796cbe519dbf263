#include "foundation/web/url_coding.h"

namespace vesk {

namespace {

constexpr char kHexDigits[] = "0123456789ABCDEF";

} // namespace

void append_escaped(std::string& out, char c) {
    const auto byte = static_cast<unsigned char>(c);
    out += '%';
    out += kHexDigits[byte >> 4];
    out += kHexDigits[byte & 15];
}

int hex_digit_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool is_url_safe_char(char c) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
    switch (c) {
    case '!': case '"': case '$': case '\'': case '(': case ')':
    case '*': case '+': case ',': case '-': case '.': case '_':
        return true;
    default:
        return false;
    }
}

bool is_path_safe_char(char c) {
    return is_url_safe_char(c) || c == '&' || c == '/' || c == '=';
}

std::string url_decode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
        const char c = text[i];
        if (c == '+') {
            out += ' ';
            ++i;
        } else if (c == '%') {
            const int high = i + 1 < text.size() ? hex_digit_value(text[i + 1]) : -1;
            const int low = i + 2 < text.size() ? hex_digit_value(text[i + 2]) : -1;
            if (high >= 0 && low >= 0) {
                out += static_cast<char>(high * 16 + low);
            } else {
                // A broken escape takes the two characters that should have been its digits.
                out += '_';
            }
            i += 3;
        } else {
            out += c;
            ++i;
        }
    }
    return out;
}

std::string form_encode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        // A blank is written as '+', so a '+' of the text must be escaped to read back as one.
        if (c == ' ')
            out += '+';
        else if (is_url_safe_char(c) && c != '+')
            out += c;
        else
            append_escaped(out, c);
    }
    return out;
}

std::string path_encode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        if (is_path_safe_char(c))
            out += c;
        else
            append_escaped(out, c);
    }
    return out;
}

} // namespace vesk
