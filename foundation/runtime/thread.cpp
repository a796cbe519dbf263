/*
 * Runs Thread bodies on POSIX threads, either detached or held by a ThreadHandle. Both ways pass a
 * heap-allocated StartRecord through create_thread to run_started_thread, which applies the
 * priority and calls execute. A detached start makes the new thread delete the Thread object; a
 * ThreadHandle keeps it and deletes it only after join. Stopping is cooperative: request_stop sets
 * an atomic flag that the body has to poll, directly or through sleep_unless_stopped.
 */
#include "foundation/runtime/thread.h"

#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <exception>
#include <thread>

#include "foundation/runtime/log_proxy.h"
#include "foundation/runtime/tick_count.h"

namespace vesk {

namespace {

// Applies a priority to the calling thread, relative to the process's nice value.
// A value the platform refuses (a higher priority without the privilege) is ignored.
void apply_priority(int priority) {
    if (priority == kPriorityNormal) return;
    // -1 is also a valid nice value, so only errno, cleared beforehand, tells a failure apart.
    errno = 0;
    int base = getpriority(PRIO_PROCESS, 0);
    if (base == -1 && errno != 0) return;
    // On Linux a thread id here changes that one thread: with a base of 10, below normal gives 15
    // and high gives 5.
    setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), base + thread_priority_value(priority));
}

struct StartRecord {
    Thread* thread;
    int priority;
    bool owns_thread;
};

void* run_started_thread(void* argument) {
    StartRecord start = *static_cast<StartRecord*>(argument);
    // The new thread frees the record once it runs; the starter frees it only when creation fails,
    // so it is deleted once.
    delete static_cast<StartRecord*>(argument);
    apply_priority(start.priority);
    start.thread->execute();
    if (start.owns_thread) {
        try {
            delete start.thread;
        } catch (...) {
        }
    }
    return nullptr;
}

// Starts a POSIX thread on `start`; false when it could not be created.
bool create_thread(pthread_t& handle, StartRecord* start, bool detached) {
    pthread_attr_t attributes;
    if (pthread_attr_init(&attributes) != 0) return false;
    if (detached) pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
    int result = pthread_create(&handle, &attributes, run_started_thread, start);
    pthread_attr_destroy(&attributes);
    return result == 0;
}

}  // namespace

Thread::Thread(const std::string& name) : name_(name) {}

Thread::~Thread() = default;

int Thread::run() { return 0; }

void Thread::request_stop() { stop_.store(true); }

void Thread::report_exception(const std::string& text) {
    std::string line = "Exception in " + name_;
    if (!text.empty()) line += ": " + text;
    log_error(line);
}

int Thread::execute() {
    // Clearing here lets an object run again, but also drops a stop requested before the body
    // began.
    stop_.store(false);
    running_.store(true);
    int result = 0;
    std::string error;
    bool failed = false;
    try {
        result = run();
    } catch (const std::exception& exception) {
        failed = true;
        error = exception.what();
    } catch (...) {
        failed = true;
    }
    if (failed) {
        result = 0;
        // An override that throws must not take the thread down with it.
        try {
            report_exception(error);
        } catch (...) {
        }
    }
    // Cleared after report_exception, so whoever waits for is_running to turn false knows that the
    // report is done too.
    running_.store(false);
    return result;
}

bool Thread::sleep_unless_stopped(uint32_t ms) {
    uint32_t start = tick_count();
    // Unsigned subtraction survives the wrap: from 4294967290 to 4 is 10 ms. With 50 ms the steps
    // end near 60, since the time is checked only between sleeps.
    while (tick_count() - start < ms) {
        if (stop_.load()) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

int thread_priority_value(int priority) {
    switch (priority) {
        case kPriorityBelowNormal: return 5;
        case kPriorityHigh: return -5;
        default: return 0;
    }
}

void start_detached_thread(Thread* thread, int priority) {
    auto* start = new StartRecord{thread, priority, true};
    pthread_t handle;
    if (!create_thread(handle, start, true)) {
        delete start;
        delete thread;
    }
}

struct ThreadHandle::Record {
    pthread_t handle{};
    bool has_handle = false;
    Thread* thread = nullptr;
};

ThreadHandle::ThreadHandle() : record_(new Record) {}

ThreadHandle::ThreadHandle(Thread* thread, int priority) : ThreadHandle() { start(thread, priority); }

ThreadHandle::~ThreadHandle() {
    join();
    delete record_->thread;
    delete record_;
}

bool ThreadHandle::start(Thread* thread, int priority) {
    join();
    delete record_->thread;
    record_->thread = thread;
    auto* start = new StartRecord{thread, priority, false};
    record_->has_handle = create_thread(record_->handle, start, false);
    if (!record_->has_handle) delete start;
    return record_->has_handle;
}

void ThreadHandle::request_stop() {
    if (record_->has_handle && record_->thread) record_->thread->request_stop();
}

void ThreadHandle::join() {
    if (!record_->has_handle) return;
    // Cleared first, so that a second join returns at once; a POSIX thread may be joined only
    // once.
    record_->has_handle = false;
    // A thread that ends the process from inside its own body cannot wait for itself.
    if (pthread_equal(record_->handle, pthread_self())) {
        pthread_detach(record_->handle);
        return;
    }
    pthread_join(record_->handle, nullptr);
}

Thread* ThreadHandle::thread() const { return record_->thread; }

std::string current_thread_id_text() { return std::to_string(static_cast<unsigned long>(gettid())); }

}  // namespace vesk
