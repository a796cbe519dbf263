#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "foundation/web/url.h"

namespace vesk {

// The service identifiers of the rating vocabularies whose ratings name a category; a label's
// service is tested against them as prefixes, in this order.
inline constexpr std::string_view kSafeSurfService = "http://www.classify.org/safesurf/";
inline constexpr std::string_view kIcraVersion1Service = "http://www.icra.org/ratingsv01.html";
inline constexpr std::string_view kIcraVersion2Service = "http://www.icra.org/ratingsv02.html";
// Any other version of the same vocabulary.
inline constexpr std::string_view kIcraService = "http://www.icra.org/ratingsv";

// The categories that ratings map to, the higher number winning: 1 "Sports", 2 "News",
// 3 "Tobacco", 4 "Alcohol", 5 "Gambling", 6 "Drugs", 7 "Weapons", 8 "Hate", 9 "Adult"; ""
// for any other number.
std::string pics_category_name(int32_t number);

// The category numbers of one rating (key lower-cased, value as read) in each vocabulary; 0
// for none.
int32_t rating_category_scheme1(std::string_view key, std::string_view value);  // SafeSurf
int32_t rating_category_scheme2(std::string_view key, std::string_view value);  // ICRA, version 1
int32_t rating_category_scheme3(std::string_view key, std::string_view value);  // ICRA, version 2
int32_t rating_category_scheme4(std::string_view key, std::string_view value);  // ICRA, other versions

// Reads a PICS-1.1 label list (a "PICS-Label" header or meta tag text) in a simplified form
// of the grammar: "(", a "PICS-" version, then a service identifier, options, "labels" (or
// "l") and pairs of which "for" names the labelled URL and "ratings" opens a list of rating
// pairs. Malformed text yields nothing; every read is one pass over the text. A short-lived
// local object of one thread; the text must outlive it.
class PicsLabelReader {
public:
    // Opens the list: the text must start with "(" and a token beginning "pics-" (any case).
    // "for" targets are completed from the document URL.
    PicsLabelReader(const Url& document, std::string_view text);

    // The highest category that the ratings of the whole text map to ("" for none) and the
    // URL of the last "for" (the document without one); true when a ratings list was closed.
    // False, with nothing set, once the text gave its labels or when it is malformed.
    bool read_label(Url& target, std::string& category);

private:
    void skip_spaces();
    // The next token: a quoted string (without its quotes), "(" or ")", or a word up to a
    // blank or parenthesis; false at the end of the text.
    bool next_token(std::string& token);
    // A key (lower-cased) and its value; false when the text ends before both.
    bool read_pair(std::string& key, std::string& value);

    std::string_view text_;
    size_t cursor_ = 0;
    bool valid_ = false;
    Url document_;
};

}  // namespace vesk
