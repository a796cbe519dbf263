/*
 * Checks the weekly schedule from its text form down to the ranges it is stored in. One table
 * parses texts and compares the normalised text written back, and another asks whether a parsed
 * schedule is active on a given day and minute. Single tests cover the step from a date and time
 * to that question and what remains after a failed parse. The last table calls the merge step
 * directly, as its rules explain many of the written forms in the first one. An empty schedule
 * means always active throughout.
 */
#include <gtest/gtest.h>

#include <string>

#include "filtering/schedule.h"

namespace vesk {
namespace {

// The written text is expected for failing inputs as well: it holds the entries read before the
// fault, as "mon 24:00" leaves "mon".
struct TextCase {
    const char* input;
    bool parses;
    const char* written;
};

class ScheduleTextTest : public testing::TestWithParam<TextCase> {};

TEST_P(ScheduleTextTest, ReadsAndWritesBack) {
    const TextCase& c = GetParam();
    Schedule schedule;
    EXPECT_EQ(schedule.parse(c.input), c.parses) << c.input;
    EXPECT_EQ(schedule.text(), c.written) << c.input;
    // What is written reads back as the same schedule.
    Schedule again;
    EXPECT_TRUE(again.parse(c.written)) << c.input;
    EXPECT_EQ(again.text(), c.written) << c.input;
}

// Ranges that touch are joined: 8:00-9:00 and 9:01-10:00 are minutes 480-540 and 541-600, so they
// come back as 8:00-10:00. Saturday and Sunday stay separate because they are days 6 and 0. A
// single time such as "monday: 9" covers one minute, not an hour.
INSTANTIATE_TEST_SUITE_P(
    Texts, ScheduleTextTest,
    testing::Values(
        TextCase{"mon-fri: 8:00-12:00,13:00-17:30; sat: 9-12", true, "mon-fri: 8:00-12:00,13:00-17:30; sat: 9:00-12:00"},
        TextCase{"mon,tue,wed", true, "mon-wed"},
        TextCase{"sat,sun", true, "sat,sun"},
        TextCase{"8:00-9:00,9:01-10:00", true, "8:00-10:00"},
        TextCase{"8:00-17:00", true, "8:00-17:00"},
        TextCase{"tue", true, "tue"},
        TextCase{"", true, ""},
        TextCase{"0:00-23:59", true, ""},
        TextCase{"monday: 9", true, "mon: 9:00"},
        TextCase{"Mo-WEDNESDAYS : 8 - 9 ; su", true, "mon-wed: 8:00-9:00; sun"},
        // A wrapping range is kept apart from the one before it: merged, "mon-fri,sat-mon"
        // would shrink to Monday alone.
        TextCase{"mon-fri,sat-mon", true, "mon-fri,sat-mon"},
        TextCase{"20:00-23:59,0:00-6:00", true, "20:00-23:59,0:00-6:00"},
        // A plain range after a wrapping one extends it.
        TextCase{"fri-mon,tue", true, "fri-tue"},
        // A merge that makes the last range join the one before it goes on merging.
        TextCase{"mon,tue-mon,tue,tue-mon", true, "mon,tue-mon"},
        TextCase{"8:00,8:01-8:00,8:01,8:01-8:00", true, "8:00,8:01-8:00"},
        // An entry that covers the whole week makes the schedule always active.
        TextCase{"mon; 0:00-23:59", true, ""},
        // A byte that starts neither a day nor a time ends the reading without an error.
        TextCase{"8:00 !", true, "8:00"},
        TextCase{"mon 24:00", false, "mon"},
        TextCase{"xyz", false, ""},
        TextCase{"mon-", false, ""},
        TextCase{"mon:", false, ""},
        TextCase{"m", false, ""},
        TextCase{"mon,", false, ""},
        TextCase{"8:60", false, ""},
        TextCase{"8-", false, ""},
        TextCase{"tue; xyz", false, "tue"}));

// Days run from 0 for Sunday to 6 for Saturday, and the minute is counted from midnight, 0 to
// 1439.
struct MomentCase {
    const char* schedule;
    int32_t day;
    int32_t minute;
    bool active;
};

constexpr int32_t at(int32_t hour, int32_t minute) {
    return hour * 60 + minute;
}

class ScheduleMomentTest : public testing::TestWithParam<MomentCase> {};

TEST_P(ScheduleMomentTest, TellsWhetherActive) {
    const MomentCase& c = GetParam();
    Schedule schedule;
    // The parse must succeed before anything is asked, since a failed one leaves a partial
    // schedule that could still give the expected answer by chance.
    ASSERT_TRUE(schedule.parse(c.schedule));
    EXPECT_EQ(schedule.is_active_at(c.day, c.minute), c.active)
        << c.schedule << " on day " << c.day << " at minute " << c.minute;
}

// Both ends of a range are included, so 9-17 is still active at 17:00 but not at 17:01. A range
// whose start is greater than its end wraps: 22:00-6:00 holds from minute 1320 on or up to minute
// 360. Days and times are tested separately, so "sat: 22:00-2:00" covers 1:00 on Saturday itself
// and not 1:00 on Sunday.
INSTANTIATE_TEST_SUITE_P(
    Moments, ScheduleMomentTest,
    testing::Values(
        MomentCase{"22:00-6:00", 3, at(23, 30), true},
        MomentCase{"22:00-6:00", 3, at(5, 0), true},
        MomentCase{"22:00-6:00", 3, at(12, 0), false},
        MomentCase{"22:00-6:00", 3, at(22, 0), true},
        MomentCase{"22:00-6:00", 3, at(6, 0), true},
        MomentCase{"22:00-6:00", 3, at(6, 1), false},
        MomentCase{"22:00-6:00", 3, at(0, 0), true},
        MomentCase{"fri-mon", 5, at(12, 0), true},
        MomentCase{"fri-mon", 6, at(12, 0), true},
        MomentCase{"fri-mon", 0, at(12, 0), true},
        MomentCase{"fri-mon", 1, at(12, 0), true},
        MomentCase{"fri-mon", 3, at(12, 0), false},
        MomentCase{"fri-mon", 2, at(12, 0), false},
        MomentCase{"mon-fri,sat-mon", 0, at(10, 0), true},
        MomentCase{"mon-fri,sat-mon", 3, at(10, 0), true},
        MomentCase{"mon-fri,sat-mon", 6, at(10, 0), true},
        MomentCase{"12:00", 4, at(12, 0), true},
        MomentCase{"12:00", 4, at(12, 1), false},
        MomentCase{"12:00", 4, at(11, 59), false},
        MomentCase{"9-17", 4, at(17, 0), true},
        MomentCase{"9-17", 4, at(17, 1), false},
        MomentCase{"8:00-17:00", 0, at(8, 0), true},
        MomentCase{"tue", 2, at(23, 59), true},
        MomentCase{"tue", 3, at(0, 0), false},
        MomentCase{"sun: 23:59", 0, at(23, 59), true},
        MomentCase{"sun: 23:59", 1, at(0, 0), false},
        MomentCase{"sat: 22:00-2:00", 6, at(1, 0), true},
        MomentCase{"sat: 22:00-2:00", 0, at(1, 0), false},
        MomentCase{"mon-fri: 8:00-12:00,13:00-17:30; sat: 9-12", 1, at(12, 30), false},
        MomentCase{"mon-fri: 8:00-12:00,13:00-17:30; sat: 9-12", 5, at(17, 30), true},
        MomentCase{"mon-fri: 8:00-12:00,13:00-17:30; sat: 9-12", 6, at(11, 0), true},
        MomentCase{"mon-fri: 8:00-12:00,13:00-17:30; sat: 9-12", 0, at(11, 0), false}));

// At 10:00:59 the minute is still 10:00, the last one included. The Friday check uses a time
// inside the range, so only the weekday can make it fail.
TEST(Schedule, IsActiveReadsWeekdayAndMinuteOfADateTime) {
    Schedule schedule;
    ASSERT_TRUE(schedule.parse("sat: 9-10"));
    // 2026-12-26 is a Saturday; seconds do not count.
    EXPECT_TRUE(schedule.is_active(DateTime(2026, 12, 26, 10, 0, 59)));
    EXPECT_FALSE(schedule.is_active(DateTime(2026, 12, 26, 10, 1, 0)));
    EXPECT_FALSE(schedule.is_active(DateTime(2026, 12, 25, 9, 30, 0)));
    EXPECT_TRUE(Schedule().is_active(DateTime(2026, 12, 25, 9, 30, 0)));
}

// The faulty entry must leave no trace: if "wed" stayed without its times, it would be active all
// of Wednesday. Parsing the empty text afterwards shows that a parse replaces the old entries and
// does not add to them.
TEST(Schedule, FailedParseKeepsTheEntriesBeforeTheFault) {
    Schedule schedule;
    EXPECT_FALSE(schedule.parse("tue: 9-10; wed: 25"));
    EXPECT_TRUE(schedule.is_active_at(2, at(9, 30)));
    EXPECT_FALSE(schedule.is_active_at(3, at(9, 30)));
    EXPECT_TRUE(schedule.parse(""));
    EXPECT_TRUE(schedule.empty());
}

// The ranges field is the expected length of the list after adding, and first is its expected
// first range. When two ranges remain, the second is not compared.
struct MergeCase {
    ScheduleRange last;
    ScheduleRange added;
    size_t ranges;
    ScheduleRange first;
};

class ScheduleMergeTest : public testing::TestWithParam<MergeCase> {};

TEST_P(ScheduleMergeTest, MergesOnlyWhenTheResultCoversBoth) {
    const MergeCase& c = GetParam();
    std::vector<ScheduleRange> list{c.last};
    add_schedule_range(list, c.added);
    ASSERT_EQ(list.size(), c.ranges);
    EXPECT_EQ(list[0].start, c.first.start);
    EXPECT_EQ(list[0].end, c.first.end);
}

// Joining keeps the start of the last range and takes the end of the added one, which is wrong if
// the result covers less than both. {1, 5} with {6, 1} would become {1, 1}, a single day, and {5,
// 1} with {1, 6} would become {5, 6}, so both pairs stay apart. {5, 1} with {2, 3} can safely
// become {5, 3}. The function isn't told whether the numbers are days or minutes, so {6, 6} and
// {0, 0} do not join either.
INSTANTIATE_TEST_SUITE_P(
    Ranges, ScheduleMergeTest,
    testing::Values(
        MergeCase{{1, 2}, {3, 4}, 1, {1, 4}},
        MergeCase{{1, 3}, {3, 3}, 1, {1, 3}},
        MergeCase{{1, 2}, {4, 5}, 2, {1, 2}},
        MergeCase{{6, 6}, {0, 0}, 2, {6, 6}},
        MergeCase{{1, 5}, {6, 1}, 2, {1, 5}},
        MergeCase{{5, 1}, {2, 3}, 1, {5, 3}},
        MergeCase{{5, 1}, {1, 6}, 2, {5, 1}},
        MergeCase{{5, 1}, {1, 0}, 2, {5, 1}}));

}  // namespace
}  // namespace vesk
