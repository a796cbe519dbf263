/*
 * Checks wildcard matching, the templates built on it and the table that holds many of them. The
 * wildcard matcher is tried on chosen cases and then against a slow, plain version of the same
 * rules on every short input. Templates are parsed into a host and a path, matched against URLs
 * both alone and through a table, and written back as text that must parse to the same template.
 * The last tests cover the buckets computed from hosts, and show that the table gives the same
 * answer as trying its templates one by one.
 */
#include "foundation/web/url_pattern.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/io/string_stream.h"
#include "foundation/text/text_util.h"
#include "foundation/web/url.h"

namespace vesk {
namespace {

struct WildcardCase {
    const char* pattern;
    const char* text;
    bool matches;
};

// GoogleTest finds this by argument-dependent lookup when it prints a parameter, so it has to stay
// in the namespace of the struct.
void PrintTo(const WildcardCase& c, std::ostream* out) {
    *out << '"' << c.pattern << "\" on \"" << c.text << '"';
}

class MatchWildcardTest : public ::testing::TestWithParam<WildcardCase> {};

TEST_P(MatchWildcardTest, Matches) {
    EXPECT_EQ(match_wildcard(GetParam().pattern, GetParam().text), GetParam().matches);
}

// A pattern may end only where the text ends or a new segment starts: "/ads" takes "/ads/x.gif"
// but not "/adsx". A text may also stop early where the pattern has a slash, so "/ads/banner.gif"
// takes "/ads" but not "/ad". In "*a/b*x" on "a/bya" the star has to pass the first "a" and take
// "a/by"; the final "a" then matches and the text ends at the slash.
INSTANTIATE_TEST_SUITE_P(
    Table, MatchWildcardTest,
    ::testing::Values(WildcardCase{"/ads", "/ads", true}, WildcardCase{"/ads", "/ads/x.gif", true},
                      WildcardCase{"/ads", "/adsx", false}, WildcardCase{"/ads/", "/ads/deep/x", true},
                      WildcardCase{"/ads/banner.gif", "/ads", true},
                      WildcardCase{"/ads/banner.gif", "/ad", false}, WildcardCase{"abc", "ABC", false},
                      WildcardCase{"*", "", true}, WildcardCase{"a*", "a", true},
                      WildcardCase{"a*b", "ab", true}, WildcardCase{"a*b", "a", false},
                      WildcardCase{"*.example.com", "www.example.com", true},
                      WildcardCase{"*.example.com", "example.com", false},
                      WildcardCase{"ad*.com", "ads.example.com", true},
                      WildcardCase{"*ads*", "myadserver", true},
                      WildcardCase{"/a*/b", "/ax/b", true}, WildcardCase{"/a*/b", "/a/b", true},
                      WildcardCase{"/a*/b", "/a/c", false},
                      WildcardCase{"*a/b*x", "a/bya", true}, WildcardCase{"*a*b*c", "xaybzc", true},
                      WildcardCase{"*a*b*c", "xaybz", false}, WildcardCase{"", "", true},
                      WildcardCase{"", "/x", true}, WildcardCase{"", "x", false}));

// The matching rules written out as plainly as possible, to check the matcher against.
bool reference_match(std::string_view pattern, std::string_view text) {
    // A used-up pattern accepts the end of the text or the start of a further segment.
    if (pattern.empty()) return text.empty() || text.front() == '/';
    if (pattern.front() == '*') {
        if (pattern.size() == 1) return true;
        for (size_t i = 0; i < text.size(); ++i)
            if (reference_match(pattern.substr(1), text.substr(i))) return true;
        return false;
    }
    if (pattern.front() == '/') {
        // The text ended at a segment border of the pattern, which counts as a match whatever the
        // pattern still holds.
        if (text.empty()) return true;
        if (text.front() != '/') return false;
        // A slash at the end of the pattern takes everything below it. Without the size test,
        // "/ads/" on "/ads/deep/x" would go on with an empty pattern against "deep/x" and fail.
        return pattern.size() == 1 || reference_match(pattern.substr(1), text.substr(1));
    }
    if (text.empty() || text.front() != pattern.front()) return false;
    return reference_match(pattern.substr(1), text.substr(1));
}

// Every string over the alphabet up to the length.
std::vector<std::string> all_strings(std::string_view alphabet, size_t max_length) {
    // The empty string is the only one of length zero and the seed for all longer ones.
    std::vector<std::string> out{""};
    // The strings from begin to end are those one character shorter than the current length. Each
    // is extended by every character, and the ones just added become the next range.
    for (size_t begin = 0, end = 1, length = 1; length <= max_length; ++length) {
        // Goes by index and a fixed end because push_back grows the vector in the loop: iterators
        // could become invalid, and a live size would never be reached.
        for (size_t i = begin; i < end; ++i)
            for (char c : alphabet) out.push_back(out[i] + c);
        begin = end;
        end = out.size();
    }
    return out;
}

TEST(MatchWildcardExhaustiveTest, AgreesWithTheRulesOnEverySmallInput) {
    // Three characters and lengths 0 to 6 give 1 + 3 + 9 + 27 + 81 + 243 + 729 = 1093 strings on
    // each side, so about 1.2 million pairs are compared. The texts have a "b" that no pattern
    // holds, which gives the matcher a character only a star can take.
    const std::vector<std::string> patterns = all_strings("a/*", 6);
    const std::vector<std::string> texts = all_strings("ab/", 6);
    int disagreements = 0;
    for (const std::string& pattern : patterns) {
        for (const std::string& text : texts) {
            // The count goes up for each disagreement, as it is reached only after the results
            // differ, but only the first five are reported, so a broken rule does not flood the
            // log.
            if (match_wildcard(pattern, text) != reference_match(pattern, text) && ++disagreements <= 5)
                ADD_FAILURE() << "pattern '" << pattern << "' text '" << text << "'";
        }
    }
    EXPECT_EQ(disagreements, 0);
}

TEST(MatchWildcardTest, ManyStarsOnALongTextStayQuick) {
    // No "b" occurs in the text, so a matcher that tried every placement of the stars, as
    // reference_match does, would practically never finish. In the second pattern the last star
    // must stretch to the final "a", since stopping at an earlier one leaves text that does not
    // start with a slash.
    const std::string text(4000, 'a');
    EXPECT_FALSE(match_wildcard("*a*a*a*a*a*a*a*a*b", text));
    EXPECT_TRUE(match_wildcard("*a*a*a*a*a*a*a*a*a", text));
}

struct TemplateCase {
    const char* pattern;
    const char* url;
    bool matches;
};

void PrintTo(const TemplateCase& c, std::ostream* out) {
    *out << '"' << c.pattern << "\" on \"" << c.url << '"';
}

class UrlPatternMatchTest : public ::testing::TestWithParam<TemplateCase> {};

TEST_P(UrlPatternMatchTest, Matches) {
    const UrlPattern pattern(GetParam().pattern);
    const Url url(GetParam().url, false);
    EXPECT_EQ(pattern.matches(url), GetParam().matches);
    // The same template goes through a table of one entry, so that a wrong choice of bucket shows
    // up as a difference from the direct match.
    UrlPatternTable table;
    table.add(GetParam().pattern);
    EXPECT_EQ(table.match(url), GetParam().matches);
}

INSTANTIATE_TEST_SUITE_P(
    Table, UrlPatternMatchTest,
    ::testing::Values(TemplateCase{"example.com", "http://example.com/", true},
                      TemplateCase{"example.com", "http://www.example.com/any/path", true},
                      TemplateCase{"example.com", "http://EXAMPLE.COM/", true},
                      TemplateCase{"example.com", "http://badexample.com/", false},
                      TemplateCase{"*.example.com", "http://www.example.com/", true},
                      TemplateCase{"*.example.com", "http://example.com/", false},
                      TemplateCase{"example.com/ads", "http://example.com/ads", true},
                      TemplateCase{"example.com/ads", "http://a.example.com/ads/x.gif", true},
                      TemplateCase{"example.com/ads", "http://example.com/adsx", false},
                      TemplateCase{"example.com/ads/banner", "http://example.com/ads", true},
                      TemplateCase{"example.com/ADS", "http://example.com/Ads/x", true},
                      TemplateCase{"*", "http://anything.org/at/all?q=1", true},
                      TemplateCase{"*", "/no/host", true},
                      TemplateCase{"*/ads/", "http://other.org/ads/x", true},
                      TemplateCase{"*/ads/", "http://other.org/news", false},
                      TemplateCase{"http://u:p@example.com:8080/x?q=1#f", "http://example.com/x", true},
                      TemplateCase{"ad*.example.com", "http://ads1.example.com/", true},
                      TemplateCase{"ad*.example.com", "http://www.example.com/", false},
                      TemplateCase{"adserver.*", "http://adserver.net/", true},
                      TemplateCase{"adserver.*", "http://www.adserver.net/", false},
                      TemplateCase{"x.com", "http://www.x.com/", true},
                      TemplateCase{"x.com", "http://x.co/", false},
                      // Every spelling of a path that a server serves as the listed one.
                      TemplateCase{"example.com/rec/secret", "http://example.com/rec/./secret", true},
                      TemplateCase{"example.com/rec/secret", "http://example.com/rec/x/../secret", true},
                      TemplateCase{"example.com/rec/secret", "http://example.com/rec/%2e/secret", true},
                      TemplateCase{"example.com/rec/secret", "http://example.com/rec//secret", true},
                      TemplateCase{"example.com/rec/secret", "http://example.com//REC/%2E%2e/rec/Secret", true},
                      TemplateCase{"example.com/rec/secret", "http://example.com/rec/secret/../other", false},
                      TemplateCase{"example.com/rec/secret", "http://example.com/rec/.secret", false},
                      TemplateCase{"example.com/rec/", "http://example.com/x/../rec//y", true},
                      TemplateCase{"example.com/a//b/./c", "http://example.com/a/b/c", true}));

TEST(UrlPatternTest, TextIsHostAndPath) {
    EXPECT_EQ(UrlPattern("*").to_string(), "*");
    EXPECT_EQ(UrlPattern("*/ads/").to_string(), "*/ads/");
    EXPECT_EQ(UrlPattern("Example.COM/Path").text(), "example.com/path");
    // A path that is only a slash adds nothing to a host and is dropped, also when it was doubled.
    EXPECT_EQ(UrlPattern("example.com/").to_string(), "example.com");
    // The path is stored in its compared form: "b" goes with the ".." after it, then the double
    // slash is folded.
    EXPECT_EQ(UrlPattern("example.com//a/./b/../c").to_string(), "example.com/a/c");
    EXPECT_EQ(UrlPattern("example.com//").to_string(), "example.com");
    EXPECT_EQ(UrlPattern("http://example.com:8080/x?q#f").to_string(), "example.com/x");
    EXPECT_TRUE(UrlPattern("a*.com").wildcard);
    // A lone "*" is kept as an empty host, which stands for any host, so it needs no wildcard
    // matching and the flag stays false.
    EXPECT_FALSE(UrlPattern("*").wildcard);
    EXPECT_TRUE(UrlPattern("*").host.empty());
}

struct EscapedTextCase {
    const char* text;     // as a list line or the editor gives it
    const char* host;     // what it reads as
    const char* path;
    const char* written;  // the text written back
};

void PrintTo(const EscapedTextCase& c, std::ostream* out) {
    *out << '"' << c.text << '"';
}

class UrlPatternEscapedTextTest : public ::testing::TestWithParam<EscapedTextCase> {};

// Escapes in a template decode to bytes that, written back plainly, would read as another
// template or break the line of the file: the text escapes them again.
TEST_P(UrlPatternEscapedTextTest, WrittenTextReadsBackAsTheSameTemplate) {
    // Parsing decodes the escapes, so host and path hold the plain bytes.
    const UrlPattern pattern(GetParam().text);
    EXPECT_EQ(pattern.host, GetParam().host);
    EXPECT_EQ(pattern.path, GetParam().path);
    const std::string written = pattern.to_string();
    EXPECT_EQ(written, GetParam().written);
    // A raw line break would split the template in two when the list is stored one per line.
    EXPECT_EQ(written.find_first_of("\r\n"), std::string::npos);
    // Read back as a value is: trimmed.
    const UrlPattern again(std::string(trim(written)));
    // Comparing the parts as well as the text shows that the meaning survived, and writing a
    // second time must change nothing.
    EXPECT_EQ(again.host, pattern.host);
    EXPECT_EQ(again.path, pattern.path);
    EXPECT_EQ(again.to_string(), written);
}

// A plus sign reads as a space. A space at either end of the text is written as %20, because
// trimming would remove it, while one inside stays plain. "%2541" is decoded once to "%41";
// written like that it would read back as "A", so the percent sign is escaped again. An unescaped
// "@" at the start would turn the template into a category reference, and the decoded line break
// would add a line "include = *" that takes every URL.
INSTANTIATE_TEST_SUITE_P(
    Table, UrlPatternEscapedTextTest,
    ::testing::Values(EscapedTextCase{"+.example", " .example", "", "%20.example"},
                      EscapedTextCase{"c++.example/a+b", "c  .example", "/a b", "c  .example/a b"},
                      EscapedTextCase{"a.example/ads+", "a.example", "/ads ", "a.example/ads%20"},
                      EscapedTextCase{"a.example/%2541", "a.example", "/%41", "a.example/%2541"},
                      EscapedTextCase{"a.example/x%3fy%23z%3bw", "a.example", "/x?y#z;w", "a.example/x%3Fy%23z%3Bw"},
                      EscapedTextCase{"a.example/%2B", "a.example", "/+", "a.example/%2B"},
                      EscapedTextCase{"a.example/%0d%0ainclude%20=%20*", "a.example", "/\r\ninclude = *",
                                      "a.example/%0D%0Ainclude = *"},
                      EscapedTextCase{"%40news.example", "@news.example", "", "%40news.example"},
                      EscapedTextCase{"a%2fb%3a81.example/x", "a/b:81.example", "/x", "a%2Fb%3A81.example/x"},
                      EscapedTextCase{"*/%20x", "", "/ x", "*/ x"}));

TEST(UrlPatternTest, BucketsOfHosts) {
    // 'a'..'f' fold to 35487, whose low five bits are all set.
    EXPECT_EQ(pattern_suffix_bucket("abcdef"), 63);
    // The same six characters give 31 here and 63 as a suffix, 32 more, so the two kinds of bucket
    // stay apart.
    EXPECT_EQ(pattern_prefix_bucket("abcdef"), 31);
    // Only the six characters at the end concerned count: the star spoils the prefix "x*abcd" but
    // not the suffix "abcdef". A question mark spoils a bucket in the same way, and -1 means the
    // host has none.
    EXPECT_EQ(pattern_suffix_bucket("x*abcdef"), 63);
    EXPECT_EQ(pattern_prefix_bucket("x*abcdef"), -1);
    EXPECT_EQ(pattern_suffix_bucket("abcdef?"), -1);
    EXPECT_EQ(pattern_prefix_bucket("abcdef?"), 31);
    // Five characters are too few for a bucket at either end.
    EXPECT_EQ(pattern_suffix_bucket("abcde"), -1);
    EXPECT_EQ(pattern_prefix_bucket("abcde"), -1);
}

TEST(UrlPatternTableTest, ChainsNeverHideAMatch) {
    // Mixes hosts that have a bucket with ones that are too short, have a star near the end or
    // name no host, because a lookup has to consider all of these kinds.
    const std::vector<std::string> patterns = {
        "example.com",       "*.example.com/ads", "adserver.*",        "x.com",     "*/banner/",
        "ad*.tracker.net",   "*track*",           "news.example.org",  "ab*",
        "doubleclick.net",   "*.co.uk/popup",     "cdn*",              "verylonghostname.example.info/p"};
    const std::vector<std::string> urls = {
        "http://example.com/",         "http://www.example.com/ads/1", "http://adserver.co/",
        "http://www.x.com/",           "http://site.org/banner/a.gif", "http://adv.tracker.net/",
        "http://mytracking.org/",      "http://news.example.org/",     "http://abc/",
        "http://ad.doubleclick.net/x", "http://bbc.co.uk/popup/1",     "http://cdn1.host.org/",
        "http://verylonghostname.example.info/p/q", "http://nothing.here/", "http://ab/",
        "/path/only"};
    UrlPatternTable table;
    for (const std::string& pattern : patterns) table.add(pattern);
    ASSERT_EQ(table.size(), patterns.size());
    for (const std::string& text : urls) {
        const Url url(text, false);
        bool any = false;
        // Trying each template by itself gives the expected answer. The table may skip a template
        // only if it could not have matched.
        for (const UrlPattern& pattern : table.templates()) any = any || pattern.matches(url);
        EXPECT_EQ(table.match(url), any) << text;
    }
    table.clear();
    EXPECT_EQ(table.size(), 0u);
    // Clearing has to empty the lookup as well as the list, or a match could still be looked for
    // among removed templates.
    EXPECT_FALSE(table.match(Url("http://example.com/", false)));
}

TEST(UrlPatternTableTest, IgnoresEmptyTextsAndTemplatesBeyondItsCapacity) {
    UrlPatternTable table;
    table.add("");
    EXPECT_EQ(table.size(), 0u);
    // Fills the table exactly, with h0 up to h65519. All these hosts end in the same six
    // characters, so their suffixes cannot tell them apart.
    for (size_t i = 0; i < UrlPatternTable::kCapacity; ++i) table.add("h" + std::to_string(i) + ".example");
    EXPECT_EQ(table.size(), 65520u);
    // A template beyond the capacity is dropped without an error; the size stays the same and its
    // host does not match.
    table.add("last.example");
    EXPECT_EQ(table.size(), 65520u);
    EXPECT_FALSE(table.match(Url("http://last.example/", false)));
    // The last template that fitted and, below, the very first one must both still be found in the
    // full table.
    EXPECT_TRUE(table.match(Url("http://h65519.example/", false)));
    EXPECT_TRUE(table.match(Url("http://www.h0.example/", false)));
}

TEST(UrlPatternTableTest, TextAndLines) {
    UrlPatternTable table;
    EXPECT_EQ(table.text(", "), "");
    EXPECT_EQ(table.text("\r\n"), "");
    table.add("a.com");
    table.add("*/x");
    // This separator stands only between templates, whereas a line break also follows the last
    // one, so that the text consists of complete lines. An empty table gives an empty text in both
    // forms.
    EXPECT_EQ(table.text(", "), "a.com, */x");
    EXPECT_EQ(table.text("\r\n"), "a.com\r\n*/x\r\n");
    StringStream out;
    table.write_lines(out, "include");
    EXPECT_EQ(out.text(), "include = a.com\r\ninclude = */x\r\n");
}

} // namespace
} // namespace vesk
