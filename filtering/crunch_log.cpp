/*
 * Appends records of named fields to a text file that several threads share. A record's path is
 * write_record: begin_record takes the lock, write_field adds the lines, and end_record flushes,
 * counts and unlocks. When the size check finds the file full, it is closed, handed to
 * rotate_log_file and reopened under the same name, all with the lock held.
 */
#include "filtering/crunch_log.h"

#include "foundation/runtime/file_log.h"
#include "foundation/runtime/log_proxy.h"
#include "foundation/runtime/thread.h"

namespace vesk {

namespace {

constexpr size_t kFieldNameWidth = 15;
constexpr int kRecordsBetweenSizeChecks = 128;

bool is_line_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

}  // namespace

std::string crunch_field_line(std::string_view name, std::string_view value) {
    std::string line(name);
    if (value.empty()) return line;
    if (line.size() < kFieldNameWidth) line.append(kFieldNameWidth - line.size(), ' ');
    line += " = ";
    bool in_space = true;  // drops the blanks in front
    // A blank is written where a run starts, so "\r\n a\t\tb " becomes "a b " with one blank left
    // at the end. No line break of the value survives, which keeps the field on one line.
    for (char c : value) {
        if (is_line_space(c)) {
            if (!in_space) line += ' ';
            in_space = true;
        } else {
            line += c;
            in_space = false;
        }
    }
    return line;
}

// The writer points to file_, which is declared before it and so is built earlier and destroyed
// later.
CrunchLog::CrunchLog(uint32_t size_limit) : writer_(&file_, false), size_limit_(size_limit) {}

CrunchLog::~CrunchLog() { close(); }

void CrunchLog::open(const std::string& path) {
    ScopedLock guard(lock_);
    open_locked(path);
}

void CrunchLog::open_locked(const std::string& path) {
    open_file(path);
    rotate_if_full();
}

void CrunchLog::open_file(const std::string& path) {
    if (file_.is_open()) {
        // Lines still buffered belong to the old file and must reach it before it is closed.
        writer_.flush();
        file_.close();
    }
    file_name_ = path;
    if (!file_.open(path, kFileModeAppendLog))
        global_log.log(kLogError, "Failed to open file " + path + ": " + file_.last_error_text());
    record_count_ = 0;
}

void CrunchLog::close() {
    ScopedLock guard(lock_);
    if (!file_.is_open()) return;
    rotate_if_full();
    writer_.flush();
    file_.close();
}

bool CrunchLog::is_open() {
    ScopedLock guard(lock_);
    return file_.is_open();
}

void CrunchLog::set_clock(Clock clock) { clock_ = clock; }

DateTime CrunchLog::current_time() const { return clock_ ? clock_() : now(); }

void CrunchLog::rotate_if_full() {
    if (!file_.is_open() || file_.size() < static_cast<int64_t>(size_limit_)) return;
    writer_.flush();
    file_.close();
    // Opened without another size check: a file that could not be moved aside is still full,
    // and is tried again at the next check rather than at once, over and over.
    rotate_log_file(file_name_);
    open_file(file_name_);
}

// The lock stays held after the return; without the matching end_record, other threads that want
// to write would wait forever.
void CrunchLog::begin_record() { lock_.lock(); }

void CrunchLog::write_field(std::string_view name, std::string_view value) {
    if (name.empty() || !file_.is_open()) return;
    writer_.write_line(crunch_field_line(name, value));
}

void CrunchLog::end_record() {
    // Takes over the lock from begin_record and releases it on every way out, the early return
    // included.
    unlock_guard guard(&lock_);
    if (!file_.is_open()) return;
    writer_.write_line("");
    writer_.flush();
    int before = record_count_++;
    // With before at 127 the sum is 128 and the size is checked. The flush above comes first, so
    // that the size includes this record.
    if ((before + 1) % kRecordsBetweenSizeChecks == 0) rotate_if_full();
}

CrunchLog& crunch_log() {
    static CrunchLog log;
    return log;
}

void CrunchLog::write_record(const std::string& filter_name, const std::string& user, const std::string& resource,
                             const std::string& referrer, const std::string& name1, const std::string& value1,
                             const std::string& name2, const std::string& value2) {
    // Only an early exit: the lock is free again until begin_record, so the file may close in
    // between, and write_field and end_record test it once more.
    if (!is_open()) return;
    // The time and thread texts are made before the lock is taken, which keeps the locked stretch
    // short.
    std::string time = format_datetime(current_time());
    std::string thread = current_thread_id_text();
    begin_record();
    write_field("time", time);
    write_field("user", user);
    write_field("filter", filter_name);
    write_field("thread", thread);
    write_field("resource", resource);
    if (!referrer.empty()) write_field("referrer", referrer);
    write_field(name1, value1);
    write_field(name2, value2);
    end_record();
}

void write_crunch_record(const std::string& filter_name, const std::string& user, const std::string& resource,
                         const std::string& referrer, const std::string& name1, const std::string& value1,
                         const std::string& name2, const std::string& value2) {
    crunch_log().write_record(filter_name, user, resource, referrer, name1, value1, name2, value2);
}

}  // namespace vesk
