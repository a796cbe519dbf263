/*
 * Turns a PICS label list into one content category. The constructor checks the opening and leaves
 * the cursor before the service identifier; read_label walks on from there, picks a vocabulary by
 * the service's prefix and hands each rating pair to that vocabulary's function, keeping the
 * highest number. The cursor only moves forward, so a reader serves one read_label call. valid_
 * first permits that call, then records whether a ratings list was closed.
 */
#include "filtering/pics_label_reader.h"

#include <algorithm>
#include <array>

#include "foundation/text/text_util.h"

namespace vesk {

namespace {

// The numbers double as ranks and as indexes into kCategoryNames: read_label keeps the largest, so
// ratings that give both 8 and 9 end as Adult.
constexpr int32_t kSports = 1;
constexpr int32_t kNews = 2;
constexpr int32_t kTobacco = 3;
constexpr int32_t kAlcohol = 4;
constexpr int32_t kGambling = 5;
constexpr int32_t kDrugs = 6;
constexpr int32_t kWeapons = 7;
constexpr int32_t kHate = 8;
constexpr int32_t kAdult = 9;

constexpr std::array<const char*, 10> kCategoryNames{
    "", "Sports", "News", "Tobacco", "Alcohol", "Gambling", "Drugs", "Weapons", "Hate", "Adult"};

// A single character other than "0": the rating is set.
bool rated(std::string_view value) { return value.size() == 1 && value[0] != '0'; }

// The category of an "o" rating key of an ICRA vocabulary, by its second letter, from a
// table for the letters a to h (0 for none).
int32_t other_topic(char letter, const std::array<int32_t, 8>& by_letter) {
    if (letter < 'a' || letter > 'h') return 0;
    return by_letter[static_cast<size_t>(letter - 'a')];
}

bool is_one_of(char c, std::string_view set) { return set.find(c) != std::string_view::npos; }

// The general ICRA prefix also begins both versioned ones, so it must be tested last: a service
// with "ratingsv02.html" gives 3, one with "ratingsv03.html" falls through to 4.
int32_t scheme_of(std::string_view service) {
    if (text_starts_with(service, kSafeSurfService)) return 1;
    if (text_starts_with(service, kIcraVersion1Service)) return 2;
    if (text_starts_with(service, kIcraVersion2Service)) return 3;
    if (text_starts_with(service, kIcraService)) return 4;
    return 0;
}

int32_t rating_category(int32_t scheme, std::string_view key, std::string_view value) {
    switch (scheme) {
        case 1: return rating_category_scheme1(key, value);
        case 2: return rating_category_scheme2(key, value);
        case 3: return rating_category_scheme3(key, value);
        case 4: return rating_category_scheme4(key, value);
        default: return 0;
    }
}

}  // namespace

std::string pics_category_name(int32_t number) {
    if (number < 0 || static_cast<size_t>(number) >= kCategoryNames.size()) return "";
    return kCategoryNames[static_cast<size_t>(number)];
}

// Each topic, the key's seventh character, has its own threshold: "ss~~003" gives Adult from level
// 4 and 0 at level 3. The letters are matched in lower case, so the caller must fold the key
// first.
int32_t rating_category_scheme1(std::string_view key, std::string_view value) {
    if (key.size() != 7 || !text_starts_with(key, "ss~~00")) return 0;
    if (value.size() != 1 || value[0] < '1' || value[0] > '9') return 0;
    int level = value[0] - '0';
    char topic = key[6];
    if (topic == '0') return level >= 7 ? kAdult : 0;
    if (topic == '1') return level >= 8 ? kAdult : 0;
    if (is_one_of(topic, "24569")) return level >= 5 ? kAdult : 0;
    if (topic == '3') return level >= 4 ? kAdult : 0;
    if (topic == '7') return level >= 5 ? kHate : 0;
    if (topic == '8') return level >= 6 ? kDrugs : 0;
    if (topic == 'a') return level >= 2 ? kGambling : 0;
    return 0;
}

int32_t rating_category_scheme2(std::string_view key, std::string_view value) {
    if (key.size() != 1 || !rated(value)) return 0;
    if (is_one_of(key[0], "lns")) return kAdult;
    if (key[0] == 'v') return kHate;
    return 0;
}

// For n and v only second characters up to 'i' count: "ni" gives Adult, "nj" gives 0. The signed
// char cast makes bytes above 127 compare as negative whether or not plain char is signed.
int32_t rating_category_scheme3(std::string_view key, std::string_view value) {
    if (!rated(value) || key.size() != 2 || key[1] == 'z') return 0;
    static constexpr std::array<int32_t, 8> kOther{kTobacco, kAlcohol, kDrugs, kGambling, kWeapons, kHate, 0, kAdult};
    if (key[0] == 'l') return kAdult;
    if ((key[0] == 'n' || key[0] == 'v') && static_cast<signed char>(key[1]) <= 'i') return kAdult;
    if (key[0] == 'o') return other_topic(key[1], kOther);
    return 0;
}

// Takes keys of one or two characters. Its "o" table differs from that of scheme 3: "od" is
// Weapons here and Gambling there, so the two can't be shared.
int32_t rating_category_scheme4(std::string_view key, std::string_view value) {
    if (!rated(value)) return 0;
    if (key.size() == 1) {
        if (is_one_of(key[0], "lns")) return kAdult;
        return key[0] == 'v' ? kHate : 0;
    }
    if (key.size() != 2 || key[1] == 'z') return 0;
    static constexpr std::array<int32_t, 8> kOther{kTobacco, kAlcohol, kDrugs, kWeapons, kGambling, 0, 0, kHate};
    if (is_one_of(key[0], "lns")) return kAdult;
    if (key[0] == 'v') return kHate;
    if (key[0] == 'o') return other_topic(key[1], kOther);
    if (key == "xd") return kSports;
    if (key == "xe") return kNews;
    return 0;
}

PicsLabelReader::PicsLabelReader(const Url& document, std::string_view text) : text_(text), document_(document) {
    std::string token;
    if (!next_token(token) || token != "(") return;
    if (!next_token(token) || !text_starts_with_nocase(token, "pics-")) return;
    valid_ = true;
}

void PicsLabelReader::skip_spaces() {
    while (cursor_ < text_.size() && is_ascii_space(text_[cursor_])) ++cursor_;
}

bool PicsLabelReader::next_token(std::string& token) {
    token.clear();
    skip_spaces();
    if (cursor_ >= text_.size()) return false;
    char c = text_[cursor_];
    if (c == '"') {
        size_t close = text_.find('"', cursor_ + 1);
        size_t end = close == std::string_view::npos ? text_.size() : close;
        token.assign(text_.substr(cursor_ + 1, end - cursor_ - 1));
        cursor_ = close == std::string_view::npos ? end : end + 1;
        return true;
    }
    if (c == '(' || c == ')') {
        token.assign(1, c);
        ++cursor_;
        return true;
    }
    // The current byte is no blank or parenthesis, so a word has at least one byte and the cursor
    // moves on.
    size_t begin = cursor_;
    while (cursor_ < text_.size() && text_[cursor_] != '(' && text_[cursor_] != ')' && !is_ascii_space(text_[cursor_]))
        ++cursor_;
    token.assign(text_.substr(begin, cursor_ - begin));
    return true;
}

bool PicsLabelReader::read_pair(std::string& key, std::string& value) {
    if (!next_token(key)) return false;
    // Only the key is folded; the value may be a URL, whose path is case-sensitive.
    key = to_lower(key);
    return next_token(value);
}

bool PicsLabelReader::read_label(Url& target, std::string& category) {
    if (!valid_) return false;
    valid_ = false;
    target = document_;
    int32_t best = 0;
    std::string service;
    std::string token;
    std::string key;
    std::string value;
    int32_t scheme = 0;
    bool labels = false;
    if (next_token(service)) {
        if (!text_starts_with(service, "http://")) return false;
        scheme = scheme_of(service);
        while (next_token(token)) {
            if (token == "labels" || token == "l") {
                labels = true;
                break;
            }
        }
    }
    // Pairs with other keys are read and dropped. With the version 1 service, "l r (n 1 v 1))"
    // gives 9 and 8, so Adult; the inner ")" closes the list, and the outer one is a key without a
    // value, which ends the loop.
    while (labels && read_pair(key, value)) {
        if (key == "for" || key == "f") {
            target = Url(value, false);
            target.resolve(document_);
        } else if (key == "ratings" || key == "r") {
            if (value != "(") {
                // A malformed label ends the reading: what follows is no label list.
                valid_ = false;
                return false;
            }
            for (;;) {
                if (!next_token(key)) {
                    labels = false;
                    break;
                }
                if (key == ")") {
                    valid_ = true;
                    break;
                }
                if (!next_token(value)) return valid_;
                // A key without a value is dropped, and the list still counts as closed.
                if (value == ")") {
                    valid_ = true;
                    break;
                }
                // These keys come straight from next_token, not from read_pair, so they are folded
                // here.
                best = std::max(best, rating_category(scheme, to_lower(key), value));
            }
        }
    }
    category = pics_category_name(best);
    return valid_;
}

}  // namespace vesk
