#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/text/date_time.h"

namespace vesk {

// Days are 0 Sunday .. 6 Saturday, minutes 0 (0:00) .. 1439 (23:59); both ends are
// inclusive, and a range whose start lies after its end wraps over the end of the week or
// of the day.
struct ScheduleRange {
    int32_t start = 0;
    int32_t end = 0;
};

// The first and last minute of a day.
constexpr int32_t kFirstMinute = 0;
constexpr int32_t kLastMinute = 1439;

// One window of a schedule: the days it covers and, on those days, the minutes.
struct ScheduleEntry {
    std::vector<ScheduleRange> days;
    std::vector<ScheduleRange> minutes;
};

// Whether x lies in the range, wrapping when start > end.
bool schedule_range_contains(const ScheduleRange& range, int32_t x);

// Appends the range, or merges it into the last one when it starts at (or right after) the
// last one's end and the merged range still covers both; a wrapping range is therefore never
// merged into a smaller one. A merged range is merged on into the one before it in the same
// way, so that no two neighbours of the list would merge.
void add_schedule_range(std::vector<ScheduleRange>& list, const ScheduleRange& range);

// The weekly time windows in which a filter is active, read from and written to the text of
// the "time" setting ("mon-fri: 8:00-12:00,13:00-17:30; sat: 9-12"). No entries means always
// active. A plain value, owned by its filter; no locking.
class Schedule {
public:
    // Empties the schedule and reads the text; false when it is malformed, keeping the
    // entries read before the fault.
    bool parse(std::string_view text);
    // The text form; "" for an empty schedule or one that covers every minute.
    std::string text() const;

    // True for an empty schedule; otherwise is_active_at of the weekday and minute of day.
    bool is_active(const DateTime& when) const;
    // True when some entry has a day range holding the day and a minute range holding the
    // minute.
    bool is_active_at(int32_t day, int32_t minute) const;

    // Appends an entry with copies of both lists.
    void add_entry(const std::vector<ScheduleRange>& days, const std::vector<ScheduleRange>& minutes);
    void clear() { entries_.clear(); }
    bool empty() const { return entries_.empty(); }
    const std::vector<ScheduleEntry>& entries() const { return entries_; }

private:
    std::vector<ScheduleEntry> entries_;
};

}  // namespace vesk
