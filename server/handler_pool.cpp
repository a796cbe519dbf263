/*
 * Runs request jobs on worker threads that are started on demand and retired one at a time.
 * dispatch hands a job to submit, which queues it and releases jobs_available_ once, so that one
 * worker waiting in take_job wakes for it; a null entry makes the worker that takes it exit. lock_
 * guards the queue, the idle and busy lists and their counts, while the stop and overload flags
 * are atomic. Workers move themselves between idle and busy, and stop_all relies on this when it
 * waits for both counts to reach zero.
 */
#include "server/handler_pool.h"

#include <algorithm>

#include "foundation/text/stopwatch.h"

namespace vesk {

namespace {

constexpr uint32_t kMaintenancePeriodMs = 710;
constexpr uint32_t kStopPollMs = 10;
constexpr int32_t kMinThreads = 1;
constexpr int32_t kMaxThreads = 5000;
// A new worker is started while at most this many stand idle.
constexpr int32_t kSpareWorkers = 2;

}  // namespace

// Counts as idle before its thread runs, so that the next submit already sees it and does not
// start workers past the maximum.
PoolWorker::PoolWorker(HandlerPool* pool) : Thread("Unknown"), pool_(pool) {
    ScopedLock guard(pool_->lock_);
    pool_->add_idle(this);
}

PoolWorker::~PoolWorker() {
    ScopedLock guard(pool_->lock_);
    pool_->remove_idle(this);
}

int PoolWorker::run() {
    while (!pool_->stopping() && !stop_requested()) {
        Thread* job = pool_->take_job();
        if (job == nullptr) break;
        bool run_it;
        {
            ScopedLock guard(pool_->lock_);
            // A job taken after a stop began is not started: its stop request
            // could be lost, since execute clears the stop flag.
            run_it = !pool_->stopping();
            if (run_it) {
                // Entering busy and leaving idle share one lock hold, so stop_all never finds both
                // counts at zero while a job is about to run.
                pool_->busy_jobs_.push_back(job);
                ++pool_->busy_count_;
                pool_->remove_idle(this);
            }
        }
        if (!run_it) {
            delete job;
            break;
        }
        job->execute();
        {
            ScopedLock guard(pool_->lock_);
            pool_->add_idle(this);
            // The job leaves the list before it is deleted, so stop_all cannot reach a deleted
            // job.
            auto at = std::find(pool_->busy_jobs_.begin(), pool_->busy_jobs_.end(), job);
            if (at != pool_->busy_jobs_.end()) pool_->busy_jobs_.erase(at);
            --pool_->busy_count_;
        }
        delete job;
    }
    return 0;
}

HandlerPool::HandlerPool(int32_t max_threads) {
    set_max_threads(max_threads);
    maintenance_job_.schedule(kMaintenancePeriodMs, [this] { maintain(); });
}

HandlerPool::~HandlerPool() {
    maintenance_job_.cancel();
    stop_all();
}

void HandlerPool::set_max_threads(int32_t n) {
    ScopedLock guard(lock_);
    max_threads_ = std::clamp(n, kMinThreads, kMaxThreads);
    // Integer arithmetic: 100 threads give 150 + 20 = 170, a single one gives 1 + 20 = 21.
    overload_threshold_ = max_threads_ * 3 / 2 + 20;
}

int32_t HandlerPool::max_threads() {
    ScopedLock guard(lock_);
    return max_threads_;
}

int32_t HandlerPool::overload_threshold() {
    ScopedLock guard(lock_);
    return overload_threshold_;
}

int32_t HandlerPool::idle_count() {
    ScopedLock guard(lock_);
    return idle_count_;
}

int32_t HandlerPool::busy_count() {
    ScopedLock guard(lock_);
    return busy_count_;
}

void HandlerPool::dispatch(Thread* job) {
    update_overload();
    if (!stopping() && !overloaded()) {
        submit(job);
    } else {
        delete job;
    }
}

void HandlerPool::submit(Thread* job) {
    bool start_worker;
    {
        ScopedLock guard(lock_);
        job_queue_.push_back(job);
        // Idle workers that queued jobs will take are not spare: counting them
        // would leave a burst of jobs waiting behind long-lived connections
        // while fewer than the maximum of workers run.
        auto spare = static_cast<int32_t>(idle_count_ - static_cast<int32_t>(job_queue_.size()));
        // The new job is already in the queue count: with 4 idle workers and nothing else queued,
        // spare is 3 and none is started; with 3 idle it is 2 and one is.
        start_worker = !stopping() && spare <= kSpareWorkers && idle_count_ + busy_count_ < max_threads_;
    }
    jobs_available_.release();
    if (start_worker) start_detached_thread(new PoolWorker(this), kPriorityNormal);
}

Thread* HandlerPool::take_job() {
    jobs_available_.wait(Semaphore::kWaitForever);
    ScopedLock guard(lock_);
    if (job_queue_.empty()) return nullptr;
    Thread* job = job_queue_.front();
    job_queue_.pop_front();
    return job;
}

void HandlerPool::update_overload() {
    int32_t queued = jobs_available_.count();
    ScopedLock guard(lock_);
    if (overloaded_.load()) {
        // With a threshold of 170 the flag is set at 171 entries and cleared at 84; in between it
        // keeps its value.
        if (queued < overload_threshold_ / 2) overloaded_.store(false);
    } else if (queued > overload_threshold_) {
        overloaded_.store(true);
    }
}

void HandlerPool::maintain() {
    bool retire;
    {
        ScopedLock guard(lock_);
        // A quiet pool shrinks to no workers at all; the next submit then gets spare = 0 - 1 and
        // starts one.
        retire = job_queue_.empty() && busy_count_ < idle_count_;
        if (retire) job_queue_.push_back(nullptr);
    }
    if (retire) jobs_available_.release();
    update_overload();
}

void HandlerPool::stop_all() {
    stopping_.store(true);
    int32_t wake_ups = 0;
    {
        ScopedLock guard(lock_);
        for (PoolWorker* worker : idle_workers_) {
            worker->request_stop();
            job_queue_.push_back(nullptr);
            ++wake_ups;
        }
        // A worker whose job ends sees stopping() and leaves without taking a null entry, so
        // entries can be left over for the clean-up below.
        for (Thread* job : busy_jobs_) {
            job->request_stop();
            job_queue_.push_back(nullptr);
            ++wake_ups;
        }
    }
    for (int32_t i = 0; i < wake_ups; ++i) jobs_available_.release();

    for (;;) {
        {
            ScopedLock guard(lock_);
            if (idle_count_ == 0 && busy_count_ == 0) break;
        }
        sleep_ms(kStopPollMs);
    }

    std::deque<Thread*> left;
    {
        ScopedLock guard(lock_);
        idle_workers_.clear();
        busy_jobs_.clear();
        left.swap(job_queue_);
    }
    for (Thread* job : left) {
        delete job;
        // Takes back the count that the entry's release left, so that the semaphore matches the
        // empty queue again.
        jobs_available_.wait(0);
    }
    overloaded_.store(false);
    stopping_.store(false);
}

void HandlerPool::add_idle(PoolWorker* worker) {
    idle_workers_.push_back(worker);
    ++idle_count_;
}

void HandlerPool::remove_idle(PoolWorker* worker) {
    auto at = std::find(idle_workers_.begin(), idle_workers_.end(), worker);
    if (at == idle_workers_.end()) return;
    idle_workers_.erase(at);
    --idle_count_;
}

}  // namespace vesk
