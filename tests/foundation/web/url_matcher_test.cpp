/*
 * Checks how a matcher combines an include and an exclude side, each holding URL templates and "@"
 * category references. A URL applies when the include side takes it and the exclude side does not.
 * Categories come from a process-wide function that the fixture installs before a test and removes
 * after it, so tests that replace it rely on that cleanup. The later tests turn to the text form,
 * to copies that share one body until one of them changes, and to locking while several threads
 * work on matchers.
 */
#include "foundation/web/url_matcher.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "foundation/io/string_stream.h"
#include "foundation/web/url.h"

namespace vesk {
namespace {

// Compares the whole host, so a subdomain gets a category only if it is listed here. An empty
// result means the host has none.
std::string test_categories(const std::string& host) {
    if (host == "news.example" || host == "www.news.example") return "News";
    if (host == "sports.example") return "Sports";
    return "";
}

// Installs a small category dictionary for one test and removes it again.
class UrlMatcherTest : public ::testing::Test {
protected:
    void SetUp() override { set_host_categorizer(&test_categories); }
    void TearDown() override { set_host_categorizer(nullptr); }

    static bool applies(const UrlMatcher& matcher, const char* url) {
        return matcher.applies(Url(url, false));
    }
};

TEST_F(UrlMatcherTest, NewMatcherTakesEverythingAndAClearedOneNothing) {
    UrlMatcher matcher;
    EXPECT_TRUE(applies(matcher, "http://any.where/at/all"));
    EXPECT_TRUE(applies(matcher, "/path"));
    EXPECT_EQ(matcher.include_text(), "*\r\n");
    matcher.clear();
    EXPECT_FALSE(applies(matcher, "http://any.where/at/all"));
    EXPECT_FALSE(applies(matcher, "http://news.example/"));
    EXPECT_EQ(matcher.include_text(), "");
}

TEST_F(UrlMatcherTest, TemplatesAndCategoryReferencesOnBothSides) {
    UrlMatcher matcher;
    // The dictionary answers "News" while the line says "@news", so names compare without regard
    // to case. The blank line adds no template, and the spaces around example.com are dropped.
    matcher.set_include_text("@news\r\n  example.com  \r\n\r\n");
    matcher.set_exclude_text("@SPORTS\nexample.com/private\n*/ads/\n");
    EXPECT_TRUE(applies(matcher, "http://news.example/"));
    EXPECT_TRUE(applies(matcher, "http://www.news.example/page"));
    EXPECT_FALSE(applies(matcher, "http://news.example/ads/x.gif"));
    EXPECT_FALSE(applies(matcher, "http://sports.example/"));
    EXPECT_TRUE(applies(matcher, "http://example.com/x"));
    EXPECT_FALSE(applies(matcher, "http://example.com/private/y"));
    EXPECT_FALSE(applies(matcher, "http://unknown.example/"));
}

TEST_F(UrlMatcherTest, BothSidesCompareThePathWithoutDotSegmentsAndDoubledSlashes) {
    UrlMatcher matcher;
    matcher.set_include_text("example.com/open\n");
    matcher.set_exclude_text("example.com/open/private\n");
    EXPECT_TRUE(applies(matcher, "http://example.com/x/../open/page"));
    EXPECT_TRUE(applies(matcher, "http://example.com//open//page"));
    EXPECT_FALSE(applies(matcher, "http://example.com/open/./private/y"));
    // The escaped dot segment goes first, leaving /open//private, then the doubled slash is folded
    // to /open/private, which the exclude side lists. Comparing the raw path would let this
    // spelling slip past the exclusion.
    EXPECT_FALSE(applies(matcher, "http://example.com/open//%2e/private"));
    // Resolves to /closed, so the include template no longer covers it although the raw text
    // starts with /open.
    EXPECT_FALSE(applies(matcher, "http://example.com/open/../closed"));
}

TEST_F(UrlMatcherTest, ExcludedCategoryWinsOverAnIncludedTemplate) {
    UrlMatcher matcher;
    // The include side still holds its initial "*", so only this reference can keep the sports
    // host out.
    matcher.add_exclude("@Sports");
    EXPECT_FALSE(applies(matcher, "http://sports.example/"));
    EXPECT_TRUE(applies(matcher, "http://news.example/"));
}

TEST_F(UrlMatcherTest, CallerCategoryDecidesWithoutTheDictionary) {
    UrlMatcher matcher;
    matcher.clear();
    matcher.add_include("@News");
    const Url url("http://unknown.example/", false);
    EXPECT_FALSE(matcher.applies(url));
    // The category passed in replaces the lookup, which would give an empty one for this host. An
    // empty category, as in the next check, satisfies no reference to a named one.
    EXPECT_TRUE(matcher.applies_with_category(url, "news"));
    EXPECT_FALSE(matcher.applies_with_category(url, ""));

    // With no function installed a host has no category, so even a host the dictionary knew stops
    // matching "@News".
    set_host_categorizer(nullptr);
    EXPECT_FALSE(applies(matcher, "http://news.example/"));
}

TEST_F(UrlMatcherTest, ConfigurationItemIsOneTemplateWhileEditorLinesAreMany) {
    UrlMatcher line;
    line.clear();
    // add_include takes its text as a single template, comma included, so neither host matches.
    // Only set_include_text splits, and it does so at line breaks; the last line needs none.
    line.add_include("a.example,b.example");
    EXPECT_FALSE(applies(line, "http://a.example/"));
    EXPECT_EQ(line.include_text(), "a.example,b.example\r\n");

    UrlMatcher editor;
    editor.set_include_text("a.example\nb.example");
    EXPECT_TRUE(applies(editor, "http://a.example/"));
    EXPECT_TRUE(applies(editor, "http://b.example/"));
}

TEST_F(UrlMatcherTest, ListsSeparatedByCommasAndSemicolons) {
    UrlMatcher matcher;
    // A blank include list stands for "*", not for an empty side, so every host but the excluded
    // one applies.
    matcher.set_lists("  ", "x.example");
    EXPECT_TRUE(applies(matcher, "http://y.example/"));
    EXPECT_FALSE(applies(matcher, "http://x.example/"));

    // Replaces both sides. x.example is still refused below, but now because the include list does
    // not name it. The text then puts the category line ahead of the templates, whatever their
    // order in the list.
    matcher.set_lists("a.example;@news,c.example", "@sports");
    EXPECT_TRUE(applies(matcher, "http://a.example/"));
    EXPECT_TRUE(applies(matcher, "http://news.example/"));
    EXPECT_TRUE(applies(matcher, "http://c.example/"));
    EXPECT_FALSE(applies(matcher, "http://x.example/"));
    EXPECT_EQ(matcher.include_text(), "@news\r\na.example\r\nc.example\r\n");
    EXPECT_EQ(matcher.exclude_text(), "@sports\r\n");

    // Each piece is trimmed, as every list of names in the settings is.
    matcher.set_lists("a.example, b.example", " @news ");
    EXPECT_TRUE(applies(matcher, "http://b.example/"));
    EXPECT_FALSE(applies(matcher, "http://news.example/"));
}

TEST_F(UrlMatcherTest, WritesCategoryLinesFirstOnEachSide) {
    UrlMatcher matcher;
    StringStream fresh;
    matcher.write_lines(fresh, "include", "exclude");
    EXPECT_EQ(fresh.text(), "include = *\r\n");

    // A bare "@" is kept as a reference with an empty name and written as "@?". Spaces after the
    // sign and at the end of the line go, while those inside "Big Sport" stay.
    matcher.set_include_text("example.com\n@news\n@\n@ Big Sport \n");
    matcher.set_exclude_text("ads.example.com\n@sports");
    StringStream out;
    matcher.write_lines(out, "include", "exclude");
    EXPECT_EQ(out.text(),
              "include = @news\r\ninclude = @?\r\ninclude = @Big Sport\r\ninclude = example.com\r\n"
              "exclude = @sports\r\nexclude = ads.example.com\r\n");
    EXPECT_EQ(matcher.include_text(), "@news\r\n@?\r\n@Big Sport\r\nexample.com\r\n");
}

TEST_F(UrlMatcherTest, ChangingACopyLeavesTheOriginal) {
    UrlMatcher original;
    original.set_include_text("example.com");
    UrlMatcher copy(original);
    EXPECT_TRUE(copy.shares_body_with(original));

    // The first change gives the copy its own body; writing into the shared one would change the
    // original too.
    copy.add_include("other.example");
    EXPECT_FALSE(copy.shares_body_with(original));
    EXPECT_TRUE(applies(copy, "http://other.example/"));
    EXPECT_FALSE(applies(original, "http://other.example/"));

    UrlMatcher assigned;
    assigned = original;
    const UrlMatcher& same = assigned;
    // Assigning a matcher to itself must not release the body it is about to take over.
    assigned = same;
    EXPECT_TRUE(assigned.shares_body_with(original));
    assigned.clear();
    EXPECT_FALSE(assigned.shares_body_with(original));
    EXPECT_TRUE(applies(original, "http://example.com/"));
}

TEST_F(UrlMatcherTest, CategoryReference) {
    std::string name;
    EXPECT_TRUE(category_reference("@ News ", name));
    EXPECT_EQ(name, "News");
    // The return value, not the name, tells a reference from a template: "@" alone is one with an
    // empty name. The sign must be the first character, so a leading space makes the text an
    // ordinary template.
    EXPECT_TRUE(category_reference("@", name));
    EXPECT_EQ(name, "");
    EXPECT_FALSE(category_reference(" @news", name));
    EXPECT_FALSE(category_reference("", name));
}

// A dictionary that, like the real one, may wait for another thread that works on URL lists.
std::thread helper;
bool helper_got_the_lock = false;

// Starts a thread that edits another matcher and waits for it. If the caller held a lock common to
// all matchers, the helper would be stuck until the wait ends after 20 seconds, and the flag would
// stay false. The future comes from a packaged_task, so its destructor does not block and the test
// fails instead of hanging.
std::string categories_after_other_thread(const std::string&) {
    std::packaged_task<void()> task([] {
        UrlMatcher other;
        other.add_include("x.example");
    });
    std::future<void> done = task.get_future();
    // Works for one lookup per join: assigning to a thread that is still joinable ends the
    // program.
    helper = std::thread(std::move(task));
    helper_got_the_lock = done.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    return "News";
}

TEST_F(UrlMatcherTest, CategoryIsAskedWithoutHoldingTheListLock) {
    set_host_categorizer(&categories_after_other_thread);
    UrlMatcher matcher;
    matcher.clear();
    matcher.add_include("@news");
    EXPECT_TRUE(applies(matcher, "http://any.example/"));
    helper.join();
    EXPECT_TRUE(helper_got_the_lock);
}

TEST_F(UrlMatcherTest, CopiesAreSafeToUseAndChangeOnManyThreads) {
    UrlMatcher shared;
    shared.set_include_text("example.com\n@news");
    constexpr int kThreads = 8;
    constexpr int kRounds = 2000;
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kRounds; ++i) {
                UrlMatcher copy = shared;
                if (!copy.applies(Url("http://www.example.com/", false))) ++wrong;
                if (!copy.applies(Url("http://news.example/", false))) ++wrong;
                // Thread t edits its copy in the rounds where i % 7 equals t, so threads 0 to 6 do
                // and thread 7 only reads and copies. The edit comes after both checks and must
                // not reach the shared matcher, whose exclude text is still empty at the end.
                if (i % 7 == t) copy.add_exclude("example.com");
                UrlMatcher second;
                second = copy;
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_EQ(shared.exclude_text(), "");
}

} // namespace
} // namespace vesk
