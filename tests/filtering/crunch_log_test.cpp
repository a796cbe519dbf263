/*
 * Checks the text format of the crunch log, the records written through the process-wide log, and
 * the rotation of a full file into numbered .gz archives. The record tests open that shared log on
 * a temporary file, set its clock, write, and read the file back as lines. A record is a run of
 * field lines closed by an empty line, seven lines at least when it goes through
 * write_crunch_record. The rotation tests use a log object of their own, so that they can give it
 * a small size limit and write shorter records.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "filtering/crunch_log.h"
#include "foundation/runtime/log.h"
#include "foundation/runtime/thread.h"
#include "tests/foundation/runtime/log_capture.h"
#include "tests/support/temp_dir.h"

namespace vesk {
namespace {

using test::LogCapture;
using test::TempDir;

// Splits at each CR LF, so the empty line that closes a record becomes an empty string:
// "a\r\n\r\n" gives "a" and "".
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t end; (end = text.find("\r\n", start)) != text.npos; start = end + 2)
        lines.push_back(text.substr(start, end - start));
    // After the loop start is just past the last CR LF, which is the end of the text unless a line
    // was left unfinished. It is an EXPECT because the ASSERT macros return without a value and
    // cannot be used in a function that returns one.
    EXPECT_EQ(start, text.size()) << "text after the last CR LF";
    return lines;
}

// Names are padded to 15 characters and longer ones are not cut. A run of blanks, tabs and line
// ends becomes one blank, is dropped at the start of the value and kept as one blank at its end.
// An empty value gives the bare name, while a value of blanks alone still gets the equals sign.
TEST(CrunchFieldLineTest, NamesArePaddedAndValuesKeptOnOneLine) {
    struct Case {
        const char* name;
        std::string value;
        const char* line;
    } cases[] = {
        {"blocked", "", "blocked"},
        {"redirected", "null.gif", "redirected      = null.gif"},
        {"a-name-of-sixteen", "x", "a-name-of-sixteen = x"},
        {"exactly-fifteen", "x", "exactly-fifteen = x"},
        {"comment", "a\r\n  b", "comment         = a b"},
        {"comment", " \t\r\nlead", "comment         = lead"},
        {"comment", "a\tb  \n", "comment         = a b "},
        {"comment", "   ", "comment         = "},
    };
    for (const Case& c : cases) EXPECT_EQ(crunch_field_line(c.name, c.value), c.line) << c.name;
}

// The clock function takes no arguments, so a test passes it the time to report through this
// variable, set before the record is written.
DateTime clock_value;

DateTime test_clock() { return clock_value; }

// The process-wide crunch log on a file of the test's own and on the test's clock, closed
// and back on the local time afterwards.
class CrunchRecordTest : public ::testing::Test {
protected:
    CrunchRecordTest() : path_(dir_.file("crunch.log")) {
        clock_value = DateTime(2026, 3, 1, 9, 5, 7);
        crunch_log().set_clock(test_clock);
    }
    // The log outlives the test, so a file or clock left in place would reach the next one. This
    // body runs before the members are destroyed, so the log is closed while dir_ still exists.
    ~CrunchRecordTest() override {
        crunch_log().close();
        crunch_log().set_clock(nullptr);
    }

    // Must stay declared before path_, which is initialized from it.
    TempDir dir_;
    std::string path_;
};

// The empty referrer gives no line at all, whereas "blocked" with an empty value gives its bare
// name.
TEST_F(CrunchRecordTest, ABlockRecordHoldsTheRequestAndAnEmptyFieldLine) {
    crunch_log().open(path_);
    write_crunch_record("Ads", "alice", "http://example.com/ad.gif", "", "blocked", "", "", "");
    std::vector<std::string> lines = lines_of(test::read_file(path_));
    ASSERT_EQ(lines.size(), 7u);
    EXPECT_EQ(lines[0], "time            = 2026-03-01 9:05:07");
    EXPECT_EQ(lines[1], "user            = alice");
    EXPECT_EQ(lines[2], "filter          = Ads");
    EXPECT_EQ(lines[3], "thread          = " + current_thread_id_text());
    EXPECT_EQ(lines[4], "resource        = http://example.com/ad.gif");
    EXPECT_EQ(lines[5], "blocked");
    EXPECT_EQ(lines[6], "");
}

TEST_F(CrunchRecordTest, TheTimeIsTheClocksLocalTimeWithItsHourBlankFolded) {
    // Hours below ten appear as one digit after a single blank, with midnight as 0:00:00, while
    // minutes and seconds keep their two digits.
    const std::pair<DateTime, const char*> cases[] = {
        {DateTime(2026, 3, 1, 0, 0, 0), "time            = 2026-03-01 0:00:00"},
        {DateTime(2026, 12, 31, 9, 59, 59), "time            = 2026-12-31 9:59:59"},
        {DateTime(2027, 1, 1, 10, 0, 0), "time            = 2027-01-01 10:00:00"},
        {DateTime(2026, 12, 31, 23, 59, 58), "time            = 2026-12-31 23:59:58"},
    };
    crunch_log().open(path_);
    for (const auto& [when, line] : cases) {
        clock_value = when;
        write_crunch_record("Ads", "", "http://a/", "", "blocked", "", "", "");
    }
    std::vector<std::string> lines = lines_of(test::read_file(path_));
    ASSERT_EQ(lines.size(), std::size(cases) * 7);
    // Each record here has seven lines, so the time lines are at 0, 7, 14 and 21.
    for (size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(lines[i * 7], cases[i].second);
}

TEST_F(CrunchRecordTest, RecordsFollowEachOtherWithTheirOptionalLines) {
    crunch_log().open(path_);
    write_crunch_record("Ads", "", "http://example.com/a", "http://example.com/", "redirected", "null.gif", "comment",
                        "Cached redirect");
    write_crunch_record("Pages", "bob", "http://b.com/", "", "", "", "match", "x");
    std::vector<std::string> lines = lines_of(test::read_file(path_));
    // The first record has nine lines because of its referrer and comment, the second seven: its
    // empty action is left out and "match" takes that place.
    ASSERT_EQ(lines.size(), 16u);
    // Skips the time line at index 0, and the second range skips the one at 9. The thread lines, 3
    // and 9 + 3 = 12, are taken from the output itself, so they are not checked here.
    std::vector<std::string> first(lines.begin() + 1, lines.begin() + 9);
    EXPECT_EQ(first, (std::vector<std::string>{"user", "filter          = Ads", lines[3],
                                               "resource        = http://example.com/a",
                                               "referrer        = http://example.com/", "redirected      = null.gif",
                                               "comment         = Cached redirect", ""}));
    std::vector<std::string> second(lines.begin() + 10, lines.end());
    EXPECT_EQ(second, (std::vector<std::string>{"user            = bob", "filter          = Pages", lines[12],
                                                "resource        = http://b.com/", "match           = x", ""}));
}

TEST_F(CrunchRecordTest, NothingIsWrittenWhileClosed) {
    write_crunch_record("Ads", "alice", "http://a/", "", "blocked", "", "", "");
    EXPECT_FALSE(std::filesystem::exists(path_));
    crunch_log().open(path_);
    crunch_log().close();
    EXPECT_FALSE(crunch_log().is_open());
    write_crunch_record("Ads", "alice", "http://a/", "", "blocked", "", "", "");
    // The file exists by now, created by open, but the write after close added nothing to it.
    EXPECT_EQ(test::read_file(path_), "");
}

TEST_F(CrunchRecordTest, OpeningAppendsToTheFile) {
    ASSERT_TRUE(test::write_file(path_, "earlier\r\n\r\n"));
    crunch_log().open(path_);
    write_crunch_record("Ads", "alice", "http://a/", "", "blocked", "", "", "");
    std::vector<std::string> lines = lines_of(test::read_file(path_));
    // Two lines were there before and seven are added, so "blocked", the sixth line of the record,
    // is at 2 + 5 = 7.
    ASSERT_EQ(lines.size(), 9u);
    EXPECT_EQ(lines[0], "earlier");
    EXPECT_EQ(lines[7], "blocked");
}

TEST_F(CrunchRecordTest, AFileThatCannotBeOpenedLogsAnErrorAndTakesNoRecords) {
    // A directory at the log's path makes opening it for writing fail, whatever rights the test
    // runs with.
    ASSERT_TRUE(std::filesystem::create_directory(path_));
    LogCapture log;
    crunch_log().open(path_);
    EXPECT_FALSE(crunch_log().is_open());
    std::vector<std::pair<int, std::string>> lines = log.lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].first, kLogError);
    // A match at position 0 means that the line starts with this text. The next check only asks
    // for something after it, so the wording of the system's reason is left open.
    EXPECT_EQ(lines[0].second.rfind("Failed to open file " + path_ + ": ", 0), 0u) << lines[0].second;
    EXPECT_GT(lines[0].second.size(), ("Failed to open file " + path_ + ": ").size());
    write_crunch_record("Ads", "alice", "http://a/", "", "blocked", "", "", "");
    EXPECT_TRUE(std::filesystem::is_directory(path_));
}

TEST_F(CrunchRecordTest, RecordsOfManyThreadsStayWhole) {
    crunch_log().open(path_);
    constexpr int kThreads = 4;
    constexpr int kRecords = 50;
    std::vector<std::thread> writers;
    for (int t = 0; t < kThreads; ++t) {
        writers.emplace_back([t] {
            for (int i = 0; i < kRecords; ++i)
                write_crunch_record("F" + std::to_string(t), "user" + std::to_string(t), "http://a/" + std::to_string(i),
                                    "", "blocked", "", "", "");
        });
    }
    for (std::thread& w : writers) w.join();
    std::vector<std::string> lines = lines_of(test::read_file(path_));
    // 4 threads times 50 records times 7 lines is 1400.
    ASSERT_EQ(lines.size(), static_cast<size_t>(kThreads * kRecords * 7));
    for (size_t r = 0; r < lines.size(); r += 7) {
        // The last character of the user line is the thread's number, which works only while
        // kThreads is at most 10. The records may come in any order, but the lines of one record
        // must all belong to the same thread.
        std::string t = lines[r + 1].substr(lines[r + 1].size() - 1);
        EXPECT_EQ(lines[r + 1], "user            = user" + t) << r;
        EXPECT_EQ(lines[r + 2], "filter          = F" + t) << r;
        EXPECT_EQ(lines[r + 5], "blocked") << r;
        EXPECT_EQ(lines[r + 6], "") << r;
    }
}

// A log of its own with a small size limit, written record by record.
class CrunchRotationTest : public ::testing::Test {
protected:
    static constexpr uint32_t kLimit = 2000;

    CrunchRotationTest() : path_(dir_.file("crunch.log")), log_(kLimit) {}

    // A record is three lines and 51 to 53 bytes for numbers of one to three digits. The numbering
    // goes on across calls, so a test can tell which record ended up in which file.
    void write_records(int n) {
        for (int i = 0; i < n; ++i) {
            log_.begin_record();
            log_.write_field("resource", "http://example.com/" + std::to_string(record_++));
            log_.write_field("blocked", "");
            log_.end_record();
        }
    }

    std::string archive() const { return path_ + ".0.gz"; }

    TempDir dir_;
    std::string path_;
    CrunchLog log_;
    // The number of the next record, counted from 0.
    int record_ = 0;
};

TEST_F(CrunchRotationTest, AFullFileIsRotatedAfterEvery128thRecord) {
    log_.open(path_);
    write_records(127);
    // The 127 records take 6621 bytes, over three times the limit, yet no check has looked at the
    // size so far.
    EXPECT_GT(std::filesystem::file_size(path_), kLimit);
    EXPECT_FALSE(std::filesystem::exists(archive()));
    write_records(1);
    EXPECT_TRUE(std::filesystem::exists(archive()));
    EXPECT_EQ(test::read_file(path_), "");
    write_records(1);
    // Records 0 to 127 went into the archive, so the new file starts with number 128.
    EXPECT_EQ(test::read_file(path_), "resource        = http://example.com/128\r\nblocked\r\n\r\n");
    log_.close();
}

TEST_F(CrunchRotationTest, OpeningAndClosingRotateAFullFile) {
    // Exactly kLimit bytes already count as full.
    ASSERT_TRUE(test::write_file(path_, std::string(kLimit, 'x')));
    log_.open(path_);
    EXPECT_TRUE(std::filesystem::exists(archive()));
    EXPECT_EQ(test::read_file(path_), "");
    write_records(50);  // over the limit, but not yet at a size check
    EXPECT_GT(std::filesystem::file_size(path_), kLimit);
    EXPECT_FALSE(std::filesystem::exists(path_ + ".1.gz"));
    log_.close();
    // The close finds about 2590 bytes and rotates again; the number 0 is taken by the first
    // archive, so this one gets 1.
    EXPECT_TRUE(std::filesystem::exists(path_ + ".1.gz"));
    EXPECT_EQ(test::read_file(path_), "");
}

TEST_F(CrunchRotationTest, AFullFileThatCannotBeMovedAsideKeepsTakingRecords) {
    // The rotation moves the file to path + ".temp" first; a non-empty directory of that name
    // makes the move fail, so the full file stays where it is.
    std::filesystem::create_directories(path_ + ".temp/inner");
    ASSERT_TRUE(test::write_file(path_, std::string(kLimit, 'x')));
    log_.open(path_);
    ASSERT_TRUE(log_.is_open());
    write_records(130);  // across a size check
    log_.close();
    std::string text = test::read_file(path_);
    EXPECT_EQ(text.substr(0, kLimit), std::string(kLimit, 'x'));
    // The record numbered 129 is the last of the 130 and comes after the check at the 128th, so
    // the failed move there did not stop the log.
    EXPECT_NE(text.find("http://example.com/129\r\n"), text.npos);
}

TEST_F(CrunchRotationTest, AFileBelowTheLimitIsKept) {
    log_.open(path_);
    write_records(10);
    log_.close();
    log_.open(path_);
    write_records(1);
    log_.close();
    EXPECT_FALSE(std::filesystem::exists(archive()));
    // Eleven records of three lines, in 562 bytes, far below the limit at both closes and at the
    // second open.
    EXPECT_EQ(lines_of(test::read_file(path_)).size(), 33u);
}

}  // namespace
}  // namespace vesk
