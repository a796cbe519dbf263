/*
 * Checks how the Popup Filter lets a page open windows only in answer to a user's action. It puts
 * a script into the page that replaces window.open and showModelessDialog with versions obeying
 * the flag wo_enable, and it rewrites event handlers so that their calls run while that flag is
 * set. The tests take the settings, the script, the handler rewriting and the choice of elements
 * one at a time, then run whole pages and a hand-made token stream. The script expected by all of
 * them comes from one function, so a change to the wording is made there once.
 */
#include "filters/popup_filter.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "filtering/filter_manager.h"
#include "filters/registration.h"
#include "foundation/io/string_stream.h"
#include "foundation/text/text_util.h"
#include "foundation/web/html_token.h"
#include "foundation/web/html_tokenizer.h"
#include "tests/support/filter_harness.h"
#include "tests/support/filter_test_support.h"
#include "tests/support/html_page_case.h"

namespace vesk {
namespace {

using namespace std::string_literals;

TEST(PopupFilterSettingsTest, FixPopupsFromConstructionResetAndLines) {
    FilterManager& manager = FilterManager::instance();
    // The manager is a shared instance, so the factory is looked up under its lock, which the
    // guard holds until the test ends.
    ScopedLock guard(manager.lock());
    FilterFactory factory = manager.find_factory("Popup Filter");
    ASSERT_NE(factory, nullptr);
    std::unique_ptr<Filter> made = factory();
    EXPECT_EQ(made->type_name(), "Popup Filter");
    // A newly made filter fixes popups, while one read from lines without the setting does not, as
    // the first case below shows. Code that reads settings therefore cannot rely on the value from
    // construction.
    EXPECT_TRUE(static_cast<PopupFilter&>(*made).fix_popups());

    struct Case {
        const char* lines;
        bool fix_popups;
    } cases[] = {{"", false}, {"fix_popups = true\r\n", true}, {"fix_popups = yes\r\nfix_popups = maybe\r\n", false}};
    for (const Case& c : cases) {
        std::unique_ptr<PopupFilter> read = test::read_filter<PopupFilter>(c.lines);
        const PopupFilter& filter = *read;
        EXPECT_EQ(filter.fix_popups(), c.fix_popups) << c.lines;
        std::string text = test::saved_settings(filter);
        EXPECT_TRUE(text_ends_with(text, std::string("\r\nfix_popups = ") + (c.fix_popups ? "true" : "false") + "\r\n"))
            << text;
        EXPECT_EQ(test::saved_settings(*filter.clone()), text);
        std::string form = filter.render_settings_form();
        // The text is matched from the value up to the label, so the unticked case also proves
        // that the word checked is absent. The match stops after the underscore and leaves the
        // rest of the identifier open.
        EXPECT_TRUE(text_contains(
            form, std::string("value=\"true\"") + (c.fix_popups ? " checked" : "") + "><label for=\"fix_popups_"))
            << form;
        EXPECT_TRUE(
            text_ends_with(form, "Fix window attributes (resizable, menu, navbar, scrollbars)</label> <br>\r\n"))
            << form;
    }
}

// The script as it must reach the browser, line by line.
std::string expected_script(const std::string& name, const std::string& opener) {
    // The opener is either with_features or original and completes both do_open and do_modeless.
    // Inside the script the order matters: window.open_original must take the browser's function
    // before window.open is replaced, or an allowed call would come back to the replacement
    // without end. The same holds for the modeless pair. A blocked call returns a String object,
    // so page code that goes on to use the result still has an object. The empty first and last
    // entries give the line breaks around the script.
    const std::vector<std::string> lines = {
        "",
        "<!-- " + name + " -->",
        "<script language=\"JavaScript\">",
        "<!--",
        "function dummy(a,b,c) { return true; }",
        "window.onerror = dummy;",
        "//",
        "var wo_enable=false;",
        "function wo_on() { wo_enable=true }",
        "function wo_off(x) { wo_enable=false; return x }",
        "//",
        "function open_with_features(url,name,parm) {",
        "  if (parm>'') parm+=',resizable=1,toolbar=1,menubar=1,scrollbars=1,location=1,status=1';",
        "  return window.open_original(url,name,parm);",
        "}",
        "function open_no_popups(url,name,parm) {",
        "  var w = (wo_enable||(name=='_self')||(name=='_top')||(name=='_parent')) ? window.do_open(url,name,parm) : "
        "new String('X');",
        "  // wo_enable=false;",
        "  return w;",
        "}",
        "window.open_original=window.open;",
        "window.open=open_no_popups;",
        "window.do_open=open_" + opener + ";",
        "//",
        "function modeless_with_features(url,arg,parm) {",
        "  if (parm>'') parm+=',resizable:1,scroll:1,status:1';",
        "  return window.modeless_original(url,arg,parm);",
        "}",
        "function modeless_no_popups(url,arg,parm) {",
        "  var w = wo_enable ? window.do_modeless(url,arg,parm) : new String('X');",
        "  // wo_enable=false;",
        "  return w;",
        "}",
        "window.modeless_original=window.showModelessDialog;",
        "window.showModelessDialog=modeless_no_popups;",
        "window.do_modeless=modeless_" + opener + ";",
        "//",
        "window.attachEvent=dummy;",
        "//-->",
        "</script>",
        "",
    };
    std::string script;
    // The line at index 4, the dummy function, ends in a bare line feed and the others in CRLF. A
    // line added above it would need this index moved as well.
    for (size_t i = 0; i < lines.size(); ++i) script += lines[i] + (i == 4 ? "\n" : "\r\n");
    return script;
}

TEST(PopupScriptTest, TheScriptByteForByte) {
    EXPECT_EQ(popup_killer_script("Popups", true), expected_script("Popups", "with_features"));
    EXPECT_EQ(popup_killer_script("Popups", false), expected_script("Popups", "original"));
    // Only the first 50 characters of a filter name go into the script's comment.
    const std::string long_name(60, 'n');
    EXPECT_EQ(popup_killer_script(long_name, true), expected_script(std::string(50, 'n'), "with_features"));
    // A name cannot end the comment it stands in.
    EXPECT_EQ(popup_killer_script("a-->b", true), expected_script("a- ->b", "with_features"));
}

// A call becomes a comma expression: wo_on() sets the flag, the call runs as the argument of
// wo_off, and wo_off clears the flag and hands the result back, so the handler's value is kept.
// Calls inside the arguments need no wrapping of their own, since the flag is already set. In
// x.y().z() only x.y() is wrapped, so z() runs with the flag cleared. Direct window openings go to
// do_open or do_modeless instead, which do not look at the flag. Keywords such as if and brackets
// inside quoted strings do not count as calls.
TEST(PopupHandlerTest, CallsRunUnderThePopupFlag) {
    struct Case {
        std::string handler;
        // "" when nothing is rewritten.
        std::string rewritten;
    } cases[] = {
        {"doit(1)", "(wo_on(),wo_off(doit(1)))"},
        {"window.open('x.html')", "window.do_open('x.html')"},
        {"top.open('x.html','w'); return false;", "window.do_open('x.html','w'); return false;"},
        {"showModelessDialog('d.html')", "window.do_modeless('d.html')"},
        {"a(); b(c(d), e)", "(wo_on(),wo_off(a())); (wo_on(),wo_off(b(c(d), e)))"},
        {"javascript:go()", "javascript:(wo_on(),wo_off(go()))"},
        {"x.y().z()", "(wo_on(),wo_off(x.y())).z()"},
        {"if (a) b()", "if (a) (wo_on(),wo_off(b()))"},
        {"s = 'open(x)'; f ('a')", "s = 'open(x)'; (wo_on(),wo_off(f ('a')))"},
        {"f(", "(wo_on(),wo_off(f("},
        {"alert('a\0b')"s, "(wo_on(),wo_off(alert('a\0b')"s},
        {"f(" + std::string(10000, '(') + std::string(10000, ')') + ")",
         "(wo_on(),wo_off(f(" + std::string(10000, '(') + std::string(10000, ')') + ")))"},
        {"return false", ""},
        {"'unterminated(", ""},
        {"javascript:", ""},
        {"", ""},
    };
    for (const auto& c : cases) {
        // The preset value shows that a handler without a call leaves the output argument alone as
        // well as returning false. Callers can therefore keep the original text in that case.
        std::string rewritten = "untouched";
        bool changed = rewrite_popup_handler(c.handler, rewritten);
        // The message is cut to 40 characters because one handler holds over 20,000 brackets.
        EXPECT_EQ(changed, !c.rewritten.empty()) << c.handler.substr(0, 40);
        EXPECT_EQ(rewritten, changed ? c.rewritten : "untouched") << c.handler.substr(0, 40);
    }
}

// A handler of 100,000 calls (about 1 MiB) is rewritten whole.
TEST(PopupHandlerTest, AHandlerOfAHundredThousandCalls) {
    std::string handler;
    std::string expected;
    for (int i = 0; i < 100000; ++i) {
        // The expected text is built beside the handler, one call at a time: doit(7); becomes
        // (wo_on(),wo_off(doit(7)));. The separator stays outside the wrapping.
        std::string call = "doit(" + std::to_string(i % 100) + ")";
        handler += call + ";";
        expected += "(wo_on(),wo_off(" + call + "));";
    }
    std::string rewritten;
    ASSERT_TRUE(rewrite_popup_handler(handler, rewritten));
    EXPECT_EQ(rewritten, expected);
}

// Element names match in any case, as TABLE shows, but the type value is compared exactly: text is
// a plain input field and not clickable, while TEXT is. An input without a type is not clickable
// either. A form is not clickable, yet the page cases below show that its onsubmit is still
// rewritten.
TEST(PopupHandlerTest, ClickableElements) {
    struct Case {
        const char* name;
        const char* type;  // null: no type attribute
        bool clickable;
    } cases[] = {
        {"input", "submit", true}, {"input", "TEXT", true},  {"input", "text", false}, {"input", "password", false},
        {"input", nullptr, false}, {"td", nullptr, true},    {"TABLE", nullptr, true}, {"select", nullptr, true},
        {"p", nullptr, false},     {"form", nullptr, false},
    };
    for (const Case& c : cases) {
        HtmlTag tag(c.name, false);
        // A null type leaves the attribute out altogether, which is not the same as setting it to
        // an empty value.
        if (c.type) tag.set_attribute("type", c.type, '"');
        EXPECT_EQ(is_clickable_element(tag), c.clickable) << c.name << " " << (c.type ? c.type : "");
    }
}

const char kPageUrl[] = "http://www.site.test/page.html";

// The include line names the host of kPageUrl, so the filter applies to the test page. The empty
// line at the end lets sections be joined into one configuration, as the case with two filters
// does.
std::string section(const std::string& name, bool fix_popups) {
    return "type = Popup Filter\r\nname = " + name +
           "\r\nenabled = true\r\nlogging = true\r\ninclude = www.site.test\r\n" +
           "fix_popups = " + (fix_popups ? "true" : "false") + "\r\n\r\n";
}

const std::string kFixing = section("Popups", true);
// The name and opener must agree with kFixing: the same filter name, and with_features because its
// fix_popups is true.
const std::string kScript = expected_script("Popups", "with_features");

using PageCase = test::HtmlPageCase;

class PopupFilterPageTest : public testing::TestWithParam<PageCase> {};

TEST_P(PopupFilterPageTest, PagesComeOutAsExpected) { test::expect_html_page(GetParam(), kPageUrl); }

// The script goes before whichever comes first, a script or the body. In the first case the body
// directly after it keeps its onunload; when the script went in earlier, at a head script, the
// later body loses it. With two filters the second finds the script of the one named Popup Killer
// and leaves the page alone, so the handler is wrapped once and not twice. A rewritten value is
// written in double quotes, so double quotes within it turn into &quot;.
INSTANTIATE_TEST_SUITE_P(
    Cases, PopupFilterPageTest,
    testing::Values(
        PageCase{"before the body, which keeps its onunload",
                 kFixing,
                 "<html><head><title>t</title></head><body onunload=\"bye()\">x</body>",
                 "<html><head><title>t</title></head>" + kScript + "<body onunload=\"bye()\">x</body>",
                 {"comment         = Inserted popup fixing code\r\n"}},
        PageCase{"before a head script; a later body loses its onunload",
                 kFixing,
                 "<head><script>var a;</script></head><body onunload=\"bye()\" id=b>",
                 "<head>" + kScript + "<script>var a;</script></head><body id=b>",
                 {"comment         = Inserted popup fixing code\r\n",
                  "changed         = <body onunload=\"bye()\" id=b>\r\nto              = <body id=b>\r\n"}},
        PageCase{"the words of fix_popups off", section("Popups", false), "<body>",
                 expected_script("Popups", "original") + "<body>"},
        PageCase{"onclick wrapped, href rewritten, window.open redirected", kFixing,
                 "<body><div onclick=\"doit(1)\"><a href=\"javascript:go('x')\">g</a>"
                 "<a href=\"#\" onclick=\"window.open('p.html'); return false;\">p</a><a href=\"javascript:;\">n</a>",
                 kScript + "<body><div onclick=\"(wo_on(),wo_off(doit(1)))\"><a "
                           "href=\"javascript:(wo_on(),wo_off(go('x')))\">g</a>"
                           "<a href=\"#\" onclick=\"window.do_open('p.html'); return false;\">p</a><a "
                           "href=\"javascript:;\">n</a>"},
        PageCase{
            "forms, inputs and lists", kFixing,
            "<body><form onsubmit=\"check()\"><input type=TEXT onclick=\"a()\"><input type=text onclick=\"b()\">"
            "<select onchange=\"jump(this)\"><p onclick=\"c()\">",
            kScript +
                "<body><form onsubmit=\"(wo_on(),wo_off(check()))\"><input type=TEXT onclick=\"(wo_on(),wo_off(a()))\">"
                "<input type=text onclick=\"b()\"><select onchange=\"(wo_on(),wo_off(jump(this)))\"><p "
                "onclick=\"c()\">"},
        PageCase{"a value with double quotes is written with &quot;", kFixing, "<body><span onclick='say(\"hi\")'>",
                 kScript + "<body><span onclick=\"(wo_on(),wo_off(say(&quot;hi&quot;)))\">"},
        PageCase{
            "a frameset gets no script but its handlers are rewritten",
            kFixing,
            "<frameset rows=\"*\"><frame src=a.html><img src=i.gif onclick=\"zoom()\"></frameset>",
            "<frameset rows=\"*\"><frame src=a.html><img src=i.gif onclick=\"(wo_on(),wo_off(zoom()))\"></frameset>",
            {"changed         = <img src=i.gif onclick=\"zoom()\">\r\nto              = <img src=i.gif "
             "onclick=\"(wo_on(),wo_off(zoom()))\">\r\n"}},
        PageCase{"two filters, the first named Popup Killer: one script", section("Popup Killer", true) + kFixing,
                 "<body onunload=\"x()\"><div onclick=\"f()\">",
                 expected_script("Popup Killer", "with_features") +
                     "<body onunload=\"x()\"><div onclick=\"(wo_on(),wo_off(f()))\">"},
        PageCase{"another site's page is left alone",
                 "type = Popup Filter\r\nname = P\r\nenabled = true\r\ninclude = other.test\r\n\r\n",
                 "<body><div onclick=\"f()\">", "<body><div onclick=\"f()\">"}));

// Gives one text token first, then the tokens of a page: what a Popup Filter sees behind a
// filter that put a text into the page.
class TextThenPage : public HtmlTokenSource {
public:
    TextThenPage(std::string text, const std::string& page) : text_(std::move(text)), page_(page), tokenizer_(page_) {}

    bool next_token(std::unique_ptr<HtmlToken>& token) override {
        // After the first call the tokenizer alone decides what comes next and when the page ends.
        if (text_given_) return tokenizer_.next_token(token);
        text_given_ = true;
        token = std::make_unique<HtmlText>(text_);
        return true;
    }

private:
    std::string text_;
    // This has to be declared before the tokenizer, which is built on it: members are initialised
    // in the order of their declaration.
    StringStream page_;
    HtmlTokenizer tokenizer_;
    bool text_given_ = false;
};

// A text that begins as the script of a filter named "Popup Killer" stops all work on the page;
// one that asks not to fix the windows is replaced by the filter's own script when it fixes them.
TEST(PopupFilterMarkerTest, APageThatCarriesTheScriptAlready) {
    // This begins exactly as expected_script does, with a line break and then the comment holding
    // the filter name. The name must match as a whole, so Popup Killer 2 in the last case is not
    // taken for the marker and the filter works as usual.
    const std::string marked = "\r\n<!-- Popup Killer -->\r\n<script>var x;</script>";
    const std::string page = "<body onunload=\"bye()\"><div onclick=\"f()\">";
    struct Case {
        std::string text;
        bool fix_popups;
        std::string filtered;
    } cases[] = {
        {marked, true, marked + page},
        {marked + "wo_fix=false", false, marked + "wo_fix=false" + page},
        {marked + "wo_fix=false", true, expected_script("Popups", "with_features") + page},
        {"\r\n<!-- Popup Killer 2 -->\r\n", true,
         "\r\n<!-- Popup Killer 2 -->\r\n" + expected_script("Popups", "with_features") +
             "<body onunload=\"bye()\"><div onclick=\"(wo_on(),wo_off(f()))\">"},
    };
    // With wo_fix=false in the text and fix_popups on, only the text token is exchanged for the
    // filter's own script. The page behind it still comes out untouched, with its onunload and the
    // bare onclick.
    for (const auto& c : cases) {
        std::unique_ptr<PopupFilter> filter = test::read_filter<PopupFilter>(
            "name = Popups\r\nfix_popups = " + std::string(c.fix_popups ? "true" : "false"));
        test::FakeContext context("http://www.site.test/page.html");
        PopupHtmlFilter popups(*filter, &context);
        TextThenPage source(c.text, page);
        // The source must be set before the tokens are drained, because each token is pulled
        // through the filter from it.
        popups.set_source(&source);
        std::string out;
        for (const std::string& token : test::drain_tokens(popups.token_side())) out += token;
        EXPECT_EQ(out, c.filtered) << c.text;
    }
}

}  // namespace
}  // namespace vesk
