#include "server/connection_pool.h"

#include <utility>

#include "foundation/runtime/log_proxy.h"
#include "foundation/runtime/timer_service.h"

namespace vesk {

int PoolSweepJob::run() {
    pool_->sweep();
    return 0;
}

ConnectionPool::ConnectionPool(TimerService* timers) : timers_(timers) {}

ConnectionPool::~ConnectionPool() { clear(); }

ConnectionPool& ConnectionPool::instance() {
    // The timer service is built first so that it ends after the pool, whose end cancels its
    // job; the traffic logger, built before either, still takes the last counts.
    TimerService::instance();
    static ConnectionPool pool;
    return pool;
}

TimerService& ConnectionPool::timers() { return timers_ ? *timers_ : TimerService::instance(); }

std::string ConnectionPool::key_of(const Address& connected, const std::string& user) {
    return connected.to_string() + ";" + user;
}

void ConnectionPool::start() {
    if (sweep_job_.load()) return;
    job_lock_.lock();
    unlock_guard job_guard(&job_lock_);
    if (sweep_job_.load()) return;
    {
        lock_.lock();
        unlock_guard guard(&lock_);
        ticks_ = 0;
    }
    sweep_job_.store(timers().add(new PoolSweepJob(this), kSweepPeriodMs, 1));
}

ServerConnection* ConnectionPool::take(const Address& connected, const std::string& user) {
    start();
    const std::string key = key_of(connected, user);
    lock_.lock();
    unlock_guard guard(&lock_);
    for (;;) {
        auto entry = connections_.lower_bound(key);
        if (entry == connections_.end() || entry->first != key) return nullptr;
        std::unique_ptr<ServerConnection> connection = std::move(entry->second);
        connections_.erase(entry);
        connection->set_fresh();
        if (connection->is_connected() && !connection->has_data_waiting()) return connection.release();
        log_debug("Pooled connection closed by " + connection->connected_address().to_string());
    }
}

void ConnectionPool::put(ServerConnection* connection) {
    if (!connection) return;
    std::unique_ptr<ServerConnection> owned(connection);
    owned->record_traffic();
    // Bytes waiting on an idle connection are either the server's close or the rest of an
    // answer nobody read; neither may reach the next request.
    if (!owned->is_connected() || owned->has_data_waiting()) return;
    start();
    lock_.lock();
    unlock_guard guard(&lock_);
    owned->set_release_tick(ticks_);
    std::string key = key_of(owned->connected_address(), owned->user());
    connections_.emplace(std::move(key), std::move(owned));
}

void ConnectionPool::sweep() {
    lock_.lock();
    unlock_guard guard(&lock_);
    ++ticks_;
    if (ticks_ % kCheckEvery != 0) return;
    uint32_t limit = kIdleLimit;
    uint32_t closed_limit = kClosedIdleLimit;
    if (connections_.size() >= kCrowded) {
        limit /= 2;
        closed_limit /= 2;
    }
    for (auto entry = connections_.begin(); entry != connections_.end();) {
        ServerConnection& connection = *entry->second;
        const uint32_t age = ticks_ - connection.release_tick();
        if (age > limit || (age > closed_limit && (!connection.is_connected() || connection.has_data_waiting()))) {
            entry = connections_.erase(entry);
        } else {
            ++entry;
        }
    }
}

void ConnectionPool::clear() {
    {
        job_lock_.lock();
        unlock_guard job_guard(&job_lock_);
        if (Thread* job = sweep_job_.load()) {
            timers().remove(job);
            sweep_job_.store(nullptr);
        }
    }
    lock_.lock();
    unlock_guard guard(&lock_);
    connections_.clear();
}

size_t ConnectionPool::size() {
    lock_.lock();
    unlock_guard guard(&lock_);
    return connections_.size();
}

uint32_t ConnectionPool::ticks() {
    lock_.lock();
    unlock_guard guard(&lock_);
    return ticks_;
}

}  // namespace vesk
