/*
 * Checks how the category cache loads, saves, ages and drops host entries, working on a real file
 * in a temporary directory. Each test opens the cache itself, so it can first put a seed file, or
 * an obstacle, in place. Time is one shared variable that the cache reads through a function; a
 * test moves it and then calls expire(), which makes a pass when a minute has gone by. Saved files
 * are compared as text, which pins the line format, the CRLF endings and the one-digit hour padded
 * with a blank.
 */
#include "filtering/category_cache.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include "foundation/runtime/log.h"
#include "foundation/runtime/timer_service.h"
#include "foundation/text/date_time.h"
#include "tests/foundation/runtime/log_capture.h"
#include "tests/support/scoped_time_zone.h"
#include "tests/support/temp_dir.h"

namespace vesk {
namespace {

using test::read_file;
using test::write_file;

// Shared by all tests here, so start_clock() sets it again for each fixture; otherwise a test
// would begin at the time the one before it left behind.
DateTime fake_time;
DateTime fake_now() { return fake_time; }
uint32_t frozen_ticks() { return 0; }

// A cache on a clock the test moves, in a zone without daylight saving, with a timer service
// that never runs its jobs: every expiry pass is the test's own call.
class CategoryCacheTest : public ::testing::Test {
protected:
    // Members are built in the order of their declaration: the zone is set before the clock gets
    // its first time, and timers_ exists before cache_ is given its address. start_clock() runs as
    // an argument, so the time is set before the cache can ask for it.
    CategoryCacheTest() : zone_("UTC0"), timers_(frozen_ticks, false), cache_(start_clock(), &timers_) {}
    // Closing saves what is pending and cancels the job. The body runs before the members are
    // destroyed, so the directory and the timer service are still there for both steps.
    ~CategoryCacheTest() override { cache_.close(); }

    static CategoryCache::Clock start_clock() {
        fake_time = DateTime(2026, 3, 10, 9, 5, 3);
        return fake_now;
    }

    // Moves the clock on and runs one pass of the job.
    void pass_after(int32_t seconds) {
        fake_time.add_seconds(seconds);
        cache_.expire();
    }

    std::string file() const { return dir_.file("categorycache"); }
    // The result of get() is dropped: for an unknown host the string stays empty, so "" in a test
    // means that there is no entry.
    std::string category_of(const std::string& host) {
        std::string category;
        cache_.get(host, category);
        return category;
    }

    test::ScopedTimeZone zone_;
    test::TempDir dir_;
    TimerService timers_;
    CategoryCache cache_;
};

TEST_F(CategoryCacheTest, SeededLinesLoadAsTheFileSays) {
    ASSERT_TRUE(write_file(file(),
                           "www.site.test: News @2026-03-09 10:00:00\r\n"
                           "www.site.test: Adult @2026-03-09 11:00:00\r\n"
                           "odd@host.test: Sports @2026-03-09 10:00:00\r\n"
                           "mail.test: Hate @ 2026-03-09 10:00:00\r\n"
                           "empty.test:  @2026-03-09 10:00:00\r\n"
                           "early.test: Drugs @2026-03-09  7:04:05\r\n"
                           "  spaced.test  :  Gambling  @2026-03-09 10:00:00  \r\n"
                           "\r\n"
                           "no-colon.test News @2026-03-09 10:00:00\r\n"
                           "no-time.test: News\r\n"
                           "bad-time.test: News @yesterday\r\n"
                           "a@b.test News: x\r\n"
                           ": News @2026-03-09 10:00:00\r\n"));
    cache_.open(file());
    EXPECT_EQ(cache_.size(), 5u);
    EXPECT_EQ(category_of("www.site.test"), "Adult") << "a later line wins";
    EXPECT_EQ(category_of("odd@host.test"), "Sports") << "the first ':' and the last '@' split";
    EXPECT_EQ(category_of("mail.test"), "Hate");
    EXPECT_EQ(category_of("empty.test"), "") << "an empty category is no entry";
    EXPECT_EQ(category_of("early.test"), "Drugs");
    EXPECT_EQ(category_of("spaced.test"), "Gambling");
    EXPECT_FALSE(cache_.dirty()) << "a load is no change";

    // The one-digit hour and the blanks come back in the saved form.
    cache_.set("new.test", "News");
    ASSERT_TRUE(cache_.save());
    std::string saved = read_file(file());
    EXPECT_NE(saved.find("early.test: Drugs @2026-03-09  7:04:05\r\n"), std::string::npos) << saved;
    EXPECT_NE(saved.find("spaced.test: Gambling @2026-03-09 10:00:00\r\n"), std::string::npos) << saved;
    EXPECT_NE(saved.find("new.test: News @2026-03-10  9:05:03\r\n"), std::string::npos) << saved;
    // Five loaded hosts and new.test make six lines: the rejected lines and the overruled News
    // line are not written back.
    EXPECT_EQ(std::count(saved.begin(), saved.end(), '\n'), 6) << saved;
}

TEST_F(CategoryCacheTest, ASecondSetKeepsTheFirstCategoryAndTimeButStillSaves) {
    cache_.open(file());
    cache_.set("www.site.test", "News");
    fake_time.add_seconds(45);
    cache_.expire();  // refreshes the entry clock; too soon for a pass
    EXPECT_TRUE(cache_.dirty());
    EXPECT_FALSE(std::filesystem::exists(file()));
    cache_.set("www.site.test", "Adult");
    EXPECT_EQ(category_of("www.site.test"), "News");
    // 45 and 15 seconds make the full minute since the cache was opened, so this pass runs and
    // saves. The time written is 9:05:03, that of the first set, although the second came at
    // 9:05:48.
    pass_after(15);
    EXPECT_FALSE(cache_.dirty());
    EXPECT_EQ(read_file(file()), "www.site.test: News @2026-03-10  9:05:03\r\n");

    cache_.set("www.site.test", "Adult");
    EXPECT_TRUE(cache_.dirty()) << "even a set that changes nothing is saved at the next pass";
    pass_after(60);
    EXPECT_FALSE(cache_.dirty());
}

TEST_F(CategoryCacheTest, PassesDropOldAndFutureEntries) {
    // The pass comes at 2026-03-10 9:06:03; 31 days (the limit) before it is 2026-02-07 9:06:03.
    ASSERT_TRUE(write_file(file(), "old.test: News @2026-02-07 09:06:02\r\n"
                                   "kept.test: News @2026-02-07 09:06:03\r\n"
                                   "future.test: News @2026-03-10 09:06:04\r\n"));
    cache_.open(file());
    ASSERT_EQ(cache_.size(), 3u);
    // At 9:05:33 future.test is already ahead of the clock, yet it stays, because entries are
    // dropped by a pass and none is due.
    pass_after(30);
    EXPECT_EQ(cache_.size(), 3u) << "no pass within a minute of the last";
    pass_after(30);
    // The limit itself is still allowed: kept.test is exactly 2678400 seconds old and stays,
    // old.test is 2678401 and goes. For the future there is no tolerance, as one second ahead is
    // enough.
    EXPECT_EQ(category_of("old.test"), "") << "31 days and a second old";
    EXPECT_EQ(category_of("kept.test"), "News");
    EXPECT_EQ(category_of("future.test"), "") << "dated in the future";
    EXPECT_EQ(read_file(file()), "kept.test: News @2026-02-07  9:06:03\r\n");
}

TEST_F(CategoryCacheTest, ACrowdedCacheCutsItsAgeLimitByAThirdEveryPass) {
    cache_.open(file());
    for (size_t i = 0; i < CategoryCache::kCrowdedEntries; ++i) cache_.set("host" + std::to_string(i) + ".test", "News");
    // Each limit is two thirds of the one before, rounded down: 2678400 (31 days) * 2 / 3 =
    // 1785600, and at the end 793600 * 2 / 3 = 529066.67 gives 529066.
    const int32_t limits[] = {1785600, 1190400, 793600, 529066};
    for (int32_t limit : limits) {
        pass_after(60);
        EXPECT_EQ(cache_.max_age(), limit);
        // The entries are at most 240 seconds old here, so no pass drops them; the cache stays
        // crowded and the next pass cuts again.
        EXPECT_EQ(cache_.size(), CategoryCache::kCrowdedEntries);
    }
    // The entries are now older than the limit allows: they go, and the limit comes back.
    fake_time.add_seconds(529066);
    // The entries are now 4 * 60 + 529066 = 529306 seconds old. The limit is checked after one
    // further pass, which starts with an empty cache.
    cache_.expire();
    EXPECT_EQ(cache_.size(), 0u);
    pass_after(60);
    EXPECT_EQ(cache_.max_age(), CategoryCache::kMaxAgeSeconds);
}

TEST_F(CategoryCacheTest, HostsThatWouldBreakTheFileStayInMemory) {
    cache_.open(file());
    using namespace std::string_literals;
    // The s suffix keeps the text behind the NUL; as a plain literal the host would end there and
    // become "nul", which the file can hold.
    for (const std::string& host : {"a\r\nforged.test: Adult @2026-03-10 09:00:00"s, "colon:host.test"s,
                                    "nul\0host.test"s, "good.test"s}) {
        cache_.set(host, "News");
    }
    cache_.set("lined.test", "Ne\nws");
    // Leaving out an entry that the line format cannot hold is not a failure: save() returns true
    // with one line written for five entries in memory.
    ASSERT_TRUE(cache_.save());
    EXPECT_EQ(read_file(file()), "good.test: News @2026-03-10  9:05:03\r\n");
    EXPECT_EQ(category_of("colon:host.test"), "News");
    EXPECT_EQ(cache_.size(), 5u);
}

TEST_F(CategoryCacheTest, AFailedWriteIsLoggedAndStaysPending) {
    // A directory where the file should be: the temporary file is written, the rename fails.
    std::filesystem::create_directories(file() + "/occupied");
    cache_.open(file());
    cache_.set("www.site.test", "News");
    {
        test::LogCapture log;
        EXPECT_FALSE(cache_.save());
        bool logged = false;
        for (const auto& [level, text] : log.lines())
            logged |= level == kLogError && text.starts_with("Error saving category cache to " + file() + ": ");
        EXPECT_TRUE(logged);
    }
    // A failed save takes its temporary file away but keeps the change pending, so the pass below
    // writes the entry once the directory is gone, without another set().
    EXPECT_TRUE(cache_.dirty());
    EXPECT_FALSE(std::filesystem::exists(file() + ".tmp"));
    std::filesystem::remove_all(file());
    pass_after(60);
    EXPECT_EQ(read_file(file()), "www.site.test: News @2026-03-10  9:05:03\r\n");
}

TEST_F(CategoryCacheTest, OpeningSchedulesTheJobAndClosingSavesAndCancelsIt) {
    size_t before = timers_.pending();
    cache_.open(file());
    cache_.open(file());
    // Opening the same file twice must leave one job, not two; the count is taken relative to what
    // was pending before.
    EXPECT_EQ(timers_.pending(), before + 1);
    cache_.set("www.site.test", "News");
    cache_.close();
    EXPECT_EQ(timers_.pending(), before);
    EXPECT_EQ(cache_.file_name(), "");
    EXPECT_EQ(read_file(file()), "www.site.test: News @2026-03-10  9:05:03\r\n");
    EXPECT_EQ(category_of("www.site.test"), "News") << "closing keeps the entries in memory";

    cache_.clear();
    EXPECT_TRUE(std::filesystem::exists(file())) << "a closed cache deletes no file";
    // clear() has emptied the memory, so the one entry found now can only come from the file.
    cache_.open(file());
    EXPECT_EQ(cache_.size(), 1u);
    // With the file open, clear() deletes it along with the entries, unlike the call after close()
    // above.
    cache_.clear();
    EXPECT_EQ(cache_.size(), 0u);
    EXPECT_FALSE(std::filesystem::exists(file()));
}

}  // namespace
}  // namespace vesk
