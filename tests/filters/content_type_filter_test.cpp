/*
 * Checks a filter that acts on listed content types, from its saved settings to its effect on
 * pages and on request and response heads. The section() helper writes one filter's configuration
 * text, a FilterHarness is built from it, and a run hands back the verdict, body, block entries
 * and crunch records to compare. Page cases expect edits inside the HTML, while head cases expect
 * the exchange to be let through or aborted. Each case builds its own harness, so no filter state
 * passes between cases.
 */
#include "filters/content_type_filter.h"

#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "foundation/io/string_stream.h"
#include "foundation/text/text_util.h"
#include "tests/support/filter_harness.h"

namespace vesk {
namespace {

using test::read_filter;
using test::saved_settings;

TEST(ContentTypeFilterSettings, WhatIsReadIsSavedAndReadBack) {
    std::unique_ptr<ContentTypeFilter> filter = read_filter<ContentTypeFilter>(
        "name = Media\r\ncontent_type = image/gif\r\ncontent-type = swf\r\ncontent_type_list = audio\r\n"
        "action = redirect\r\nredirect_to = logo.png\r\n");
    std::string text = saved_settings(*filter);
    EXPECT_TRUE(text_ends_with(text, "\r\naction = redirect:logo.png\r\ncontent_type = application/x-shockwave-flash\r\n"
                                     "content_type = audio/*\r\ncontent_type = image/gif\r\n"))
        << text;
    // Saved text must be a fixed point: reading it and saving again changes nothing, although the
    // first input was spelled differently.
    EXPECT_EQ(saved_settings(*read_filter<ContentTypeFilter>(text)), text);
    EXPECT_EQ(saved_settings(*filter->clone()), text);
    filter->reset_settings();
    EXPECT_TRUE(filter->content_types().patterns().empty());
    EXPECT_EQ(filter->action().text(), "disconnect");

    std::string form = read_filter<ContentTypeFilter>("content_type = image/gif\r\n")->render_settings_form();
    size_t types = form.find("Content-Type values");
    // Stops the test here because npos is the largest size_t: with a missing heading the next
    // comparison would pass wherever the URL exclude field stands.
    ASSERT_NE(types, std::string::npos) << form;
    EXPECT_LT(form.find("URL exclude"), types);
    EXPECT_LT(types, form.find("Block mode:"));
    EXPECT_TRUE(text_contains(form, "image/gif\r\n")) << form;
}

// Builds one filter section from a comma-separated list of types, so image/gif,text/css becomes
// two content_type lines and an empty string gives none.
std::string section(const std::string& types, const std::string& action = "disconnect",
                    const std::string& include = "*") {
    std::string text = "type = Content Type Filter\r\nname = Media\r\nenabled = true\r\nlogging = true\r\ninclude = " +
                       include + "\r\naction = " + action + "\r\n";
    for (size_t start = 0, end; start < types.size(); start = end + 1) {
        end = types.find(',', start);
        // The last type has no comma after it. Without this step end would stay npos, end + 1
        // would wrap to 0 and the loop would start over forever.
        if (end == std::string::npos) end = types.size();
        text += "content_type = " + types.substr(start, end - start) + "\r\n";
    }
    return text + "\r\n";
}

// The class id is what marks an object as a Flash movie: the case with clsid:0000 keeps its
// element although the param names a .swf file. A removal is recorded with this start tag alone,
// not with the whole element.
const char kFlash[] = "<object classid=\"clsid:D27CDB6E-AE6D-11cf-96B8-444553540000\" width=1>";

struct PageCase {
    const char* what;
    std::string filters_cfg;
    std::string page;
    std::string expected;
    // The crunch records' action lines, in order.
    std::vector<std::string> actions;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// PageCase. Without it a failing case would be printed as raw bytes.
void PrintTo(const PageCase& c, std::ostream* out) { *out << c.what; }

class ContentTypePageTest : public testing::TestWithParam<PageCase> {};

// Listed images get harmless replacements, listed scripts and Flash movies are pointed
// elsewhere or removed, and every change is a crunch record; the page itself is never blocked.
TEST_P(ContentTypePageTest, ListedReferencesAreReplacedOrRemoved) {
    const PageCase& c = GetParam();
    test::FilterHarness harness(c.filters_cfg);
    test::FilterRun run = harness.run_html("http://www.site.test/dir/page.html", c.page);
    EXPECT_EQ(run.verdict, FilterVerdict::go_on());
    EXPECT_EQ(run.body, c.expected);
    EXPECT_TRUE(run.block_entries.empty());
    std::vector<std::string> actions;
    for (const std::string& record : run.crunch_records) {
        // Keeps just what follows the resource line, so expectations need not spell out the
        // earlier fields. The + 2 steps over the CR LF that ends the line.
        size_t start = record.find("resource        = ");
        start = record.find("\r\n", start) + 2;
        actions.push_back(record.substr(start));
    }
    EXPECT_EQ(actions, c.actions);
}

std::string repeated(const std::string& text, int times) {
    std::string result;
    for (int i = 0; i < times; ++i) result += text;
    return result;
}

// Gives a complete movie element with room for an embed or filler. The end tag matters: the case
// of an object never closed passes through unchanged.
std::string object_with(const std::string& inside) {
    return std::string(kFlash) + "<param name=\"Movie\" value=\"/ads/ad.swf\">" + inside + "</object>";
}

INSTANTIATE_TEST_SUITE_P(
    Pages, ContentTypePageTest,
    testing::Values(
        PageCase{"a listed image kind", section("image/gif"), "<img src=\"a.gif\" width=10><img src='b.jpg'>",
                 "<img src=\"http://127.0.0.1:8080/null.gif\" width=10><img src='b.jpg'>",
                 {"changed         = <img src=\"a.gif\" width=10>\r\n"
                  "to              = <img src=\"http://127.0.0.1:8080/null.gif\" width=10>\r\n"}},
        PageCase{"every image to a picture of the proxy", section("image/*", "redirect:logo.png"),
                 "<IMG SRC=b.jpg>", "<IMG SRC=\"http://127.0.0.1:8080/logo.png\">",
                 {"changed         = <IMG SRC=b.jpg>\r\nto              = <IMG SRC=\"http://127.0.0.1:8080/logo.png\">\r\n"}},
        PageCase{"a redirect to a page gives null.gif", section("image/*", "redirect:page.html"), "<img src=\"b.jpg\">",
                 "<img src=\"http://127.0.0.1:8080/null.gif\">",
                 {"changed         = <img src=\"b.jpg\">\r\nto              = <img src=\"http://127.0.0.1:8080/null.gif\">\r\n"}},
        PageCase{"images outside the lists", section("image/*", "disconnect", "*/dir/"),
                 "<img src=\"/top.gif\"><img src=\"in.gif\">", "<img src=\"/top.gif\"><img src=\"http://127.0.0.1:8080/null.gif\">",
                 {"changed         = <img src=\"in.gif\">\r\nto              = <img src=\"http://127.0.0.1:8080/null.gif\">\r\n"}},
        PageCase{"scripts", section("text/javascript"),
                 "<script language=\"VBScript\" src=\"x.js\"></script><script src=\"/ads.js\">var a;</script>"
                 "<script src=\"/ads.js\"></script><script>inline</script>",
                 "<script language=\"VBScript\" src=\"x.js\"></script>var a;</script></script><script>inline</script>",
                 {"deleted         = <script src=\"/ads.js\">\r\n", "deleted         = <script src=\"/ads.js\">\r\n"}},
        PageCase{"a script pointed at the redirect's", section("text/javascript", "redirect:http://safe.test/clean.js"),
                 "<script language=javascript1.2 src=\"/ads.js\"></script>",
                 "<script language=javascript1.2 src=\"http://safe.test/clean.js\"></script>",
                 {"changed         = <script language=javascript1.2 src=\"/ads.js\">\r\n"
                  "to              = <script language=javascript1.2 src=\"http://safe.test/clean.js\">\r\n"}},
        PageCase{"scripts of an unlisted kind", section("image/*"), "<script src=\"/ads.js\"></script>",
                 "<script src=\"/ads.js\"></script>", {}},
        PageCase{"a Flash movie removed", section("application/x-shockwave-flash"),
                 "<p>" + object_with("<embed src=\"/ads/ad.swf\">") + "<p>after</p>", "<p><p>after</p>",
                 {std::string("deleted         = ") + kFlash + "\r\n"}},
        PageCase{"a Flash movie pointed at the redirect's", section("application/x-shockwave-flash", "redirect:safe.swf"),
                 object_with("<embed src=\"/ads/ad.swf\">"),
                 std::string(kFlash) + "<param name=\"Movie\" value=\"http://127.0.0.1:8080/safe.swf\">"
                                       "<embed src=\"http://127.0.0.1:8080/safe.swf\"></object>",
                 {"changed         = <param name=\"Movie\" value=\"/ads/ad.swf\">\r\n"
                  "to              = <param name=\"Movie\" value=\"http://127.0.0.1:8080/safe.swf\">\r\n",
                  "changed         = <embed src=\"/ads/ad.swf\">\r\n"
                  "to              = <embed src=\"http://127.0.0.1:8080/safe.swf\">\r\n"}},
        PageCase{"a redirect to an image removes the movie", section("application/x-shockwave-flash", "redirect:a.gif"),
                 object_with(""), "", {std::string("deleted         = ") + kFlash + "\r\n"}},
        PageCase{"an element longer than the window", section("application/x-shockwave-flash"),
                 object_with(repeated("<br>", 29)), object_with(repeated("<br>", 29)), {}},
        PageCase{"an empty object element", section("application/x-shockwave-flash"),
                 "<object classid=\"clsid:d27cdb6e-ae6d-11cf-96b8-444553540000\"/><p>x</p>",
                 "<object classid=\"clsid:d27cdb6e-ae6d-11cf-96b8-444553540000\"/><p>x</p>", {}},
        PageCase{"an object that is no Flash movie", section("application/x-shockwave-flash"),
                 "<object classid=\"clsid:0000\"><param name=movie value=a.swf></object>",
                 "<object classid=\"clsid:0000\"><param name=movie value=a.swf></object>", {}},
        PageCase{"an object never closed", section("application/x-shockwave-flash"), std::string(kFlash) + "<p>a</p>",
                 std::string(kFlash) + "<p>a</p>", {}},
        PageCase{"a page of a site the lists do not cover",
                 section("image/*", "disconnect", "www.site.test/dir/page.html"), "<img src=\"a.gif\">",
                 "<img src=\"a.gif\">", {}}));

TEST(ContentTypeHeadTest, RequestsAndResponsesOfListedKinds) {
    struct Case {
        const char* what;
        std::string types;
        bool request;
        const char* url;
        const char* content_type;
        FilterVerdict verdict;
    } cases[] = {
        {"a .swf request", "application/x-shockwave-flash", true, "http://www.site.test/movie.swf", "",
         FilterVerdict::abort()},
        {"a .swf request, images listed", "image/gif", true, "http://www.site.test/movie.swf", "",
         FilterVerdict::go_on()},
        {"a request of no known kind", "*/*", true, "http://www.site.test/file.bin", "", FilterVerdict::go_on()},
        {"an image/png response", "image/*", false, "http://www.site.test/picture", "image/png",
         FilterVerdict::abort()},
        {"a text/plain response", "image/*", false, "http://www.site.test/picture.txt", "text/plain",
         FilterVerdict::go_on()},
        {"a response of a type without a class", "application/zip", false, "http://www.site.test/get",
         "application/zip", FilterVerdict::abort()},
    };
    for (const Case& c : cases) {
        test::FilterHarness harness(section(c.types));
        test::FilterRun run =
            c.request ? harness.run_request(std::string("GET ") + c.url + " HTTP/1.1\r\n\r\n")
                      : harness.run_response(c.url, std::string("HTTP/1.1 200 OK\r\nContent-Type: ") + c.content_type +
                                                        "\r\n\r\n");
        EXPECT_EQ(run.verdict, c.verdict) << c.what;
        // An aborted exchange must leave exactly one block entry and a passed one none, which ties
        // the log to the verdict.
        EXPECT_EQ(run.block_entries.size(), c.verdict == FilterVerdict::go_on() ? 0u : 1u) << c.what;
    }
}

}  // namespace
}  // namespace vesk
