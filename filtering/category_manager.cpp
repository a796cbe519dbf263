/*
 * Names the category of a host or a page text from a dictionary parsed out of key and value lines.
 * Word, domain and limit lines apply to the category that is current when they are read, so the
 * order of the lines matters. Word forms and domains sit in vectors, chained per hash bucket by
 * index; domain templates are a plain list. categorize_host asks the cache first, then the domains
 * and templates. score_text never reads the cache: it splits the text into words, passes them
 * through two bitmaps, counts the hits per category and turns the counts into percentages. Both
 * can store their answer in the cache.
 */
#include "filtering/category_manager.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>

#include "filtering/category_cache.h"
#include "foundation/io/buffered_stream.h"
#include "foundation/io/file_stream.h"
#include "foundation/runtime/log_proxy.h"
#include "foundation/text/text_util.h"
#include "foundation/web/host_names.h"
#include "foundation/web/url_matcher.h"
#include "foundation/web/url_pattern.h"

namespace vesk {

namespace {

// Must stay a multiple of 64: the bitmaps keep 64 buckets in each element and are sized by exact
// division.
constexpr size_t kPrefixBuckets = 4096;
constexpr size_t kWordBuckets = 2 * kPrefixBuckets;  // prefix forms first, then whole words
// Used with a bitwise and, so it must be a power of two less one; the bucket table has one element
// more, 16384.
constexpr uint32_t kDomainBucketMask = 16383;
constexpr int32_t kMinScoreLimit = 1000;
constexpr int32_t kPriorityLimit = 10;
// Must not go below 3, because prefix_hash reads three bytes of a word without checking its
// length.
constexpr size_t kShortestWord = 3;

constexpr uint8_t kWordStart = 1;
constexpr uint8_t kWordInside = 2;

// Word starts: ASCII letters, digits and every byte from 0x80 on; inside a word also '-' and
// the apostrophe.
constexpr std::array<uint8_t, 256> make_word_classes() {
    // Everything not set below stays 0, the NUL byte included. add_words relies on that: its reads
    // past the end yield 0, which ends a word.
    std::array<uint8_t, 256> classes{};
    for (int c = 0; c < 256; ++c) {
        bool start = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c >= 0x80;
        if (start) classes[static_cast<size_t>(c)] = kWordStart | kWordInside;
    }
    // Neither byte can begin a word, but both continue one, so "well-known" is a single word of
    // ten bytes.
    classes['-'] = kWordInside;
    classes['\''] = kWordInside;
    return classes;
}

constexpr std::array<uint8_t, 256> kWordClasses = make_word_classes();

// Only A to Z change; bytes from 0x80 on map to themselves, so the result depends on no locale.
constexpr std::array<unsigned char, 256> make_folding() {
    std::array<unsigned char, 256> folded{};
    for (int c = 0; c < 256; ++c) folded[static_cast<size_t>(c)] = static_cast<unsigned char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
    return folded;
}

constexpr std::array<unsigned char, 256> kFolded = make_folding();

bool is_word_start(unsigned char c) { return (kWordClasses[c] & kWordStart) != 0; }
bool is_word_inside(unsigned char c) { return (kWordClasses[c] & kWordInside) != 0; }

// Lower case, since the comparison is exact. These words are refused as dictionary forms, whether
// listed, prefix or inflected; words of a page are not checked against them.
constexpr std::string_view kStopWords[] = {
    "about", "all", "an", "and", "are", "as", "at", "be", "been", "but", "by", "can", "come", "could", "did", "do",
    "down", "each", "for", "from", "get", "go", "had", "has", "have", "he", "her", "him", "his", "how", "if", "in",
    "into", "is", "it", "its", "may", "more", "my", "no", "not", "now", "of", "on", "one", "or", "other", "out",
    "said", "see", "she", "so", "some", "than", "that", "the", "their", "them", "then", "there", "these", "they",
    "this", "to", "up", "use", "was", "way", "we", "were", "what", "when", "which", "who", "will", "with", "would",
    "you", "your"};

// A number that no set of category names had before, in any dictionary.
uint64_t next_names_generation() {
    // Atomic because each dictionary has its own lock, which does not protect a count shared by
    // all of them. The first number given out is 1, so 0 stays free to mean no names yet.
    static std::atomic<uint64_t> last{0};
    return ++last;
}

bool is_stop_word(std::string_view word) {
    return std::find(std::begin(kStopWords), std::end(kStopWords), word) != std::end(kStopWords);
}

// The whole-word bucket (4096 to 8191); only the low five bits of each byte count, so the
// hash ignores ASCII case.
uint32_t word_hash(std::string_view word) {
    // For "cat" the bytes count as 3, 1 and 20: 3, then 3 * 11 + 1 = 34, then 34 * 11 + 20 = 394,
    // which gives bucket 4490; "CAT" gives the same. Some digits and letters also agree in their
    // low five bits, so a shared bucket proves nothing and the words must still be compared.
    uint32_t h = 0;
    for (char c : word) h = h * 11 + (static_cast<unsigned char>(c) & 31);
    return kPrefixBuckets + h % kPrefixBuckets;
}

// The prefix bucket (0 to 4095) of a word of at least three bytes, by those three.
uint32_t prefix_hash(const char* word) {
    auto b = reinterpret_cast<const unsigned char*>(word);
    // For "cat" this is 3 * 529 + 1 * 23 + 20 = 1630. The sum can reach 17143, hence the
    // remainder.
    return ((b[0] & 31) * 529 + (b[1] & 31) * 23 + (b[2] & 31)) % kPrefixBuckets;
}

// The domain bucket, by the registrable part of the host: every host that a domain entry
// matches has the entry's registrable part.
uint32_t domain_hash(std::string_view host) {
    uint32_t h = 0;
    // The cast to signed char gives bytes from 0x80 on the same value whether the platform's char
    // is signed or not. Upper and lower case hash differently here, unlike in word_hash.
    for (char c : host.substr(registrable_domain_offset(host))) h = h * 17 + static_cast<uint32_t>(static_cast<signed char>(c));
    return h & kDomainBucketMask;
}

// One bit per letter (either case) that occurs in the text.
uint32_t letter_mask(std::string_view text) {
    // Used to rule templates out: a host lacking a letter of the template cannot match it. Digits,
    // dots and wildcards set no bit, so they rule out nothing.
    uint32_t mask = 0;
    for (char c : text) {
        if (c >= 'a' && c <= 'z') mask |= 1u << (c - 'a');
        else if (c >= 'A' && c <= 'Z') mask |= 1u << (c - 'A');
    }
    return mask;
}

bool is_vowel(char c) { return c == 'a' || c == 'e' || c == 'i' || c == 'o' || c == 'u'; }

// The English inflections of a lower-case word of at least two bytes, by its last letter; a
// consonant after a vowel is doubled before "ed" and "ing" (stop: stops, stopped, stopping).
std::vector<std::string> stem_variants(const std::string& word) {
    char last = word.back();
    // Reads the last byte but one, which is there because add_words asks only for words that
    // add_word_form accepted, and those have at least three bytes.
    std::string doubled = is_vowel(word[word.size() - 2]) ? word + last : word;
    std::vector<std::string> forms;
    switch (last) {
        case 'a': case 'h': case 'q': case 'u': case 'v':
            forms = {word + "s"};
            break;
        case 'b': case 'd': case 'f': case 'g': case 'k': case 'l': case 'm': case 'n': case 'p': case 'r': case 't':
            forms = {word + "s", doubled + "ed", doubled + "ing"};
            break;
        case 'e': case 'i':
            forms = {word + "s", word + "d", word + "ing"};
            break;
        // Not doubled after a vowel, and neither is w below: box gives boxed and boxing.
        case 'j': case 'x':
            forms = {word + "es", word + "ed", word + "ing"};
            break;
        case 'o':
            forms = {word + "s", word + "es"};
            break;
        case 's': case 'z':
            forms = {word + "es", doubled + "ed", doubled + "ing"};
            break;
        case 'w':
            forms = {word + "s", word + "ed", word + "ing"};
            break;
        // The y turns into i except before "ing": try gives tries, tried and trying.
        case 'y': {
            std::string stem = word.substr(0, word.size() - 1);
            forms = {stem + "ies", stem + "ied", word + "ing"};
            break;
        }
        // A word ending in c, a digit, a hyphen, an apostrophe or a byte from 0x80 on gets no
        // inflections.
        default:
            break;
    }
    return forms;
}

// Whether the page bytes equal the lower-case form word once folded.
bool equals_folded(const std::string& form, const unsigned char* text) {
    // Reads as many bytes as the form has, so the caller must first know that the page word is at
    // least that long. Page bytes beyond the form are not looked at, which is what lets a prefix
    // form match.
    for (size_t i = 0; i < form.size(); ++i) {
        if (kFolded[text[i]] != static_cast<unsigned char>(form[i])) return false;
    }
    return true;
}

std::string categorize_with_process_dictionary(const std::string& host) {
    return category_manager().categorize_host(host);
}

}  // namespace

bool holds_word_start(std::string_view text) {
    for (char c : text) {
        if (is_word_start(static_cast<unsigned char>(c))) return true;
    }
    return false;
}

// The pointer leads into the scores vector, so it lasts only until that vector is resized, as
// score_text may do.
const CategoryScore* CategoryScores::find(std::string_view name) const {
    for (const CategoryScore& score : scores) {
        if (text_equals_nocase(score.name, name)) return &score;
    }
    return nullptr;
}

std::string CategoryScores::winner_name() const {
    if (winner < 0 || static_cast<size_t>(winner) >= scores.size()) return "";
    return scores[static_cast<size_t>(winner)].name;
}

// The reset gives the bucket tables and bitmaps their full size; lookups index them unchecked, so
// no other method may run before it.
CategoryManager::CategoryManager(CategoryCache* cache) : cache_(cache) { reset(); }

CategoryManager::~CategoryManager() = default;

bool CategoryManager::load_file(const std::string& path) {
    ScopedLock guard(lock_);
    FileStream file;
    if (!file.open(path, kFileModeReadExisting)) {
        reset_locked();
        return true;
    }
    BufferedStream reader(&file, false, kDefaultBufferSize);
    // load takes the same lock again on this thread, so the lock has to be re-entrant.
    return load(reader);
}

bool CategoryManager::load(Stream& lines) {
    // Held until the last line is read, so lookups wait for the whole load and never meet a
    // half-filled dictionary.
    ScopedLock guard(lock_);
    reset_locked();
    std::string line;
    std::string key;
    std::string value;
    while (lines.read_line(line)) {
        if (split_key_value(trim(line), key, value)) parse_line(key, value);
    }
    // The level is checked first so that the message is not put together when it would not be
    // logged.
    if (global_log.level() <= kLogDebug) {
        log_debug(format_uint(static_cast<uint32_t>(categories_.size())) + " categories, " +
                  format_uint(static_cast<uint32_t>(word_forms_.size())) + " word forms, " +
                  format_uint(static_cast<uint32_t>(domains_.size())) + " domains, " +
                  format_uint(static_cast<uint32_t>(domain_templates_.size())) + " domain templates");
    }
    return true;
}

void CategoryManager::reset() {
    ScopedLock guard(lock_);
    reset_locked();
}

// Everything that refers to a category by index is emptied together with the categories; a
// leftover index could point past the new list. The category cache is not touched.
void CategoryManager::reset_locked() {
    categories_.assign(1, Category{"Unknown", 10, 0});
    // Makes a CategoryScores filled under the old names copy the new ones, even if the number of
    // categories comes out the same.
    names_generation_ = next_names_generation();
    word_forms_.clear();
    word_buckets_.assign(kWordBuckets, -1);
    occupied_buckets_.assign(kWordBuckets / 64, 0);
    // Half the size of the occupied map, as it is indexed by prefix buckets alone.
    whole_form_starts_.assign(kPrefixBuckets / 64, 0);
    domains_.clear();
    domain_buckets_.assign(kDomainBucketMask + 1, -1);
    domain_templates_.clear();
    template_masks_.clear();
    current_category_ = 0;
    fingerprint_ = 0;
}

void CategoryManager::parse_line(const std::string& key, const std::string& value) {
    if (key == "category") {
        begin_category(value);
    } else if (key == "word" || key == "words") {
        add_words(value);
    } else if (key == "domain") {
        add_domain(value);
    } else if (key == "min_score") {
        int32_t number = to_int(value, 0);
        // A number out of range leaves the limit as it was. The lower bound of 1 also keeps the
        // division in score_text away from zero.
        if (number >= 1 && number <= kMinScoreLimit) categories_[static_cast<size_t>(current_category_)].min_score = number;
    } else if (key == "priority") {
        int32_t number = to_int(value, 0);
        if (number >= 1 && number <= kPriorityLimit) categories_[static_cast<size_t>(current_category_)].priority = number;
    } else {
        return;
    }
    // Reached by every line with a known key, also when its value was refused, so the fingerprint
    // follows the text of the lines and their order. Lines with unknown keys returned above and do
    // not change it.
    fingerprint_ = crc32_of_string(crc32_of_string(fingerprint_, key), value);
}

void CategoryManager::begin_category(const std::string& name) {
    // The first named category takes the place of "Unknown", together with the words and
    // domains listed before it.
    if (categories_.size() == 1 && text_equals_nocase(categories_[0].name, "Unknown")) categories_.clear();
    // A name that is already there makes that category current again, so its words and domains may
    // be spread over several sections; its limit and priority are kept.
    for (size_t i = 0; i < categories_.size(); ++i) {
        if (text_equals_nocase(categories_[i].name, name)) {
            current_category_ = static_cast<int32_t>(i);
            return;
        }
    }
    // Starts from the default limit and priority, so values set under "Unknown" before the first
    // named category do not carry over to it.
    categories_.push_back(Category{name, 10, 0});
    names_generation_ = next_names_generation();
    current_category_ = static_cast<int32_t>(categories_.size() - 1);
}

// Each word may be followed by "*" or ".", then by "!" or "~", in that order. From "bet*! odds.
// win~" come the prefix form bet with weight 3, the whole word odds with weight 2 and no
// inflections, and win with weight 1, which also brings wins, winned and winning.
void CategoryManager::add_words(std::string_view value) {
    // Inflections are added after every word of the value, so that a form listed explicitly
    // in the same value is added as written first.
    std::vector<std::pair<std::string, WordEntry>> inflections;
    size_t at = 0;
    auto byte = [&value](size_t i) { return i < value.size() ? static_cast<unsigned char>(value[i]) : 0; };
    for (;;) {
        while (byte(at) != 0 && !is_word_start(byte(at))) ++at;
        if (byte(at) == 0) break;
        size_t begin = at;
        while (is_word_inside(byte(at))) ++at;
        std::string word = to_lower(value.substr(begin, at - begin));
        WordEntry entry{current_category_, 2, true, true};
        if (byte(at) == '*') {
            entry.whole = false;
            ++at;
        } else if (byte(at) == '.') {
            entry.stem = false;
            ++at;
        }
        if (byte(at) == '!') {
            entry.weight = 3;
            ++at;
        } else if (byte(at) == '~') {
            entry.weight = 1;
            ++at;
        }
        // A refused word brings no inflections either. Accepted ones pass on their category and
        // weight.
        if (add_word_form(word, entry) && entry.whole && entry.stem) {
            for (std::string& form : stem_variants(word)) inflections.emplace_back(std::move(form), entry);
        }
    }
    // With "stop! stops~" the form stops is already there with weight 1 when the inflection of
    // stop arrives with weight 3; the later one is refused and the weight stays 1.
    for (const auto& [form, entry] : inflections) add_word_form(form, entry);
}

// Adds the category to a form that exists or creates the form; true only when something was added.
// A form holds at most one entry per category, which count_hit relies on to count a hit once in
// each.
bool CategoryManager::add_word_form(const std::string& word, const WordEntry& entry) {
    if (word.size() < kShortestWord || is_stop_word(word)) return false;
    // Whole words and prefix forms use separate halves of the table, so a chain never mixes the
    // two kinds and comparing the words is enough to find the form.
    uint32_t bucket = entry.whole ? word_hash(word) : prefix_hash(word.data());
    for (int32_t f = word_buckets_[bucket]; f >= 0; f = word_forms_[static_cast<size_t>(f)].next) {
        WordForm& form = word_forms_[static_cast<size_t>(f)];
        if (form.word != word) continue;
        for (const WordEntry& existing : form.entries) {
            if (existing.category == entry.category) {
                log_error("Word " + word + " already exist in category " +
                          categories_[static_cast<size_t>(entry.category)].name);
                return false;
            }
        }
        form.entries.push_back(entry);
        return true;
    }
    // The new form takes over the old head of the chain and becomes the head itself. Links are
    // indexes because the vector may move its elements when it grows.
    word_forms_.push_back(WordForm{word, word_buckets_[bucket], {entry}});
    word_buckets_[bucket] = static_cast<int32_t>(word_forms_.size() - 1);
    // Bucket 4100, for example, is bit 4 of element 64. Both bitmaps must be kept up here: a form
    // whose bit is missing would never be found by score_text.
    occupied_buckets_[bucket >> 6] |= uint64_t{1} << (bucket & 63);
    if (entry.whole) {
        uint32_t start = prefix_hash(word.data());
        whole_form_starts_[start >> 6] |= uint64_t{1} << (start & 63);
    }
    return true;
}

void CategoryManager::add_domain(const std::string& value) {
    if (value.find('*') != std::string::npos) {
        // The mask and the template share one index, so the two vectors must grow together. For
        // "ads*" the mask has bits 0, 3 and 18, and the host "news", without a or d, is passed
        // over before any wildcard matching.
        template_masks_.push_back(letter_mask(value));
        domain_templates_.push_back(DomainEntry{value, -1, current_category_});
        return;
    }
    uint32_t bucket = domain_hash(value);
    for (int32_t d = domain_buckets_[bucket]; d >= 0; d = domains_[static_cast<size_t>(d)].next) {
        if (domains_[static_cast<size_t>(d)].text == value) {
            current_category_ = domains_[static_cast<size_t>(d)].category;
            return;
        }
    }
    domains_.push_back(DomainEntry{value, domain_buckets_[bucket], current_category_});
    domain_buckets_[bucket] = static_cast<int32_t>(domains_.size() - 1);
}

std::string CategoryManager::categorize_host(const std::string& host) {
    ScopedLock guard(lock_);
    std::string cached;
    // A cached answer wins over the dictionary, even if the dictionary has been loaded anew since.
    if (cache_->get(host, cached)) return cached;
    int32_t found = -1;
    size_t found_length = 0;
    for (int32_t d = domain_buckets_[domain_hash(host)]; d >= 0; d = domains_[static_cast<size_t>(d)].next) {
        const DomainEntry& entry = domains_[static_cast<size_t>(d)];
        // The longest entry wins whatever the priorities of the domains are. An empty entry can
        // never win, as its length does not exceed 0.
        if (entry.text.size() > found_length && domain_suffix_match(entry.text, host)) {
            found = entry.category;
            found_length = entry.text.size();
        }
    }
    uint32_t host_letters = letter_mask(host);
    for (size_t t = 0; t < domain_templates_.size(); ++t) {
        uint32_t mask = template_masks_[t];
        const DomainEntry& entry = domain_templates_[t];
        if ((mask & host_letters) != mask || !match_wildcard_string(entry.text, host)) continue;
        // Without a domain match any matching template will do; after that only a higher priority
        // replaces the choice. If the domain has priority 3 and the matching templates have 3, 5
        // and 5, the first template with 5 wins.
        if (found < 0 || categories_[static_cast<size_t>(entry.category)].priority >
                             categories_[static_cast<size_t>(found)].priority) {
            found = entry.category;
        }
    }
    // A miss is not cached, so the next request for this host searches again.
    if (found < 0) return "";
    const std::string& name = categories_[static_cast<size_t>(found)].name;
    if (!name.empty()) cache_->set(host, name);
    return name;
}

// The bit belongs to the page word, not to the form. Whole forms are tried before prefix forms, so
// when a word hits both in one category, the whole form's weight counts and the prefix hit is at
// most a repeat.
void CategoryManager::count_hit(const WordForm& form, bool prefix, uint32_t bit, size_t position, size_t length,
                                CategoryScores& scores, int flags) const {
    for (const WordEntry& entry : form.entries) {
        CategoryScore& score = scores.scores[static_cast<size_t>(entry.category)];
        // A word of weight 3 that occurs three times adds 2 to strong once and 2 to repeats; a
        // weak word adds 1 to weak once and its repeats add nothing.
        if (score.seen.test(bit)) {
            if (entry.weight >= 2) ++score.repeats;
        } else {
            if (entry.weight == 1) ++score.weak;
            else score.strong += entry.weight == 3 ? 2 : 1;
            score.seen.set(bit);
        }
        if (flags & kScoreRecordMatches) {
            WordMatch& match = score.matches.emplace_back();
            match.position = static_cast<int32_t>(position);
            match.length = static_cast<int32_t>(length);
            match.form = form.word;
            if (prefix) match.form += '*';
            match.weight = entry.weight;
        }
    }
}

// The scores vector is first brought into step with the categories, because count_hit indexes it
// with a category number and no check. Then the old counts are cleared, the words are scanned, and
// the counts become percentages from which the winner is picked.
bool CategoryManager::score_text(const std::string& key, std::string_view text, CategoryScores& scores, int flags) {
    ScopedLock guard(lock_);
    scores.winner = -1;
    // Names are copied only into scores last filled under other names.
    if (scores.names_generation != names_generation_ || scores.scores.size() != categories_.size()) {
        scores.scores.resize(categories_.size());
        for (size_t i = 0; i < categories_.size(); ++i) scores.scores[i].name = categories_[i].name;
        scores.names_generation = names_generation_;
    }
    // The object may still hold the counts of an earlier text. Clearing the matches keeps the
    // vector's storage for reuse.
    for (CategoryScore& score : scores.scores) {
        score.score = score.strong = score.weak = score.repeats = 0;
        score.seen.reset();
        score.matches.clear();
    }
    const auto* b = reinterpret_cast<const unsigned char*>(text.data());
    size_t n = text.size();
    if (const void* nul = std::memchr(b, 0, n)) n = static_cast<size_t>(static_cast<const unsigned char*>(nul) - b);
    // A word that starts before the text's last byte outside a word ends at that byte at the
    // latest, so its scan needs no check of the text's end.
    size_t stopper = n;
    while (stopper > 0 && is_word_inside(b[stopper - 1])) --stopper;
    // In "ab cd" the stopper is 3, just after the space: "ab" is scanned without an end check and
    // stops at the space, while "cd" starts at 3 and needs the check, since nothing after it is
    // sure to end it.
    size_t at = 0;
    while (at < n) {
        while (at < n && !is_word_start(b[at])) ++at;
        if (at == n) break;
        size_t begin = at;
        if (begin < stopper) {
            while (is_word_inside(b[at])) ++at;
        } else {
            while (at < n && is_word_inside(b[at])) ++at;
        }
        size_t length = at - begin;
        if (length < kShortestWord) continue;
        if ((flags & kScoreSkipMarkup) && begin > 0 && (b[begin - 1] == '&' || b[begin - 1] == '<')) continue;
        // Most page words start unlike every dictionary form: their first three bytes tell,
        // and the word's own hash is worked out only for the others.
        const char* word = reinterpret_cast<const char*>(b + begin);
        // The first three bytes may be read here because shorter words were passed over above.
        uint32_t prefix_bucket = prefix_hash(word);
        bool whole_possible = starts_whole_form(prefix_bucket);
        bool prefix_possible = occupied(prefix_bucket);
        if (!whole_possible && !prefix_possible) continue;
        uint32_t whole_bucket = word_hash(std::string_view(word, length));
        // The word's bit among the seen ones, worked out only for a word that hits.
        auto bit = [whole_bucket] { return static_cast<uint32_t>(whole_bucket % kSeenWordBits); };
        if (whole_possible && occupied(whole_bucket)) {
            // Different words can share a bucket, so length and bytes are both compared.
            for (int32_t f = word_buckets_[whole_bucket]; f >= 0; f = word_forms_[static_cast<size_t>(f)].next) {
                const WordForm& form = word_forms_[static_cast<size_t>(f)];
                if (form.word.size() == length && equals_folded(form.word, b + begin))
                    count_hit(form, false, bit(), begin, length, scores, flags);
            }
        }
        if (!prefix_possible) continue;
        // This chain holds prefix forms of differing lengths: with bet* and better* in one
        // category, the page word "betters" hits both, the first hit counting as new and the
        // second as a repeat unless its form is weak.
        for (int32_t f = word_buckets_[prefix_bucket]; f >= 0; f = word_forms_[static_cast<size_t>(f)].next) {
            const WordForm& form = word_forms_[static_cast<size_t>(f)];
            if (form.word.size() <= length && equals_folded(form.word, b + begin))
                count_hit(form, true, bit(), begin, length, scores, flags);
        }
    }
    bool debug = global_log.level() <= kLogDebug;
    int32_t best = 0;
    for (size_t i = 0; i < categories_.size(); ++i) {
        CategoryScore& score = scores.scores[i];
        int32_t a = score.strong;
        // Weak words and repeats can each add at most half of what the strong count gives, and
        // nothing without it. With 6 strong, 3 weak and 20 repeats this is 48 + 12 + 20 = 80
        // points, which is 100 percent at a limit of 10. The strong count cannot pass 446, two for
        // each seen bit, so the multiplication by 100 does not overflow.
        int32_t points = 8 * a + 4 * std::min(a, score.weak) + std::min(4 * a, score.repeats);
        // Most texts score nothing in most categories; the division is left out for them.
        score.score = points == 0 ? 0 : (100 * points) / (8 * categories_[i].min_score);
        if (score.score != 0 && debug) log_debug("Category " + score.name + " scored " + format_int(score.score) + "%");
        if (score.score >= 100 && score.score > best) {
            best = score.score;
            scores.winner = static_cast<int32_t>(i);
        }
    }
    if (scores.winner < 0) return false;
    // The cache keeps a category it already has for the key, so a win here does not replace an
    // earlier answer.
    if (!key.empty()) cache_->set(key, scores.winner_name());
    return true;
}

int32_t CategoryManager::category_count() {
    ScopedLock guard(lock_);
    return static_cast<int32_t>(categories_.size());
}

std::string CategoryManager::category_name(int32_t index) {
    ScopedLock guard(lock_);
    if (index < 0 || static_cast<size_t>(index) >= categories_.size()) return "";
    return categories_[static_cast<size_t>(index)].name;
}

uint32_t CategoryManager::fingerprint() {
    ScopedLock guard(lock_);
    return fingerprint_;
}

size_t CategoryManager::word_form_count() {
    ScopedLock guard(lock_);
    return word_forms_.size();
}

size_t CategoryManager::domain_count() {
    ScopedLock guard(lock_);
    return domains_.size();
}

size_t CategoryManager::template_count() {
    ScopedLock guard(lock_);
    return domain_templates_.size();
}

CategoryManager& category_manager() {
    // The language runs this initialiser once, and other threads that call meanwhile wait for it.
    // The categorizer is registered inside it, so that happens once too, and only after the
    // dictionary is made.
    static CategoryManager* manager = [] {
        auto* made = new CategoryManager(&category_cache());
        set_host_categorizer(&categorize_with_process_dictionary);
        return made;
    }();
    return *manager;
}

}  // namespace vesk
