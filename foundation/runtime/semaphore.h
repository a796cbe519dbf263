#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace vesk {

// A counting semaphore (at most 2147483647 units) whose count can be read.
// Any thread may use it.
class Semaphore {
public:
    explicit Semaphore(int32_t initial_count = 0);
    Semaphore(const Semaphore&) = delete;
    Semaphore& operator=(const Semaphore&) = delete;

    // Takes one unit, waiting at most `ms` milliseconds (kWaitForever: no limit).
    // True when a unit was taken, false on time-out or once the semaphore is closed.
    bool wait(uint32_t ms);
    // Adds one unit (none beyond the maximum, nor once closed).
    void release();
    // The number of units available at this moment.
    int32_t count();
    // Closes the semaphore: waiters wake with false and no unit is given out again.
    void close();

    static constexpr uint32_t kWaitForever = 0xFFFFFFFF;
    static constexpr int32_t kMaxCount = 2147483647;

private:
    // Takes a unit when there is one, without the lock.
    bool try_take();

    // Units are taken and given without the lock; the lock and the condition serve only the
    // threads that have to sleep until a unit comes.
    std::atomic<int32_t> count_;
    std::atomic<bool> closed_{false};
    std::atomic<int32_t> waiters_{0};
    std::mutex mutex_;
    std::condition_variable available_;
};

}  // namespace vesk
