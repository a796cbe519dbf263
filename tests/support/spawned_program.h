#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/temp_dir.h"

extern char** environ;

namespace vesk::test {

// Whether the process pid holds the socket that listens on 127.0.0.1:port. Tells a program
// that bound the port it was given from another one that took the port first.
inline bool listens_on(pid_t pid, int port) {
    char wanted[16];
    std::snprintf(wanted, sizeof wanted, "0100007F:%04X", port);
    std::ifstream table("/proc/net/tcp");
    std::string line;
    std::getline(table, line);  // the heading
    while (std::getline(table, line)) {
        // slot, local address, remote address, state, queues, timer, retransmits, uid, time-out, inode
        std::istringstream fields(line);
        std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
        fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode;
        if (local != wanted || state != "0A") continue;
        const std::string socket = "socket:[" + inode + "]";
        std::error_code error;
        for (const auto& entry : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error)) {
            std::error_code unreadable;
            if (std::filesystem::read_symlink(entry.path(), unreadable).string() == socket) return true;
        }
    }
    return false;
}

// A program started by a test, with its standard output and error captured in files.
// The destructor kills it (by its own pid) if it still runs, so no test leaves one behind.
class SpawnedProgram {
public:
    SpawnedProgram() = default;
    ~SpawnedProgram() { kill_and_wait(); }
    SpawnedProgram(const SpawnedProgram&) = delete;
    SpawnedProgram& operator=(const SpawnedProgram&) = delete;

    // Starts argv[0] (a path) with the arguments; extra_env entries ("NAME=value") are added
    // to the environment, replacing inherited ones. Standard input is /dev/null. Gives false when the spawn fails.
    bool start(const std::vector<std::string>& argv, const std::vector<std::string>& extra_env = {},
               const std::string& working_dir = "") {
        out_path_ = output_dir_.file("stdout");
        err_path_ = output_dir_.file("stderr");
        std::vector<char*> args;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        std::vector<std::string> env_strings;
        // An extra entry replaces an inherited one of the same name.
        auto named_in_extra = [&](const std::string& entry) {
            for (const auto& e : extra_env)
                if (entry.compare(0, e.find('=') + 1, e, 0, e.find('=') + 1) == 0) return true;
            return false;
        };
        for (char** e = environ; *e; ++e)
            if (!named_in_extra(*e)) env_strings.emplace_back(*e);
        for (const auto& e : extra_env) env_strings.push_back(e);
        std::vector<char*> env;
        for (auto& e : env_strings) env.push_back(e.data());
        env.push_back(nullptr);

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, out_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addopen(&actions, 2, err_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (!working_dir.empty()) posix_spawn_file_actions_addchdir_np(&actions, working_dir.c_str());
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        sigset_t none;
        sigemptyset(&none);
        posix_spawnattr_setsigmask(&attributes, &none);
        sigset_t defaults;
        sigemptyset(&defaults);
        sigaddset(&defaults, SIGPIPE);
        sigaddset(&defaults, SIGINT);
        sigaddset(&defaults, SIGTERM);
        posix_spawnattr_setsigdefault(&attributes, &defaults);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
        int rc = posix_spawn(&pid_, args[0], &actions, &attributes, args.data(), env.data());
        posix_spawnattr_destroy(&attributes);
        posix_spawn_file_actions_destroy(&actions);
        if (rc != 0) pid_ = -1;
        return rc == 0;
    }

    pid_t pid() const { return pid_; }
    bool running() const { return pid_ > 0; }

    void send_signal(int signal_number) {
        if (pid_ > 0) ::kill(pid_, signal_number);
    }

    // Waits up to timeout_ms for the program to end; gives true with its exit code (or
    // 128 + signal number when a signal ended it).
    bool wait_exit(int timeout_ms, int* exit_code) {
        if (pid_ <= 0) {
            if (exit_code) *exit_code = exit_code_;
            return true;
        }
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
        for (;;) {
            int status = 0;
            pid_t done = waitpid(pid_, &status, WNOHANG);
            if (done == pid_) {
                exit_code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
                pid_ = -1;
                if (exit_code) *exit_code = exit_code_;
                return true;
            }
            if (std::chrono::steady_clock::now() >= deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }

    // Waits up to timeout_ms until the program itself listens on 127.0.0.1:port; false at
    // once when it has ended (a port that another process took first makes it give up).
    bool wait_until_listening(int port, int timeout_ms = 20000) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
        while (std::chrono::steady_clock::now() < deadline) {
            if (pid_ <= 0 || wait_exit(0, nullptr)) return false;
            if (listens_on(pid_, port)) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }

    void kill_and_wait() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGKILL);
        int code = 0;
        wait_exit(10000, &code);
    }

    std::string stdout_text() const { return read_file(out_path_); }
    std::string stderr_text() const { return read_file(err_path_); }

private:
    TempDir output_dir_;
    std::string out_path_;
    std::string err_path_;
    pid_t pid_ = -1;
    int exit_code_ = -1;
};

// Runs a program to its end (at most timeout_ms) and gives its exit code, or -1 on a time-out.
inline int run_program(const std::vector<std::string>& argv, std::string* out = nullptr,
                       std::string* err = nullptr, int timeout_ms = 30000,
                       const std::vector<std::string>& extra_env = {}) {
    SpawnedProgram child;
    if (!child.start(argv, extra_env)) return -1;
    int code = -1;
    if (!child.wait_exit(timeout_ms, &code)) code = -1;
    child.kill_and_wait();
    if (out) *out = child.stdout_text();
    if (err) *err = child.stderr_text();
    return code;
}

}  // namespace vesk::test
