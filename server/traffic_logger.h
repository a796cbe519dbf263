#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "foundation/runtime/critical_section.h"
#include "foundation/runtime/timed_job.h"
#include "foundation/text/date_time.h"
#include "server/traffic_row.h"
#include "server/traffic_table.h"

namespace vesk {

class Stream;

// Period of the traffic flush job in milliseconds.
constexpr uint32_t kTrafficFlushPeriodMs = 3100;

// The traffic file format. Records of "host = ", "user = " (not for a local client),
// "category = " (when known), "read = ", "written = " and "connects = " lines, each record
// ended by an empty line; every line ended by CR LF. All functions may run on any thread.

// "" below 1, otherwise the whole number ("%0.0f").
std::string format_traffic_amount(double amount);
// The amount text of the total, ":", then the 24 hourly amount texts joined by ",", with
// the commas left at the end removed (":" alone for an empty day).
std::string format_hourly_stats(const HourlyStats& stats);
// Reads the hourly values after the first ":" (from the start without one): digits build
// the current hour's value, "," moves to the next hour, anything else is skipped; the
// total becomes the sum of the hours (the written total is not read).
void parse_hourly_stats(std::string_view text, HourlyStats& stats);
// "traffic%04d%02d%02d" of the date.
std::string traffic_file_name(const Date& date);
// Writes one record of the row; false at the first line that could not be written.
bool write_traffic_record(const TrafficRow& row, Stream& writer);
// Dates every row with date when it is not empty, then writes a record per row in the
// table's order; false at the first line that could not be written.
bool write_traffic_file(TrafficTable& table, Stream& writer, const Date& date);
// Clears the row (keeping its date) and reads one record up to its empty line or the end
// of the input; empty lines before the first key line are skipped. True when the record
// held at least one key line.
bool read_traffic_record(TrafficRow& row, Stream& reader);

class TrafficLogger;

// The flush job, run every 3.1 s on the timer thread: it saves the logger's table at every
// tick during the first 199 ticks after the logger started, then at every 32nd tick. Each
// start of the logger schedules a fresh one, whose tick count starts at 0.
class TrafficFlushJob {
public:
    explicit TrafficFlushJob(TrafficLogger* logger) : logger_(logger) {}
    void run();
    // Whether the job's tick-th run (counted from 1) flushes the logger.
    static bool flushes_at(uint32_t tick);

private:
    TrafficLogger* logger_;
    uint32_t ticks_ = 0;
};

// Counts the bytes the proxy exchanges with servers per target host, client and category,
// hour by hour, in a table of the current day, and keeps it in the day's traffic file in
// the data directory. Every operation takes the logger's (re-entrant) lock, which comes
// before the category dictionary's and the URL list lock; the flush job takes it. Any thread.
class TrafficLogger {
public:
    using Clock = DateTime (*)();

    // An idle logger (no directory) on the day the clock gives; a test may give its own
    // clock, otherwise the local time.
    explicit TrafficLogger(Clock clock = nullptr);
    // Replaces the clock (null: the local time), so that a test of the process-wide logger
    // counts on a day that does not end under it.
    void set_clock(Clock clock);
    // close.
    ~TrafficLogger();
    TrafficLogger(const TrafficLogger&) = delete;
    TrafficLogger& operator=(const TrafficLogger&) = delete;

    // Counts one hand-off (a server connection's or a tunnel's byte counts) in the current
    // hour; nothing for an empty host or when both amounts are below 1.
    void add_transfer(const std::string& host, const std::string& user, const std::string& category,
                      double read_bytes, double written_bytes);
    // Saves what is pending to the directory in use, then starts on directory: deletes the
    // traffic files of years before the previous one on the 1st, 5th, 9th, ... of a month,
    // loads the day's file and schedules the flush job. The empty text stops the logger.
    void set_directory(const std::string& directory);
    // set_directory("").
    void close();
    // The directory in use ("" while the logger is off).
    std::string directory();
    // roll_day, then save when counts are pending (counted since the last successful
    // save); true unless a save failed.
    bool flush();

    // Inner steps, called with the lock held (or taking it again, which is allowed).
    // When the clock shows another day: saves the old day when counts are pending and loads
    // the new day. An old day that cannot be saved is held and saved with the next save.
    void roll_day();
    // Writes the table to the day's file (and a held earlier day to its own); true when
    // every file was written. Counts that could not be written stay pending for the next
    // save. While off nothing is written and nothing stays pending.
    bool save();
    // Deletes traffic files whose year (2000..2100) lies before the previous year.
    void delete_old_files();

    // The day the table holds and a copy of the table, for tests and diagnostics.
    Date day();
    TrafficTable table_copy();

private:
    // A day whose counts could not be saved when the clock moved on.
    struct UnsavedDay {
        Date day;
        TrafficTable table;
    };

    std::string file_path(const Date& date) const;
    bool has_pending() const { return dirty_ || unsaved_day_.has_value(); }
    // Writes the table to the date's file through a temporary file beside it that replaces
    // the old file only when complete, so that the day's earlier figures survive a crash
    // at any moment. True when written; the first failure of a streak logs ERROR
    // "Failed to save traffic file " + path.
    bool write_day_file(const Date& date, TrafficTable& table);
    // roll_day with the date already read from the clock.
    void roll_to(const Date& today);
    // Replaces the table by the day's file (an empty table while off).
    void load_day();

    CriticalSection lock_;
    Clock clock_;
    std::string directory_;
    Date day_;
    // Set by every counted hand-off, cleared by a successful save.
    bool dirty_ = false;
    bool save_failed_ = false;
    TrafficTable table_;
    std::optional<UnsavedDay> unsaved_day_;
    TimedJobHandle flush_job_;
};

// The process-wide traffic logger.
extern TrafficLogger traffic_logger;

}  // namespace vesk
