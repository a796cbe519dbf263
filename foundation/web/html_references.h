#pragma once

#include <string>
#include <string_view>

namespace vesk {

// The text as a browser reads it from an attribute value or a text run, with its character
// references replaced: numeric ones ("&#39;", "&#x27", with or without the ';'; references to
// nothing, to a surrogate or past U+10FFFF give U+FFFD, other characters beyond ASCII come out
// in UTF-8), the named ones that stand for ASCII punctuation, tab and line feed (with the ';'),
// and "&amp", "&lt", "&gt" and "&quot" in both cases also without it. Other text stays as it
// is. Meant for checking what a value will mean to a browser; any thread.
std::string decode_character_references(std::string_view text);

}  // namespace vesk
