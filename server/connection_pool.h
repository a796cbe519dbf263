#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "foundation/io/address.h"
#include "foundation/runtime/critical_section.h"
#include "foundation/runtime/thread.h"
#include "server/server_connection.h"

namespace vesk {

class ConnectionPool;
class TimerService;

// The periodic job that sweeps a pool; it runs on the timer thread.
class PoolSweepJob : public Thread {
public:
    explicit PoolSweepJob(ConnectionPool* pool) : Thread("Unknown"), pool_(pool) {}
    int run() override;

private:
    ConnectionPool* pool_;
};

// Idle server connections kept for reuse, keyed by the address they are connected to and
// the user they serve; connections of one key are handed out oldest first. A sweep every
// second closes connections idle too long. Shared by every worker thread and the timer
// thread; every operation may be called from any thread.
//
// Lock order: the sweep runs under the timer service's lock and takes the pool's lock, so
// the pool never schedules or cancels its job while it holds its own lock; the job is
// scheduled only when none is, which is never the case while handlers run.
class ConnectionPool {
public:
    // Sweep runs between checks, and the idle limits in sweep runs (seconds).
    static constexpr uint32_t kCheckEvery = 8;
    static constexpr uint32_t kIdleLimit = 60;
    static constexpr uint32_t kClosedIdleLimit = 30;
    // From this many pooled connections on, both limits are halved.
    static constexpr size_t kCrowded = 301;
    static constexpr uint32_t kSweepPeriodMs = 1000;

    // An empty pool whose sweep job goes to `timers` (null: the process-wide service, looked
    // up when the job is first scheduled). A test may give a service that it ticks itself.
    explicit ConnectionPool(TimerService* timers = nullptr);
    // Cancels the sweep job and deletes the pooled connections (clear()); the timer service
    // must outlive the pool.
    ~ConnectionPool();
    ConnectionPool(const ConnectionPool&) = delete;
    ConnectionPool& operator=(const ConnectionPool&) = delete;

    // The process-wide pool, built on first use.
    static ConnectionPool& instance();

    // Schedules the sweep job (every second, repeating) when none is scheduled, and counts
    // sweep runs from 0 again.
    void start();
    // The oldest healthy pooled connection to `connected` for `user`, marked fresh, now owned
    // by the caller; null when there is none. Pooled connections of that key that the server
    // closed or that have bytes waiting are deleted on the way (DEBUG line each).
    ServerConnection* take(const Address& connected, const std::string& user);
    // Takes ownership of `connection` (null is ignored): hands its counts to the traffic
    // logger, then deletes it when it is not connected or has bytes waiting, otherwise keeps
    // it under its key.
    void put(ServerConnection* connection);
    // One run of the sweep job: counts the run, and on every 8th closes the connections idle
    // beyond the limits. Timer thread (or a test).
    void sweep();
    // Cancels the sweep job and deletes every pooled connection. Server shutdown.
    void clear();

    // Number of pooled connections.
    size_t size();
    // Sweep runs counted since the job was started.
    uint32_t ticks();

    // The key of a connection: the connected address text, ";", the user.
    static std::string key_of(const Address& connected, const std::string& user);

private:
    void ensure_started();
    TimerService& timers();

    CriticalSection lock_;
    // Serialises scheduling and cancelling of the sweep job. No timer job takes it, so it may
    // be held while the timer service's lock is taken; the pool's lock never is.
    CriticalSection job_lock_;
    TimerService* timers_;
    std::atomic<Thread*> sweep_job_{nullptr};
    uint32_t ticks_ = 0;
    std::multimap<std::string, std::unique_ptr<ServerConnection>> connections_;
};

}  // namespace vesk
