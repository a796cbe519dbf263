#pragma once

#include <bitset>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/runtime/critical_section.h"

namespace vesk {

class CategoryCache;
class Stream;

// Flags of CategoryManager::score_text.
constexpr int kScoreSkipMarkup = 1;     // skip words right after '&' or '<' (entity and tag names)
constexpr int kScoreRecordMatches = 2;  // record a WordMatch for every hit

// The size of a category's set of seen words: distinct words whose hash falls on the same
// bit count as repeats of each other.
constexpr size_t kSeenWordBits = 223;

// One hit of a page word on a dictionary word form.
struct WordMatch {
    int32_t position = 0;  // offset of the page word in the scored text
    int32_t length = 0;    // its length
    std::string form;      // the form's word, with "*" appended for a prefix form
    int32_t weight = 0;    // 1 weak, 2 normal, 3 strong
};

// How a text scored in one category: A strong counts, B weak counts, C repeats, and the
// score in percent (100 and more can win).
struct CategoryScore {
    std::string name;
    int32_t score = 0;
    int32_t strong = 0;
    int32_t weak = 0;
    int32_t repeats = 0;
    std::bitset<kSeenWordBits> seen;
    std::vector<WordMatch> matches;
};

// The scores of one text in every category, in dictionary order, and the winner (-1 for
// none). Reusing one object for many texts keeps its storage.
struct CategoryScores {
    // The score of the category named so (ignoring case); null when there is none.
    const CategoryScore* find(std::string_view name) const;
    // The winner's name; "" without a winner.
    std::string winner_name() const;

    int32_t winner = -1;
    std::vector<CategoryScore> scores;
    // Which set of category names `scores` holds (0 for none yet); set by score_text.
    uint64_t names_generation = 0;
};

// Whether the text holds a byte that can start a dictionary word (an ASCII letter or digit, or
// a byte from 0x80 on): score_text finds no word in any other text. Any thread.
bool holds_word_start(std::string_view text);

// The content-category dictionary read from categories.cfg: named categories with a minimum
// score and a priority, weighted dictionary words (whole words, prefix forms and English
// inflections), domains and domain templates. It names the category of a host
// (categorize_host) and of a page text (score_text), and remembers both answers per host in
// its category cache.
//
// Every operation takes the dictionary's lock for its whole run and may be called from any
// thread; categorize_host and score_text take the cache's lock inside it (lock order:
// dictionary, then cache). Loading replaces the whole dictionary.
class CategoryManager {
public:
    // A dictionary that holds the one category "Unknown"; answers are remembered in `cache`,
    // which must outlive it.
    explicit CategoryManager(CategoryCache* cache);
    ~CategoryManager();
    CategoryManager(const CategoryManager&) = delete;
    CategoryManager& operator=(const CategoryManager&) = delete;

    // Resets the dictionary and reads the file; a missing or unreadable file leaves it reset.
    // Always true.
    bool load_file(const std::string& path);
    // Resets the dictionary and reads every line of categories.cfg from the stream; logs at
    // DEBUG how much it holds. Always true.
    bool load(Stream& lines);
    // Back to the one category "Unknown" (minimum score 10, priority 0), fingerprint 0.
    void reset();

    // The category of a host: the cached one, else the longest domain entry that the host
    // ends with, replaced by a matching domain template of strictly higher priority; a found
    // category is cached for the host. "" when nothing matches.
    std::string categorize_host(const std::string& host);
    // Scores the text's words (up to a NUL byte) in every category into `scores`; true when a
    // category won (a score of 100 or more, the highest, the first on a tie), whose name is
    // then cached for `key` unless the key is empty. `flags` are kScore... values.
    bool score_text(const std::string& key, std::string_view text, CategoryScores& scores, int flags);

    int32_t category_count();
    // The name of the category at the index; "" out of range.
    std::string category_name(int32_t index);
    // Chained crc32_of_string of the key and the value of every handled line of the last load.
    uint32_t fingerprint();
    // How many word forms, domains and domain templates the dictionary holds.
    size_t word_form_count();
    size_t domain_count();
    size_t template_count();

private:
    struct Category {
        std::string name;
        int32_t min_score = 10;
        int32_t priority = 0;
    };
    struct WordEntry {
        int32_t category;
        int32_t weight;  // 1 weak, 2 normal, 3 strong
        bool whole;      // false for a prefix form
        bool stem;       // inflected forms wanted
    };
    struct WordForm {
        std::string word;  // lower case
        int32_t next;      // the next form of the same bucket, -1 at the end
        std::vector<WordEntry> entries;
    };
    struct DomainEntry {
        std::string text;  // as written
        int32_t next;      // the next entry of the same bucket, -1 at the end
        int32_t category;
    };

    // All of these run with the lock held.
    void reset_locked();
    void parse_line(const std::string& key, const std::string& value);
    void begin_category(const std::string& name);
    void add_words(std::string_view value);
    bool add_word_form(const std::string& word, const WordEntry& entry);
    void add_domain(const std::string& value);
    bool occupied(uint32_t bucket) const { return (occupied_buckets_[bucket >> 6] >> (bucket & 63)) & 1; }
    // Whether a whole-word form's first three bytes fall on the prefix bucket.
    bool starts_whole_form(uint32_t prefix_bucket) const {
        return (whole_form_starts_[prefix_bucket >> 6] >> (prefix_bucket & 63)) & 1;
    }
    void count_hit(const WordForm& form, bool prefix, uint32_t bit, size_t position, size_t length,
                   CategoryScores& scores, int flags) const;

    CategoryCache* cache_;
    CriticalSection lock_;
    std::vector<Category> categories_;
    std::vector<WordForm> word_forms_;
    std::vector<int32_t> word_buckets_;
    // One bit per word bucket that holds a form: most page words meet an empty bucket, and
    // this small map answers them without touching the bucket table.
    std::vector<uint64_t> occupied_buckets_;
    // One bit per prefix bucket that the first three bytes of a whole-word form fall on: a
    // page word starting elsewhere can only match prefix forms.
    std::vector<uint64_t> whole_form_starts_;
    std::vector<DomainEntry> domains_;
    std::vector<int32_t> domain_buckets_;
    std::vector<DomainEntry> domain_templates_;
    std::vector<uint32_t> template_masks_;
    int32_t current_category_ = 0;
    uint32_t fingerprint_ = 0;
    // Renewed whenever the category names change, from a process-wide count.
    uint64_t names_generation_ = 0;
};

// The process-wide dictionary, remembering in the process-wide category cache; made on first
// use, when it also becomes the host categorizer of every URL list ("@" category references),
// and never destroyed (handler threads may still ask it while the process ends). Any thread.
CategoryManager& category_manager();

}  // namespace vesk
