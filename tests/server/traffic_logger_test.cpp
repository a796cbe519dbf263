/*
 * Checks how traffic per host and client is counted by the hour, written to one text file per day
 * and read back. The first tests take the text format, the client names and the flush schedule on
 * their own. The fixture tests then drive a whole logger: set_directory loads the day's file,
 * add_transfer counts into a table in memory, and flush or close saves that table. Time comes from
 * a fake clock shared by all tests, so a test moves the hour or the day by setting it, and a
 * logger must be built after the clock is set.
 */
#include "server/traffic_logger.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "foundation/io/string_stream.h"
#include "tests/foundation/runtime/log_capture.h"
#include "tests/server/timer_job_probe.h"
#include "tests/support/temp_dir.h"

namespace vesk {
namespace {

using test::read_file;
using test::write_file;

// Guards clock_value, which a logger may read from worker threads or the timer thread while a test
// is running.
std::mutex clock_mutex;
DateTime clock_value(2026, 3, 5, 9, 10, 0);

DateTime fake_clock() {
    std::lock_guard<std::mutex> guard(clock_mutex);
    return clock_value;
}

// Affects every logger built on fake_clock from its next reading on; the value stays for later
// tests until it is set again.
void set_clock(const DateTime& value) {
    std::lock_guard<std::mutex> guard(clock_mutex);
    clock_value = value;
}

bool exists(const std::string& path) { return std::filesystem::exists(path); }

// Takes the table by reference because writing stamps the given date on its rows; here that is a
// default Date, so use it only where the row dates do not matter.
std::string written_text(TrafficTable& table) {
    StringStream stream;
    EXPECT_TRUE(write_traffic_file(table, stream, Date()));
    return stream.text();
}

// The test against 1 comes before rounding: 0.999 gives an empty text although it would round to
// 1, while 1.6 gives "2". Large amounts are printed without an exponent.
TEST(TrafficFormat, AmountsAreWholeNumbersAndEmptyBelowOne) {
    const std::pair<double, const char*> cases[] = {
        {0, ""}, {0.5, ""}, {0.999, ""}, {-3, ""}, {1, "1"}, {1.4, "1"}, {1.6, "2"}, {1234567, "1234567"},
        {1e12, "1000000000000"},
    };
    for (const auto& [amount, text] : cases) EXPECT_EQ(format_traffic_amount(amount), text) << amount;
}

// The text is a total, a colon, then up to 24 amounts separated by commas, where the position is
// the hour and an empty place means 0. In "1500:,,,,,,,,,1000,500" nine commas come before 1000,
// so it belongs to hour 9 and 500 to hour 10. Printing recomputes the total and leaves out the
// empty places after the last amount. A text with no colon is read as hours alone, so "12" is 12
// in hour 0.
TEST(TrafficFormat, HourlyTextsParseAndPrintBack) {
    struct Case {
        std::string text;
        std::vector<std::pair<int, double>> hours;  // the hours above 0
        std::string printed;
    };
    const Case cases[] = {
        {"1500:,,,,,,,,,1000,500", {{9, 1000}, {10, 500}}, "1500:,,,,,,,,,1000,500"},
        {":", {}, ":"},
        {"", {}, ":"},
        {":,,5", {{2, 5}}, "5:,,5"},
        {"12", {{0, 12}}, "12:12"},
        {"999:1,2", {{0, 1}, {1, 2}}, "3:1,2"},  // the written total is not read
        {"7:" + std::string(23, ',') + "7", {{23, 7}}, "7:" + std::string(23, ',') + "7"},
        {":1" + std::string(24, ',') + "9", {{0, 1}}, "1:1"},  // nothing after the 24th comma
        {":1x2, 3,a,", {{0, 12}, {1, 3}}, "15:12,3"},     // other characters are skipped
        {"5:,,,", {}, ":"},
        {"a:b:1", {{0, 1}}, "1:1"},  // the hours start after the first colon
    };
    for (const Case& c : cases) {
        HourlyStats stats;
        stats.add(4, 99);  // parsing starts from a clear day
        parse_hourly_stats(c.text, stats);
        HourlyStats expected;
        // The expected hours are set directly, past add, so the total has to be summed beside
        // them.
        double total = 0;
        for (const auto& [hour, amount] : c.hours) {
            expected.hours[hour] = amount;
            total += amount;
        }
        EXPECT_EQ(stats.hours, expected.hours) << c.text;
        EXPECT_EQ(stats.total, total) << c.text;
        EXPECT_EQ(format_hourly_stats(stats), c.printed) << c.text;
    }
}

// Amounts beyond what a double holds exactly are written in full; read back, each must be the
// same number again (the next save would otherwise write another).
TEST(TrafficFormat, AmountsOfAnyLengthReadBackAsWritten) {
    HourlyStats stats;
    // Sixty nines are 1e60 minus 1, far closer to 1e60 than to any neighbouring double, so they
    // must read as exactly 1e60. The comparison is exact, so a parser that multiplies by ten and
    // rounds at each digit could miss it.
    parse_hourly_stats(":" + std::string(60, '9') + ",123456789012345678901,9007199254740993", stats);
    EXPECT_EQ(stats.hours[0], 1e60);
    EXPECT_EQ(stats.hours[1], 123456789012345678901.0);
    EXPECT_EQ(stats.hours[2], 9007199254740992.0);  // 2^53 + 1 rounds to even
    HourlyStats again;
    parse_hourly_stats(format_hourly_stats(stats), again);
    EXPECT_EQ(again.hours, stats.hours);
    EXPECT_EQ(format_hourly_stats(again), format_hourly_stats(stats));
}

// The year is padded to four digits, so 987 becomes "0987" and the date part keeps its eight
// characters.
TEST(TrafficFormat, FileNameIsTrafficAndTheDate) {
    EXPECT_EQ(traffic_file_name(Date(2026, 3, 5)), "traffic20260305");
    EXPECT_EQ(traffic_file_name(Date(987, 12, 31)), "traffic09871231");
}

// Rows come out by host and then client, whatever the order of the calls, with an empty client
// first. The first two calls share host, client and category, so they merge into one row with 1000
// + 500 = 1500 read and 2 connects. The "user" and "category" lines are left out when there is
// nothing to name, while "read" and "written" are there even at 0.
TEST(TrafficFormat, RecordsAreWrittenAndReadBack) {
    TrafficTable table(compare_rows_by_host_and_client);
    table.add(9, "example.com", "127.0.0.1", "", 1000, 200);
    table.add(10, "example.com", "127.0.0.1", "", 500, 0);
    table.add(9, "example.com", "Bob", "news", 300, 0);
    table.add(23, "a.example.org", "10.0.0.7", "", 1, 0);
    const std::string expected =
        "host = a.example.org\r\n"
        "user = 10.0.0.7\r\n"
        "read = 1:" + std::string(23, ',') + "1\r\n"
        "written = :\r\n"
        "connects = 1\r\n"
        "\r\n"
        "host = example.com\r\n"
        "read = 1500:,,,,,,,,,1000,500\r\n"
        "written = 200:,,,,,,,,,200\r\n"
        "connects = 2\r\n"
        "\r\n"
        "host = example.com\r\n"
        "user = bob\r\n"
        "category = news\r\n"
        "read = 300:,,,,,,,,,300\r\n"
        "written = :\r\n"
        "connects = 1\r\n"
        "\r\n";
    ASSERT_EQ(written_text(table), expected);

    StringStream reader(expected);
    std::vector<TrafficRow> rows;
    TrafficRow row;
    while (read_traffic_record(row, reader)) rows.push_back(row);
    // Stops the test on a wrong number of rows, since the loop below uses the same index in both
    // lists.
    ASSERT_EQ(rows.size(), table.size());
    for (size_t i = 0; i < rows.size(); ++i) {
        const TrafficRow& original = table.rows()[i];
        EXPECT_EQ(rows[i].host, original.host) << i;
        EXPECT_EQ(rows[i].client, original.client) << i;
        EXPECT_EQ(rows[i].category, original.category) << i;
        EXPECT_EQ(rows[i].connects, original.connects) << i;
        EXPECT_EQ(rows[i].read.hours, original.read.hours) << i;
        EXPECT_EQ(rows[i].read.total, original.read.total) << i;
        EXPECT_EQ(rows[i].written.hours, original.written.hours) << i;
    }
}

// The stamp goes onto the rows in memory and not into the text. The hosts and amounts contain no
// "2026", so finding it in the output could only mean that a date was written.
TEST(TrafficFormat, WritingAFileStampsTheDateOnEveryRow) {
    TrafficTable table(compare_rows_by_host_and_client);
    table.add(1, "a.com", "", "", 5, 0);
    table.add(1, "b.com", "", "", 5, 0);
    StringStream stream;
    ASSERT_TRUE(write_traffic_file(table, stream, Date(2026, 1, 2)));
    for (const TrafficRow& row : table.rows()) EXPECT_EQ(compare_dates(row.date, Date(2026, 1, 2)), 0);
    EXPECT_EQ(stream.text().find("2026"), std::string::npos);  // the file name carries the date
}

// Empty lines before a record are skipped, and so are comments, unknown names and lines without an
// equals sign. Names match in any case, blanks around a value are cut, "client" works like "user",
// and a bare line feed ends a line too. An empty number reads as 0.
TEST(TrafficFormat, ReaderToleratesLooseRecords) {
    StringStream reader(
        "\r\n\r\n"
        "# a comment\r\n"
        "  HOST = one.example  \r\n"
        "client = LOCALHOST\r\n"
        "colour = blue\r\n"
        "no equals sign\r\n"
        "connects = \r\n"
        "\r\n"
        "host = two.example\r\n"
        "user = Alice\r\n"
        "read = :,,5\n"
        "connects = 3");  // the last record has no empty line
    TrafficRow row;
    // The text holds no date, so the reader must leave this one alone; the caller sets it.
    row.date = Date(2026, 2, 2);
    ASSERT_TRUE(read_traffic_record(row, reader));
    EXPECT_EQ(row.host, "one.example");
    EXPECT_EQ(row.client, "localhost");  // lower case, which is a local client
    EXPECT_TRUE(is_local_client(row.client));
    EXPECT_EQ(row.connects, 0);
    EXPECT_EQ(compare_dates(row.date, Date(2026, 2, 2)), 0);

    ASSERT_TRUE(read_traffic_record(row, reader));
    EXPECT_EQ(row.host, "two.example");
    EXPECT_EQ(row.client, "alice");
    // The second record must also start without leftovers: it names no category and gets an empty
    // one.
    EXPECT_EQ(row.category, "");
    EXPECT_EQ(row.read.hours[2], 5);
    EXPECT_EQ(row.read.total, 5);
    EXPECT_EQ(row.connects, 3);
    EXPECT_FALSE(read_traffic_record(row, reader));
}

// A line break inside a name would otherwise end its line and let the rest read as further lines
// or a new record. Each break character becomes one blank: the four in "\r\n\r\n" give the four
// blanks before "host". Only the first equals sign splits a line, so the later ones stay in the
// value.
TEST(TrafficFormat, LineBreaksInNamesCannotForgeRecords) {
    TrafficTable table(compare_rows_by_host_and_client);
    table.add(0, "evil.com\r\n\r\nhost = forged.com", "bob\nuser = alice", "", 10, 0);
    StringStream reader(written_text(table));
    TrafficRow row;
    ASSERT_TRUE(read_traffic_record(row, reader));
    EXPECT_EQ(row.host, "evil.com    host = forged.com");
    EXPECT_EQ(row.client, "bob user = alice");
    EXPECT_EQ(row.read.total, 10);
    EXPECT_FALSE(read_traffic_record(row, reader));
}

TEST(TrafficClients, LocalClientsHaveNoKeyAndShowAsLocalhost) {
    struct Case {
        const char* user;
        bool local;
        const char* key;
        const char* name;
    };
    const Case cases[] = {
        {"", true, "", "localhost"},
        {"127.0.0.1", true, "", "localhost"},
        {"127.0.0.5", true, "", "localhost"},
        {"localhost", true, "", "localhost"},
        {"LOCALHOST", false, "localhost", "localhost"},
        {"127.0.1.1", false, "127.0.1.1", "127.0.1.1"},
        {"Bob", false, "bob", "bob"},
        {"10.0.0.7", false, "10.0.0.7", "10.0.0.7"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(is_local_client(c.user), c.local) << c.user;
        EXPECT_EQ(traffic_client_key(c.user), c.key) << c.user;
        EXPECT_EQ(traffic_client_name(c.user), c.name) << c.user;
    }
}

// The first three calls share the empty key and end up in row 0 with 3 connects. "LOCALHOST" has
// the key "localhost" and gets row 1, yet the writer tests that stored key, finds it local and
// leaves out the "user" line there too.
TEST(TrafficClients, CapitalLocalhostGetsItsOwnRowButIsWrittenAsLocal) {
    TrafficTable table(compare_rows_by_host_and_client);
    table.add(3, "example.com", "127.0.0.5", "", 10, 0);
    table.add(3, "example.com", "localhost", "", 10, 0);
    table.add(3, "example.com", "", "", 10, 0);
    table.add(3, "example.com", "LOCALHOST", "", 10, 0);
    ASSERT_EQ(table.size(), 2u);
    EXPECT_EQ(table.rows()[0].connects, 3);
    EXPECT_EQ(table.rows()[1].client, "localhost");
    std::string text = written_text(table);
    EXPECT_EQ(text.find("user = "), std::string::npos) << text;
}

// Ticks up to 199 all flush. From 200 on only multiples of 32 do: 224 is 7 * 32 and 256 is 8 * 32,
// while 200 lies between 192 and 224 and is passed over.
TEST(TrafficFlushJob, FlushesEveryTickAtFirstThenEveryThirtySecondTick) {
    const std::pair<uint32_t, bool> cases[] = {
        {1, true}, {2, true}, {198, true}, {199, true}, {200, false}, {223, false},
        {224, true}, {225, false}, {255, false}, {256, true}, {3200, true}, {3201, false},
    };
    for (const auto& [tick, flushes] : cases) EXPECT_EQ(TrafficFlushJob::flushes_at(tick), flushes) << tick;
}

class TrafficLoggerTest : public ::testing::Test {
protected:
    // Closing may save pending counts, so it happens here while dir_ still exists. Tests that have
    // closed the logger themselves close it a second time through this call.
    void TearDown() override { logger_.close(); }

    std::string day_file(const Date& date) const { return dir_.file(traffic_file_name(date)); }

    // Declared before the logger so that it is destroyed after it.
    test::TempDir dir_;
    // The logger reads its day when it is built.
    bool clock_set_ = (set_clock(DateTime(2026, 3, 6, 9, 10, 0)), true);
    // Must stay below clock_set_: members are initialised in the order of their declaration, and
    // the constructor already calls fake_clock. Every test therefore starts on 6 March 2026 at
    // 9:10.
    TrafficLogger logger_{fake_clock};
};

TEST_F(TrafficLoggerTest, HandOffsOfADayGoToItsFile) {
    logger_.set_directory(dir_.path());
    EXPECT_EQ(logger_.directory(), dir_.path());
    logger_.add_transfer("example.com", "127.0.0.1", "", 1000, 200);
    logger_.add_transfer("example.com", "Bob", "news", 300, 0);
    // The hour is taken from the clock at each hand-off, so the next 500 land in hour 10 of the
    // row that already has 1000 in hour 9.
    set_clock(DateTime(2026, 3, 6, 10, 59, 59));
    logger_.add_transfer("example.com", "", "", 500, 0);
    logger_.add_transfer("a.example.org", "bob", "", 1, 0);    // counted
    logger_.add_transfer("a.example.org", "bob", "", 0, 0.5);  // below one byte both ways
    logger_.add_transfer("", "bob", "", 100, 100);             // no host
    ASSERT_TRUE(logger_.flush());
    EXPECT_EQ(read_file(day_file(Date(2026, 3, 6))),
              "host = a.example.org\r\n"
              "user = bob\r\n"
              "read = 1:,,,,,,,,,,1\r\n"
              "written = :\r\n"
              "connects = 1\r\n"
              "\r\n"
              "host = example.com\r\n"
              "read = 1500:,,,,,,,,,1000,500\r\n"
              "written = 200:,,,,,,,,,200\r\n"
              "connects = 2\r\n"
              "\r\n"
              "host = example.com\r\n"
              "user = bob\r\n"
              "category = news\r\n"
              "read = 300:,,,,,,,,,300\r\n"
              "written = :\r\n"
              "connects = 1\r\n"
              "\r\n");
    // The save goes through a temporary file beside the day's file, and none may be left once it
    // has succeeded.
    EXPECT_FALSE(exists(day_file(Date(2026, 3, 6)) + ".tmp"));
}

// The loaded row has 100 in hour 3 and 4 connects. The hand-off at 9:10 adds 50 in hour 9 to that
// same row, so the file ends with a total of 150 and 5 connects. Closing also clears the
// directory.
TEST_F(TrafficLoggerTest, StartingLoadsTheDayAndClosingSavesIt) {
    ASSERT_TRUE(write_file(day_file(Date(2026, 3, 6)),
                           "host = example.com\r\nread = 100:,,,100\r\nwritten = :\r\nconnects = 4\r\n\r\n"));
    logger_.set_directory(dir_.path());
    logger_.add_transfer("example.com", "", "", 50, 0);
    logger_.close();
    EXPECT_EQ(logger_.directory(), "");
    EXPECT_EQ(read_file(day_file(Date(2026, 3, 6))),
              "host = example.com\r\nread = 150:,,,100,,,,,,50\r\nwritten = :\r\nconnects = 5\r\n\r\n");
}

// A flush with nothing pending counts as a success, but no empty file is made for the day.
TEST_F(TrafficLoggerTest, NothingCountedMeansNoSave) {
    logger_.set_directory(dir_.path());
    ASSERT_TRUE(logger_.flush());
    logger_.close();
    EXPECT_FALSE(exists(day_file(Date(2026, 3, 6))));
}

TEST_F(TrafficLoggerTest, FirstHandOffAfterMidnightSavesTheOldDayAndLoadsTheNew) {
    set_clock(DateTime(2026, 3, 6, 23, 59, 0));
    ASSERT_TRUE(write_file(day_file(Date(2026, 3, 7)),
                           "host = early.com\r\nread = 7:7\r\nwritten = :\r\nconnects = 1\r\n\r\n"));
    logger_.set_directory(dir_.path());
    logger_.add_transfer("late.com", "", "", 900, 0);
    set_clock(DateTime(2026, 3, 7, 0, 0, 1));
    logger_.add_transfer("early.com", "", "", 3, 0);

    EXPECT_EQ(read_file(day_file(Date(2026, 3, 6))),
              "host = late.com\r\nread = 900:" + std::string(23, ',') + "900\r\nwritten = :\r\nconnects = 1\r\n\r\n");
    EXPECT_EQ(compare_dates(logger_.day(), Date(2026, 3, 7)), 0);
    TrafficTable table = logger_.table_copy();
    ASSERT_EQ(table.size(), 1u);
    EXPECT_EQ(table.rows()[0].host, "early.com");
    EXPECT_EQ(table.rows()[0].read.hours[0], 10);
    EXPECT_EQ(table.rows()[0].connects, 2);
}

TEST_F(TrafficLoggerTest, FlushAloneAlsoRollsTheDay) {
    set_clock(DateTime(2026, 3, 6, 23, 59, 0));
    logger_.set_directory(dir_.path());
    logger_.add_transfer("late.com", "", "", 900, 0);
    set_clock(DateTime(2026, 3, 7, 0, 0, 1));
    ASSERT_TRUE(logger_.flush());
    EXPECT_TRUE(exists(day_file(Date(2026, 3, 6))));
    EXPECT_FALSE(exists(day_file(Date(2026, 3, 7))));  // nothing counted on the new day yet
    EXPECT_EQ(logger_.table_copy().size(), 0u);
}

TEST_F(TrafficLoggerTest, HandOffsWhileOffAreReplacedByTheDayFileAndWriteNoFile) {
    // A bare file name resolves against the working directory, where a save without a directory
    // would land. One left by an earlier run is removed first, or the check below would fail for
    // the wrong reason.
    const std::string stray = traffic_file_name(Date(2026, 3, 6));
    std::filesystem::remove(stray);
    logger_.add_transfer("example.com", "", "", 100, 0);
    EXPECT_EQ(logger_.table_copy().size(), 1u);
    logger_.close();
    EXPECT_FALSE(exists(stray));  // nothing lands in the working directory

    ASSERT_TRUE(write_file(day_file(Date(2026, 3, 6)), "host = saved.com\r\nread = 1:1\r\nconnects = 1\r\n\r\n"));
    logger_.add_transfer("example.com", "", "", 100, 0);
    // Loading replaces the table instead of merging into it: the 100 bytes counted while no
    // directory was set are dropped and only saved.com remains.
    logger_.set_directory(dir_.path());
    TrafficTable table = logger_.table_copy();
    ASSERT_EQ(table.size(), 1u);
    EXPECT_EQ(table.rows()[0].host, "saved.com");
}

TEST_F(TrafficLoggerTest, FileLeftByAKillDuringASaveStillLoads) {
    // A kill in the middle of a save leaves the half-written temporary file beside the
    // intact file of the previous save.
    const std::string path = day_file(Date(2026, 3, 6));
    ASSERT_TRUE(write_file(path, "host = example.com\r\nread = 100:,,,100\r\nwritten = :\r\nconnects = 4\r\n\r\n"));
    // The temporary file holds a different total, so reading it by mistake would show up as
    // something other than 100 below.
    ASSERT_TRUE(write_file(path + ".tmp", "host = example.com\r\nread = 99999:,,,9"));
    logger_.set_directory(dir_.path());
    TrafficTable table = logger_.table_copy();
    ASSERT_EQ(table.size(), 1u);
    EXPECT_EQ(table.rows()[0].read.total, 100);
    EXPECT_EQ(table.rows()[0].connects, 4);

    logger_.add_transfer("example.com", "", "", 1, 0);
    ASSERT_TRUE(logger_.flush());
    // The next save replaces the leftover temporary file and works from the loaded counts: 100 + 1
    // = 101 read and 4 + 1 = 5 connects.
    EXPECT_EQ(read_file(path), "host = example.com\r\nread = 101:,,,100,,,,,,1\r\nwritten = :\r\nconnects = 5\r\n\r\n");
    EXPECT_FALSE(exists(path + ".tmp"));
}

TEST_F(TrafficLoggerTest, FailedSaveKeepsTheOldFileAndIsLoggedOncePerStreak) {
    test::LogCapture capture;
    const std::string path = day_file(Date(2026, 3, 6));
    const std::string old_content = "host = example.com\r\nread = 100:100\r\nwritten = :\r\nconnects = 4\r\n\r\n";
    ASSERT_TRUE(write_file(path, old_content));
    logger_.set_directory(dir_.path());
    // A directory in the temporary file's place makes every save fail.
    std::filesystem::create_directory(path + ".tmp");
    // Compares only the start of the text, because the message may go on after the path. The
    // capture gathers lines for the whole test, so the counts below add up over both streaks.
    auto failures = [&] {
        int count = 0;
        for (const auto& [level, text] : capture.lines()) {
            if (level == kLogError && text.rfind("Failed to save traffic file " + path, 0) == 0) ++count;
        }
        return count;
    };

    for (int round = 0; round < 3; ++round) {
        logger_.add_transfer("example.com", "", "", 10, 0);
        EXPECT_FALSE(logger_.flush()) << round;
    }
    // Three failed flushes in a row give one error line, and the file of the last good save keeps
    // its content.
    EXPECT_EQ(failures(), 1);
    EXPECT_EQ(read_file(path), old_content);

    std::filesystem::remove(path + ".tmp");
    logger_.add_transfer("example.com", "", "", 10, 0);
    EXPECT_TRUE(logger_.flush());
    // Nothing was lost in the failed rounds: three times 10 and the new 10 make 40 in hour 9,
    // beside the loaded 100 in hour 0.
    EXPECT_NE(read_file(path).find("read = 140:100,,,,,,,,,40\r\n"), std::string::npos) << read_file(path);

    // The good save just before ended the first streak, so the next failure starts a new one and
    // is logged again.
    std::filesystem::create_directory(path + ".tmp");
    logger_.add_transfer("example.com", "", "", 10, 0);
    EXPECT_FALSE(logger_.flush());
    EXPECT_EQ(failures(), 2);  // a new streak is reported again
    // The counts stay pending: every flush tries again until a save gets through.
    EXPECT_FALSE(logger_.flush());
    EXPECT_EQ(failures(), 2);
    std::filesystem::remove(path + ".tmp");
    EXPECT_TRUE(logger_.flush());
    EXPECT_NE(read_file(path).find("read = 150:100,,,,,,,,,50\r\n"), std::string::npos) << read_file(path);
}

TEST_F(TrafficLoggerTest, CountsOfFailedSavesReachTheFileAtClose) {
    // A file where the data directory should be: nothing can be written below it, as on a
    // full disk, until it is replaced by the directory.
    const std::string data = dir_.file("data");
    ASSERT_TRUE(write_file(data, ""));
    logger_.set_directory(data);
    // Every request is followed by a failing flush, so the ten hand-offs pile up in memory: 10 *
    // 100 read, 10 * 10 written and 10 connects.
    for (int request = 0; request < 10; ++request) {
        logger_.add_transfer("example.com", "", "", 100, 10);
        EXPECT_FALSE(logger_.flush()) << request;
    }
    std::filesystem::remove(data);
    std::filesystem::create_directory(data);
    // There is no further hand-off or flush, so close itself must make the last attempt to save.
    logger_.close();
    EXPECT_EQ(read_file(data + "/" + traffic_file_name(Date(2026, 3, 6))),
              "host = example.com\r\nread = 1000:,,,,,,,,,1000\r\nwritten = 100:,,,,,,,,,100\r\n"
              "connects = 10\r\n\r\n");
}

TEST_F(TrafficLoggerTest, DayThatCouldNotBeSavedAtMidnightIsSavedLater) {
    const std::string old_day = day_file(Date(2026, 3, 6));
    const std::string new_day = day_file(Date(2026, 3, 7));
    set_clock(DateTime(2026, 3, 6, 23, 59, 0));
    logger_.set_directory(dir_.path());
    // Blocks only the old day's temporary file; the new day's file could be written, which keeps
    // the two saves apart.
    std::filesystem::create_directory(old_day + ".tmp");
    logger_.add_transfer("late.com", "", "", 900, 0);
    set_clock(DateTime(2026, 3, 7, 0, 0, 1));
    logger_.add_transfer("early.com", "", "", 3, 0);
    EXPECT_FALSE(exists(old_day));
    // The flush reports failure as long as the old day is still waiting, even though nothing
    // blocks the new day.
    EXPECT_FALSE(logger_.flush());
    EXPECT_EQ(logger_.table_copy().size(), 1u);  // the new day's table holds the new day alone

    std::filesystem::remove(old_day + ".tmp");
    // One flush now writes both days, each to its own file; the late.com row was kept apart from
    // the new day's table.
    EXPECT_TRUE(logger_.flush());
    EXPECT_EQ(read_file(old_day),
              "host = late.com\r\nread = 900:" + std::string(23, ',') + "900\r\nwritten = :\r\nconnects = 1\r\n\r\n");
    EXPECT_EQ(read_file(new_day), "host = early.com\r\nread = 3:3\r\nwritten = :\r\nconnects = 1\r\n\r\n");
    // Once written, the old day is not written again.
    std::filesystem::remove(old_day);
    // The new count gives the flush something to save, so a missing old file shows that this day
    // was let go, not that the flush was idle.
    logger_.add_transfer("early.com", "", "", 3, 0);
    EXPECT_TRUE(logger_.flush());
    EXPECT_FALSE(exists(old_day));
}

// Tries the same files on two days of the month: the sixth deletes nothing, the fifth does. In
// 2025 the names that go are those beginning with "traffic2023", two years back. The match is on
// that year and not on everything older, so traffic19991231 stays, and it respects case and
// ignores what follows the year, so traffic2023.tmp goes as well.
TEST_F(TrafficLoggerTest, OldFilesGoOnTheFirstFifthNinthDay) {
    const char* names[] = {"traffic20231231", "traffic20240101", "traffic20250101", "traffic20260101",
                           "traffic19991231", "traffic",         "trafficABCD0101", "Traffic20200101",
                           "traffic2023.tmp", "notes.txt"};
    for (const char* name : names) ASSERT_TRUE(write_file(dir_.file(name), "x"));

    // Set before the logger below is built, since a logger takes its day from the clock at that
    // point. The logger of the fixture has no directory here and does not touch the files.
    set_clock(DateTime(2025, 7, 6, 12, 0, 0));
    {
        TrafficLogger sixth(fake_clock);
        sixth.set_directory(dir_.path());
        sixth.close();
    }
    for (const char* name : names) EXPECT_TRUE(exists(dir_.file(name))) << name;

    test::LogCapture capture;
    // The only change from the first pass is the day, so whatever disappears now is due to the
    // date.
    set_clock(DateTime(2025, 7, 5, 12, 0, 0));
    {
        TrafficLogger fifth(fake_clock);
        fifth.set_directory(dir_.path());
        fifth.close();
    }
    const std::vector<std::string> deleted = {"traffic20231231", "traffic2023.tmp"};
    // Checks each name in both directions: the two listed must be gone and all the others must
    // still be there.
    for (const char* name : names) {
        bool gone = std::find(deleted.begin(), deleted.end(), name) != deleted.end();
        EXPECT_EQ(exists(dir_.file(name)), !gone) << name;
    }
    int info_lines = 0;
    for (const auto& [level, text] : capture.lines()) {
        if (level == kLogInfo && text.rfind("Deleted old traffic file " + dir_.path() + "/traffic2023", 0) == 0) {
            ++info_lines;
        }
    }
    // One info line for each deleted file, with its full path.
    EXPECT_EQ(info_lines, 2);
    auto lines = capture.lines();
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        std::make_pair(kLogDebug, "Checking old traffic files in " + dir_.path())),
              lines.end());
}

// Eight threads make 500 hand-offs each, 4000 in all, while the table is also being saved. Five
// hosts with two clients each, alice and the local one, give 10 rows. The amounts are small whole
// numbers, so the sums of doubles are exact and one lost update would show.
TEST_F(TrafficLoggerTest, ConcurrentHandOffsAreAllCounted) {
    logger_.set_directory(dir_.path());
    constexpr int kThreads = 8;
    constexpr int kHandOffs = 500;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([this, t] {
            for (int i = 0; i < kHandOffs; ++i) {
                logger_.add_transfer("host" + std::to_string(i % 5) + ".com", t % 2 ? "alice" : "", "", 2, 1);
                // Each thread flushes at 0, 100, 200, 300 and 400, so saves overlap with hand-offs
                // from the others.
                if (i % 100 == 0) logger_.flush();
            }
        });
    }
    for (auto& thread : threads) thread.join();
    logger_.close();

    TrafficTable table(compare_rows_by_host_and_client);
    // Reads the file into a fresh table, so the totals are those that reached the disk and not
    // those in the logger's memory.
    ASSERT_TRUE(table.load_day(dir_.path(), Date(2026, 3, 6)));
    EXPECT_EQ(table.size(), 10u);
    double connects = 0;
    double read = 0;
    for (const TrafficRow& row : table.rows()) {
        connects += row.connects;
        read += row.read.total;
    }
    EXPECT_EQ(connects, kThreads * kHandOffs);
    EXPECT_EQ(read, 2.0 * kThreads * kHandOffs);
}

TEST_F(TrafficLoggerTest, StartAndCloseNeverWaitOnTheTimerThread) {
    // Server connections swept on the timer thread hand their counts over, and the flush
    // job runs there, both under the timer service's lock.
    logger_.set_directory(dir_.path());
    // The job flushes under the timer service's lock while close runs on another thread. If close
    // called the timer service while holding a lock that flush needs, each side would wait for the
    // other.
    EXPECT_TRUE(test::run_beside_timer_job([this] { logger_.flush(); }, [this] { logger_.close(); }));
    // The logger was closed by the call above, so set_directory starts it again. The delay before
    // the job's work gives it time to load the day first; a hand-off that came earlier would be
    // replaced by the loaded table and missing from the file checked at the end.
    EXPECT_TRUE(test::run_beside_timer_job([this] { logger_.add_transfer("swept.com", "", "", 10, 0); },
                                           [this] { logger_.set_directory(dir_.path()); }));
    EXPECT_EQ(logger_.directory(), dir_.path());
    // Saves the swept.com row, which until now is only in memory unless a flush has run.
    logger_.close();
    EXPECT_NE(read_file(day_file(Date(2026, 3, 6))).find("host = swept.com"), std::string::npos);
}

}  // namespace
}  // namespace vesk
