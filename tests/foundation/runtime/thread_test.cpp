/*
 * Tests a thread class whose execute wraps the virtual run: it clears an earlier stop request,
 * keeps the running flag, and turns an escaping exception into one error line and the result 0.
 * Stopping is cooperative, so the test bodies poll stop_requested or sleep in a call that a stop
 * cuts short. Because execute clears earlier requests, a test waits for the body's started flag
 * before it asks for a stop. The later tests cover who deletes a thread: a handle that joins it,
 * or the detached thread itself.
 */
#include "foundation/runtime/thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>

#include "foundation/runtime/system_info.h"
#include "log_capture.h"

namespace vesk {
namespace {

// Polls for up to 500 * 10 ms, about five seconds, and returns the last value, so a flag that is
// never set fails the test and does not hang it.
bool eventually(const std::atomic<bool>& flag) {
    for (int i = 0; i < 500 && !flag.load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return flag.load();
}

// A body that loops until stopped and notes what it saw; `deleted` is set by its destructor.
class LoopingThread : public Thread {
public:
    explicit LoopingThread(std::atomic<bool>* deleted = nullptr) : Thread("Looper"), deleted_(deleted) {}
    ~LoopingThread() override {
        // Written by the destructor, so the flag has to outlive the object, even when another
        // thread deletes it.
        if (deleted_) *deleted_ = true;
    }
    int run() override {
        // Stored before started, so a test that has seen started can rely on this value.
        saw_running = is_running();
        started = true;
        // Gives up after 1000 * 5 ms, about five seconds, so a lost stop request cannot block a
        // join for good.
        for (int i = 0; i < 1000 && !stop_requested(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return 42;
    }
    std::atomic<bool> started{false};
    std::atomic<bool> saw_running{false};

private:
    std::atomic<bool>* deleted_;
};

// The three ways an exception can look to execute: with a text, with an empty text, and not
// derived from std::exception at all.
enum class Throw { kStandard, kStandardWithoutText, kOther };

class ThrowingThread : public Thread {
public:
    explicit ThrowingThread(Throw kind) : Thread("Thrower"), kind_(kind) {}
    int run() override {
        switch (kind_) {
            case Throw::kStandard: throw std::runtime_error("boom");
            case Throw::kStandardWithoutText: throw std::runtime_error("");
            case Throw::kOther: throw 17;
        }
        // Not reached for the three kinds above. It differs from the 0 that execute returns after
        // an exception.
        return 1;
    }

private:
    Throw kind_;
};

TEST(ThreadTest, ExecuteRunsTheBodyWithTheRunningFlagAndClearsAnEarlierStop) {
    LoopingThread thread;
    // Would end the loop at its first check if execute did not clear it.
    thread.request_stop();
    std::atomic<int> result{0};
    std::thread runner([&] { result = thread.execute(); });
    ASSERT_TRUE(eventually(thread.started)) << "a stop requested before execute is lost";
    EXPECT_TRUE(thread.saw_running.load());
    EXPECT_TRUE(thread.is_running());
    thread.request_stop();
    // The result is stored after execute returns, so it can be read only after this join.
    runner.join();
    EXPECT_EQ(result.load(), 42);
    EXPECT_FALSE(thread.is_running());
}

TEST(ThreadTest, ExceptionsEscapingTheBodyAreReportedOnce) {
    struct Case {
        Throw kind;
        const char* line;
    };
    const Case cases[] = {
        {Throw::kStandard, "Exception in Thrower: boom"},
        {Throw::kStandardWithoutText, "Exception in Thrower"},
        {Throw::kOther, "Exception in Thrower"},
    };
    for (const Case& c : cases) {
        // A fresh capture for each case, so the single line expected below belongs to this
        // exception.
        test::LogCapture capture;
        ThrowingThread thread(c.kind);
        // Runs the body on the test's own thread; no second thread is needed to see the exception
        // caught.
        EXPECT_EQ(thread.execute(), 0);
        EXPECT_FALSE(thread.is_running());
        auto lines = capture.lines();
        ASSERT_EQ(lines.size(), 1u) << c.line;
        EXPECT_EQ(lines[0].first, kLogError);
        EXPECT_EQ(lines[0].second, c.line);
    }
}

TEST(ThreadTest, AReporterThatThrowsDoesNotEscapeExecute) {
    class Reporter : public ThrowingThread {
    public:
        Reporter() : ThrowingThread(Throw::kStandard) {}
        // Throws from inside the handling of the first exception. execute has to swallow this one
        // too and still reset the running flag.
        void report_exception(const std::string& text) override { throw std::runtime_error(text); }
    };
    Reporter thread;
    EXPECT_EQ(thread.execute(), 0);
    EXPECT_FALSE(thread.is_running());
}

TEST(ThreadTest, SleepUnlessStopped) {
    LoopingThread thread;
    // True means the full time passed and false that a stop ended the wait. The thread is never
    // started: the stop flag works without a running body.
    EXPECT_TRUE(thread.sleep_unless_stopped(30));
    thread.request_stop();
    EXPECT_TRUE(thread.sleep_unless_stopped(0)) << "no time to wait, even when stopped";
    EXPECT_FALSE(thread.sleep_unless_stopped(60000));
}

TEST(ThreadTest, SleepIsCutShortByAStopFromAnotherThread) {
    LoopingThread thread;
    std::atomic<bool> returned{false};
    // Starts as true, so the false expected at the end can come only from the call.
    std::atomic<bool> result{true};
    std::thread sleeper([&] {
        result = thread.sleep_unless_stopped(60000);
        returned = true;
    });
    // Gives the sleeper time to begin waiting. Should the stop come first all the same, the
    // request stays set and the call still returns false.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    thread.request_stop();
    EXPECT_TRUE(eventually(returned));
    sleeper.join();
    EXPECT_FALSE(result.load());
}

TEST(ThreadHandleTest, RunsStopsJoinsAndDeletesItsThread) {
    std::atomic<bool> deleted{false};
    auto* body = new LoopingThread(&deleted);
    {
        ThreadHandle handle(body, kPriorityNormal);
        // The handle owns the body from here on; the raw pointer stays usable until the handle is
        // destroyed.
        EXPECT_EQ(handle.thread(), body);
        ASSERT_TRUE(eventually(body->started));
        handle.request_stop();
        handle.join();
        EXPECT_FALSE(body->is_running());
        EXPECT_FALSE(deleted.load()) << "the handle keeps its thread until destroyed";
        // A second join finds nothing left to wait for and returns.
        handle.join();
    }
    EXPECT_TRUE(deleted.load());
}

TEST(ThreadHandleTest, RestartingJoinsAndDeletesThePreviousThread) {
    // Both flags are declared before the handle and so outlive it: the handle's destructor deletes
    // the second thread, which then sets its flag.
    std::atomic<bool> first_deleted{false};
    std::atomic<bool> second_deleted{false};
    ThreadHandle handle;
    handle.request_stop();  // nothing held yet
    auto* first = new LoopingThread(&first_deleted);
    ASSERT_TRUE(handle.start(first, kPriorityBelowNormal));
    ASSERT_TRUE(eventually(first->started));
    // start joins the thread it replaces, so without this stop the call below would wait until the
    // first body gives up by itself.
    first->request_stop();
    auto* second = new LoopingThread(&second_deleted);
    ASSERT_TRUE(handle.start(second, kPriorityHigh)) << "a priority the platform refuses is ignored";
    EXPECT_TRUE(first_deleted.load());
    ASSERT_TRUE(eventually(second->started));
    handle.request_stop();
    handle.join();
    EXPECT_FALSE(second_deleted.load());
}

TEST(StartDetachedThreadTest, RunsTheBodyAndDeletesItAfterwards) {
    static std::atomic<bool> deleted;  // outlives the test: the detached thread writes it
    // Assigned here because a static is initialized once, while a repeated run of the test needs
    // it false again.
    deleted = false;
    auto* body = new LoopingThread(&deleted);
    body->request_stop();
    start_detached_thread(body, kPriorityHigh);
    // The earlier stop was cleared by execute: the body loops until stopped again.
    ASSERT_TRUE(eventually(body->started));
    EXPECT_FALSE(deleted.load());
    // The last use of the pointer: once the body sees the stop, the detached thread deletes it.
    body->request_stop();
    EXPECT_TRUE(eventually(deleted));
}

// The values run the way of nice values, where a lower number means more processor time. Levels
// outside the three fall back to the normal 0.
TEST(ThreadPriorityTest, MapsThreeLevels) {
    EXPECT_GT(thread_priority_value(kPriorityBelowNormal), 0);
    EXPECT_EQ(thread_priority_value(kPriorityNormal), 0);
    EXPECT_LT(thread_priority_value(kPriorityHigh), 0);
    EXPECT_EQ(thread_priority_value(-3), 0);
    EXPECT_EQ(thread_priority_value(9), 0);
}

TEST(ThreadIdTest, IsDecimalAndDiffersBetweenThreads) {
    std::string main_id = current_thread_id_text();
    ASSERT_FALSE(main_id.empty());
    EXPECT_EQ(main_id.find_first_not_of("0123456789"), std::string::npos);
    // Holds on Linux, where the first thread's id equals the process id, so the tests have to run
    // on the main thread.
    EXPECT_EQ(main_id, process_id_text()) << "the main thread's id is the process id";
    std::string other_id;
    std::thread other([&] { other_id = current_thread_id_text(); });
    other.join();
    EXPECT_NE(other_id, main_id);
}

}  // namespace
}  // namespace vesk
