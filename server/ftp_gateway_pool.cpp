#include "server/ftp_gateway_pool.h"

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "foundation/runtime/log_proxy.h"
#include "foundation/runtime/timer_service.h"

namespace vesk {

namespace {

constexpr uint32_t kSweepPeriodMs = 1900;
constexpr uint32_t kTicksPerSweep = 2;

// The ticks a client may stay idle, fewer the more clients the pool holds.
uint32_t idle_limit(size_t clients) {
    if (clients <= 100) return 30;
    if (clients <= 200) return 15;
    return 0;
}

}  // namespace

FtpConnectionPool::FtpConnectionPool(TimerService* timers) : KeyedIdlePool(timers, kSweepPeriodMs) {}

FtpConnectionPool::~FtpConnectionPool() { clear(); }

FtpConnectionPool& FtpConnectionPool::instance() {
    // The timer service is built first so that it ends after the pool, whose end cancels its
    // job.
    TimerService::instance();
    static FtpConnectionPool pool;
    return pool;
}

FtpClient* FtpConnectionPool::take(const Address& server, const std::string& proxy_user, const std::string& user,
                                   const std::string& password) {
    start();
    const std::string key = FtpClient::pool_key(server, proxy_user);
    auto same_login = [&](const FtpClient& client) { return client.matches(server, proxy_user, user, password); };
    // Deleted on return, once the lock is released.
    std::vector<Owned> gone;
    Owned found;
    {
        ScopedLock guard(lock());
        while ((found = take_oldest(key, same_login))) {
            // A server that closed an idle control connection (often after a time-out
            // notice) would fail the next command, so such a client is not handed out.
            if (!found->control_has_data_waiting()) break;
            log_debug("Pooled connection closed by " + server.to_string());
            gone.push_back(std::move(found));
        }
    }
    return found.release();
}

void FtpConnectionPool::put(FtpClient* client) {
    if (!client) return;
    Owned owned(client);
    if (!owned->is_connected()) return;
    start();
    std::string key = owned->pool_key();
    ScopedLock guard(lock());
    keep(std::move(key), std::move(owned));
}

void FtpConnectionPool::sweep() {
    // Deleted on return, once the lock is released.
    std::vector<Owned> gone;
    {
        ScopedLock guard(lock());
        advance(kTicksPerSweep);
        const uint32_t limit = idle_limit(size());
        gone = remove_expired([limit](uint32_t age, const FtpClient&) { return age > limit; });
    }
}

void FtpConnectionPool::clear() {
    stop_sweeping();
    // Deleted on return, once the lock is released.
    std::vector<Owned> gone;
    {
        ScopedLock guard(lock());
        gone = remove_all();
    }
}

}  // namespace vesk
