#include "filtering/schedule.h"

#include <cstdio>

#include "foundation/text/text_util.h"

namespace vesk {

namespace {

constexpr const char* kDayNames[7] = {"sun", "mon", "tue", "wed", "thu", "fri", "sat"};

// Every day: Monday through Sunday, wrapping at the end of the week.
constexpr ScheduleRange kEveryDay{1, 0};
constexpr ScheduleRange kWholeDay{kFirstMinute, kLastMinute};

bool is_ascii_letter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// Reads the text of the "time" setting byte by byte. A read that finds nothing it can use
// gives false without flagging; a read that finds something malformed sets `error`.
class ScheduleReader {
public:
    explicit ScheduleReader(std::string_view text) : text_(text) {}

    bool at_end() const { return pos_ >= text_.size(); }
    bool error() const { return error_; }

    void skip() {
        while (!at_end() && is_ascii_space(text_[pos_])) ++pos_;
    }

    // Steps over c when it is the current byte.
    bool take(char c) {
        if (at_end() || text_[pos_] != c) return false;
        ++pos_;
        return true;
    }

    bool read_entry(ScheduleEntry& entry) {
        entry.days.clear();
        entry.minutes.clear();
        if (read_list(entry.days, &ScheduleReader::read_day)) {
            skip();
            if (take(':')) {
                if (!read_list(entry.minutes, &ScheduleReader::read_time)) {
                    error_ = true;
                    return false;
                }
            } else {
                entry.minutes.push_back(kWholeDay);
            }
            return true;
        }
        entry.days.assign(1, kEveryDay);
        return read_list(entry.minutes, &ScheduleReader::read_time);
    }

private:
    using ValueReader = bool (ScheduleReader::*)(int32_t&);

    // A range, then each ',' and a further range; a failure after ',' is an error.
    bool read_list(std::vector<ScheduleRange>& list, ValueReader read_value) {
        ScheduleRange range;
        if (!read_range(range, read_value)) return false;
        add_schedule_range(list, range);
        for (;;) {
            skip();
            if (!take(',')) return true;
            if (!read_range(range, read_value)) {
                error_ = true;
                return false;
            }
            add_schedule_range(list, range);
        }
    }

    // A value, optionally '-' and a second value (whose failure is an error).
    bool read_range(ScheduleRange& range, ValueReader read_value) {
        if (!(this->*read_value)(range.start)) return false;
        skip();
        if (!take('-')) {
            range.end = range.start;
            return true;
        }
        if (!(this->*read_value)(range.end)) {
            error_ = true;
            return false;
        }
        return true;
    }

    // A run of letters whose first two name a weekday ("mo", "Monday", "mondays").
    bool read_day(int32_t& day) {
        skip();
        size_t start = pos_;
        while (!at_end() && is_ascii_letter(text_[pos_])) ++pos_;
        if (pos_ == start) return false;
        if (pos_ - start >= 2) {
            char first = ascii_to_lower(text_[start]);
            char second = ascii_to_lower(text_[start + 1]);
            for (int32_t i = 0; i < 7; ++i) {
                if (kDayNames[i][0] == first && kDayNames[i][1] == second) {
                    day = i;
                    return true;
                }
            }
        }
        error_ = true;
        return false;
    }

    // Decimal digits after blanks; false (not flagged) when there are none.
    bool read_number(int32_t& value) {
        skip();
        size_t start = pos_;
        value = 0;
        while (!at_end() && is_digit(text_[pos_])) {
            if (value < 100000) value = value * 10 + (text_[pos_] - '0');
            ++pos_;
        }
        return pos_ != start;
    }

    // An hour (0..23), optionally ':' and a minute (0..59); the minute of the day.
    bool read_time(int32_t& minute_of_day) {
        int32_t hour;
        if (!read_number(hour)) return false;
        if (hour > 23) {
            error_ = true;
            return false;
        }
        int32_t minute = 0;
        skip();
        if (take(':')) {
            if (!read_number(minute) || minute > 59) {
                error_ = true;
                return false;
            }
        }
        minute_of_day = hour * 60 + minute;
        return true;
    }

    std::string_view text_;
    size_t pos_ = 0;
    bool error_ = false;
};

bool is_single(const std::vector<ScheduleRange>& list, const ScheduleRange& range) {
    return list.size() == 1 && list[0].start == range.start && list[0].end == range.end;
}

std::string day_name(int32_t day) {
    return day >= 0 && day < 7 ? kDayNames[day] : "";
}

std::string time_text(int32_t minute_of_day) {
    char text[32];
    std::snprintf(text, sizeof text, "%d:%02d", static_cast<int>(minute_of_day / 60),
                  static_cast<int>(minute_of_day % 60));
    return text;
}

std::string days_text(const std::vector<ScheduleRange>& days) {
    if (days.empty() || is_single(days, kEveryDay)) return "";
    std::string text;
    for (size_t i = 0; i < days.size(); ++i) {
        if (i > 0) text.append(",");
        text.append(day_name(days[i].start));
        if (days[i].end != days[i].start) text.append("-").append(day_name(days[i].end));
    }
    return text;
}

std::string minutes_text(const std::vector<ScheduleRange>& minutes) {
    if (minutes.empty() || is_single(minutes, kWholeDay)) return "";
    std::string text;
    for (size_t i = 0; i < minutes.size(); ++i) {
        if (i > 0) text.append(",");
        text.append(time_text(minutes[i].start));
        if (minutes[i].end != minutes[i].start) text.append("-").append(time_text(minutes[i].end));
    }
    return text;
}

}  // namespace

bool schedule_range_contains(const ScheduleRange& range, int32_t x) {
    if (range.start <= range.end) return range.start <= x && x <= range.end;
    return x >= range.start || x <= range.end;
}

void add_schedule_range(std::vector<ScheduleRange>& list, const ScheduleRange& range) {
    // A merge changes the last range, which may then join the one before it; merging on until
    // no neighbours join leaves a list that reads back from its text as it is.
    ScheduleRange added = range;
    while (!list.empty()) {
        const ScheduleRange& last = list.back();
        if (added.start != last.end && added.start != last.end + 1) break;
        // The merged range runs from the last one's start to the new one's end; it covers
        // both exactly when it still holds the last one's end and the new one's start.
        ScheduleRange merged{last.start, added.end};
        if (!schedule_range_contains(merged, last.end) || !schedule_range_contains(merged, added.start)) break;
        added = merged;
        list.pop_back();
    }
    list.push_back(added);
}

bool Schedule::parse(std::string_view text) {
    entries_.clear();
    ScheduleReader reader(text);
    while (!reader.at_end()) {
        ScheduleEntry entry;
        if (!reader.read_entry(entry)) break;
        entries_.push_back(std::move(entry));
        reader.skip();
        reader.take(';');
    }
    return !reader.error();
}

std::string Schedule::text() const {
    std::string text;
    for (size_t i = 0; i < entries_.size(); ++i) {
        std::string days = days_text(entries_[i].days);
        std::string minutes = minutes_text(entries_[i].minutes);
        std::string part = days;
        if (!days.empty() && !minutes.empty()) part.append(": ").append(minutes);
        if (days.empty()) part = minutes;
        if (part.empty()) {
            // An entry that writes nothing covers the whole week, so the schedule is always
            // active, which the empty text says; writing the other entries alone would narrow it.
            if (!entries_[i].days.empty() && !entries_[i].minutes.empty()) return "";
            continue;
        }
        text.append(part);
        if (i + 1 < entries_.size()) text.append("; ");
    }
    return text;
}

bool Schedule::is_active(const DateTime& when) const {
    if (entries_.empty()) return true;
    return is_active_at(when.date().day_of_week(), when.hour * 60 + when.minute);
}

bool Schedule::is_active_at(int32_t day, int32_t minute) const {
    for (const ScheduleEntry& entry : entries_) {
        bool day_held = false;
        for (const ScheduleRange& range : entry.days) {
            if (schedule_range_contains(range, day)) {
                day_held = true;
                break;
            }
        }
        if (!day_held) continue;
        for (const ScheduleRange& range : entry.minutes) {
            if (schedule_range_contains(range, minute)) return true;
        }
    }
    return false;
}

void Schedule::add_entry(const std::vector<ScheduleRange>& days, const std::vector<ScheduleRange>& minutes) {
    entries_.push_back(ScheduleEntry{days, minutes});
}

}  // namespace vesk
