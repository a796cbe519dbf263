#pragma once

#include <string>

#include "foundation/text/date_time.h"

namespace vesk {

class Url;

// What a traffic report is asked for, read from the query of a report request (and of the
// report form, which shows it). A plain value; any thread.
struct ReportQuery {
    // Reads the query of url against today's local date:
    // - id: "id" lower-cased; empty gives "summary-by-domain" sorted by traffic;
    // - daterange: "daterange" lower-cased, "today" when empty; the keywords yesterday,
    //   this-week, last-week, this-month, last-month, this-year and last-year set the range
    //   from today, any other text reads "date" (before "startdate") and "enddate": an
    //   unreadable date counts as none, a single date is a one-day range, dates in the wrong
    //   order are swapped, and no date means today. A day past its month's length runs on
    //   into the next month (2024-02-31 is 2024-03-02);
    // - hosts and exclude_hosts trimmed, the user and category lists as written;
    // - bytraffic: "bytraffic" as a truth value, false by default.
    ReportQuery(const Url& url, const Date& today);

    std::string id;
    std::string daterange;
    Date start;
    Date end;
    std::string hosts;
    std::string exclude_hosts;
    std::string users;
    std::string exclude_users;
    std::string categories;
    std::string exclude_categories;
    bool bytraffic = false;

private:
    // The range of a date range keyword; false for any other text.
    bool set_keyword_range(const Date& today);
    // The range from the date parameters.
    void set_range_from_dates(const Url& url, const Date& today);
};

}  // namespace vesk
