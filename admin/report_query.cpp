/*
 * Turns the loosely written parameters of a report URL into definite values: an id, a sort choice,
 * a first and last day, and the filter texts. The constructor settles daterange first, then tries
 * it as a keyword, and reads the date parameters only when no keyword matched. Either way start
 * and end come out filled and in order, so their users need no checks of their own.
 */
#include "admin/report_query.h"

#include <utility>

#include "foundation/text/text_util.h"
#include "foundation/web/url.h"

namespace vesk {
namespace {

// The day of a date parameter: none (the empty date) when the text holds no date. The day is
// normalised, so that a range never starts or ends on a day that no calendar has.
Date parameter_date(const std::string& text) {
    // The empty date must leave before the day arithmetic below, since the caller tests for it to
    // tell a missing date from a real one.
    const DateTime value = parse_datetime_value(text);
    if (value.empty()) return Date();
    return date_plus_days(value.date(), 0);
}

}  // namespace

ReportQuery::ReportQuery(const Url& url, const Date& today) {
    id = to_lower(url.query_value("id", ""));
    bytraffic = parse_bool(url.query_value("bytraffic", ""), false);
    // A query without an id also loses its own bytraffic: even bytraffic=0 becomes true here, so
    // this has to follow the parsing above.
    if (id.empty()) {
        id = "summary-by-domain";
        bytraffic = true;
    }
    daterange = to_lower(url.query_value("daterange", ""));
    if (daterange.empty()) daterange = "today";
    if (!set_keyword_range(today)) set_range_from_dates(url, today);
    hosts = trim(url.query_value("hosts", ""));
    exclude_hosts = trim(url.query_value("exclude_hosts", ""));
    users = url.query_value("users", "");
    exclude_users = url.query_value("exclude_users", "");
    categories = url.query_value("categories", "");
    exclude_categories = url.query_value("exclude_categories", "");
}

// For Wednesday 2024-05-15, this-week is 05-13 to 05-19 and last-week is 05-06 to 05-12. A current
// week, month or year runs to its last day, which may lie in the future.
bool ReportQuery::set_keyword_range(const Date& today) {
    if (daterange == "yesterday") {
        start = date_plus_days(today, -1);
        end = start;
    } else if (daterange == "this-week") {
        start = monday_of_week(today);
        end = date_plus_days(start, 6);
    } else if (daterange == "last-week") {
        start = date_plus_days(monday_of_week(today), -7);
        end = date_plus_days(start, 6);
    } else if (daterange == "this-month") {
        start = first_of_month(today);
        end = last_of_month(today);
    } else if (daterange == "last-month") {
        // Stepping back one day from the first of the month lands in the previous month whatever
        // its length: 2024-03-15 gives 03-01, then 02-29, then 02-01.
        start = first_of_month(date_plus_days(first_of_month(today), -1));
        end = last_of_month(start);
    } else if (daterange == "this-year") {
        start = first_of_year(today);
        end = last_of_year(today);
    } else if (daterange == "last-year") {
        start = Date(today.year - 1, 1, 1);
        end = last_of_year(start);
    } else {
        return false;
    }
    return true;
}

void ReportQuery::set_range_from_dates(const Url& url, const Date& today) {
    // A date parameter that is present but unreadable still wins over startdate, which is read
    // only when date is empty.
    std::string first = url.query_value("date", "");
    if (first.empty()) first = url.query_value("startdate", "");
    start = parameter_date(first);
    end = start;
    const std::string last = url.query_value("enddate", "");
    // An unreadable enddate clears the end copied from start; the branches below then fill it from
    // start again, or use today when neither is known.
    if (!last.empty()) end = parameter_date(last);
    if (start.empty() && end.empty()) {
        start = end = today;
    } else if (end.empty()) {
        end = start;
    } else if (start.empty()) {
        start = end;
    } else if (compare_dates(end, start) < 0) {
        std::swap(start, end);
    }
}

}  // namespace vesk
