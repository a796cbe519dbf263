#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "filtering/block_cache.h"
#include "filtering/crunch_log.h"
#include "filtering/filter_manager.h"
#include "filtering/http_filter_chain.h"
#include "filters/blacklist.h"
#include "filters/registration.h"
#include "foundation/io/string_stream.h"
#include "foundation/text/text_util.h"
#include "foundation/web/http_request.h"
#include "foundation/web/url.h"
#include "tests/filtering/filter_test_support.h"
#include "tests/support/temp_dir.h"

namespace vesk {
namespace {

using test::FakeContext;

// A Blacklist read from a section of filters.cfg (reset values, then the lines).
std::unique_ptr<Blacklist> read_blacklist(const std::string& lines) {
    auto filter = std::make_unique<Blacklist>();
    StringStream section(lines);
    filter->reset_and_load(section);
    return filter;
}

std::string saved(const Filter& filter) {
    StringStream out;
    filter.save_settings(out);
    return out.text();
}

uint32_t line_hash(const std::string& key, const std::string& value) {
    return crc32_of_string(crc32_of_string(0, key), value);
}

TEST(BlacklistRegistrationTest, TheTypeIsRegisteredUnderItsExactName) {
    FilterManager& manager = FilterManager::instance();
    manager.lock().lock();
    unlock_guard guard(&manager.lock());
    FilterFactory factory = manager.find_factory("Blacklist");
    ASSERT_NE(factory, nullptr);
    EXPECT_EQ(factory()->type_name(), "Blacklist");
    EXPECT_EQ(manager.find_factory("blacklist"), nullptr);
    size_t types = manager.type_count();
    register_all_filter_types();
    EXPECT_EQ(manager.type_count(), types);
    EXPECT_EQ(manager.find_factory("Blacklist"), factory);
}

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
        EXPECT_TRUE(text_ends_with(text, std::string("\r\n") + c.saved_line + "\r\n")) << text;
        EXPECT_FALSE(text_contains(text, "redirect_to")) << text;
    }
}

TEST(BlacklistSettingsTest, BothActionKeysCountInTheContentHash) {
    std::unique_ptr<Blacklist> filter =
        read_blacklist("name = A\r\naction = redirect\r\nredirect_to = null.gif\r\ncolour = red\r\n");
    EXPECT_EQ(filter->content_hash(),
              line_hash("name", "A") + line_hash("action", "redirect") + line_hash("redirect_to", "null.gif"));
}

TEST(BlacklistSettingsTest, SavedSettingsReadBackTheSame) {
    std::unique_ptr<Blacklist> filter = read_blacklist(
        "name = Ads\r\nenabled = true\r\nusers = bob\r\ninclude = ads.example.com\r\naction = redirect:null.html\r\n");
    std::unique_ptr<Blacklist> again = read_blacklist(saved(*filter));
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
    EXPECT_EQ(filter->action().target, "");
}

TEST(BlacklistSettingsTest, TheFormShowsTheActionAfterTheCommonFields) {
    std::unique_ptr<Blacklist> filter = read_blacklist("action = redirect:null.gif\r\n");
    std::string form = filter->render_settings_form();
    size_t common = form.find("URL exclude");
    size_t chooser = form.find("Block mode:");
    ASSERT_NE(common, std::string::npos);
    ASSERT_NE(chooser, std::string::npos);
    EXPECT_LT(common, chooser);
    EXPECT_TRUE(text_contains(form, "value=\"redirect\" checked")) << form;
    EXPECT_FALSE(text_contains(form, "value=\"disconnect\" checked")) << form;
    EXPECT_TRUE(text_contains(form, "name=\"redirect_to\" value=\"null.gif\"")) << form;
}

// The Blacklist's own decisions, on the process-wide block list and crunch log.
class BlacklistRequestTest : public ::testing::Test {
protected:
    BlacklistRequestTest() { block_cache().clear(); }
    ~BlacklistRequestTest() override {
        crunch_log().close();
        block_cache().clear();
    }

    // The filter's object for the request, run on a request head; null when it made none.
    std::unique_ptr<HttpRequestFilter> run(const Filter& filter, FakeContext& context) {
        std::unique_ptr<HttpRequestFilter> object = filter.make_http_request_filter(&context);
        if (object) object->process(request_);
        return object;
    }

    HttpRequest request_;
    test::TempDir dir_;
};

TEST_F(BlacklistRequestTest, AListedRequestIsBlockedAndRemembered) {
    std::string log_path = dir_.file("crunch.log");
    crunch_log().open(log_path);
    std::unique_ptr<Blacklist> filter =
        read_blacklist("name = Ads\r\nenabled = true\r\nlogging = true\r\ninclude = ads.example.com\r\n");
    FakeContext context("http://ads.example.com/banner.gif", "alice");
    std::unique_ptr<HttpRequestFilter> object = run(*filter, context);
    ASSERT_NE(object, nullptr);
    EXPECT_EQ(object->result(), kFilterResultBlocked);

    BlockEntry entry;
    ASSERT_TRUE(block_cache().lookup(Url("http://ads.example.com/banner.gif", false), "alice", entry));
    EXPECT_EQ(entry.filter_name, "Ads");
    EXPECT_EQ(entry.action.kind, kActionDisconnect);
    EXPECT_FALSE(block_cache().lookup(Url("http://ads.example.com/other.gif", false), "alice", entry));
    EXPECT_FALSE(block_cache().lookup(Url("http://ads.example.com/banner.gif", false), "bob", entry));

    std::string log = test::read_file(log_path);
    EXPECT_TRUE(text_contains(log, "filter          = Ads\r\n")) << log;
    EXPECT_TRUE(text_contains(log, "resource        = http://ads.example.com/banner.gif\r\n")) << log;
    EXPECT_TRUE(text_ends_with(log, "\r\nblocked\r\n\r\n")) << log;
}

TEST_F(BlacklistRequestTest, WithoutLoggingNoRecordIsWritten) {
    std::string log_path = dir_.file("crunch.log");
    crunch_log().open(log_path);
    std::unique_ptr<Blacklist> filter = read_blacklist("name = Ads\r\nenabled = true\r\ninclude = ads.example.com\r\n");
    FakeContext context("http://ads.example.com/banner.gif");
    ASSERT_NE(run(*filter, context), nullptr);
    EXPECT_EQ(test::read_file(log_path), "");
}

TEST_F(BlacklistRequestTest, AnUnlistedRequestGetsNoObject) {
    std::unique_ptr<Blacklist> filter =
        read_blacklist("name = Ads\r\nenabled = true\r\ninclude = ads.example.com\r\nexclude = ads.example.com/ok\r\n");
    for (const char* url : {"http://example.com/banner.gif", "http://ads.example.com/ok/x.gif"}) {
        FakeContext context(url);
        EXPECT_EQ(run(*filter, context), nullptr) << url;
    }
}

TEST_F(BlacklistRequestTest, ARedirectSendsTheResourceToAnObjectOfItsKind) {
    struct Case {
        const char* action;
        const char* url;
        const char* target;
    } cases[] = {
        {"redirect", "http://ads.example.com/a.gif", "null.gif"},
        {"redirect", "http://ads.example.com/a.jpg", "null.jpg"},
        {"redirect", "http://ads.example.com/page.html", "null.html"},
        {"redirect:http://example.com/blocked.html", "http://ads.example.com/a.gif", "http://example.com/blocked.html"},
    };
    for (const Case& c : cases) {
        std::unique_ptr<Blacklist> filter =
            read_blacklist(std::string("name = Ads\r\nenabled = true\r\ninclude = ads.example.com\r\naction = ") +
                           c.action + "\r\n");
        FakeContext context(c.url);
        std::unique_ptr<HttpRequestFilter> object = run(*filter, context);
        ASSERT_NE(object, nullptr) << c.url;
        EXPECT_EQ(object->result(), kFilterResultRedirected) << c.url;
        EXPECT_EQ(object->filter_chain_redirect_target(), c.target) << c.url;
        BlockEntry entry;
        ASSERT_TRUE(block_cache().lookup(Url(c.url, false), "alice", entry)) << c.url;
        EXPECT_EQ(entry.action.kind, kActionRedirect);
        EXPECT_EQ(entry.action.target, c.target);
    }
}

TEST_F(BlacklistRequestTest, ANewFilterBlocksEverythingAndAReadOneWithoutIncludesNothing) {
    std::unique_ptr<Filter> made = new_blacklist();
    ASSERT_NE(made, nullptr);
    EXPECT_TRUE(made->enabled());
    EXPECT_TRUE(made->logging());
    std::unique_ptr<Blacklist> read = read_blacklist("name = Ads\r\nenabled = true\r\n");
    for (const char* url : {"http://example.com/", "http://other.org/x.gif"}) {
        FakeContext context(url);
        std::unique_ptr<HttpRequestFilter> object = run(*made, context);
        ASSERT_NE(object, nullptr) << url;
        EXPECT_EQ(object->result(), kFilterResultBlocked);
        EXPECT_EQ(run(*read, context), nullptr) << url;
    }
}

// The filter as the manager uses it: read from filters.cfg, taking part by user.
TEST_F(BlacklistRequestTest, OnlyTheFiltersUsersAreBlocked) {
    FilterManager manager;
    manager.lock().lock();
    unlock_guard guard(&manager.lock());
    manager.register_factory("Blacklist", new_blacklist);
    StringStream file(
        "type = Blacklist\r\nname = Ads\r\nenabled = true\r\nusers = bob\r\ninclude = ads.example.com\r\n\r\n"
        "type = blacklist\r\nname = Lower\r\nenabled = true\r\ninclude = *\r\n\r\n");
    manager.read(file);
    ASSERT_EQ(manager.count(), 1u);
    struct Case {
        const char* user;
        int result;
    } cases[] = {{"bob", kFilterResultBlocked}, {"alice", kFilterResultNone}};
    for (const Case& c : cases) {
        FakeContext context("http://ads.example.com/a.gif", c.user);
        HttpRequestFilterChain chain;
        manager.build_http_request_chain(&context, chain);
        chain.process(request_);
        EXPECT_EQ(chain.result(), c.result) << c.user;
    }
}

}  // namespace
}  // namespace vesk
