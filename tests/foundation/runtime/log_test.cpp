/*
 * Exercises the logging stack: the layout of a line, the level filter, the process-wide proxy, and
 * log files that rotate into gzip archives. A call to log checks the level, builds the line and
 * hands it to the virtual write, so a test class that overrides write sees finished lines. The
 * proxy global_log is shared by the whole process and owns its target, which is why its fixture
 * puts level and target back after a test. The file tests work in a temporary directory and read
 * back both the live file and the numbered archives, newest at 0.
 */
#include "foundation/runtime/log.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <filesystem>
#include <map>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "foundation/runtime/file_log.h"
#include "foundation/runtime/log_proxy.h"
#include "foundation/runtime/thread.h"
#include "foundation/text/date_time.h"
#include "tests/support/temp_dir.h"

namespace vesk {
namespace {

using test::read_file;
using test::TempDir;
using test::write_file;

// Keeps the lines it is given; counts its own destruction.
class RecordingLog : public Log {
public:
    explicit RecordingLog(int* destroyed = nullptr) : destroyed_(destroyed) {}
    ~RecordingLog() override {
        if (destroyed_) ++*destroyed_;
    }
    void write(const std::string& line) override { lines.push_back(line); }
    std::vector<std::string> lines;

private:
    int* destroyed_;
};

// Unpacks a whole archive into memory. A file that cannot be opened yields the text "<missing>",
// so a comparison fails with a readable message. gzread returns 0 at the end and -1 on an error,
// and both end the loop with whatever was read so far.
std::string gunzip(const std::string& path) {
    gzFile file = gzopen(path.c_str(), "rb");
    if (file == nullptr) return "<missing>";
    std::string text;
    char buffer[4096];
    int n;
    while ((n = gzread(file, buffer, sizeof buffer)) > 0) text.append(buffer, n);
    gzclose(file);
    return text;
}

// Builds an archive's name: for "vesk.log" and 0 it is "vesk.log.0.gz". Number 0 is the newest
// archive, and higher numbers are older.
std::string archive(const std::string& path, int n) { return path + "." + std::to_string(n) + ".gz"; }

bool exists(const std::string& path) { return std::filesystem::exists(path); }

// Counts CR LF pairs, stepping two bytes past each hit. A last line without its ending is not
// counted: "a\r\nb" gives 1.
int count_lines(const std::string& text) {
    int count = 0;
    for (std::size_t at = text.find("\r\n"); at != std::string::npos; at = text.find("\r\n", at + 2)) ++count;
    return count;
}

TEST(LogLevel, NamesOfTheFourLevelsAndNoneBeyond) {
    EXPECT_STREQ(log_level_name(0), "DEBUG");
    EXPECT_STREQ(log_level_name(1), "INFO");
    EXPECT_STREQ(log_level_name(2), "WARNING");
    EXPECT_STREQ(log_level_name(3), "ERROR");
    EXPECT_STREQ(log_level_name(4), "");
    EXPECT_STREQ(log_level_name(-1), "");
}

TEST(LogLine, DateTimeThreadLevelAndText) {
    RecordingLog log;
    // The time is taken on both sides of the call because the clock may pass into the next second
    // in between; the line has to carry one of the two.
    std::string before = format_datetime(now());
    log.log(kLogInfo, "x");
    std::string after = format_datetime(now());
    ASSERT_EQ(log.lines.size(), 1u);
    const std::string& line = log.lines[0];
    std::string rest = " " + current_thread_id_text() + " INFO: x";
    EXPECT_TRUE(line == before + rest || line == after + rest) << line;
    // The hour is padded with a blank, so a morning line has two blanks after the date.
    EXPECT_TRUE(std::regex_match(line, std::regex(R"(\d{4}-\d\d-\d\d [ \d]\d:\d\d:\d\d \d+ INFO: x)"))) << line;
}

// The starting level is INFO, so of the five calls only the first is dropped. A number above ERROR
// passes the filter like an error does, and -1 is written once the level itself has been lowered
// to -1.
TEST(LogLine, LevelDecidesWhatIsWritten) {
    RecordingLog log;
    log.log(kLogDebug, "dropped at INFO");
    log.log(5, "beyond the levels");
    log.log(kLogError, "error");
    log.set_level(kLogDebug);
    log.log(kLogDebug, "debug");
    log.set_level(-1);
    log.log(-1, "minus one");
    ASSERT_EQ(log.lines.size(), 4u);
    // A level without a name leaves out the name and its colon, so the text follows the thread id
    // after a single blank.
    EXPECT_TRUE(log.lines[0].ends_with(current_thread_id_text() + " beyond the levels")) << log.lines[0];
    EXPECT_TRUE(log.lines[1].ends_with(" ERROR: error"));
    EXPECT_TRUE(log.lines[2].ends_with(" DEBUG: debug"));
    EXPECT_TRUE(log.lines[3].ends_with(current_thread_id_text() + " minus one"));
}

TEST(LogLine, ControlBytesOfTheTextCannotStartAnotherLine) {
    RecordingLog log;
    // The text holds a line break followed by a plausible entry, which a reader of the file would
    // take for a second line. The hex escape stands last in the literal because a hex digit after
    // it would be read as part of the same escape.
    log.log(kLogError, "Error connecting to 127.0.0.1\r\n2026-01-01 10:00:00 1 INFO: forged\x1b");
    ASSERT_EQ(log.lines.size(), 1u);
    // The doubled backslashes stand for visible characters: CR and LF become backslash-r and
    // backslash-n, and byte 0x1b becomes \x1B with upper-case digits.
    const std::string escaped = "127.0.0.1\\r\\n2026-01-01 10:00:00 1 INFO: forged\\x1B";
    EXPECT_TRUE(log.lines[0].ends_with(" ERROR: Error connecting to " + escaped)) << log.lines[0];
}

TEST(LogLine, NullLogDropsEverything) {
    NullLog log;
    log.set_level(kLogDebug);
    std::string line = "unchanged";
    // The level would let an error through, yet the null log does not even format it: the output
    // string keeps its old content.
    log.format_line(kLogError, "x", line);
    EXPECT_EQ(line, "unchanged");
    log.log(kLogError, "x");
}

// Puts a recording target behind global_log for one test, and a NullLog back after it.
class GlobalLogTest : public ::testing::Test {
protected:
    // The target is allocated with new because global_log takes ownership and deletes it when
    // another is set.
    GlobalLogTest() : target_(new RecordingLog(&destroyed_)) { global_log.set_target(target_); }
    ~GlobalLogTest() override {
        // The proxy outlives the test, so a level changed by a test must not leak into the next
        // one. Setting the NullLog deletes the target still held, and this happens in the
        // destructor's body, while the counter that a RecordingLog increments is still alive.
        global_log.set_level(kLogInfo);
        global_log.set_target(new NullLog);
    }
    int destroyed_ = 0;
    // Borrowed from global_log. It dangles as soon as a test sets another target.
    RecordingLog* target_;
};

TEST_F(GlobalLogTest, HelpersWriteThroughTheTarget) {
    log_error("plain");
    log_error_detail("with", "detail");
    // An empty detail also drops the ": " separator, so the line ends with the first text alone.
    log_error_detail("without", "");
    log_debug("dropped at INFO");
    global_log.log(kLogWarning, "warned");
    ASSERT_EQ(target_->lines.size(), 4u);
    EXPECT_TRUE(target_->lines[0].ends_with(" ERROR: plain"));
    EXPECT_TRUE(target_->lines[1].ends_with(" ERROR: with: detail"));
    EXPECT_TRUE(target_->lines[2].ends_with(" ERROR: without"));
    EXPECT_TRUE(target_->lines[3].ends_with(" WARNING: warned"));
}

TEST_F(GlobalLogTest, LevelReachesProxyAndTarget) {
    global_log.set_level(kLogDebug);
    EXPECT_EQ(global_log.level(), kLogDebug);
    // The proxy keeps a level and passes it on to its target. The two have to agree for the DEBUG
    // line below to come through.
    EXPECT_EQ(target_->level(), kLogDebug);
    log_debug("now written");
    ASSERT_EQ(target_->lines.size(), 1u);
    EXPECT_TRUE(target_->lines[0].ends_with(" DEBUG: now written"));
}

TEST_F(GlobalLogTest, ReplacingTheTargetDeletesTheOwnedOne) {
    int second_destroyed = 0;
    global_log.set_target(new RecordingLog(&second_destroyed));
    EXPECT_EQ(destroyed_, 1);
    // This replacement is also needed for lifetime: the second log increments a local variable
    // when deleted, so it must be gone before the test returns and the fixture cleans up.
    global_log.set_target(new NullLog);
    EXPECT_EQ(second_destroyed, 1);
}

// Counts lines from any number of threads.
class CountingLog : public Log {
public:
    // Called by several writers at once, so the count is atomic and the text is ignored.
    void write(const std::string&) override { lines.fetch_add(1); }
    std::atomic<int> lines{0};
};

TEST_F(GlobalLogTest, TargetReplacedWhileOtherThreadsLog) {
    global_log.set_target(new CountingLog);  // the recording target serves one thread only
    std::atomic<bool> stop{false};
    std::vector<std::thread> writers;
    for (int t = 0; t < 4; ++t)
        writers.emplace_back([&] {
            while (!stop.load()) global_log.log(kLogError, "busy");
        });
    // Each round deletes the previous target while four writers may be inside its write, so
    // set_target has to wait until nobody uses the old one.
    for (int round = 0; round < 200; ++round) global_log.set_target(new CountingLog);
    // The pointer is kept to read the count, while ownership goes to global_log. It stays valid
    // until the fixture sets its NullLog. Seeing 100 lines arrive shows that the writers moved on
    // to the new target.
    auto* last = new CountingLog;
    global_log.set_target(last);
    while (last->lines.load() < 100) std::this_thread::yield();
    // Must come before the joins, since the writers loop until they see it.
    stop = true;
    for (auto& writer : writers) writer.join();
    // Every replacement came through although the writers never paused; the
    // sanitizer build also catches a target freed under a writer.
    EXPECT_GE(last->lines.load(), 100);
}

class FileLogTest : public ::testing::Test {
protected:
    // Declared before the path, whose initializer asks the directory for a file name.
    TempDir dir_;
    std::string path_ = dir_.file("vesk.log");
};

TEST_F(FileLogTest, LinesEndWithCrLf) {
    {
        FileLog log(path_, kLogSizeLimit);
        log.log(kLogInfo, "first");
        log.log(kLogDebug, "dropped");
        log.log(kLogError, "second");
    }
    std::string text = read_file(path_);
    // The match covers the whole text, so a DEBUG line between the two, or anything after them,
    // would fail it.
    std::regex line(R"(\d{4}-\d\d-\d\d [ \d]\d:\d\d:\d\d \d+ INFO: first\r\n)"
                    R"(\d{4}-\d\d-\d\d [ \d]\d:\d\d:\d\d \d+ ERROR: second\r\n)");
    EXPECT_TRUE(std::regex_match(text, line)) << text;
}

TEST_F(FileLogTest, AppendsToAnExistingFile) {
    ASSERT_TRUE(write_file(path_, "old\r\n"));
    {
        FileLog log(path_, kLogSizeLimit);
        // Calling write directly skips the level check and the date prefix, which makes the file's
        // content exactly predictable. The file log adds the CR LF itself.
        log.write("new");
    }
    EXPECT_EQ(read_file(path_), "old\r\nnew\r\n");
}

TEST_F(FileLogTest, MissingDirectoryDropsLinesQuietly) {
    // The log neither creates the missing directory nor throws; lines sent to it simply go
    // nowhere.
    FileLog log(dir_.file("missing/vesk.log"), kLogSizeLimit);
    log.log(kLogError, "nowhere");
    EXPECT_FALSE(exists(dir_.file("missing")));
}

TEST_F(FileLogTest, FullFileIsRotatedWhenTheLogIsBuilt) {
    // Exactly as long as the limit: reaching it already counts as full, and the constructor
    // rotates before a line is written.
    const std::string content(kLogSizeLimit, 'a');
    ASSERT_TRUE(write_file(path_, content));
    FileLog log(path_, kLogSizeLimit);
    EXPECT_EQ(read_file(path_), "");
    EXPECT_EQ(gunzip(archive(path_, 0)), content);
    EXPECT_FALSE(exists(path_ + ".temp"));
    // The log is still open when the file is read next, so a line has to have reached the file by
    // the time write returns.
    log.write("fresh");
    EXPECT_EQ(read_file(path_), "fresh\r\n");
}

TEST_F(FileLogTest, SizeIsCheckedEverySixteenthLine) {
    // A line takes 10 characters and CR LF, so 12 bytes. The limit of 100 is passed at the ninth
    // line with 108 bytes, but nothing happens until the sixteenth, which is written first and
    // then archived with the rest: 192 bytes. Between checks a file can thus outgrow its limit.
    FileLog log(path_, 100);
    for (int i = 0; i < 15; ++i) log.write("0123456789");
    EXPECT_FALSE(exists(archive(path_, 0)));  // 180 bytes, but only 15 lines so far
    log.write("0123456789");
    EXPECT_EQ(gunzip(archive(path_, 0)).size(), 16u * 12u);
    EXPECT_EQ(read_file(path_), "");
}

TEST_F(FileLogTest, TenArchivesKeepTheNewestRotations) {
    // Each rotation moves archive n to n + 1 and stores the live file as 0. After ten rounds,
    // round 1 sits at 9; the eleventh pushes it out and round 2 takes its place. The file is
    // written anew in each round because a rotation takes it away.
    for (int round = 1; round <= 11; ++round) {
        ASSERT_TRUE(write_file(path_, "round " + std::to_string(round) + "\r\n"));
        ASSERT_TRUE(rotate_log_file(path_)) << round;
        if (round == 10) {
            EXPECT_EQ(gunzip(archive(path_, 9)), "round 1\r\n");
        }
    }
    EXPECT_EQ(gunzip(archive(path_, 0)), "round 11\r\n");
    EXPECT_EQ(gunzip(archive(path_, 9)), "round 2\r\n");
    EXPECT_FALSE(exists(archive(path_, 10)));
    EXPECT_FALSE(exists(path_));
    EXPECT_FALSE(exists(path_ + ".temp"));
}

TEST_F(FileLogTest, FailedFirstRenameShiftsNoArchive) {
    // Plain text will do, since only the name and the unchanged content matter. Were the archives
    // shifted before the missing log file was noticed, this one would move to 1 and leave a gap at
    // 0.
    ASSERT_TRUE(write_file(archive(path_, 0), "kept"));
    EXPECT_FALSE(rotate_log_file(path_));  // no log file to move
    EXPECT_EQ(read_file(archive(path_, 0)), "kept");
    EXPECT_FALSE(exists(archive(path_, 1)));
}

TEST_F(FileLogTest, RotationUnderManyWritersLosesNoLine) {
    constexpr int kThreads = 8;
    constexpr int kLines = 500;
    {
        // With a five-digit thread id a line is about 51 bytes, so 4000 lines make roughly 200 KB
        // and rotate the 64 KB file about three times, well below the ten archives that are kept.
        FileLog log(path_, 64 * 1024);
        std::vector<std::thread> writers;
        for (int t = 0; t < kThreads; ++t)
            writers.emplace_back([&log, t] {
                for (int i = 0; i < kLines; ++i) log.log(kLogInfo, "writer " + std::to_string(t) + " line " + std::to_string(i));
            });
        for (auto& writer : writers) writer.join();
    }
    ASSERT_FALSE(exists(archive(path_, 9)));  // all rotations are still kept
    std::string all;
    // From the oldest possible archive down to 0, then the live file: joined this way the text is
    // in the order it was written. Numbers not reached are skipped.
    for (int n = 8; n >= 0; --n) {
        if (exists(archive(path_, n))) all += gunzip(archive(path_, n));
    }
    all += read_file(path_);
    ASSERT_TRUE(exists(archive(path_, 1)));  // the run did rotate, more than once

    // A writer not seen yet starts at 0 through operator[], which is the number of its first line.
    std::map<int, int> next_line;
    // The writer is matched as a single digit, which fits the eight threads; more than ten would
    // need a longer match.
    std::regex line(R"(\d{4}-\d\d-\d\d [ \d]\d:\d\d:\d\d \d+ INFO: writer (\d) line (\d+))");
    std::size_t position = 0;
    int count = 0;
    while (position < all.size()) {
        std::size_t end = all.find("\r\n", position);
        ASSERT_NE(end, std::string::npos);
        std::smatch match;
        std::string text = all.substr(position, end - position);
        ASSERT_TRUE(std::regex_match(text, match, line)) << text;
        int writer = std::stoi(match[1]);
        // Lines of different writers may mix freely, but one writer's numbers must run without
        // gaps. A lost line shows as a jump and a doubled one as a repeat. The expectation then
        // continues from the number found, so one loss is reported once.
        EXPECT_EQ(std::stoi(match[2]), next_line[writer]) << "writer " << writer;
        next_line[writer] = std::stoi(match[2]) + 1;
        ++count;
        position = end + 2;
    }
    EXPECT_EQ(count, kThreads * kLines);
}

TEST_F(FileLogTest, ConsoleLogCopiesEveryLineToStandardOutput) {
    // Capturing has to start before the log writes and is ended by GetCapturedStdout, after the
    // log is gone.
    testing::internal::CaptureStdout();
    {
        ConsoleFileLog log(path_, kLogSizeLimit);
        log.set_level(kLogDebug);
        log.log(kLogDebug, "both places");
    }
    std::string console = testing::internal::GetCapturedStdout();
    std::string file = read_file(path_);
    EXPECT_TRUE(file.ends_with(" DEBUG: both places\r\n")) << file;
    EXPECT_EQ(console, file);
}

TEST_F(FileLogTest, ConsoleCopyOfManyWritersKeepsTheFileOrder) {
    constexpr int kThreads = 6;
    constexpr int kLines = 200;
    testing::internal::CaptureStdout();
    {
        ConsoleFileLog log(path_, kLogSizeLimit);
        std::vector<std::thread> writers;
        for (int t = 0; t < kThreads; ++t)
            writers.emplace_back([&log, t] {
                for (int i = 0; i < kLines; ++i) {
                    log.log(kLogInfo, "writer " + std::to_string(t) + " line " + std::to_string(i));
                }
            });
        for (auto& writer : writers) writer.join();
    }
    std::string console = testing::internal::GetCapturedStdout();
    std::string file = read_file(path_);
    EXPECT_EQ(count_lines(file), kThreads * kLines);
    // Comparing the whole texts demands the same order of the 1200 lines in both places, so a
    // line's file write and console write must not be split by another thread. It also needs the
    // lines to fit under the size limit, since a rotation would empty the live file.
    EXPECT_EQ(console, file);
}

}  // namespace
}  // namespace vesk
