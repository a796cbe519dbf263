#include "foundation/ftp/ftp_list_parser.h"

#include <gtest/gtest.h>

#include <string>

#include "foundation/text/text_util.h"

namespace vesk {
namespace {

// 2026-06-15 12:00:00 UTC: the moment every line below is parsed at, unless a case says otherwise.
constexpr int32_t kMidJune2026 = 1781524800;
// 2026-01-05 12:00:00 UTC.
constexpr int32_t kJanuary5th2026 = 1767614400;

struct ListCase {
    const char* line;
    const char* name;
    bool directory;
    bool file;
    bool has_size;
    int32_t size;
    int32_t time_kind;
    int32_t time;  // seconds since 1970, the listed date and time taken as UTC
    int32_t now = kMidJune2026;
};

class FtpListParserTest : public ::testing::TestWithParam<ListCase> {};

TEST_P(FtpListParserTest, ParsesLine) {
    const ListCase& c = GetParam();
    std::string line(c.line);
    FtpListLine result;
    ASSERT_EQ(parse_ftp_list_line_at(result, line.data(), line.size(), c.now), 1);
    EXPECT_EQ(result.name(line.data()), c.name);
    EXPECT_EQ(result.directory_mark, c.directory);
    EXPECT_EQ(result.file_mark, c.file);
    EXPECT_EQ(result.has_size, c.has_size);
    if (c.has_size) {
        EXPECT_EQ(result.size, c.size);
    }
    EXPECT_EQ(result.time_kind, c.time_kind);
    EXPECT_EQ(result.time, c.time);
}

INSTANTIATE_TEST_SUITE_P(
    Forms, FtpListParserTest,
    ::testing::Values(
        // EPLF: facts count only when a ',' follows them.
        ListCase{"+m1000000000,s42,r,\ta.txt", "a.txt", false, true, true, 42, kFtpTimeExact, 1000000000},
        ListCase{"+/,\tdocs", "docs", true, false, false, 0, kFtpTimeNone, 0},
        ListCase{"+r\tx", "x", false, false, false, 0, kFtpTimeNone, 0},
        ListCase{"+i8388621.48594,m825718503,r,s280,\tdjb file.html", "djb file.html", false, true, true, 280,
                 kFtpTimeExact, 825718503},
        // UNIX, with and without the group field; a time of day means a guessed year.
        ListCase{"-rw-r--r--   1 ann  staff   1234 Mar  3 14:05 notes.txt", "notes.txt", false, true, true, 1234,
                 kFtpTimeMinute, 1772546700},
        ListCase{"-rw-r--r--   1 ann   1234 Mar  3 14:05 notes.txt", "notes.txt", false, true, true, 1234,
                 kFtpTimeMinute, 1772546700},
        ListCase{"drwxr-xr-x   2 ann  staff   512 Oct 12  2004 src", "src", true, false, true, 512, kFtpTimeDay,
                 1097539200},
        ListCase{"-rw-r--r--   1 ann  staff   9 Mar  3 14:05 two  blanks", "two  blanks", false, true, true, 9,
                 kFtpTimeMinute, 1772546700},
        ListCase{"-rw-r--r--   1 ann  staff   5 JAN 10  2020 upper", "upper", false, true, true, 5, kFtpTimeDay,
                 1578614400},
        ListCase{"-rw-r--r--   1 ann  staff   5 jan 10  2020 lower", "lower", false, true, true, 5, kFtpTimeDay,
                 1578614400},
        // A link carries both marks and loses its target from the name.
        ListCase{"lrwxrwxrwx 1 ann staff 11 Feb  2 09:30 latest -> release-2.1", "latest", true, true, true, 11,
                 kFtpTimeMinute, 1770024600},
        // Mac servers write "folder" for the link count and the owner.
        ListCase{"drwxrwxrwx        folder     3 Jun  1  2003 Pictures", "Pictures", true, false, true, 3,
                 kFtpTimeDay, 1054425600},
        // NetWare: three extra blanks before the name.
        ListCase{"d [RWCEAFMS] ann     512   May 20 11:00    shared", "shared", true, false, true, 512,
                 kFtpTimeMinute, 1779274800},
        // The year guess: last year for a date up to 350 days back, else this year.
        ListCase{"-rw-r--r-- 1 a s 1 Dec 31 10:00 old", "old", false, true, true, 1, kFtpTimeMinute, 1767175200,
                 kJanuary5th2026},
        ListCase{"-rw-r--r-- 1 a s 1 Jan 10 10:00 new", "new", false, true, true, 1, kFtpTimeMinute, 1768039200,
                 kJanuary5th2026},
        ListCase{"-rw-r--r-- 1 a s 1 Jul  1 10:00 back349", "back349", false, true, true, 1, kFtpTimeMinute,
                 1751364000},
        ListCase{"-rw-r--r-- 1 a s 1 Jun 25 10:00 ahead", "ahead", false, true, true, 1, kFtpTimeMinute,
                 1782381600},
        // VMS: ".DIR" marks a directory; no size.
        ListCase{"REPORT.DIR;1   2  15-JAN-2004 09:12 [USER] (RWE,RWE,RE,)", "REPORT", true, false, false, 0,
                 kFtpTimeMinute, 1074157920},
        ListCase{"DATA.TXT;3  7/8  3-FEB-2005 16:40:02 [USER]", "DATA.TXT", false, true, false, 0,
                 kFtpTimeMinute, 1107448800},
        // MS-DOS: two-digit years, 12-hour clock.
        ListCase{"11-02-05  03:15PM       <DIR>          setup", "setup", true, false, false, 0, kFtpTimeMinute,
                 1130944500},
        ListCase{"11-02-05  09:00AM              2048 readme.txt", "readme.txt", false, true, true, 2048,
                 kFtpTimeMinute, 1130922000},
        ListCase{"01-01-99  12:30AM   100 a.bin", "a.bin", false, true, true, 100, kFtpTimeMinute, 915150600}));

TEST(FtpListParserRejects, LinesOfNoKnownForm) {
    const char* lines[] = {
        "",
        "x",
        "total 14",
        "hello world",
        "+no tab here",
        "-rw-r--r-- 1 ann staff 12 Mar",             // ends before the year or time
        "-rw-r--r-- 1 ann staff 12 Mar 3 123 name",  // year field too short
        "-rw-r--r-- 1 ann staff 12 Mar 3 2004",      // no name
        "FOO.TXT;1  2  15-XYZ-2004 09:12 [USER]",    // no month name
        "FOO.TXT;1  2  15-JAN-2004 09:12",           // ends inside the date
        "FOO.TXT;1",                                 // ends before the date
        "11-02-05  03:15PM",                         // ends before the name
        "11-02-05  03:15PM   <DIR>   ",              // blanks only where the name should be
        "11-02-05",
    };
    for (const char* text : lines) {
        std::string line(text);
        FtpListLine result;
        EXPECT_EQ(parse_ftp_list_line_at(result, line.data(), line.size(), kMidJune2026), 0) << "'" << text << "'";
    }
}

TEST(FtpListParserRejects, ResetsTheResultFirst) {
    std::string good = "-rw-r--r-- 1 a s 7 Mar 3 14:05 f";
    std::string bad = "total 7";
    FtpListLine result;
    ASSERT_EQ(parse_ftp_list_line(result, good.data(), good.size()), 1);
    EXPECT_EQ(parse_ftp_list_line(result, bad.data(), bad.size()), 0);
    EXPECT_FALSE(result.has_size);
    EXPECT_FALSE(result.file_mark);
    EXPECT_EQ(result.time_kind, kFtpTimeNone);
}

}  // namespace
}  // namespace vesk

namespace vesk {
namespace {

// Lines made of the bytes the forms care about, in every order a small generator reaches: the
// parser must stay inside the line and, in the sanitizer build, free of overflows.
TEST(FtpListParserRobustness, ArbitraryLinesStayInsideTheLine) {
    static const char kBytes[] = "0123456789:-;, <>+/rsm\tdlbAPMJanDIR.\xff\x80";
    const std::string alphabet(kBytes, sizeof kBytes - 1);
    uint32_t state = 12345;
    int accepted = 0;
    for (int round = 0; round < 50000; ++round) {
        state = state * 1103515245u + 12345u;
        size_t length = (state >> 16) % 48;
        std::string line;
        for (size_t i = 0; i < length; ++i) {
            state = state * 1103515245u + 12345u;
            line += alphabet[(state >> 16) % alphabet.size()];
        }
        FtpListLine result;
        if (parse_ftp_list_line_at(result, line.data(), line.size(), kMidJune2026) == 0) continue;
        ++accepted;
        ASSERT_LE(result.name_start + result.name_length, line.size()) << line;
    }
    EXPECT_GT(accepted, 0);
}

// Numbers of any length are accepted as the server wrote them; they wrap in 32 bits (the
// sanitizer build fails on a signed overflow).
TEST(FtpListParserRobustness, HugeNumbersWrap) {
    const char* lines[] = {
        "BIG;3  7  99999999999-JAN-99999999999 99999999999:99999999999 [USER]",
        "99999999999-99999999999-99999999999  99999999999:99999999999PM  99999999999 big",
        "-rw-r--r-- 1 ann staff 99999999999 Jan 99999999999 99999999999 big",
        "-rw-r--r-- 1 ann staff 1 Jan 99999999999 99:99 big",
        "+m99999999999,s99999999999,\tbig",
    };
    for (const char* text : lines) {
        std::string line(text);
        FtpListLine result;
        EXPECT_EQ(parse_ftp_list_line_at(result, line.data(), line.size(), kMidJune2026), 1) << text;
        EXPECT_EQ(to_lower(result.name(line.data())), "big") << text;
    }
}

}  // namespace
}  // namespace vesk
