#pragma once

#include <cstdint>

namespace vesk {

class Configuration;

// The periodic job (every 500 ms on the timer thread) that saves the changes the
// administration pages made in memory and notices outside changes of the
// watched configuration files, which make the server reload. Scheduled by
// Configuration::start_watching as a fresh watcher, cancelled (and deleted) by
// stop_watching.
class ConfigWatcher {
public:
    // Watches for the configuration (not owned), which outlives the job.
    explicit ConfigWatcher(Configuration* configuration) : configuration_(configuration) {}

    // One pass: save pending changes; every `interval` ms compare the file
    // times. After a change it asks the server to reload 1500 ms later, giving
    // the other program time to finish writing, and then does nothing more.
    void run();

    int32_t interval() const { return interval_; }
    int32_t elapsed() const { return elapsed_; }
    bool stopped() const { return stopped_; }
    // Passes left until the restart is requested; 0 when none is due.
    int32_t restart_countdown() const { return restart_countdown_; }

    static constexpr uint32_t kPeriodMs = 500;
    static constexpr int32_t kFirstInterval = 1000;
    static constexpr int32_t kLongestInterval = 7000;
    static constexpr uint32_t kRestartDelayMs = 1500;

private:
    Configuration* configuration_;
    int32_t interval_ = kFirstInterval;
    int32_t elapsed_ = 0;
    bool stopped_ = false;
    int32_t restart_countdown_ = 0;
};

}  // namespace vesk
