#include "server/handler_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <stdexcept>
#include <thread>

namespace vesk {
namespace {

// What the jobs of one test did; jobs report here on their worker threads.
struct JobRecord {
    std::atomic<int> started{0};
    std::atomic<int> finished{0};
    std::atomic<int> deleted{0};
    std::atomic<int> reported{0};
    std::atomic<bool> release{false};
    // Each permit lets one gated job finish.
    std::atomic<int> permits{0};

    bool take_permit() {
        int left = permits.load();
        while (left > 0) {
            if (permits.compare_exchange_weak(left, left - 1)) return true;
        }
        return false;
    }
};

enum class JobKind {
    quick,      // returns at once
    gated,      // waits until the record's release flag is set or it gets a permit
    stoppable,  // waits until its stop is requested
    throwing,   // throws
};

class TestJob : public Thread {
public:
    TestJob(JobRecord* record, JobKind kind) : Thread("Request Handler"), record_(record), kind_(kind) {}
    ~TestJob() override { ++record_->deleted; }

    int run() override {
        ++record_->started;
        if (kind_ == JobKind::throwing) throw std::runtime_error("job failed");
        // Bounded: at most 20 s, so that a broken pool fails the test instead of hanging it.
        for (int i = 0; i < 2000; ++i) {
            if (kind_ == JobKind::quick) break;
            if (kind_ == JobKind::gated && (record_->release.load() || record_->take_permit())) break;
            if (kind_ == JobKind::stoppable && stop_requested()) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ++record_->finished;
        return 0;
    }
    void report_exception(const std::string&) override { ++record_->reported; }

private:
    JobRecord* record_;
    JobKind kind_;
};

// Polls the condition every 10 ms for at most 10 s.
bool eventually(const std::function<bool()>& condition) {
    for (int i = 0; i < 1000; ++i) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return condition();
}

class HandlerPoolTest : public ::testing::Test {
protected:
    void dispatch(HandlerPool& pool, JobKind kind, int count = 1) {
        for (int i = 0; i < count; ++i) pool.dispatch(new TestJob(&record_, kind));
    }

    JobRecord record_;
};

TEST(HandlerPoolLimits, MaximumIsClampedAndSetsTheOverloadThreshold) {
    struct Case {
        int32_t requested;
        int32_t max_threads;
        int32_t threshold;
    };
    const Case cases[] = {{25, 25, 57}, {0, 1, 21}, {-7, 1, 21}, {10000, 5000, 7520}, {100, 100, 170}};
    HandlerPool pool(30);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.requested);
        pool.set_max_threads(c.requested);
        EXPECT_EQ(pool.max_threads(), c.max_threads);
        EXPECT_EQ(pool.overload_threshold(), c.threshold);
    }
}

TEST_F(HandlerPoolTest, EveryDispatchedJobRunsOnceAndIsDeleted) {
    HandlerPool pool(30);
    dispatch(pool, JobKind::quick, 40);
    ASSERT_TRUE(eventually([&] { return record_.deleted.load() == 40; }));
    EXPECT_EQ(record_.started.load(), 40);
    EXPECT_EQ(record_.finished.load(), 40);
    EXPECT_FALSE(pool.overloaded());
    EXPECT_EQ(pool.busy_count(), 0);
    EXPECT_LE(pool.idle_count(), 30);
}

TEST_F(HandlerPoolTest, WorkersGrowUpToTheMaximumAndFurtherJobsWait) {
    HandlerPool pool(3);
    dispatch(pool, JobKind::gated, 5);
    ASSERT_TRUE(eventually([&] { return pool.busy_count() == 3; }));
    // No fourth worker: the other two jobs wait in the queue.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(record_.started.load(), 3);
    EXPECT_EQ(pool.busy_count() + pool.idle_count(), 3);
    EXPECT_EQ(pool.queued_count(), 2);

    record_.release = true;
    ASSERT_TRUE(eventually([&] { return record_.deleted.load() == 5; }));
    EXPECT_EQ(record_.finished.load(), 5);
}

TEST_F(HandlerPoolTest, ABurstOfLongJobsGetsAWorkerEachUpToTheMaximum) {
    // Dispatched faster than workers start: jobs that are queued already do not
    // count idle workers as spare, so none waits while fewer than 12 run.
    HandlerPool pool(12);
    dispatch(pool, JobKind::gated, 20);
    ASSERT_TRUE(eventually([&] { return pool.busy_count() == 12; }));
    EXPECT_EQ(record_.started.load(), 12);
    EXPECT_EQ(pool.queued_count(), 8);
    record_.release = true;
    ASSERT_TRUE(eventually([&] { return record_.deleted.load() == 20; }));
}

TEST_F(HandlerPoolTest, OverloadDropsJobsUntilTheQueueFallsBelowHalfTheThreshold) {
    HandlerPool pool(1);
    ASSERT_EQ(pool.overload_threshold(), 21);
    dispatch(pool, JobKind::gated);
    ASSERT_TRUE(eventually([&] { return pool.busy_count() == 1; }));

    // 22 queued entries are more than the threshold: the next job is refused.
    dispatch(pool, JobKind::gated, 22);
    EXPECT_FALSE(pool.overloaded());
    EXPECT_EQ(pool.queued_count(), 22);
    dispatch(pool, JobKind::gated);
    EXPECT_TRUE(pool.overloaded());
    // The refused job was deleted at once, without running.
    EXPECT_EQ(record_.deleted.load(), 1);
    dispatch(pool, JobKind::gated, 3);
    EXPECT_TRUE(pool.overloaded());
    EXPECT_EQ(record_.deleted.load(), 4);
    EXPECT_EQ(pool.queued_count(), 22);

    record_.release = true;
    ASSERT_TRUE(eventually([&] { return record_.finished.load() == 23; }));
    dispatch(pool, JobKind::quick);
    EXPECT_FALSE(pool.overloaded());
    ASSERT_TRUE(eventually([&] { return record_.finished.load() == 24; }));
    EXPECT_EQ(record_.started.load(), 24);
}

TEST_F(HandlerPoolTest, OverloadFlagKeepsItsStateBetweenTheTwoMarks) {
    HandlerPool pool(1);
    dispatch(pool, JobKind::gated);
    ASSERT_TRUE(eventually([&] { return pool.busy_count() == 1; }));
    dispatch(pool, JobKind::gated, 23);
    ASSERT_TRUE(pool.overloaded());
    ASSERT_EQ(pool.queued_count(), 22);

    // Eight jobs end: 14 entries wait, not below 10 (half of 21), so still refused.
    record_.permits = 8;
    ASSERT_TRUE(eventually([&] { return record_.started.load() == 9 && pool.queued_count() == 14; }));
    dispatch(pool, JobKind::gated);
    EXPECT_TRUE(pool.overloaded());
    EXPECT_EQ(record_.deleted.load(), 10);

    // Five more: 9 wait, below half: accepted again.
    record_.permits = 5;
    ASSERT_TRUE(eventually([&] { return record_.started.load() == 14 && pool.queued_count() == 9; }));
    dispatch(pool, JobKind::gated);
    EXPECT_FALSE(pool.overloaded());
    EXPECT_EQ(pool.queued_count(), 10);
    record_.release = true;
    ASSERT_TRUE(eventually([&] { return record_.deleted.load() == 26; }));
    EXPECT_EQ(record_.finished.load(), 24);
}

TEST_F(HandlerPoolTest, MaintenanceRetiresOneSurplusIdleWorkerPerPass) {
    HandlerPool pool(10);
    dispatch(pool, JobKind::gated, 10);
    ASSERT_TRUE(eventually([&] { return record_.started.load() == 10; }));
    record_.release = true;
    ASSERT_TRUE(eventually([&] { return record_.deleted.load() == 10 && pool.busy_count() == 0; }));
    int32_t idle = pool.idle_count();
    ASSERT_GT(idle, 1);

    // Each pass queues one exit entry while the idle workers outnumber the busy ones
    // (the pool's own maintenance job may run between the passes as well).
    for (int pass = 0; pass < 100 && pool.idle_count() > 0; ++pass) {
        int32_t before = pool.idle_count();
        pool.maintain();
        ASSERT_TRUE(eventually([&] { return pool.idle_count() < before; }));
    }
    EXPECT_EQ(pool.idle_count(), 0);
    EXPECT_EQ(pool.queued_count(), 0);

    // A job after that starts a new worker.
    record_.release = false;
    dispatch(pool, JobKind::quick);
    ASSERT_TRUE(eventually([&] { return record_.deleted.load() == 11; }));
}

TEST_F(HandlerPoolTest, StopAllStopsRunningJobsDropsQueuedOnesAndTheReusedPoolWorks) {
    HandlerPool pool(2);
    dispatch(pool, JobKind::stoppable, 2);
    ASSERT_TRUE(eventually([&] { return pool.busy_count() == 2; }));
    dispatch(pool, JobKind::stoppable, 3);
    EXPECT_EQ(pool.queued_count(), 3);

    pool.stop_all();
    EXPECT_EQ(pool.busy_count(), 0);
    EXPECT_EQ(pool.idle_count(), 0);
    EXPECT_EQ(pool.queued_count(), 0);
    EXPECT_FALSE(pool.stopping());
    // The two running jobs ended on their stop request; the three queued ones never ran.
    EXPECT_EQ(record_.started.load(), 2);
    EXPECT_EQ(record_.finished.load(), 2);
    EXPECT_EQ(record_.deleted.load(), 5);

    dispatch(pool, JobKind::quick, 3);
    ASSERT_TRUE(eventually([&] { return record_.deleted.load() == 8; }));
    EXPECT_EQ(record_.started.load(), 5);
}

TEST_F(HandlerPoolTest, StopAllOnAnIdlePoolEndsItsWorkers) {
    HandlerPool pool(4);
    dispatch(pool, JobKind::quick, 4);
    ASSERT_TRUE(eventually([&] { return record_.deleted.load() == 4; }));
    ASSERT_GT(pool.idle_count(), 0);
    pool.stop_all();
    EXPECT_EQ(pool.idle_count(), 0);
    EXPECT_EQ(pool.queued_count(), 0);
}

TEST_F(HandlerPoolTest, AJobThatThrowsIsReportedAndTheWorkerCarriesOn) {
    HandlerPool pool(1);
    dispatch(pool, JobKind::throwing);
    dispatch(pool, JobKind::quick);
    ASSERT_TRUE(eventually([&] { return record_.deleted.load() == 2; }));
    EXPECT_EQ(record_.reported.load(), 1);
    EXPECT_EQ(record_.finished.load(), 1);
}

TEST_F(HandlerPoolTest, DestroyingThePoolStopsItsJobs) {
    {
        HandlerPool pool(3);
        dispatch(pool, JobKind::stoppable, 3);
        ASSERT_TRUE(eventually([&] { return pool.busy_count() == 3; }));
    }
    EXPECT_EQ(record_.finished.load(), 3);
    EXPECT_EQ(record_.deleted.load(), 3);
}

}  // namespace
}  // namespace vesk
