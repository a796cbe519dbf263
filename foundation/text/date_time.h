#pragma once

// Calendar values in local time. Arithmetic goes through mktime; conversion from
// seconds since 1970 goes through localtime under one process-wide lock. Values are
// plain and not shared between threads; every function may be called on any thread.

#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>

namespace vesk {

// A day; year 0 is the empty date. Fields are not checked against the calendar.
struct Date {
    uint16_t year = 0;   // full year, 0 for no date
    uint8_t month = 0;   // 1..12
    uint8_t day = 0;     // 1..31

    Date() = default;
    Date(int year, int month, int day);

    bool empty() const { return year == 0; }
    void clear();
    // Day, month - 1, year - 1900, 0:00:00, daylight flag -1; all zeros (daylight
    // flag 0) for the empty date.
    std::tm to_tm() const;
    // 0 Sunday .. 6 Saturday; 0 for the empty date.
    int day_of_week() const;
    // Moves the date by n days (n may be negative), normalised by mktime.
    void add_days(int n);
};

// A day and a time of day; all fields 0 is the empty value.
struct DateTime {
    uint16_t year = 0;
    uint8_t month = 0;
    uint8_t day = 0;
    uint8_t hour = 0;    // 0..23
    uint8_t minute = 0;  // 0..59
    uint8_t second = 0;  // 0..59

    DateTime() = default;
    DateTime(int year, int month, int day, int hour, int minute, int second);

    bool empty() const;
    void clear();
    Date date() const { return Date(year, month, day); }
    // As Date::to_tm with the time of day.
    std::tm to_tm() const;
    // Seconds since 1970 by mktime; -1 when mktime fails or the moment does not fit
    // in signed 32 bits.
    int32_t to_time() const;
    // Moves the value by n seconds, normalised by mktime.
    void add_seconds(int32_t n);
    // The local time of a moment; the empty value when localtime cannot convert it
    // (a moment before 1970).
    static DateTime from_time(int32_t seconds);
};

Date date_plus_days(const Date& date, int n);
Date first_of_month(const Date& date);
Date first_of_year(const Date& date);
Date last_of_year(const Date& date);
Date last_of_month(const Date& date);
// The Monday on or before the date (weeks begin on Monday).
Date monday_of_week(const Date& date);
// -1, 0 or 1 by year, month, day.
int compare_dates(const Date& a, const Date& b);
// "%4d-%02d-%02d".
std::string format_date(const Date& date);

// a.to_time() - b.to_time(), in seconds.
int32_t datetime_difference(const DateTime& a, const DateTime& b);
// -1, 0 or 1 by year, month, day, hour, minute, second.
int compare_datetimes(const DateTime& a, const DateTime& b);
// The current local time.
DateTime now();
// "%4d-%02d-%02d %2d:%02d:%02d" (the hour padded with a blank).
std::string format_datetime(const DateTime& value);
// Reads "now", a time of day (today), a year-month-day date with an optional time,
// or one of the three HTTP date forms; text after what was read is ignored. Gives
// true and the value, or false and the empty value when the text has none of them.
bool parse_datetime(std::string_view text, DateTime& result);
// parse_datetime, by value (empty when nothing could be read).
DateTime parse_datetime_value(std::string_view text);

}  // namespace vesk
