/*
 * Checks how a dictionary of categories is read from configuration text and then used to score
 * page texts and to categorize hosts. A test loads lines, scores a text into a CategoryScores or
 * asks for a host, and compares scores, matches, names or the cached category. The winning
 * category of a text is remembered in the cache under the key given with it, and host lookups ask
 * that same cache first. The cache is never opened on a file, so it works in memory alone. Loading
 * again replaces the dictionary but not what the cache holds.
 */
#include "filtering/category_manager.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "filtering/category_cache.h"
#include "foundation/io/string_stream.h"
#include "foundation/runtime/log.h"
#include "foundation/runtime/log_proxy.h"
#include "foundation/runtime/timer_service.h"
#include "foundation/text/text_util.h"
#include "tests/foundation/runtime/log_capture.h"
#include "tests/support/temp_dir.h"

namespace vesk {
namespace {

uint32_t frozen_ticks() { return 0; }

// A dictionary read from a categories.cfg text, remembering hosts in a cache of its own.
class CategoryManagerTest : public ::testing::Test {
protected:
    // The dictionary keeps the address of the cache and the cache that of the timer service, so
    // the members must stay declared in this order: each is built after the one it uses and
    // destroyed before it.
    CategoryManagerTest() : timers_(frozen_ticks, false), cache_(nullptr, &timers_), dictionary_(&cache_) {}

    void load(const std::string& text) {
        StringStream lines(text);
        dictionary_.load(lines);
    }

    // The score of the text in the named category.
    int32_t score(const std::string& text, const std::string& category, int flags = 0) {
        // The empty key keeps these calls out of the cache. A result of -1 means that the scores
        // hold no such category, while 0 means that the category is there but the text earned
        // nothing.
        CategoryScores scores;
        dictionary_.score_text("", text, scores, flags);
        const CategoryScore* found = scores.find(category);
        return found ? found->score : -1;
    }

    std::string winner(const std::string& text, const std::string& key = "") {
        CategoryScores scores;
        // Each call also checks that the return value and the winner's name agree. With a key that
        // is not empty, a win is stored in the cache under that key.
        bool won = dictionary_.score_text(key, text, scores, 0);
        EXPECT_EQ(won, !scores.winner_name().empty());
        return scores.winner_name();
    }

    std::string cached(const std::string& host) {
        std::string category;
        cache_.get(host, category);
        return category;
    }

    TimerService timers_;
    CategoryCache cache_;
    CategoryManager dictionary_;
};

// The bit that a page word takes in a category's set of seen words.
uint32_t seen_bit(const std::string& word) {
    uint32_t h = 0;
    // Keeping the low five bits makes the case of a letter irrelevant: 'a' is 97 and 'A' is 65,
    // and both give 1. "ab" gives 1 * 11 + 2 = 13. The unsigned sum may wrap around on long words,
    // which is well defined.
    for (char c : word) h = h * 11 + (static_cast<unsigned char>(c) & 31);
    return (4096 + h % 4096) % kSeenWordBits;
}

// The order matters, since first(n) takes words from the front: first(9) leaves out "lottery". A
// replacement word must not share a seen bit with the others, or it would count as a repeat.
const std::vector<std::string> kTenWords = {"poker", "casino", "roulette", "jackpot", "blackjack",
                                            "croupier", "baccarat", "wager", "bookmaker", "lottery"};

// The suffix sets how each word is entered. The default '.' allows the exact word and no
// inflections, '!' makes it strong and '~' weak. For {"poker", "wager"} the result is "words =
// poker. wager." and a line end.
std::string words_line(const std::vector<std::string>& words, const std::string& suffix = ".") {
    std::string line = "words =";
    for (const std::string& word : words) line += " " + word + suffix;
    return line + "\r\n";
}

// The caller must keep n within the size of the list, as the index is not checked.
std::string first(size_t n, const std::vector<std::string>& words = kTenWords) {
    std::string text;
    for (size_t i = 0; i < n; ++i) text += words[i] + " ";
    return text;
}

TEST_F(CategoryManagerTest, TenDistinctNormalWordsReachExactlyOneHundred) {
    std::set<uint32_t> bits;
    for (const std::string& word : kTenWords) bits.insert(seen_bit(word));
    ASSERT_EQ(bits.size(), kTenWords.size()) << "the words must not share a bit";

    load("category = Gambling\r\n" + words_line(kTenWords));
    // A distinct normal word is worth 8 points and the default min_score of 10 asks for 80, so ten
    // words give 80 * 100 / 80 = 100 and nine give 72 * 100 / 80 = 90. Winning takes 100.
    EXPECT_EQ(score(first(10), "Gambling"), 100);
    EXPECT_EQ(winner(first(10), "www.casino.test"), "Gambling");
    EXPECT_EQ(cached("www.casino.test"), "Gambling");

    EXPECT_EQ(score(first(9), "Gambling"), 90);
    EXPECT_EQ(winner(first(9), "www.nine.test"), "");
    EXPECT_EQ(cached("www.nine.test"), "") << "a page below 100 caches nothing";
    EXPECT_EQ(winner(first(10), ""), "Gambling");
    EXPECT_EQ(cache_.size(), 1u) << "an empty key caches nothing";

    // The divisor becomes 8 * 11 = 88: ten words give 8000 / 88, rounded down to 90. The three
    // repeats below add one point each.
    load("category = Gambling\r\nmin_score = 11\r\n" + words_line(kTenWords));
    EXPECT_EQ(score(first(10), "Gambling"), 90);
    EXPECT_EQ(score(first(10) + " POKER CASINO Roulette", "gambling"), 94) << "three repeats, any case: 8300 / 88";
}

TEST_F(CategoryManagerTest, StrongWeakAndRepeatedWordsWeighDifferently) {
    // A strong word counts as two normal ones in A, a weak word adds one to B. The points are 8A +
    // 4B plus one for each repeat, with the repeats limited to 4A. Without A there is no score at
    // all, however many weak words the text has.
    load("category = Gambling\r\n"
         "words = poker! casino! roulette! jackpot! blackjack!\r\n"
         "words = croupier~ baccarat~ wager~ bookmaker~ lottery~\r\n");
    struct Case {
        const char* text;
        int32_t score;
        const char* why;
    } cases[] = {
        {"poker casino roulette jackpot blackjack", 100, "five strong words count as ten"},
        {"croupier baccarat wager bookmaker lottery croupier baccarat", 0, "weak words alone never score"},
        {"poker croupier baccarat", 30, "A 2, B 2: (16 + 8) * 100 / 80"},
        {"poker poker poker poker poker poker poker poker poker poker", 30, "nine repeats count as 4A = 8"},
        {"croupier croupier croupier", 0, "a repeated weak word adds nothing"},
    };
    for (const Case& c : cases) EXPECT_EQ(score(c.text, "Gambling"), c.score) << c.why;
}

TEST_F(CategoryManagerTest, InflectionsPrefixFormsAndWordsThatAreNeverEntered) {
    test::LogCapture log;
    // The trailing comma of "racist," is not part of the word, since "racists" is found below.
    // "stop*" takes any ending, while "fix." takes none. The common words at the end of the line
    // get no entry, as the "the" case shows.
    load("category = Hate\r\n"
         "words = hate spy kiss stop* fix. racist, of the your it no\r\n"
         "words = hates\r\n");
    struct Case {
        const char* text;
        bool hit;
    } cases[] = {
        {"hateing", true},  {"hated", true},    {"hates", true},    {"spies", true},     {"spied", true},
        {"spying", true},   {"kisses", true},   {"kissed", true},   {"kissing", true},   {"stopover", true},
        {"Stops", true},    {"sto", false},     {"fix", true},      {"fixes", false},    {"racists", true},
        {"the", false},     {"hat", false},     {"&hate", true},    {"spy-ring", false},
    };
    for (const Case& c : cases) {
        CategoryScores scores;
        dictionary_.score_text("", c.text, scores, 0);
        // The category is found even for a text without a hit, so the pointer can be used
        // unchecked here. Counting strong rather than the score shows a hit directly.
        EXPECT_EQ(scores.find("Hate")->strong > 0, c.hit) << c.text;
    }
    EXPECT_EQ(score("&hate <hate", "Hate", kScoreSkipMarkup), 0) << "entity and tag names are skipped";
    // The length of 16 is needed to get the text past the NUL into the string at all. The score of
    // 10 is that of one normal word, 8 * 100 / 80, so "spies" was not counted.
    EXPECT_EQ(score(std::string("hate\0hates spies", 16), "Hate"), 10) << "a NUL byte ends the text";

    std::vector<std::string> errors;
    for (const auto& [level, text] : log.lines())
        if (level == kLogError) errors.push_back(text);
    // The list must match as a whole, so a second error from the load, for instance about a common
    // word, would fail the test too.
    EXPECT_EQ(errors, std::vector<std::string>{"Word hates already exist in category Hate"})
        << "an inflection of the first line listed again";
}

TEST_F(CategoryManagerTest, MatchesAreRecordedWithTheirFormsAndPositions) {
    load("category = Hate\r\nwords = hate racis* thug~\r\ncategory = Adult\r\nwords = hate!\r\n");
    CategoryScores scores;
    // Recording is asked for by its own flag. Skipping markup takes out the <hate> at position 15,
    // which is why four matches are expected and not five.
    dictionary_.score_text("", "Hate racists, <hate> thug hate", scores, kScoreSkipMarkup | kScoreRecordMatches);
    ASSERT_EQ(scores.scores.size(), 2u);
    const CategoryScore& hate = *scores.find("hate");
    ASSERT_EQ(hate.matches.size(), 4u);
    struct Expected {
        int32_t position;
        int32_t length;
        const char* form;
        int32_t weight;
    } expected[] = {{0, 4, "hate", 2}, {5, 7, "racis*", 2}, {21, 4, "thug", 1}, {26, 4, "hate", 2}};
    // Position and length describe the word on the page, the form is the dictionary's: "racists"
    // has length 7 but is recorded as "racis*". The second "hate" is recorded with its full
    // weight, although it counts below as a repeat.
    for (size_t i = 0; i < hate.matches.size(); ++i) {
        EXPECT_EQ(hate.matches[i].position, expected[i].position) << i;
        EXPECT_EQ(hate.matches[i].length, expected[i].length) << i;
        EXPECT_EQ(hate.matches[i].form, expected[i].form) << i;
        EXPECT_EQ(hate.matches[i].weight, expected[i].weight) << i;
    }
    EXPECT_EQ(hate.strong, 2);
    EXPECT_EQ(hate.weak, 1);
    EXPECT_EQ(hate.repeats, 1);
    EXPECT_EQ(scores.find("Adult")->matches.size(), 2u);
    // The one strong word counts 2; its second occurrence is recorded as a match but does not
    // raise strong again.
    EXPECT_EQ(scores.find("Adult")->strong, 2);
    EXPECT_EQ(scores.find("Adul"), nullptr);
}

TEST_F(CategoryManagerTest, ReusedScoresTakeTheNamesOfTheDictionaryThatScoredLast) {
    load("category = Hate\r\nwords = hate!\r\ncategory = Adult\r\nwords = adult!\r\n");
    // Each dictionary in this test has two categories, so the number of entries never shows that
    // the names have changed; they have to be taken over with every text.
    CategoryScores scores;  // kept from text to text, as the Content Filter keeps it
    dictionary_.score_text("", "hate hate", scores, 0);
    ASSERT_EQ(scores.scores.size(), 2u);
    EXPECT_EQ(scores.scores[0].name, "Hate");
    EXPECT_GT(scores.scores[0].strong, 0);

    // A reload with as many categories under other names.
    load("category = News\r\nwords = news!\r\ncategory = Sport\r\nwords = goal!\r\n");
    dictionary_.score_text("", "goal", scores, 0);
    ASSERT_EQ(scores.scores.size(), 2u);
    EXPECT_EQ(scores.scores[0].name, "News");
    EXPECT_EQ(scores.scores[0].strong, 0);
    EXPECT_EQ(scores.scores[1].name, "Sport");
    EXPECT_GT(scores.scores[1].strong, 0);

    // Another dictionary of as many categories, then this one again.
    CategoryManager other(&cache_);
    StringStream lines("category = Games\r\nwords = chess!\r\ncategory = Music\r\nwords = song!\r\n");
    other.load(lines);
    // The counts are started afresh as well as the names; otherwise points earned under one
    // dictionary would show up under the category at the same index in another.
    other.score_text("", "song", scores, 0);
    EXPECT_EQ(scores.scores[0].name, "Games");
    EXPECT_EQ(scores.scores[1].name, "Music");
    dictionary_.score_text("", "news", scores, 0);
    EXPECT_EQ(scores.scores[0].name, "News");
    EXPECT_EQ(scores.scores[1].name, "Sport");
    EXPECT_GT(scores.scores[0].strong, 0);
    EXPECT_EQ(scores.scores[1].strong, 0);
}

TEST_F(CategoryManagerTest, CategoryLinesSettingsAndTheFingerprint) {
    // The numbers 0, 11 and 1001 are ignored. "category = adult" returns to the existing Adult
    // without regard to case, so the min_score of 5 lands there and the count stays at two.
    load("words = early\r\n"
         "category = Adult\r\nmin_score = 0\r\npriority = 11\r\n"
         "category = News\r\nmin_score = 20\r\npriority = 3\r\n"
         "category = adult\r\nmin_score = 1001\r\nmin_score = 5\r\n"
         "colour = red\r\n# category = Hidden\r\n");
    ASSERT_EQ(dictionary_.category_count(), 2);
    EXPECT_EQ(dictionary_.category_name(0), "Adult");
    EXPECT_EQ(dictionary_.category_name(1), "News");
    EXPECT_EQ(dictionary_.category_name(2), "");
    // One word with a min_score of 5 gives 8 * 100 / 40 = 20; with the default of 10 it would be
    // 10.
    EXPECT_EQ(score("early", "Adult"), 20) << "words before the first category count for it; min_score 5";

    uint32_t expected = 0;
    for (const auto& [key, value] : std::vector<std::pair<std::string, std::string>>{
             {"words", "early"}, {"category", "Adult"}, {"min_score", "0"}, {"priority", "11"},
             {"category", "News"}, {"min_score", "20"}, {"priority", "3"}, {"category", "adult"},
             {"min_score", "1001"}, {"min_score", "5"}}) {
        // Each checksum starts from the one before, first over the key and then over the value as
        // written, so the order of the lines and the case of "adult" both matter. The unknown key
        // "colour" and the comment line are left out.
        expected = crc32_of_string(crc32_of_string(expected, key), value);
    }
    EXPECT_EQ(dictionary_.fingerprint(), expected) << "handled lines count, ignored numbers too";

    load(words_line(kTenWords));
    EXPECT_EQ(dictionary_.category_count(), 1);
    EXPECT_EQ(winner(first(10)), "Unknown") << "without category lines the words count for Unknown";

    test::TempDir dir;
    // A missing file is not an error: the load returns true and leaves a dictionary without words,
    // with one category and a fingerprint of 0. The words loaded just before are gone.
    EXPECT_TRUE(dictionary_.load_file(dir.file("missing.cfg")));
    EXPECT_EQ(dictionary_.category_count(), 1);
    EXPECT_EQ(dictionary_.word_form_count(), 0u);
    EXPECT_EQ(dictionary_.fingerprint(), 0u);
}

TEST_F(CategoryManagerTest, TheLoadIsSummedUpAtDebug) {
    test::LogCapture log;
    // The level belongs to the global log, so it has to be raised before the load and put back at
    // the end by hand. The checks in between are EXPECTs, which carry on after a failure and let
    // that last line run.
    global_log.set_level(kLogDebug);
    // "stop." makes a single word form because the dot rules out inflections. The '*' makes the
    // second domain line a template, so each kind is counted once.
    load("category = News\r\nwords = stop.\r\ndomain = news.test\r\ndomain = *.news*.test\r\n");
    bool summed = false;
    for (const auto& [level, text] : log.lines())
        summed |= level == kLogDebug && text == "1 categories, 1 word forms, 1 domains, 1 domain templates";
    EXPECT_TRUE(summed);
    global_log.set_level(kLogInfo);
}

TEST_F(CategoryManagerTest, HostsByDomainsAndTemplates) {
    // Listing site.test again under Hate does not move the domain; it makes its owner News
    // current, and the line after it therefore adds moved.test to News.
    load("category = News\r\npriority = 2\r\ndomain = site.test\r\ndomain = Capital.test\r\n"
         "category = Sports\r\npriority = 2\r\ndomain = sport.site.test\r\ndomain = *ball*\r\n"
         "category = Adult\r\npriority = 5\r\ndomain = *.adult.*\r\ndomain = *sex*\r\n"
         "category = Hate\r\ndomain = hate.test\r\n"
         "domain = site.test\r\ndomain = moved.test\r\n");
    struct Case {
        const char* host;
        const char* category;
    } cases[] = {
        {"site.test", "News"},
        {"www.site.test", "News"},
        {"badsite.test", ""},
        {"live.sport.site.test", "Sports"},     // the longer domain wins
        {"football.site.test", "News"},         // a template of the same priority does not replace it
        {"www.adult.site.test", "Adult"},       // a template of higher priority does
        {"hotsex.site.test", "Adult"},
        {"baseball.test", "Sports"},
        {"capital.test", ""},                   // domains are compared as written
        {"moved.test", "News"},                 // "site.test" again made News current
        {"hate.test", "Hate"},
    };
    // The hosts are all different, so no answer comes from a category cached for an earlier case.
    // "badsite.test" finds nothing because a domain matches the whole host or the part after a
    // dot, not just any ending.
    for (const Case& c : cases) EXPECT_EQ(dictionary_.categorize_host(c.host), c.category) << c.host;
    EXPECT_EQ(cached("www.adult.site.test"), "Adult");
    EXPECT_EQ(cached("badsite.test"), "") << "no category, nothing cached";

    // The dictionary has just found nothing for this host, so the answer can only come from the
    // cache. A category stored there would equally hide what the domain lines say.
    cache_.set("badsite.test", "Gambling");
    EXPECT_EQ(dictionary_.categorize_host("badsite.test"), "Gambling") << "the cache answers first";
}

}  // namespace
}  // namespace vesk
