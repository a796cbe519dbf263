#include "foundation/runtime/timer_service.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "foundation/runtime/tick_count.h"

namespace vesk {

namespace {

constexpr uint32_t kTickMs = 100;

}  // namespace

int TimerThread::run() {
    // The service's end is tested too: a stop requested before this thread's execute began
    // is cleared by execute, and the destructor would then wait for the thread for ever.
    while (!stop_requested() && service_->alive()) {
        bool ran = service_->tick();
        std::this_thread::sleep_for(std::chrono::milliseconds(ran ? 10 : 20));
    }
    return 0;
}

TimerService::TimerService(TickSource ticks, bool start_thread)
    : alive_(true), counter_(0), ticks_(ticks ? ticks : tick_count) {
    base_ = now();
    if (start_thread) timer_thread_.start(new TimerThread(this), kPriorityNormal);
}

TimerService::~TimerService() {
    alive_.store(false);
    timer_thread_.request_stop();
    timer_thread_.join();
    clear();
}

TimerService& TimerService::instance() {
    static TimerService service;
    return service;
}

uint32_t TimerService::now() const { return ticks_(); }

Thread* TimerService::add(Thread* job, uint32_t ms, int32_t repeat) {
    ScopedLock guard(lock_);
    // Counted in 64 bits so that periods close to 2^32 ms do not wrap to a short one.
    auto period = static_cast<uint32_t>((std::max<uint64_t>(ms, 1) + (kTickMs - 1)) / kTickMs);
    heap_.push_back(TimerEntry{counter_ + period, job, repeat, period});
    std::push_heap(heap_.begin(), heap_.end(), TimerEntry::is_later);
    return job;
}

void TimerService::remove(Thread* handle) {
    if (!alive_.load()) return;
    ScopedLock guard(lock_);
    std::vector<TimerEntry> set_apart;
    while (!heap_.empty() && heap_.front().job != handle) {
        std::pop_heap(heap_.begin(), heap_.end(), TimerEntry::is_later);
        set_apart.push_back(heap_.back());
        heap_.pop_back();
    }
    if (!heap_.empty()) {
        Thread* job = heap_.front().job;
        std::pop_heap(heap_.begin(), heap_.end(), TimerEntry::is_later);
        heap_.pop_back();
        delete job;
    }
    for (const TimerEntry& entry : set_apart) {
        heap_.push_back(entry);
        std::push_heap(heap_.begin(), heap_.end(), TimerEntry::is_later);
    }
}

void TimerService::clear() {
    ScopedLock guard(lock_);
    while (!heap_.empty()) {
        Thread* job = heap_.front().job;
        std::pop_heap(heap_.begin(), heap_.end(), TimerEntry::is_later);
        heap_.pop_back();
        delete job;
    }
}

bool TimerService::tick() {
    ScopedLock guard(lock_);
    uint32_t steps = (now() - base_) / kTickMs;
    base_ += steps * kTickMs;
    counter_ += steps;
    if (heap_.empty() || heap_.front().due > counter_) return false;

    // The entry leaves the heap while its job runs, so that jobs the run schedules
    // or cancels cannot move it; it goes back afterwards unless it was a one-shot.
    std::pop_heap(heap_.begin(), heap_.end(), TimerEntry::is_later);
    TimerEntry entry = heap_.back();
    heap_.pop_back();
    try {
        entry.job->run();
    } catch (...) {
        heap_.push_back(entry);
        std::push_heap(heap_.begin(), heap_.end(), TimerEntry::is_later);
        return false;
    }
    if (entry.repeat == 1) {
        entry.due = counter_ + entry.period;
        heap_.push_back(entry);
        std::push_heap(heap_.begin(), heap_.end(), TimerEntry::is_later);
    } else {
        try {
            delete entry.job;
        } catch (...) {
        }
    }
    return true;
}

uint32_t TimerService::tick_counter() {
    ScopedLock guard(lock_);
    return counter_;
}

size_t TimerService::pending() {
    ScopedLock guard(lock_);
    return heap_.size();
}

Thread* schedule_job(Thread* job, uint32_t ms, int32_t repeat) {
    return TimerService::instance().add(job, ms, repeat);
}

void cancel_job(Thread* handle) { TimerService::instance().remove(handle); }

}  // namespace vesk
