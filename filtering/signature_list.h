#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vesk {

// An ASCII letter or digit: the bytes that make up a word for signature matching.
bool is_word_char(char c);

// Short marker texts (signatures) and the search for them in page text. A signature matches
// ignoring case, only as whole words: it ends where the text ends or where a word ends (its last
// byte or the byte after it is no word byte), and it is tried only where a word begins or at a
// byte that is no word byte. Entries are bucketed by their first two bytes, case folded; the
// newest entry of a bucket is tried first. A value: filters share one list read-only between
// requests, so every const operation may run on many threads at once.
class SignatureList {
public:
    static constexpr size_t kBucketCount = 1024;

    SignatureList();

    // No entries.
    void clear();
    // Appends the text as a signature; a text shorter than 2 bytes is ignored. Duplicates stay.
    void add(std::string_view text);

    // A signature anywhere in the text; its text goes to `match`. False for less than 2 bytes.
    bool find_in_text(const char* text, size_t length, std::string& match) const;
    bool find_in_string(std::string_view text, std::string& match) const;
    // A signature at the first byte of the text only.
    bool match_at_start(std::string_view text, std::string& match) const;

    size_t size() const { return entries_.size(); }
    bool empty() const { return entries_.empty(); }
    // The text of entry i (in the order added); i below size().
    const std::string& entry_text(size_t i) const { return entries_[i].text; }

private:
    struct SignatureEntry {
        std::string text;
        // The next older entry of the same bucket; -1 at the end.
        int32_t next;
    };

    static size_t bucket_of(char c0, char c1);
    bool match_bucket(const char* text, size_t length, size_t bucket, std::string& match) const;

    std::vector<SignatureEntry> entries_;
    // The newest entry of each bucket; -1 for an empty bucket.
    std::array<int32_t, kBucketCount> buckets_;
};

}  // namespace vesk
