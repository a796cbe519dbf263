#include "foundation/ftp/ftp_list_parser.h"

#include <ctime>

namespace vesk {
namespace {

constexpr int64_t kSecondsPerDay = 86400;
// A listed date this far in the past, or any in the future, belongs to the guessed year.
constexpr int64_t kYearGuessWindow = 30240000;  // 350 days

// Days from 1970-01-01 to a Gregorian date; month counts from 0 and may lie outside 0..11.
int64_t days_from_civil(int64_t year, int64_t month, int64_t day) {
    int64_t carry = month >= 0 ? month / 12 : (month - 11) / 12;
    year += carry;
    int64_t m = month - carry * 12 + 1;  // 1..12
    // Count years from March so that the leap day ends the year.
    int64_t y = m <= 2 ? year - 1 : year;
    int64_t era = (y >= 0 ? y : y - 399) / 400;
    int64_t year_of_era = y - era * 400;
    int64_t day_of_year = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    int64_t day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
    return era * 146097 + day_of_era - 719468;
}

// Seconds from 1970-01-01 00:00 to 00:00 of a date, cut to 32 bits.
int32_t day_count(int64_t year, int64_t month, int64_t day) {
    return static_cast<int32_t>(days_from_civil(year, month, day) * kSecondsPerDay);
}

int64_t year_of(int64_t seconds) {
    int64_t days = seconds >= 0 ? seconds / kSecondsPerDay : (seconds - kSecondsPerDay + 1) / kSecondsPerDay;
    int64_t year = 1970 + days / 366;
    while (days_from_civil(year + 1, 0, 1) <= days) ++year;
    while (days_from_civil(year, 0, 1) > days) --year;
    return year;
}

// The offset between the day count and the system clock.
int32_t time_base() {
    static const int32_t base = [] {
        std::time_t zero = 0;
        std::tm fields{};
        if (gmtime_r(&zero, &fields) == nullptr) return int32_t{0};
        int64_t epoch = days_from_civil(fields.tm_year + 1900, fields.tm_mon, fields.tm_mday) * kSecondsPerDay +
                        fields.tm_hour * 3600 + fields.tm_min * 60 + fields.tm_sec;
        return static_cast<int32_t>(-epoch);
    }();
    return base;
}

// A time of day on a day, in the wrap-around 32-bit arithmetic of the time values (the fields
// come from the server and may hold any number).
int32_t time_on_day(int64_t hour, int64_t minute, int32_t day) {
    uint32_t seconds = static_cast<uint32_t>(hour) * 3600u + static_cast<uint32_t>(minute) * 60u +
                       static_cast<uint32_t>(day) + static_cast<uint32_t>(time_base());
    return static_cast<int32_t>(seconds);
}

// The day count of month and day in the first year, from last year on, whose date lies less
// than 350 days before now (a future date counts as less).
int32_t guess_year(int32_t now, int month, int day) {
    int64_t current_year = year_of(now);
    for (int64_t year = current_year - 1; year <= current_year + 99; ++year) {
        int32_t count = day_count(year, month, day);
        if (int64_t{now} - count < kYearGuessWindow) return count;
    }
    return day_count(current_year, month, day);
}

// Each byte's value minus '0' accumulated in decimal; the bytes are not checked.
int32_t number_of(const char* bytes, size_t n) {
    uint32_t value = 0;
    for (size_t i = 0; i < n; ++i) value = value * 10 + static_cast<uint32_t>(bytes[i] - '0');
    return static_cast<int32_t>(value);
}

// 0..11 for a three-byte month name in lower, upper or mixed case; -1 otherwise.
int month_of(const char* bytes, size_t n) {
    static const char kMonths[] = "janfebmaraprmayjunjulaugsepoctnovdec";
    if (n != 3) return -1;
    for (int month = 0; month < 12; ++month) {
        bool match = true;
        for (int i = 0; i < 3 && match; ++i) {
            char expected = kMonths[month * 3 + i];
            match = bytes[i] == expected || bytes[i] == expected - 'a' + 'A';
        }
        if (match) return month;
    }
    return -1;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

int parse_eplf(FtpListLine& result, const char* line, size_t length) {
    size_t tab = 1;
    while (tab < length && line[tab] != '\t') ++tab;
    if (tab == length) return 0;
    size_t fact = 1;
    for (size_t i = 1; i < tab; ++i) {
        if (line[i] != ',') continue;
        if (i > fact) {
            const char* value = line + fact + 1;
            size_t value_length = i - fact - 1;
            switch (line[fact]) {
            case '/': result.directory_mark = true; break;
            case 'r': result.file_mark = true; break;
            case 's':
                result.has_size = true;
                result.size = number_of(value, value_length);
                break;
            case 'm':
                result.time_kind = kFtpTimeExact;
                result.time = static_cast<int32_t>(static_cast<uint32_t>(number_of(value, value_length)) +
                                                   static_cast<uint32_t>(time_base()));
                break;
            default: break;
            }
        }
        fact = i + 1;
    }
    result.name_start = tab + 1;
    result.name_length = length - tab - 1;
    return 1;
}

// Blank-separated fields of a UNIX line.
class FieldCursor {
public:
    FieldCursor(const char* line, size_t length) : line_(line), length_(length) {}

    // The next field; false when only blanks are left.
    bool next(const char*& start, size_t& n) {
        while (position_ < length_ && line_[position_] == ' ') ++position_;
        if (position_ == length_) return false;
        size_t begin = position_;
        while (position_ < length_ && line_[position_] != ' ') ++position_;
        start = line_ + begin;
        n = position_ - begin;
        return true;
    }
    size_t position() const { return position_; }

private:
    const char* line_;
    size_t length_;
    size_t position_ = 0;
};

int parse_unix(FtpListLine& result, const char* line, size_t length, int32_t now) {
    switch (line[0]) {
    case 'd': result.directory_mark = true; break;
    case '-': result.file_mark = true; break;
    case 'l': result.directory_mark = result.file_mark = true; break;
    default: break;
    }
    FieldCursor fields(line, length);
    const char* field = nullptr;
    size_t n = 0;
    if (!fields.next(field, n)) return 0;  // permissions
    if (!fields.next(field, n)) return 0;  // link count, or "folder" standing for the owner too
    bool folder = n == 6 && field[0] == 'f';
    if (!folder && !fields.next(field, n)) return 0;  // owner
    if (!fields.next(field, n)) return 0;
    int32_t size = number_of(field, n);
    int month = -1;
    for (;;) {
        if (!fields.next(field, n)) return 0;
        month = month_of(field, n);
        if (month >= 0) break;
        size = number_of(field, n);  // the field before was the group
    }
    if (!fields.next(field, n)) return 0;
    int day = number_of(field, n);
    if (!fields.next(field, n)) return 0;
    if ((n == 4 && field[1] == ':') || (n == 5 && field[2] == ':')) {
        size_t colon = n == 4 ? 1 : 2;
        int32_t hour = number_of(field, colon);
        int32_t minute = number_of(field + colon + 1, n - colon - 1);
        result.time_kind = kFtpTimeMinute;
        result.time = time_on_day(hour, minute, guess_year(now, month, day));
    } else if (n < 4) {
        return 0;
    } else {
        result.time_kind = kFtpTimeDay;
        result.time = time_on_day(0, 0, day_count(number_of(field, n), month, day));
    }
    if (fields.position() >= length) return 0;  // nothing after the date: no name
    result.name_start = fields.position() + 1;
    result.name_length = length - result.name_start;
    result.has_size = true;
    result.size = size;

    std::string_view name(line + result.name_start, result.name_length);
    if (line[0] == 'l') {
        size_t arrow = name.find(" -> ");
        if (arrow != std::string_view::npos) result.name_length = arrow;
    }
    if ((line[1] == ' ' || line[1] == '[') && result.name_length > 3 && name.substr(0, 3) == "   ") {
        result.name_start += 3;
        result.name_length -= 3;
    }
    return 1;
}

// Steps through a VMS or MS-DOS line; every step fails at the end of the line.
class Scanner {
public:
    Scanner(const char* line, size_t length, size_t position)
        : line_(line), length_(length), position_(position) {}

    bool at_end() const { return position_ >= length_; }
    char peek() const { return line_[position_]; }
    size_t position() const { return position_; }
    void step() { ++position_; }

    // The bytes up to the first of the stop bytes, which is not consumed.
    bool until(const char* stops, const char*& start, size_t& n) {
        size_t begin = position_;
        while (position_ < length_ && !is_stop(line_[position_], stops)) ++position_;
        if (position_ >= length_) return false;
        start = line_ + begin;
        n = position_ - begin;
        return true;
    }
    bool number_until(const char* stops, int32_t& value) {
        const char* start = nullptr;
        size_t n = 0;
        if (!until(stops, start, n)) return false;
        value = number_of(start, n);
        return true;
    }
    // Skips a run of c; false when that reaches the end.
    bool skip(char c) {
        while (position_ < length_ && line_[position_] == c) ++position_;
        return position_ < length_;
    }
    // Skips bytes other than a blank; false when that reaches the end.
    bool skip_field() {
        while (position_ < length_ && line_[position_] != ' ') ++position_;
        return position_ < length_;
    }

private:
    static bool is_stop(char c, const char* stops) {
        for (; *stops != '\0'; ++stops) {
            if (c == *stops) return true;
        }
        return false;
    }

    const char* line_;
    size_t length_;
    size_t position_;
};

int parse_vms(FtpListLine& result, const char* line, size_t length, size_t semicolon) {
    result.name_start = 0;
    result.name_length = semicolon;
    std::string_view name(line, semicolon);
    if (name.size() > 4 && name.substr(name.size() - 4) == ".DIR") {
        result.name_length -= 4;
        result.directory_mark = true;
    } else {
        result.file_mark = true;
    }
    Scanner scan(line, length, semicolon);
    if (!scan.skip_field() || !scan.skip(' ') || !scan.skip_field() || !scan.skip(' ')) return 0;
    int32_t day = 0, year = 0, hour = 0, minute = 0;
    const char* month_text = nullptr;
    size_t month_length = 0;
    if (!scan.number_until("-", day) || !scan.skip('-')) return 0;
    if (!scan.until("-", month_text, month_length)) return 0;
    int month = month_of(month_text, month_length);
    if (month < 0) return 0;
    scan.step();
    if (!scan.number_until(" ", year) || !scan.skip(' ')) return 0;
    if (!scan.number_until(":", hour) || !scan.skip(':')) return 0;
    if (!scan.number_until(": ", minute)) return 0;
    result.time_kind = kFtpTimeMinute;
    result.time = time_on_day(hour, minute, day_count(year, month, day));
    return 1;
}

int parse_msdos(FtpListLine& result, const char* line, size_t length) {
    Scanner scan(line, length, 0);
    int32_t month = 0, day = 0, year = 0, hour = 0, minute = 0;
    if (!scan.number_until("-", month) || !scan.skip('-')) return 0;
    if (!scan.number_until("-", day) || !scan.skip('-')) return 0;
    if (!scan.number_until(" ", year)) return 0;
    if (year < 50) year += 2000;
    if (year < 1000) year += 1900;
    if (!scan.skip(' ')) return 0;
    if (!scan.number_until(":", hour) || !scan.skip(':')) return 0;
    if (!scan.number_until("AP", minute)) return 0;
    int64_t hour_of_day = hour == 12 ? 0 : hour;
    if (scan.peek() == 'P') hour_of_day += 12;
    scan.step();
    if (!scan.at_end() && scan.peek() == 'M') scan.step();
    if (!scan.skip(' ')) return 0;
    // "<DIR>" marks a directory; anything else is the size of a file.
    bool directory = scan.peek() == '<';
    size_t field = scan.position();
    if (!scan.skip_field()) return 0;
    if (directory) {
        result.directory_mark = true;
    } else {
        result.file_mark = true;
        result.has_size = true;
        result.size = number_of(line + field, scan.position() - field);
    }
    if (!scan.skip(' ')) return 0;
    result.name_start = scan.position();
    result.name_length = length - scan.position();
    result.time_kind = kFtpTimeMinute;
    result.time = time_on_day(hour_of_day, minute, day_count(year, int64_t{month} - 1, day));
    return 1;
}

}  // namespace

int parse_ftp_list_line_at(FtpListLine& result, const char* line, size_t length, int32_t now) {
    result = FtpListLine{};
    if (length < 2) return 0;
    switch (line[0]) {
    case '+': return parse_eplf(result, line, length);
    case 'b':
    case 'c':
    case 'd':
    case 'l':
    case 'p':
    case 's':
    case '-': return parse_unix(result, line, length, now);
    default: break;
    }
    std::string_view text(line, length);
    size_t semicolon = text.find(';');
    if (semicolon != std::string_view::npos) return parse_vms(result, line, length, semicolon);
    if (is_digit(line[0])) return parse_msdos(result, line, length);
    return 0;
}

int parse_ftp_list_line(FtpListLine& result, const char* line, size_t length) {
    return parse_ftp_list_line_at(result, line, length, static_cast<int32_t>(std::time(nullptr)));
}

}  // namespace vesk
