/*
 * Checks how header rules are parsed, refused, logged and saved, and what they do to the head of a
 * request. Rule lines go in through parse_setting or a whole settings text and come back as
 * normalized rule texts, saved lines or a rewritten head. Most of the head tests build a harness
 * from the text of section(), run a request through it and compare the resulting head, the crunch
 * records and the verdict. The last test drives the request object directly and looks at a value
 * left in its context.
 */
#include <gtest/gtest.h>

#include <memory>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "filtering/crunch_log.h"
#include "filtering/http_filter.h"
#include "filters/request_header_filter.h"
#include "foundation/io/string_stream.h"
#include "foundation/runtime/log.h"
#include "foundation/text/text_util.h"
#include "foundation/web/http_request.h"
#include "tests/foundation/runtime/log_capture.h"
#include "tests/support/filter_harness.h"
#include "tests/support/filter_test_support.h"

namespace vesk {
namespace {

// The lines of a logging filter on every URL with these rules.
std::string settings(const std::vector<std::string>& rules) {
    // The name Headers is repeated in the filter line that record() expects, so the two must
    // change together.
    std::string text = "name = Headers\r\nenabled = true\r\nlogging = true\r\ninclude = *\r\n";
    // One header line is written for each rule, in the given order, which matters because rules
    // are applied in that order.
    for (const std::string& rule : rules) text += "header = " + rule + "\r\n";
    return text;
}

// The type line chooses the filter and the empty line closes the section. The last test feeds
// settings() straight into an existing filter and needs neither.
std::string section(const std::vector<std::string>& rules) {
    return "type = Request Header Filter\r\n" + settings(rules) + "\r\n";
}

// Comparing normalized texts makes an alias visible as the action it stands for: Remove reads back
// as delete, randomize as random.
std::vector<std::string> rule_texts(const RequestHeaderFilter& filter) {
    std::vector<std::string> texts;
    for (const HeaderRule& rule : filter.rules()) texts.push_back(rule.text());
    return texts;
}

// A line is split at its first two colons and the rest belongs to the value, so X-A:replace:a:b
// has the value a:b. Spaces around the name and the action go, and text after random is dropped. A
// replace without a value is still a rule, while leave, allow, hide, an empty name and a line
// without a colon give none.
TEST(RequestHeaderFilterTest, RulesAreReadAndWrittenBack) {
    // Longer than the limit on purpose: "replace:" takes 8 of the 999 characters kept after the
    // name, so 991 of these 1200 come back.
    const std::string long_value(1200, 'v');
    const struct {
        std::string line;
        // The rule as written back; "" when the line gives none.
        std::string rule;
    } cases[] = {
        {"User-Agent:replace:Vesk/1.0", "User-Agent:replace:Vesk/1.0"},
        {" Referer : Remove ", "Referer:delete"},
        {"X-A:randomize", "X-A:random"},
        {"X-A: Random : dropped", "X-A:random"},
        {"X-A:replace:a:b", "X-A:replace:a:b"},
        {"X-A:replace", "X-A:replace"},
        {"X-A:replace:tab\there", "X-A:replace:tab\there"},
        {"X-A:replace:" + long_value, "X-A:replace:" + long_value.substr(0, 999 - 8)},
        {"X-A:leave", ""},
        {"X-A:allow", ""},
        {"X-A:hide", ""},
        {"no colon", ""},
        {":delete", ""},
    };
    for (const auto& c : cases) {
        RequestHeaderFilter filter;
        // True means that the key was recognized, not that a rule came of it; lines such as "no
        // colon" return true as well.
        EXPECT_TRUE(filter.parse_setting("header", c.line)) << c.line;
        std::vector<std::string> expected;
        if (!c.rule.empty()) expected.push_back(c.rule);
        EXPECT_EQ(rule_texts(filter), expected) << c.line;
        StringStream out;
        filter.save_settings(out);
        // Where no rule is expected, the text searched for is a header line with nothing after the
        // equals sign, and it must be absent: an ignored line may not be saved as an empty rule.
        EXPECT_EQ(text_contains(out.text(), "header = " + c.rule + "\r\n"), !c.rule.empty()) << out.text();
    }

    RequestHeaderFilter filter;
    // The list may end its lines with LF, CRLF or a lone CR, and each of them separates rules
    // here. The fourth entry, X-B:leave, gives no rule, so three remain.
    EXPECT_TRUE(filter.parse_setting("header_list", "User-Agent:delete\nReferer:delete\r\nX-A:random\rX-B:leave\r\n"));
    EXPECT_EQ(rule_texts(filter), (std::vector<std::string>{"User-Agent:delete", "Referer:delete", "X-A:random"}));
    // Whatever line ends came in, the form writes CRLF after each rule.
    EXPECT_TRUE(text_contains(filter.render_settings_form(),
                              "User-Agent:delete\r\nReferer:delete\r\nX-A:random\r\n</textarea>"));
    filter.reset_settings();
    EXPECT_TRUE(filter.rules().empty());
}

// A rule that could put a line break into the head, or change how its body is framed, never
// reaches a request.
TEST(RequestHeaderFilterTest, RulesThatCouldBreakTheHeadAreRefusedWithAWarning) {
    // The string with the NUL is built with its length, 15, since a plain literal would stop at
    // the NUL and leave the acceptable rule X-A:replace:a. Names are matched without regard to
    // case, as transfer-encoding shows, and the warning quotes the name as it was typed.
    const struct {
        std::string line;
        std::string warning;
    } cases[] = {
        {"Bad Name:delete", "Header rule for \"Bad Name\" dropped: the name is not a header name"},
        {"X-A\r\nX-B:delete", "Header rule for \"X-A\r\nX-B\" dropped: the name is not a header name"},
        {"X-A:replace:a\r\nX-Evil: 1", "Header rule for \"X-A\" dropped: the value holds a control byte"},
        {std::string("X-A:replace:a\0b", 15), "Header rule for \"X-A\" dropped: the value holds a control byte"},
        {"Content-Length:replace:5", "Header rule for \"Content-Length\" dropped: the header frames the request body"},
        {"transfer-encoding:delete",
         "Header rule for \"transfer-encoding\" dropped: the header frames the request body"},
    };
    for (const auto& c : cases) {
        // A new capture for each case lets the comparison below demand exactly one warning, with
        // nothing left over from the case before.
        test::LogCapture log;
        RequestHeaderFilter filter;
        EXPECT_TRUE(filter.parse_setting("header", c.line));
        EXPECT_TRUE(filter.rules().empty()) << c.warning;
        EXPECT_EQ(log.lines(), (std::vector<std::pair<int, std::string>>{{kLogWarning, c.warning}}));
    }
    test::LogCapture log;
    RequestHeaderFilter filter;
    // A refused rule costs only itself: its neighbours on both sides stay in order, and one
    // warning is logged.
    filter.parse_setting("header_list", "X-A:delete\nContent-Length:delete\nX-B:delete");
    EXPECT_EQ(rule_texts(filter), (std::vector<std::string>{"X-A:delete", "X-B:delete"}));
    EXPECT_EQ(log.lines().size(), 1u);
}

// A record of the filter's action on http://www.site.test/, with the request's referrer when it
// had one.
std::string record(const std::string& name1, const std::string& value1, const std::string& name2 = "",
                   const std::string& value2 = "", const std::string& referrer = "") {
    // Fields are compared as exact text, so their order counts: the referrer comes after the
    // resource and before the lines for the change. An empty name2 or referrer leaves its line
    // out.
    std::string text = "user            = alice\r\nfilter          = Headers\r\nresource        = http://www.site.test/\r\n";
    if (!referrer.empty()) text += "referrer        = " + referrer + "\r\n";
    text += crunch_field_line(name1, value1) + "\r\n";
    if (!name2.empty()) text += crunch_field_line(name2, value2) + "\r\n";
    return text;
}

TEST(RequestHeaderFilterTest, TheHeadAsTheRulesLeaveIt) {
    const std::string get = "GET http://www.site.test/ HTTP/1.1\r\n";
    const struct {
        const char* what;
        std::vector<std::string> rules;
        std::string head;
        std::string expected;
        std::vector<std::string> records;
    } cases[] = {
        {"User-Agent replaced in place", {"User-Agent:replace:Vesk/1.0"},
         get + "User-Agent: Mozilla\r\nAccept: */*\r\n\r\n", get + "User-Agent: Vesk/1.0\r\nAccept: */*\r\n\r\n",
         {record("changed header", "User-Agent", "value", "Vesk/1.0")}},
        {"User-Agent appended", {"user-agent:replace:Vesk/1.0"}, get + "Accept: */*\r\n\r\n",
         get + "Accept: */*\r\nuser-agent: Vesk/1.0\r\n\r\n", {record("added header", "user-agent", "value", "Vesk/1.0")}},
        {"a same-site Referer kept", {"Referer:delete", "Referer:random"},
         get + "Referer: http://img.site.test/a.html\r\n\r\n", get + "Referer: http://img.site.test/a.html\r\n\r\n", {}},
        {"another site's Referer deleted", {"Referer:delete"}, get + "Referer: http://other.test/\r\nAccept: */*\r\n\r\n",
         get + "Accept: */*\r\n\r\n", {record("deleted header", "Referer", "", "", "http://other.test/")}},
        {"X-Forwarded-For deleted", {"X-Forwarded-For:delete"}, get + "X-Forwarded-For: 10.0.0.1\r\n\r\n", get + "\r\n",
         {record("deleted header", "X-Forwarded-For")}},
        {"an absent header is not deleted", {"X-Forwarded-For:delete"}, get + "Accept: */*\r\n\r\n",
         get + "Accept: */*\r\n\r\n", {}},
        {"a value holding ':'", {"X-A:replace:a:b"}, get + "\r\n", get + "X-A: a:b\r\n\r\n",
         {record("added header", "X-A", "value", "a:b")}},
        {"rules in order", {"Accept:delete", "Accept:replace:text/html"}, get + "Accept: */*\r\nHost: x\r\n\r\n",
         get + "Host: x\r\nAccept: text/html\r\n\r\n",
         {record("deleted header", "Accept"), record("added header", "Accept", "value", "text/html")}},
        {"an absent Referer or User-Agent is not made up", {"Referer:random", "User-Agent:random"}, get + "\r\n",
         get + "\r\n", {}},
    };
    for (const auto& c : cases) {
        test::FilterHarness harness(section(c.rules));
        test::FilterRun run = harness.run_request(c.head);
        EXPECT_EQ(run.head, c.expected) << c.what;
        EXPECT_EQ(run.crunch_records, c.records) << c.what;
        // Changing headers never stops the request in these cases; the verdict is to go on whether
        // or not a rule did anything.
        EXPECT_EQ(run.verdict, FilterVerdict::go_on()) << c.what;
    }
}

TEST(RequestHeaderFilterTest, RandomValuesTakeTheHeadersPlace) {
    // Referer, User-Agent and X-Id are present in the request below, while X-Forwarded-For and
    // X-Token are not, so both replacing and adding are covered.
    test::FilterHarness harness(
        section({"X-Forwarded-For:random", "Referer:random", "User-Agent:random", "X-Token:random", "X-Id:random"}));
    HttpRequest request;
    StringStream out(harness
                         .run_request("GET http://www.site.test/ HTTP/1.1\r\nReferer: http://other.test/\r\n"
                                      "User-Agent: Mozilla/5.0\r\nX-Id: 7\r\n\r\n")
                         .head);
    // Parsing the resulting head again gives access by name and also shows that it is still well
    // formed enough to be read.
    ASSERT_TRUE(request.read_head(out));
    EXPECT_TRUE(std::regex_match(request.header("X-Forwarded-For"), std::regex(R"(\d+\.\d+\.\d+\.\d+)")));
    EXPECT_TRUE(text_starts_with(request.header("Referer"), "http://"));
    EXPECT_NE(request.header("Referer"), "http://other.test/");
    // A name of three to eight letters, the first upper-case, then a version from 1.1 to 4.8;
    // Mozilla/5.0 cannot match, so a match proves the replacement.
    EXPECT_TRUE(std::regex_match(request.header("User-Agent"), std::regex(R"([A-Z][A-Za-z]{2,7}/[1-4]\.[1-8])")));
    for (const char* header : {"X-Token", "X-Id"}) {
        EXPECT_TRUE(std::regex_match(request.header(header), std::regex("[a-z]{3,16}"))) << request.header(header);
    }
    // Headers that were present keep their places; the absent ones follow in rule order,
    // X-Forwarded-For before X-Token.
    std::vector<std::string> names;
    for (const auto& node : request.header_order()) names.push_back(node->name);
    EXPECT_EQ(names, (std::vector<std::string>{"Referer", "User-Agent", "X-Id", "X-Forwarded-For", "X-Token"}));
}

// Whether the request handler leaves X-Forwarded-For as the rules made it.
TEST(RequestHeaderFilterTest, AForwardedForTheRulesChangedIsMarked) {
    const struct {
        const char* rule;
        const char* url;
        const char* header;
        bool marked;
    } cases[] = {
        {"X-Forwarded-For:delete", "http://www.site.test/", "X-Forwarded-For: 10.0.0.1\r\n", true},
        {"X-Forwarded-For:delete", "http://www.site.test/", "", false},
        {"X-Forwarded-For:replace:10.1.1.1", "http://www.site.test/", "", true},
        {"x-forwarded-for:random", "http://www.site.test/", "", true},
        {"X-Forwarded-For:replace:10.1.1.1", "http://intranet/", "", false},
        {"X-Forwarded-For:delete", "http://intranet/", "X-Forwarded-For: 10.0.0.1\r\n", true},
        {"X-Other:replace:1", "http://www.site.test/", "", false},
    };
    for (const auto& c : cases) {
        RequestHeaderFilter filter;
        StringStream lines(settings({c.rule}));
        filter.reset_and_load(lines);
        // Declared before the object that receives its address, so it is destroyed after it.
        test::FakeContext context(c.url);
        std::unique_ptr<HttpRequestFilter> object = filter.make_http_request_filter(&context);
        ASSERT_NE(object, nullptr);
        HttpRequest request;
        StringStream head(std::string("GET ") + c.url + " HTTP/1.1\r\n" + c.header + "\r\n");
        ASSERT_TRUE(request.read_head(head));
        object->process(request);
        EXPECT_EQ(context.has_value("x-forwarded-for-changed"), c.marked) << c.rule << " " << c.url << c.header;
    }
}

}  // namespace
}  // namespace vesk
