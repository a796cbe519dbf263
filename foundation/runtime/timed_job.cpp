#include "foundation/runtime/timed_job.h"

#include <atomic>
#include <utility>

#include "foundation/runtime/thread.h"
#include "foundation/runtime/timer_service.h"

namespace vesk {

// The job a handle holds, shared with that job.
struct TimedJobSlot {
    std::atomic<Thread*> job{nullptr};
};

namespace {

// The job behind a handle: runs the handle's function on the timer thread. Whoever deletes it
// (the handle's cancel, or the service at its end) empties the handle's slot, so that the
// handle never passes the service a job that no longer exists.
class TimedJob : public Thread {
public:
    TimedJob(std::shared_ptr<TimedJobSlot> slot, std::function<void()> work)
        : Thread("Unknown"), slot_(std::move(slot)), work_(std::move(work)) {}
    ~TimedJob() override {
        Thread* self = this;
        slot_->job.compare_exchange_strong(self, nullptr);
    }
    int run() override {
        work_();
        return 0;
    }

private:
    std::shared_ptr<TimedJobSlot> slot_;
    std::function<void()> work_;
};

}  // namespace

TimedJobHandle::TimedJobHandle(TimerService* timers) : timers_(timers), slot_(std::make_shared<TimedJobSlot>()) {}

TimedJobHandle::~TimedJobHandle() { cancel(); }

TimerService& TimedJobHandle::timers() { return timers_ ? *timers_ : TimerService::instance(); }

void TimedJobHandle::schedule(uint32_t period_ms, std::function<void()> work) {
    ScopedLock guard(lock_);
    schedule_locked(period_ms, std::move(work));
}

bool TimedJobHandle::schedule_if_idle(uint32_t period_ms, std::function<void()> work) {
    if (scheduled()) return false;
    ScopedLock guard(lock_);
    if (scheduled()) return false;
    schedule_locked(period_ms, std::move(work));
    return true;
}

void TimedJobHandle::cancel() {
    ScopedLock guard(lock_);
    cancel_locked();
}

bool TimedJobHandle::scheduled() const { return slot_->job.load() != nullptr; }

void TimedJobHandle::schedule_locked(uint32_t period_ms, std::function<void()> work) {
    cancel_locked();
    auto* job = new TimedJob(slot_, std::move(work));
    // Filled before the service can see the job, so that its deletion always finds it here.
    slot_->job.store(job);
    timers().add(job, period_ms, 1);
}

void TimedJobHandle::cancel_locked() {
    // Emptied first: a service that is ending keeps the job and deletes it itself.
    if (Thread* job = slot_->job.exchange(nullptr)) timers().remove(job);
}

}  // namespace vesk
