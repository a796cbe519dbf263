/*
 * Tests a scheduler that divides a millisecond clock into ticks of 100 ms and runs due jobs, at
 * most one per call of tick. Jobs are Thread objects used for their run method; the service owns
 * them and deletes a one-shot after its run, a cancelled job at once, and the rest at its own end.
 * The last argument of add is 0 for a one-shot and 1 for a repeated job. Most tests move a fake
 * clock and read a shared record in which a name marks a run and "~name" a deletion. Two tests at
 * the end use a real timer thread.
 */
#include "foundation/runtime/timer_service.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "log_capture.h"

namespace vesk {
namespace {

// The tick source of the services under test, moved by hand.
std::atomic<uint32_t> fake_now{0};
uint32_t fake_ticks() { return fake_now.load(); }

// A job that appends its name to a shared record of runs, and notes its deletion there.
class RecordingJob : public Thread {
public:
    RecordingJob(std::string name, std::vector<std::string>* record)
        : Thread("Unknown"), tag_(std::move(name)), record_(record) {}
    // Writes to the record during deletion, so the record has to outlive the service that owns the
    // job.
    ~RecordingJob() override { record_->push_back("~" + tag_); }
    int run() override {
        record_->push_back(tag_);
        return 0;
    }

private:
    std::string tag_;
    std::vector<std::string>* record_;
};

class TimerServiceTest : public ::testing::Test {
protected:
    // Not zero, so a service that counted from 0 and not from the clock at its construction would
    // be noticed by its tick counter.
    static constexpr uint32_t kStart = 5000;

    // Moves the clock by `ms` and runs tick calls until none runs a job (bounded).
    void advance(uint32_t ms) {
        fake_now += ms;
        for (int i = 0; i < 100 && service.tick(); ++i) {
        }
    }

    // The clock is set before the service reads it.
    bool clock_set = (fake_now = kStart, true);
    // Declared before the service and therefore destroyed after it: jobs still waiting at the end
    // note their deletion here.
    std::vector<std::string> record;
    TimerService service{fake_ticks, false};
};

TEST_F(TimerServiceTest, PeriodsAreRoundedUpToWholeTicks) {
    struct Case {
        uint32_t ms;
        uint32_t ticks;
    };
    // Periods are rounded up to the next 100 ms, so 101 takes 2 ticks and 710 takes 8; 0 is raised
    // to one tick.
    const Case cases[] = {{0, 1}, {1, 1}, {100, 1}, {101, 2}, {710, 8}, {1000, 10}, {59100, 591}};
    for (const Case& c : cases) {
        TimerService timer(fake_ticks, false);
        timer.add(new RecordingJob(std::to_string(c.ms), &record), c.ms, 0);
        // Stops one tick short: for 710 ms the clock moves 700 and nothing may run, then 100 more
        // make the job due.
        fake_now += (c.ticks - 1) * 100;
        EXPECT_FALSE(timer.tick()) << c.ms << " ms ran a tick early";
        fake_now += 100;
        EXPECT_TRUE(timer.tick()) << c.ms << " ms";
        EXPECT_EQ(timer.pending(), 0u);
    }
    // Each of the seven jobs leaves a run and a deletion, so 14 entries.
    EXPECT_EQ(record.size(), 2 * std::size(cases)) << "every one-shot job ran once and was deleted";
}

TEST_F(TimerServiceTest, JobsRunInTickOrderOnePerCall) {
    service.add(new RecordingJob("c", &record), 300, 0);
    service.add(new RecordingJob("a", &record), 100, 0);
    service.add(new RecordingJob("b", &record), 200, 0);
    service.add(new RecordingJob("a2", &record), 100, 0);
    // One jump makes all four jobs due, yet each call runs a single one, so the fifth call finds
    // nothing.
    fake_now += 300;
    std::vector<bool> ran;
    for (int i = 0; i < 5; ++i) ran.push_back(service.tick());
    EXPECT_EQ(ran, (std::vector<bool>{true, true, true, true, false}));
    // Each job adds its run and then its deletion, so runs stand at the even positions and entries
    // 0 to 3 belong to the two jobs of the first tick.
    ASSERT_EQ(record.size(), 8u);
    // Jobs of the same tick come in either order; each one-shot is deleted right after its run.
    std::vector<std::string> first_two = {record[0], record[2]};
    EXPECT_TRUE((first_two == std::vector<std::string>{"a", "a2"}) ||
                (first_two == std::vector<std::string>{"a2", "a"}));
    EXPECT_EQ(record[1], "~" + record[0]);
    EXPECT_EQ(std::vector<std::string>(record.begin() + 4, record.end()),
              (std::vector<std::string>{"b", "~b", "c", "~c"}));
}

TEST_F(TimerServiceTest, RepeatedJobsAreRescheduledFromTheTickTheyRanAt) {
    service.add(new RecordingJob("p", &record), 200, 1);
    advance(199);
    EXPECT_TRUE(record.empty());
    advance(1);
    EXPECT_EQ(record.size(), 1u);
    // The clock stands at 1100 ms, tick 11, although the job was due at tick 4. Its next run is
    // counted from 11, so tick 12 passes without one and tick 13 brings the third.
    advance(900);  // late by many periods: one run, not a catch-up
    EXPECT_EQ(record.size(), 2u);
    advance(100);
    EXPECT_EQ(record.size(), 2u);
    advance(100);
    EXPECT_EQ(record.size(), 3u);
    EXPECT_EQ(service.pending(), 1u);
    // 199 + 1 + 900 + 100 + 100 = 1300 ms since the service was built, so 13 ticks.
    EXPECT_EQ(service.tick_counter(), 13u);
}

TEST_F(TimerServiceTest, CancelDeletesAWaitingJobAndLeavesTheOthersAlone) {
    service.add(new RecordingJob("a", &record), 100, 0);
    // add returns the job's pointer, which serves as the key for removing it later.
    Thread* b = service.add(new RecordingJob("b", &record), 200, 1);
    service.add(new RecordingJob("c", &record), 300, 0);
    service.add(new RecordingJob("d", &record), 400, 0);
    service.remove(b);
    EXPECT_EQ(record, std::vector<std::string>{"~b"});
    int unknown = 0;
    // The address belongs to an int, so remove may compare the pointer but must not look behind
    // it.
    service.remove(reinterpret_cast<Thread*>(&unknown));  // not scheduled: nothing happens
    EXPECT_EQ(service.pending(), 3u);
    std::vector<std::string> by_tick;
    for (int t = 0; t < 5; ++t) {
        advance(100);
        by_tick.push_back(record.back());
    }
    // The last entry after each tick: "a" ends at tick 1, nothing happens at tick 2 where "b" was
    // cancelled, "c" and "d" follow at 3 and 4, and tick 5 adds nothing.
    EXPECT_EQ(by_tick, (std::vector<std::string>{"~a", "~a", "~c", "~d", "~d"}));
    EXPECT_EQ(record.size(), 7u);
}

TEST_F(TimerServiceTest, CounterCarriesPartialStepsAndSurvivesTheClockWrap) {
    // 256 ms before the 32-bit clock returns to 0.
    fake_now = 0xFFFFFF00u;
    TimerService timer(fake_ticks, false);
    timer.add(new RecordingJob("x", &record), 400, 1);
    fake_now += 150;
    EXPECT_FALSE(timer.tick());
    EXPECT_EQ(timer.tick_counter(), 1u) << "50 ms are carried";
    // The carried 50 ms and these 200 give two more ticks, with 50 left over again. The elapsed
    // time has to be an unsigned difference, which stays right across the wrap.
    fake_now += 200;  // the clock wraps past 2^32 here
    EXPECT_FALSE(timer.tick());
    EXPECT_EQ(timer.tick_counter(), 3u);
    // Completes the fourth tick, 400 ms after the job was added.
    fake_now += 50;
    EXPECT_TRUE(timer.tick());
    EXPECT_EQ(timer.tick_counter(), 4u);
    EXPECT_EQ(record, std::vector<std::string>{"x"});
}

class ThrowingJob : public Thread {
public:
    explicit ThrowingJob(int* runs) : Thread("Unknown"), runs_(runs) {}
    int run() override {
        // Counted before the throw, so failed runs are included.
        ++*runs_;
        throw std::runtime_error("always");
    }

private:
    int* runs_;
};

TEST_F(TimerServiceTest, AThrowingJobStaysDueAndWritesNoLogLine) {
    test::LogCapture capture;
    int runs = 0;
    // Added as a one-shot, but a run that throws does not count as done: the job stays pending,
    // tick returns false, and the next call tries again without the clock moving. Unlike
    // Thread::execute, the service reports nothing to the log.
    service.add(new ThrowingJob(&runs), 100, 0);
    fake_now += 100;
    EXPECT_FALSE(service.tick());
    EXPECT_FALSE(service.tick());
    EXPECT_FALSE(service.tick());
    EXPECT_EQ(runs, 3) << "retried on every call";
    EXPECT_EQ(service.pending(), 1u);
    EXPECT_TRUE(capture.lines().empty());
}

// A job that schedules another one and cancels a third from its run.
class SchedulingJob : public Thread {
public:
    SchedulingJob(TimerService* service, Thread* victim, std::vector<std::string>* record)
        : Thread("Unknown"), service_(service), victim_(victim), record_(record) {}
    int run() override {
        // Both calls reach the service from inside a job that its tick is running, so tick must
        // not block them or lose its place when the set of jobs changes.
        service_->add(new RecordingJob("child", record_), 100, 0);
        service_->remove(victim_);
        return 0;
    }

private:
    TimerService* service_;
    Thread* victim_;
    std::vector<std::string>* record_;
};

TEST_F(TimerServiceTest, AJobMayScheduleAndCancelOtherJobs) {
    Thread* victim = service.add(new RecordingJob("victim", &record), 200, 0);
    // A period of 0 means one tick, so this job runs at tick 1, before the victim is due at tick
    // 2. The child is counted from tick 1 and becomes due at tick 2.
    service.add(new SchedulingJob(&service, victim, &record), 0, 0);
    fake_now += 100;
    EXPECT_TRUE(service.tick());
    EXPECT_EQ(record, std::vector<std::string>{"~victim"});
    EXPECT_FALSE(service.tick()) << "the new job is due a tick later";
    advance(100);
    EXPECT_EQ(record, (std::vector<std::string>{"~victim", "child", "~child"}));
}

TEST_F(TimerServiceTest, DestructionDeletesPendingJobs) {
    {
        TimerService timer(fake_ticks, false);
        timer.add(new RecordingJob("a", &record), 100, 1);
        timer.add(new RecordingJob("b", &record), 5000, 0);
    }
    // The order in which waiting jobs are deleted is left open, so the record is sorted before the
    // comparison.
    std::sort(record.begin(), record.end());
    EXPECT_EQ(record, (std::vector<std::string>{"~a", "~b"}));
}

// A periodic job on a real timer thread that counts its runs and the ticks it saw.
class CountingJob : public Thread {
public:
    CountingJob(std::atomic<int>* runs, std::atomic<bool>* deleted)
        : Thread("Unknown"), runs_(runs), deleted_(deleted) {}
    ~CountingJob() override { *deleted_ = true; }
    int run() override {
        ++*runs_;
        return 0;
    }

private:
    std::atomic<int>* runs_;
    std::atomic<bool>* deleted_;
};

TEST(TimerThreadTest, PeriodicJobsRunOnTheTimerThreadUntilCancelled) {
    std::atomic<int> runs{0};
    std::atomic<bool> deleted{false};
    // Goes to the timer that runs on the real clock, which is why the test polls for up to about
    // five seconds until three runs have been counted.
    Thread* job = schedule_job(new CountingJob(&runs, &deleted), 100, 1);
    for (int i = 0; i < 500 && runs.load() < 3; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_GE(runs.load(), 3);
    // The pointer is dead after this call, and no run can still be under way, so the count read
    // next is final.
    cancel_job(job);
    EXPECT_TRUE(deleted.load()) << "cancel waits for a running job and deletes it";
    int after_cancel = runs.load();
    // Long enough for about three more runs, had the job survived.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(runs.load(), after_cancel);
}

TEST(TimerThreadTest, OneShotJobsOfDifferentPeriodsRunInOrder) {
    std::vector<std::string> record;
    std::atomic<bool> done{false};
    // Marks the end of the sequence. It is due one tick after "third", whose run and deletion are
    // therefore already recorded when the flag is set.
    class Last : public Thread {
    public:
        explicit Last(std::atomic<bool>* done) : Thread("Unknown"), done_(done) {}
        int run() override {
            *done_ = true;
            return 0;
        }

    private:
        std::atomic<bool>* done_;
    };
    {
        TimerService timer;  // its own timer thread on the system clock
        // Added out of order on purpose: the due tick and not the order of adding decides who runs
        // first.
        timer.add(new RecordingJob("third", &record), 500, 0);
        timer.add(new RecordingJob("first", &record), 100, 0);
        timer.add(new RecordingJob("second", &record), 300, 0);
        timer.add(new Last(&done), 600, 0);
        for (int i = 0; i < 500 && !done.load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(done.load());
    // The record has no lock and is filled by the timer thread, so it is read only after the block
    // has destroyed the service.
    EXPECT_EQ(record, (std::vector<std::string>{"first", "~first", "second", "~second", "third", "~third"}));
}

}  // namespace
}  // namespace vesk
