/*
 * Checks a Blacklist from its registered type name to the requests it stops. The settings tests
 * read lines of text into a filter and compare its action, saved text, content hash and form. The
 * request tests hand a whole filters.cfg to a harness, send a request through it and compare the
 * verdict, the block list entry and the crunch record, which have to agree with one another. A
 * filter read from text and one made as new start with different include lists, and both starts
 * are covered.
 */
#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "filtering/block_cache.h"
#include "filtering/filter_manager.h"
#include "filtering/filter_verdict.h"
#include "filters/blacklist.h"
#include "filters/registration.h"
#include "foundation/io/string_stream.h"
#include "foundation/text/text_util.h"
#include "foundation/web/http_request.h"
#include "foundation/web/url.h"
#include "tests/support/filter_harness.h"

namespace vesk {
namespace {

// A Blacklist read from a section of filters.cfg (reset values, then the lines).
std::unique_ptr<Blacklist> read_blacklist(const std::string& lines) { return test::read_filter<Blacklist>(lines); }

// Takes the base class, so that the result of clone(), which is a pointer to Filter, can be saved
// in the same way as a Blacklist.
std::string saved(const Filter& filter) { return test::saved_settings(filter); }

// Gives the share of one setting line in a content hash. The shares are unsigned and added up, so
// the sum may wrap and does not depend on the order of the lines.
uint32_t line_hash(const std::string& key, const std::string& value) { return test::setting_line_hash(key, value); }

TEST(BlacklistRegistrationTest, TheTypeIsRegisteredUnderItsExactName) {
    FilterManager& manager = FilterManager::instance();
    // The guard holds the manager's lock to the end of the test, so the count and the factory
    // cannot be compared across a change made by another thread that takes the lock.
    ScopedLock guard(manager.lock());
    FilterFactory factory = manager.find_factory("Blacklist");
    ASSERT_NE(factory, nullptr);
    EXPECT_EQ(factory()->type_name(), "Blacklist");
    EXPECT_EQ(manager.find_factory("blacklist"), nullptr);
    // Registering the types a second time must change nothing: neither the number of types nor the
    // factory found for this name.
    size_t types = manager.type_count();
    register_all_filter_types();
    EXPECT_EQ(manager.type_count(), types);
    EXPECT_EQ(manager.find_factory("Blacklist"), factory);
}

// The order of the two keys matters. An action line sets both kind and target, so "action =
// redirect" after "redirect_to = null.gif" empties the target again, while the other order keeps
// it. Only the first colon separates the two parts: "Redirect : my target : 8080" gives the
// redirect kind and the target "my target : 8080", with the spaces around that colon dropped. An
// unknown word such as drop falls back to disconnect, and redirect_to alone sets a target without
// changing the kind.
TEST(BlacklistSettingsTest, TheActionLinesAndWhatIsSaved) {
    struct Case {
        const char* lines;
        int kind;
        const char* target;
        const char* saved_line;
    } cases[] = {
        {"action = redirect\r\nredirect_to = null.gif\r\n", kActionRedirect, "null.gif", "action = redirect:null.gif"},
        {"redirect_to = null.gif\r\naction = redirect\r\n", kActionRedirect, "", "action = redirect"},
        {"action = Redirect : my target : 8080\r\n", kActionRedirect, "my target : 8080", "action = redirect:my target : 8080"},
        {"action = disconnect:null.gif\r\n", kActionDisconnect, "null.gif", "action = disconnect:null.gif"},
        {"redirect_to = http://x/\r\n", kActionDisconnect, "http://x/", "action = disconnect:http://x/"},
        {"action = drop\r\n", kActionDisconnect, "", "action = disconnect"},
        {"", kActionDisconnect, "", "action = disconnect"},
    };
    for (const Case& c : cases) {
        std::unique_ptr<Blacklist> filter = read_blacklist(c.lines);
        EXPECT_EQ(filter->action().kind, c.kind) << c.lines;
        EXPECT_EQ(filter->action().target, c.target) << c.lines;
        std::string text = saved(*filter);
        // The leading line break makes the match cover a whole line, and the end of the text shows
        // that the action is saved last.
        EXPECT_TRUE(text_ends_with(text, std::string("\r\n") + c.saved_line + "\r\n")) << text;
        // The target is saved inside the action line, so the separate key is accepted when reading
        // but is not written back.
        EXPECT_FALSE(text_contains(text, "redirect_to")) << text;
    }
}

TEST(BlacklistSettingsTest, BothActionKeysCountInTheContentHash) {
    std::unique_ptr<Blacklist> filter =
        read_blacklist("name = A\r\naction = redirect\r\nredirect_to = null.gif\r\ncolour = red\r\n");
    // The action and redirect_to lines count separately, as they were read, and not as the joined
    // "redirect:null.gif" that would be saved. The unknown key colour adds nothing.
    EXPECT_EQ(filter->content_hash(),
              line_hash("name", "A") + line_hash("action", "redirect") + line_hash("redirect_to", "null.gif"));
}

TEST(BlacklistSettingsTest, SavedSettingsReadBackTheSame) {
    std::unique_ptr<Blacklist> filter = read_blacklist(
        "name = Ads\r\nenabled = true\r\nusers = bob\r\ninclude = ads.example.com\r\naction = redirect:null.html\r\n");
    std::unique_ptr<Blacklist> again = read_blacklist(saved(*filter));
    // Comparing saved texts covers the common settings, such as the users and the include list,
    // along with the action.
    EXPECT_EQ(saved(*again), saved(*filter));
    EXPECT_EQ(again->action().text(), "redirect:null.html");

    std::unique_ptr<Filter> copy = filter->clone();
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->type_name(), "Blacklist");
    EXPECT_EQ(saved(*copy), saved(*filter));
}

TEST(BlacklistSettingsTest, ResetTurnsTheActionBackToDisconnect) {
    std::unique_ptr<Blacklist> filter = read_blacklist("action = redirect:null.gif\r\n");
    filter->reset_settings();
    EXPECT_EQ(filter->action().kind, kActionDisconnect);
    // The target has to go as well; a leftover null.gif would show up again in the saved action
    // line.
    EXPECT_EQ(filter->action().target, "");
}

TEST(BlacklistSettingsTest, TheFormShowsTheActionAfterTheCommonFields) {
    std::unique_ptr<Blacklist> filter = read_blacklist("action = redirect:null.gif\r\n");
    std::string form = filter->render_settings_form();
    size_t common = form.find("URL exclude");
    size_t chooser = form.find("Block mode:");
    ASSERT_NE(common, std::string::npos);
    // Without this check a missing chooser would give npos, the largest size_t, and the order test
    // below would pass.
    ASSERT_NE(chooser, std::string::npos);
    EXPECT_LT(common, chooser);
    EXPECT_TRUE(text_contains(form, "value=\"redirect\" checked")) << form;
    // Looking for both choices shows that the tick has moved to redirect and was not merely added
    // to it.
    EXPECT_FALSE(text_contains(form, "value=\"disconnect\" checked")) << form;
    EXPECT_TRUE(text_contains(form, "name=\"redirect_to\" value=\"null.gif\"")) << form;
}

// A Blacklist that lists ads.example.com except its /ok/ folder, with the given action line
// and logging switch.
std::string ads_section(const std::string& action, bool logging) {
    // The exclude line has no closing slash and still covers what lies below it, such as
    // /ok/x.gif. The empty line at the end closes the section.
    return "type = Blacklist\r\nname = Ads\r\nenabled = true\r\nlogging = " + std::string(logging ? "true" : "false") +
           "\r\ninclude = ads.example.com\r\nexclude = ads.example.com/ok\r\naction = " + action + "\r\n\r\n";
}

// A Blacklist for bob alone, and a section whose type is the Blacklist's name in lower case,
// which names no type and must block nobody.
const char kBobOnly[] =
    "type = Blacklist\r\nname = Ads\r\nenabled = true\r\nusers = bob\r\ninclude = ads.example.com\r\n\r\n"
    "type = blacklist\r\nname = Lower\r\nenabled = true\r\ninclude = *\r\n\r\n";

// The record of a logged block of the banner for alice.
const char kBannerBlocked[] =
    "user            = alice\r\n"
    "filter          = Ads\r\n"
    "resource        = http://ads.example.com/banner.gif\r\n"
    "blocked\r\n";

// The verdict is the expected outcome, and the test derives the expected block list entry from it,
// so a row does not state the entry's action itself.
struct BlacklistCase {
    const char* what;
    std::string filters_cfg;
    const char* url;
    const char* user;
    FilterVerdict verdict;
    // The crunch record the run writes; "" for none.
    std::string record;
};

void PrintTo(const BlacklistCase& c, std::ostream* out) { *out << c.what; }

class BlacklistRequestTest : public testing::TestWithParam<BlacklistCase> {};

// A listed request is blocked or redirected before it goes out, the block list remembers the
// resource for the user with the same action, and a logging filter writes the crunch record.
TEST_P(BlacklistRequestTest, ListedRequestsAreStoppedAndRemembered) {
    const BlacklistCase& c = GetParam();
    test::FilterHarness harness(c.filters_cfg);
    // The Host header says x in every row, so a match on ads.example.com has to come from the URL
    // in the request line.
    test::FilterRun run =
        harness.run_request(std::string("GET ") + c.url + " HTTP/1.1\r\nHost: x\r\n\r\n", c.user);
    EXPECT_EQ(run.verdict, c.verdict);
    // A request that goes on must leave no entry behind, since an entry would stand for a block
    // that did not happen.
    if (c.verdict == FilterVerdict::go_on()) {
        EXPECT_TRUE(run.block_entries.empty());
    } else {
        ASSERT_EQ(run.block_entries.size(), 1u);
        EXPECT_EQ(run.block_entries[0].filter_name, "Ads");
        bool redirected = c.verdict.kind == FilterVerdict::Kind::redirect;
        EXPECT_EQ(run.block_entries[0].action.kind, redirected ? kActionRedirect : kActionDisconnect);
        // The entry holds the target that was worked out for this request. With a bare "redirect"
        // and a.gif that is null.gif, not the empty target of the setting.
        EXPECT_EQ(run.block_entries[0].action.target, c.verdict.target);
    }
    if (c.record.empty()) {
        EXPECT_TRUE(run.crunch_records.empty());
    } else {
        EXPECT_EQ(run.crunch_records, std::vector<std::string>{c.record});
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BlacklistRequestTest,
    testing::Values(
        BlacklistCase{"listed, logged", ads_section("disconnect", true), "http://ads.example.com/banner.gif", "alice",
                      FilterVerdict::abort(), kBannerBlocked},
        BlacklistCase{"listed, not logged", ads_section("disconnect", false), "http://ads.example.com/banner.gif",
                      "alice", FilterVerdict::abort(), ""},
        BlacklistCase{"another host", ads_section("disconnect", true), "http://example.com/banner.gif", "alice",
                      FilterVerdict::go_on(), ""},
        BlacklistCase{"an excluded path", ads_section("disconnect", true), "http://ads.example.com/ok/x.gif", "alice",
                      FilterVerdict::go_on(), ""},
        BlacklistCase{"a picture redirected", ads_section("redirect", false), "http://ads.example.com/a.gif", "alice",
                      FilterVerdict::redirect("null.gif"), ""},
        BlacklistCase{"a photo redirected", ads_section("redirect", false), "http://ads.example.com/a.jpg", "alice",
                      FilterVerdict::redirect("null.jpg"), ""},
        BlacklistCase{"a page redirected", ads_section("redirect", false), "http://ads.example.com/page.html",
                      "alice", FilterVerdict::redirect("null.html"), ""},
        BlacklistCase{"a redirect to a page of its own",
                      ads_section("redirect:http://example.com/blocked.html", false), "http://ads.example.com/a.gif",
                      "alice", FilterVerdict::redirect("http://example.com/blocked.html"), ""},
        BlacklistCase{"read without include lines", "type = Blacklist\r\nname = Ads\r\nenabled = true\r\n\r\n",
                      "http://other.org/x.gif", "alice", FilterVerdict::go_on(), ""},
        BlacklistCase{"one of the filter's users", kBobOnly, "http://ads.example.com/a.gif", "bob",
                      FilterVerdict::abort(), ""},
        BlacklistCase{"a user the filter is not for", kBobOnly, "http://ads.example.com/a.gif", "alice",
                      FilterVerdict::go_on(), ""}));

// The block list entry is for the exact resource and the user whose request was blocked.
TEST(BlacklistBlockList, TheEntryCoversTheResourceForTheUserOnly) {
    test::FilterHarness harness(ads_section("disconnect", false));
    // No user is given, so the harness uses its default, which the lookups below show to be alice.
    // The test stops here if the request was not blocked, as there would be no entry to look for.
    ASSERT_EQ(harness.run_request("GET http://ads.example.com/banner.gif HTTP/1.1\r\n\r\n").verdict,
              FilterVerdict::abort());
    BlockEntry entry;
    EXPECT_TRUE(harness.block_list().lookup(Url("http://ads.example.com/banner.gif", false), "alice", entry));
    // Another picture in the same directory is not covered, so the entry is exact and not for the
    // whole folder.
    EXPECT_FALSE(harness.block_list().lookup(Url("http://ads.example.com/other.gif", false), "alice", entry));
    EXPECT_FALSE(harness.block_list().lookup(Url("http://ads.example.com/banner.gif", false), "bob", entry));
}

// A Blacklist made on the New Filter page is on, logs, and blocks every request until its lists
// are edited.
TEST(BlacklistNewFilter, BlocksEveryRequest) {
    // With an empty configuration the filter added next is the only one that can stop the requests
    // below.
    test::FilterHarness harness("");
    Filter* made = harness.add_new_filter("Blacklist");
    ASSERT_NE(made, nullptr);
    EXPECT_TRUE(made->enabled());
    EXPECT_TRUE(made->logging());
    // The two hosts have nothing in common, so blocking both shows that the new filter's include
    // list takes everything. This is the opposite of a section read without include lines, which
    // blocks nothing.
    for (const char* url : {"http://example.com/", "http://other.org/x.gif"}) {
        EXPECT_EQ(harness.run_request(std::string("GET ") + url + " HTTP/1.1\r\n\r\n").verdict, FilterVerdict::abort())
            << url;
    }
}

}  // namespace
}  // namespace vesk
