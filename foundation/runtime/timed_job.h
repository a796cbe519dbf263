#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "foundation/runtime/critical_section.h"

namespace vesk {

class TimerService;
struct TimedJobSlot;

// The owner's hold on one periodic job of a timer service: a function that the timer thread
// runs every period until the handle cancels it. The handle holds at most one job at a time,
// and its destructor cancels it.
//
// Lock order, for every owner of a timed job. A job runs on the timer thread while the timer
// service's lock is held, and schedule and cancel take that lock, waiting for a running job to
// end. So an owner never schedules or cancels while it holds a lock that its job takes: the
// job would wait for the owner's lock and the owner for the service's. And a request handler
// thread schedules or cancels only where no configuration restart can be waiting for it: the
// restart runs as a job and waits, under the service's lock, until every handler has stopped.
// The handle's own lock is taken by no job, so the handle holds it while it waits for the
// service.
//
// Every operation may be called from any thread, except from the job's own run. The job's
// function must not use its own handle. Declare the handle after everything its function
// uses, so that the owner's end cancels the job before those parts are gone.
class TimedJobHandle {
public:
    // A handle without a job whose jobs go to `timers`; null: the process-wide service,
    // looked up when a job is first scheduled. A test may give a service that it ticks itself.
    explicit TimedJobHandle(TimerService* timers = nullptr);
    // cancel().
    ~TimedJobHandle();
    TimedJobHandle(const TimedJobHandle&) = delete;
    TimedJobHandle& operator=(const TimedJobHandle&) = delete;

    // Cancels the job that the handle holds, then schedules `work` to run every `period_ms`
    // (rounded up to whole 100 ms ticks, at least one), first after one period.
    void schedule(uint32_t period_ms, std::function<void()> work);
    // schedule() when the handle holds no job; true when it scheduled one. Of several threads
    // that call it at once, one schedules.
    bool schedule_if_idle(uint32_t period_ms, std::function<void()> work);
    // Removes the job and deletes its function, waiting for a run in progress to end; nothing
    // when the handle holds none. Once the service is being destroyed it only forgets the
    // job, which the service deletes itself.
    void cancel();
    // True while the handle holds a job: from a schedule until cancel, or until the service
    // deleted the job at its own end.
    bool scheduled() const;

    // The lock that schedule and cancel hold. An owner may hold it across a change of its own
    // state and the schedule or cancel that goes with it, so that two such changes never
    // interleave. No job takes it, so it may be held while the owner takes its own lock, but
    // never taken while the owner holds one.
    CriticalSection& lock() { return lock_; }

private:
    TimerService& timers();
    void schedule_locked(uint32_t period_ms, std::function<void()> work);
    void cancel_locked();

    TimerService* timers_;
    CriticalSection lock_;  // serialises schedule and cancel; no job takes it
    // Shared with the scheduled job, which empties it when the service deletes the job.
    std::shared_ptr<TimedJobSlot> slot_;
};

}  // namespace vesk
