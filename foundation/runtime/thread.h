#pragma once

#include <atomic>
#include <cstdint>
#include <string>

namespace vesk {

// Priorities given to start_detached_thread and ThreadHandle::start.
constexpr int kPriorityBelowNormal = 0;
constexpr int kPriorityNormal = 1;
constexpr int kPriorityHigh = 2;

// The base of every thread body and every periodic job. The stop and running
// flags may be read and written from any thread.
class Thread {
public:
    explicit Thread(const std::string& name);
    Thread(const Thread&) = delete;
    Thread& operator=(const Thread&) = delete;
    virtual ~Thread();

    // The body; the base does nothing and gives 0.
    virtual int run();
    // Sets the stop flag, which the body polls.
    virtual void request_stop();
    // Called on the body's thread with the text of an exception that escaped run
    // ("" when it carried none). The base logs ERROR "Exception in " + name,
    // then ": " + text when there is one.
    virtual void report_exception(const std::string& text);

    // Clears the stop flag, sets the running flag, runs the body and clears the
    // flag again. An escaping exception goes to report_exception and gives 0;
    // otherwise run's result. Nothing escapes.
    int execute();

    // Sleeps `ms` milliseconds in 20 ms steps. False as soon as the stop flag is
    // seen set; true when the time has passed (at once for 0, even when stopped).
    bool sleep_unless_stopped(uint32_t ms);

    const std::string& name() const { return name_; }
    bool stop_requested() const { return stop_.load(); }
    bool is_running() const { return running_.load(); }

private:
    std::string name_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> running_{false};
};

// Maps a priority to the platform's nice value for a thread: 0 below normal,
// 2 high, any other value normal.
int thread_priority_value(int priority);

// Starts a thread that runs thread->execute() and then deletes the thread object;
// the caller gives the object up. The priority is applied unless it is normal;
// one the platform will not grant is ignored. A thread that cannot be created is
// not run and its object is deleted. Any thread may call it.
void start_detached_thread(Thread* thread, int priority);

// A joinable thread that owns its Thread object. Used by the thread that made it.
class ThreadHandle {
public:
    ThreadHandle();
    // Starts `thread` at once, as start() does.
    ThreadHandle(Thread* thread, int priority);
    // Joins the thread and deletes its Thread object.
    virtual ~ThreadHandle();
    ThreadHandle(const ThreadHandle&) = delete;
    ThreadHandle& operator=(const ThreadHandle&) = delete;

    // Joins and deletes any previous Thread, keeps `thread` (given up by the
    // caller) and starts a thread that runs its execute(). False when no thread
    // could be created; the object is kept (and deleted later) but never run.
    bool start(Thread* thread, int priority);
    // The kept Thread's request_stop, while a started thread is held.
    void request_stop();
    // Waits without limit for the started thread (nothing when none is held).
    void join();

    Thread* thread() const;

private:
    struct Record;
    Record* record_;
};

// The calling thread's id (gettid) as "%lu".
std::string current_thread_id_text();

}  // namespace vesk
