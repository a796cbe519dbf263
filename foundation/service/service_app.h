#pragma once

#include <cstdint>
#include <string>

#include "foundation/runtime/thread.h"

namespace vesk {

// Console events, numbered as the console numbers them. Interrupt, terminate
// and hang-up signals arrive as Ctrl+C, Ctrl+Break and close.
constexpr int kConsoleCtrlC = 0;
constexpr int kConsoleCtrlBreak = 1;
constexpr int kConsoleClose = 2;
constexpr int kConsoleLogoff = 5;
constexpr int kConsoleShutdown = 6;

// Runs a server thread as the service of the registry when it is installed, or
// in the console. At most one exists in a process (building a second one aborts
// it). Built, run and destroyed on the main thread.
class ServiceApp {
public:
    ServiceApp();
    // Forgets the server thread and the instance.
    virtual ~ServiceApp();
    ServiceApp(const ServiceApp&) = delete;
    ServiceApp& operator=(const ServiceApp&) = delete;

    // True when the server (not owned) ran to its end: in the console when the
    // name is empty or no such service is installed, else as that service
    // through the dispatcher. False otherwise, with last_error telling why:
    // kErrorRestartedInServiceMode after starting the stopped service, 1056 when
    // another process holds the service's mutex, or the failure of the start.
    virtual bool run(Thread* server, const std::string& name);

    // The code of the last run.
    static uint32_t last_error();
};

// The signals that stand for console events: blocked in the calling thread, and
// so in every thread it starts afterwards; the entry does this before it starts
// any thread. Unblocking lets them end the process as they normally would.
void block_control_signals();
void unblock_control_signals();

// Ends the process with the exit code, after flushing what is buffered. Only the
// first caller ends it; a later caller (another thread) waits for that end.
[[noreturn]] void end_process(int exit_code);

// Console run: runs the server on the calling thread through Thread::execute
// while a thread waits for the control signals and hands them to
// console_control_handler. Returns when the server has ended by itself; the
// caller is then the thread that ends the process. When a console shutdown
// ended the server it never returns: that shutdown ends the process.
void run_in_console(Thread* server);

// Logs the event's DEBUG line ("Ctrl+C", "Shutdown due to user logoff", "System
// shutdown") and shuts the console run down: stops the server, waits until it has
// finished and ends the process with exit code 1, unless the main thread has
// already ended its console run and so ends the process itself. False (nothing
// done) for any other event. Called by the signal thread.
bool console_control_handler(int event);

// The control handler of the running service: stop and shutdown report stop
// pending and stop the server, unless the state is already stopped or stop
// pending; interrogate reports the current status; other codes do nothing.
// Called on the dispatcher's thread.
void service_control_handler(uint32_t control);

// The service's current state, and storing (then reporting) a new one.
uint32_t service_current_state();
void service_set_state(uint32_t state);

}  // namespace vesk
