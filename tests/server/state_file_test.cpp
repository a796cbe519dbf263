/*
 * Checks the state file that is written when a run starts and again when it stops. A start fills
 * in the process id and start time, a clean stop writes an empty id, and the next start reads that
 * id to tell whether the run before it ended properly. The same file holds the filters checksum,
 * and a start that finds a different one runs a reset callback. The fixture gives each test its
 * own directory, recording log and reset counter, while the last test works on process-wide
 * settings instead.
 */
#include "server/state_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>

#include "foundation/runtime/system_info.h"
#include "server/runtime_settings.h"
#include "tests/server/server_test_log.h"
#include "tests/support/temp_dir.h"

namespace vesk {
namespace {

using test::CapturedLog;
using test::read_file;
using test::TempDir;
using test::write_file;

// The hour may be padded with a space instead of a zero, as in "2026-01-02  3:04:05", so its first
// place takes a blank or a digit.
const char* const kTime = "\\d{4}-\\d{2}-\\d{2} [ \\d]\\d:\\d{2}:\\d{2}";

class StateFileTest : public ::testing::Test {
protected:
    std::string state_path() const { return dir_.file("state"); }
    std::string state_text() const { return read_file(state_path()); }

    // Counts the reset callback's runs in resets_, so a test can tell a reported change from a
    // reset that really ran.
    StateStartResult start(uint32_t checksum) {
        return record_state_start(state_path(), checksum, [this] { ++resets_; });
    }

    TempDir dir_;
    CapturedLog log_;
    int resets_ = 0;
};

// regex_match has to cover the whole text, so an extra line such as "started=" would fail here as
// well as a wrong order.
TEST_F(StateFileTest, CleanStopLeavesTheThreeLinesInNameOrder) {
    ASSERT_TRUE(record_state_stop(state_path(), 123456));
    EXPECT_TRUE(std::regex_match(state_text(), std::regex(std::string("filters_checksum=123456\r\npid=\r\nstopped=") +
                                                         kTime + "\r\n")))
        << state_text();
}

// The stored checksum equals the current one and the pid is empty, so this is the quiet path: no
// reset and no log line. The full match also shows that "running" and "stopped" are dropped by a
// start while the unknown key "custom" survives.
TEST_F(StateFileTest, StartRecordsTheProcessAndTimeAndKeepsOtherValues) {
    ASSERT_TRUE(write_file(state_path(), "custom=kept\r\nfilters_checksum=77\r\npid=\r\nrunning=1\r\nstopped=2026-01-02 "
                                         " 3:04:05\r\n"));
    StateStartResult result = start(77);
    EXPECT_FALSE(result.previous_run_abnormal);
    EXPECT_FALSE(result.filters_changed);
    EXPECT_TRUE(result.saved);
    EXPECT_EQ(resets_, 0);
    EXPECT_TRUE(std::regex_match(state_text(), std::regex("custom=kept\r\nfilters_checksum=77\r\npid=" +
                                                         process_id_text() + "\r\nstarted=" + kTime + "\r\n")))
        << state_text();
    EXPECT_TRUE(log_.lines().empty());

    // The clean stop writes a new store: the other value is dropped.
    ASSERT_TRUE(record_state_stop(state_path(), 77));
    EXPECT_EQ(state_text().find("custom"), std::string::npos);
}

// Only the presence of an id counts here: 4242 belongs to no run of this test. The first two
// starts each log the error, the stop empties the id, and the third start adds nothing, which
// gives the final count of 2.
TEST_F(StateFileTest, AProcessIdLeftBehindMeansTheLastRunDidNotStopCleanly) {
    ASSERT_TRUE(write_file(state_path(), "filters_checksum=9\r\npid=4242\r\nstarted=2026-01-02 10:00:00\r\n"));
    StateStartResult result = start(9);
    EXPECT_TRUE(result.previous_run_abnormal);
    EXPECT_FALSE(result.filters_changed);
    EXPECT_EQ(log_.count("ERROR: Previous run terminated abnormally"), 1);

    // A start that follows a start, with no clean stop between, finds this run's id.
    EXPECT_TRUE(start(9).previous_run_abnormal);
    ASSERT_TRUE(record_state_stop(state_path(), 9));
    EXPECT_FALSE(start(9).previous_run_abnormal);
    EXPECT_EQ(log_.count("ERROR: Previous run terminated abnormally"), 2);
}

TEST_F(StateFileTest, AChangedChecksumResetsTheCachesBeforeItIsStored) {
    struct Case {
        const char* stored;  // the file's text; nullptr for no file
        uint32_t current;
        bool changed;
    };
    const Case cases[] = {
        {nullptr, 0, false},                   // no file reads as checksum 0
        {nullptr, 5, true},                    // the first run resets the caches
        {"filters_checksum=5\r\n", 5, false},  // same filters
        {"filters_checksum=5\r\n", 6, true},   // e.g. filtering switched off in between
        {"filters_checksum=\r\n", 0, false},   // an empty value reads as 0
        {"filters_checksum=2147483647\r\n", 2147483647, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.stored ? c.stored : "no file") + " -> " + std::to_string(c.current));
        // The previous case's start has written this file, so without the removal the "no file"
        // cases would read its checksum.
        std::filesystem::remove(state_path());
        if (c.stored) {
            ASSERT_TRUE(write_file(state_path(), c.stored));
        }
        resets_ = 0;
        // The log gathers lines over all cases, so each case is judged by the difference from this
        // count.
        int before = log_.count("INFO: Filters configuration changed");
        StateStartResult result = record_state_start(state_path(), c.current, [&] {
            ++resets_;
            // The caches are reset while the old checksum is still on disk.
            EXPECT_EQ(state_text(), c.stored ? c.stored : "");
        });
        EXPECT_EQ(result.filters_changed, c.changed);
        EXPECT_EQ(resets_, c.changed ? 1 : 0);
        EXPECT_EQ(log_.count("INFO: Filters configuration changed") - before, c.changed ? 1 : 0);
        if (c.changed) {
            // The line end in the searched text keeps a checksum of 5 from matching a longer
            // number such as 55.
            EXPECT_NE(state_text().find("filters_checksum=" + std::to_string(c.current) + "\r\n"), std::string::npos)
                << state_text();
        }
    }
}

TEST_F(StateFileTest, AFailedWriteIsLoggedAndLeavesNoTemporaryFile) {
    // The parent directory does not exist, so the file cannot be created. A missing file reads as
    // checksum 0 and 1 differs from it, so this start also takes the changed path with an empty
    // callback, which must be tolerated. The start and the stop each log one error, hence 2.
    std::string path = dir_.file("missing/state");
    StateStartResult result = record_state_start(path, 1, nullptr);
    EXPECT_FALSE(result.saved);
    EXPECT_FALSE(record_state_stop(path, 1));
    EXPECT_EQ(log_.count("ERROR: Error writing to " + path), 2);

    // A state file that is a directory cannot be replaced; it stays as it was.
    std::string blocked = dir_.file("blocked");
    ASSERT_TRUE(std::filesystem::create_directory(blocked));
    EXPECT_FALSE(record_state_stop(blocked, 1));
    EXPECT_TRUE(log_.has("ERROR: Error writing to " + blocked));
    EXPECT_FALSE(std::filesystem::exists(blocked + ".tmp"));
    EXPECT_TRUE(std::filesystem::is_directory(blocked));
}

TEST(FiltersChecksum, TheFilteringSwitchCountsAsOne) {
    // The switch is shared by the whole process, so its value is kept and put back for tests that
    // run later.
    bool saved = process_settings().filtering_switch.load();
    process_settings().filtering_switch = false;
    uint32_t off = compute_filters_checksum();
    process_settings().filtering_switch = true;
    uint32_t on = compute_filters_checksum();
    process_settings().filtering_switch = saved;
    // The sum wraps within 31 bits: if the checksum with the switch off were 0x7fffffff, switching
    // it on would give 0.
    EXPECT_EQ(on, (off + 1) & 0x7fffffffu);
    EXPECT_EQ(on & 0x80000000u, 0u);
}

}  // namespace
}  // namespace vesk
