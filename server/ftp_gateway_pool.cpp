#include "server/ftp_gateway_pool.h"

#include <utility>
#include <vector>

#include "foundation/runtime/log_proxy.h"
#include "foundation/runtime/timer_service.h"

namespace vesk {

int FtpPoolSweepJob::run() {
    pool_->sweep();
    return 0;
}

FtpConnectionPool::FtpConnectionPool(TimerService* timers) : timers_(timers) {}

FtpConnectionPool::~FtpConnectionPool() { clear(); }

FtpConnectionPool& FtpConnectionPool::instance() {
    // The timer service is built first so that it ends after the pool, whose end cancels its
    // job.
    TimerService::instance();
    static FtpConnectionPool pool;
    return pool;
}

TimerService& FtpConnectionPool::timers() { return timers_ ? *timers_ : TimerService::instance(); }

void FtpConnectionPool::start() {
    if (sweep_job_.load()) return;
    job_lock_.lock();
    unlock_guard job_guard(&job_lock_);
    if (sweep_job_.load()) return;
    sweep_job_.store(timers().add(new FtpPoolSweepJob(this), kSweepPeriodMs, 1));
}

FtpClient* FtpConnectionPool::take(const Address& server, const std::string& proxy_user, const std::string& user,
                                   const std::string& password) {
    start();
    const std::string key = FtpClient::pool_key(server, proxy_user);
    std::vector<std::unique_ptr<FtpClient>> gone;
    std::unique_ptr<FtpClient> found;
    {
        lock_.lock();
        unlock_guard guard(&lock_);
        auto range = clients_.equal_range(key);
        for (auto entry = range.first; entry != range.second;) {
            if (!entry->second->matches(server, proxy_user, user, password)) {
                ++entry;
                continue;
            }
            std::unique_ptr<FtpClient> client = std::move(entry->second);
            entry = clients_.erase(entry);
            // A server that closed an idle control connection (often after a time-out
            // notice) would fail the next command, so such a client is not handed out.
            if (client->control_has_data_waiting()) {
                log_debug("Pooled connection closed by " + server.to_string());
                gone.push_back(std::move(client));
                continue;
            }
            found = std::move(client);
            break;
        }
    }
    return found.release();
}

void FtpConnectionPool::put(FtpClient* client) {
    if (!client) return;
    std::unique_ptr<FtpClient> owned(client);
    if (!owned->is_connected()) return;
    start();
    lock_.lock();
    unlock_guard guard(&lock_);
    owned->set_pool_stamp(ticks_);
    std::string key = owned->pool_key();
    clients_.emplace(std::move(key), std::move(owned));
}

void FtpConnectionPool::sweep() {
    std::vector<std::unique_ptr<FtpClient>> gone;
    {
        lock_.lock();
        unlock_guard guard(&lock_);
        ticks_ += kTicksPerSweep;
        uint32_t limit = 0;
        if (clients_.size() <= kQuiet) {
            limit = kIdleLimit;
        } else if (clients_.size() <= kBusy) {
            limit = kBusyIdleLimit;
        }
        for (auto entry = clients_.begin(); entry != clients_.end();) {
            if (ticks_ - entry->second->pool_stamp() > limit) {
                gone.push_back(std::move(entry->second));
                entry = clients_.erase(entry);
            } else {
                ++entry;
            }
        }
    }
}

void FtpConnectionPool::clear() {
    {
        job_lock_.lock();
        unlock_guard job_guard(&job_lock_);
        if (Thread* job = sweep_job_.exchange(nullptr)) timers().remove(job);
    }
    std::multimap<std::string, std::unique_ptr<FtpClient>> gone;
    {
        lock_.lock();
        unlock_guard guard(&lock_);
        gone.swap(clients_);
    }
}

size_t FtpConnectionPool::size() {
    lock_.lock();
    unlock_guard guard(&lock_);
    return clients_.size();
}

uint32_t FtpConnectionPool::ticks() {
    lock_.lock();
    unlock_guard guard(&lock_);
    return ticks_;
}

}  // namespace vesk
