/*
 * Converts between calendar fields, seconds since 1970 and text, all in local time. Arithmetic
 * fills a std::tm, changes one or two fields beyond their normal range and lets mktime carry the
 * excess into the others. Parsing runs a DateReader over the text: each reader moves one shared
 * position forward, so the order of calls is the grammar, and a form that fails may leave the
 * position advanced until the caller rewinds it. The lock around the localtime call is the only
 * state shared between calls.
 */
#include "foundation/text/date_time.h"

#include <cstdio>

#include "foundation/runtime/critical_section.h"
#include "foundation/text/text_util.h"

namespace vesk {

namespace {

// localtime hands out shared storage; every call and the copying of its result run
// under this lock.
CriticalSection& localtime_lock() {
    // A function-local static is built once, on first use, even when several threads arrive
    // together.
    static CriticalSection lock;
    return lock;
}

int compare_values(int a, int b) {
    return a < b ? -1 : (a > b ? 1 : 0);
}

// Day 0 of month 0 in year 1900 is what these zeros mean to mktime, which normalises them to 31
// December 1899.
std::tm empty_tm() {
    std::tm tm{};
    tm.tm_isdst = 0;
    return tm;
}

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

bool is_letter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// The readers of parse_datetime over one text and one position.
class DateReader {
public:
    explicit DateReader(std::string_view text) : text_(text) {}

    std::size_t position() const { return position_; }
    void rewind(std::size_t position) { position_ = position; }
    bool at_end() const { return position_ >= text_.size(); }
    char peek() const { return at_end() ? '\0' : text_[position_]; }

    void skip_space() {
        while (!at_end() && is_ascii_space(text_[position_])) ++position_;
    }

    // One byte that is neither a digit nor a letter.
    bool separator() {
        // The end of the text is not a separator, so a form that requires one fails there.
        if (at_end() || is_digit(peek()) || is_letter(peek())) return false;
        ++position_;
        return true;
    }

    // Up to max_digits decimal digits after white space; the end of the text reads as 0.
    bool number(int max_digits, int& value) {
        // The skipped space and the digits stay consumed when a caller's range check rejects the
        // value.
        skip_space();
        value = 0;
        if (at_end()) return true;
        if (!is_digit(peek())) return false;
        long long accumulated = 0;
        for (int i = 0; i < max_digits && !at_end() && is_digit(peek()); ++i) {
            // Growth stops once six digits are reached, so a long run cannot overflow: "1234567"
            // reads as 123456, yet its last digit is still consumed. The result is far above the
            // ranges number_in is given, so it is refused there.
            if (accumulated < 100000) accumulated = accumulated * 10 + (peek() - '0');
            ++position_;
        }
        value = static_cast<int>(accumulated);
        return true;
    }

    bool number_in(int max_digits, int low, int high, int& value) {
        return number(max_digits, value) && value >= low && value <= high;
    }

    // Two-digit years pivot at 70: 69 becomes 2069 and 70 becomes 1970. Values from 100 to 1899,
    // and above 2099, are refused.
    bool year(int& value) {
        if (!number(4, value) || value > 2099) return false;
        if (value >= 1900) return true;
        if (value < 70) { value += 2000; return true; }
        if (value < 100) { value += 1900; return true; }
        return false;
    }

    bool month_number(int& value) { return number_in(2, 1, 12, value); }
    bool day(int& value) { return number_in(2, 1, 31, value); }

    // hour ':' minute [':' second]; a missing or failing second reads as 0.
    bool time(int& hour, int& minute, int& second) {
        hour = minute = second = 0;
        // Up to 30 digits are allowed so that leading zeros are accepted; the range check bounds
        // the value. A number without a colon, as in "7", is not a time.
        if (!number_in(30, 0, 23, hour) || peek() != ':') return fail_time(hour, minute, second);
        ++position_;
        if (!number_in(30, 0, 59, minute)) return fail_time(hour, minute, second);
        if (peek() == ':') {
            ++position_;
            if (!number_in(30, 0, 59, second)) second = 0;
        }
        return true;
    }

    bool word(std::string& value) {
        skip_space();
        std::size_t start = position_;
        while (!at_end() && is_letter(peek())) ++position_;
        value.assign(text_.substr(start, position_ - start));
        return !value.empty();
    }

    bool month_name(int& value) {
        static const char* const kMonths[] = {"jan", "feb", "mar", "apr", "may", "jun",
                                              "jul", "aug", "sep", "oct", "nov", "dec"};
        std::string name;
        if (!word(name) || name.size() < 3) return false;
        // Only the first three letters count, so "September" and "SEP" both give 9.
        name = to_lower(name.substr(0, 3));
        for (int i = 0; i < 12; ++i) {
            if (name == kMonths[i]) {
                value = i + 1;
                return true;
            }
        }
        return false;
    }

private:
    // Clears fields that were already read, so that a failed time cannot leave half of its values,
    // such as an hour without a minute.
    static bool fail_time(int& hour, int& minute, int& second) {
        hour = minute = second = 0;
        return false;
    }

    std::string_view text_;
    std::size_t position_ = 0;
};

// The rest of a year-month-day form after its year.
bool parse_date_form(DateReader& reader, int& month, int& day, int& hour, int& minute,
                     int& second) {
    // The result is ignored because separators are optional here: "20240315" splits by digit
    // limits into 2024, 03 and 15, just as "2024-03-15" does.
    reader.separator();
    if (!reader.month_number(month)) return false;
    reader.separator();
    // A missing or unusable day still counts as a date: "2024-03" becomes 1 March 2024 at 0:00:00.
    if (!reader.day(day)) {
        day = 1;
        return true;
    }
    // The time is optional; when it fails, all three fields are 0 and the date stands.
    reader.time(hour, minute, second);
    return true;
}

// The asctime, RFC 1123 and RFC 850 forms, each beginning with a weekday name.
bool parse_http_form(DateReader& reader, int& year, int& month, int& day, int& hour,
                     int& minute, int& second) {
    std::string weekday;
    if (!reader.word(weekday)) return false;
    reader.separator();
    reader.skip_space();
    // month_name consumes a word even when it is no month, so the start of the day is remembered
    // for the second attempt.
    std::size_t after_weekday = reader.position();
    if (reader.month_name(month)) {
        // The asctime order puts the year last, as in "Sun Nov  6 08:49:37 1994".
        return reader.day(day) && reader.time(hour, minute, second) && reader.year(year);
    }
    reader.rewind(after_weekday);
    // Covers "Sun, 06 Nov 1994 08:49:37" and "Sunday, 06-Nov-94 08:49:37"; the separator calls
    // take either the blank or the hyphen, and year expands 94 to 1994.
    return reader.day(day) && reader.separator() && reader.month_name(month) &&
           reader.separator() && reader.year(year) && reader.time(hour, minute, second);
}

}  // namespace

// The casts keep only the low bits and check nothing, so callers must pass values that fit the
// fields. Inside the parentheses the names mean the parameters, not the members.
Date::Date(int year, int month, int day)
    : year(static_cast<uint16_t>(year)),
      month(static_cast<uint8_t>(month)),
      day(static_cast<uint8_t>(day)) {}

void Date::clear() {
    year = 0;
    month = 0;
    day = 0;
}

std::tm Date::to_tm() const {
    if (empty()) return empty_tm();
    std::tm tm{};
    tm.tm_mday = day;
    tm.tm_mon = month - 1;
    tm.tm_year = year - 1900;
    // With -1, mktime itself works out whether daylight time applies on that day.
    tm.tm_isdst = -1;
    return tm;
}

int Date::day_of_week() const {
    if (empty()) return 0;
    std::tm tm = to_tm();
    // Called for its side effect: mktime fills in tm_wday, which to_tm leaves at 0.
    std::mktime(&tm);
    return tm.tm_wday;
}

void Date::add_days(int n) {
    std::tm tm = to_tm();
    // The day may leave the month's range: 31 January plus 1 is day 32, which mktime turns into 1
    // February.
    tm.tm_mday += n;
    std::mktime(&tm);
    *this = Date(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
}

DateTime::DateTime(int year, int month, int day, int hour, int minute, int second)
    : year(static_cast<uint16_t>(year)),
      month(static_cast<uint8_t>(month)),
      day(static_cast<uint8_t>(day)),
      hour(static_cast<uint8_t>(hour)),
      minute(static_cast<uint8_t>(minute)),
      second(static_cast<uint8_t>(second)) {}

bool DateTime::empty() const {
    return year == 0 && month == 0 && day == 0 && hour == 0 && minute == 0 && second == 0;
}

void DateTime::clear() {
    *this = DateTime();
}

std::tm DateTime::to_tm() const {
    if (empty()) return empty_tm();
    std::tm tm{};
    tm.tm_mday = day;
    tm.tm_mon = month - 1;
    tm.tm_year = year - 1900;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    tm.tm_isdst = -1;
    return tm;
}

int32_t DateTime::to_time() const {
    std::tm tm = to_tm();
    std::time_t seconds = std::mktime(&tm);
    // Every moment before 1970 gives -1 too, so the result cannot tell it from a failure. The
    // empty value ends here as well, since its zeros stand for a day in 1899.
    if (seconds < 0 || seconds > INT32_MAX) return -1;
    return static_cast<int32_t>(seconds);
}

void DateTime::add_seconds(int32_t n) {
    std::tm tm = to_tm();
    // Whole days and the rest keep the fields far from int overflow.
    tm.tm_mday += n / 86400;
    // Division truncates toward zero, so both parts carry the sign of n: -90000 becomes -1 day and
    // -3600 seconds, and mktime accepts the negative fields.
    tm.tm_sec += n % 86400;
    std::mktime(&tm);
    *this = DateTime(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min,
                     tm.tm_sec);
}

DateTime DateTime::from_time(int32_t seconds) {
    DateTime result;
    // Time values count from 1970; an earlier moment has no calendar value here,
    // whatever the C library could make of it.
    if (seconds < 0) return result;
    std::time_t moment = seconds;
    std::tm tm{};
    bool converted;
    {
        CriticalSection& lock = localtime_lock();
        ScopedLock guard(lock);
        converted = localtime_r(&moment, &tm) != nullptr;
    }
    // tm holds nothing usable after a failed conversion, so the empty value is returned before its
    // fields are read.
    if (!converted) return result;
    return DateTime(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min,
                    tm.tm_sec);
}

Date date_plus_days(const Date& date, int n) {
    Date result = date;
    result.add_days(n);
    return result;
}

Date first_of_month(const Date& date) {
    return Date(date.year, date.month, 1);
}

Date first_of_year(const Date& date) {
    return Date(date.year, 1, 1);
}

Date last_of_year(const Date& date) {
    return Date(date.year, 12, 31);
}

Date last_of_month(const Date& date) {
    // Every month has a day 27, so stepping starts inside the month. For February 2023 it passes
    // 28, reaches 1 March and goes back one day to 28 February; leap years need no case of their
    // own.
    Date result(date.year, date.month, 27);
    do {
        result.add_days(1);
    } while (result.day != 1);
    result.add_days(-1);
    return result;
}

Date monday_of_week(const Date& date) {
    int weekday = date.day_of_week();
    // Sunday is 0 but ends the week, so it goes back 6 days; Wednesday, 3, goes back 2.
    return date_plus_days(date, weekday == 0 ? -6 : -(weekday - 1));
}

int compare_dates(const Date& a, const Date& b) {
    // The first field that differs decides; a result of 0 falls through to the next, smaller one.
    if (int c = compare_values(a.year, b.year)) return c;
    if (int c = compare_values(a.month, b.month)) return c;
    return compare_values(a.day, b.day);
}

std::string format_date(const Date& date) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%4d-%02d-%02d", date.year, date.month, date.day);
    return buffer;
}

int32_t datetime_difference(const DateTime& a, const DateTime& b) {
    // Unsigned subtraction wraps instead of overflowing.
    return static_cast<int32_t>(static_cast<uint32_t>(a.to_time()) - static_cast<uint32_t>(b.to_time()));
}

int compare_datetimes(const DateTime& a, const DateTime& b) {
    if (int c = compare_dates(a.date(), b.date())) return c;
    if (int c = compare_values(a.hour, b.hour)) return c;
    if (int c = compare_values(a.minute, b.minute)) return c;
    return compare_values(a.second, b.second);
}

DateTime now() {
    return DateTime::from_time(static_cast<int32_t>(std::time(nullptr)));
}

std::string format_datetime(const DateTime& value) {
    char buffer[48];
    std::snprintf(buffer, sizeof buffer, "%4d-%02d-%02d %2d:%02d:%02d", value.year, value.month,
                  value.day, value.hour, value.minute, value.second);
    return buffer;
}

bool parse_datetime(std::string_view text, DateTime& result) {
    // Clearing first means that each failing return below leaves the empty value in result.
    result.clear();
    if (text_equals_nocase(text, "now")) {
        result = now();
        return true;
    }
    DateReader reader(text);
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    // A colon at index 1 or 2 marks a time of day, as in "9:05" or "09:05". This must be tested
    // before the year, which would read the 9 as 2009.
    if (text.size() >= 3 && (text[1] == ':' || text[2] == ':')) {
        if (!reader.time(hour, minute, second)) return false;
        DateTime today = now();
        result = DateTime(today.year, today.month, today.day, hour, minute, second);
        return true;
    }
    bool parsed;
    if (reader.year(year)) {
        parsed = parse_date_form(reader, month, day, hour, minute, second);
    } else {
        // The failed year may have consumed space or digits, so the HTTP forms start again from
        // the beginning.
        reader.rewind(0);
        parsed = parse_http_form(reader, year, month, day, hour, minute, second);
    }
    if (!parsed) return false;
    result = DateTime(year, month, day, hour, minute, second);
    return true;
}

DateTime parse_datetime_value(std::string_view text) {
    DateTime result;
    // The result flag can be dropped because a failed parse leaves the empty value.
    parse_datetime(text, result);
    return result;
}

}  // namespace vesk
