/*
 * Remembers recent logins by user name so that a later request can be matched by name or by client
 * address. add writes an entry; validate and find_by_address accept it while it is young enough
 * and renew its time, so the timeout runs from the last use, not from the login. Expired entries
 * leave when a lookup meets them or when add purges.
 */
#include "server/login_cache.h"

namespace vesk {

namespace {

// Insertions between two purges of expired entries.
constexpr int32_t kPurgeInterval = 800;

}  // namespace

LoginCache::LoginCache(Clock clock) : clock_(clock) {}

int32_t LoginCache::age(const Login& login, const DateTime& moment) {
    return datetime_difference(moment, login.last_use);
}

void LoginCache::add(const std::string& name, const std::string& address) {
    ScopedLock guard(lock_);
    if (timeout_ <= 0) {
        logins_.clear();
        return;
    }
    DateTime moment = clock_();
    Login& login = logins_[name];
    login.address = address;
    login.last_use = moment;
    // A repeated login of a known name counts too, so the counter measures calls, not entries.
    if (++insertions_ < kPurgeInterval) return;
    insertions_ = 0;
    for (auto it = logins_.begin(); it != logins_.end();) {
        // The new entry has age 0 here and survives, as the timeout is above 0. With 3600, age
        // 3599 stays and 3600 goes, the same limit as in validate.
        if (age(it->second, moment) >= timeout_)
            it = logins_.erase(it);
        else
            ++it;
    }
}

bool LoginCache::validate(const std::string& name) {
    ScopedLock guard(lock_);
    auto it = logins_.find(name);
    if (it == logins_.end()) return false;
    DateTime moment = clock_();
    if (age(it->second, moment) < timeout_) {
        it->second.last_use = moment;
        return true;
    }
    logins_.erase(it);
    return false;
}

bool LoginCache::find_by_address(std::string_view address, std::string& name) {
    ScopedLock guard(lock_);
    auto match = logins_.end();
    for (auto it = logins_.begin(); it != logins_.end(); ++it) {
        if (it->second.address != address) continue;
        // Two names from one address cannot be told apart. Ages are checked only after the scan,
        // so an expired entry counts as a match too.
        if (match != logins_.end()) return false;
        match = it;
    }
    if (match == logins_.end()) return false;
    DateTime moment = clock_();
    if (age(match->second, moment) < timeout_) {
        match->second.last_use = moment;
        name = match->first;
        return true;
    }
    logins_.erase(match);
    return false;
}

void LoginCache::erase(const std::string& name) {
    ScopedLock guard(lock_);
    logins_.erase(name);
}

void LoginCache::clear() {
    ScopedLock guard(lock_);
    logins_.clear();
    insertions_ = 0;
}

void LoginCache::set_timeout(int32_t seconds) {
    ScopedLock guard(lock_);
    timeout_ = seconds;
}

int32_t LoginCache::timeout() const {
    ScopedLock guard(lock_);
    return timeout_;
}

std::size_t LoginCache::size() const {
    ScopedLock guard(lock_);
    return logins_.size();
}

LoginCache& login_cache() {
    // Never destroyed: worker threads may still log in while the process ends.
    static LoginCache* cache = new LoginCache();
    return *cache;
}

}  // namespace vesk
