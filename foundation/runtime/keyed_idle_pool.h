#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "foundation/runtime/critical_section.h"
#include "foundation/runtime/timed_job.h"

namespace vesk {

class TimerService;

// The base of a pool of idle objects kept for reuse under a string key: handed out oldest
// first within a key, each stamped with the pool's tick count when it was put back, and
// retired by a periodic sweep once idle too long. A pool derives from it and gives its own
// rules: what it keeps, which object a caller may have, how its sweep counts ticks and when
// an object has been idle too long.
//
// The public operations may be called from any thread. The sweep job takes the pool's lock.
// The protected steps expect the caller to hold lock(); what they give back is no longer the
// pool's, so the derived pool decides whether it is deleted under the lock or after it.
template <typename T>
class KeyedIdlePool {
public:
    using Owned = std::unique_ptr<T>;

    KeyedIdlePool(const KeyedIdlePool&) = delete;
    KeyedIdlePool& operator=(const KeyedIdlePool&) = delete;

    // Schedules the sweep job (every sweep period, repeating) when none is scheduled.
    void start() {
        sweep_job_.schedule_if_idle(sweep_period_ms_, [this] { sweep(); });
    }
    // One run of the sweep job. Timer thread (or a test).
    virtual void sweep() = 0;

    // Number of pooled objects.
    size_t size() {
        ScopedLock guard(lock_);
        return items_.size();
    }
    // The tick count that stamps the objects put back.
    uint32_t ticks() {
        ScopedLock guard(lock_);
        return ticks_;
    }

protected:
    // An empty pool whose sweep job goes to `timers` (null: the process-wide service, looked up
    // when the job is first scheduled). A test may give a service that it ticks itself.
    KeyedIdlePool(TimerService* timers, uint32_t sweep_period_ms)
        : sweep_period_ms_(sweep_period_ms), sweep_job_(timers) {}
    // The derived pool's destructor calls stop_sweeping first, since the job calls its sweep.
    ~KeyedIdlePool() = default;

    // Cancels the sweep job. Never called with lock() held.
    void stop_sweeping() { sweep_job_.cancel(); }
    CriticalSection& lock() { return lock_; }

    // Keeps `item` under `key`, after the objects already there, stamped with the tick count.
    void keep(std::string key, Owned item) { items_.emplace(std::move(key), Entry{ticks_, std::move(item)}); }
    // Removes and gives the oldest object of `key` that `wanted(const T&)` accepts; null when
    // there is none. The objects it refuses stay.
    template <typename Wanted>
    Owned take_oldest(const std::string& key, Wanted wanted) {
        auto [entry, end] = items_.equal_range(key);
        while (entry != end && !wanted(*entry->second.item)) ++entry;
        if (entry == end) return nullptr;
        Owned item = std::move(entry->second.item);
        items_.erase(entry);
        return item;
    }
    Owned take_oldest(const std::string& key) {
        return take_oldest(key, [](const T&) { return true; });
    }
    // Adds `ticks` to the tick count (wrapping).
    void advance(uint32_t ticks) { ticks_ += ticks; }
    // Counts ticks from 0 again; the stamps already given stay.
    void reset_ticks() { ticks_ = 0; }
    // Removes and gives, in key order, every object for which `expired(idle_ticks, T&)` holds,
    // idle_ticks being the tick count minus the object's stamp (wrapping).
    template <typename Expired>
    std::vector<Owned> remove_expired(Expired expired) {
        std::vector<Owned> removed;
        for (auto entry = items_.begin(); entry != items_.end();) {
            if (expired(ticks_ - entry->second.stamp, *entry->second.item)) {
                removed.push_back(std::move(entry->second.item));
                entry = items_.erase(entry);
            } else {
                ++entry;
            }
        }
        return removed;
    }
    // Removes and gives every object.
    std::vector<Owned> remove_all() {
        return remove_expired([](uint32_t, const T&) { return true; });
    }

private:
    struct Entry {
        uint32_t stamp;
        Owned item;
    };

    CriticalSection lock_;
    uint32_t sweep_period_ms_;
    uint32_t ticks_ = 0;
    std::multimap<std::string, Entry> items_;
    TimedJobHandle sweep_job_;
};

}  // namespace vesk
