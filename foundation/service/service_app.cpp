/*
 * Runs one server object in the console or as an installed service, and decides which thread may
 * end the process. ServiceApp::run picks the mode: in the console the server executes on the
 * calling thread, in a service on its own thread while the calling thread passes controls to
 * service_control_handler. A ControlSignalThread turns signals into stop requests in both modes.
 * The threads share the server pointer, the reported state and the process_ending claim through
 * atomics.
 */
#include "foundation/service/service_app.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>

#include "foundation/runtime/log_proxy.h"
#include "foundation/service/service_manager.h"
#include "foundation/service/service_registry.h"
#include "foundation/service/service_status.h"
#include "foundation/text/command_line.h"
#include "foundation/text/stopwatch.h"

namespace vesk {

namespace {

std::atomic<ServiceApp*> the_app{nullptr};
std::atomic<Thread*> server_thread{nullptr};
std::atomic<uint32_t> app_last_error{0};
std::atomic<bool> process_ending{false};

// The status the service reports; the service's thread and the dispatcher's
// write it, each only in the states the other leaves alone.
std::atomic<uint32_t> current_state{kServiceStopped};
// A plain string without a lock, so run sets it before the dispatcher starts the threads that
// report with it.
std::string status_name;

ServiceControlChannel control_channel;

void control_signal_set(sigset_t& signals) {
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGHUP);
}

thread_local bool process_end_claimed_here = false;

// The thread that claims the end is the only one that may end the process, and
// the only one that may touch the server once its console run is over.
bool claim_process_end() {
    // The thread-local flag lets the winner claim again: after run_in_console has claimed,
    // end_process on the same thread still goes through.
    if (process_end_claimed_here) return true;
    bool expected = false;
    process_end_claimed_here = process_ending.compare_exchange_strong(expected, true);
    return process_end_claimed_here;
}

[[noreturn]] void wait_for_process_end() {
    for (;;) sleep_ms(1000);
}

// Waits for the control signals: in the console they become console events, in
// a service a shutdown control.
class ControlSignalThread : public Thread {
public:
    explicit ControlSignalThread(bool service) : Thread("Unknown"), service_(service) {}

    int run() override {
        sigset_t signals;
        control_signal_set(signals);
        for (;;) {
            int received = 0;
            if (sigwait(&signals, &received) != 0) continue;
            if (service_) {
                service_control_handler(kServiceControlShutdown);
                continue;
            }
            int event = received == SIGINT ? kConsoleCtrlC : received == SIGTERM ? kConsoleCtrlBreak : kConsoleClose;
            // Returns only when another thread already holds the claim; otherwise the process ends
            // inside this call.
            console_control_handler(event);
        }
    }

private:
    bool service_;
};

void service_report_status() {
    ServiceStatus status;
    status.service_type = kServiceShareProcess;
    status.state = current_state.load();
    status.controls_accepted = kServiceAcceptStopAndShutdown;
    status.exit_code = 0;
    // A pending state reports check point 1 and a wait hint of 15000; the settled ones report 0
    // for both.
    bool settled = status.state == kServiceStopped || status.state == kServiceRunning || status.state == kServicePaused;
    status.check_point = settled ? 0 : 1;
    status.wait_hint = settled ? 0 : 15000;
    status.pid = static_cast<int>(::getpid());
    uint32_t error = 0;
    service_registry::report(status_name, status, error);
}

void service_main() {
    service_set_state(kServiceStartPending);
    service_set_state(kServiceRunning);
    // This calls run, not execute: execute would first clear a stop flag set since the running
    // state was reported.
    if (Thread* server = server_thread.load()) server->run();
    service_set_state(kServiceStopped);
}

// The service's own thread: runs the service main, then ends the dispatcher.
class ServiceMainThread : public Thread {
public:
    ServiceMainThread() : Thread("Unknown") {}
    int run() override {
        service_main();
        control_channel.wake();
        return 0;
    }
};

// Runs the service on a thread of its own and hands the controls that arrive to
// the control handler on the calling thread, until the service has stopped.
bool start_service_dispatcher(const std::string& name, uint32_t& error) {
    if (!control_channel.open(name, error)) return false;
    start_detached_thread(new ControlSignalThread(true), kPriorityNormal);
    {
        // The handle's destructor joins the service thread at the end of this block, so its wake
        // comes before the channel is closed.
        ThreadHandle service(new ServiceMainThread, kPriorityNormal);
        uint32_t control = 0;
        while (control_channel.next(control)) service_control_handler(control);
    }
    control_channel.close();
    return true;
}

void console_shutdown() {
    // Claimed before the server is touched: when execute then returns, run_in_console fails to
    // claim and parks, so it cannot return to its caller while this thread polls the server.
    if (!claim_process_end()) return;
    if (Thread* server = server_thread.load()) {
        server->request_stop();
        while (server->is_running()) sleep_ms(20);
    }
    sleep_ms(20);
    // _exit skips the stdio flush and the exit handlers, so buffered output would be lost without
    // this.
    std::fflush(nullptr);
    ::_exit(1);
}

}  // namespace

ServiceApp::ServiceApp() {
    ServiceApp* expected = nullptr;
    if (!the_app.compare_exchange_strong(expected, this)) std::abort();
}

ServiceApp::~ServiceApp() {
    server_thread.store(nullptr);
    the_app.store(nullptr);
}

uint32_t ServiceApp::last_error() { return app_last_error.load(); }

bool ServiceApp::run(Thread* server, const std::string& name) {
    ServiceManager manager;
    if (name.empty() || !manager.is_installed(name)) {
        run_in_console(server);
        return true;
    }
    if (manager.is_running(name)) {
        // A local that lives until the dispatcher has returned; when wait(500) fails, the run ends
        // with kErrorServiceAlreadyRunning.
        ServiceMutex mutex;
        if (!mutex.create(service_instance_name(name, "Running"))) {
            app_last_error = kErrorStartingService;
            return false;
        }
        if (!mutex.wait(500)) {
            app_last_error = kErrorServiceAlreadyRunning;
            return false;
        }
        app_last_error = 0;
        status_name = service_instance_name(name, "");
        server_thread = server;
        uint32_t error = 0;
        if (!start_service_dispatcher(status_name, error)) app_last_error = error;
        return app_last_error == 0;
    }
    // Installed but not running: the manager is asked to start it, and false with this code means
    // that the request succeeded.
    app_last_error = kErrorRestartedInServiceMode;
    if (!manager.start(name, get_argv())) app_last_error = manager.last_error();
    return false;
}

void block_control_signals() {
    // New threads inherit this mask, so it has to be set before they are created; a SIGTERM left
    // unblocked in one of them would by default end the process.
    sigset_t signals;
    control_signal_set(signals);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
}

void unblock_control_signals() {
    sigset_t signals;
    control_signal_set(signals);
    pthread_sigmask(SIG_UNBLOCK, &signals, nullptr);
}

void end_process(int exit_code) {
    // A thread that loses the claim never returns from here; the winner's exit code counts.
    if (!claim_process_end()) wait_for_process_end();
    std::fflush(nullptr);
    ::_exit(exit_code);
}

void run_in_console(Thread* server) {
    server_thread = server;
    app_last_error = 0;
    block_control_signals();
    start_detached_thread(new ControlSignalThread(false), kPriorityNormal);
    server->execute();
    // A console shutdown under way still watches the server; it ends the process.
    if (!claim_process_end()) wait_for_process_end();
}

bool console_control_handler(int event) {
    switch (event) {
        case kConsoleCtrlC:
        case kConsoleCtrlBreak:
        case kConsoleClose: log_debug("Ctrl+C"); break;
        case kConsoleLogoff: log_debug("Shutdown due to user logoff"); break;
        case kConsoleShutdown: log_debug("System shutdown"); break;
        default: return false;
    }
    console_shutdown();
    return true;
}

void service_control_handler(uint32_t control) {
    switch (control) {
        case kServiceControlStop:
        case kServiceControlShutdown: {
            uint32_t state = current_state.load();
            if (state == kServiceStopped || state == kServiceStopPending) return;
            // Set before request_stop: in the other order the server could finish and report
            // stopped, and this line would turn that back into stop pending.
            service_set_state(kServiceStopPending);
            if (Thread* server = server_thread.load()) server->request_stop();
            return;
        }
        case kServiceControlInterrogate: service_report_status(); return;
        default: return;
    }
}

uint32_t service_current_state() { return current_state.load(); }

void service_set_state(uint32_t state) {
    // Stored first, as the report reads current_state again.
    current_state = state;
    service_report_status();
}

}  // namespace vesk
