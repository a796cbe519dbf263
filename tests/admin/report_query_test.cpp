/*
 * Checks how the query of a report address becomes a ReportQuery: the report id, the date range,
 * the order, and the lists of what to include and exclude. Each test hands query_of a query text
 * and the day to count as today, so the expected ranges do not depend on the real date. The
 * fixture holds the time zone for the whole test, because ranges are worked out by local calendar
 * days. The first test walks through defaults, keywords, explicit dates and unreadable dates in
 * one table; the second looks at the blanks in the lists.
 */
#include "admin/report_query.h"

#include <gtest/gtest.h>

#include <string>

#include "foundation/web/url.h"
#include "tests/support/scoped_time_zone.h"

namespace vesk {
namespace {

// Central European time with its daylight saving rules, so that a range across the change of
// the clocks is walked by calendar days all the same.
constexpr const char* kZone = "CET-1CEST,M3.5.0,M10.5.0/3";

class ReportQueryTest : public ::testing::Test {
protected:
    static ReportQuery query_of(const std::string& query, const Date& today) {
        return ReportQuery(Url("http://vesk.test/report?" + query, false), today);
    }

private:
    // As a member, the zone is set before the test body builds its first query and stays until the
    // test is over.
    test::ScopedTimeZone zone_{kZone};
};

// 2024-03-06 is a Wednesday.
const Date kWednesday(2024, 3, 6);

// One query with the day it is asked on, then the fields expected from it. The id and daterange
// are expected in lower case, so "Last-Week" comes back as "last-week".
struct RangeCase {
    const char* query;
    Date today;
    const char* id;
    const char* daterange;
    const char* start;
    const char* end;
    // True for bytraffic=1 and for a query without an id, where even bytraffic=0 does not change
    // it. A missing value or a word such as "maybe" gives false.
    bool bytraffic;
};

// Weeks run from Monday to Sunday: Monday 2024-03-04, Wednesday the 6th and Sunday the 10th all
// give 03-04 to 03-10. Last week seen from 2024-04-03 ends on 03-31, the day kZone puts the clocks
// forward, where counting in steps of 24 hours could miss a day.
TEST_F(ReportQueryTest, TheQueryGivesTheReportTypeTheRangeAndTheOrder) {
    // For explicit dates, "date" sets both ends and wins over "startdate". A single readable end
    // serves as both, and ends in the wrong order are swapped. The swap comes after a day past the
    // month's end is carried over: 2024-02-31 is two days after 02-29, so 03-02, and with an end
    // of 03-01 the range is 03-01 to 03-02. Month 13 and the year 1850 count as unreadable, while
    // 1900 and 2099 are accepted.
    const RangeCase cases[] = {
        // No id: the domain summary by traffic, for today.
        {"", kWednesday, "summary-by-domain", "today", "2024-03-06", "2024-03-06", true},
        {"id=&bytraffic=0", kWednesday, "summary-by-domain", "today", "2024-03-06", "2024-03-06", true},
        {"id=Summary-By-Host", kWednesday, "summary-by-host", "today", "2024-03-06", "2024-03-06", false},
        {"id=summary-by-host&bytraffic=1", kWednesday, "summary-by-host", "today", "2024-03-06", "2024-03-06", true},
        {"id=summary-by-host&bytraffic=maybe", kWednesday, "summary-by-host", "today", "2024-03-06", "2024-03-06",
         false},
        // The keywords, from today.
        {"id=x&daterange=yesterday", Date(2024, 3, 1), "x", "yesterday", "2024-02-29", "2024-02-29", false},
        {"id=x&daterange=this-week", kWednesday, "x", "this-week", "2024-03-04", "2024-03-10", false},
        {"id=x&daterange=this-week", Date(2024, 3, 10), "x", "this-week", "2024-03-04", "2024-03-10", false},
        {"id=x&daterange=this-week", Date(2024, 3, 4), "x", "this-week", "2024-03-04", "2024-03-10", false},
        {"id=x&daterange=last-week", kWednesday, "x", "last-week", "2024-02-26", "2024-03-03", false},
        {"id=x&daterange=Last-Week", Date(2024, 4, 3), "x", "last-week", "2024-03-25", "2024-03-31", false},
        {"id=x&daterange=this-month", Date(2024, 2, 10), "x", "this-month", "2024-02-01", "2024-02-29", false},
        {"id=x&daterange=last-month", kWednesday, "x", "last-month", "2024-02-01", "2024-02-29", false},
        {"id=x&daterange=last-month", Date(2024, 1, 15), "x", "last-month", "2023-12-01", "2023-12-31", false},
        {"id=x&daterange=this-year", kWednesday, "x", "this-year", "2024-01-01", "2024-12-31", false},
        {"id=x&daterange=last-year", kWednesday, "x", "last-year", "2023-01-01", "2023-12-31", false},
        // A keyword ignores the date parameters.
        {"id=x&daterange=yesterday&date=2020-01-01", kWednesday, "x", "yesterday", "2024-03-05", "2024-03-05", false},
        // Any other text reads them, an empty one as "today" does.
        {"id=x&daterange=custom&startdate=2024-03-10&enddate=2024-03-01", kWednesday, "x", "custom", "2024-03-01",
         "2024-03-10", false},
        {"id=x&daterange=custom&enddate=2024-03-01", kWednesday, "x", "custom", "2024-03-01", "2024-03-01", false},
        {"id=x&daterange=custom&startdate=2024-03-01&enddate=abc", kWednesday, "x", "custom", "2024-03-01",
         "2024-03-01", false},
        {"id=x&daterange=custom", kWednesday, "x", "custom", "2024-03-06", "2024-03-06", false},
        {"id=x&daterange=nonsense&startdate=2024-03-01", kWednesday, "x", "nonsense", "2024-03-01", "2024-03-01",
         false},
        {"id=x&startdate=2024-03-01&enddate=2024-03-03", kWednesday, "x", "today", "2024-03-01", "2024-03-03", false},
        {"id=x&daterange=today&enddate=2024-03-03", kWednesday, "x", "today", "2024-03-03", "2024-03-03", false},
        {"id=x&daterange=custom&date=2024-01-05&startdate=2024-01-09", kWednesday, "x", "custom", "2024-01-05",
         "2024-01-05", false},
        {"id=x&daterange=custom&startdate=1900-01-01&enddate=2099-12-31", kWednesday, "x", "custom", "1900-01-01",
         "2099-12-31", false},
        // A day past its month's length is the day mktime makes of it.
        {"id=x&daterange=custom&startdate=2024-02-31", kWednesday, "x", "custom", "2024-03-02", "2024-03-02", false},
        {"id=x&daterange=custom&startdate=2024-02-31&enddate=2024-03-01", kWednesday, "x", "custom", "2024-03-01",
         "2024-03-02", false},
        // No readable date: today.
        {"id=x&daterange=custom&startdate=2024-13-01", kWednesday, "x", "custom", "2024-03-06", "2024-03-06", false},
        {"id=x&daterange=custom&startdate=1850-01-01", kWednesday, "x", "custom", "2024-03-06", "2024-03-06", false},
        {"id=x&daterange=custom&startdate=abc", kWednesday, "x", "custom", "2024-03-06", "2024-03-06", false},
    };
    for (const RangeCase& c : cases) {
        // Five expectations share each row, so the trace names the query in whichever of them
        // fails.
        SCOPED_TRACE(c.query);
        const ReportQuery query = query_of(c.query, c.today);
        EXPECT_EQ(query.id, c.id);
        EXPECT_EQ(query.daterange, c.daterange);
        // The dates are compared as text in the year-month-day form of the table.
        EXPECT_EQ(format_date(query.start), c.start);
        EXPECT_EQ(format_date(query.end), c.end);
        EXPECT_EQ(query.bytraffic, c.bytraffic);
    }
}

TEST_F(ReportQueryTest, DomainsAreTrimmedAndUsersAndCategoriesKeptAsWritten) {
    // In a query '+' stands for a blank and %09 for a tab, so each list starts or ends with white
    // space once decoded.
    const ReportQuery query = query_of(
        "hosts=+.com,.net+&exclude_hosts=%09*porn*&users=+Fred;+barney&exclude_users=x+&categories=+News"
        "&exclude_categories=Adult+",
        kWednesday);
    // Both host lists lose the white space at their ends, the tab included. The other four keep
    // theirs, so "+Fred;+barney" stays " Fred; barney" with the leading blank.
    EXPECT_EQ(query.hosts, ".com,.net");
    EXPECT_EQ(query.exclude_hosts, "*porn*");
    EXPECT_EQ(query.users, " Fred; barney");
    EXPECT_EQ(query.exclude_users, "x ");
    EXPECT_EQ(query.categories, " News");
    EXPECT_EQ(query.exclude_categories, "Adult ");
}

}  // namespace
}  // namespace vesk
