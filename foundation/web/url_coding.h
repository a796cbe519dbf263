#pragma once

#include <string>
#include <string_view>

namespace vesk {

// Character classes and the percent codings of URLs and form data. Pure functions; any thread.

// 0 to 15 for '0'-'9', 'a'-'f' and 'A'-'F'; -1 for every other byte.
int hex_digit_value(char c);

// Letters, digits and ! " $ ' ( ) * + , - . _ ; every other byte is unsafe.
bool is_url_safe_char(char c);
// is_url_safe_char, or one of & / =.
bool is_path_safe_char(char c);

// '+' gives a blank and "%XX" the byte XX; a '%' without two hexadecimal digits gives '_' and
// takes up to two following characters with it. Every other byte is copied.
std::string url_decode(std::string_view text);

// Appends "%XX" of the byte (upper-case hexadecimal digits).
void append_escaped(std::string& out, char c);

// A blank becomes '+', a URL-safe byte other than '+' stays, every other byte becomes "%XX"
// (upper case): url_decode gives the text back.
std::string form_encode(std::string_view text);

// A path-safe byte stays, every other byte (the blank included) becomes "%XX" (upper case).
std::string path_encode(std::string_view text);

} // namespace vesk
