#pragma once

#include <cstdint>

#include "foundation/runtime/thread.h"

namespace vesk {

class Configuration;

// The periodic job (every 500 ms on the timer thread) that saves the changes the
// administration pages made in memory and notices outside changes of the
// watched configuration files, which make the server reload. Scheduled by
// Configuration::start_watching, cancelled (and deleted) by stop_watching.
class ConfigWatcher : public Thread {
public:
    // Watches for the configuration (not owned), which outlives the job.
    explicit ConfigWatcher(Configuration* configuration);

    // One pass: save pending changes; every `interval` ms compare the file
    // times; after a change has made the server reload, do nothing more.
    int run() override;

    int32_t interval() const { return interval_; }
    int32_t elapsed() const { return elapsed_; }
    bool stopped() const { return stopped_; }

    static constexpr uint32_t kPeriodMs = 500;
    static constexpr int32_t kFirstInterval = 1000;
    static constexpr int32_t kLongestInterval = 7000;

private:
    Configuration* configuration_;
    int32_t interval_ = kFirstInterval;
    int32_t elapsed_ = 0;
    bool stopped_ = false;
};

}  // namespace vesk
