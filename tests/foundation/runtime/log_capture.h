/*
 * Lets a test read back what was logged through global_log, by installing a recording target for
 * the lifetime of an object and a NullLog afterwards.
 */
#pragma once

#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "foundation/runtime/log.h"
#include "foundation/runtime/log_proxy.h"

namespace vesk::test {

// Makes global_log record (level, text) pairs while the object lives.
class LogCapture {
public:
    LogCapture() : log_(new Recorder) {
        // The debug level keeps the low levels from being left out of the record.
        log_->set_level(kLogDebug);
        global_log.set_target(log_);
    }
    ~LogCapture() { global_log.set_target(new NullLog); }

    // Returns a copy made under the mutex, so other threads may go on logging meanwhile.
    std::vector<std::pair<int, std::string>> lines() {
        std::lock_guard<std::mutex> guard(log_->mutex);
        return log_->lines;
    }

private:
    struct Recorder : Log {
        void log(int level, const std::string& text) override {
            std::lock_guard<std::mutex> guard(mutex);
            lines.emplace_back(level, text);
        }
        void write(const std::string&) override {}
        std::mutex mutex;
        std::vector<std::pair<int, std::string>> lines;
    };
    Recorder* log_;
};

}  // namespace vesk::test
