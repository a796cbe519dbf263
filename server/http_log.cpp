/*
 * Appends message heads to an optional log file through a buffer, with credentials and URL
 * passwords taken out first. write_message formats a record before it takes lock_, then appends it
 * and marks the log dirty; tick later writes the buffer out and rotates the file. start and stop
 * take the flush job's lock first and lock_ second, an order to keep. lock_ guards the file, its
 * path and the writer, while open_ is atomic so that writers can turn back without waiting.
 */
#include "server/http_log.h"

#include "foundation/runtime/file_log.h"
#include "foundation/runtime/log_proxy.h"
#include "foundation/runtime/thread.h"
#include "foundation/text/date_time.h"
#include "foundation/text/text_util.h"
#include "foundation/web/http_message.h"

namespace vesk {

HttpLog http_log(kLogSizeLimit);

namespace {

constexpr std::string_view kMaskedCredentials = "********";

// The comparison is exact, so the key has to come in lower case.
bool carries_credentials(std::string_view key) {
    return key == "authorization" || key == "proxy-authorization";
}

// "Basic dXNlcjpwYXNz" gives "Basic ********": the scheme tells what was sent, the rest
// would hand the password to anyone who reads the log.
std::string masked_credentials(std::string_view value) {
    size_t start = 0;
    while (start < value.size() && is_ascii_space(value[start])) ++start;
    if (start == value.size()) return std::string(value);
    size_t blank = start;
    while (blank < value.size() && !is_ascii_space(value[blank])) ++blank;
    // A single word has no scheme to tell apart from a secret, so all of it is masked: "abc123"
    // gives "********".
    if (blank == value.size()) return std::string(kMaskedCredentials);
    std::string masked(value.substr(0, blank));
    masked.append(" ").append(kMaskedCredentials);
    return masked;
}

}  // namespace

std::string loggable_head(const HttpMessage& message) {
    // Each line of the head is one line of the log whatever its text holds: the CR LF
    // between them are the log's own.
    std::string head = strip_url_password(escape_control_bytes(message.start_line()));
    head += "\r\n";
    std::string line;
    for (const auto& node : message.header_order()) {
        bool secret = carries_credentials(node->key);
        for (const std::string& value : node->values) {
            line.assign(node->name).append(": ").append(secret ? masked_credentials(value) : value);
            // A URL can stand in a header value too, as in Referer, so every line is stripped and
            // not just the start line.
            head += strip_url_password(escape_control_bytes(line));
            head += "\r\n";
        }
    }
    head += "\r\n";
    return head;
}

HttpLog::HttpLog(uint32_t size_limit, Stopwatch::TickSource ticks)
    : size_limit_(size_limit), writer_(&file_, false), quiet_time_(true, ticks) {}

HttpLog::~HttpLog() { stop(); }

bool HttpLog::start(const std::string& path) {
    // Held across the change and the job's schedule, so that starts and stops never interleave.
    ScopedLock job_guard(flush_job_.lock());
    bool opened;
    {
        ScopedLock guard(lock_);
        close_file();
        path_ = path;
        opened = file_.open(path, kFileModeAppendLog);
        if (opened) {
            open_ = true;
            quiet_time_.reset();
        } else {
            log_error("Failed to create file " + path + ": " + file_.last_error_text());
        }
    }
    if (opened) {
        flush_job_.schedule(kHttpLogFlushPeriodMs, [this] { tick(); });
    } else {
        flush_job_.cancel();
    }
    return opened;
}

void HttpLog::stop() {
    ScopedLock job_guard(flush_job_.lock());
    {
        ScopedLock guard(lock_);
        close_file();
    }
    flush_job_.cancel();
}

void HttpLog::close_file() {
    if (!open_) return;
    open_ = false;
    writer_.flush();
    file_.close();
    dirty_ = false;
}

bool HttpLog::is_open() { return open_; }

void HttpLog::write_message(std::string_view title, const HttpMessage& message) {
    // Read without the lock, so that a closed log costs no formatting. The second test under the
    // lock is needed because stop may close the file in between.
    if (!open_) return;
    std::string title_line =
        escape_control_bytes(title) + ", thread " + current_thread_id_text() + ", time " + format_datetime(now());
    std::string head = loggable_head(message);
    ScopedLock guard(lock_);
    if (!open_) return;
    if (writer_.write_line(title_line) && writer_.write_line("") && writer_.write_all(head)) writer_.write_line("");
    dirty_ = true;
    quiet_time_.reset();
}

void HttpLog::tick() {
    ScopedLock guard(lock_);
    // Each record resets the watch, so the write-out and the size check wait for a pause; at
    // exactly 1700 ms nothing happens yet.
    if (quiet_time_.elapsed() <= kHttpLogQuietMs) return;
    if (!open_ || !dirty_) return;
    writer_.flush();
    dirty_ = false;
    check_rotation();
    quiet_time_.reset();
}

void HttpLog::check_rotation() {
    if (!file_.is_open()) return;
    if (static_cast<uint64_t>(file_.size()) < size_limit_) return;
    // Written out before the close, so that buffered records land in the old file and not in the
    // one opened next.
    writer_.flush();
    file_.close();
    dirty_ = false;
    rotate_log_file(path_);
    if (!file_.open(path_, kFileModeAppendLog)) {
        log_error("Failed to open file " + path_ + ": " + file_.last_error_text());
    }
}

}  // namespace vesk
