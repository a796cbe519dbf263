/*
 * Checks the cache that remembers which filter blocked or redirected a URL for a user: how its
 * keys are formed, what an entry covers, how it is saved and loaded, and when old entries are
 * dropped. The fixture replaces the clock with a global time and the timer service with one that
 * runs no jobs, so a test moves time itself and calls tick() where the job would. Entries are
 * stamped with the time the cache last took from the clock, so after a change of that time
 * set_window() or tick() has to come before the next add(). Restarts are played by a second
 * BlockCache started on the same file.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "filtering/block_cache.h"
#include "filtering/filter_action.h"
#include "foundation/runtime/log.h"
#include "foundation/runtime/timer_service.h"
#include "foundation/text/date_time.h"
#include "foundation/web/url.h"
#include "tests/foundation/runtime/log_capture.h"
#include "tests/server/timer_job_probe.h"
#include "tests/support/temp_dir.h"

namespace vesk {
namespace {

using test::LogCapture;
using test::TempDir;

// Global because the cache takes its clock as a plain function. The fixture's constructor sets it
// anew for each test.
DateTime fake_time;
DateTime fake_now() { return fake_time; }
uint32_t frozen_ticks() { return 0; }

Url url(const std::string& text) { return Url(text, false); }

// An exact entry covers one resource; one that is not exact covers the directory of its URL and
// everything below.
BlockEntry blocked_by(const std::string& filter, bool exact = true) {
    return BlockEntry(filter, kActionDisconnect, "", exact);
}
BlockEntry redirected_by(const std::string& filter, const std::string& target, bool exact = true) {
    return BlockEntry(filter, kActionRedirect, target, exact);
}

// The whole line has to match at error level, so a message with extra text does not count.
bool has_error(LogCapture& log, const std::string& text) {
    for (const auto& [level, line] : log.lines())
        if (level == kLogError && line == text) return true;
    return false;
}

// A cache on a clock the test sets and a timer service that never runs its jobs, so that
// every tick is the test's own.
class BlockCacheTest : public ::testing::Test {
protected:
    BlockCacheTest() : timer_(frozen_ticks, false), cache_(fake_now, &timer_) {
        fake_time = DateTime(2026, 12, 20, 9, 5, 3);
        // Takes the reference moment as the cache's current time; entries added from here on carry
        // it.
        cache_.set_window();
    }
    // A started cache has a save job waiting in timer_, and close() cancels it while both objects
    // still exist.
    ~BlockCacheTest() override { cache_.close(); }

    // The time `seconds` before the test's reference moment.
    static DateTime ago(int32_t seconds) {
        // A negative argument gives a later moment: ago(-60) is 9:06:03.
        DateTime t(2026, 12, 20, 9, 5, 3);
        t.add_seconds(-seconds);
        return t;
    }

    // Adds the entry as if it had been stored `seconds` before the reference moment.
    void add_aged(const std::string& text, const std::string& user, const BlockEntry& entry, int32_t seconds) {
        // Sets the clock back, lets the cache take that time, adds the entry and then undoes both.
        // Without the second set_window() the cache would go on working in the past, and later
        // entries would be stamped too early.
        DateTime saved = fake_time;
        fake_time = ago(seconds);
        cache_.set_window();
        cache_.add(url(text), user, entry);
        fake_time = saved;
        cache_.set_window();
    }

    bool found(const std::string& text, const std::string& user = "alice") {
        BlockEntry entry;
        return cache_.lookup(url(text), user, entry);
    }

    // When the entry is missing the failure is recorded but the test goes on, with a default
    // entry.
    BlockEntry entry_of(const std::string& text, const std::string& user = "alice") {
        BlockEntry entry;
        EXPECT_TRUE(cache_.lookup(url(text), user, entry)) << text;
        return entry;
    }

    TempDir dir_;
    // Declared before the cache, which holds a pointer to it, so it is built first and destroyed
    // last.
    TimerService timer_;
    BlockCache cache_;
};

TEST(BlockKeysTest, SiteAndPathKeys) {
    // The host key is in lower case and drops port 80 but keeps any other port, as 8080 shows. The
    // resource key is in lower case and ends before the first '&' or '?', even when a slash
    // follows: "/page&session=1/x" gives "/page".
    struct Case {
        const char* url;
        const char* host_key;
        const char* resource_key;
    } cases[] = {
        {"http://Example.COM/index.html", "example.com", "/index.html"},
        {"http://example.com:80/a", "example.com", "/a"},
        {"http://example.com:8080/a", "example.com:8080", "/a"},
        {"http://example.com/Ads/X.GIF", "example.com", "/ads/x.gif"},
        {"http://example.com/page&session=1/x", "example.com", "/page"},
        {"http://example.com/find?q=A&b=2", "example.com", "/find"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(block_host_key(url(c.url)), c.host_key) << c.url;
        EXPECT_EQ(block_resource_key(url(c.url)), c.resource_key) << c.url;
    }
    // Keeps everything up to and including the last slash. A path with no slash, or an empty one,
    // gives the root.
    EXPECT_EQ(path_directory("/ads/banner.gif"), "/ads/");
    EXPECT_EQ(path_directory("/ads/"), "/ads/");
    EXPECT_EQ(path_directory("/"), "/");
    EXPECT_EQ(path_directory("banner.gif"), "/");
    EXPECT_EQ(path_directory(""), "/");
}

TEST_F(BlockCacheTest, EntriesBelongToOneUserOnOneSite) {
    cache_.add(url("http://example.com/ad.gif"), "alice", redirected_by("Ads", "null.gif"));
    // The entry was added without a port and is asked for with port 80, which gives the same host
    // key. The lookups below each change one thing: the user, the port, then the host.
    BlockEntry entry = entry_of("http://example.com:80/ad.gif");
    EXPECT_EQ(entry.filter_name, "Ads");
    EXPECT_EQ(entry.action.kind, kActionRedirect);
    EXPECT_EQ(entry.action.target, "null.gif");
    EXPECT_EQ(compare_datetimes(entry.time, fake_time), 0);
    EXPECT_FALSE(found("http://example.com/ad.gif", "bob"));
    EXPECT_FALSE(found("http://example.com:8080/ad.gif"));
    EXPECT_FALSE(found("http://other.com/ad.gif"));
}

TEST_F(BlockCacheTest, AnEntryReplacesTheOneOfTheSameKeys) {
    cache_.add(url("http://example.com/ad.gif"), "alice", redirected_by("Ads", "null.gif"));
    // "/AD.GIF" becomes "/ad.gif" in the key, so this takes the place of the first entry and the
    // count stays at one.
    cache_.add(url("http://example.com/AD.GIF"), "alice", blocked_by("Other"));
    EXPECT_EQ(cache_.entry_count(), 1u);
    EXPECT_EQ(entry_of("http://example.com/ad.gif").filter_name, "Other");
    EXPECT_EQ(entry_of("http://example.com/ad.gif").action.kind, kActionDisconnect);
}

TEST_F(BlockCacheTest, PathKeysIgnoreCaseAndWhatFollowsAnAmpersand) {
    cache_.add(url("http://example.com/ads/x.gif"), "alice", blocked_by("Ads"));
    // Stored under "/page", so the same path with another id, or with none, finds it.
    cache_.add(url("http://example.com/page&id=1"), "alice", blocked_by("Ads"));
    EXPECT_TRUE(found("http://example.com/Ads/X.GIF"));
    EXPECT_TRUE(found("http://example.com/page&id=2"));
    EXPECT_TRUE(found("http://example.com/page"));
}

TEST_F(BlockCacheTest, ADirectoryEntryCoversEverythingBelowIt) {
    // Not exact, so the entry stands for "/ads/". The closing slash is part of it, which is why
    // neither "/ads" nor "/adsx.gif" is covered.
    cache_.add(url("http://example.com/ads/banner.gif"), "alice", blocked_by("Ads", false));
    struct Case {
        const char* url;
        bool found;
    } cases[] = {
        {"http://example.com/ads/banner.gif", true}, {"http://example.com/ads/x/y.gif", true},
        {"http://example.com/ADS/other.gif", true},  {"http://example.com/ads/", true},
        {"http://example.com/adsx.gif", false},      {"http://example.com/ads", false},
        {"http://example.com/", false},
    };
    for (const Case& c : cases) EXPECT_EQ(found(c.url), c.found) << c.url;
}

TEST_F(BlockCacheTest, AnExactEntryCoversOnlyItsOwnResource) {
    cache_.add(url("http://example.com/a"), "alice", blocked_by("Ads"));
    // This path and "/dir/" end in a slash just as directory entries do, yet being exact they must
    // not cover the pages below them.
    cache_.add(url("http://example.com/"), "alice", blocked_by("Ads"));
    cache_.add(url("http://example.com/dir/"), "alice", blocked_by("Ads"));
    struct Case {
        const char* url;
        bool found;
    } cases[] = {
        {"http://example.com/a", true},           {"http://example.com/", true},
        {"http://example.com/dir/", true},        {"http://example.com/about.html", false},
        {"http://example.com/a/b.html", false},   {"http://example.com/index.html", false},
        {"http://example.com/dir/page.html", false},
    };
    for (const Case& c : cases) EXPECT_EQ(found(c.url), c.found) << c.url;
}

TEST_F(BlockCacheTest, TheTopmostDirectoryEntryAnswers) {
    // These entries stand for "/ads/deep/" and "/ads/", and the URL looked up lies below both. The
    // shorter path wins, although the deeper one is the closer match and was added first.
    cache_.add(url("http://example.com/ads/deep/x.gif"), "alice", blocked_by("Deep", false));
    cache_.add(url("http://example.com/ads/x.gif"), "alice", blocked_by("Top", false));
    EXPECT_EQ(entry_of("http://example.com/ads/deep/y.gif").filter_name, "Top");
}

TEST_F(BlockCacheTest, RemoveFilterErasesOnlyThatFiltersEntries) {
    cache_.add(url("http://a.com/1"), "alice", blocked_by("Ads"));
    cache_.add(url("http://a.com/2"), "alice", blocked_by("Popups"));
    cache_.add(url("http://b.com/1"), "alice", blocked_by("Ads"));
    // Filter names are compared with their case, unlike hosts and paths, so this removes nothing
    // and returns false.
    EXPECT_FALSE(cache_.remove_filter("ads"));
    EXPECT_TRUE(cache_.remove_filter("Ads"));
    EXPECT_TRUE(cache_.dirty());
    // The only entry of b.com belonged to the removed filter, so the site goes with it and a.com
    // alone is left.
    EXPECT_EQ(cache_.site_count(), 1u);
    EXPECT_TRUE(found("http://a.com/2"));
    EXPECT_FALSE(found("http://a.com/1"));
    EXPECT_FALSE(cache_.remove_filter("Ads"));
}

TEST_F(BlockCacheTest, SaveWritesOneRecordPerEntry) {
    std::string file = dir_.file("blockcache");
    cache_.start(file);
    cache_.add(url("http://Example.com:8080/Ads/X.gif?q=1"), "alice", redirected_by("Ads", "null.gif"));
    ASSERT_TRUE(cache_.save());
    EXPECT_FALSE(cache_.dirty());
    // The url line is the host key followed by the resource key: lower case, port 8080 kept, query
    // gone. The hour is padded with a space, which gives two spaces before the 9.
    EXPECT_EQ(test::read_file(file),
              "user = alice\r\n"
              "url = example.com:8080/ads/x.gif\r\n"
              "time = 2026-12-20  9:05:03\r\n"
              "filter = Ads\r\n"
              "action = redirect:null.gif\r\n"
              "\r\n");
    // The temporary file beside the target is gone once a save has succeeded.
    EXPECT_FALSE(std::filesystem::exists(file + ".tmp"));

    // Clearing keeps the file name, so the save below still works. It writes an entry with no user
    // as an empty value and a directory entry with its closing slash.
    cache_.clear();
    cache_.add(url("http://example.com/"), "", blocked_by("Sites", false));
    ASSERT_TRUE(cache_.save());
    EXPECT_EQ(test::read_file(file),
              "user = \r\nurl = example.com/\r\ntime = 2026-12-20  9:05:03\r\nfilter = Sites\r\naction = disconnect\r\n\r\n");
}

TEST_F(BlockCacheTest, EntriesComeBackAfterARestart) {
    std::string file = dir_.file("blockcache");
    cache_.start(file);
    add_aged("http://example.com/ads/banner.gif", "alice", blocked_by("Ads", false), 3600);
    // The target holds colons of its own, so reading the action back must split it only at the
    // first one, after "redirect". Six days is still inside the week that entries are kept.
    add_aged("http://example.com/page.html", "bob", redirected_by("Pages", "http://x/y:z"), 6 * 86400);
    // Stopping writes the pending changes and then forgets the file name, so this cache no longer
    // touches the file the second one reads.
    cache_.stop();
    EXPECT_EQ(cache_.file_name(), "");
    ASSERT_TRUE(std::filesystem::exists(file));

    fake_time = ago(-60);  // a minute later
    BlockCache restarted(fake_now, &timer_);
    restarted.start(file);
    EXPECT_EQ(restarted.entry_count(), 2u);
    BlockEntry entry;
    ASSERT_TRUE(restarted.lookup(url("http://example.com/ads/other/z.gif"), "alice", entry));
    EXPECT_EQ(entry.filter_name, "Ads");
    EXPECT_EQ(entry.action.kind, kActionDisconnect);
    EXPECT_EQ(compare_datetimes(entry.time, ago(3600)), 0);
    EXPECT_FALSE(restarted.lookup(url("http://example.com/adsx.gif"), "alice", entry));
    ASSERT_TRUE(restarted.lookup(url("http://example.com/page.html"), "bob", entry));
    EXPECT_EQ(entry.action.kind, kActionRedirect);
    EXPECT_EQ(entry.action.target, "http://x/y:z");
    EXPECT_FALSE(restarted.lookup(url("http://example.com/other.html"), "bob", entry));
    // Loading does not count as a change, so nothing is waiting to be saved.
    EXPECT_FALSE(restarted.dirty());
    // This cache has its own job in the fixture's timer service, which must be cancelled before
    // the cache goes out of scope.
    restarted.close();
}

// A login name may hold ';' (and "/" after it), which also separates the user from the host
// in the cache's keys: the saved record still names the right user and site.
TEST_F(BlockCacheTest, AUserNameHoldingASemicolonComesBackAfterARestart) {
    std::string file = dir_.file("blockcache");
    cache_.start(file);
    // Cutting a key at its first ';' would give the user "ann" and push the rest of the name into
    // the host. The last lookup checks that "ann" has gained no entry.
    cache_.add(url("http://example.com/ads/banner.gif"), "ann;/ads/", blocked_by("Ads"));
    ASSERT_TRUE(cache_.save());
    EXPECT_NE(test::read_file(file).find("user = ann;/ads/\r\nurl = example.com/ads/banner.gif\r\n"),
              std::string::npos);

    BlockCache restarted(fake_now, &timer_);
    restarted.start(file);
    BlockEntry entry;
    EXPECT_TRUE(restarted.lookup(url("http://example.com/ads/banner.gif"), "ann;/ads/", entry));
    EXPECT_FALSE(restarted.lookup(url("http://example.com/ads/banner.gif"), "ann", entry));
    restarted.close();
}

TEST_F(BlockCacheTest, AnExactEntryOnADirectoryPathIsNotSaved) {
    std::string file = dir_.file("blockcache");
    cache_.start(file);
    // In the file a URL that ends in a slash is read back as a directory entry. Saved, this exact
    // entry would return covering the whole site, so it is left out and lives in memory only.
    cache_.add(url("http://example.com/"), "alice", blocked_by("Home"));
    cache_.add(url("http://example.com/a"), "alice", blocked_by("Page"));
    ASSERT_TRUE(cache_.save());
    EXPECT_TRUE(found("http://example.com/"));

    BlockCache restarted(fake_now, &timer_);
    restarted.start(file);
    BlockEntry entry;
    EXPECT_EQ(restarted.entry_count(), 1u);
    EXPECT_FALSE(restarted.lookup(url("http://example.com/index.html"), "alice", entry));
    EXPECT_TRUE(restarted.lookup(url("http://example.com/a"), "alice", entry));
    restarted.close();
}

TEST_F(BlockCacheTest, LoadKeepsOnlyCompleteRecentRecords) {
    std::string file = dir_.file("blockcache");
    std::string recent = format_datetime(ago(6 * 86400));
    // One second past the week, 604801 seconds, is already too old.
    std::string old = format_datetime(ago(7 * 86400 + 1));
    // Only the first record and bob's should load. Between them stand one that is too old, one
    // without a time and one with neither a path nor an action; the last lacks the blank line that
    // would end it. The comment, the nonsense line and the unknown name before bob's record do not
    // spoil it, spaces around a line are dropped, and a line of spaces ends a record as an empty
    // one does.
    ASSERT_TRUE(test::write_file(file,
        "user = alice\r\nurl = Example.COM/kept.gif\r\ntime = " + recent + "\r\nfilter = A\r\naction = disconnect\r\n\r\n"
        "user = alice\r\nurl = example.com/old.gif\r\ntime = " + old + "\r\nfilter = A\r\naction = disconnect\r\n\r\n"
        "user = alice\r\nurl = example.com/untimed.gif\r\nfilter = A\r\naction = disconnect\r\n\r\n"
        "user = alice\r\nurl = example.com\r\ntime = " + recent + "\r\nfilter = A\r\n\r\n"
        "# a comment\r\nnonsense line\r\ncolour = red\r\n"
        "  user = bob  \r\n  url = example.com/padded.gif  \r\ntime = " + recent + "\r\nfilter = B\r\naction = redirect:null.gif\r\n   \r\n"
        "user = alice\r\nurl = example.com/unended.gif\r\ntime = " + recent + "\r\nfilter = A\r\naction = disconnect\r\n"));
    cache_.start(file);
    EXPECT_EQ(cache_.entry_count(), 2u);
    EXPECT_TRUE(found("http://example.com/kept.gif"));
    EXPECT_FALSE(found("http://example.com/old.gif"));
    EXPECT_FALSE(found("http://example.com/untimed.gif"));
    EXPECT_FALSE(found("http://example.com/unended.gif"));
    EXPECT_EQ(entry_of("http://example.com/padded.gif", "bob").action.target, "null.gif");
}

TEST_F(BlockCacheTest, LoadReplacesTheEntriesAndMissingFilesGiveAnEmptyCache) {
    LogCapture log;
    cache_.add(url("http://example.com/a"), "alice", blocked_by("A"));
    // Starting replaces what the cache holds, so the entry added above is lost even though there
    // is no file to load.
    cache_.start(dir_.file("missing"));
    EXPECT_EQ(cache_.entry_count(), 0u);
    // A missing file makes load() return false but is not logged, since it is the normal state
    // before the first save.
    EXPECT_FALSE(cache_.load());
    EXPECT_TRUE(log.lines().empty());
}

TEST_F(BlockCacheTest, AFileThatCannotBeReadGivesAnEmptyCache) {
    LogCapture log;
    std::string directory = dir_.file("blockcache");
    ASSERT_TRUE(std::filesystem::create_directory(directory));
    cache_.start(directory);  // cannot be opened: no message
    EXPECT_EQ(cache_.entry_count(), 0u);
    EXPECT_TRUE(log.lines().empty());

    // Opens, but its first read fails (address 0 is never mapped).
    cache_.start("/proc/self/mem");
    EXPECT_TRUE(has_error(log, "Error loading dynamic block list from /proc/self/mem"));
    EXPECT_EQ(cache_.entry_count(), 0u);
    // Leaves the cache without a file name, so nothing later in the test aims at that path.
    cache_.start("");
}

TEST_F(BlockCacheTest, LineBreaksAndNulBytesNeverReachTheFile) {
    std::string file = dir_.file("blockcache");
    cache_.start(file);
    // Only this entry may reach the file. Each of the others has a line break or a NUL byte in its
    // path, user, filter or target; written out as it is, a line break would start a new line
    // there, such as "user = eve", and be loaded as a field.
    cache_.add(url("http://example.com/ok.gif"), "alice", blocked_by("Ads"));
    cache_.add(url("http://example.com/x%0D%0Auser%20=%20eve"), "alice", blocked_by("Ads"));
    cache_.add(url("http://example.com/u.gif"), "eve\r\nurl = evil.com/", blocked_by("Ads"));
    cache_.add(url("http://example.com/f.gif"), "alice", blocked_by("Ads\nfilter = X"));
    // The length is given because a string made from the literal alone would end at the NUL byte.
    cache_.add(url("http://example.com/t.gif"), "alice", redirected_by("Ads", std::string("a\0b", 3)));
    cache_.add(url("http://example.com/n.gif"), "alice", redirected_by("Ads", "http://x/\r\n\r\nuser = eve"));
    ASSERT_TRUE(cache_.save());
    EXPECT_EQ(test::read_file(file),
              "user = alice\r\nurl = example.com/ok.gif\r\ntime = 2026-12-20  9:05:03\r\nfilter = Ads\r\n"
              "action = disconnect\r\n\r\n");
    // The entries left out of the file still work in memory, and all six are counted.
    EXPECT_TRUE(found("http://example.com/x%0D%0Auser%20=%20eve"));
    EXPECT_EQ(cache_.entry_count(), 6u);
}

TEST_F(BlockCacheTest, AFailedWriteKeepsTheChangesPending) {
    LogCapture log;
    std::string file = dir_.file("blockcache");
    cache_.start(file);
    ASSERT_TRUE(std::filesystem::create_directory(file));  // the rename cannot replace it
    cache_.add(url("http://example.com/a"), "alice", blocked_by("A"));
    // The temporary file can be written and the rename is what fails: the error is logged, the
    // temporary file is removed, and the cache stays dirty so that a later save tries again.
    EXPECT_FALSE(cache_.save());
    EXPECT_TRUE(cache_.dirty());
    EXPECT_TRUE(has_error(log, "Error saving dynamic block list to " + file));
    EXPECT_FALSE(std::filesystem::exists(file + ".tmp"));
    EXPECT_TRUE(std::filesystem::is_directory(file));

    std::filesystem::remove(file);
    ASSERT_TRUE(std::filesystem::create_directory(file + ".tmp"));  // no temporary file can be made
    // When the temporary file cannot even be opened the save fails without a message, so the
    // number of log lines must stay the same.
    size_t logged = log.lines().size();
    EXPECT_FALSE(cache_.save());
    EXPECT_TRUE(cache_.dirty());
    EXPECT_EQ(log.lines().size(), logged);
    EXPECT_FALSE(std::filesystem::exists(file));

    std::filesystem::remove(file + ".tmp");
    // With both obstacles gone, the change that was kept pending goes out without another add().
    EXPECT_TRUE(cache_.save());
    EXPECT_FALSE(cache_.dirty());
}

TEST_F(BlockCacheTest, AFailedSaveLeavesTheOldFileInPlace) {
    std::string file = dir_.file("blockcache");
    cache_.start(file);
    cache_.add(url("http://example.com/a"), "alice", blocked_by("A"));
    ASSERT_TRUE(cache_.save());
    std::string before = test::read_file(file);
    // A directory under the temporary name blocks the save before the real file is touched. New
    // contents go to the temporary file first and reach the real one only by the rename, so the
    // old contents stay whole.
    ASSERT_TRUE(std::filesystem::create_directory(file + ".tmp"));
    cache_.add(url("http://example.com/b"), "alice", blocked_by("B"));
    EXPECT_FALSE(cache_.save());
    EXPECT_EQ(test::read_file(file), before);
}

TEST_F(BlockCacheTest, SavingWithoutAFileNameFails) {
    cache_.add(url("http://example.com/a"), "alice", blocked_by("A"));
    // The cache was never started, so it has no file to write to; the change stays pending.
    EXPECT_FALSE(cache_.save());
    EXPECT_TRUE(cache_.dirty());
}

TEST_F(BlockCacheTest, TicksSaveAChangeAfterAGrowingInterval) {
    std::string file = dir_.file("blockcache");
    cache_.start(file);
    EXPECT_EQ(cache_.save_interval(), 5u);
    // These ten ticks exceed the interval of 5 but do not count towards the next save: after the
    // add below it still takes the fifth tick to write the file.
    for (int i = 0; i < 10; ++i) cache_.tick();
    EXPECT_FALSE(std::filesystem::exists(file));  // nothing changed, nothing written

    cache_.add(url("http://example.com/a"), "alice", blocked_by("A"));
    for (int i = 0; i < 4; ++i) cache_.tick();
    EXPECT_FALSE(std::filesystem::exists(file));
    cache_.tick();
    EXPECT_TRUE(std::filesystem::exists(file));
    EXPECT_FALSE(cache_.dirty());
    // Each save made by a tick lengthens the wait by one: the first change was written after 5
    // ticks, the next takes 6, and the one after that would take 7.
    EXPECT_EQ(cache_.save_interval(), 6u);

    cache_.add(url("http://example.com/b"), "alice", blocked_by("B"));
    for (int i = 0; i < 5; ++i) cache_.tick();
    EXPECT_TRUE(cache_.dirty());
    cache_.tick();
    EXPECT_FALSE(cache_.dirty());
    EXPECT_EQ(cache_.save_interval(), 7u);
}

TEST_F(BlockCacheTest, ATickTakesTheClocksTime) {
    fake_time = ago(-3600);
    // The cache took 9:05:03 in the fixture's constructor and no set_window() follows here, so the
    // entry can carry 10:05:03 only through this tick.
    cache_.tick();
    cache_.add(url("http://example.com/a"), "alice", blocked_by("A"));
    EXPECT_EQ(compare_datetimes(entry_of("http://example.com/a").time, ago(-3600)), 0);
}

TEST_F(BlockCacheTest, PurgeDropsEntriesOlderThanAWeek) {
    // One minute over the week is dropped, while the six-day-old entry stays. The site b.com has
    // nothing but an old entry, so the site itself disappears from the count.
    add_aged("http://a.com/old", "alice", blocked_by("A"), 7 * 86400 + 60);
    add_aged("http://a.com/new", "alice", blocked_by("A"), 6 * 86400);
    add_aged("http://b.com/old", "alice", blocked_by("A"), 8 * 86400);
    EXPECT_TRUE(cache_.purge());
    EXPECT_EQ(cache_.entry_count(), 1u);
    EXPECT_EQ(cache_.site_count(), 1u);
    EXPECT_TRUE(found("http://a.com/new"));
}

TEST_F(BlockCacheTest, AFullCacheIsPrunedToEverYoungerEntries) {
    // Adds `sites` new sites with one entry each, `age` seconds old; `kept` says whether they
    // should survive the purge.
    struct Group {
        int sites;
        int32_t age;
        bool kept;
    };
    // While more than 1000 sites are left, the purge halves the permitted age and goes again.
    // Starting from 604800 seconds, fourteen halvings in whole seconds give 36, the last window.
    struct Case {
        std::vector<Group> groups;
    } cases[] = {
        // 7 days removes the oldest; 1200 left, so 3.5 days, then 1.75 days removes the
        // two-day-old ones and 600 remain.
        {{{600, 100, true}, {600, 2 * 86400, false}, {600, 8 * 86400, false}}},
        // Down to the last window of 36 seconds: 37 seconds is too old, 35 is young enough.
        {{{600, 35, true}, {600, 37, false}}},
        // Nothing is younger than the last window: the cache stays over 1000 sites.
        {{{1200, 20, true}}},
        // 1000 sites are few enough: nothing younger than a week is dropped.
        {{{1000, 6 * 86400, true}}},
    };
    for (const Case& c : cases) {
        cache_.clear();
        // Runs on through all groups of a case, so that every entry gets a host of its own.
        // Repeated names would replace earlier entries and the counts would come out too low.
        int site = 0;
        size_t kept = 0;
        for (const Group& g : c.groups) {
            for (int i = 0; i < g.sites; ++i)
                add_aged("http://site" + std::to_string(site++) + ".com/x", "alice", blocked_by("A"), g.age);
            if (g.kept) kept += g.sites;
        }
        cache_.purge();
        EXPECT_EQ(cache_.site_count(), kept) << "first group of " << c.groups[0].sites;
    }
}

TEST_F(BlockCacheTest, ClearDeletesTheFileOfAStartedCache) {
    std::string file = dir_.file("blockcache");
    cache_.start(file);
    cache_.add(url("http://example.com/a"), "alice", blocked_by("A"));
    ASSERT_TRUE(cache_.save());
    // The cache is still started, so clearing it deletes the saved file as well as the entries.
    cache_.clear();
    EXPECT_FALSE(std::filesystem::exists(file));
    EXPECT_EQ(cache_.entry_count(), 0u);
    EXPECT_FALSE(cache_.dirty());
    // Far more ticks than the starting interval of 5, to show that clearing leaves no change
    // behind that would bring the file back.
    for (int i = 0; i < 20; ++i) cache_.tick();
    EXPECT_FALSE(std::filesystem::exists(file));

    cache_.add(url("http://example.com/b"), "alice", blocked_by("B"));
    // The interval is read once before the loop, because the save inside it makes the interval
    // longer.
    for (uint32_t i = 0, n = cache_.save_interval(); i < n; ++i) cache_.tick();
    EXPECT_TRUE(std::filesystem::exists(file));
}

TEST_F(BlockCacheTest, AReloadKeepsTheSavedEntries) {
    std::string file = dir_.file("blockcache");
    cache_.start(file);
    cache_.add(url("http://example.com/a"), "alice", blocked_by("A"));
    cache_.stop();  // the pending change is saved
    // After stop() the cache has no file name, so this empties the memory and leaves the file
    // alone. In the opposite order the clear would delete the file and the entries would not come
    // back.
    cache_.clear();
    EXPECT_TRUE(std::filesystem::exists(file));
    EXPECT_FALSE(found("http://example.com/a"));
    cache_.start(file);
    EXPECT_TRUE(found("http://example.com/a"));
}

TEST_F(BlockCacheTest, StartSchedulesTheSaveJobAndCloseCancelsIt) {
    cache_.start(dir_.file("blockcache"));
    EXPECT_EQ(timer_.pending(), 1u);
    // A second start replaces the waiting job instead of adding another; two jobs would tick the
    // cache twice as often.
    cache_.start(dir_.file("other"));
    EXPECT_EQ(timer_.pending(), 1u);
    cache_.close();
    EXPECT_EQ(timer_.pending(), 0u);
    // Without a file name there is nothing to save, so no job is scheduled.
    cache_.start("");
    EXPECT_EQ(timer_.pending(), 0u);
    EXPECT_EQ(cache_.file_name(), "");
}

// The save job runs under the timer service's lock and takes the cache's locks; stopping,
// starting and clearing the cache while the job waits to run must not deadlock.
TEST(BlockCacheTimerTest, StartAndStopBesideARunningJob) {
    TempDir dir;
    BlockCache cache;
    std::string file = dir.file("blockcache");
    cache.start(file);
    cache.add(url("http://example.com/a"), "alice", blocked_by("A"));
    // Each call pairs a tick, standing in for the job, with one operation on the cache, and is
    // expected to report true. The order matters: the stop leaves the cache without a file, the
    // start gives it one again, and the clear then works on a started cache.
    EXPECT_TRUE(test::run_beside_timer_job([&] { cache.tick(); }, [&] { cache.stop(); }));
    EXPECT_TRUE(test::run_beside_timer_job([&] { cache.tick(); }, [&] { cache.start(file); }));
    EXPECT_TRUE(test::run_beside_timer_job([&] { cache.tick(); }, [&] { cache.clear(); }));
    cache.stop();
}

}  // namespace
}  // namespace vesk
