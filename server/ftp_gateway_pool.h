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
#include "server/ftp_gateway_client.h"

namespace vesk {

class FtpConnectionPool;
class TimerService;

// The periodic job that sweeps the FTP pool; it runs on the timer thread.
class FtpPoolSweepJob : public Thread {
public:
    explicit FtpPoolSweepJob(FtpConnectionPool* pool) : Thread("Unknown"), pool_(pool) {}
    int run() override;

private:
    FtpConnectionPool* pool_;
};

// Idle logged-in FTP clients kept between requests, under the key of their server and proxy
// user, handed out only for the same credentials. A sweep every 1900 ms deletes clients idle
// too long. Every operation may be called from any thread.
//
// Lock order: the sweep runs under the timer service's lock and takes the pool's lock, so
// the pool never schedules or cancels its job while it holds its own lock. Clients are deleted
// outside the pool's lock.
class FtpConnectionPool {
public:
    static constexpr uint32_t kSweepPeriodMs = 1900;
    // Ticks added by every sweep, and the idle limits in ticks by the number of pooled clients.
    static constexpr uint32_t kTicksPerSweep = 2;
    static constexpr uint32_t kIdleLimit = 30;
    static constexpr uint32_t kBusyIdleLimit = 15;
    static constexpr size_t kQuiet = 100;
    static constexpr size_t kBusy = 200;

    // An empty pool whose sweep job goes to `timers` (null: the process-wide service). A test
    // may give a service that it ticks itself.
    explicit FtpConnectionPool(TimerService* timers = nullptr);
    // clear(); the timer service must outlive the pool.
    ~FtpConnectionPool();
    FtpConnectionPool(const FtpConnectionPool&) = delete;
    FtpConnectionPool& operator=(const FtpConnectionPool&) = delete;

    // The process-wide pool.
    static FtpConnectionPool& instance();

    // Schedules the sweep job (every 1900 ms, repeating) when none is scheduled.
    void start();
    // The first pooled client of the server and proxy user that logged in with exactly these
    // credentials, now owned by the caller; null when there is none. Clients of that key whose
    // control connection shows the server's close are deleted on the way.
    FtpClient* take(const Address& server, const std::string& proxy_user, const std::string& user,
                    const std::string& password);
    // Takes ownership of client (null is ignored): deletes it without a control connection,
    // otherwise stamps it with the current ticks and keeps it.
    void put(FtpClient* client);
    // One run of the sweep job: ticks += 2, then deletes the clients idle beyond the limit
    // (30 ticks with at most 100 clients, 15 with at most 200, otherwise 0).
    void sweep();
    // Cancels the sweep job and deletes every pooled client. Server shutdown.
    void clear();

    size_t size();
    uint32_t ticks();

private:
    TimerService& timers();

    CriticalSection lock_;
    // Serialises scheduling and cancelling of the sweep job; no timer job takes it.
    CriticalSection job_lock_;
    TimerService* timers_;
    std::atomic<Thread*> sweep_job_{nullptr};
    uint32_t ticks_ = 0;
    std::multimap<std::string, std::unique_ptr<FtpClient>> clients_;
};

}  // namespace vesk
