/*
 * Checks a ContentFilter, which censors, highlights or blocks pages by the categories it lists.
 * The filter holds only category names; the words and hosts behind them come from a dictionary
 * that the tests load into the harness before a run. One group of tests covers the settings, the
 * form and the word table. The page tests then compare whole bodies after censoring or
 * highlighting, and the block tests send a request and afterwards a body through the same harness,
 * because block mode can act at either point.
 */
#include "filters/content_filter.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "filtering/block_cache.h"
#include "filtering/category_cache.h"
#include "filtering/category_manager.h"
#include "foundation/io/string_stream.h"
#include "foundation/runtime/timer_service.h"
#include "foundation/text/text_util.h"
#include "tests/support/filter_harness.h"

namespace vesk {
namespace {

using test::read_filter;
using test::saved_settings;
using test::setting_line_hash;

// Several keys fill one set of lower-case names. The dictionary values "Adult words" and "hateful"
// become adult and hate, category and its numbered form category3 add news and sports, and the
// empty category7 adds nothing.
TEST(ContentFilterSettings, LinesModesAndWhatIsSaved) {
    std::unique_ptr<ContentFilter> filter = read_filter<ContentFilter>(
        "name = Words\r\ndictionary = Adult words\r\ndictionary = hateful\r\ncategory = News\r\n"
        "category3 = Sports\r\ncategory7 = \r\nmode = Censor \r\naction = redirect:null.html\r\n");
    EXPECT_EQ(filter->categories(), (std::set<std::string>{"adult", "hate", "news", "sports"}));
    EXPECT_EQ(filter->mode(), kContentModeCensor);
    // The dictionary lines count in the hash under their own text, although they are saved as
    // category lines, which do not count.
    EXPECT_EQ(filter->content_hash(), setting_line_hash("name", "Words") + setting_line_hash("dictionary", "Adult words") +
                                          setting_line_hash("dictionary", "hateful") + setting_line_hash("mode", "Censor") +
                                          setting_line_hash("action", "redirect:null.html"))
        << "category lines leave the content hash alone";
    std::string text = saved_settings(*filter);
    // The categories come out in alphabetical order, as the set keeps them, and not in the order
    // they were read.
    EXPECT_TRUE(text_ends_with(text, "\r\nmode = censor\r\naction = redirect:null.html\r\ncategory = adult\r\n"
                                     "category = hate\r\ncategory = news\r\ncategory = sports\r\n"))
        << text;
    EXPECT_EQ(saved_settings(*read_filter<ContentFilter>(text)), text);
    EXPECT_EQ(saved_settings(*filter->clone()), text);

    // Case does not matter for a mode, and a value that names none, such as "loud" or an empty
    // one, means block.
    for (const auto& [value, mode] : std::vector<std::pair<std::string, int>>{
             {"highlight", kContentModeHighlight}, {"HIGHLIGHT", kContentModeHighlight}, {"block", kContentModeBlock},
             {"loud", kContentModeBlock}, {"", kContentModeBlock}}) {
        EXPECT_EQ(read_filter<ContentFilter>("mode = " + value + "\r\n")->mode(), mode) << value;
    }
    filter->reset_settings();
    EXPECT_TRUE(filter->categories().empty());
    EXPECT_EQ(filter->mode(), kContentModeBlock);
    EXPECT_EQ(filter->action().text(), "disconnect");
    // A number that is none of the modes gives an empty text instead of the name of a default.
    EXPECT_EQ(content_filter_mode_text(3), "");
}

// The check boxes of a dictionary with the given number of categories.
std::string checkboxes(int count, const std::set<std::string>& selected) {
    // A lambda without captures converts to the plain function pointer that the timer service
    // takes. Its clock stays at 0, so the result does not depend on the time.
    uint32_t (*no_ticks)() = [] { return 0u; };
    // The service, the cache and the dictionary are declared in this order because each is handed
    // the address of the one before. They are destroyed in reverse, so no pointer outlives its
    // target.
    TimerService timers(no_ticks, false);
    CategoryCache cache(nullptr, &timers);
    CategoryManager dictionary(&cache);
    std::string text;
    for (int i = 0; i < count; ++i) text += "category = Cat" + std::to_string(i) + "\r\n";
    StringStream lines(text);
    dictionary.load(lines);
    return render_category_checkboxes(dictionary, selected);
}

// The separators after each box, in order: "b" for "<br>", "c" for a new column.
std::string separators(const std::string& html) {
    std::string found;
    // The searched text is 9 characters long with its space, so at + 9 is where the separator
    // begins. That position is at most the length of the text, which keeps compare within its
    // range even for a label at the very end.
    for (size_t at = html.find("</label> "); at != std::string::npos; at = html.find("</label> ", at + 1))
        found += html.compare(at + 9, 4, "<br>") == 0 ? "b" : "c";
    return found;
}

// From six boxes on, a column holds a third of the count, rounded down. Six boxes give columns of
// 2, so a new column follows each second box. Ten give columns of 3: breaks come after boxes 3, 6
// and 9, and the tenth box stands alone. Five boxes stay in one column.
TEST(ContentFilterForm, CategoriesAreListedInColumnsFromSixOn) {
    EXPECT_EQ(separators(checkboxes(5, {})), "bbbbb");
    EXPECT_EQ(separators(checkboxes(6, {})), "bcbcbc");
    EXPECT_EQ(separators(checkboxes(10, {})), "bbcbbcbbcb") << "a fourth column for what is left";
    // The selection is in lower case and the dictionary says Cat1. They must match regardless of
    // case, and the box keeps the dictionary's spelling as its value.
    std::string html = checkboxes(3, {"cat1"});
    EXPECT_TRUE(text_starts_with(html, "<table border=0><tr valign=\"top\"><td>\r\n<input name=\"category0\""))
        << html;
    EXPECT_TRUE(text_ends_with(html, "<br>\r\n</td></tr></table>\r\n")) << html;
    EXPECT_TRUE(text_contains(html, "type=\"checkbox\" value=\"Cat1\" checked>")) << html;
    // The first and the last match are the same place, so exactly one box is ticked; the check
    // before has shown that there is one.
    EXPECT_EQ(html.find(" checked"), html.rfind(" checked"));
    // A selected category the dictionary does not have keeps a ticked box after the others.
    html = checkboxes(2, {"cat1", "gone"});
    EXPECT_TRUE(text_contains(html, "type=\"checkbox\" value=\"gone\" checked>")) << html;
    EXPECT_TRUE(text_ends_with(html, ">gone</label> <br>\r\n</td></tr></table>\r\n")) << html;
    // The extra box continues the numbering after category0 and category1, so its field name does
    // not clash with theirs.
    EXPECT_TRUE(text_contains(html, "<input name=\"category2\"")) << html;

    std::string form = read_filter<ContentFilter>("mode = highlight\r\n")->render_settings_form();
    size_t modes = form.find("Mode:</label> <br>\r\n");
    // The position has to be valid before it is used as an upper bound, because npos would let the
    // next comparison pass whatever the order.
    ASSERT_NE(modes, std::string::npos) << form;
    EXPECT_LT(form.find("Categories:<br>\r\n<table border=0>"), modes);
    EXPECT_TRUE(text_contains(form, "value=\"highlight\" checked>")) << form;
    EXPECT_LT(modes, form.find("Block mode:"));
}

// This is the one place where the table's markup is spelled out. The page tests build their
// expected tables with the same function, so they would not notice a change in it. The filter's
// name must be escaped for HTML, and a row shows the dictionary's form of the word, such as
// racis*, with its count.
TEST(ContentFilterSummary, TheWordTableIsWrittenAsThePageExpects) {
    EXPECT_EQ(render_word_count_summary("Words & <more>", {{"hate", 2}, {"racis*", 1}}),
              "\r\n<br><hr>\r\n<center>\r\n<table summary=\"Word counts\" style=\"{border-style:none;color:black;"
              "background-color:#F8F8F8;font-family:arial;font-style:normal;font-weight:normal;font-size:9pt;}\">\r\n"
              "<tr><th align=\"center\" colspan=2 bgcolor=#F0F0F0>Filter &ldquo;Words &amp; &lt;more&gt;&rdquo; "
              "summary</th></tr>\r\n"
              "<tr><td align=\"left\" width=110><font color=\"black\">hate</font></td><td align=\"right\" width=30>"
              "<font color=\"black\">2</font></td></tr>\r\n"
              "<tr><td align=\"left\" width=110><font color=\"black\">racis*</font></td><td align=\"right\" width=30>"
              "<font color=\"black\">1</font></td></tr>\r\n"
              "</table>\r\n</center><br><br>\r\n\r\n");
}

// Two categories that share a word, a prefix form, a weak word and a host of each.
const char kCategories[] =
    "category = Hate\r\nwords = hate. racis* thug~\r\ndomain = hate.test\r\n"
    "category = Violence\r\nwords = hate. gun.\r\ndomain = violent.test\r\n"
    "category = Gambling\r\nwords = poker. casino. roulette. jackpot. blackjack. croupier. baccarat. wager. "
    "bookmaker. lottery.\r\n";
// Holds the ten Gambling words once each, which is enough for the classifier to put the page in
// that category.
const char kGamblingText[] = "poker casino roulette jackpot blackjack croupier baccarat wager bookmaker lottery";

// The categories are given as one text separated by commas and written as a line each, so
// "hate,violence" gives two lines. Names are not trimmed, so no space may follow a comma.
std::string section(const std::string& mode, const std::string& categories, const std::string& extra = "") {
    std::string text = "type = Content Filter\r\nname = Words\r\nenabled = true\r\nlogging = true\r\ninclude = *\r\n"
                       "mode = " + mode + "\r\n";
    size_t start = 0;
    // After the last name end is the length of the text, so the next start lies beyond it and the
    // loop stops. An empty text adds no line.
    for (size_t end; start < categories.size(); start = end + 1) {
        end = categories.find(',', start);
        if (end == std::string::npos) end = categories.size();
        text += "category = " + categories.substr(start, end - start) + "\r\n";
    }
    return text + extra + "\r\n";
}

// The opening tag put before a highlighted word. Its length also enters the size worked out in the
// large page test.
constexpr std::string_view kMark = "<span style=\"{color:red;background-color:yellow;}\">";

std::string marked(const std::string& word) { return std::string(kMark) + word + "</span>"; }

// The name must be the one that section() writes, because the table's heading shows it.
std::string summary(const std::map<std::string, int>& counts) { return render_word_count_summary("Words", counts); }

struct PageCase {
    const char* what;
    std::string filters_cfg;
    std::string page;
    std::string expected;
};

void PrintTo(const PageCase& c, std::ostream* out) { *out << c.what; }

class ContentFilterPageTest : public testing::TestWithParam<PageCase> {};

// Censoring stars out the listed categories' words of the body, script and title text
// included; highlighting marks those of the body's text and appends the table of marked words.
TEST_P(ContentFilterPageTest, TheListedCategoriesWordsAreChanged) {
    const PageCase& c = GetParam();
    test::FilterHarness harness(c.filters_cfg);
    // The section names only categories, so without this step the filter would have no words to
    // look for.
    harness.load_categories(kCategories);
    test::FilterRun run = harness.run_html("http://www.site.test/page.html", c.page);
    EXPECT_EQ(run.verdict, FilterVerdict::go_on());
    EXPECT_EQ(run.body, c.expected);
    EXPECT_TRUE(run.block_entries.empty());
    // The section has logging switched on, yet changing words writes no record; in this filter the
    // records belong to blocks.
    EXPECT_TRUE(run.crunch_records.empty());
}

// A word is starred out at its full length, so racists, found through racis*, becomes seven stars.
// The weak word thug and the entity &hate; stay, and so does the title ahead of the body. Without
// a body tag nothing changes. A word shared by two listed categories is handled once, not twice.
// In the highlight row the table counts hate 2 times, for "Hate" and "hate" in the paragraph;
// those in the title and the script are neither marked nor counted. No table is added when no word
// was marked.
INSTANTIATE_TEST_SUITE_P(
    Pages, ContentFilterPageTest,
    testing::Values(
        PageCase{"censor in the body only", section("censor", "hate"),
                 "<html><title>hate</title><body><p>Hate &hate; racists, thug</p><script>var hate;</script>"
                 "<textarea>hates</textarea></body></html>",
                 "<html><title>hate</title><body><p>**** &hate; *******, thug</p><script>var ****;</script>"
                 "<textarea>hates</textarea></body></html>"},
        PageCase{"censor without a body tag", section("censor", "hate"), "<p>hate racists</p>",
                 "<p>hate racists</p>"},
        PageCase{"censor, a shared word marked once", section("censor", "hate,violence"),
                 "<body>hate gun racism</body>", "<body>**** *** ******</body>"},
        PageCase{"censor, another category's words", section("censor", "violence"), "<body>hate racism gun</body>",
                 "<body>**** racism ***</body>"},
        PageCase{"highlight", section("highlight", "hate,violence"),
                 "<head><title>hate</title></head><body><p>Hate racists and hate</p><script>hate</script>"
                 "<p>thug gun</p></body>",
                 "<head><title>hate</title></head><body><p>" + marked("Hate") + " " + marked("racists") + " and " +
                     marked("hate") + "</p><script>hate</script><p>thug " + marked("gun") + "</p></body>" +
                     summary({{"gun", 1}, {"hate", 2}, {"racis*", 1}})},
        PageCase{"highlight without a marked word", section("highlight", "hate"), "<body><p>thug life</p></body>",
                 "<body><p>thug life</p></body>"},
        PageCase{"highlight, one word", section("highlight", "gambling"),
                 "<body><p>poker</p></body>", "<body><p>" + marked("poker") + "</p></body>" + summary({{"poker", 1}})},
        PageCase{"block mode leaves the page", section("block", "hate"), "<body>hate</body>", "<body>hate</body>"}));

TEST(ContentFilterPage, AMegabyteTextIsHighlightedInOnePass) {
    test::FilterHarness harness(section("highlight", "hate"));
    harness.load_categories(kCategories);
    std::string text;
    // Of the three words only hate is listed; hat is a near miss that must stay unmarked, so the
    // expected count is one for each repetition.
    for (int i = 0; i < 100000; ++i) text += "hate x hat "; // 1.1 MB, one text token
    test::FilterRun run = harness.run_html("http://www.site.test/", "<body>" + text + "</body>");
    const std::string tail = "</body>" + summary({{"hate", 100000}});
    ASSERT_TRUE(text_ends_with(run.body, tail));
    // The 6 is the length of the opening body tag and the 7 that of the closing span tag. Each
    // marked word grows by 51 + 7 = 58 characters, so the 100000 words add 5800000. Comparing
    // sizes avoids printing megabytes on a failure.
    EXPECT_EQ(run.body.size(), 6 + text.size() + 100000 * (kMark.size() + 7) + tail.size());
}

// The exact field tells whether the entry covers just the resource or its directory. It is not
// looked at in rows where both verdicts go on.
struct BlockCase {
    const char* what;
    std::string filters_cfg;
    const char* url;
    // The request head's verdict, then the body's (for a page whose body is kGamblingText).
    FilterVerdict request;
    FilterVerdict body;
    bool exact;
};

void PrintTo(const BlockCase& c, std::ostream* out) { *out << c.what; }

class ContentFilterBlockTest : public testing::TestWithParam<BlockCase> {};

// Block mode stops a request of a host that already has a listed category before it goes
// out, and a page that the classifier finds to be of one once its body has been read; the
// body's block covers the page's directory.
TEST_P(ContentFilterBlockTest, ListedCategoriesAreStopped) {
    const BlockCase& c = GetParam();
    test::FilterHarness harness(c.filters_cfg);
    harness.load_categories(kCategories);
    test::FilterRun request = harness.run_request(std::string("GET ") + c.url + " HTTP/1.1\r\n\r\n");
    EXPECT_EQ(request.verdict, c.request);
    // The body is run even if the request was stopped, so a listed host must give the same verdict
    // at both points, although the text itself is about gambling.
    test::FilterRun body = harness.run_raw_body(c.url, "text/html", kGamblingText);
    EXPECT_EQ(body.verdict, c.body);
    // The entry and the record are checked on the run that blocked first: the request if it was
    // stopped, otherwise the body. If neither was stopped, there is nothing more to check.
    const test::FilterRun& stopped = c.request == FilterVerdict::go_on() ? body : request;
    if (stopped.verdict == FilterVerdict::go_on()) return;
    ASSERT_EQ(stopped.block_entries.size(), 1u);
    EXPECT_EQ(stopped.block_entries[0].exact, c.exact);
    EXPECT_EQ(stopped.block_entries[0].filter_name, "Words");
    EXPECT_EQ(stopped.crunch_records.size(), 1u);
    BlockEntry entry;
    // The picture was not requested itself, so it is found only through an entry for the whole
    // /sub/ directory. That requires a block made from the body and a page in that directory.
    EXPECT_EQ(harness.block_list().lookup(Url("http://www.site.test/sub/other.gif", false), "alice", entry),
              !c.exact && text_starts_with(c.url, "http://www.site.test/sub/"));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ContentFilterBlockTest,
    testing::Values(
        BlockCase{"a listed host", section("block", "hate"), "http://www.hate.test/sub/page.html",
                  FilterVerdict::abort(), FilterVerdict::abort(), true},
        BlockCase{"a listed host redirected", section("block", "Hate", "action = redirect\r\n"),
                  "http://www.hate.test/page.html", FilterVerdict::redirect("null.html"),
                  FilterVerdict::redirect("null.html"), true},
        BlockCase{"a host of another category", section("block", "hate"), "http://www.violent.test/sub/page.html",
                  FilterVerdict::go_on(), FilterVerdict::go_on(), true},
        BlockCase{"a page scored as listed", section("block", "gambling"), "http://www.site.test/sub/page.html",
                  FilterVerdict::go_on(), FilterVerdict::abort(), false},
        BlockCase{"a page scored as another category", section("block", "hate"), "http://www.site.test/sub/page.html",
                  FilterVerdict::go_on(), FilterVerdict::go_on(), false},
        BlockCase{"a page outside the lists",
                  "type = Content Filter\r\nname = Words\r\nenabled = true\r\ninclude = other.test\r\n"
                  "category = gambling\r\n\r\n",
                  "http://www.site.test/sub/page.html", FilterVerdict::go_on(), FilterVerdict::go_on(), false},
        BlockCase{"censor mode blocks nothing", section("censor", "gambling,hate"), "http://www.hate.test/sub/a.html",
                  FilterVerdict::go_on(), FilterVerdict::go_on(), false}));

}  // namespace
}  // namespace vesk
