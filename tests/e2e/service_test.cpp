/*
 * Drives the built program as a child process through installing, starting, stopping and
 * uninstalling its service, and checks the outcome from the test process with a ServiceManager.
 * Both sides meet in one registry directory under a temporary directory: the fixture puts its path
 * in VESK_SERVICE_DIR for itself and hands the same value to every child that run() starts. The
 * steps inside a test build on each other, since a service has to be installed before it can be
 * started, and each test ends by uninstalling it.
 */
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "foundation/io/child_process.h"
#include "foundation/service/service_manager.h"
#include "foundation/service/service_status.h"
#include "tests/support/spawned_program.h"
#include "tests/support/temp_dir.h"
#include "tests/support/vesk_instance.h"

namespace vesk::test {
namespace {

// The program's service in a registry of its own. Whatever a failing test
// leaves running is ended by its own pid.
class ProgramService : public ::testing::Test {
protected:
    ProgramService() {
        setenv("VESK_SERVICE_DIR", registry_.c_str(), 1);
        write_file(config_, contained_run_config(dir_.path(), free_port()));
    }
    ~ProgramService() override {
        ServiceStatus status;
        // A pid of 0 or below would make kill signal a whole process group, so only a positive pid
        // of a service not yet stopped is used.
        if (manager_.query("vesk", status) && status.pid > 0 && status.state != kServiceStopped)
            ::kill(status.pid, SIGKILL);
        unsetenv("VESK_SERVICE_DIR");
    }

    // Runs the program to its end and returns its exit code. Every run is also expected to print
    // nothing on standard output; the messages the tests compare come from standard error, which
    // replaces the contents of err.
    int run(const std::vector<std::string>& arguments, std::string* err = nullptr) {
        std::vector<std::string> argv{VESK_BINARY};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        std::string out;
        std::string errors;
        int code = run_program(argv, &out, &errors, 30000, {"VESK_SERVICE_DIR=" + registry_});
        EXPECT_EQ(out, "");
        if (err != nullptr) *err = errors;
        return code;
    }

    // Gives 0 when the query fails, for instance once the service is no longer registered.
    uint32_t state() {
        ServiceStatus status;
        if (!manager_.query("vesk", status)) return 0;
        return status.state;
    }

    TempDir dir_;
    std::string registry_ = dir_.file("services");
    // The space in the name brings a path with a space into the recorded command line.
    std::string config_ = dir_.file("my config.cfg");
    ServiceManager manager_;
};

TEST_F(ProgramService, InstallStartQueryStopUninstall) {
    std::string err;
    ASSERT_EQ(run({"-i", "-v", "--config=" + config_}, &err), 0) << err;
    std::string expected;
    std::string application;
    // The record holds the long option names with the configuration first, although the install
    // command gave -v before --config.
    build_command_line(VESK_BINARY, 0, {"--config=" + config_, "--verbose"}, application, expected);
    std::string record = read_file(registry_ + "/vesk/service");
    EXPECT_NE(record.find("command_line = " + expected + "\r\n"), std::string::npos) << record;
    EXPECT_NE(record.find("display_name = Vesk\r\n"), std::string::npos);
    EXPECT_NE(record.find("description = Filtering HTTP Proxy\r\n"), std::string::npos);
    EXPECT_NE(record.find("start_type = 2\r\n"), std::string::npos);
    EXPECT_EQ(state(), kServiceStopped);

    ASSERT_EQ(run({"-s"}, &err), 0) << err;
    EXPECT_EQ(state(), kServiceRunning);
    // Starting a running service succeeds and changes nothing.
    ASSERT_EQ(run({"--start"}, &err), 0) << err;
    EXPECT_EQ(state(), kServiceRunning);

    // A console invocation while the service runs finds its mutex held.
    EXPECT_EQ(run({"--config=" + config_}, &err), 1);
    EXPECT_EQ(err, "An instance of the service is already running.\r\n");

    ServiceStatus status;
    ASSERT_TRUE(manager_.query("vesk", status));
    // The pid is taken while the service runs, because the check after the stop needs it.
    int service_pid = status.pid;
    ASSERT_GT(service_pid, 0);
    ASSERT_EQ(run({"-t"}, &err), 0) << err;
    EXPECT_EQ(state(), kServiceStopped);
    ASSERT_EQ(run({"-t"}, &err), 0) << err;  // a stopped service counts as stopped
    // Signal 0 only asks whether the process exists. The wait lasts at most 500 times 10 ms, five
    // seconds.
    for (int i = 0; i < 500 && ::kill(service_pid, 0) == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_NE(::kill(service_pid, 0), 0) << "the service process has ended";

    ASSERT_EQ(run({"-u"}, &err), 0) << err;
    EXPECT_FALSE(manager_.is_installed("vesk"));
}

TEST_F(ProgramService, ConsoleRunStartsTheStoppedServiceAndEnds) {
    std::string err;
    ASSERT_EQ(run({"--install", "--config=" + config_}, &err), 0) << err;
    // The exit code is 1 although the service was started: this process ends and the service does
    // the work.
    EXPECT_EQ(run({"--config=" + config_}, &err), 1);
    EXPECT_EQ(err, "Restarted in service mode\r\n");
    EXPECT_EQ(state(), kServiceRunning);
    // Reinstalling stops the running service first.
    ASSERT_EQ(run({"-i", "-s", "--config=" + config_}, &err), 0) << err;
    EXPECT_EQ(state(), kServiceRunning);
    // Uninstalling a running service stops it.
    ASSERT_EQ(run({"-u"}, &err), 0) << err;
    EXPECT_FALSE(manager_.is_installed("vesk"));
}

TEST_F(ProgramService, DebugRunsInTheConsoleBesideTheService) {
    std::string err;
    ASSERT_EQ(run({"-i", "-s", "--config=" + config_}, &err), 0) << err;
    // The console run sees the service's registry, on a port and in directories of its own.
    VeskInstance console;
    console.set_service_dir(registry_);
    ASSERT_TRUE(console.start({"-d"})) << console.process().stderr_text();
    EXPECT_NE(console.process().stdout_text().find("Listener thread started"), std::string::npos);
    EXPECT_EQ(console.stop(), 1);
    EXPECT_EQ(state(), kServiceRunning);
    ASSERT_EQ(run({"-u"}, &err), 0) << err;
}

}  // namespace
}  // namespace vesk::test
