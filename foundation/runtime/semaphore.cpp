#include "foundation/runtime/semaphore.h"

#include <chrono>

namespace vesk {

Semaphore::Semaphore(int32_t initial_count) : count_(initial_count < 0 ? 0 : initial_count) {}

bool Semaphore::try_take() {
    int32_t units = count_.load();
    while (units > 0) {
        if (count_.compare_exchange_weak(units, units - 1)) return true;
    }
    return false;
}

bool Semaphore::wait(uint32_t ms) {
    if (!closed_.load() && try_take()) return true;
    std::unique_lock<std::mutex> guard(mutex_);
    // Counted under the lock before the last look at the count: a release that comes after
    // that look finds the waiter and wakes it.
    waiters_.fetch_add(1);
    auto ready = [this] { return closed_.load() || try_take(); };
    bool woken = true;
    if (ms == kWaitForever) {
        available_.wait(guard, ready);
    } else {
        woken = available_.wait_for(guard, std::chrono::milliseconds(ms), ready);
    }
    waiters_.fetch_sub(1);
    if (!woken || closed_.load()) {
        // A unit taken in the same moment as the close is not given out.
        return false;
    }
    return true;
}

void Semaphore::release() {
    if (closed_.load()) return;
    int32_t units = count_.load();
    do {
        if (units == kMaxCount) return;
    } while (!count_.compare_exchange_weak(units, units + 1));
    if (waiters_.load() == 0) return;
    // The lock orders the release after a waiter's last look at the count.
    { std::lock_guard<std::mutex> guard(mutex_); }
    available_.notify_one();
}

int32_t Semaphore::count() { return closed_.load() ? 0 : count_.load(); }

void Semaphore::close() {
    {
        std::lock_guard<std::mutex> guard(mutex_);
        closed_.store(true);
        count_.store(0);
    }
    available_.notify_all();
}

}  // namespace vesk
