#include "server/connection_pool.h"

#include <memory>
#include <utility>

#include "foundation/runtime/log_proxy.h"
#include "foundation/runtime/timer_service.h"

namespace vesk {

namespace {

constexpr uint32_t kSweepPeriodMs = 1000;
// Sweep runs between checks, and the idle limits in sweep runs (seconds).
constexpr uint32_t kCheckEvery = 8;
constexpr uint32_t kIdleLimit = 60;
constexpr uint32_t kClosedIdleLimit = 30;

}  // namespace

ConnectionPool::ConnectionPool(TimerService* timers) : KeyedIdlePool(timers, kSweepPeriodMs) {}

ConnectionPool::~ConnectionPool() { clear(); }

ConnectionPool& ConnectionPool::instance() {
    // The timer service is built first so that it ends after the pool, whose end cancels its
    // job; the traffic logger, built before either, still takes the last counts.
    TimerService::instance();
    static ConnectionPool pool;
    return pool;
}

std::string ConnectionPool::key_of(const Address& connected, const std::string& user) {
    return connected.to_string() + ";" + user;
}

ServerConnection* ConnectionPool::take(const Address& connected, const std::string& user) {
    start();
    const std::string key = key_of(connected, user);
    ScopedLock guard(lock());
    while (Owned connection = take_oldest(key)) {
        connection->set_fresh();
        if (connection->is_connected() && !connection->has_data_waiting()) return connection.release();
        log_debug("Pooled connection closed by " + connection->connected_address().to_string());
    }
    return nullptr;
}

void ConnectionPool::put(ServerConnection* connection) {
    if (!connection) return;
    Owned owned(connection);
    owned->record_traffic();
    // Bytes waiting on an idle connection are either the server's close or the rest of an
    // answer nobody read; neither may reach the next request.
    if (!owned->is_connected() || owned->has_data_waiting()) return;
    start();
    std::string key = key_of(owned->connected_address(), owned->user());
    ScopedLock guard(lock());
    keep(std::move(key), std::move(owned));
}

void ConnectionPool::sweep() {
    ScopedLock guard(lock());
    advance(1);
    if (ticks() % kCheckEvery != 0) return;
    uint32_t limit = kIdleLimit;
    uint32_t closed_limit = kClosedIdleLimit;
    if (size() >= kCrowded) {
        limit /= 2;
        closed_limit /= 2;
    }
    remove_expired([&](uint32_t age, ServerConnection& connection) {
        return age > limit || (age > closed_limit && (!connection.is_connected() || connection.has_data_waiting()));
    });
}

void ConnectionPool::clear() {
    stop_sweeping();
    ScopedLock guard(lock());
    remove_all();
    reset_ticks();
}

}  // namespace vesk
