#include "foundation/runtime/log.h"

#include "foundation/runtime/thread.h"
#include "foundation/text/date_time.h"
#include "foundation/text/text_util.h"

namespace vesk {

const char* log_level_name(int level) {
    switch (level) {
        case kLogDebug: return "DEBUG";
        case kLogInfo: return "INFO";
        case kLogWarning: return "WARNING";
        case kLogError: return "ERROR";
        default: return "";
    }
}

void Log::log(int level, const std::string& text) {
    if (!enabled_ || level < level_.load(std::memory_order_relaxed)) return;
    try {
        std::string line;
        format_line(level, text, line);
        write(line);
    } catch (...) {
        // A log never fails its caller.
    }
}

void Log::set_level(int level) { level_.store(level, std::memory_order_relaxed); }

void Log::format_line(int level, const std::string& text, std::string& line) {
    line = format_datetime(now());
    line += ' ';
    if (!name_.empty()) {
        line += name_;
        line += ' ';
    }
    line += current_thread_id_text();
    line += ' ';
    if (level >= kLogDebug && level <= kLogError) {
        line += log_level_name(level);
        line += ": ";
    }
    // Texts carry outside input (hosts, URLs, header values): a line break in one must not
    // end the line and start a forged one.
    line += escape_control_bytes(text);
}

}  // namespace vesk
