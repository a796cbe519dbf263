/*
 * Checks that the search engine filter cleans tracking from result links and removes ad blocks,
 * and that it does so on the engines' own result pages alone. Helpers build page and redirect URLs
 * from the kSearchEngineSites table, so the tests follow that table. Most cases run a page through
 * a harness and compare the body and the number of crunch records. The remaining tests look at the
 * text of a record, the choice of pages, the settings and the mapping from host to engine.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "filters/search_engine_filter.h"
#include "filters/search_engines.h"
#include "foundation/io/string_stream.h"
#include "foundation/text/text_util.h"
#include "foundation/web/url_pattern.h"
#include "tests/support/filter_harness.h"

namespace vesk {
namespace {

// A result page URL of each engine: the engine's host fragment in a host of the test domain.
std::string engine_page(int engine, const std::string& path = "/search?q=proxy") {
    // Engines are numbered from 1 and the table is indexed from 0, hence the subtraction. Zero,
    // which search_engine_of_host returns for an unknown host, must not be passed in.
    return "http://www." + std::string(kSearchEngineSites[engine - 1].host_fragment) + "test" + path;
}

// A redirect link of engine 2 or 3 ("http://rd.<engine>.test" + rest).
std::string redirect_link(int engine, const std::string& rest) {
    // The prefix already carries the scheme and the start of the host; rest must begin with the
    // slash of the path.
    return std::string(kSearchEngineSites[engine - 1].redirect_prefix) + "test" + rest;
}

// The include entry matches every URL, so in the tests using this section the engine's host alone
// decides whether a page is touched.
std::string section(bool delete_ads) {
    return std::string("type = Search Engine Filter\r\nname = Engines\r\nenabled = true\r\nlogging = true\r\n") +
           "include = *\r\ndelete_ads = " + (delete_ads ? "true" : "false") + "\r\n\r\n";
}

// Body and record count are stated separately because they can disagree: removing a table's height
// or a p tag of class e changes the page without a record.
struct EngineCase {
    const char* what;
    int engine;
    std::string page;
    std::string expected;
    // How many crunch records the page gives.
    size_t records;
};

// The harness is built once and reused for the list, with the page URL chosen by the engine
// number; the count is compared for each run on its own.
void expect_pages(bool delete_ads, const std::vector<EngineCase>& cases) {
    test::FilterHarness harness(section(delete_ads));
    for (const EngineCase& c : cases) {
        test::FilterRun run = harness.run_html(engine_page(c.engine), c.page);
        EXPECT_EQ(run.body, c.expected) << c.what;
        EXPECT_EQ(run.crunch_records.size(), c.records) << c.what;
    }
}

// For engine 1, the handler is removed only when it calls clk, and the function gets its early
// return only inside a script. A div block ends at its matching end tag, with nested divs counted.
// An ad table ends at the first table end tag, so the remainder of an outer table stays, as
// "rest</td></tr></table>z" shows.
TEST(SearchEngineFilterTest, ResultLinksLoseTheirTrackingAndAdsGo) {
    // The real target follows the two asterisks in percent-encoded form, which is where the engine
    // 2 cases append it.
    const std::string e2 = redirect_link(2, "/_ylt=A0;_ylu=X3/**");
    // 10,019 characters with the host, so the result link must be restored whole and not cut at
    // some smaller size.
    const std::string long_target = "http://result.test/" + std::string(10000, 'p');
    expect_pages(
        true,
        {
            {"engine 1: the tracking handler", 1,
             "<a href=\"http://r.test/\" onmousedown=\"return clk(this,'res',1)\">R</a>",
             "<a href=\"http://r.test/\" >R</a>", 1},
            {"engine 1: another handler", 1, "<a href=x onmousedown=\"track(this)\">R</a>",
             "<a href=x onmousedown=\"track(this)\">R</a>", 0},
            {"engine 1: the tracking function returns at once", 1,
             "<script>function clk(a,b){var i=new Image();}</script>",
             "<script>function clk(a,b){return true;var i=new Image();}</script>", 1},
            {"engine 1: the function outside a script", 1, "<p>function clk(a){x}</p>",
             "<p>function clk(a){x}</p>", 0},
            {"engine 1: an ad block with nested blocks", 1,
             "<div onmouseover=\"return ss('go to ads')\">ad<div>in</div>more</div><p>after</p>", "<p>after</p>", 1},
            {"engine 1: an ad table ends at the first table end tag", 1,
             "<table width=\"25%\" align=\"right\" height=10><tr><td><table><tr><td>x</td></tr></table>rest</td></tr>"
             "</table>z",
             "rest</td></tr></table>z", 1},
            {"engine 1: every table loses its height", 1, "<table height=300 width=100%><tr><td>x</td></tr></table>",
             "<table width=100%><tr><td>x</td></tr></table>", 0},
            {"engine 1: a p tag of class e", 1, "<p class=e>keep</p>", "keep</p>", 0},
            {"engine 2: a result link", 2,
             "<a class=yschttl href=\"" + e2 + "http%3a//result.test/page%3Fa%3D1\">R</a>",
             "<a class=yschttl href=\"http://result.test/page?a=1\">R</a>", 1},
            {"engine 2: a link opened elsewhere, upper-case escapes", 2,
             "<a target=_blank href=\"" + e2 + "http%3A//result.test/\">R</a>",
             "<a target=_blank href=\"http://result.test/\">R</a>", 1},
            {"engine 2: the href decoded in place", 2,
             "<a class=yschttl href=\"" + redirect_link(2, "/;_ylt=1/%7Euser") + "\">R</a>",
             "<a class=yschttl href=\"" + redirect_link(2, "/;_ylt=1/~user") + "\">R</a>", 1},
            {"engine 2: quotes and markup stay encoded", 2,
             "<a class=yschttl href='" + e2 + "http%3a//r.test/?q=%22%27%3C%3E+x%0A'>R</a>",
             "<a class=yschttl href=\"http://r.test/?q=%22%27%3C%3E%20x%0A\">R</a>", 1},
            {"engine 2: no ;_y", 2, "<a class=yschttl href=\"" + redirect_link(2, "/x/http%3a//r.test/") + "\">R</a>",
             "<a class=yschttl href=\"" + redirect_link(2, "/x/http%3a//r.test/") + "\">R</a>", 0},
            {"engine 2: not a result link", 2, "<a href=\"" + e2 + "http%3a//r.test/\">R</a>",
             "<a href=\"" + e2 + "http%3a//r.test/\">R</a>", 0},
            {"engine 2: the sponsored blocks", 2,
             "<div class=yschspns><div>ad</div></div><div id=yschsec>ad</div><div id=other>z</div>",
             "<div id=other>z</div>", 2},
            {"engine 3: a result link cut before &amp;&amp;", 3,
             "<a href=\"" + redirect_link(3, "/r?u=http://result.test/?a=1&amp;b=2&amp;&amp;sig=1") + "\">R</a>",
             "<a href=\"http://result.test/?a=1&amp;b=2\">R</a>", 1},
            {"engine 3: cut before &&", 3, "<a href=\"" + redirect_link(3, "/r?u=http://result.test/x&&sig") + "\">R</a>",
             "<a href=\"http://result.test/x\">R</a>", 1},
            {"engine 3: no end", 3, "<a href=\"" + redirect_link(3, "/r?u=http://result.test/x") + "\">R</a>",
             "<a href=\"" + redirect_link(3, "/r?u=http://result.test/x") + "\">R</a>", 0},
            {"engine 3: a 10 KB result", 3, "<a href=\"" + redirect_link(3, "/r?u=" + long_target + "&&s") + "\">R</a>",
             "<a href=\"" + long_target + "\">R</a>", 1},
            {"engine 3: the ads div with nested divs", 3, "<div id=ADS_top><div>x</div>y</div><p>after</p>",
             "<p>after</p>", 1},
        });
}

// The switch governs the ad blocks, the table heights and the p tags of class e. Link cleaning
// does not depend on it, so the clk handler still goes and is still recorded.
TEST(SearchEngineFilterTest, WithDeleteAdsOffNoBlockGoes) {
    // The height attribute is there so that this one table tests both the kept block and the kept
    // height.
    const std::string ad_table = "<table width=\"25%\" align=\"right\" height=10><tr><td>ad</td></tr></table>";
    expect_pages(false, {
                            {"an ad table keeps its height", 1, ad_table, ad_table, 0},
                            {"a p tag of class e", 1, "<p class=e>keep</p>", "<p class=e>keep</p>", 0},
                            {"the tracking goes all the same", 1,
                             "<a href=x onmousedown=\"return clk(this)\">R</a>", "<a href=x >R</a>", 1},
                            {"engine 2", 2, "<div id=yschsec>ad</div>", "<div id=yschsec>ad</div>", 0},
                            {"engine 3", 3, "<div id=ads_top>ad</div>", "<div id=ads_top>ad</div>", 0},
                        });
}

TEST(SearchEngineFilterTest, TheChangeIsLoggedWithTheOldAndTheNewTag) {
    test::FilterHarness harness(section(true));
    // The double ampersand is required here; without it the link would stay as it is and there
    // would be no record to compare.
    const std::string link = "<a href=\"" + redirect_link(3, "/r?u=http://result.test/&&s") + "\">";
    test::FilterRun run = harness.run_html(engine_page(3), link);
    // The old tag is logged as it came in, the new one as it is written to the page. Engines is
    // the name set in section(), not the filter type.
    EXPECT_EQ(run.crunch_records, std::vector<std::string>{"user            = alice\r\nfilter          = Engines\r\n"
                                                           "resource        = " + engine_page(3) +
                                                           "\r\nchanged         = " + link +
                                                           "\r\nto              = <a href=\"http://result.test/\">\r\n"});
}

// Two conditions must both hold: the host belongs to an engine and the URL matches an include
// entry. Each of the first two harnesses fails one of them.
TEST(SearchEngineFilterTest, OnlyTheEnginesPagesAreTouched) {
    const std::string link = "<a href=x onmousedown=\"return clk(this)\">R</a>";
    test::FilterHarness read_with_include(section(true));
    EXPECT_EQ(read_with_include.run_html("http://www.site.test/search", link).body, link) << "no engine's host";

    // An engine's page this time, but a section that is read gets no default include entries, so
    // nothing matches.
    test::FilterHarness read_without_include(
        "type = Search Engine Filter\r\nname = Engines\r\nenabled = true\r\ndelete_ads = true\r\n\r\n");
    EXPECT_EQ(read_without_include.run_html(engine_page(1), link).body, link) << "no include entry";

    // An empty configuration, so the filter added next is the only one and has the defaults of a
    // new filter, not those of a section that was read.
    test::FilterHarness made_new("");
    Filter* filter = made_new.add_new_filter("Search Engine Filter");
    ASSERT_NE(filter, nullptr);
    EXPECT_TRUE(filter->enabled());
    EXPECT_TRUE(filter->logging());
    std::string includes;
    // Passing each pattern through UrlPattern gives the same spelling that include_text returns,
    // in table order.
    for (const SearchEngineSite& site : kSearchEngineSites) includes += UrlPattern(std::string(site.result_pages)).text() + "\r\n";
    EXPECT_EQ(filter->url_lists().include_text(), includes);
    EXPECT_EQ(made_new.run_html(engine_page(1), link).body, "<a href=x >R</a>");
    // The host is still engine 1's; it is the default include entries that leave out this path.
    EXPECT_EQ(made_new.run_html(engine_page(1, "/images?q=proxy"), link).body, link) << "not a result page";
    // Resetting clears the default entries too, which is why a section read without an include
    // line touches nothing.
    filter->reset_settings();
    EXPECT_EQ(filter->url_lists().include_text(), "");
}

TEST(SearchEngineFilterTest, SettingsFormAndEngines) {
    SearchEngineFilter filter;
    StringStream section_text("name = Engines\r\ndelete_ads = yes\r\n");
    // The word yes is accepted on input, while saving below writes it as true.
    filter.reset_and_load(section_text);
    EXPECT_TRUE(filter.delete_ads());
    StringStream out;
    filter.save_settings(out);
    EXPECT_TRUE(text_ends_with(out.text(), "\r\ndelete_ads = true\r\n")) << out.text();
    std::string form = filter.render_settings_form();
    EXPECT_TRUE(text_contains(form, "value=\"true\" checked><label for=\"delete_ads_")) << form;
    EXPECT_TRUE(text_contains(form, "Strip &quot;sponsored links&quot;")) << form;

    // Runs the table backwards: a host built from each fragment must lead to the same number,
    // which would fail if an earlier entry also matched it.
    for (int engine = 1; engine <= 3; ++engine) {
        EXPECT_EQ(search_engine_of_host("www." + std::string(kSearchEngineSites[engine - 1].host_fragment) + "test"),
                  engine);
    }
    // Zero stands for no engine, which is why the numbering begins at 1.
    EXPECT_EQ(search_engine_of_host("www.site.test"), 0);
}

}  // namespace
}  // namespace vesk
