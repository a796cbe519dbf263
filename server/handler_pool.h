#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <vector>

#include "foundation/runtime/critical_section.h"
#include "foundation/runtime/semaphore.h"
#include "foundation/runtime/thread.h"
#include "foundation/runtime/timed_job.h"

namespace vesk {

class HandlerPool;

// A worker thread of the pool: takes queued jobs and runs them until it takes
// a null entry or the pool stops. Started detached; deletes itself.
class PoolWorker : public Thread {
public:
    // Adds itself to the pool's idle workers.
    explicit PoolWorker(HandlerPool* pool);
    // Removes itself from the idle workers.
    ~PoolWorker() override;

    int run() override;

private:
    HandlerPool* pool_;
};

// Runs the request handlers on a self-sizing set of worker threads. Jobs wait in
// arrival order; workers are started on demand up to the maximum and retired
// slowly by the maintenance job; while too many jobs wait, new ones are refused
// until the queue has drained to half. dispatch and stop_all are called by one
// thread at a time (the client waiter's thread dispatches, the server thread stops
// the pool once the waiter has stopped); the flags may be read by any thread.
class HandlerPool {
public:
    // Schedules the maintenance job every 710 ms. The timer service must exist
    // or be buildable (it is built on first use).
    explicit HandlerPool(int32_t max_threads);
    // Cancels the maintenance job, then stops every handler and worker.
    virtual ~HandlerPool();
    HandlerPool(const HandlerPool&) = delete;
    HandlerPool& operator=(const HandlerPool&) = delete;

    // Max threads = n clamped into 1..5000; the overload threshold follows.
    void set_max_threads(int32_t n);
    // Takes the job (given up by the caller): queued for a worker unless the pool
    // is stopping or overloaded, in which case it is deleted at once. The caller
    // reads overloaded() afterwards to learn which happened.
    void dispatch(Thread* job);
    // Stops every worker and running job, waits until all have ended and deletes
    // the jobs still queued. The pool takes jobs again afterwards. Must not be
    // called from a job of this pool.
    void stop_all();

    bool overloaded() const { return overloaded_.load(); }
    bool stopping() const { return stopping_.load(); }
    int32_t max_threads();
    int32_t overload_threshold();
    int32_t idle_count();
    int32_t busy_count();
    // The number of entries waiting in the queue (null entries included).
    int32_t queued_count() { return jobs_available_.count(); }

    // Takes the oldest queued entry, waiting without limit; null tells the
    // worker to exit. Called by pool workers.
    Thread* take_job();
    // Retires one idle worker when there are more idle workers than busy ones
    // and nothing waits, then updates the overload flag. The maintenance job.
    void maintain();

private:
    friend class PoolWorker;

    void submit(Thread* job);
    void update_overload();
    // Both under the lock, by a worker.
    void add_idle(PoolWorker* worker);
    void remove_idle(PoolWorker* worker);

    CriticalSection lock_;
    int32_t max_threads_ = 0;
    int32_t overload_threshold_ = 0;
    std::atomic<bool> stopping_{false};
    std::atomic<bool> overloaded_{false};
    int32_t idle_count_ = 0;
    int32_t busy_count_ = 0;
    Semaphore jobs_available_;
    std::vector<PoolWorker*> idle_workers_;
    std::vector<Thread*> busy_jobs_;
    std::deque<Thread*> job_queue_;
    // maintain() every 710 ms on the timer thread; it takes the pool's lock.
    TimedJobHandle maintenance_job_;
};

}  // namespace vesk
