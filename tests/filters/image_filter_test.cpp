/*
 * Checks a filter that replaces or removes pictures, frames, movies and scripts by their URL and,
 * if asked, by their size. It acts at three stages: a request is judged by its name before it
 * leaves, a body by its bytes once it arrives, and a page by the references in its HTML. The
 * settings and the size test are checked on their own first, then tables of cases run the stages,
 * each case with a fresh harness. The last test keeps one harness throughout, because a page noted
 * for its image map changes later verdicts.
 */
#include "filters/image_filter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "filtering/map_page_cache.h"
#include "foundation/text/text_util.h"
#include "tests/support/filter_harness.h"
#include "tests/support/html_page_case.h"
#include "tests/support/image_fixtures.h"

namespace vesk {
namespace {

using test::image_fixture;
using test::read_filter;
using test::saved_settings;

TEST(ImageFilterSettings, WhatIsReadIsSavedAndReadBack) {
    // The lines show how loose input is read. 400*50 is taken as 400x50, then min_height = 60
    // replaces the height, giving 400x60. MIN is lower-cased, yes and 1 become true, and Replace
    // with blanks around its colon becomes replace. The target lost.gif is read before the action
    // line and is gone afterwards, because that line brings its own target.
    std::unique_ptr<ImageFilter> filter = read_filter<ImageFilter>(
        "name = Pictures\r\nredirect_to = lost.gif\r\naction = Replace : http://safe.test/blank.gif\r\n"
        "min_size = 400*50\r\nmin_height = 60\r\nmin_ratio = 7.8\r\nsize_match = MIN\r\nsize = 100x100\r\n"
        "keep_maps = yes\r\nkeep_same_domain = 1\r\nsrc_include = ads.test\r\nsrc_exclude = ads.test/keep\r\n");
    // The editor's text area: one size a line, blank lines skipped.
    EXPECT_TRUE(filter->parse_setting("size_list", "468x60\r\n\r\n  120x600 \r\n100x100"));
    std::string text = saved_settings(*filter);
    // Sizes keep the order they were read in and repeats stay: 100x100 is saved twice, once from
    // its size line and once from the text area.
    EXPECT_TRUE(text_ends_with(text, "\r\nsize_match = min\r\nmin_size = 400x60\r\nmin_ratio = 7.8\r\n"
                                     "keep_maps = true\r\nkeep_same_domain = true\r\nsize = 100x100\r\n"
                                     "size = 468x60\r\nsize = 120x600\r\nsize = 100x100\r\n"
                                     "action = replace:http://safe.test/blank.gif\r\nsrc_include = ads.test\r\n"
                                     "src_exclude = ads.test/keep\r\n"))
        << text;
    EXPECT_EQ(saved_settings(*read_filter<ImageFilter>(text)), text);
    EXPECT_EQ(saved_settings(*filter->clone()), text);
    // A key is matched whole: src is refused although src_include and src_exclude exist.
    EXPECT_FALSE(filter->parse_setting("src", "x"));

    // The action line and redirect_to work in the order they are read: a redirect_to after the
    // action supplies the target, one before it is lost. redirect and subst are other spellings of
    // replace, while block means delete and drops the b.gif given with it. A replace with nothing
    // after its colon is saved without the colon.
    struct ActionCase {
        const char* lines;
        const char* text;
    } actions[] = {
        {"action = delete\r\n", "delete"},
        {"action = redirect\r\nredirect_to = a.gif\r\n", "replace:a.gif"},
        {"redirect_to = a.gif\r\naction = redirect\r\n", "replace"},
        {"action = subst:b.gif\r\n", "replace:b.gif"},
        {"action = block:b.gif\r\n", "delete"},
        {"action = replace:\r\n", "replace"},
    };
    for (const ActionCase& c : actions) EXPECT_EQ(read_filter<ImageFilter>(c.lines)->action_text(), c.text) << c.lines;

    // A new filter is not in the state that a reset leaves. It starts with a minimum of 1x1,
    // same-site pictures kept and src_include = *, while a reset gives 0x0, no longer keeps
    // same-site pictures and empties the include list. Code that resets a filter before reading
    // settings cannot count on the starting values.
    ImageFilter fresh;
    std::string defaults = saved_settings(fresh);
    EXPECT_TRUE(text_contains(defaults, "\r\nsize_match = any\r\nmin_size = 1x1\r\nmin_ratio = 0\r\nkeep_maps = false\r\n"
                                        "keep_same_domain = true\r\naction = delete\r\nsrc_include = *\r\n"))
        << defaults;
    fresh.reset_settings();
    EXPECT_TRUE(text_ends_with(saved_settings(fresh), "\r\nsize_match = any\r\nmin_size = 0x0\r\nmin_ratio = 0\r\n"
                                                      "keep_maps = false\r\nkeep_same_domain = false\r\n"
                                                      "action = delete\r\n"))
        << saved_settings(fresh);

    std::string form = filter->render_settings_form();
    // Holds where each part first appears, so that one is_sorted check covers the whole order. The
    // parts quote values too: the replace action shows as the radio button named redirect, and the
    // text box after it holds the target.
    std::vector<size_t> order;
    for (const char* part : {"URL exclude", "Image/link URL include", "Size match mode:",
                             "value=\"min\" checked>", "name=\"min_height\" value=\"60\" size=4>",
                             "value=\"7.8\" size=6>", "100x100\r\n468x60\r\n120x600\r\n",
                             "Keep images from the same domain", "Keep image maps", "Image block mode",
                             "value=\"redirect\" checked>", "value=\"http://safe.test/blank.gif\" size=40>"}) {
        order.push_back(form.find(part));
        // A missing part is caught here by name. The order check alone could let it through, since
        // npos is the largest size_t and would still be in order at the end.
        EXPECT_NE(order.back(), std::string::npos) << part << "\n" << form;
    }
    EXPECT_TRUE(std::is_sorted(order.begin(), order.end())) << form;
}

TEST(ImageSizeTest, CriteriaAndMatches) {
    // Builds a minimum test. The ratio is width divided by height, so 468x60 has 7.8.
    auto min_test = [](Size minimum, double ratio) {
        ImageSizeTest test;
        test.match = kImageSizeMin;
        test.min_size = minimum;
        test.min_ratio = ratio;
        return test;
    };
    ImageSizeTest exact;
    exact.match = kImageSizeExact;
    // A picture matches in exact mode when width and height both equal those of one listed size.
    exact.sizes = {Size{100, 100}, Size{20, 10}};
    ImageSizeTest other_mode;
    // A mode the class does not know still counts as a criterion but matches nothing, not even a
    // size that passes in the any mode.
    other_mode.match = 3;
    // Each row gives both answers, because one does not follow from the other. A 1x1 minimum is no
    // criterion even with a ratio set, yet matches still applies the ratio: 5 / 5 is 1, below 9,
    // so it fails. 468x60 passes against 7.80005 but not against 7.81, so a tiny difference is
    // tolerated. A height of 0 gives the ratio 0 instead of a division by zero, and 0 is below
    // 0.5.
    struct Case {
        const char* what;
        ImageSizeTest test;
        Size size;
        bool criterion;
        bool matches;
    } cases[] = {
        {"any", ImageSizeTest(), Size{1, 1}, false, true},
        {"min 1 by 1 is no test", min_test(Size{1, 1}, 9), Size{5, 5}, false, false},
        {"min 2 by 1 is one", min_test(Size{2, 1}, 0), Size{2, 1}, true, true},
        {"468x60 against 400x50 and 7.8", min_test(Size{400, 50}, 7.8), Size{468, 60}, true, true},
        {"468x60 against 7.80005", min_test(Size{400, 50}, 7.80005), Size{468, 60}, true, true},
        {"468x60 against 7.81", min_test(Size{400, 50}, 7.81), Size{468, 60}, true, false},
        {"too narrow", min_test(Size{400, 50}, 0), Size{399, 60}, true, false},
        {"a height of 0 has ratio 0", min_test(Size{2, 0}, 0.5), Size{20, 0}, true, false},
        {"exact, listed", exact, Size{100, 100}, true, true},
        {"exact, not listed", exact, Size{100, 101}, true, false},
        {"an unknown mode", other_mode, Size{1, 1}, true, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.test.has_criterion(), c.criterion) << c.what;
        EXPECT_EQ(c.test.matches(c.size), c.matches) << c.what;
    }
}

// include picks the pages and src_include the pictures they ask for. The list starts with
// ads.test; a case that passes src_include = * makes it take every picture. Logging is on for the
// records that the tests compare.
std::string section(const std::string& lines, const std::string& include = "*") {
    return "type = Image Filter\r\nname = Pictures\r\nenabled = true\r\nlogging = true\r\ninclude = " + include +
           "\r\nsrc_include = ads.test\r\n" + lines + "\r\n";
}

// Shares its site with img.site.test but not with ads.test, which the same-site cases rely on.
const char kPage[] = "http://www.site.test/page.html";

// The type and the bytes come last and have defaults, so request rows can stop after the verdict.
// Rows fill the members by position, so their order matters.
struct StepCase {
    const char* what;
    std::string filters_cfg;
    // "request" or "body" (of content_type).
    std::string step;
    std::string url;
    std::string referrer;
    FilterVerdict verdict;
    // Only the body steps name a type and bytes.
    std::string content_type = "";
    std::string body = "";
};

// Keeps the picture bytes out of failure messages, which name the case instead.
void PrintTo(const StepCase& c, std::ostream* out) { *out << c.what; }

class ImageStepTest : public testing::TestWithParam<StepCase> {};

// Pictures the src lists take, asked for by pages the lists take, are redirected: by their
// name before the request leaves, by their bytes once the server answered; a redirect leaves a
// block list entry.
TEST_P(ImageStepTest, ListedPicturesAreRedirected) {
    const StepCase& c = GetParam();
    test::FilterHarness harness(c.filters_cfg);
    test::FilterRun run;
    if (c.step == "request") {
        std::string head = "GET " + c.url + " HTTP/1.1\r\n";
        if (!c.referrer.empty()) head += "Referer: " + c.referrer + "\r\n";
        run = harness.run_request(head + "\r\n");
    } else {
        // A raw body comes without a request head, so the referring page is handed to the harness
        // beforehand.
        harness.set_referrer(c.referrer);
        run = harness.run_raw_body(c.url, c.content_type, c.body);
        // A picture that passes has to arrive byte for byte.
        if (c.verdict == FilterVerdict::go_on()) {
            EXPECT_EQ(run.body, c.body);
        }
    }
    EXPECT_EQ(run.verdict, c.verdict);
    EXPECT_EQ(run.block_entries.size(), c.verdict == FilterVerdict::go_on() ? 0u : 1u);
    // A passed picture leaves no action line, a redirected one exactly one, which names the
    // verdict's target.
    std::vector<std::string> expected;
    if (c.verdict.kind == FilterVerdict::Kind::redirect) expected.push_back("redirected      = " + c.verdict.target + "\r\n");
    EXPECT_EQ(test::record_actions(run), expected);
}

// The size cases depend on these fixtures: the JPEG has to be 100x100, and the GIF's screen 20
// wide and at least 10 high. Pictures of other sizes in their place would change the verdicts.
const std::string kPng = image_fixture("picture.png");
const std::string kJpeg = image_fixture("baseline.jpg");
const std::string kGif = image_fixture("still.gif");
const std::string kFlash = "FWS\x05\x10\x20\x00\x00" + std::string(40, '\x01');

// The substitute follows the kind of thing asked for: null.gif for pictures, null.swf for movies.
// A replacement is used only if it is of the same kind, so safe.swf serves a movie, but a picture
// then gets null.gif. A size test passes requests, which have no bytes to measure, and PNG bodies
// too. By name a.png is not taken for a picture, though a PNG body is caught. GIF8 is too short to
// tell, yet with its .gif name and image type it is redirected. Without a Referer,
// keep_same_domain spares nothing.
INSTANTIATE_TEST_SUITE_P(
    Steps, ImageStepTest,
    testing::Values(
        StepCase{"a listed .gif", section(""), "request", "http://ads.test/a.gif", kPage,
                 FilterVerdict::redirect("null.gif")},
        StepCase{"a listed .swf", section(""), "request", "http://ads.test/m.swf", kPage,
                 FilterVerdict::redirect("null.swf")},
        StepCase{"a replacement", section("action = replace:http://safe.test/blank.gif\r\n"), "request",
                 "http://ads.test/a.jpg", kPage, FilterVerdict::redirect("http://safe.test/blank.gif")},
        StepCase{"a replacement that is no picture", section("action = replace:http://safe.test/page.html\r\n"),
                 "request", "http://ads.test/a.jpg", kPage, FilterVerdict::redirect("null.gif")},
        StepCase{"an unlisted picture", section(""), "request", "http://img.site.test/a.gif", kPage,
                 FilterVerdict::go_on()},
        StepCase{"a .png is no image name", section(""), "request", "http://ads.test/a.png", kPage,
                 FilterVerdict::go_on()},
        StepCase{"a page the lists do not take", section("", "www.site.test/other/"), "request",
                 "http://ads.test/a.gif", kPage, FilterVerdict::go_on()},
        StepCase{"without a Referer, the lists taking every page", section(""), "request", "http://ads.test/a.gif", "",
                 FilterVerdict::redirect("null.gif")},
        StepCase{"same site kept", section("keep_same_domain = true\r\nsrc_include = *\r\n"), "request",
                 "http://img.site.test/a.gif", kPage, FilterVerdict::go_on()},
        StepCase{"same site not kept", section("src_include = *\r\n"), "request", "http://img.site.test/a.gif", kPage,
                 FilterVerdict::redirect("null.gif")},
        StepCase{"keep_same_domain and no Referer", section("keep_same_domain = true\r\nsrc_include = *\r\n"),
                 "request", "http://img.site.test/a.gif", "", FilterVerdict::redirect("null.gif")},
        StepCase{"a size test leaves the request alone", section("size_match = min\r\nmin_size = 2x1\r\n"),
                 "request", "http://ads.test/a.gif", kPage, FilterVerdict::go_on()},
        StepCase{"a minimum of 1 by 1 is no size test", section("size_match = min\r\nmin_size = 1x1\r\n"), "request",
                 "http://ads.test/a.gif", kPage, FilterVerdict::redirect("null.gif")},
        StepCase{"a PNG by its bytes", section(""), "body", "http://ads.test/picture", kPage,
                 FilterVerdict::redirect("null.gif"), "image/png", kPng},
        StepCase{"a GIF sent as text", section(""), "body", "http://ads.test/picture", kPage,
                 FilterVerdict::redirect("null.gif"), "text/plain", kGif},
        StepCase{"a page", section(""), "body", "http://ads.test/index.html", kPage, FilterVerdict::go_on(),
                 "text/html", "<html>\n<body>ads</body></html>"},
        StepCase{"a Flash movie", section(""), "body", "http://ads.test/m", kPage, FilterVerdict::redirect("null.swf"),
                 "application/x-shockwave-flash", kFlash},
        StepCase{"a movie replaced by a movie", section("action = replace:safe.swf\r\n"), "body", "http://ads.test/m",
                 kPage, FilterVerdict::redirect("safe.swf"), "application/x-shockwave-flash", kFlash},
        StepCase{"a picture replaced by a movie", section("action = replace:safe.swf\r\n"), "body",
                 "http://ads.test/p", kPage, FilterVerdict::redirect("null.gif"), "image/png", kPng},
        StepCase{"a picture replaced by a picture", section("action = replace:safe.gif\r\n"), "body",
                 "http://ads.test/p", kPage, FilterVerdict::redirect("safe.gif"), "image/png", kPng},
        StepCase{"exact 100x100 takes the 100x100 JPEG", section("size_match = exact\r\nsize = 100x100\r\n"), "body",
                 "http://ads.test/photo", kPage, FilterVerdict::redirect("null.gif"), "image/jpeg", kJpeg},
        StepCase{"exact 100x101 passes it", section("size_match = exact\r\nsize = 100x101\r\n"), "body",
                 "http://ads.test/photo", kPage, FilterVerdict::go_on(), "image/jpeg", kJpeg},
        StepCase{"a PNG passes any size test", section("size_match = min\r\nmin_size = 2x2\r\n"), "body",
                 "http://ads.test/p", kPage, FilterVerdict::go_on(), "image/png", kPng},
        StepCase{"the GIF's screen against a minimum", section("size_match = min\r\nmin_size = 20x10\r\n"), "body",
                 "http://ads.test/p", kPage, FilterVerdict::redirect("null.gif"), "image/gif", kGif},
        StepCase{"the GIF's screen below a minimum", section("size_match = min\r\nmin_size = 21x10\r\n"), "body",
                 "http://ads.test/p", kPage, FilterVerdict::go_on(), "image/gif", kGif},
        StepCase{"a body too short to tell", section(""), "body", "http://ads.test/p.gif", kPage,
                 FilterVerdict::redirect("null.gif"), "image/gif", "GIF8"},
        StepCase{"an empty body of no type", section(""), "body", "http://ads.test/p", kPage, FilterVerdict::go_on(),
                 "", ""}));

// The crunch records' action lines are always compared: no actions means no record.
using PageCase = test::HtmlPageCase;

// Runs the HTML stage, where each row gives the page, the text expected back and the action lines
// expected in the log.
class ImagePageTest : public testing::TestWithParam<PageCase> {};

// Listed pictures, frames, movies and scripts leave the page or take the proxy's harmless
// stand-ins, each change logged; the page itself is never blocked.
TEST_P(ImagePageTest, ListedReferencesAreReplacedOrRemoved) {
    const PageCase& c = GetParam();
    test::FilterHarness harness(c.filters_cfg);
    test::FilterRun run = harness.run_html(kPage, c.page);
    // Even when the rest of the text is dropped, as after a listed script that never closes, the
    // page counts as passed and gets no block list entry.
    EXPECT_EQ(run.verdict, FilterVerdict::go_on());
    EXPECT_EQ(run.body, c.filtered);
    EXPECT_TRUE(run.block_entries.empty());
    // The link.gif added behind a deleted picture has no action line of its own, and an element
    // removed with its contents is logged once, by its start tag.
    EXPECT_EQ(test::record_actions(run), c.actions);
}

// In a page the substitute needs a full URL at the proxy's own address, while a redirect verdict
// names it simply null.gif.
const std::string kNullGif = "http://127.0.0.1:8080/null.gif";
// Added when a picture or movie is taken out of a listed link, which leaves the link something to
// show. A picture given as 1 pixel wide gets none.
const std::string kLinkGif = "<img src=\"http://127.0.0.1:8080/link.gif\" border=0>";
// What is left of an img that had only a src, a width or a height: the old sizes go, and the three
// new attributes are put at the end. Other attributes, such as alt or ismap, stay in place, so
// rows with them spell out the whole tag.
const std::string kDeletedImg = "<img src=\"" + kNullGif + "\" width=\"1\" height=\"1\" border=\"0\">";

// Builds the two lines of one change as the log writes them, padding included, with the tag text
// before and after.
std::string changed(const std::string& from, const std::string& to) {
    return "changed         = " + from + "\r\nto              = " + to + "\r\n";
}
// What was removed is named by its start tag or, for script text, by the URL found in it.
std::string deleted(const std::string& what) { return "deleted         = " + what + "\r\n"; }

// Kept apart from the whole object because the log quotes the start tag alone. Its 468 by 60
// matters in the size row, where a minimum width of 500 spares the movie.
const std::string kFlashStart = "<object classid=\"clsid:D27CDB6E-AE6D-11cf-96B8-444553540000\" width=468 height=60>";
// The movie's URL stands only in the embed inside, so the start tag is not enough to decide
// whether the object is listed.
const std::string kFlashObject = kFlashStart + "<param name=quality value=high><embed src=\"http://ads.test/m.swf\">"
                                               "</embed></object>";

std::string script_of(size_t length) {
    // The code is 32 characters long, so a length of 2000 adds 1968 blanks. A length below 32
    // would wrap around in the subtraction, as size_t has no negative values.
    std::string code = "var a = 'http://ads.test/x.gif';";
    return code + std::string(length - code.size(), ' ');
}

// Script text is searched up to a length of 2000 bytes, and not when a replacement is set. Sizes
// come from the tag, where 468 / 60 = 7.8 meets a ratio of 7.8 but not 7.81, or from the URL, as
// in size=468x60; under a size test a picture of unknown size stays. A width of 20 digits still
// counts as large. A same-site picture is not spared inside a link to another site. Replaced
// frames lose their old attributes, and nested objects are removed together with the outer one.
INSTANTIATE_TEST_SUITE_P(
    Pages, ImagePageTest,
    testing::Values(
        PageCase{"an img deleted", section(""), "<p><img src=\"http://ads.test/a.gif\" alt=ad></p>",
                 "<p><img src=\"" + kNullGif + "\" alt=ad width=\"1\" height=\"1\" border=\"0\"></p>",
                 {changed("<img src=\"http://ads.test/a.gif\" alt=ad>",
                          "<img src=\"" + kNullGif + "\" alt=ad width=\"1\" height=\"1\" border=\"0\">")}},
        PageCase{"an img inside a listed link", section(""),
                 "<a href=\"http://ads.test/go\"><img src=\"/pic.jpg\" width=88></a>",
                 "<a href=\"http://ads.test/go\"><img src=\"" + kNullGif +
                     "\" width=\"1\" height=\"1\" border=\"0\">" + kLinkGif + "</a>",
                 {changed("<img src=\"/pic.jpg\" width=88>",
                          "<img src=\"" + kNullGif + "\" width=\"1\" height=\"1\" border=\"0\">")}},
        PageCase{"a 1-pixel img inside a listed link", section(""),
                 "<a href=\"http://ads.test/go\"><img src=\"/pic.jpg\" width=1></a>",
                 "<a href=\"http://ads.test/go\">" + kDeletedImg + "</a>",
                 {changed("<img src=\"/pic.jpg\" width=1>", kDeletedImg)}},
        PageCase{"after the link ends", section(""), "<a href=\"http://ads.test/go\">x</a><img src=\"/pic.jpg\">",
                 "<a href=\"http://ads.test/go\">x</a><img src=\"/pic.jpg\">", {}},
        PageCase{"a script link counts for nothing", section(""),
                 "<a href=\"javascript:go('http://ads.test/')\"><img src=\"/pic.jpg\"></a>",
                 "<a href=\"javascript:go('http://ads.test/')\"><img src=\"/pic.jpg\"></a>", {}},
        PageCase{"an img replaced", section("action = replace:http://safe.test/blank.png\r\n"),
                 "<img src='http://ads.test/a.gif'>", "<img src=\"http://safe.test/blank.png\">",
                 {changed("<img src='http://ads.test/a.gif'>", "<img src=\"http://safe.test/blank.png\">")}},
        PageCase{"a replacement URL with a quote is escaped", section("action = replace:http://safe.test/a\"b.gif\r\n"),
                 "<img src=http://ads.test/a.gif>", "<img src=\"http://safe.test/a&quot;b.gif\">",
                 {changed("<img src=http://ads.test/a.gif>", "<img src=\"http://safe.test/a&quot;b.gif\">")}},
        PageCase{"an img without src", section("src_include = *\r\n"), "<img alt=x><img src><img src=\"\">",
                 "<img alt=x><img src><img src=\"\">", {}},
        PageCase{"an iframe replaced", section(""), "<iframe src=\"http://ads.test/frame\" width=300></iframe>",
                 "<iframe src=\"http://127.0.0.1:8080/null.html\" frameborder=\"0\"></iframe>",
                 {changed("<iframe src=\"http://ads.test/frame\" width=300>",
                          "<iframe src=\"http://127.0.0.1:8080/null.html\" frameborder=\"0\">")}},
        PageCase{"an iframe with a replacement", section("action = replace:http://safe.test/empty.html\r\n"),
                 "<IFRAME SRC=\"http://ads.test/frame\">", "<iframe src=\"http://safe.test/empty.html\" frameborder=\"0\">",
                 {changed("<IFRAME SRC=\"http://ads.test/frame\">",
                          "<iframe src=\"http://safe.test/empty.html\" frameborder=\"0\">")}},
        PageCase{"a listed script element removed", section(""),
                 "<script src=\"http://ads.test/ad.js\">var x = 'http://ads.test/b.gif';</script><p>after</p>",
                 "<p>after</p>", {deleted("<script src=\"http://ads.test/ad.js\">")}},
        PageCase{"an empty script tag removed alone", section(""), "<script src=\"http://ads.test/ad.js\"/><p>a</p>",
                 "<p>a</p>", {deleted("<script src=\"http://ads.test/ad.js\"/>")}},
        PageCase{"a listed script never closed", section(""), "<script src=\"http://ads.test/ad.js\"><p>a</p>", "",
                 {deleted("<script src=\"http://ads.test/ad.js\">")}},
        PageCase{"a script naming a listed image", section(""),
                 "<script>var banner = \"http://ads.test/b.gif\";</script><script>var ok = 1;</script>",
                 "<script></script><script>var ok = 1;</script>",
                 {deleted("script referencing http://ads.test/b.gif")}},
        PageCase{"a script writing a listed image", section(""),
                 "<script>document.write(\"<img src='//ads.test/b.gif'>\");</script>", "<script></script>",
                 {deleted("script referencing //ads.test/b.gif")}},
        PageCase{"a script of 2000 bytes is looked through", section(""), "<script>" + script_of(2000) + "</script>",
                 "<script></script>", {deleted("script referencing http://ads.test/x.gif")}},
        PageCase{"a script of 2001 bytes is not", section(""), "<script>" + script_of(2001) + "</script>",
                 "<script>" + script_of(2001) + "</script>", {}},
        PageCase{"script text is left alone with a replacement", section("action = replace:a.gif\r\n"),
                 "<script>var b = 'http://ads.test/b.gif';</script>",
                 "<script>var b = 'http://ads.test/b.gif';</script>", {}},
        PageCase{"text after a script is no script text", section(""),
                 "<script src=\"http://ads.test/ad.js\"></script>var c = 'http://ads.test/c.gif';",
                 "var c = 'http://ads.test/c.gif';", {deleted("<script src=\"http://ads.test/ad.js\">")}},
        PageCase{"a Flash object deleted", section(""), "<p>" + kFlashObject + "</p>", "<p></p>",
                 {deleted(kFlashStart)}},
        PageCase{"a Flash object replaced", section("action = replace:http://safe.test/still.gif\r\n"), kFlashObject,
                 "<img src=\"http://safe.test/still.gif\">",
                 {changed(kFlashStart, "<img src=\"http://safe.test/still.gif\">")}},
        PageCase{"a Flash object inside a listed link", section(""),
                 "<a href=\"http://ads.test/go\">" + kFlashObject + "</a>", "<a href=\"http://ads.test/go\">" + kLinkGif + "</a>",
                 {changed(kFlashStart, kLinkGif)}},
        PageCase{"a Flash movie by its param", section(""),
                 "<object type=\"application/x-shockwave-flash\"><param name=Movie value=\"http://ads.test/m.swf\">"
                 "<object data=x></object></object><p>a</p>",
                 "<p>a</p>", {deleted("<object type=\"application/x-shockwave-flash\">")}},
        PageCase{"an unlisted Flash movie stays", section(""),
                 "<object type=\"application/x-shockwave-flash\" data=\"/movie.swf\"><embed src=\"/m.swf\"></object>",
                 "<object type=\"application/x-shockwave-flash\" data=\"/movie.swf\"><embed src=\"/m.swf\"></object>", {}},
        PageCase{"a Flash object never closed", section(""), kFlashStart + "<embed src=\"http://ads.test/m.swf\"><p>a</p>",
                 "", {deleted(kFlashStart)}},
        PageCase{"an object that is no Flash movie", section("src_include = *\r\n"),
                 "<object data=\"http://ads.test/v.mov\"></object>", "<object data=\"http://ads.test/v.mov\"></object>", {}},
        PageCase{"a same-site picture kept", section("keep_same_domain = true\r\nsrc_include = *\r\n"),
                 "<img src=\"http://img.site.test/a.gif\"><img src=\"http://ads.test/b.gif\">",
                 "<img src=\"http://img.site.test/a.gif\">" + kDeletedImg,
                 {changed("<img src=\"http://ads.test/b.gif\">", kDeletedImg)}},
        PageCase{"a same-site picture in a link to another site", section("keep_same_domain = true\r\nsrc_include = *\r\n"),
                 "<a href=\"http://ads.test/go\"><img src=\"/a.gif\" width=1></a>",
                 "<a href=\"http://ads.test/go\">" + kDeletedImg + "</a>",
                 {changed("<img src=\"/a.gif\" width=1>", kDeletedImg)}},
        PageCase{"the minimum size and ratio from the tag, 7.8",
                 section("size_match = min\r\nmin_size = 400x50\r\nmin_ratio = 7.8\r\n"),
                 "<img src=\"http://ads.test/b.gif\" width=468 height=60><img src=\"http://ads.test/c.gif\" width=300 "
                 "height=60>",
                 "<img src=\"" + kNullGif + "\" width=\"1\" height=\"1\" border=\"0\"><img src=\"http://ads.test/c.gif\" "
                 "width=300 height=60>",
                 {changed("<img src=\"http://ads.test/b.gif\" width=468 height=60>",
                          "<img src=\"" + kNullGif + "\" width=\"1\" height=\"1\" border=\"0\">")}},
        PageCase{"the minimum size and ratio from the tag, 7.81",
                 section("size_match = min\r\nmin_size = 400x50\r\nmin_ratio = 7.81\r\n"),
                 "<img src=\"http://ads.test/b.gif\" width=468 height=60>",
                 "<img src=\"http://ads.test/b.gif\" width=468 height=60>", {}},
        PageCase{"a size from the picture's URL", section("size_match = exact\r\nsize = 468x60\r\n"),
                 "<img src=\"http://ads.test/b.gif?size=468x60\"><img src=\"http://ads.test/c.gif?size=468x61\">"
                 "<img src=\"http://ads.test/d.gif\">",
                 kDeletedImg + "<img src=\"http://ads.test/c.gif?size=468x61\"><img src=\"http://ads.test/d.gif\">",
                 {changed("<img src=\"http://ads.test/b.gif?size=468x60\">", kDeletedImg)}},
        PageCase{"a width of 20 digits", section("size_match = min\r\nmin_size = 2x2\r\n"),
                 "<img src=\"http://ads.test/b.gif\" width=99999999999999999999 height=60>",
                 "<img src=\"" + kNullGif + "\" width=\"1\" height=\"1\" border=\"0\">",
                 {changed("<img src=\"http://ads.test/b.gif\" width=99999999999999999999 height=60>",
                          "<img src=\"" + kNullGif + "\" width=\"1\" height=\"1\" border=\"0\">")}},
        PageCase{"a Flash object smaller than the minimum", section("size_match = min\r\nmin_size = 500x50\r\n"),
                 kFlashObject, kFlashObject, {}},
        PageCase{"an image map kept", section("keep_maps = true\r\nsrc_include = *\r\n"),
                 "<img src=\"http://ads.test/map.gif\" usemap=\"#m\"><map name=m></map><img src=\"http://ads.test/b.gif\">",
                 "<img src=\"http://ads.test/map.gif\" usemap=\"#m\"><map name=m></map>" + kDeletedImg,
                 {changed("<img src=\"http://ads.test/b.gif\">", kDeletedImg)}},
        PageCase{"an image map not kept", section("src_include = *\r\n"), "<img src=\"http://ads.test/map.gif\" ismap>",
                 "<img src=\"" + kNullGif + "\" ismap width=\"1\" height=\"1\" border=\"0\">",
                 {changed("<img src=\"http://ads.test/map.gif\" ismap>",
                          "<img src=\"" + kNullGif + "\" ismap width=\"1\" height=\"1\" border=\"0\">")}},
        PageCase{"a page the lists do not take", section("", "www.site.test/other/"),
                 "<img src=\"http://ads.test/a.gif\">", "<img src=\"http://ads.test/a.gif\">", {}}));

// A page that shows an image map is noted; with keep_maps on, the pictures it asks for are
// spared from then on, by the request and the raw stage alike, and other pages' are not.
TEST(ImageMapPages, PicturesOfAMapPageAreSpared) {
    // src_include stays at ads.test, so the pictures asked for below are listed ones and only the
    // note about their page can spare them. One harness serves all steps, as it holds the noted
    // pages.
    test::FilterHarness harness(section("keep_maps = true\r\n"));
    const std::string map_page = "http://www.site.test/map.html";
    auto request_from = [&harness](const std::string& page) {
        return harness.run_request("GET http://ads.test/a.gif HTTP/1.1\r\nReferer: " + page + "\r\n\r\n").verdict;
    };
    // Does for the raw stage what request_from does for the request. The referrer is set anew each
    // time, so neither call depends on an earlier one.
    auto body_from = [&harness](const std::string& page) {
        harness.set_referrer(page);
        return harness.run_raw_body("http://ads.test/p", "image/png", kPng).verdict;
    };
    // Both stages must redirect before the page has been served; otherwise the go_on verdicts
    // further down would prove nothing about the map.
    ASSERT_EQ(request_from(map_page), FilterVerdict::redirect("null.gif"));
    ASSERT_EQ(body_from(map_page), FilterVerdict::redirect("null.gif"));

    // The picture /m.gif is not listed, so the page passes unchanged; its usemap is what gets the
    // page noted.
    test::FilterRun run = harness.run_html(map_page, "<p><img src=\"/m.gif\" usemap=#m></p>");
    EXPECT_EQ(run.body, "<p><img src=\"/m.gif\" usemap=#m></p>");
    EXPECT_TRUE(harness.map_pages().contains(map_page));
    EXPECT_EQ(request_from(map_page), FilterVerdict::go_on());
    EXPECT_EQ(body_from(map_page), FilterVerdict::go_on());
    // The note belongs to one page: the same picture asked for from kPage is still redirected,
    // until that page shows a map itself.
    EXPECT_EQ(request_from(kPage), FilterVerdict::redirect("null.gif"));

    harness.run_html(kPage, "<map name=m><area href=\"/a\"></map>");
    EXPECT_EQ(request_from(kPage), FilterVerdict::go_on()) << "a map element marks the page too";
    // Here the usemap stands on the end tag of a Flash object and the page is noted all the same,
    // so the look for maps may not stop at start tags or skip what belongs to an object.
    harness.run_html("http://www.site.test/flash.html", kFlashStart + "</object usemap=#m>");
    EXPECT_TRUE(harness.map_pages().contains("http://www.site.test/flash.html"));
}

}  // namespace
}  // namespace vesk
