#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "foundation/io/buffered_stream.h"
#include "foundation/io/file_stream.h"
#include "foundation/runtime/critical_section.h"
#include "foundation/text/date_time.h"

namespace vesk {

// The text file of filter actions: one record per block, redirect or rewrite that a filter
// reports and per request that the block list answers. A record is a run of field lines
// ("name" padded to 15 characters, " = ", the value on one line; the name alone for an empty
// value) ended by an empty line; lines end with CR LF. The file is rotated into gzip archives
// once it reaches the size limit, looked at when it is opened or closed and after every 128th
// record.
//
// Any thread may write records; the lock keeps each record contiguous and is held from
// begin_record to end_record. open and close come from the server thread.
class CrunchLog {
public:
    using Clock = DateTime (*)();

    explicit CrunchLog(uint32_t size_limit = 1048576);
    ~CrunchLog();
    CrunchLog(const CrunchLog&) = delete;
    CrunchLog& operator=(const CrunchLog&) = delete;

    // Closes an open file, then opens path for appending (created when missing) and rotates
    // it when it already reached the limit. A failure logs ERROR "Failed to open file " +
    // path + ": " + the error text and leaves the log closed.
    void open(const std::string& path);
    // Rotates a full file, then flushes and closes it; nothing when closed.
    void close();
    bool is_open();

    // The moment that records carry: the local time, or what a clock set by a test gives
    // (null sets the local time again). Set only while no record is written.
    void set_clock(Clock clock);
    DateTime current_time() const;

    // Takes the lock for one record.
    void begin_record();
    // One field line; nothing for an empty name or while closed. Caller holds the record.
    void write_field(std::string_view name, std::string_view value);
    // Writes the empty line, flushes, counts the record (rotating a full file after every
    // 128th) and releases the lock taken by begin_record.
    void end_record();

    // One whole record when the log is open: time, user, filter, thread, resource, the
    // referrer when not empty, then the two named fields (a field with an empty name is left
    // out). Any thread.
    void write_record(const std::string& filter_name, const std::string& user, const std::string& resource,
                      const std::string& referrer, const std::string& name1, const std::string& value1,
                      const std::string& name2, const std::string& value2);

private:
    // Both with the lock held.
    void open_locked(const std::string& path);
    // Opens path for appending, without the size check.
    void open_file(const std::string& path);
    void rotate_if_full();

    CriticalSection lock_;
    std::string file_name_;
    FileStream file_;
    BufferedStream writer_;
    uint32_t size_limit_;
    int record_count_ = 0;
    Clock clock_ = nullptr;
};

// The field line of a record, without its line end: the name padded with blanks to 15
// characters, " = " and the value with its blanks, tabs, CR and LF dropped in front and every
// further run of them made one blank; the name alone when the value is empty.
std::string crunch_field_line(std::string_view name, std::string_view value);

// The process-wide crunch log, made on first use and destroyed at exit.
CrunchLog& crunch_log();

// write_record on the process-wide crunch log. Any thread.
void write_crunch_record(const std::string& filter_name, const std::string& user, const std::string& resource,
                         const std::string& referrer, const std::string& name1, const std::string& value1,
                         const std::string& name2, const std::string& value2);

}  // namespace vesk
