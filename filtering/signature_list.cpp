/*
 * Finds short marker texts in page text through a table of 1024 buckets keyed by the first two
 * bytes. Each bucket heads a chain of indexes into entries_, which add extends at the front and
 * match_bucket walks until an entry fits. The find methods choose the positions worth trying, and
 * match_bucket checks the whole text and the word end.
 */
#include "filtering/signature_list.h"

#include "foundation/text/text_util.h"

namespace vesk {

namespace {

constexpr std::array<bool, 256> make_word_table() {
    std::array<bool, 256> table{};
    for (int c = '0'; c <= '9'; ++c) table[c] = true;
    for (int c = 'a'; c <= 'z'; ++c) table[c] = true;
    for (int c = 'A'; c <= 'Z'; ++c) table[c] = true;
    return table;
}

constexpr std::array<bool, 256> kWordChars = make_word_table();

}  // namespace

// The cast keeps bytes above 127 from becoming negative indexes where char is signed.
bool is_word_char(char c) { return kWordChars[static_cast<unsigned char>(c)]; }

// Index 0 is a real entry, so empty buckets need -1.
SignatureList::SignatureList() { buckets_.fill(-1); }

void SignatureList::clear() {
    entries_.clear();
    buckets_.fill(-1);
}

// For example "ad" and "AD" both give 1 * 32 + 4 = 36. Other bytes can collide too ('1' and 'Q'
// both give 17), so a bucket hit still needs the full comparison.
size_t SignatureList::bucket_of(char c0, char c1) {
    // The low five bits make the bucket the same for both cases of a letter.
    return (static_cast<unsigned char>(c0) & 31u) * 32u + (static_cast<unsigned char>(c1) & 31u);
}

void SignatureList::add(std::string_view text) {
    if (text.size() < 2) return;
    size_t bucket = bucket_of(text[0], text[1]);
    // The old head becomes the new entry's next. Links are indexes, so they survive the vector's
    // growth.
    entries_.push_back(SignatureEntry{std::string(text), buckets_[bucket]});
    buckets_[bucket] = static_cast<int32_t>(entries_.size() - 1);
}

bool SignatureList::match_bucket(const char* text, size_t length, size_t bucket, std::string& match) const {
    for (int32_t i = buckets_[bucket]; i >= 0; i = entries_[i].next) {
        const std::string& signature = entries_[i].text;
        size_t n = signature.size();
        if (!starts_with_nocase(std::string_view(text, length), signature.data(), n)) continue;
        // "ad" matches in "ad-1" but not in "adult". Testing n == length first keeps text[n]
        // inside the text.
        if (n == length || !is_word_char(text[n - 1]) || !is_word_char(text[n])) {
            match = signature;
            return true;
        }
    }
    return false;
}

bool SignatureList::find_in_text(const char* text, size_t length, std::string& match) const {
    if (length < 2 || entries_.empty()) return false;
    // The first position has no byte before it, so it is tried outside the loop.
    if (match_bucket(text, length, bucket_of(text[0], text[1]), match)) return true;
    for (size_t p = 1; p + 2 <= length; ++p) {
        // Two word bytes in a row mean p lies inside a word, where no signature may begin.
        if (is_word_char(text[p - 1]) && is_word_char(text[p])) continue;
        size_t bucket = bucket_of(text[p], text[p + 1]);
        if (buckets_[bucket] >= 0 && match_bucket(text + p, length - p, bucket, match)) return true;
    }
    return false;
}

bool SignatureList::find_in_string(std::string_view text, std::string& match) const {
    return find_in_text(text.data(), text.size(), match);
}

bool SignatureList::match_at_start(std::string_view text, std::string& match) const {
    if (text.size() < 2) return false;
    return match_bucket(text.data(), text.size(), bucket_of(text[0], text[1]), match);
}

}  // namespace vesk
