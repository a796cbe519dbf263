/*
 * Checks the script filter from its registration and settings through to the pages it rewrites.
 * The settings tests follow the three switches through parsing, saving, cloning and the form. The
 * page tests pair a settings section with a page and the expected output, and hand each pair to
 * expect_html_page under one fixed URL. The cleaning tests at the end call remove_tag_scripts on
 * tags built by hand, without a filter or a page.
 */
#include "filters/script_filter.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "filtering/filter_manager.h"
#include "filters/registration.h"
#include "foundation/io/string_stream.h"
#include "foundation/text/text_util.h"
#include "foundation/web/html_token.h"
#include "tests/support/filter_harness.h"
#include "tests/support/html_page_case.h"

namespace vesk {
namespace {

using namespace std::string_literals;

TEST(ScriptFilterSettingsTest, RegisteredWithItsSwitches) {
    FilterManager& manager = FilterManager::instance();
    // The manager is a shared instance, so its lock is held while the factory is looked up and for
    // the rest of the test.
    ScopedLock guard(manager.lock());
    FilterFactory factory = manager.find_factory("Script Filter");
    ASSERT_NE(factory, nullptr);
    std::unique_ptr<Filter> made = factory();
    // The cast is unchecked and relies on the registered name producing a ScriptFilter.
    auto& script = static_cast<ScriptFilter&>(*made);
    EXPECT_EQ(script.type_name(), "Script Filter");
    // A filter fresh from the factory starts with the three switches on, whereas reset_settings
    // turns them off. A section that is read must therefore name each switch it wants.
    EXPECT_TRUE(script.eat_scripts() && script.eat_applets() && script.eat_objects());
    script.reset_settings();
    EXPECT_FALSE(script.eat_scripts() || script.eat_applets() || script.eat_objects());
}

// Keys match without regard to case and also in the singular, and true, yes, on and 1 all switch
// on. The last line for a key wins even when its value is not understood: after "true", "perhaps"
// leaves eat_scripts false instead of keeping the earlier value.
TEST(ScriptFilterSettingsTest, KeysFormAndSavedLines) {
    struct Case {
        const char* lines;
        bool scripts, applets, objects;
    } cases[] = {
        {"", false, false, false},
        {"eat_scripts = true\r\neat_applets = yes\r\neat_objects = on\r\n", true, true, true},
        {"EAT_SCRIPT = 1\r\neat_applet = true\r\neat_object = true\r\n", true, true, true},
        {"eat_scripts = true\r\neat_scripts = perhaps\r\neat_objects = true\r\n", false, false, true},
    };
    for (const Case& c : cases) {
        std::unique_ptr<ScriptFilter> filter = test::read_filter<ScriptFilter>(c.lines);
        EXPECT_EQ(filter->eat_scripts(), c.scripts) << c.lines;
        EXPECT_EQ(filter->eat_applets(), c.applets) << c.lines;
        EXPECT_EQ(filter->eat_objects(), c.objects) << c.lines;
        std::string text = test::saved_settings(*filter);
        // Saving writes the plural keys in a fixed order with true or false, so EAT_SCRIPT = 1
        // comes back as eat_scripts = true. Switches that are off are written too.
        std::string expected = std::string("eat_scripts = ") + (c.scripts ? "true" : "false") +
                               "\r\neat_applets = " + (c.applets ? "true" : "false") +
                               "\r\neat_objects = " + (c.objects ? "true" : "false") + "\r\n";
        // The leading line end in the search makes sure that the block starts on a line of its
        // own; the switches are the last settings saved.
        EXPECT_TRUE(text_ends_with(text, "\r\n" + expected)) << text;
        // A copy must save the same text in full, which covers the common settings as well as the
        // switches.
        std::unique_ptr<Filter> copy = filter->clone();
        EXPECT_EQ(test::saved_settings(*copy), text);
    }
    // Just one switch is on, so the form has to show both a checked and an unchecked box.
    std::unique_ptr<ScriptFilter> filter = test::read_filter<ScriptFilter>("eat_applets = true\r\n");
    std::string form = filter->render_settings_form();
    // The search stops after the underscore because the rest of the id is not fixed by this test.
    size_t scripts = form.find("type=\"checkbox\" value=\"true\"><label for=\"eat_scripts_");
    size_t applets = form.find("type=\"checkbox\" value=\"true\" checked><label for=\"eat_applets_");
    // Both positions are checked before they are compared, since npos is the largest size_t and a
    // missing applets box would otherwise satisfy the order test.
    ASSERT_NE(scripts, std::string::npos) << form;
    ASSERT_NE(applets, std::string::npos) << form;
    EXPECT_LT(scripts, applets);
    // Element names in the labels must be escaped, or the browser would take them for real tags
    // inside the form.
    EXPECT_TRUE(text_contains(form, "Delete &lt;script&gt; elements and events</label> <br>\r\n")) << form;
    EXPECT_TRUE(text_contains(form, "Delete &lt;object&gt; elements</label> <br>\r\n")) << form;
}

// The host matches the include entry that section() writes; a case meant to be left alone brings
// its own section with another host.
const char kPageUrl[] = "http://www.site.test/page.html";

std::string section(const std::string& switches) {
    return "type = Script Filter\r\nname = Scripts\r\nenabled = true\r\nlogging = true\r\ninclude = www.site.test\r\n" +
           switches + "\r\n";
}

const std::string kAll = section("eat_scripts = true\r\neat_applets = true\r\neat_objects = true\r\n");
// With no switch named, the three stay off, as after a reset, although the filter itself is
// enabled and includes the site.
const std::string kNone = section("");
const std::string kObjects = section("eat_objects = true\r\n");

using PageCase = test::HtmlPageCase;

class ScriptFilterPageTest : public testing::TestWithParam<PageCase> {};

// One body serves the whole case list below, so a new page needs just another entry there.
TEST_P(ScriptFilterPageTest, PagesComeOutAsExpected) { test::expect_html_page(GetParam(), kPageUrl); }

// Three cases share this page with different switches. The script text holds something that looks
// like a tag with a handler; with only objects eaten it must come through untouched, because it is
// script text and not markup.
const std::string kBusyPage =
    "<body onload=\"init()\"><script>document.write('<b onclick=x()>')</script><applet code=a><p>in</applet>"
    "<object data=o><param name=p></object><a href=\"javascript:doit()\" onmouseover=\"x()\">l</a></body>";

// A handler of 100,000 calls, about 1 MiB.
std::string long_handler() {
    std::string handler;
    // The remainder keeps the argument at one or two digits, so each call is eight or nine
    // characters long. As doit is not a harmless call, the whole handler is expected to go.
    for (int i = 0; i < 100000; ++i) handler += "doit(" + std::to_string(i % 100) + ");";
    return handler;
}

// A window-opening call in a link becomes a plain href, plus a target when it names a window and
// the tag has none: window.open('page.html','w') gives href page.html and target w. In an onclick
// elsewhere, open becomes a location change, while window.open and popWin stay windows. Harmless
// calls such as alert or history.back are kept and other handlers removed. A URL that could end
// the rebuilt string, or that starts with javascript: or data:, is not rebuilt, so its handler
// goes. Removing an attribute may leave a space, as in "<body >".
INSTANTIATE_TEST_SUITE_P(
    Cases, ScriptFilterPageTest,
    testing::Values(
        PageCase{"handlers of the body removed",
                 kAll,
                 "<body onload=\"init()\" onmouseover=\"x()\">t",
                 "<body >t",
                 {"changed         = <body onload=\"init()\" onmouseover=\"x()\">\r\nto              = <body >\r\n"}},
        PageCase{"an onload holding vesk_ kept", kAll, "<body onload=\"vesk_start(); go()\" onmouseover=\"x()\">",
                 "<body onload=\"vesk_start(); go()\" >"},
        PageCase{"an onunload without vesk_ removed", kAll, "<body onunload='bye()' class=c>", "<body class=c>"},
        PageCase{"a javascript: link that opens a window", kAll,
                 "<a href=\"javascript:window.open('page.html','w')\">x</a>",
                 "<a href=\"page.html\" target=\"w\">x</a>"},
        PageCase{"a target already set stays", kAll, "<a target=_top href=\"javascript:window.open('p.html','w')\">",
                 "<a target=_top href=\"p.html\">"},
        PageCase{"a javascript: link with a harmless call",
                 kAll,
                 "<a href=\"javascript:alert('hi')\">x</a>",
                 "<a href=\"javascript:alert('hi')\">x</a>",
                 {}},
        PageCase{"a javascript: link calling the page", kAll, "<a href=\"javascript:doit()\">x</a>", "<a >x</a>"},
        PageCase{"a link whose onclick opens a window", kAll,
                 "<a href=\"#\" onclick=\"window.open('p.html','w'); return false\">",
                 "<a href=\"p.html\" target=\"w\">"},
        PageCase{"open(...) becomes a location change", kAll, "<div onclick=\"open('page.html')\">",
                 "<div onclick=\"window.location='page.html';return false;\">"},
        PageCase{"window.open(...) stays a window", kAll, "<div onclick=\"window.open('page.html')\">",
                 "<div onclick=\"window.open('page.html','','');return false;\">"},
        PageCase{"a pop-up function stays a window", kAll, "<td onclick=\"popWin('page.html')\">",
                 "<td onclick=\"window.open('page.html','','');return false;\">"},
        PageCase{"a harmless onclick stays", kAll, "<span onclick=\"history.back()\">",
                 "<span onclick=\"history.back()\">"},
        PageCase{"any other onclick goes", kAll, "<span onclick=\"steal()\" id=s>", "<span id=s>"},
        PageCase{"nested objects leave only what follows",
                 kObjects,
                 "<object data=a><param name=p value=1><object data=b>in</object></object>y",
                 "y",
                 {"deleted         = <object data=a>\r\n"}},
        PageCase{"an empty script tag is dropped",
                 kAll,
                 "<script src=\"x.js\"/>after",
                 "after",
                 {"deleted         = <script src=\"x.js\"/>\r\n"}},
        PageCase{"a script with what is inside it", kAll, "a<script>if (a<b) x();</script>b<SCRIPT>y</SCRIPT>c", "abc"},
        PageCase{"all switches off: nothing changes", kNone, kBusyPage, kBusyPage},
        PageCase{
            "only objects eaten: scripts and handlers stay", kObjects, kBusyPage,
            "<body onload=\"init()\"><script>document.write('<b onclick=x()>')</script><applet code=a><p>in</applet>"
            "<a href=\"javascript:doit()\" onmouseover=\"x()\">l</a></body>"},
        PageCase{"everything eaten", kAll, kBusyPage, "<body ><a >l</a></body>"},
        PageCase{"a stray end tag before a script", kAll, "</script><script>alert(1)</script>ok", "</script>ok"},
        PageCase{"a stray end tag before an object", kAll, "</object></object><object>o</object>ok",
                 "</object></object>ok"},
        PageCase{"a URL with an encoded quote is not rebuilt", kAll,
                 "<div onclick=\"open('a&#39;);alert(1);//.html')\">", "<div >"},
        PageCase{"a URL with a backslash is not rebuilt", kAll, "<div onclick=\"open('a\\\\.html')\">", "<div >"},
        PageCase{"a URL with a line end is not rebuilt", kAll, "<div onclick=\"open('a\nb.html')\">", "<div >"},
        PageCase{"a URL with < is not rebuilt", kAll, "<div onclick=\"open('a<b.html')\">", "<div >"},
        PageCase{"a window name with a quote is not rebuilt", kAll, "<div onclick=\"window.open('p.html','w&quot;')\">",
                 "<div >"},
        PageCase{"a quote in a link URL is written as &quot;", kAll, "<a href=# onclick='open(\"x\\\"y.html\")'>",
                 "<a href=\"x&quot;y.html\" >"},
        PageCase{"an open call of a javascript: URL in a link", kAll,
                 "<a href=\"javascript:window.open('javascript:alert(1)')\">x</a>", "<a >x</a>"},
        PageCase{"an open call of a javascript: URL in an onclick", kAll,
                 "<div onclick=\"window.open('JavaScript:evil()')\">", "<div >"},
        PageCase{"an open call of a data: URL in a link's onclick", kAll,
                 "<a href=\"p.html\" onclick=\"window.open('data:text/html,x')\">", "<a href=\"p.html\" >"},
        PageCase{"an unterminated string in a handler", kAll, "<div onclick=\"open('page.html)\">", "<div >"},
        PageCase{"javascript: alone", kAll, "<a href=\"javascript:\">x</a>", "<a >x</a>"},
        PageCase{"a handler of 100,000 calls", kAll, "<div onclick=\"" + long_handler() + "\">x", "<div >x"},
        PageCase{"another site's page is left alone",
                 "type = Script Filter\r\nname = Scripts\r\nenabled = true\r\ninclude = other.test\r\n"
                 "eat_scripts = true\r\n\r\n",
                 "<script>x</script>", "<script>x</script>"}));

// The cleaning that every start tag outside scripts goes through costs nothing for a tag it
// leaves alone.
TEST(ScriptFilterCleaningTest, TagsWithoutScriptsAreLeftAsTheyCame) {
    // Covers links as well as tags with no special treatment, so that a clean href is shown to
    // survive on each.
    for (const char* name : {"p", "a", "img", "div"}) {
        HtmlTag tag(name, false);
        tag.set_attribute("href", "page.html", '"');
        tag.set_attribute("class", "on", '"');
        // This name begins with "on" but is no event handler; matching on the prefix alone would
        // delete it.
        tag.set_attribute("online", "x", '"');
        // Comparing the full text catches a lost attribute as well as a change of order or quotes.
        std::string before = tag.to_string();
        remove_tag_scripts(tag);
        EXPECT_EQ(tag.to_string(), before) << name;
    }
}

// A NUL ends the scan of a handler as its end does: what comes before it decides. (A page
// holding a NUL is never tokenized into tags, so the tag is built by hand.)
TEST(ScriptFilterCleaningTest, ANulEndsTheHandler) {
    // The s suffix keeps the length of the literal, so what follows the NUL really is in the
    // string; conversion from a plain literal would cut it off. The three cases leave alert('x'),
    // which is harmless, evil(), which is not, and open('a.ht, whose string never ends, so only
    // the first handler is kept.
    struct Case {
        std::string onclick;
        bool kept;
    } cases[] = {{"alert('x')\0;evil()"s, true}, {"evil()\0alert('x')"s, false}, {"open('a.ht\0ml')"s, false}};
    for (const Case& c : cases) {
        HtmlTag tag("div", false);
        tag.set_attribute("onclick", c.onclick, '"');
        remove_tag_scripts(tag);
        EXPECT_EQ(tag.has_attribute("onclick"), c.kept);
    }
}

}  // namespace
}  // namespace vesk
