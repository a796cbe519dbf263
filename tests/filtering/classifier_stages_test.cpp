/*
 * Runs whole requests and responses through a filter harness and checks how a page gets its
 * category: from a PICS label in the response head, from meta tags in the HTML, or from the words
 * of the raw body. The same harness exposes the category cache, so a test can tie the category of
 * a response to the host it was stored for. Cases build a fresh harness, since a cached category
 * would otherwise carry over to the next one, and the word scoring needs its dictionary loaded
 * before the body runs. The last test covers an edit of the raw stage, the cut in a wiki script.
 */
#include "filtering/classifier_stages.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "filtering/category_cache.h"
#include "filtering/file_type.h"
#include "filtering/pics_label_reader.h"
#include "tests/support/filter_harness.h"

namespace vesk {
namespace {

const std::string kPage = "http://www.site.test/dir/page.html";

// An ICRA label rating nudity, for the page or for the given "for" target.
std::string adult_label(const std::string& target = "") {
    std::string label = "(PICS-1.1 \"" + std::string(kIcraVersion1Service) + "\" labels ";
    // Without a target the label has no "for" clause and applies to the page that carries it.
    if (!target.empty()) label += "for \"" + target + "\" ";
    return label + "ratings (n 1 v 0))";
}

// The string starts empty and the result of get is ignored, so the tests compare a host without an
// entry with "".
std::string cached(test::FilterHarness& harness, const std::string& host) {
    std::string category;
    harness.category_cache().get(host, category);
    return category;
}

struct LabelCase {
    const char* what;
    std::string label;
    // The request's category after the response head, and the host it is cached for.
    const char* category;
    // Empty when the label must leave the whole cache empty.
    const char* cached_host;
};

// Googletest finds this overload through the namespace of LabelCase and prints the case's name
// where it would otherwise dump the bytes of the struct.
void PrintTo(const LabelCase& c, std::ostream* out) { *out << c.what; }

class PicsResponseStageTest : public testing::TestWithParam<LabelCase> {};

// The label of a response head names the request's category and is cached for its target,
// unless the target is another site than the page's own host or one under it.
TEST_P(PicsResponseStageTest, TheLabelCountsForThePageAndHostsUnderIt) {
    const LabelCase& c = GetParam();
    test::FilterHarness harness("");
    test::FilterRun run =
        harness.run_response(kPage, "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nPICS-Label: " + c.label + "\r\n\r\n");
    EXPECT_EQ(run.verdict, FilterVerdict::go_on());
    EXPECT_EQ(run.category, c.category);
    // The size covers the whole cache, so an entry stored for a wrong host fails here even though
    // the lookup below asks for the expected host alone.
    EXPECT_EQ(harness.category_cache().size(), std::string(c.cached_host).empty() ? 0u : 1u);
    if (*c.cached_host) {
        EXPECT_EQ(cached(harness, c.cached_host), c.category);
    }
    EXPECT_NE(run.head.find("PICS-Label: " + c.label + "\r\n"), std::string::npos) << "the head is unchanged";
    EXPECT_TRUE(run.crunch_records.empty());
    EXPECT_TRUE(run.block_entries.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Targets, PicsResponseStageTest,
    testing::Values(LabelCase{"the page itself", adult_label(), "Adult", "www.site.test"},
                    LabelCase{"a relative for", adult_label("other/page.html"), "Adult", "www.site.test"},
                    LabelCase{"a host under the page's", adult_label("http://img.www.site.test/"), "Adult",
                              "img.www.site.test"},
                    LabelCase{"another site", adult_label("http://other.test/"), "", ""},
                    LabelCase{"the page's parent domain", adult_label("http://site.test/"), "", ""},
                    LabelCase{"a host that only ends like the page's", adult_label("http://xwww.site.test/"), "",
                              ""},
                    LabelCase{"a label that rates nothing", "(PICS-1.1 \"http://www.icra.org/ratingsv01.html\" l r (n 0))",
                              "", ""},
                    LabelCase{"a malformed label", "(PICS-1.1 (((", "", ""}));

TEST(PicsHtmlStageTest, MetaRatingsAndMetaLabelsNameTheCategory) {
    struct Case {
        const char* what;
        std::string page;
        const char* category;
    } cases[] = {
        {"a mature rating", "<head><meta name=\"Rating\" content=\"Mature\"></head>", "Adult"},
        {"an adult rating, empty tag", "<meta name=\"x-rating\" content=\"for adults only\"/>", "Adult"},
        {"a general rating", "<meta name=\"rating\" content=\"general\">", ""},
        {"a rating tag is never read as a label",
         "<meta name=\"rating\" http-equiv=\"PICS-Label\" content='" + adult_label() + "'>", ""},
        {"a meta label", "<meta http-equiv=\"PICS-Label\" content='" + adult_label() + "'>", "Adult"},
        {"a meta label for another site", "<meta http-equiv=\"PICS-Label\" content='" + adult_label("http://x.test/") + "'>",
         ""},
        {"http-equiv in other case", "<meta http-equiv=\"pics-label\" content='" + adult_label() + "'>", ""},
        {"a meta end tag", "</meta name=\"rating\" content=\"mature\">", ""},
    };
    // The cases share one host, so a harness kept between them would let the category cached by
    // the first case answer for the later ones.
    for (const Case& c : cases) {
        test::FilterHarness harness("");
        test::FilterRun run = harness.run_html(kPage, c.page + "<p>text</p>");
        EXPECT_EQ(run.category, c.category) << c.what;
        // No case here is labelled for a host under the page's, so the cache entry of the page's
        // host always equals the category of the run.
        EXPECT_EQ(cached(harness, "www.site.test"), c.category) << c.what;
        EXPECT_EQ(run.body, c.page + "<p>text</p>") << c.what;
    }
}

TEST(PicsHtmlStageTest, ThousandsOfMetaLabelsPassInOneRun) {
    std::string page;
    // The labels are identical, so the expected category does not depend on which of the 5000 tags
    // decides it; the body must still come out byte for byte.
    for (int i = 0; i < 5000; ++i) page += "<meta http-equiv=\"PICS-Label\" content='" + adult_label() + "'>\n";
    test::FilterHarness harness("");
    test::FilterRun run = harness.run_html(kPage, page);
    EXPECT_EQ(run.category, "Adult");
    EXPECT_EQ(run.body, page);
}

// The dictionary of the raw stage's scoring: ten normal words make a page "Gambling".
const char kGambling[] =
    "category = Gambling\r\nwords = poker. casino. roulette. jackpot. blackjack. croupier. baccarat. wager. "
    "bookmaker. lottery.\r\n"
    "category = News\r\ndomain = news.test\r\n";
// Holds each of the ten dictionary words once, just enough to win. The case with only "poker
// casino" has two of them and stays without a category.
const char kGamblingText[] = "poker casino roulette jackpot blackjack croupier baccarat wager bookmaker lottery";

struct RawCase {
    const char* what;
    std::string url;
    std::string content_type;
    std::string body;
    // The type expected after the body has run, not an input; the inputs are the URL, the content
    // type and the body.
    FileType file_type;
    const char* category;
};

void PrintTo(const RawCase& c, std::ostream* out) { *out << c.what; }

class ClassifierRawStageTest : public testing::TestWithParam<RawCase> {};

// The body's first bytes give its file type, and an HTML page without a category is scored; the
// body passes unchanged.
TEST_P(ClassifierRawStageTest, SniffsAndScoresTheBody) {
    const RawCase& c = GetParam();
    test::FilterHarness harness("");
    harness.load_categories(kGambling);
    test::FilterRun run = harness.run_raw_body(c.url, c.content_type, c.body);
    EXPECT_EQ(run.verdict, FilterVerdict::go_on());
    EXPECT_EQ(run.body, c.body);
    EXPECT_FALSE(run.changes_length);
    // Comparing the names makes a mismatch show up as two readable type names.
    EXPECT_EQ(file_type_name(run.file_type), file_type_name(c.file_type));
    EXPECT_EQ(run.category, c.category);
}

// The signature is followed by filler to 46 bytes, because very short bodies are not sniffed: of
// the same byte value, 29 bytes stay unknown while 40 are reported as binary.
std::string gif_bytes() { return "GIF89a" + std::string(40, '\x01'); }

INSTANTIATE_TEST_SUITE_P(
    Bodies, ClassifierRawStageTest,
    testing::Values(
        RawCase{"a GIF named .jpg", "http://img.test/a.jpg", "image/jpeg", gif_bytes(), kFileTypeGif, ""},
        RawCase{"a text named .jpg keeps JPEG", "http://img.test/a.jpg", "", "plain words\nof a text that is long",
                kFileTypeJpeg, ""},
        RawCase{"a text of unknown kind", "http://img.test/a.dat", "", "plain words\nof a text that is long",
                kFileTypeText, ""},
        RawCase{"bytes of unknown kind", "http://img.test/a.dat", "", std::string(40, '\x02'), kFileTypeBinary, ""},
        RawCase{"29 bytes", "http://img.test/a.dat", "", std::string(29, '\x02'), kFileTypeUnknown, ""},
        RawCase{"an empty body", "http://img.test/a.gif", "", "", kFileTypeGif, ""},
        RawCase{"a gzip archive named .html", "http://www.site.test/a.html", "text/plain",
                "\x1f\x8b\x08" + std::string(40, '\x01'), kFileTypeGzip, ""},
        RawCase{"a page scored", "http://www.site.test/", "text/html", "<p>" + std::string(kGamblingText) + "</p>",
                kFileTypeHtml, "Gambling"},
        RawCase{"a page sniffed as HTML", "http://www.site.test/a.dat", "",
                "<html><body>" + std::string(kGamblingText) + "</body></html>", kFileTypeHtml, "Gambling"},
        RawCase{"a page below the winning score", "http://www.site.test/", "text/html", "<p>poker casino</p>",
                kFileTypeHtml, ""},
        RawCase{"a page of a host with a category", "http://www.news.test/", "text/html",
                "<p>" + std::string(kGamblingText) + "</p>", kFileTypeHtml, "News"},
        RawCase{"words beyond the held bytes", "http://www.site.test/", "text/html",
                std::string(20480, ' ') + kGamblingText, kFileTypeHtml, ""},
        RawCase{"a text that is no page", "http://www.site.test/a.txt", "text/plain", kGamblingText, kFileTypeText,
                ""}));

TEST(ClassifierRawStageTest, AScoredPageIsCachedForItsHost) {
    test::FilterHarness harness("");
    harness.load_categories(kGambling);
    harness.run_raw_body("http://www.site.test/", "text/html", kGamblingText);
    EXPECT_EQ(cached(harness, "www.site.test"), "Gambling");
    // The second request brings no body to score, so its category can only come from the entry the
    // first page left for the host.
    EXPECT_EQ(harness.run_request("GET http://www.site.test/next.html HTTP/1.1\r\n\r\n").category, "Gambling");
}

TEST(ClassifierRawStageTest, OnlyTheFirstFrameBreakerOfAWikiScriptIsCut) {
    const std::string script =
        "function f() {\n  if (window.top != window) window.top.location = window.location;\n}\n"
        "window.top.location = window.location;\n";
    // The cut takes the 37 characters of the assignment and leaves its semicolon. The if keeps an
    // empty statement that way; without it the closing brace would follow the condition and the
    // script would no longer parse. The same assignment on the last line stays.
    const std::string patched =
        "function f() {\n  if (window.top != window) ;\n}\nwindow.top.location = window.location;\n";
    // The last path segment must be exactly wikibits.js, in this case of letters, and the content
    // type must be a JavaScript one. A longer name before or after it, or text/html, leaves the
    // script alone.
    struct Case {
        const char* url;
        const char* content_type;
        bool patched;
    } cases[] = {
        {"http://wiki.test/skins/common/wikibits.js", "text/javascript", true},
        {"http://wiki.test/wikibits.js", "application/x-javascript", true},
        {"http://wiki.test/skins/mywikibits.js", "text/javascript", false},
        {"http://wiki.test/skins/wikibits.js.bak", "text/javascript", false},
        {"http://wiki.test/skins/WikiBits.js", "text/javascript", false},
        {"http://wiki.test/skins/wikibits.js", "text/html", false},
    };
    for (const Case& c : cases) {
        test::FilterHarness harness("");
        test::FilterRun run = harness.run_raw_body(c.url, c.content_type, script);
        EXPECT_EQ(run.body, c.patched ? patched : script) << c.url;
        // The flag has to follow the cut, since only a patched script comes out shorter than it
        // went in.
        EXPECT_EQ(run.changes_length, c.patched) << c.url;
    }
}

}  // namespace
}  // namespace vesk
