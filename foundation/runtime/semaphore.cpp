#include "foundation/runtime/semaphore.h"

#include <chrono>

namespace vesk {

Semaphore::Semaphore(int32_t initial_count)
    : count_(initial_count < 0 ? 0 : initial_count) {}

bool Semaphore::wait(uint32_t ms) {
    std::unique_lock<std::mutex> guard(mutex_);
    auto ready = [this] { return closed_ || count_ > 0; };
    if (ms == kWaitForever) {
        available_.wait(guard, ready);
    } else if (!available_.wait_for(guard, std::chrono::milliseconds(ms), ready)) {
        return false;
    }
    if (closed_) return false;
    --count_;
    return true;
}

void Semaphore::release() {
    {
        std::lock_guard<std::mutex> guard(mutex_);
        if (closed_ || count_ == kMaxCount) return;
        ++count_;
    }
    available_.notify_one();
}

int32_t Semaphore::count() {
    std::lock_guard<std::mutex> guard(mutex_);
    return closed_ ? 0 : count_;
}

void Semaphore::close() {
    {
        std::lock_guard<std::mutex> guard(mutex_);
        closed_ = true;
        count_ = 0;
    }
    available_.notify_all();
}

}  // namespace vesk
