#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "foundation/runtime/log.h"
#include "foundation/runtime/log_proxy.h"

namespace vesk::test {

// Makes a recording log the target of global_log for the life of the object
// (DEBUG and up); the lines keep their level name and text only.
class CapturedLog {
public:
    CapturedLog() {
        sink_ = new Sink;
        global_log.set_target(sink_);
        global_log.set_level(kLogDebug);
    }
    ~CapturedLog() {
        global_log.set_target(new NullLog);
        global_log.set_level(kLogInfo);
    }
    CapturedLog(const CapturedLog&) = delete;
    CapturedLog& operator=(const CapturedLog&) = delete;

    std::vector<std::string> lines() const { return sink_->lines(); }
    // True when a line "LEVEL: text" was logged.
    bool has(const std::string& line) const {
        for (const std::string& l : lines()) {
            if (l == line) return true;
        }
        return false;
    }
    int count(const std::string& line) const {
        int n = 0;
        for (const std::string& l : lines()) n += l == line ? 1 : 0;
        return n;
    }

private:
    class Sink : public Log {
    public:
        void format_line(int level, const std::string& text, std::string& line) override {
            line = std::string(log_level_name(level)) + ": " + text;
        }
        void write(const std::string& line) override {
            std::lock_guard<std::mutex> guard(mutex_);
            lines_.push_back(line);
        }
        std::vector<std::string> lines() const {
            std::lock_guard<std::mutex> guard(mutex_);
            return lines_;
        }

    private:
        mutable std::mutex mutex_;
        std::vector<std::string> lines_;
    };

    Sink* sink_;
};

}  // namespace vesk::test
