/*
 * Checks the store of form values kept per user, page and field, in memory and in its file. A
 * field has to be registered, or read from the file, before update stores a value for it; save
 * then writes the pages that have values, and open reads them back. The fixture gives the cache a
 * clock that the tests set through fake_time, so page ages and saved times are exact. The last
 * test leaves the fixture aside and runs a save beside open and close on other threads of control.
 */
#include "filtering/form_cache.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <ctime>
#include <string>

#include "foundation/runtime/log.h"
#include "foundation/runtime/timer_service.h"
#include "foundation/text/date_time.h"
#include "foundation/web/url.h"
#include "tests/foundation/runtime/log_capture.h"
#include "tests/server/timer_job_probe.h"
#include "tests/support/temp_dir.h"

namespace vesk {
namespace {

using test::TempDir;

DateTime fake_time;
// The clock is passed to the cache as a plain function, so the time it returns has to live outside
// the fixture. The constructor sets it again for each test.
DateTime fake_now() { return fake_time; }
// Time stands still for the timer service, so a scheduled job never falls due and can only be
// counted.
uint32_t frozen_ticks() { return 0; }

Url url(const std::string& text) { return Url(text, false); }

// The test's reference moment, and moments `seconds` after it.
const DateTime kNoon(2026, 3, 10, 12, 0, 0);
DateTime after(int32_t seconds) {
    DateTime t = kNoon;
    t.add_seconds(seconds);
    return t;
}

// 62 days of 86400 seconds each.
constexpr int32_t kSixtyTwoDays = 5356800;

// A cache on a clock the test sets, in a time zone without daylight saving, with a timer
// service that never runs its jobs by itself.
class FormCacheTest : public ::testing::Test {
protected:
    // The timer is declared before the cache and so is destroyed after it; the cache keeps a
    // pointer to it and needs it until then.
    FormCacheTest() : timer_(frozen_ticks, false), cache_(fake_now, &timer_) {
        // Sixty-two days from 10 March span the spring clock change of many zones. An hour gained
        // or lost there would upset cases that turn on a single second.
        setenv("TZ", "UTC", 1);
        tzset();
        fake_time = kNoon;
    }
    // Closing takes the save job off the timer and writes pending changes, so it happens while the
    // timer and the directory still exist.
    ~FormCacheTest() override { cache_.close(); }

    std::string file() const { return dir_.file("formcache"); }
    std::string saved() { return test::read_file(file()); }

    // Opens the cache on a file holding the text.
    void open_with(const std::string& text) {
        ASSERT_TRUE(test::write_file(file(), text));
        cache_.open(file());
    }
    // Relies on get leaving the value untouched when it finds nothing, so "(none)" means no stored
    // value and cannot be mistaken for an empty one.
    std::string value_of(const std::string& user, const std::string& page, const std::string& field) {
        std::string value = "(none)";
        cache_.get(user, url(page), field, value);
        return value;
    }

    TempDir dir_;
    TimerService timer_;
    FormCache cache_;
};

TEST(FormPageKeyTest, IsTheHostAndThePathAlone) {
    // The port, the query and the fragment are left out, so one form reached with different
    // queries shares its values. The host is put in lower case, and the root page keeps its "/".
    EXPECT_EQ(form_page_key(url("http://www.site.test:8080/a/form.html?x=1#top")), "www.site.test/a/form.html");
    EXPECT_EQ(form_page_key(url("http://WWW.Site.Test/")), "www.site.test/");
}

TEST_F(FormCacheTest, LearnedValuesAreSavedAsExactLines) {
    cache_.open(file());
    const Url form = url("http://www.site.test/form.html");
    cache_.register_field("alice", form, "q");
    cache_.register_field("alice", form, "city");
    cache_.register_field("alice", form, "never");
    // The empty user is a user like the others, with pages of its own.
    cache_.register_field("", url("http://other.test/"), "name");
    cache_.register_field("bob", url("http://other.test/"), "unused");
    EXPECT_FALSE(cache_.dirty()) << "registering changes nothing worth saving";

    cache_.update("alice", form, "q", "hello: world");
    // The clock moves between two updates of one page. The page has a single time, that of its
    // latest update, so the file shows 12:01:05 for "q" as well.
    fake_time = after(65);
    cache_.update("alice", form, "city", " Paris");
    // Three updates that must be dropped: an unregistered field, a page without registrations, and
    // a user without any.
    cache_.update("alice", form, "unregistered", "dropped");
    cache_.update("alice", url("http://www.site.test/other.html"), "q", "dropped");
    cache_.update("carol", form, "q", "dropped");
    cache_.update("", url("http://other.test/"), "name", "Nobody");
    EXPECT_TRUE(cache_.dirty());

    EXPECT_TRUE(cache_.save());
    EXPECT_FALSE(cache_.dirty());
    // Users and fields come out sorted, the empty user first, whatever the order of learning. The
    // first colon separates name from value, so "q:hello: world" reads back whole, and the blank
    // in "city: Paris" belongs to the value. "never" has no value and gets no line.
    EXPECT_EQ(saved(),
              "user = \r\n"
              "page = other.test/\r\n"
              "time = 2026-03-10 12:01:05\r\n"
              "what = name:Nobody\r\n"
              "user = alice\r\n"
              "page = www.site.test/form.html\r\n"
              "time = 2026-03-10 12:01:05\r\n"
              "what = city: Paris\r\n"
              "what = q:hello: world\r\n");
    // The query is no part of the page key, so this finds the value learned without one.
    EXPECT_EQ(value_of("alice", "http://www.site.test/form.html?any=query", "q"), "hello: world");
    EXPECT_EQ(value_of("alice", "http://www.site.test/form.html", "never"), "(none)") << "no value learned";
    EXPECT_EQ(value_of("bob", "http://www.site.test/form.html", "q"), "(none)") << "another user";
    // bob's page had no values: it stays in memory but is not written.
    EXPECT_EQ(cache_.page_count("bob"), 1u);
}

TEST_F(FormCacheTest, ValuesThatCouldForgeOrSplitALineAreNeitherRegisteredNorLearned) {
    cache_.open(file());
    const Url form = url("http://www.site.test/form.html");
    // Registered up front, so in the cases with a bad value the refusal can come from the value
    // alone.
    cache_.register_field("alice", form, "q");
    const struct {
        const char* what;
        std::string user;
        std::string page;
        std::string field;
        std::string value;
    } cases[] = {
        {"CR LF in the value", "alice", "http://www.site.test/form.html", "q", "x\r\nwhat = q:forged"},
        {"LF in the value", "alice", "http://www.site.test/form.html", "q", "x\ny"},
        {"NUL in the value", "alice", "http://www.site.test/form.html", "q", std::string("x\0y", 3)},
        {"CR in the user", "alice\r\nuser = mallory", "http://www.site.test/form.html", "q", "v"},
        {"LF in the page", "alice", "http://www.site.test/form%0A.html", "q", "v"},
        {"NUL in the field", "alice", "http://www.site.test/form.html", std::string("q\0", 2), "v"},
        {"a colon in the field", "alice", "http://www.site.test/form.html", "q:x", "v"},
    };
    for (const auto& c : cases) {
        cache_.register_field(c.user, url(c.page), c.field);
        cache_.update(c.user, url(c.page), c.field, c.value);
        std::string value;
        EXPECT_FALSE(cache_.get(c.user, url(c.page), c.field, value)) << c.what;
    }
    EXPECT_FALSE(cache_.dirty());
    // The one page is the sound one registered before the loop.
    EXPECT_EQ(cache_.page_count("alice"), 1u) << "no page was registered for a broken key";
    cache_.save();
    EXPECT_EQ(saved(), "");
}

// The age limit is inclusive: a page exactly 5356800 seconds old stays and one second more drops
// it. A page dated even one second ahead of the clock goes too.
TEST_F(FormCacheTest, PagesPastSixtyTwoDaysOrInTheFutureAreDroppedAtTheSave) {
    const struct {
        int32_t clock_moves;
        bool kept;
    } cases[] = {{0, true}, {kSixtyTwoDays, true}, {kSixtyTwoDays + 1, false}, {-1, false}};
    for (const auto& c : cases) {
        // A new cache for each case, though all of them use the same file and so begin with what
        // the case before left there.
        FormCache cache(fake_now, &timer_);
        cache.open(file());
        fake_time = kNoon;
        cache.register_field("alice", url("http://www.site.test/f"), "q");
        cache.update("alice", url("http://www.site.test/f"), "q", "v");
        // The page is stamped at noon and only then does the clock move, so this number is the
        // page's age at the save. With -1 the clock runs back and the page lies in the future.
        fake_time = after(c.clock_moves);
        EXPECT_TRUE(cache.save());
        EXPECT_EQ(saved().empty(), !c.kept) << c.clock_moves;
        // The save drops the page from memory too, not just from the file.
        EXPECT_EQ(cache.page_count("alice"), c.kept ? 1u : 0u) << c.clock_moves;
        cache.close();
    }
}

TEST_F(FormCacheTest, LoadingTakesWhatTheFileHoldsAndSkipsTheRest) {
    open_with(
        "junk without an equals sign\r\n"
        "what = early:before any page\r\n"
        "user = alice\r\n"
        "page = www.site.test/form.html\r\n"
        "time = 2026-03-10 11:00:00\r\n"
        "what =   name  :  Alice\r\n"
        "what = nocolon\r\n"
        "what = :no name\r\n"
        "what = empty:\r\n"
        "what = name:Alice B\r\n"
        "colour = red\r\n"
        "page = www.site.test/untimed.html\r\n"
        "what = q:taken at the load time\r\n"
        "page = www.site.test/old.html\r\n"
        "time = 2025-12-01 00:00:00\r\n"
        "what = q:too old\r\n"
        "page = www.site.test/future.html\r\n"
        "time = 2026-03-11 00:00:00\r\n"
        "what = q:from the future\r\n"
        "page = www.site.test/badtime.html\r\n"
        "time = whenever\r\n"
        "what = q:no readable time\r\n"
        "user = \r\n"
        "page = other.test/\r\n"
        "what = q:for the empty user\r\n");
    // "name" appears twice on the page, and the second line overwrites the first.
    EXPECT_EQ(value_of("alice", "http://www.site.test/form.html", "name"), "Alice B") << "the later value";
    // A page without a time line counts as learned at the load.
    EXPECT_EQ(value_of("alice", "http://www.site.test/untimed.html", "q"), "taken at the load time");
    // About 99 days old at the test's noon, so past the limit. The next page is dated twelve hours
    // ahead.
    EXPECT_EQ(value_of("alice", "http://www.site.test/old.html", "q"), "(none)");
    EXPECT_EQ(value_of("alice", "http://www.site.test/future.html", "q"), "(none)");
    // A time that cannot be read drops the page; it does not fall back on the load time as a
    // missing one does.
    EXPECT_EQ(value_of("alice", "http://www.site.test/badtime.html", "q"), "(none)");
    EXPECT_EQ(value_of("", "http://other.test/", "q"), "for the empty user");
    // Loading is not a change, even when it leaves out some of what the file holds.
    EXPECT_FALSE(cache_.dirty());

    // The blank after ":" stays with the value; only the name is trimmed.
    open_with("user = bob\r\npage = www.site.test/\r\nwhat =  city : Paris\r\n");
    EXPECT_EQ(value_of("bob", "http://www.site.test/", "city"), " Paris");
    EXPECT_EQ(value_of("alice", "http://www.site.test/form.html", "name"), "(none)") << "a load drops the rest";

    // Fields read from the file are written back beside those learned since.
    cache_.register_field("bob", url("http://www.site.test/"), "other");
    cache_.update("bob", url("http://www.site.test/"), "other", "x");
    // The clock moves on after the last change, so the time in the file shows that saving does not
    // stamp the page again.
    fake_time = after(1);
    EXPECT_TRUE(cache_.save());
    EXPECT_EQ(saved(), "user = bob\r\npage = www.site.test/\r\ntime = 2026-03-10 12:00:00\r\n"
                       "what = city: Paris\r\nwhat = other:x\r\n");
}

TEST_F(FormCacheTest, AMissingFileGivesAnEmptyCache) {
    cache_.open(dir_.file("missing"));
    // The name is kept although there was nothing to read, so a later save knows where to write.
    EXPECT_EQ(cache_.file_name(), dir_.file("missing"));
    EXPECT_EQ(cache_.page_count("alice"), 0u);
    EXPECT_FALSE(cache_.dirty());
}

TEST_F(FormCacheTest, TheFileIsReplacedWholeAndIsTheOwnersAlone) {
    open_with("user = alice\r\npage = www.site.test/\r\nwhat = q:old\r\n");
    // No register_field call is needed here: a field read from the file counts as registered.
    cache_.update("alice", url("http://www.site.test/"), "q", "new");
    ASSERT_TRUE(cache_.save());
    EXPECT_EQ(saved(), "user = alice\r\npage = www.site.test/\r\ntime = 2026-03-10 12:00:00\r\nwhat = q:new\r\n");
    struct stat info {};
    ASSERT_EQ(::stat(file().c_str(), &info), 0);
    // Read and write for the owner and nothing for others, since the file holds what people typed
    // into forms.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    // The temporary file beside the real one must be gone once the save is done.
    EXPECT_FALSE(std::filesystem::exists(file() + ".tmp"));
}

TEST_F(FormCacheTest, AFailedSaveLogsAnErrorAndStaysDirty) {
    // The directory "gone" does not exist yet, so the file cannot be created.
    const std::string unwritable = dir_.file("gone/formcache");
    cache_.open(unwritable);
    cache_.register_field("alice", url("http://www.site.test/"), "q");
    cache_.update("alice", url("http://www.site.test/"), "q", "v");
    {
        test::LogCapture log;
        EXPECT_FALSE(cache_.save());
        bool logged = false;
        for (const auto& [level, line] : log.lines())
            logged |= level == kLogError && line.rfind("Error saving form cache to " + unwritable + ": ", 0) == 0;
        EXPECT_TRUE(logged);
    }
    EXPECT_TRUE(cache_.dirty());
    // Once the directory exists the pending change is written.
    ASSERT_TRUE(std::filesystem::create_directory(dir_.file("gone")));
    // Writes only because the failed save left the cache dirty; had the flag been cleared, the
    // value would stay out of the file.
    cache_.save_if_dirty();
    EXPECT_FALSE(cache_.dirty());
    EXPECT_NE(test::read_file(unwritable).find("what = q:v\r\n"), std::string::npos);
}

TEST_F(FormCacheTest, OpenSchedulesTheSaveJobAndCloseSavesAndForgets) {
    cache_.open(file());
    EXPECT_EQ(timer_.pending(), 1u);
    // Opening again must replace the job, not add a second one.
    cache_.open(file());
    EXPECT_EQ(timer_.pending(), 1u);
    cache_.register_field("alice", url("http://www.site.test/"), "q");
    cache_.update("alice", url("http://www.site.test/"), "q", "v");
    cache_.close();
    EXPECT_EQ(timer_.pending(), 0u);
    EXPECT_EQ(cache_.file_name(), "");
    EXPECT_EQ(cache_.page_count("alice"), 0u);
    // The value reached the file although save was never called: close writes first and forgets
    // the pages and the name afterwards.
    EXPECT_NE(saved().find("what = q:v\r\n"), std::string::npos);
    // Without a file name there is nothing to save to, so no job is scheduled.
    cache_.open("");
    EXPECT_EQ(timer_.pending(), 0u);
}

// The save job runs under the timer service's lock and takes the cache's locks; closing and
// opening the cache while the job is under way must not deadlock.
TEST(FormCacheTimerTest, OpenAndCloseBesideARunningSave) {
    TempDir dir;
    FormCache cache;
    const std::string file = dir.file("formcache");
    cache.open(file);
    cache.register_field("alice", url("http://www.site.test/"), "q");
    // Leaves a change pending, so the first run has something to write.
    cache.update("alice", url("http://www.site.test/"), "q", "v");
    EXPECT_TRUE(test::run_beside_timer_job([&] { cache.save_if_dirty(); }, [&] { cache.close(); }));
    // The first run ended with the cache closed, so this one opens it again from the file just
    // written.
    EXPECT_TRUE(test::run_beside_timer_job([&] { cache.save_if_dirty(); }, [&] { cache.open(file); }));
    cache.close();
}

}  // namespace
}  // namespace vesk
