#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

#include "foundation/io/buffered_stream.h"
#include "foundation/io/file_stream.h"
#include "foundation/runtime/critical_section.h"
#include "foundation/runtime/timed_job.h"
#include "foundation/text/stopwatch.h"
#include "foundation/web/url.h"

namespace vesk {

class HttpMessage;

// Period of the HTTP log's flush job, and the quiet time after which it writes out.
constexpr uint32_t kHttpLogFlushPeriodMs = 300;
constexpr uint32_t kHttpLogQuietMs = 1700;

// The head as HttpMessage::write_head writes it, made safe for a log: the control bytes of
// every line are escaped (escape_control_bytes), so that one line of the head stays one line
// of the log, the credentials of Authorization and Proxy-Authorization are masked (the
// scheme word stays) and URL passwords are left out. Any thread.
std::string loggable_head(const HttpMessage& message);

// The optional log of every HTTP message head that passes the proxy. Records go through a
// 4096-byte buffer that the flush job writes out once the log has been quiet for 1.7 s,
// and the file is rotated like the main log. Records of different threads never mix.
// Every operation may be called from any thread. The flush job, HttpLog::tick every 300 ms on
// the timer thread, takes the log's lock.
class HttpLog {
public:
    // A closed log with that size limit; a test may give its own tick source for the
    // quiet time.
    explicit HttpLog(uint32_t size_limit, Stopwatch::TickSource ticks = nullptr);
    // stop.
    ~HttpLog();
    HttpLog(const HttpLog&) = delete;
    HttpLog& operator=(const HttpLog&) = delete;

    // Closes a log in use, then opens path for appending and schedules the flush job;
    // true when open. On failure logs ERROR "Failed to create file " + path + ": " + the
    // error text and the log stays closed.
    bool start(const std::string& path);
    // Writes out what is buffered and closes the file; nothing when closed.
    void stop();
    // Appends one record: title + ", thread " + id + ", time " + local time, an empty line,
    // the head (loggable_head) and an empty line. Nothing while the log is closed.
    void write_message(std::string_view title, const HttpMessage& message);
    // The flush job's run: once more than 1.7 s have passed since the last entry or flush,
    // writes out pending records and rotates the file when it reached the size limit.
    void tick();

    bool is_open();

private:
    // Under the lock. close_file writes out and closes the file; the caller cancels the
    // flush job once the lock is released.
    void close_file();
    void check_rotation();

    CriticalSection lock_;
    uint32_t size_limit_;
    std::string path_;
    FileStream file_;
    BufferedStream writer_;
    Stopwatch quiet_time_;
    // Set from a successful start to the next stop; read without the lock by writers.
    std::atomic<bool> open_{false};
    bool dirty_ = false;
    TimedJobHandle flush_job_;
};

// The process-wide HTTP log (limit 1048576 bytes).
extern HttpLog http_log;

}  // namespace vesk
