/*
 * Checks how a cookie filter treats cookies in its two modes, in request and response heads, in
 * inline scripts and in script files. Delete mode drops cookie header lines and disables
 * document.cookie in scripts; session mode leaves request cookies alone and takes the expiry off
 * cookies being set. The helpers that strip an expiry and mask values are tested directly first,
 * and the harness tests then show their results in heads and crunch records. Tests whose outcome
 * depends on an expiry date fix the clock at mid_2024() before the run.
 */
#include "filters/cookie_filter.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "filtering/filter_manager.h"
#include "filters/registration.h"
#include "foundation/io/string_stream.h"
#include "foundation/text/text_util.h"
#include "tests/support/filter_harness.h"
#include "tests/support/html_page_case.h"

namespace vesk {
namespace {

using namespace std::string_literals;

// Stands in for the current time, so that dates in 2030 stay in the future and 2001 in the past
// whenever the tests run. It is passed both as a value and as the harness's clock function.
DateTime mid_2024() { return DateTime(2024, 6, 15, 12, 0, 0); }

TEST(CookieFilterSettingsTest, UniqueWithItsModes) {
    FilterManager& manager = FilterManager::instance();
    ScopedLock guard(manager.lock());
    FilterFactory factory = manager.find_factory("Cookie Filter");
    ASSERT_NE(factory, nullptr);
    std::unique_ptr<Filter> made = factory();
    EXPECT_EQ(made->type_name(), "Cookie Filter");
    EXPECT_TRUE(made->unique());
    EXPECT_EQ(static_cast<CookieFilter&>(*made).action(), kCookieDelete);
    // Type names are matched with their case, unlike the action values below.
    EXPECT_EQ(manager.find_factory("cookie filter"), nullptr);

    // Anything but session, in whatever case, means delete, including an unknown word or no line
    // at all. The last action line decides: session followed by keep ends as delete, so an unknown
    // value does not leave the earlier one standing.
    struct Case {
        const char* lines;
        int32_t action;
    } cases[] = {{"", kCookieDelete},
                 {"action = session\r\n", kCookieSession},
                 {"action = SESSION\r\n", kCookieSession},
                 {"action = remove\r\n", kCookieDelete},
                 {"action = session\r\naction = keep\r\n", kCookieDelete}};
    for (const Case& c : cases) {
        std::unique_ptr<CookieFilter> read = test::read_filter<CookieFilter>(c.lines);
        const CookieFilter& filter = *read;
        EXPECT_TRUE(filter.unique()) << c.lines;
        EXPECT_EQ(filter.action(), c.action) << c.lines;
        std::string text = test::saved_settings(filter);
        EXPECT_TRUE(text_ends_with(
            text, std::string("\r\naction = ") + (c.action == kCookieSession ? "session" : "delete") + "\r\n"))
            << text;
        std::unique_ptr<Filter> copy = filter.clone();
        EXPECT_TRUE(copy->unique());
        EXPECT_EQ(test::saved_settings(*copy), text);
        std::string form = filter.render_settings_form();
        EXPECT_TRUE(text_contains(form, "Cookie block mode:<br>\r\n<input name=\"action\"")) << form;
        // The closing bracket directly after the value or after checked makes this test both ways:
        // a radio button wrongly marked as checked fails as surely as one that lacks the mark.
        EXPECT_TRUE(text_contains(form, std::string("type=\"radio\" value=\"session\"") +
                                            (c.action == kCookieSession ? " checked" : "") + ">"))
            << form;
        EXPECT_TRUE(text_contains(
            form, std::string("type=\"radio\" value=\"delete\"") + (c.action == kCookieDelete ? " checked" : "") + ">"))
            << form;
    }
}

// A readable past date stays because it is how a site deletes a cookie, and a date equal to the
// current time (e=5) stays too. The 2020 date of c=3 goes although it is past, since the leading
// weekday makes it unreadable; an empty date goes likewise. Just the first expires attribute is
// cut, together with its semicolon, so b=2 is left with two spaces before path and g=7 keeps its
// second date. A leading expires=... is the cookie's own name and value, not an attribute, and is
// left.
TEST(CookieExpiresTest, OnlyAFutureOrUnreadableExpiryGoes) {
    struct Case {
        const char* value;
        const char* stripped;
    } cases[] = {
        {"a=1; path=/", "a=1; path=/"},
        {"b=2; expires=15-Jan-2030 10:00:00 GMT; path=/", "b=2;  path=/"},
        {"c=3; Expires=Wed, 15-Jan-2020 10:00:00 GMT; path=/", "c=3;  path=/"},
        {"d=4; expires=01-Jan-2001 00:00:00 GMT; path=/", "d=4; expires=01-Jan-2001 00:00:00 GMT; path=/"},
        {"e=5; expires=15-Jun-2024 12:00:00", "e=5; expires=15-Jun-2024 12:00:00"},
        {"f=6; EXPIRES  =15-Jan-2030 10:00:00", "f=6; "},
        {"g=7;expires=15-Jan-2030 10:00:00; expires=16-Jan-2030 10:00:00", "g=7; expires=16-Jan-2030 10:00:00"},
        {"novalue; expires=15-Jan-2030 10:00:00 GMT", "novalue; "},
        {"novalue", "novalue"},
        {"h=8; expires", "h=8; expires"},
        {"i=9; expires=", "i=9; "},
        {"j=10; expiresx=1", "j=10; expiresx=1"},
        {"expires=15-Jan-2030 10:00:00; path=/", "expires=15-Jan-2030 10:00:00; path=/"},
        {"expires=1", "expires=1"},
        {"", ""},
    };
    for (const Case& c : cases) {
        // The function edits its argument in place and returns whether it changed, so the expected
        // result follows from comparing the two table columns.
        std::string value = c.value;
        EXPECT_EQ(strip_cookie_expires(value, mid_2024()), std::string(c.value) != c.stripped) << c.value;
        EXPECT_EQ(value, c.stripped) << c.value;
    }
}

// With false, as for a Cookie line, each pair is masked; with true, as for Set-Cookie, the first
// pair is masked and the attributes stay readable. A value runs from the first equals sign to the
// semicolon, so two=2 is hidden whole. A part without an equals sign could itself be the secret
// and is masked entirely, while empty parts stay empty.
TEST(CookieMaskTest, RecordsNameCookiesWithoutTheirValues) {
    EXPECT_EQ(mask_cookie_values("a=1; b=two=2;c", false), "a=********; b=********;********");
    EXPECT_EQ(mask_cookie_values("sid=abc; Path=/; Expires=Wed, 15-Jan-2030", true),
              "sid=********; Path=/; Expires=Wed, 15-Jan-2030");
    EXPECT_EQ(mask_cookie_values("secret", true), "********");
    EXPECT_EQ(mask_cookie_values("", false), "");
    EXPECT_EQ(mask_cookie_values("a=1;;", false), "a=********;;");
}

std::string section(const std::string& name, const std::string& action, const std::string& include = "www.site.test") {
    return "type = Cookie Filter\r\nname = " + name + "\r\nenabled = true\r\nlogging = true\r\ninclude = " + include +
           "\r\naction = " + action + "\r\n\r\n";
}

const std::string kDelete = section("Cookies", "delete");
const std::string kSession = section("Cookies", "session");

// Both Cookie lines go, however the name is capitalized, and each gets its own record, where the
// lower-case one appears as Cookie. Session mode has nothing to do here because a Cookie line
// carries no expiry.
TEST(CookieHeadTest, CookieLinesGoInDeleteModeOnly) {
    const std::string request =
        "GET http://www.site.test/ HTTP/1.1\r\nHost: www.site.test\r\nCookie: a=1; b=2\r\nAccept: */*\r\n"
        "cookie: sid=secret\r\n\r\n";
    test::FilterRun removed = test::FilterHarness(kDelete).run_request(request);
    EXPECT_EQ(removed.head, "GET http://www.site.test/ HTTP/1.1\r\nHost: www.site.test\r\nAccept: */*\r\n\r\n");
    EXPECT_EQ(test::record_actions(removed),
              (std::vector<std::string>{"deleted header  = Cookie: a=********; b=********\r\n",
                                        "deleted header  = Cookie: sid=********\r\n"}));
    test::FilterRun kept = test::FilterHarness(kSession).run_request(request);
    EXPECT_TRUE(text_contains(kept.head, "Cookie: a=1; b=2\r\n")) << kept.head;
    EXPECT_TRUE(kept.crunch_records.empty());
    test::FilterRun elsewhere = test::FilterHarness(section("Cookies", "delete", "other.test")).run_request(request);
    EXPECT_TRUE(text_contains(elsewhere.head, "Cookie: sid=secret\r\n")) << elsewhere.head;
}

TEST(CookieHeadTest, SetCookieLinesGoOrLoseTheirExpiry) {
    const std::string response =
        "HTTP/1.1 200 OK\r\nSet-Cookie: a=1; path=/\r\nContent-Type: text/html\r\n"
        "Set-Cookie: b=2; expires=15-Jan-2030 10:00:00 GMT; path=/\r\nSet-Cookie: c=3\r\n\r\n";
    // Delete mode needs no fixed clock: the lines are dropped whatever their expiry.
    test::FilterHarness deleting(kDelete);
    test::FilterRun removed = deleting.run_response("http://www.site.test/", response);
    EXPECT_EQ(removed.head, "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\n\r\n");
    EXPECT_EQ(test::record_actions(removed),
              (std::vector<std::string>{"deleted header  = Set-Cookie: a=********; path=/\r\n",
                                        "deleted header  = Set-Cookie: b=********; expires=15-Jan-2030 10:00:00 GMT; "
                                        "path=/\r\n",
                                        "deleted header  = Set-Cookie: c=********\r\n"}));

    test::FilterHarness session(kSession);
    session.set_clock(mid_2024);
    test::FilterRun stripped = session.run_response("http://www.site.test/", response);
    // The Set-Cookie lines come back together at the place of the first one, so Content-Type moves
    // behind them while the cookies keep their own order.
    EXPECT_EQ(stripped.head,
              "HTTP/1.1 200 OK\r\nSet-Cookie: a=1; path=/\r\nSet-Cookie: b=2;  path=/\r\nSet-Cookie: c=3\r\n"
              "Content-Type: text/html\r\n\r\n");
    // Lines that did not change leave no record. Masking also evens out the spacing, so the record
    // shows one space before path where the header has two.
    EXPECT_EQ(test::record_actions(stripped),
              (std::vector<std::string>{"changed         = Set-Cookie: b=********; expires=15-Jan-2030 10:00:00 GMT; "
                                        "path=/\r\nto              = Set-Cookie: b=********; path=/\r\n"}));
}

// The first filter that covers the site decides alone. First is in session mode, so the request
// cookie survives although Second would delete it, and the response and the page show the edits of
// First and none from Second.
TEST(CookieHeadTest, OfTwoCookieFiltersOnlyTheFirstActs) {
    test::FilterHarness harness(section("First", "session") + section("Second", "delete"));
    harness.set_clock(mid_2024);
    test::FilterRun request =
        harness.run_request("GET http://www.site.test/ HTTP/1.1\r\nHost: www.site.test\r\nCookie: a=1\r\n\r\n");
    EXPECT_TRUE(text_contains(request.head, "Cookie: a=1\r\n")) << request.head;
    test::FilterRun response = harness.run_response(
        "http://www.site.test/", "HTTP/1.1 200 OK\r\nSet-Cookie: b=2; expires=15-Jan-2030 10:00:00\r\n\r\n");
    EXPECT_EQ(response.head, "HTTP/1.1 200 OK\r\nSet-Cookie: b=2; \r\n\r\n");
    ASSERT_EQ(response.crunch_records.size(), 1u);
    EXPECT_TRUE(text_contains(response.crunch_records[0], "filter          = First\r\n"));
    test::FilterRun page = harness.run_html("http://www.site.test/", "<script>document.cookie = x;</script>");
    EXPECT_EQ(page.body,
              "<script>document.cookie = (x).replace(/[Ee]xpires=[^;]*;?/, \"\") /* First inserted "
              "replace() */;</script>");
}

// The read and write forms of delete mode, as they appear in a script of the filter "Cookies".
const std::string kRead = "/* Cookies deleted \"document.cookie\" */ (\"\")";
// An assignment is diverted to a property of another name, so the script still parses and runs but
// sets no cookie. A read becomes an empty string instead, on which calls such as split() still
// work.
const std::string kWrite = "/* Cookies deleted \"document.cookie\" */ document.vesk_null_cookie";
// The leading parenthesis closes one that the rewrite opens before the assigned expression.
// Without the pair, replace() would bind to the last operand alone: in 'a=' + b it would act on b
// and miss an expiry in the rest.
const std::string kReplace = ").replace(/[Ee]xpires=[^;]*;?/, \"\") /* Cookies inserted replace() */";

using ScriptCase = test::HtmlPageCase;

class CookieScriptTest : public testing::TestWithParam<ScriptCase> {};

TEST_P(CookieScriptTest, InlineScriptsAreRewritten) {
    test::expect_html_page(GetParam(), "http://www.site.test/page.html");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CookieScriptTest,
    testing::Values(
        ScriptCase{"delete: a comparison, an assignment and a member use", kDelete,
                   "<script>if (document.cookie == \"\") x = 1; document.cookie = \"a=b\"; "
                   "v = document.cookie.split(\";\");</script>",
                   "<script>if (" + kRead + " == \"\") x = 1; " + kWrite + " = \"a=b\"; v = " + kRead +
                       ".split(\";\");</script>"},
        ScriptCase{"delete: a read at the end and an unterminated assignment", kDelete,
                   "<script>x = document.cookie</script><script>document.cookie = 'abc</script>",
                   "<script>x = " + kRead + "</script><script>" + kRead + " = 'abc</script>"},
        ScriptCase{"delete: longer names are not document.cookie", kDelete,
                   "<script>window.document.cookie = 1; document.cookies = 2; mydocument.cookie = 3;</script>",
                   "<script>window.document.cookie = 1; document.cookies = 2; mydocument.cookie = 3;</script>"},
        ScriptCase{"text outside scripts is never rewritten", kDelete,
                   "<p>document.cookie = 1</p><script src=x.js/>document.cookie<!-- document.cookie -->",
                   "<p>document.cookie = 1</p><script src=x.js/>document.cookie<!-- document.cookie -->"},
        ScriptCase{"a stray end tag before a script", kDelete, "</script><script>document.cookie = 'a'</script>",
                   "</script><script>" + kWrite + " = 'a'</script>"},
        ScriptCase{
            "session: a concatenation", kSession,
            "<script>\r\ndocument.cookie = \"id=\" + v + \"; expires=\" + d;\r\nx = document.cookie;\r\n</script>",
            "<script>\r\ndocument.cookie = (\"id=\" + v + \"; expires=\" + d" + kReplace +
                ";\r\nx = document.cookie;\r\n</script>"},
        ScriptCase{"session: a concatenation over two lines, then a comment", kSession,
                   "<script>document.cookie =\n  'a=' +\n  value // set it\nnext()</script>",
                   "<script>document.cookie =\n  ('a=' +\n  value" + kReplace + " // set it\nnext()</script>"},
        ScriptCase{"session: ended by the script's end, a call with arguments", kSession,
                   "<script>document.cookie=make(a)</script><script>document.cookie = f(a, b)}</script>",
                   "<script>document.cookie=(make(a)" + kReplace + "</script><script>document.cookie = (f(a" +
                       kReplace + ", b)}</script>"},
        ScriptCase{"session: nothing assigned, or compared", kSession,
                   "<script>document.cookie = ; if (document.cookie == x) y(); document.cookie\n</script>",
                   "<script>document.cookie = ; if (document.cookie == x) y(); document.cookie\n</script>"},
        ScriptCase{"a name that would end the comment", section("A*/B", "delete"),
                   "<script>document.cookie = 1</script>",
                   "<script>/* A* /B deleted \"document.cookie\" */ document.vesk_null_cookie = 1</script>"},
        ScriptCase{"another site's page is left alone", section("Cookies", "delete", "other.test"),
                   "<script>document.cookie = 1</script>", "<script>document.cookie = 1</script>"}));

TEST(CookieScriptTest, EachRewriteIsLogged) {
    test::FilterRun run = test::FilterHarness(kDelete).run_html(
        "http://www.site.test/page.html", "<script>document.cookie = 1; x = document.cookie;</script>");
    EXPECT_EQ(test::record_actions(run),
              (std::vector<std::string>{"changed         = document.cookie\r\nto              = " + kWrite + "\r\n",
                                        "changed         = document.cookie\r\nto              = " + kRead + "\r\n"}));
    run = test::FilterHarness(kSession).run_html("http://www.site.test/page.html",
                                                 "<script>document.cookie = 'a=' + b;</script>");
    // Session mode records just the assigned expression, before and after, and not the whole
    // statement.
    EXPECT_EQ(
        test::record_actions(run),
        (std::vector<std::string>{"changed         = 'a=' + b\r\nto              = ('a=' + b" + kReplace + "\r\n"}));
}

// A script of `size` bytes with a document.cookie assignment at each of the offsets.
std::string script_of(size_t size, std::vector<size_t> offsets) {
    // The length of the assignment text is 19, so each replacement overwrites spaces and leaves
    // the size as it was. This holds while offset + 19 does not exceed size.
    std::string script(size, ' ');
    for (size_t offset : offsets) script.replace(offset, 19, "document.cookie = 1");
    return script;
}

TEST(CookieScriptFileTest, TheFirst32KiBOfAScriptFromAListedPageAreRewritten) {
    struct Case {
        const char* what;
        const char* url;
        const char* content_type;
        const char* referrer;
        std::string body;
        std::string filtered;
    } cases[] = {
        {"a .js file", "http://cdn.test/a.js", "text/plain", "http://www.site.test/page.html", "document.cookie = 1",
         kWrite + " = 1"},
        {"a script type", "http://cdn.test/code", "application/x-javascript", "http://www.site.test/",
         "document.cookie", kRead},
        {"a page not on the lists", "http://cdn.test/a.js", "application/javascript", "http://other.test/",
         "document.cookie = 1", "document.cookie = 1"},
        {"no Referer", "http://cdn.test/a.js", "application/javascript", "", "document.cookie = 1",
         "document.cookie = 1"},
        {"not a script", "http://www.site.test/a.txt", "text/plain", "http://www.site.test/", "document.cookie = 1",
         "document.cookie = 1"},
        {"only the first 32768 bytes", "http://cdn.test/a.js", "", "http://www.site.test/",
         script_of(40000, {100, 35000}), script_of(40000, {100, 35000}).replace(100, 15, kWrite)},
        {"a use cut at the border", "http://cdn.test/a.js", "", "http://www.site.test/", script_of(40000, {32760}),
         script_of(40000, {32760})},
    };
    for (const auto& c : cases) {
        test::FilterHarness harness(kDelete);
        harness.set_referrer(c.referrer);
        test::FilterRun run = harness.run_raw_body(c.url, c.content_type, c.body);
        EXPECT_EQ(run.body.size(), c.filtered.size()) << c.what;
        // Comparing inside EXPECT_TRUE keeps a failure from printing bodies of 40000 bytes; the
        // size check before it gives a first hint instead.
        EXPECT_TRUE(run.body == c.filtered) << c.what;
    }
}

}  // namespace
}  // namespace vesk
