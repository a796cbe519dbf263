#pragma once

#include <atomic>
#include <cstdint>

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
    // Takes a unit when there is one, without waiting.
    bool try_take();

    // Units are taken and given with atomic operations alone; a thread that has to wait sleeps
    // on the count itself, so that a release wakes it with one system call and nothing else
    // to contend for. A closed semaphore's count is kClosed, which no wait takes and which
    // ends every sleep on the count.
    std::atomic<int32_t> count_;
    std::atomic<int32_t> sleepers_{0};
    static constexpr int32_t kClosed = -1;
};

}  // namespace vesk
