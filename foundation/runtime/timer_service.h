#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "foundation/runtime/critical_section.h"
#include "foundation/runtime/thread.h"

namespace vesk {

class TimerService;

// One scheduled job in the timer heap.
struct TimerEntry {
    uint32_t due;     // in 100 ms ticks of the service's counter
    Thread* job;      // owned by the service
    int32_t repeat;   // 1 periodic, anything else one-shot
    uint32_t period;  // in ticks, at least 1

    // Heap order: the entry due first is on top (due ticks compared unsigned).
    static bool is_later(const TimerEntry& a, const TimerEntry& b) { return a.due > b.due; }
};

// The timer thread's body: ticks its service until stopped.
class TimerThread : public Thread {
public:
    explicit TimerThread(TimerService* service) : Thread("Unknown"), service_(service) {}
    int run() override;

private:
    TimerService* service_;
};

// The scheduler of every periodic and one-shot job of the process. Jobs run one
// at a time on the timer thread, under the service lock, in whole 100 ms ticks.
// Components hold their periodic jobs through a TimedJobHandle (timed_job.h),
// which also gives the lock order that every owner of a job keeps.
class TimerService {
public:
    using TickSource = uint32_t (*)();

    // The service on the system tick count with its timer thread running. A test
    // may give its own tick source and drive tick() itself (start_thread false).
    explicit TimerService(TickSource ticks = nullptr, bool start_thread = true);
    // Stops and joins the timer thread, then deletes every pending job.
    ~TimerService();
    TimerService(const TimerService&) = delete;
    TimerService& operator=(const TimerService&) = delete;

    // The process-wide instance, built on first use (before other threads exist)
    // and destroyed at exit.
    static TimerService& instance();

    // Schedules `job` (given up to the service) to run after `ms` milliseconds,
    // rounded up to whole ticks (at least one), and every period after that when
    // `repeat` is 1. Gives the job pointer as the handle. Any thread, also a job.
    Thread* add(Thread* job, uint32_t ms, int32_t repeat);
    // Removes and deletes a scheduled job; nothing for an unknown handle or once
    // the service is being destroyed. Any thread; a job must not remove itself.
    void remove(Thread* handle);
    // Deletes every pending job.
    void clear();
    // Brings the counter up to date and runs at most one due job. True when a job
    // ran; false when none was due or the job threw (it stays due). Called by the
    // timer thread (or a test driving the service).
    bool tick();

    // Whole ticks counted since the service started.
    uint32_t tick_counter();
    // Number of pending jobs.
    size_t pending();
    // False once the service is being destroyed. Any thread.
    bool alive() const { return alive_.load(); }

private:
    uint32_t now() const;

    std::atomic<bool> alive_;
    uint32_t counter_;
    uint32_t base_;
    TickSource ticks_;
    CriticalSection lock_;
    std::vector<TimerEntry> heap_;
    ThreadHandle timer_thread_;
};

// TimerService::instance().add(job, ms, repeat).
Thread* schedule_job(Thread* job, uint32_t ms, int32_t repeat);
// TimerService::instance().remove(handle).
void cancel_job(Thread* handle);

}  // namespace vesk
