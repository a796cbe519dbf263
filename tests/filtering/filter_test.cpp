/*
 * Checks how a filter turns the lines of a settings section into its state, and that state back
 * into text, a form or a copy. The tests feed a Filter either a whole section through
 * reset_and_load or single lines through parse_setting, then look at its accessors or its saved
 * text. Those that parse single lines call reset_settings first, because a newly built filter is
 * already enabled and includes every URL. The activity test also reaches outside the filter, to
 * the block cache behind block_cache() and to the log.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "filtering/block_cache.h"
#include "filtering/filter.h"
#include "foundation/io/string_stream.h"
#include "foundation/text/text_util.h"
#include "foundation/web/url.h"
#include "tests/foundation/runtime/log_capture.h"

namespace vesk {
namespace {

// The checksum of the key is the starting value for that of the value, so "name = A" is hashed as
// the two texts in a row, without the " = " or the line end.
uint32_t line_hash(const std::string& key, const std::string& value) {
    return crc32_of_string(crc32_of_string(0, key), value);
}

std::string saved(const Filter& filter) {
    StringStream stream;
    filter.save(stream);
    return stream.text();
}

// Asks the URL lists alone: whether the filter is enabled, its users and its schedule play no part
// in the answer.
bool applies(const Filter& filter, const std::string& url) {
    return filter.url_lists().applies(Url(url, false));
}

TEST(Filter, ASectionCountsOnlyTheLinesItAccepts) {
    StringStream stream("name = A\r\nenabled = yes\r\ncolour = red\r\n# x = y\r\n\r\nname = B\r\n");
    Filter filter;
    filter.reset_and_load(stream);
    EXPECT_EQ(filter.name(), "A");
    EXPECT_TRUE(filter.enabled());
    // The section's hash is the sum of its line hashes, so the order of the lines does not matter.
    // The unknown key "colour" and the "#" line add nothing to it.
    EXPECT_EQ(filter.content_hash(), line_hash("name", "A") + line_hash("enabled", "yes"));
    std::string rest;
    ASSERT_TRUE(stream.read_line(rest));
    // The blank line ends the section and is consumed with it, which leaves the stream at the next
    // section's first line.
    EXPECT_EQ(rest, "name = B");
}

struct BoolCase {
    const char* value;
    bool enabled;
};

class FilterBoolTest : public testing::TestWithParam<BoolCase> {};

TEST_P(FilterBoolTest, ReadsBooleansWithTheDefaultOff) {
    Filter filter;
    filter.reset_settings();
    // Starts from true, so that a false afterwards shows that the text was read as off and not
    // merely ignored.
    filter.set_enabled(true);
    EXPECT_TRUE(filter.parse_setting("enabled", GetParam().value));
    EXPECT_EQ(filter.enabled(), GetParam().enabled) << GetParam().value;
}

// An unreadable or empty value is still an accepted line: it switches the setting off instead of
// leaving it as it was. "On" shows that capitals do not matter.
INSTANTIATE_TEST_SUITE_P(Values, FilterBoolTest,
                         testing::Values(BoolCase{"yes", true}, BoolCase{"On", true}, BoolCase{"1", true},
                                         BoolCase{"perhaps", false}, BoolCase{"", false},
                                         BoolCase{"no", false}));

TEST(Filter, UserLinesAddUpAndAnEmptyListAdmitsEveryone) {
    Filter filter;
    filter.reset_settings();
    // The line is accepted but adds no name, so the list stays empty and no one is shut out.
    EXPECT_TRUE(filter.parse_setting("users", ""));
    EXPECT_TRUE(filter.user_allowed("anyone"));
    // "user" and "users" feed the same list, and a later line adds to it: after these two it holds
    // alice, bob and carol.
    filter.parse_setting("user", "alice, bob");
    filter.parse_setting("users", "carol");
    filter.parse_setting("exclude_user", "Bob");
    EXPECT_TRUE(filter.user_allowed("alice"));
    EXPECT_TRUE(filter.user_allowed("Carol"));
    // bob is on both lists, in different case, and the exclusion wins. dave is on neither, and is
    // refused because the user list is no longer empty.
    EXPECT_FALSE(filter.user_allowed("bob"));
    EXPECT_FALSE(filter.user_allowed("dave"));
}

TEST(Filter, ConstructionIncludesEveryUrlButAReadSectionOnlyWhatItLists) {
    Filter made;
    EXPECT_TRUE(made.enabled());
    EXPECT_TRUE(made.logging());
    EXPECT_TRUE(applies(made, "http://example.com/"));
    // The catch-all include has to appear in the saved text, since reading a section starts from
    // empty lists. Without that line the reread filter would apply to no URL, as the last case
    // here shows.
    std::string text = saved(made);
    EXPECT_NE(text.find("include = *\r\n"), std::string::npos) << text;

    Filter reread;
    StringStream stream(text);
    reread.reset_and_load(stream);
    EXPECT_TRUE(applies(reread, "http://example.com/"));

    Filter without_include;
    StringStream bare("name = A\r\nenabled = true\r\n");
    without_include.reset_and_load(bare);
    EXPECT_FALSE(applies(without_include, "http://example.com/"));
}

TEST(Filter, SavesTheCommonLinesInOrder) {
    // The lines are deliberately out of the saved order: an exclude comes before the includes, and
    // the category after the host. There is no "enabled" line, which must come out as false.
    StringStream stream("name = A\r\nlogging = true\r\ntime = sat: 9-12\r\nusers = bob;alice\r\n"
                        "exclude_users = eve\r\nexclude = ads.example.com/ok\r\ninclude = ads.example.com\r\n"
                        "include = @Adult\r\n");
    Filter filter;
    filter.reset_and_load(stream);
    // Saving normalises as well as orders: "9-12" becomes "9:00-12:00", and "@Adult" moves ahead
    // of the host. The users keep the order they were given in, and a blank line closes the
    // section.
    EXPECT_EQ(saved(filter),
              "name = A\r\n"
              "enabled = false\r\n"
              "logging = true\r\n"
              "time = sat: 9:00-12:00\r\n"
              "users = bob;alice\r\n"
              "exclude_users = eve\r\n"
              "include = @Adult\r\n"
              "include = ads.example.com\r\n"
              "exclude = ads.example.com/ok\r\n"
              "\r\n");
}

TEST(Filter, AScheduleThatDoesNotParseStillCounts) {
    Filter filter;
    filter.reset_settings();
    // The result tells whether the key is known, not whether the value was good. Hour 25 is
    // dropped while "tue" before it is kept, whereas the unknown key below gives false.
    EXPECT_TRUE(filter.parse_setting("time", "tue; 25:00"));
    EXPECT_EQ(filter.schedule().text(), "tue");
    EXPECT_FALSE(filter.parse_setting("colour", "red"));
}

TEST(Filter, CloneCopiesEveryCommonField) {
    Filter filter;
    StringStream stream("name = A\r\nenabled = true\r\ntime = mon\r\nusers = bob\r\ninclude = x.example\r\n");
    filter.reset_and_load(stream);
    // Set by hand because the section read above does not contain it.
    filter.set_unique(true);
    std::unique_ptr<Filter> copy = filter.clone();
    EXPECT_EQ(saved(*copy), saved(filter));
    EXPECT_TRUE(copy->unique());
    EXPECT_EQ(copy->content_hash(), filter.content_hash());
    // The copy shares the body of the URL lists with the original. Resetting the original must
    // therefore give it a new body, not empty the shared one, or the copy would stop applying to
    // x.example.
    EXPECT_TRUE(copy->url_lists().shares_body_with(filter.url_lists()));
    filter.reset_settings();
    // Resetting the settings leaves this flag alone.
    EXPECT_TRUE(filter.unique());
    EXPECT_TRUE(applies(*copy, "http://x.example/"));
}

TEST(Filter, TheFormShowsTheSettingsAndUsesNewNameForTheName) {
    Filter filter;
    StringStream stream("name = Ads & More\r\nlogging = true\r\ntime = mon\r\nusers = a;b\r\ninclude = x.example\r\n");
    filter.reset_and_load(stream);
    std::string html = filter.render_settings_form();
    // The ids go on after the underscore, so the searches stop there.
    EXPECT_NE(html.find("name=\"enabled\" id=\"enabled_"), std::string::npos) << html;
    // The section has no "enabled" line, so that box must be unchecked while the one for logging
    // is checked.
    EXPECT_EQ(html.find("value=\"true\" checked><label for=\"enabled_"), std::string::npos) << html;
    EXPECT_NE(html.find("value=\"true\" checked><label for=\"logging_"), std::string::npos) << html;
    EXPECT_NE(html.find("name=\"new_name\" id=\"new_name_"), std::string::npos) << html;
    // The name goes into an attribute, so its "&" has to be escaped.
    EXPECT_NE(html.find("value=\"Ads &amp; More\""), std::string::npos) << html;
    EXPECT_NE(html.find("name=\"time\" id=\"time_"), std::string::npos) << html;
    EXPECT_NE(html.find("value=\"a;b\""), std::string::npos) << html;
    EXPECT_NE(html.find("<textarea name=\"include_list\""), std::string::npos) << html;
    EXPECT_NE(html.find("x.example\r\n</textarea>"), std::string::npos) << html;
    EXPECT_NE(html.find("<textarea name=\"exclude_list\""), std::string::npos) << html;
    EXPECT_LT(html.find("URL include:"), html.find("URL exclude:"));
}

TEST(Filter, TurningInactiveDropsTheFiltersBlockListEntries) {
    Filter filter;
    StringStream stream("name = Timed Filter Test\r\nenabled = true\r\ntime = sat: 9-17\r\n");
    filter.reset_and_load(stream);
    Url url("http://timed-filter.example/ad.gif", false);
    // The entry carries the filter's own name, which is what ties it to the filter when the
    // entries are dropped.
    BlockEntry entry("Timed Filter Test", kActionDisconnect, "", true);
    block_cache().add(url, "timed-user", entry);
    test::LogCapture log;

    filter.update_active(DateTime(2026, 12, 26, 12, 0, 0));  // Saturday noon: inside
    EXPECT_TRUE(filter.active());
    EXPECT_TRUE(block_cache().lookup(url, "timed-user", entry));

    filter.update_active(DateTime(2026, 12, 26, 18, 0, 0));  // outside
    EXPECT_FALSE(filter.active());
    EXPECT_FALSE(block_cache().lookup(url, "timed-user", entry));

    // A Sunday evening, after an update that had already made the filter inactive.
    filter.update_active(DateTime(2026, 12, 27, 18, 0, 0));  // still outside: nothing to drop
    // The opening minute itself, 9:00 on the Saturday, counts as inside.
    filter.update_active(DateTime(2026, 12, 26, 9, 0, 0));
    EXPECT_TRUE(filter.active());
    std::vector<std::string> debug;
    for (const auto& [level, text] : log.lines()) {
        if (level == kLogDebug) debug.push_back(text);
    }
    // Exactly one line, although two updates found the filter outside its hours: entries are
    // dropped on the change from active to inactive, not at each inactive update.
    EXPECT_EQ(debug, std::vector<std::string>{"Filter \"Timed Filter Test\" is inactive, deleting block cache entries"});
}

TEST(Filter, SettingWritersKeepEveryValueOnOneLine) {
    StringStream stream;
    // CR and LF each become one blank, so the CR LF after "a" leaves two. A line end let through
    // would start a new setting when the text is read back.
    write_setting(stream, "name", "a\r\nb\rc\nd");
    // Larger than a signed 32-bit number can hold, so it would come out negative if it were
    // written as one.
    write_setting_int(stream, "size", 4000000000u);
    write_setting_bool(stream, "flag", true);
    write_setting_double(stream, "ratio", 1.5);
    write_setting_double(stream, "whole", 3.0);
    EXPECT_EQ(stream.text(), "name = a  b c d\r\nsize = 4000000000\r\nflag = true\r\nratio = 1.5\r\nwhole = 3\r\n");
}

}  // namespace
}  // namespace vesk
