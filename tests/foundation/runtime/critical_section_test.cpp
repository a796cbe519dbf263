/*
 * Checks CriticalSection with its holders ScopedLock and LockedRef, and Semaphore, by setting
 * other threads against a held lock or an empty semaphore. In the lock tests the other thread
 * raises an atomic flag once it gets through; the main thread expects the flag to stay down while
 * the lock is held, lets go, and then waits for it with a bound. Threads are joined before the
 * locals they capture by reference go away. The last two tests repeat give, take and close many
 * times to provoke races.
 */
#include "foundation/runtime/critical_section.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>
#include <vector>

#include "foundation/runtime/semaphore.h"

namespace vesk {
namespace {

// Waits (bounded) until `done` is true.
bool eventually(const std::atomic<bool>& done) {
    // At most 500 sleeps of 10 ms, about five seconds, so a stuck thread is reported as a failed
    // expectation. The final load also catches a flag raised during the last sleep.
    for (int i = 0; i < 500 && !done.load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return done.load();
}

TEST(CriticalSectionTest, OwnerMayTakeItAgainAndOthersWaitUntilFullyReleased) {
    CriticalSection lock;
    lock.lock();
    // A lock that is not recursive would block its own thread here; each further hold needs an
    // unlock of its own.
    lock.lock();
    std::atomic<bool> taken{false};
    std::thread other([&] {
        lock.lock();
        taken = true;
        lock.unlock();
    });
    lock.unlock();
    // Gives the other thread time to run into the lock. If it starts late the check still holds,
    // so a slow machine causes no false failure.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_FALSE(taken.load()) << "one hold is still left";
    lock.unlock();
    EXPECT_TRUE(eventually(taken));
    other.join();
}

TEST(CriticalSectionTest, GuardsACounterAcrossThreads) {
    CriticalSection lock;
    long counter = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 20000; ++i) {
                // The counter is a plain long, so this guard alone keeps increments from being
                // lost; the sum must be exactly 160000.
                ScopedLock guard(lock);
                ++counter;
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(counter, 8 * 20000);
}

TEST(CriticalSectionTest, UnlockGuardReleasesWhenAnExceptionLeavesTheBlock) {
    CriticalSection lock;
    try {
        ScopedLock guard(lock);
        throw std::runtime_error("leave");
    } catch (const std::runtime_error&) {
    }
    std::atomic<bool> taken{false};
    // The check needs another thread: the owner may take the lock again, so a lock() here on the
    // main thread would succeed even with the guard's hold left over.
    std::thread other([&] {
        lock.lock();
        taken = true;
        lock.unlock();
    });
    EXPECT_TRUE(eventually(taken));
    other.join();
}

TEST(CriticalSectionTest, ScopedLockHoldsTheLockUntilItsBlockIsLeftAlsoByAnException) {
    CriticalSection lock;
    std::atomic<bool> taken{false};
    // Declared outside the try block so that it outlives the exception and can be joined;
    // destroying a joinable std::thread ends the program.
    std::thread other;
    try {
        ScopedLock guard(lock);
        other = std::thread([&] {
            lock.lock();
            taken = true;
            lock.unlock();
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        EXPECT_FALSE(taken.load());
        throw std::runtime_error("leave");
    } catch (const std::runtime_error&) {
    }
    EXPECT_TRUE(eventually(taken));
    other.join();
}

TEST(LockedRefTest, HoldsTheLockForItsLifetime) {
    CriticalSection lock;
    int value = 7;
    std::atomic<bool> taken{false};
    std::thread other;
    {
        // Nothing here locks explicitly, so the reference itself must take the lock when it is
        // made.
        LockedRef<int> ref(&value, &lock);
        EXPECT_EQ(*ref, 7);
        other = std::thread([&] {
            lock.lock();
            taken = true;
            lock.unlock();
        });
        // The move must carry the hold along without a gap; were the lock released on the way, the
        // waiting thread would get in and raise the flag.
        LockedRef<int> moved(std::move(ref));
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        EXPECT_FALSE(taken.load());
        EXPECT_EQ(moved.get(), &value);
    }
    EXPECT_TRUE(eventually(taken));
    other.join();
}

TEST(SemaphoreTest, CountReportsAvailableUnitsWithoutTakingThem) {
    Semaphore semaphore(3);
    EXPECT_EQ(semaphore.count(), 3);
    EXPECT_EQ(semaphore.count(), 3);
    // Each wait(0) takes one unit without blocking: three succeed and bring the count from 3 to 0,
    // and the next one fails.
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(semaphore.wait(0));
    EXPECT_EQ(semaphore.count(), 0);
    EXPECT_FALSE(semaphore.wait(0));
    EXPECT_FALSE(semaphore.wait(20)) << "a timed-out wait gives false";
    semaphore.release();
    EXPECT_EQ(semaphore.count(), 1);
}

TEST(SemaphoreTest, ReleaseWakesAWaiterOnAnotherThread) {
    Semaphore semaphore(0);
    std::atomic<bool> woke{false};
    // Stores the result of the wait, so the flag also shows that the wait succeeded and did not
    // merely return.
    std::thread waiter([&] { woke = semaphore.wait(Semaphore::kWaitForever); });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    semaphore.release();
    EXPECT_TRUE(eventually(woke));
    waiter.join();
    // The released unit went to the waiter, so none is left over.
    EXPECT_EQ(semaphore.count(), 0);
}

TEST(SemaphoreTest, CloseWakesWaitersWithFalse) {
    Semaphore semaphore(0);
    std::atomic<bool> returned{false};
    // Starts true, so that the false expected below can only come from the wait.
    std::atomic<bool> result{true};
    std::thread waiter([&] {
        result = semaphore.wait(Semaphore::kWaitForever);
        // Set after result, so whoever sees this flag also finds the final result.
        returned = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    semaphore.close();
    EXPECT_TRUE(eventually(returned));
    waiter.join();
    EXPECT_FALSE(result.load());
    // Closing is lasting: a release afterwards makes no unit that a wait could take.
    semaphore.release();
    EXPECT_FALSE(semaphore.wait(0));
}

// Many threads giving and taking at once: every unit given is taken exactly once and no
// waiter sleeps through a release (a lost wake-up would leave a consumer waiting forever).
TEST(SemaphoreTest, UnitsGivenFromManyThreadsAreEachTakenOnce) {
    constexpr int kProducers = 4;
    constexpr int kConsumers = 6;
    constexpr int kUnitsEach = 3000;
    constexpr int kTotal = kProducers * kUnitsEach;
    // 4 * 3000 = 12000 units make 2000 for each of the 6 consumers. With a remainder, units would
    // be left over and the final count would not be 0.
    static_assert(kTotal % kConsumers == 0);
    Semaphore semaphore(0);
    std::atomic<int> taken{0};
    std::vector<std::thread> threads;
    for (int c = 0; c < kConsumers; ++c) {
        threads.emplace_back([&] {
            // A consumer moves on only after a successful wait; for i = 0, 3, 6 and so on it uses
            // the short limit and tries again after each timeout.
            for (int i = 0; i < kTotal / kConsumers; ++i) {
                // Short timed waits mixed in: a waiter that times out must not strand a unit.
                while (!semaphore.wait(i % 3 == 0 ? 1 : Semaphore::kWaitForever)) {
                }
                taken.fetch_add(1);
            }
        });
    }
    for (int p = 0; p < kProducers; ++p) {
        threads.emplace_back([&] {
            for (int i = 0; i < kUnitsEach; ++i) semaphore.release();
        });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(taken.load(), kTotal);
    EXPECT_EQ(semaphore.count(), 0);
}

// A close that comes while a waiter is on its way to sleep still ends that wait.
TEST(SemaphoreTest, CloseRacingAWaitEndsIt) {
    // No sleep separates the thread's start from close(), so over 200 rounds the close may land
    // before, during or after the waiter's way to sleep; the result must be false in each case.
    for (int round = 0; round < 200; ++round) {
        Semaphore semaphore(0);
        std::atomic<bool> result{true};
        std::thread waiter([&] { result = semaphore.wait(Semaphore::kWaitForever); });
        semaphore.close();
        waiter.join();
        EXPECT_FALSE(result.load());
        EXPECT_EQ(semaphore.count(), 0);
    }
}

}  // namespace
}  // namespace vesk
