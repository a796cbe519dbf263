/*
 * Checks that requests for short host names are redirected to their configured URLs, and how those
 * settings are read, saved and rendered. The first test sends whole requests through a harness;
 * the second loads the same settings text straight into a filter. The ordered table of shortcuts
 * is also tested alone, and the last test takes one filter from no shortcuts to one and through a
 * reset.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "filters/shortcut_filter.h"
#include "foundation/io/string_stream.h"
#include "foundation/text/text_util.h"
#include "tests/support/filter_harness.h"

namespace vesk {
namespace {

// The name docs stands here twice in different case, and the later value replaces the first, so
// first/url must not turn up. The line without a separator adds nothing. The news name holds a
// colon of its own, so a name can't simply end at the first colon.
const char kShortcuts[] =
    "type = Shortcut Filter\r\nname = Shortcuts\r\nenabled = true\r\nlogging = true\r\n"
    "include = nothing.test\r\nexclude = docs\r\n"
    "shortcut = docs: first/url\r\nshortcut = Docs: docshost/start\r\nshortcut = no separator\r\n"
    "shortcut = http://news: news.test/today\r\nshortcut = mail: https://mail.test/inbox\r\n\r\n";

TEST(ShortcutFilterTest, ShortNamesAreRedirectedToTheirUrls) {
    test::FilterHarness harness(kShortcuts);
    const struct {
        const char* request;
        // The redirect target; "" when the request passes.
        const char* target;
    } cases[] = {
        {"http://docs/", "http://docshost/start"},
        {"http://DOCS", "http://docshost/start"},
        {"http://docs/today", "http://docshost/today"},
        {"http://docs/a?x=1", "http://docshost/a"},
        {"http://docs/a%0D%0AX-Evil:%201", "http://docshost/a%0D%0AX-Evil%3A%201"},
        {"http://docs/a%20b%3Fc", "http://docshost/a%20b%3Fc"},
        {"http://news/", "http://news.test/today"},
        {"http://news/other", "http://news.test/today"},
        {"http://mail/", "https://mail.test/inbox"},
        {"http://docs.test/", ""},
        {"http://www.site.test/docs", ""},
    };
    for (const auto& c : cases) {
        test::FilterRun run = harness.run_request(std::string("GET ") + c.request + " HTTP/1.1\r\n\r\n");
        if (*c.target == '\0') {
            EXPECT_EQ(run.verdict, FilterVerdict::go_on()) << c.request;
            EXPECT_TRUE(run.block_entries.empty()) << c.request;
            continue;
        }
        EXPECT_EQ(run.verdict, FilterVerdict::redirect(c.target)) << c.request;
        // This is an ASSERT because the next lines read element 0, which an empty list doesn't
        // have.
        ASSERT_EQ(run.block_entries.size(), 1u) << c.request;
        EXPECT_EQ(run.block_entries[0].action.kind, kActionRedirect);
        EXPECT_EQ(run.block_entries[0].action.target, c.target);
        ASSERT_EQ(run.crunch_records.size(), 1u);
        EXPECT_TRUE(text_contains(run.crunch_records[0], std::string("redirected      = ") + c.target + "\r\n"));
    }
}

TEST(ShortcutFilterTest, LinesSavedInTheOrderGiven) {
    ShortcutFilter filter;
    StringStream section(std::string(kShortcuts).substr(std::string("type = Shortcut Filter\r\n").size()));
    filter.reset_and_load(section);
    // Lines may end in CRLF, LF or CR. The list adds to the loaded shortcuts instead of replacing
    // them. A line without a separator, name or target is skipped, yet the call still returns true
    // because the key is known.
    EXPECT_TRUE(filter.parse_setting("shortcut_list", "a1: x.test\r\nbroken\nhttps://b: y.test\r\n: z\rc:"));
    EXPECT_FALSE(filter.parse_setting("colour", "red"));
    StringStream out;
    filter.save_settings(out);
    EXPECT_TRUE(text_contains(out.text(), "\r\ninclude = *\r\nshortcut = docs: docshost/start\r\n"
                                          "shortcut = http://news: news.test/today\r\n"
                                          "shortcut = mail: https://mail.test/inbox\r\nshortcut = a1: x.test\r\n"
                                          "shortcut = https://b: y.test\r\n"))
        << out.text();
    EXPECT_FALSE(text_contains(out.text(), "nothing.test")) << out.text();
    // Every shortcut line counts as read, a line that gives none too.
    ShortcutFilter counted;
    StringStream one("shortcut = no separator\r\n");
    counted.reset_and_load(one);
    EXPECT_EQ(counted.content_hash(), crc32_of_string(crc32_of_string(0, "shortcut"), "no separator"));
    EXPECT_TRUE(text_contains(filter.render_settings_form(),
                              "docs: docshost/start\r\nhttp://news: news.test/today\r\nmail: https://mail.test/inbox\r\n"
                              "a1: x.test\r\nhttps://b: y.test\r\n</textarea>"));

    ShortcutTable table;
    // Names go in from key999 down to key0, so a table sorted by name would fail the checks on
    // both ends. Setting key999 again changes its value in place and keeps the count at 1000.
    for (int i = 0; i < 1000; ++i) table.set("key" + std::to_string(999 - i), "url" + std::to_string(i));
    table.set("key999", "again");
    ASSERT_EQ(table.size(), 1000u);
    EXPECT_EQ(table.entries().front().first, "key999");
    EXPECT_EQ(table.entries().front().second, "again");
    EXPECT_EQ(table.entries().back().first, "key0");
}

TEST(ShortcutFilterTest, WithoutShortcutsNoObjectIsMade) {
    test::FilterHarness harness("type = Shortcut Filter\r\nname = Shortcuts\r\nenabled = true\r\n\r\n");
    Filter* filter = harness.add_new_filter("Shortcut Filter");
    ASSERT_NE(filter, nullptr);
    test::FakeContext context("http://docs/");
    EXPECT_EQ(filter->make_http_request_filter(&context), nullptr);
    filter->parse_setting("shortcut", "docs: docshost");
    EXPECT_NE(filter->make_http_request_filter(&context), nullptr);
    filter->reset_settings();
    EXPECT_EQ(filter->url_lists().include_text(), "*\r\n");
    EXPECT_EQ(harness.run_request("GET http://docs/ HTTP/1.1\r\n\r\n").verdict, FilterVerdict::go_on());
}

}  // namespace
}  // namespace vesk
