#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "foundation/runtime/thread.h"
#include "foundation/runtime/timer_service.h"

namespace vesk::test {

// Runs `inside_timer` as a one-shot job on the process timer thread, which holds the timer
// service's lock meanwhile, and `outside` on the calling thread as soon as the job has
// begun. The job waits `delay_ms` before its work, so that `outside` is already under way.
// A component that calls the timer service while holding a lock that its own timer job
// takes would deadlock here; the helper then fails the test and ends the process, whose
// threads could never be joined. Gives true when both ended within 10 s.
inline bool run_beside_timer_job(std::function<void()> inside_timer, std::function<void()> outside,
                                 int delay_ms = 100) {
    struct Shared {
        std::mutex mutex;
        std::condition_variable changed;
        bool job_started = false;
        bool job_done = false;
        bool outside_done = false;
    };
    auto shared = std::make_shared<Shared>();

    class Probe : public Thread {
    public:
        Probe(std::shared_ptr<Shared> shared, std::function<void()> work, int delay_ms)
            : Thread("Unknown"), shared_(std::move(shared)), work_(std::move(work)), delay_ms_(delay_ms) {}
        int run() override {
            {
                std::lock_guard<std::mutex> guard(shared_->mutex);
                shared_->job_started = true;
            }
            shared_->changed.notify_all();
            std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms_));
            work_();
            {
                std::lock_guard<std::mutex> guard(shared_->mutex);
                shared_->job_done = true;
            }
            shared_->changed.notify_all();
            return 0;
        }

    private:
        std::shared_ptr<Shared> shared_;
        std::function<void()> work_;
        int delay_ms_;
    };

    schedule_job(new Probe(shared, std::move(inside_timer), delay_ms), 100, 0);
    {
        std::unique_lock<std::mutex> lock(shared->mutex);
        if (!shared->changed.wait_for(lock, std::chrono::seconds(10), [&] { return shared->job_started; })) {
            ADD_FAILURE() << "the probe job never ran";
            return false;
        }
    }
    std::thread runner([shared, outside] {
        outside();
        {
            std::lock_guard<std::mutex> guard(shared->mutex);
            shared->outside_done = true;
        }
        shared->changed.notify_all();
    });
    std::unique_lock<std::mutex> lock(shared->mutex);
    bool ended = shared->changed.wait_for(lock, std::chrono::seconds(10),
                                          [&] { return shared->job_done && shared->outside_done; });
    lock.unlock();
    if (!ended) {
        ADD_FAILURE() << "deadlock between the timer thread and the calling thread";
        std::fflush(nullptr);
        std::_Exit(1);
    }
    runner.join();
    return true;
}

}  // namespace vesk::test
