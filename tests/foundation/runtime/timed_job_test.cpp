/*
 * Tests a handle that keeps at most one repeating job on a timer service. The service is built
 * without its own thread and reads a clock the tests move by hand, so a job runs only inside a
 * call to tick. Scheduling again replaces the job, schedule_if_idle refuses while one is held, and
 * cancel, like the handle's end, removes it. Shared pointers captured by the jobs show through
 * their use counts when a job's function has been deleted.
 */
#include "foundation/runtime/timed_job.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

#include "foundation/runtime/timer_service.h"

namespace vesk {
namespace {

// Global because the tick function takes no arguments, and atomic because one test calls tick from
// a second thread. It is not reset between tests, which therefore depend on differences in time
// alone.
std::atomic<uint32_t> fake_now{0};
uint32_t fake_ticks() { return fake_now.load(); }

// A handle on a service that runs only when the test moves the clock and ticks it.
class TimedJobHandleTest : public ::testing::Test {
protected:
    // Moves the clock by `ms` and runs tick calls until none runs a job (bounded).
    void advance(uint32_t ms) {
        fake_now += ms;
        for (int i = 0; i < 100 && service_.tick(); ++i) {
        }
    }

    // Declared before the handle, so the handle is destroyed first and can still cancel its job on
    // a living service.
    TimerService service_{fake_ticks, false};
    TimedJobHandle handle_{&service_};
};

TEST_F(TimedJobHandleTest, RunsEveryPeriodUntilCancelled) {
    int runs = 0;
    EXPECT_FALSE(handle_.scheduled());
    handle_.schedule(300, [&] { ++runs; });
    EXPECT_TRUE(handle_.scheduled());
    EXPECT_EQ(service_.pending(), 1u);

    std::vector<int> seen;
    for (int step = 0; step < 7; ++step) {
        advance(100);
        seen.push_back(runs);
    }
    // With a period of 300 ms and steps of 100, the job runs in the third and sixth steps.
    EXPECT_EQ(seen, (std::vector<int>{0, 0, 1, 1, 1, 2, 2}));

    handle_.cancel();
    EXPECT_FALSE(handle_.scheduled());
    EXPECT_EQ(service_.pending(), 0u);
    // Three more periods pass, so a job that survived the cancel would show in the count.
    advance(1000);
    EXPECT_EQ(runs, 2);
    handle_.cancel();  // nothing held: nothing happens
}

TEST_F(TimedJobHandleTest, SchedulingAgainReplacesTheJobAndTheEndCancelsIt) {
    // One reference is held here and one by the job's function, so a count of 1 means the function
    // is gone.
    auto first = std::make_shared<int>(0);
    auto second = std::make_shared<int>(0);
    {
        TimedJobHandle handle(&service_);
        handle.schedule(100, [first] { ++*first; });
        handle.schedule(100, [second] { ++*second; });
        EXPECT_EQ(service_.pending(), 1u);
        EXPECT_EQ(first.use_count(), 1) << "the replaced job's function is deleted with it";
        advance(100);
        EXPECT_EQ(*first, 0);
        EXPECT_EQ(*second, 1);
    }
    EXPECT_EQ(service_.pending(), 0u);
    EXPECT_EQ(second.use_count(), 1);
}

TEST_F(TimedJobHandleTest, OfManyThreadsThatScheduleIfIdleOneSchedules) {
    constexpr int kThreads = 8;
    std::atomic<int> ready{0};
    std::atomic<int> scheduled{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
            // All eight threads wait for each other, so their calls fall together. Looking for a
            // held job and adding one must be a single step, or two threads could both find the
            // handle idle.
            ++ready;
            while (ready.load() < kThreads) std::this_thread::yield();
            if (handle_.schedule_if_idle(100, [] {})) ++scheduled;
        });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(scheduled.load(), 1);
    EXPECT_EQ(service_.pending(), 1u);

    EXPECT_FALSE(handle_.schedule_if_idle(100, [] {}));
    handle_.cancel();
    EXPECT_TRUE(handle_.schedule_if_idle(100, [] {}));
    EXPECT_EQ(service_.pending(), 1u);
}

TEST_F(TimedJobHandleTest, AJobThatThrowsStaysScheduledAndRunsAgainAtTheNextTick) {
    int runs = 0;
    handle_.schedule(100, [&] {
        ++runs;
        throw std::runtime_error("fails every time");
    });
    // The test calls tick directly because a job that throws makes it return false, which would
    // end advance after one try. The clock stays put between the two calls, so the second run is a
    // retry.
    fake_now += 100;
    EXPECT_FALSE(service_.tick());
    EXPECT_FALSE(service_.tick()) << "still due: retried without waiting a period";
    EXPECT_EQ(runs, 2);
    EXPECT_TRUE(handle_.scheduled());
    handle_.cancel();
    EXPECT_EQ(service_.pending(), 0u);
}

TEST_F(TimedJobHandleTest, CancelFromAnotherThreadWaitsForTheRunInProgress) {
    std::promise<void> started;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    auto token = std::make_shared<int>(0);
    handle_.schedule(100, [&, token, released] {
        ++*token;
        // A promise can be set only once, so this job relies on running a single time.
        started.set_value();
        // Holds the run open until the test lets go. The limit ends the job even if the test stops
        // early.
        released.wait_for(std::chrono::seconds(10));
    });
    fake_now += 100;
    std::thread timer_thread([this] { service_.tick(); });
    // Cancel is started only once the job is known to be running; earlier it would just remove a
    // waiting job and prove nothing.
    ASSERT_EQ(started.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);

    auto cancelled = std::async(std::launch::async, [this] { handle_.cancel(); });
    // A timeout is the wanted result here: after 50 ms cancel must still be blocked by the run.
    EXPECT_EQ(cancelled.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout)
        << "cancel returned while the job still ran";
    release.set_value();
    ASSERT_EQ(cancelled.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    timer_thread.join();

    EXPECT_EQ(*token, 1);
    EXPECT_EQ(token.use_count(), 1) << "the function is deleted once the run has ended";
    EXPECT_FALSE(handle_.scheduled());
    EXPECT_EQ(service_.pending(), 0u);
}

// At process exit the service may end before an owner does: it deletes the job itself, and
// the owner's handle must then leave the service alone.
TEST(TimedJobHandleEnd, AServiceThatEndsFirstDeletesTheJobAndTheHandleForgetsIt) {
    auto service = std::make_unique<TimerService>(fake_ticks, false);
    TimedJobHandle handle(service.get());
    auto token = std::make_shared<int>(0);
    handle.schedule(100, [token] {});
    // Deletes the waiting job together with its copy of the token. The handle is destroyed later,
    // when there is no service left to call.
    service.reset();
    EXPECT_FALSE(handle.scheduled());
    EXPECT_EQ(token.use_count(), 1);
    handle.cancel();
}

}  // namespace
}  // namespace vesk
