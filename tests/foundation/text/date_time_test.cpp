/*
 * Checks local dates and times: formatting, conversion to and from Unix time, calendar arithmetic,
 * comparison and the parsing of several text forms. The fixture sets a Central European zone for
 * each test, so the expected values do not depend on the machine. Results are mostly compared as
 * formatted text, so most tests also rest on the formatting functions. A value with all fields
 * zero means "empty", and it is what a failed parse or a time before 1970 leaves behind.
 */
#include "foundation/text/date_time.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/scoped_time_zone.h"

namespace vesk {
namespace {

// Central European time with its daylight saving rules (last Sunday of March 02:00
// to last Sunday of October 03:00), written out so that no zone database is needed.
constexpr const char* kZone = "CET-1CEST,M3.5.0,M10.5.0/3";

class DateTimeTests : public ::testing::Test {
protected:
    // One name for both types, so that checks and failure messages read alike for dates and for
    // dates with a time.
    static std::string text(const DateTime& value) { return format_datetime(value); }
    static std::string text(const Date& value) { return format_date(value); }

private:
    // As a member it is in force before a test body starts and until the fixture is destroyed.
    test::ScopedTimeZone zone_{kZone};
};

TEST_F(DateTimeTests, FormatsPadDateWithZerosAndHourWithBlank) {
    EXPECT_EQ(format_datetime(DateTime(2006, 1, 2, 3, 4, 5)), "2006-01-02  3:04:05");
    EXPECT_EQ(format_datetime(DateTime(1999, 12, 31, 23, 59, 59)), "1999-12-31 23:59:59");
    // The year is padded with blanks to four places, the month and day with zeros, so an empty
    // value still has the full width.
    EXPECT_EQ(format_datetime(DateTime()), "   0-00-00  0:00:00");
    EXPECT_EQ(format_date(Date(2006, 1, 2)), "2006-01-02");
    EXPECT_EQ(format_date(Date(987, 10, 5)), " 987-10-05");
}

TEST_F(DateTimeTests, EmptyValues) {
    EXPECT_TRUE(Date().empty());
    EXPECT_TRUE(DateTime().empty());
    // A single field that is set makes the value non-empty, even when the date part is all zero.
    EXPECT_FALSE(DateTime(0, 0, 0, 0, 0, 1).empty());
    Date date(2006, 5, 6);
    date.clear();
    EXPECT_TRUE(date.empty());
    DateTime value(2006, 5, 6, 7, 8, 9);
    value.clear();
    EXPECT_TRUE(value.empty());
    // An empty date gives zeros instead of the usual conversion, which would make the year 0 -
    // 1900 and the daylight flag -1.
    std::tm tm = Date().to_tm();
    EXPECT_EQ(tm.tm_year, 0);
    EXPECT_EQ(tm.tm_mday, 0);
    EXPECT_EQ(tm.tm_isdst, 0);
    // 0 also stands for Sunday, so the result alone does not tell an empty date from a Sunday.
    EXPECT_EQ(Date().day_of_week(), 0);
    EXPECT_EQ(DateTime().to_time(), -1);
}

TEST_F(DateTimeTests, ToTmLeavesDaylightToTheLibrary) {
    std::tm tm = DateTime(2006, 7, 8, 9, 10, 11).to_tm();
    // std::tm counts years from 1900 and months from 0, so 2006 becomes 106 and July becomes 6.
    EXPECT_EQ(tm.tm_year, 106);
    EXPECT_EQ(tm.tm_mon, 6);
    EXPECT_EQ(tm.tm_mday, 8);
    EXPECT_EQ(tm.tm_hour, 9);
    EXPECT_EQ(tm.tm_min, 10);
    EXPECT_EQ(tm.tm_sec, 11);
    // -1 lets mktime work out whether daylight saving applies; a fixed 0 or 1 could shift the
    // result by an hour in the other half of the year.
    EXPECT_EQ(tm.tm_isdst, -1);
}

TEST_F(DateTimeTests, FromTimeGivesLocalTimeAndNothingBefore1970) {
    // The moment is 15:04:05 in UTC; winter time adds one hour, while the July value below gets
    // two.
    EXPECT_EQ(text(DateTime::from_time(1136214245)), "2006-01-02 16:04:05");  // CET
    EXPECT_EQ(text(DateTime::from_time(1151755200)), "2006-07-01 14:00:00");  // CEST
    // Moment 0 is a valid time, 01:00 in this zone; only negative values give an empty result.
    EXPECT_EQ(text(DateTime::from_time(0)), "1970-01-01  1:00:00");
    EXPECT_EQ(text(DateTime::from_time(INT32_MAX)), "2038-01-19  4:14:07");
    EXPECT_TRUE(DateTime::from_time(-1).empty());
    EXPECT_TRUE(DateTime::from_time(INT32_MIN).empty());
}

TEST_F(DateTimeTests, ToTimeRoundTripsAndRejectsMomentsBefore1970) {
    EXPECT_EQ(DateTime(2006, 1, 2, 16, 4, 5).to_time(), 1136214245);
    EXPECT_EQ(DateTime(2006, 7, 1, 14, 0, 0).to_time(), 1151755200);
    // 0 is a proper result here, so failure has to be tested as -1 and not as "not positive".
    EXPECT_EQ(DateTime(1970, 1, 1, 1, 0, 0).to_time(), 0);
    EXPECT_EQ(DateTime(1970, 1, 1, 0, 30, 0).to_time(), -1);  // 1969 in UTC
    EXPECT_EQ(DateTime(2040, 1, 1, 0, 0, 0).to_time(), -1);   // beyond 32 bits
}

TEST_F(DateTimeTests, DifferenceCountsRealSecondsAcrossDaylightChanges) {
    // The first argument minus the second. 26 March 2006 loses an hour, so the two midnights are
    // 82800 seconds apart, not 86400; 29 October gains one, which gives 90000.
    EXPECT_EQ(datetime_difference(DateTime(2006, 3, 27, 0, 0, 0), DateTime(2006, 3, 26, 0, 0, 0)),
              23 * 3600);
    EXPECT_EQ(datetime_difference(DateTime(2006, 10, 30, 0, 0, 0), DateTime(2006, 10, 29, 0, 0, 0)),
              25 * 3600);
    EXPECT_EQ(datetime_difference(DateTime(2006, 1, 1, 0, 0, 0), DateTime(2006, 1, 1, 0, 0, 10)),
              -10);
}

TEST_F(DateTimeTests, AddDaysCrossesMonthYearAndDaylightChanges) {
    struct Case {
        Date from;
        int days;
        const char* expected;
    };
    // Days are calendar days, not blocks of 86400 seconds. 29 October has 25 hours, so midnight
    // plus 24 hours would still be the 29th at 23:00. Likewise 48 hours back from midnight on 27
    // March would land on the 24th at 23:00 instead of the 25th.
    const Case cases[] = {
        {Date(2006, 1, 31), 1, "2006-02-01"},
        {Date(2006, 12, 31), 1, "2007-01-01"},
        {Date(2007, 1, 1), -1, "2006-12-31"},
        {Date(2004, 2, 28), 1, "2004-02-29"},
        {Date(2006, 2, 28), 1, "2006-03-01"},
        {Date(2006, 3, 25), 1, "2006-03-26"},  // spring forward on the 26th
        {Date(2006, 3, 25), 2, "2006-03-27"},
        {Date(2006, 3, 27), -2, "2006-03-25"},
        {Date(2006, 10, 28), 1, "2006-10-29"},  // fall back on the 29th
        {Date(2006, 10, 29), 1, "2006-10-30"},
        {Date(2006, 1, 1), 365, "2007-01-01"},
        {Date(2006, 6, 15), 0, "2006-06-15"},
    };
    for (const Case& c : cases) {
        // add_days changes the date in place, date_plus_days returns a new one; both must agree,
        // and c.from stays as it was for the second call.
        Date date = c.from;
        date.add_days(c.days);
        EXPECT_EQ(text(date), c.expected) << text(c.from) << " + " << c.days;
        EXPECT_EQ(text(date_plus_days(c.from, c.days)), c.expected);
    }
}

TEST_F(DateTimeTests, AddSecondsNormalisesEveryField) {
    DateTime value(2006, 12, 31, 23, 59, 30);
    // 23:59:30 plus 45 seconds carries through minute, hour, day, month and year. The steps below
    // go on from the same value, so each expectation depends on the one before.
    value.add_seconds(45);
    EXPECT_EQ(text(value), "2007-01-01  0:00:15");
    value.add_seconds(-15);
    EXPECT_EQ(text(value), "2007-01-01  0:00:00");
    // 2006 has 365 days, so this goes back exactly one year.
    value.add_seconds(-86400 * 365);
    EXPECT_EQ(text(value), "2006-01-01  0:00:00");
    // 59 days are January's 31 plus February's 28, which leads to 1 March; 3661 seconds are
    // 1:01:01.
    value.add_seconds(59 * 86400 + 3661);  // through February
    EXPECT_EQ(text(value), "2006-03-01  1:01:01");
}

TEST_F(DateTimeTests, WeekdaysAndMondays) {
    EXPECT_EQ(Date(2006, 1, 1).day_of_week(), 0);  // Sunday
    EXPECT_EQ(Date(2006, 1, 2).day_of_week(), 1);
    EXPECT_EQ(Date(2006, 1, 7).day_of_week(), 6);
    // Weeks begin on Monday while the numbering begins on Sunday, so Sunday belongs to the week of
    // the Monday before it, here in the previous year.
    EXPECT_EQ(text(monday_of_week(Date(2006, 1, 1))), "2005-12-26");  // Sunday: 6 back
    EXPECT_EQ(text(monday_of_week(Date(2006, 1, 2))), "2006-01-02");  // Monday itself
    EXPECT_EQ(text(monday_of_week(Date(2006, 1, 7))), "2006-01-02");
    EXPECT_EQ(text(monday_of_week(Date(2006, 3, 1))), "2006-02-27");
}

TEST_F(DateTimeTests, MonthAndYearEnds) {
    // Tries each day of the month, since the result must not depend on the day one starts from.
    for (int day = 1; day <= 29; ++day) {
        EXPECT_EQ(text(last_of_month(Date(2004, 2, day))), "2004-02-29") << day;
    }
    EXPECT_EQ(text(last_of_month(Date(2006, 2, 10))), "2006-02-28");
    // 2000 is a leap year because 400 divides it; 2100 is not, since 100 divides it but 400 does
    // not.
    EXPECT_EQ(text(last_of_month(Date(2000, 2, 1))), "2000-02-29");
    EXPECT_EQ(text(last_of_month(Date(1900 + 200, 2, 1))), "2100-02-28");
    EXPECT_EQ(text(last_of_month(Date(2006, 4, 30))), "2006-04-30");
    // December is the month whose following month lies in another year.
    for (int day = 1; day <= 31; ++day) {
        EXPECT_EQ(text(last_of_month(Date(2006, 12, day))), "2006-12-31") << day;
    }
    EXPECT_EQ(text(first_of_month(Date(2006, 12, 24))), "2006-12-01");
    EXPECT_EQ(text(first_of_year(Date(2006, 12, 24))), "2006-01-01");
    EXPECT_EQ(text(last_of_year(Date(2006, 2, 3))), "2006-12-31");
}

TEST_F(DateTimeTests, ComparisonsGoFieldByField) {
    EXPECT_EQ(compare_dates(Date(2006, 1, 2), Date(2006, 1, 2)), 0);
    // The result is exactly -1, 0 or 1, and the first field that differs decides: the year
    // outweighs the later month and day.
    EXPECT_EQ(compare_dates(Date(2005, 12, 31), Date(2006, 1, 1)), -1);
    EXPECT_EQ(compare_dates(Date(2006, 2, 1), Date(2006, 1, 31)), 1);
    EXPECT_EQ(compare_dates(Date(2006, 1, 3), Date(2006, 1, 2)), 1);
    EXPECT_EQ(compare_datetimes(DateTime(2006, 1, 2, 3, 4, 5), DateTime(2006, 1, 2, 3, 4, 5)), 0);
    EXPECT_EQ(compare_datetimes(DateTime(2006, 1, 2, 3, 4, 5), DateTime(2006, 1, 2, 3, 4, 6)), -1);
    // The hour decides although minute and second are smaller.
    EXPECT_EQ(compare_datetimes(DateTime(2006, 1, 2, 4, 0, 0), DateTime(2006, 1, 2, 3, 59, 59)), 1);
    EXPECT_EQ(compare_datetimes(DateTime(2006, 1, 1, 23, 0, 0), DateTime(2006, 1, 2, 0, 0, 0)), -1);
}

TEST_F(DateTimeTests, ParsesDatesWithAndWithoutTime) {
    struct Case {
        const char* input;
        const char* expected;  // nullptr: nothing can be read
    };
    // A bad date fails the whole parse, but a bad or incomplete time after a good date only reads
    // as midnight. Two-digit years below 70 belong to 2000 and the others to 1900, so "69" is 2069
    // and "70" is 1970. The accepted years run from 1900 to 2099, and a missing day reads as the
    // first.
    const Case cases[] = {
        {"2006-01-02  3:04:05", "2006-01-02  3:04:05"},
        {"2006-01-02 03:04:05", "2006-01-02  3:04:05"},
        {"2006-01-02 10:00", "2006-01-02 10:00:00"},
        {"2006-01-02 10:00:xx", "2006-01-02 10:00:00"},
        {"2006-01-02 25:00:00", "2006-01-02  0:00:00"},   // a bad time reads as midnight
        {"2006-01-02 10:61:00", "2006-01-02  0:00:00"},
        {"2006-01-02 10", "2006-01-02  0:00:00"},         // no ':' after the hour
        {"2006-01", "2006-01-01  0:00:00"},
        {"06/1/2", "2006-01-02  0:00:00"},
        {"20060102", "2006-01-02  0:00:00"},
        {"  2006.12.31", "2006-12-31  0:00:00"},
        {"69-01-01", "2069-01-01  0:00:00"},
        {"70-01-01", "1970-01-01  0:00:00"},
        {"99-12-31", "1999-12-31  0:00:00"},
        {"1900-01-01", "1900-01-01  0:00:00"},
        {"2099-12-31", "2099-12-31  0:00:00"},
        {"2006-02-31", "2006-02-31  0:00:00"},            // the day is not checked
        {"2006-01-02 GMT", "2006-01-02  0:00:00"},
        {"2006-13-01", nullptr},
        {"2006-00-01", nullptr},
        {"2006-", nullptr},
        {"1850-01-01", nullptr},
        {"2100-01-01", nullptr},
        {"100-01-01", nullptr},
        {"", nullptr},
        {"   ", nullptr},
        {"-", nullptr},
    };
    for (const Case& c : cases) {
        // Starts non-empty, so that the failing cases show that the parser clears the value.
        DateTime value(1, 1, 1, 1, 1, 1);
        bool parsed = parse_datetime(c.input, value);
        if (c.expected) {
            EXPECT_TRUE(parsed) << "'" << c.input << "'";
            EXPECT_EQ(text(value), c.expected) << "'" << c.input << "'";
        } else {
            EXPECT_FALSE(parsed) << "'" << c.input << "'";
            EXPECT_TRUE(value.empty()) << "'" << c.input << "' gave " << text(value);
        }
        // The variant that returns its result must give the same value, including the empty one on
        // failure.
        EXPECT_EQ(text(parse_datetime_value(c.input)), text(value));
    }
}

TEST_F(DateTimeTests, FormattedValuesParseBackAtMonthAndYearEdges) {
    // 03:00 on 26 March is the first moment after the clock jumps, and 02:30 on 29 October occurs
    // twice; both must come back with the same fields.
    const DateTime values[] = {
        DateTime(2006, 1, 2, 3, 4, 5),     DateTime(2006, 12, 31, 23, 59, 59),
        DateTime(2007, 1, 1, 0, 0, 0),     DateTime(2004, 2, 29, 12, 0, 0),
        DateTime(2006, 2, 28, 9, 9, 9),    DateTime(2006, 3, 1, 0, 0, 1),
        DateTime(1970, 1, 1, 0, 0, 0),     DateTime(2099, 12, 31, 23, 59, 59),
        DateTime(2006, 3, 26, 3, 0, 0),    DateTime(2006, 10, 29, 2, 30, 0),
    };
    for (const DateTime& value : values) {
        DateTime parsed;
        // Formatting pads the hour with a blank, so the parser must accept two blanks in a row
        // before a one-digit hour.
        EXPECT_TRUE(parse_datetime(format_datetime(value), parsed)) << text(value);
        EXPECT_EQ(compare_datetimes(parsed, value), 0) << text(value) << " gave " << text(parsed);
        // A date without a time reads as midnight of that day.
        EXPECT_EQ(text(parse_datetime_value(format_date(value.date()))),
                  text(DateTime(value.year, value.month, value.day, 0, 0, 0)));
    }
}

TEST_F(DateTimeTests, ParsesTheThreeHttpForms) {
    struct Case {
        const char* input;
        const char* expected;
    };
    // The clock fields are kept as written: neither "GMT" nor "+0100" moves them into the local
    // zone. Month names match in either case and may be written out, as in "DECEMBER". The weekday
    // is not checked against the date: 6 November 1970 was a Friday, yet "Sunday" is accepted.
    const Case cases[] = {
        {"Sun, 06 Nov 1994 08:49:37 GMT", "1994-11-06  8:49:37"},
        {"Sunday, 06-Nov-94 08:49:37 GMT", "1994-11-06  8:49:37"},
        {"Sun Nov  6 08:49:37 1994", "1994-11-06  8:49:37"},
        {"Thu, 01 Jan 1970 00:00:00 GMT", "1970-01-01  0:00:00"},
        {"Wednesday, 09-Jun-21 10:18:14 GMT", "2021-06-09 10:18:14"},
        {"Sunday, 06-Nov-69 08:49:37 GMT", "2069-11-06  8:49:37"},
        {"Sunday, 06-Nov-70 08:49:37 GMT", "1970-11-06  8:49:37"},
        {"mon, 31 DECEMBER 2007 23:59:59 +0100", "2007-12-31 23:59:59"},
        {"Tue Feb 29 12:00 2000", "2000-02-29 12:00:00"},
    };
    for (const Case& c : cases) {
        DateTime value;
        EXPECT_TRUE(parse_datetime(c.input, value)) << "'" << c.input << "'";
        EXPECT_EQ(text(value), c.expected) << "'" << c.input << "'";
    }

    // With a month name the time is required, unlike the numeric form, where a date alone is
    // enough.
    const char* const broken[] = {
        "Sun, 06 Xyz 1994 08:49:37 GMT",  // no month name
        "Sun, 06 No 1994 08:49:37 GMT",   // fewer than three letters
        "Sun, 06 Nov 1994",               // no time
        "Sun, 06 Nov 1994 08",            // hour without minute
        "Sun, 32 Nov 1994 08:49:37 GMT",  // day beyond 31
        "Sun, 06 Nov 2100 08:49:37 GMT",
        "Sunday",
        "tomorrow",
    };
    for (const char* input : broken) {
        DateTime value(1, 1, 1, 1, 1, 1);
        EXPECT_FALSE(parse_datetime(input, value)) << "'" << input << "'";
        EXPECT_TRUE(value.empty()) << "'" << input << "' gave " << text(value);
    }
}

TEST_F(DateTimeTests, ParsesNowAndTimesOfDayToday) {
    // Around midnight the date may move between the two readings of the clock.
    DateTime before = now();
    // "now" is recognised in mixed case.
    DateTime now_value = parse_datetime_value("NoW");
    DateTime nine_thirty = parse_datetime_value("9:30");
    DateTime with_seconds = parse_datetime_value("09:30:15");
    // A missing minute after the colon counts as 0.
    DateTime twelve = parse_datetime_value("12:");
    DateTime after = now();

    // The value must lie between the two clock readings, which needs no tolerance and no fixed
    // clock.
    EXPECT_GE(compare_datetimes(now_value, before), 0);
    EXPECT_LE(compare_datetimes(now_value, after), 0);
    struct Case {
        DateTime value;
        int hour, minute, second;
    };
    const Case cases[] = {
        {nine_thirty, 9, 30, 0}, {with_seconds, 9, 30, 15}, {twelve, 12, 0, 0}};
    for (const Case& c : cases) {
        Date day = c.value.date();
        // Either day is accepted, because midnight may pass between the readings.
        EXPECT_TRUE(compare_dates(day, before.date()) == 0 || compare_dates(day, after.date()) == 0)
            << text(c.value);
        EXPECT_EQ(c.value.hour, c.hour);
        EXPECT_EQ(c.value.minute, c.minute);
        EXPECT_EQ(c.value.second, c.second);
    }
    EXPECT_TRUE(parse_datetime_value("now ").empty());  // the whole text must be "now"
    // With no date in front, an hour out of range makes the whole value empty instead of midnight.
    EXPECT_TRUE(parse_datetime_value("25:00").empty());
    EXPECT_TRUE(parse_datetime_value("x:00").empty());
}

TEST_F(DateTimeTests, NowMatchesTheSystemClock) {
    // Compared as local times: going back through mktime would make the hour that the end
    // of daylight saving repeats ambiguous.
    int32_t before = static_cast<int32_t>(std::time(nullptr));
    // Read between the two calls of std::time, so both limits are inclusive; all three may fall in
    // the same second.
    DateTime value = now();
    int32_t after = static_cast<int32_t>(std::time(nullptr));
    EXPECT_GE(compare_datetimes(value, DateTime::from_time(before)), 0) << text(value);
    EXPECT_LE(compare_datetimes(value, DateTime::from_time(after)), 0) << text(value);
}

TEST_F(DateTimeTests, FromTimeIsSafeFromManyThreads) {
    std::vector<std::thread> threads;
    // Sized before the threads start and never resized; each thread writes only its own element,
    // so the counts need no lock.
    std::vector<int> mismatches(8, 0);
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([t, &mismatches] {
            // Each thread has its own day. If the conversions shared one result buffer, as
            // std::localtime may do, a thread could see another thread's date.
            int32_t moment = 1136214245 + t * 86400;
            std::string expected = format_datetime(DateTime::from_time(moment));
            for (int i = 0; i < 2000; ++i) {
                // Only counted here; the expectations are checked on the test's own thread.
                if (format_datetime(DateTime::from_time(moment)) != expected) ++mismatches[t];
            }
        });
    }
    // All threads must have ended before the counts are read and before the vectors go away.
    for (std::thread& thread : threads) thread.join();
    for (int t = 0; t < 8; ++t) EXPECT_EQ(mismatches[t], 0) << t;
}

}  // namespace
}  // namespace vesk
