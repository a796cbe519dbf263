#pragma once

#include <signal.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/spawned_program.h"
#include "tests/support/net.h"
#include "tests/support/temp_dir.h"

namespace vesk::test {

// The main configuration lines that keep a run of the program inside dir: listening on
// 127.0.0.1:port, with its configuration files in dir/config and its data and logs in
// dir/data and dir/logs.
inline std::string contained_run_config(const std::string& dir, int port) {
    return "bind_to = 127.0.0.1:" + std::to_string(port) + "\r\n" + "config_dir = " + dir + "/config\r\n" +
           "data_dir = " + dir + "/data\r\n" + "log_dir = " + dir + "/logs\r\n";
}

// The records of a crunch log text, each as its lines without the time and thread lines (which
// change from run to run).
inline std::vector<std::vector<std::string>> crunch_records(const std::string& text) {
    std::vector<std::vector<std::string>> records;
    std::vector<std::string> record;
    for (size_t at = 0, end; (end = text.find("\r\n", at)) != std::string::npos; at = end + 2) {
        std::string line = text.substr(at, end - at);
        if (line.empty()) {
            records.push_back(record);
            record.clear();
        } else if (line.rfind("time ", 0) != 0 && line.rfind("thread ", 0) != 0) {
            record.push_back(line);
        }
    }
    return records;
}

// The real vesk program, run in the console from a configuration written into a private
// directory: its data and logs stay there too. Ended by its own pid when the object goes.
class VeskInstance {
public:
    VeskInstance() { std::filesystem::create_directories(dir_.file("config")); }

    // Lines added to the main configuration (after bind_to, data_dir and log_dir, which
    // point into the private directory).
    void add_config(const std::string& line) { extra_lines_.push_back(line); }
    // A file beside the main configuration (filters.cfg, proxies.cfg, ...).
    bool put_config_file(const std::string& name, const std::string& content) {
        return write_file(config_file(name), content);
    }

    std::string config_file(const std::string& name) const { return dir_.file("config/" + name); }
    std::string config_path() const { return config_file("vesk.cfg"); }
    std::string data_dir() const { return dir_.file("data"); }
    std::string log_dir() const { return dir_.file("logs"); }
    std::string main_log() const { return read_file(log_dir() + "/vesk.log"); }
    int port() const { return port_; }
    // The port the next start tries first (a free one is chosen otherwise).
    void set_port(int port) { port_ = port; }
    // The service registry the program sees (one of the instance's own otherwise).
    void set_service_dir(const std::string& path) { service_dir_ = path; }
    // An environment entry ("NAME=value") for the next start, replacing an inherited one.
    void add_environment(const std::string& entry) { extra_env_.push_back(entry); }

    // Writes the configuration and starts the program with it, plus the given arguments.
    // Gives true once the program itself listens on its port. A port that a parallel test
    // took after free_port released it makes the bind fail: the data and logs are then put
    // back as they were and the program is started again on another port, a few times at most.
    bool start(const std::vector<std::string>& arguments = {"--debug"}) {
        for (int attempt = 0; attempt < kStartAttempts; ++attempt) {
            if (port_ < 0) port_ = free_port();
            std::string config = contained_run_config(dir_.path(), port_);
            for (const auto& line : extra_lines_) config += line + "\r\n";
            if (!write_file(config_path(), config)) return false;
            std::vector<std::string> argv{VESK_BINARY, "--config=" + config_path()};
            argv.insert(argv.end(), arguments.begin(), arguments.end());
            copy_run_files(dir_.path(), dir_.file("before-start"));
            std::vector<std::string> env{"VESK_SERVICE_DIR=" + service_dir_};
            env.insert(env.end(), extra_env_.begin(), extra_env_.end());
            if (!process_.start(argv, env)) return false;
            if (process_.wait_until_listening(port_)) return true;
            process_.kill_and_wait();
            copy_run_files(dir_.file("before-start"), dir_.path());
            port_ = -1;
        }
        return false;
    }

    // Asks the program to stop as Ctrl+C does and waits for its end; gives its exit code,
    // or -1 when it did not end within timeout_ms (it is then killed).
    int stop(int timeout_ms = 15000) {
        process_.send_signal(SIGINT);
        int code = -1;
        if (!process_.wait_exit(timeout_ms, &code)) {
            process_.kill_and_wait();
            return -1;
        }
        return code;
    }

    void kill() { process_.kill_and_wait(); }
    SpawnedProgram& process() { return process_; }

    // Polls the main log until it holds text (at most timeout_ms).
    bool wait_for_log(const std::string& text, int timeout_ms = 10000) const {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
        while (std::chrono::steady_clock::now() < deadline) {
            if (main_log().find(text) != std::string::npos) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }

private:
    static constexpr int kStartAttempts = 5;

    // Replaces the data and log directories below to by those below from.
    static void copy_run_files(const std::string& from, const std::string& to) {
        for (const char* name : {"data", "logs"}) {
            std::error_code ignored;
            std::filesystem::remove_all(to + "/" + name, ignored);
            if (std::filesystem::exists(from + "/" + name))
                std::filesystem::copy(from + "/" + name, to + "/" + name, std::filesystem::copy_options::recursive,
                                      ignored);
        }
    }

    TempDir dir_;
    std::string service_dir_ = dir_.file("services");
    SpawnedProgram process_;
    std::vector<std::string> extra_lines_;
    std::vector<std::string> extra_env_;
    int port_ = -1;
};

}  // namespace vesk::test
