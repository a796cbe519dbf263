/*
 * Runs one child at a time through posix_spawn and collects its exit code. start builds the
 * argument list, gives the child its own process group and records the pid and, where the system
 * offers one, a pidfd; wait calls reap until the child ends or the time is up, then drops started_
 * and closes the pidfd. terminate only sends the kill, so a wait must follow to reap the child.
 * start and the destructor first wait without limit for an earlier child, so they can block for as
 * long as it runs.
 */
#include "foundation/io/child_process.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <thread>

#include "foundation/runtime/tick_count.h"

namespace vesk {

namespace {

const char kShell[] = "/bin/sh";

bool is_shell_literal(unsigned char c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
    switch (c) {
        case '_': case '-': case '.': case '/': case '=': case ':': case ',': case '+': case '@': case '%':
            return true;
        default:
            return false;
    }
}

// Milliseconds left of `ms` since `start`, 0 once they have passed.
uint32_t remaining_ms(uint32_t start, uint32_t ms) {
    // The unsigned difference stays right when the counter wraps: from 0xFFFFFFF0 to 0x10 gives
    // 32, so 68 of 100 ms are left.
    uint32_t passed = tick_count() - start;
    return passed >= ms ? 0 : ms - passed;
}

}  // namespace

std::string quote_argument(const std::string& text) {
    // An empty text needs quotes too; written bare it would vanish as an argument.
    bool literal = !text.empty();
    for (unsigned char c : text) {
        if (!is_shell_literal(c)) {
            literal = false;
            break;
        }
    }
    if (literal) return text;
    std::string quoted = "'";
    for (char c : text) {
        if (c == '\'') {
            // Closes the quotes, adds an escaped quote and opens them again, since nothing can be
            // escaped inside single quotes: it's becomes 'it'\''s'.
            quoted += "'\\''";
        } else {
            quoted += c;
        }
    }
    quoted += '\'';
    return quoted;
}

void build_command_line(const std::string& command, uint32_t flags,
                        const std::vector<std::string>& arguments, std::string& application,
                        std::string& command_line) {
    if (flags & kRunThroughShell) {
        application.clear();
        command_line = std::string(kShell) + " -c " + command;
        return;
    }
    application = command;
    command_line = quote_argument(command);
    for (const std::string& argument : arguments) command_line += " " + quote_argument(argument);
}

ChildProcess::ChildProcess() = default;

ChildProcess::~ChildProcess() {
    uint32_t ignored;
    wait(ignored, kWaitForever);
}

bool ChildProcess::start(const std::string& command, uint32_t flags,
                         const std::vector<std::string>& arguments) {
    uint32_t ignored;
    wait(ignored, kWaitForever);
    terminated_ = false;
    end_group_ = (flags & kEndGroupWithChild) != 0;

    std::vector<std::string> words;
    if (flags & kRunThroughShell) {
        words = {kShell, "-c", command};
    } else {
        words.push_back(command);
        words.insert(words.end(), arguments.begin(), arguments.end());
    }
    std::vector<char*> argv;
    // argv points into the strings of words, so words must be complete before this loop and stay
    // unchanged until the spawn.
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);

    posix_spawnattr_t attributes;
    posix_spawn_file_actions_t actions;
    posix_spawnattr_init(&attributes);
    posix_spawn_file_actions_init(&actions);
    // A group of its own, so that a late pipeline can be killed as a whole; SIGPIPE
    // (ignored by this process) back to its default and no signal blocked.
    sigset_t defaults, mask;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    sigemptyset(&mask);
    // Group 0 makes the child's pid its group id as well, which the kill(-pid_) calls rely on.
    posix_spawnattr_setpgroup(&attributes, 0);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setsigmask(&attributes, &mask);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    if (flags & kNullStandardStreams) {
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    }
    // Only standard input, output and error pass to the child.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);

    pid_t pid = 0;
    const char* path = (flags & kRunThroughShell) ? kShell : command.c_str();
    // The path is used as given, without a PATH search. Failure comes back as the result, not in
    // errno.
    int result = posix_spawn(&pid, path, &actions, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);

    if (result != 0) {
        last_error_ = static_cast<uint32_t>(result);
        started_ = false;
        return false;
    }
    pid_ = pid;
    // Lets a timed wait sleep in poll until the child ends; -1 makes it poll waitpid.
    pidfd_ = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    last_error_ = 0;
    started_ = true;
    return true;
}

bool ChildProcess::wait(uint32_t& exit_code, uint32_t ms) {
    exit_code = 0;
    if (!started_) return false;

    int status = 0;
    pid_t waited = 0;
    if (ms == kWaitForever) {
        waited = reap(0, status);
    } else {
        uint32_t start = tick_count();
        for (;;) {
            // Tried before the time is checked, so a wait of 0 ms still collects a child that has
            // already ended.
            waited = reap(WNOHANG, status);
            if (waited != 0) break;
            uint32_t left = remaining_ms(start, ms);
            if (left == 0) {
                exit_code = kWaitTimedOut;
                return false;
            }
            if (pidfd_ >= 0) {
                pollfd ready{pidfd_, POLLIN, 0};
                // A poll cut short by a signal does no harm: the loop tries reap again and works
                // out the time left anew.
                poll(&ready, 1, static_cast<int>(left > INT_MAX ? INT_MAX : left));
            } else {
                std::this_thread::sleep_for(std::chrono::milliseconds(left < 5 ? left : 5));
            }
        }
    }

    started_ = false;
    last_error_ = 0;
    if (waited < 0) {
        // errno still comes from waitpid here; the close below could change it.
        last_error_ = static_cast<uint32_t>(errno);
    } else if (WIFEXITED(status)) {
        exit_code = static_cast<uint32_t>(WEXITSTATUS(status));
    } else if (WIFSIGNALED(status)) {
        // A child killed by SIGKILL (9) gives 137, but 128 when terminate sent it. One that exits
        // by itself before the kill arrives keeps its own exit code.
        exit_code = terminated_ ? kTerminatedExitCode : 128 + static_cast<uint32_t>(WTERMSIG(status));
    }
    if (pidfd_ >= 0) close(pidfd_);
    pidfd_ = -1;
    return true;
}

int ChildProcess::reap(int options, int& status) {
    if (end_group_) {
        siginfo_t info{};
        int seen;
        do {
            // WNOWAIT leaves the ended child unreaped, which keeps its pid and group id reserved
            // for the kill below.
            seen = waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT | options);
        } while (seen < 0 && errno == EINTR);
        // With WNOHANG, waitid also gives 0 when the child still runs; si_pid, zeroed beforehand,
        // tells the two apart.
        if (seen == 0 && info.si_pid == 0) return 0;
        // The child has ended but is not reaped yet, so its group id is still its own.
        if (seen == 0) kill(-pid_, SIGKILL);
    }
    int waited;
    do {
        waited = waitpid(pid_, &status, options);
    } while (waited < 0 && errno == EINTR);
    return waited;
}

bool ChildProcess::terminate() {
    // started_ stays set until the child is reaped, so pid_ cannot yet belong to another process.
    if (!started_) return false;
    // The child alone is the fallback when the group cannot be signalled.
    if (kill(-pid_, SIGKILL) != 0 && kill(pid_, SIGKILL) != 0) return false;
    terminated_ = true;
    return true;
}

}  // namespace vesk
