/*
 * Collects transferred byte counts in a table for the current day and keeps that day in a text
 * file. add_transfer fills the table and marks it dirty; the flush job, a change of day or a
 * change of directory leads to save, which rewrites the whole file. Each day's existing file is
 * therefore loaded before counting goes on. The job's lock is taken before lock_, and lock_ is
 * re-entrant because the steps call one another while holding it.
 */
#include "server/traffic_logger.h"

#include <charconv>
#include <cmath>

#include "foundation/io/buffered_stream.h"
#include "foundation/io/directory_iterator.h"
#include "foundation/io/file_stream.h"
#include "foundation/io/file_system.h"
#include "foundation/io/path.h"
#include "foundation/io/stream.h"
#include "foundation/runtime/log_proxy.h"
#include "foundation/text/text_util.h"

namespace vesk {

TrafficLogger traffic_logger;

namespace {

// Traffic files of years in this range are candidates for deletion.
constexpr int kOldestFileYear = 2000;
constexpr int kNewestFileYear = 2100;
// Flush ticks before the job slows down, and the slower stride after them.
constexpr uint32_t kEagerFlushTicks = 199;
constexpr uint32_t kSlowFlushStride = 32;

// A text of a record line kept on that line: a host or user name carrying a line break
// would otherwise split its record and forge the next one.
std::string on_one_line(std::string_view text) {
    std::string line(text);
    for (char& c : line) {
        if (c == '\r' || c == '\n') c = ' ';
    }
    return line;
}

// "%0*d" of a non-negative value.
std::string zero_padded(int value, size_t width) {
    // Pads 7 to "07" for width 2; a value with more digits than the width is kept whole.
    std::string digits = format_int(value);
    if (digits.size() >= width) return digits;
    return std::string(width - digits.size(), '0') + digits;
}

bool write_field(Stream& writer, std::string_view key, std::string_view value) {
    std::string line(key);
    line.append(" = ").append(on_one_line(value));
    return writer.write_line(line);
}

}  // namespace

std::string format_traffic_amount(double amount) {
    if (amount < 1) return {};
    return format_double(amount, 0, 0);
}

// With 10 in hour 0 and 20 in hour 2 the text is "30:10,,20". Removing the trailing commas stops
// at the colon at the latest, so the text never runs empty.
std::string format_hourly_stats(const HourlyStats& stats) {
    std::string text = format_traffic_amount(stats.total);
    text += ':';
    for (size_t hour = 0; hour < stats.hours.size(); ++hour) {
        if (hour > 0) text += ',';
        text += format_traffic_amount(stats.hours[hour]);
    }
    while (text.back() == ',') text.pop_back();
    return text;
}

// Reads "30:10,,20" as 10, 0 and 20 for the first three hours and sums them to 30. Only digits
// count, so "1.5" would read as 15 and a minus sign is lost.
void parse_hourly_stats(std::string_view text, HourlyStats& stats) {
    stats.clear();
    size_t colon = text.find(':');
    size_t hour = 0;
    // The digits of an hour (anything else in it is skipped) are converted once, correctly
    // rounded, so that an amount written in full reads back as the same number however long;
    // one beyond any double reads as infinite.
    std::string digits;
    auto take_hour = [&] {
        // An hour without digits keeps the 0 from clear.
        if (digits.empty()) return;
        const auto result = std::from_chars(digits.data(), digits.data() + digits.size(), stats.hours[hour]);
        // from_chars leaves its target unchanged when the value is out of range, so the infinity
        // is set by hand.
        if (result.ec == std::errc::result_out_of_range) stats.hours[hour] = HUGE_VAL;
        digits.clear();
    };
    for (size_t i = colon == std::string_view::npos ? 0 : colon + 1; i < text.size(); ++i) {
        char c = text[i];
        if (c >= '0' && c <= '9') {
            digits += c;
        } else if (c == ',') {
            take_hour();
            // Stops at the comma after the last hour; further values are ignored and hours is not
            // indexed past its end.
            if (++hour == stats.hours.size()) break;
        }
    }
    // The last hour has no comma behind it, so its digits are still waiting here.
    if (hour < stats.hours.size()) take_hour();
    stats.sum();
}

// 7 March 2024 gives "traffic20240307"; delete_old_files relies on the year standing at offset 7.
std::string traffic_file_name(const Date& date) {
    return "traffic" + zero_padded(date.year, 4) + zero_padded(date.month, 2) + zero_padded(date.day, 2);
}

bool write_traffic_record(const TrafficRow& row, Stream& writer) {
    if (!write_field(writer, "host", row.host)) return false;
    // The user and category lines are left out when they have nothing to tell; the amount lines
    // are written even when their value is empty.
    if (!is_local_client(row.client) && !write_field(writer, "user", row.client)) return false;
    if (!row.category.empty() && !write_field(writer, "category", row.category)) return false;
    return write_field(writer, "read", format_hourly_stats(row.read)) &&
           write_field(writer, "written", format_hourly_stats(row.written)) &&
           write_field(writer, "connects", format_traffic_amount(row.connects)) && writer.write_line("");
}

bool write_traffic_file(TrafficTable& table, Stream& writer, const Date& date) {
    if (!date.empty()) table.set_row_dates(date);
    for (const TrafficRow& row : table.rows()) {
        if (!write_traffic_record(row, writer)) return false;
    }
    return true;
}

bool read_traffic_record(TrafficRow& row, Stream& reader) {
    row.clear();
    bool has_key = false;
    std::string line;
    std::string key;
    std::string value;
    while (reader.read_line(line)) {
        const std::string_view text = trim_view(line);
        // Trimmed first, so a line of blanks also ends a record.
        if (text.empty()) {
            if (has_key) return true;
            continue;
        }
        // A line that does not split into key and value is skipped and does not make the record
        // count as started.
        if (!split_key_value(text, key, value)) continue;
        has_key = true;
        if (key == "host") {
            row.host = value;
        } else if (key == "user" || key == "client") {
            row.client = traffic_client_key(value);
        } else if (key == "category") {
            row.category = value;
        } else if (key == "read") {
            parse_hourly_stats(value, row.read);
        } else if (key == "written") {
            parse_hourly_stats(value, row.written);
        } else if (key == "connects") {
            row.connects = to_double(value, 0);
        }
    }
    // The input may end without the closing empty line; the record read so far still counts.
    return has_key;
}

// Ticks 1 to 199 cover about the first ten minutes; the next flush is at tick 224, the first later
// multiple of 32, and then one comes about every 99 seconds.
bool TrafficFlushJob::flushes_at(uint32_t tick) { return tick <= kEagerFlushTicks || tick % kSlowFlushStride == 0; }

void TrafficFlushJob::run() {
    if (flushes_at(++ticks_)) logger_->flush();
}

TrafficLogger::TrafficLogger(Clock clock)
    : clock_(clock ? clock : now), table_(compare_rows_by_host_and_client) {
    day_ = clock_().date();
}

TrafficLogger::~TrafficLogger() { close(); }

void TrafficLogger::set_clock(Clock clock) {
    ScopedLock guard(lock_);
    clock_ = clock ? clock : now;
}

void TrafficLogger::add_transfer(const std::string& host, const std::string& user, const std::string& category,
                                 double read_bytes, double written_bytes) {
    if (host.empty() || (read_bytes < 1 && written_bytes < 1)) return;
    ScopedLock guard(lock_);
    // The clock is read once, so that day and hour belong to the same moment even around midnight.
    // The roll comes before the add, or the bytes would land in the old day's table.
    DateTime moment = clock_();
    roll_to(moment.date());
    table_.add(moment.hour, host, user, category, read_bytes, written_bytes);
    dirty_ = true;
}

void TrafficLogger::set_directory(const std::string& directory) {
    // Held across the change and the job's schedule, so that two changes never interleave.
    ScopedLock job_guard(flush_job_.lock());
    {
        ScopedLock guard(lock_);
        // save writes to directory_, so it has to run before the directory is replaced.
        if (has_pending()) save();
        directory_ = directory;
        if (!directory_.empty()) {
            if (day_.day % 4 == 1) delete_old_files();
            load_day();
        }
    }
    // lock_ is already released here; a run of the flush job takes it in flush.
    if (directory.empty()) {
        flush_job_.cancel();
    } else {
        // The job is copied into the callback, which is mutable so that this copy can keep its
        // tick count from run to run.
        flush_job_.schedule(kTrafficFlushPeriodMs, [job = TrafficFlushJob(this)]() mutable { job.run(); });
    }
}

void TrafficLogger::close() { set_directory(""); }

std::string TrafficLogger::directory() {
    ScopedLock guard(lock_);
    return directory_;
}

bool TrafficLogger::flush() {
    ScopedLock guard(lock_);
    // Rolling first gives the old day's counts to the old day's file; what is still pending
    // afterwards, a held day included, is saved below.
    roll_day();
    if (!has_pending()) return true;
    return save();
}

void TrafficLogger::roll_day() {
    ScopedLock guard(lock_);
    roll_to(clock_().date());
}

void TrafficLogger::roll_to(const Date& today) {
    // Any other date rolls the table, an earlier one too when the clock is set back.
    if (compare_dates(today, day_) == 0) return;
    // save also returns false when today's file was written but the held day failed again. dirty_
    // is then false, and the held day must not be overwritten by a table that is already on disk.
    if (has_pending() && !save() && dirty_) {
        // The old day is kept until its file can be written; an older day still waiting
        // then is given up, so that a long outage holds no more than one day.
        unsaved_day_ = UnsavedDay{day_, table_};
        dirty_ = false;
    }
    // load_day reads the file of day_, so the date is set first.
    day_ = today;
    load_day();
}

void TrafficLogger::load_day() {
    if (directory_.empty()) {
        table_.clear();
    } else {
        // Brings back what was counted earlier that day, for instance before a restart; otherwise
        // the next save would replace those figures.
        table_.load_day(directory_, day_);
    }
}

std::string TrafficLogger::file_path(const Date& date) const {
    return join_path(directory_, traffic_file_name(date));
}

bool TrafficLogger::save() {
    ScopedLock guard(lock_);
    // While the logger is off there is no directory to keep the day in.
    if (directory_.empty()) {
        dirty_ = false;
        unsaved_day_.reset();
        return true;
    }
    // The held day and the current one are written independently, so a failure of one does not
    // keep the other from its file.
    if (unsaved_day_ && write_day_file(unsaved_day_->day, unsaved_day_->table)) unsaved_day_.reset();
    // Counts that could not be written stay pending, together with those that arrive
    // meanwhile, until a save gets through.
    dirty_ = !write_day_file(day_, table_);
    return !dirty_ && !unsaved_day_;
}

bool TrafficLogger::write_day_file(const Date& date, TrafficTable& table) {
    std::string path = file_path(date);
    std::string temp_path = path + ".tmp";
    std::string error;
    bool written = false;
    {
        FileStream file(temp_path, kFileModeRewrite);
        if (file.is_open()) {
            BufferedStream writer(&file, false);
            // The buffer is flushed before the file is closed, as the last records may still be in
            // it.
            written = write_traffic_file(table, writer, date) && writer.flush();
            if (!written) error = file.last_error_text();
            file.close();
            // Closing can bring up a late write error, so the file counts as complete only after
            // this check.
            if (written && file.error_code() != 0) {
                written = false;
                error = file.last_error_text();
            }
        } else {
            error = file.last_error_text();
        }
    }
    // The stream's scope has ended, so the file is closed when it is renamed.
    if (written) written = rename_file(temp_path, path);
    if (!written) {
        delete_file(temp_path);
        // Logged once until a write succeeds again, as a failing disk would otherwise add a line
        // with every flush.
        if (!save_failed_) log_error_detail("Failed to save traffic file " + path, error);
        save_failed_ = true;
        return false;
    }
    save_failed_ = false;
    return true;
}

void TrafficLogger::delete_old_files() {
    ScopedLock guard(lock_);
    log_debug("Checking old traffic files in " + directory_);
    DirectoryIterator listing(directory_);
    DirEntry entry;
    while (listing.next(entry)) {
        const std::string& name = entry.name();
        if (!text_starts_with(name, "traffic")) continue;
        // The prefix guarantees seven characters, so substr cannot throw; a name without a year
        // gives 0 and is passed over by the range check.
        int32_t year = to_int(std::string_view(name).substr(7, 4), 0);
        // With a day in 2024, files of 2023 and 2024 stay and those of 2022 go.
        if (year < kOldestFileYear || year > kNewestFileYear || year >= day_.year - 1) continue;
        std::string path = join_path(directory_, name);
        if (delete_file(path)) global_log.log(kLogInfo, "Deleted old traffic file " + path);
    }
}

Date TrafficLogger::day() {
    ScopedLock guard(lock_);
    return day_;
}

// The copy is made under the lock, so the caller can read it while counting goes on.
TrafficTable TrafficLogger::table_copy() {
    ScopedLock guard(lock_);
    return table_;
}

}  // namespace vesk
