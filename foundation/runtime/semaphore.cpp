#include "foundation/runtime/semaphore.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <ctime>

namespace vesk {

namespace {

static_assert(sizeof(std::atomic<int32_t>) == sizeof(int32_t), "the count is a futex word");

int* futex_word(std::atomic<int32_t>& value) { return reinterpret_cast<int*>(&value); }

// Sleeps while the word holds `expected`, at most `wait` (forever when null). Any return may
// be early (a wake-up, a signal, a changed word): the caller looks again.
void sleep_while_equal(std::atomic<int32_t>& word, int32_t expected, const timespec* wait) {
    syscall(SYS_futex, futex_word(word), FUTEX_WAIT_PRIVATE, expected, wait, nullptr, 0);
}

void wake_sleepers(std::atomic<int32_t>& word, int count) {
    syscall(SYS_futex, futex_word(word), FUTEX_WAKE_PRIVATE, count, nullptr, nullptr, 0);
}

}  // namespace

Semaphore::Semaphore(int32_t initial_count) : count_(initial_count < 0 ? 0 : initial_count) {}

bool Semaphore::try_take() {
    int32_t units = count_.load();
    while (units > 0) {
        if (count_.compare_exchange_weak(units, units - 1)) return true;
    }
    return false;
}

bool Semaphore::wait(uint32_t ms) {
    using Clock = std::chrono::steady_clock;
    const bool forever = ms == kWaitForever;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(forever ? 0 : ms);
    for (;;) {
        if (try_take()) return true;
        if (count_.load() == kClosed) return false;
        timespec left{};
        if (!forever) {
            const auto rest = std::chrono::duration_cast<std::chrono::nanoseconds>(deadline - Clock::now()).count();
            if (rest <= 0) return false;
            left.tv_sec = static_cast<time_t>(rest / 1000000000);
            left.tv_nsec = static_cast<long>(rest % 1000000000);
        }
        // Counted before the last look at the count: a release either comes before that look
        // (the count is no longer 0, so the sleep does not begin) or finds the sleeper and
        // wakes it.
        sleepers_.fetch_add(1);
        if (count_.load() == 0) sleep_while_equal(count_, 0, forever ? nullptr : &left);
        sleepers_.fetch_sub(1);
    }
}

void Semaphore::release() {
    int32_t units = count_.load();
    do {
        if (units == kMaxCount || units == kClosed) return;
    } while (!count_.compare_exchange_weak(units, units + 1));
    if (sleepers_.load() > 0) wake_sleepers(count_, 1);
}

int32_t Semaphore::count() {
    const int32_t units = count_.load();
    return units == kClosed ? 0 : units;
}

void Semaphore::close() {
    count_.store(kClosed);
    wake_sleepers(count_, INT_MAX);
}

}  // namespace vesk
