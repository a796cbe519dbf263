#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vesk {

// The command is a shell command line, run as /bin/sh -c COMMAND; the
// arguments are not used.
constexpr uint32_t kRunThroughShell = 0x10;
// The child's standard input, output and error are /dev/null instead of the parent's, so that
// a program run for a filter can neither read the proxy's terminal nor write into its log.
constexpr uint32_t kNullStandardStreams = 0x20;
// When the child ends, whatever still runs in its process group (a stage of a pipeline, a
// program sent to the background) is killed before the child is reaped, so that nothing the
// child started outlives it. The group id cannot be taken by another process before then.
constexpr uint32_t kEndGroupWithChild = 0x40;

// Exit code given by ChildProcess::wait when the time ran out.
constexpr uint32_t kWaitTimedOut = 256;
// Exit code of a child that ChildProcess::terminate ended.
constexpr uint32_t kTerminatedExitCode = 128;

// The text quoted for the shell: unchanged when it holds only bytes that the
// shell takes literally, otherwise in single quotes (a single quote inside
// becomes '\'').
std::string quote_argument(const std::string& text);

// The program to run and the command line that describes the start:
// with kRunThroughShell, no application and "/bin/sh -c " + the command as it is;
// otherwise the command as the application and the command line of the quoted
// command followed by a blank and each quoted argument.
void build_command_line(const std::string& command, uint32_t flags,
                        const std::vector<std::string>& arguments, std::string& application,
                        std::string& command_line);

// One child process. It runs in a process group of its own with the parent's
// environment, current directory and standard input, output and error (/dev/null
// with kNullStandardStreams), and SIGPIPE at its default; no other descriptor is
// passed on. A ChildProcess belongs to the thread that started it.
class ChildProcess {
public:
    ChildProcess();
    // Waits without limit for a child still running.
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // Waits without limit for a child started before, then starts the command.
    // True when the process was created; otherwise last_error() holds errno.
    bool start(const std::string& command, uint32_t flags,
               const std::vector<std::string>& arguments = {});
    // Waits at most `ms` milliseconds (kWaitForever: no limit). True when the
    // child has ended (exit_code is its exit code, 128 + signal for a signal, 128
    // after terminate); false with exit_code 256 when the time ran out (the child
    // still runs) and with exit_code 0 when no child was started.
    bool wait(uint32_t& exit_code, uint32_t ms);
    // Kills the child's whole process group; true when that succeeded. A wait then reaps
    // the child.
    bool terminate();

    bool started() const { return started_; }
    uint32_t last_error() const { return last_error_; }
    // Process id of the running child, 0 when none.
    int pid() const { return started_ ? pid_ : 0; }

    static constexpr uint32_t kWaitForever = 0xFFFFFFFF;

private:
    // waitpid of the child with the options (0 or WNOHANG), ending the rest of its group
    // first when the start asked for it.
    int reap(int options, int& status);

    int pid_ = 0;
    int pidfd_ = -1;
    bool started_ = false;
    bool terminated_ = false;
    bool end_group_ = false;
    uint32_t last_error_ = 0;
};

}  // namespace vesk
