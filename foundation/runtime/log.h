#pragma once

#include <atomic>
#include <string>
#include <string_view>

namespace vesk {

// Levels: 0 DEBUG, 1 INFO, 2 WARNING, 3 ERROR.
constexpr int kLogDebug = 0;
constexpr int kLogInfo = 1;
constexpr int kLogWarning = 2;
constexpr int kLogError = 3;

// "DEBUG", "INFO", "WARNING" or "ERROR" for 0..3, "" for any other level.
const char* log_level_name(int level);

// A log target. Lines below the minimum level are dropped; nothing a log does
// ever reaches the caller as an error or an exception. Any thread may log.
class Log {
public:
    constexpr Log() = default;
    Log(const Log&) = delete;
    Log& operator=(const Log&) = delete;
    virtual ~Log() = default;

    // Formats and writes the line when the log is enabled and the level is at
    // least the minimum level (signed comparison).
    virtual void log(int level, const std::string& text);
    // Stores the minimum level.
    virtual void set_level(int level);
    // Writes one finished line (the writer adds the line end).
    virtual void write(const std::string& line) = 0;
    // Gives the date and time, the name (when not empty), the thread id, the
    // level name with ": " (levels 0..3 only) and the text, its control bytes escaped
    // (escape_control_bytes) so that the line stays one line.
    virtual void format_line(int level, const std::string& text, std::string& line);

    // True when the log drops every line whatever its level, so that a caller need not
    // build one. The base gives false.
    virtual bool discards_everything() const { return false; }

    int level() const { return level_.load(std::memory_order_relaxed); }
    bool enabled() const { return enabled_; }
    std::string_view name() const { return name_; }

protected:
    // Every log of the program has the empty name; a view keeps the base constant-
    // initialisable, so that global_log works from static initialisers on.
    std::string_view name_;
    std::atomic<int> level_{kLogInfo};
    bool enabled_ = true;
};

// A log that drops everything.
class NullLog : public Log {
public:
    constexpr NullLog() = default;
    void log(int, const std::string&) override {}
    void write(const std::string&) override {}
    void format_line(int, const std::string&, std::string&) override {}
    bool discards_everything() const override { return true; }
};

}  // namespace vesk
