/*
 * Covers service names and error texts, a service registry kept as files, its status and control
 * channel, a named mutex and the control handler. The registry tests share a fixture that points
 * the registry at a temporary directory through an environment variable. Such a test installs
 * "svc", often writes a status by hand, and then checks how the manager's queries, start and stop
 * react to it. The handler test needs no registry entry: it sets the process-wide service state
 * and counts the stop requests that reach a server object.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "foundation/io/child_process.h"
#include "foundation/runtime/thread.h"
#include "foundation/service/service_app.h"
#include "foundation/service/service_manager.h"
#include "foundation/service/service_registry.h"
#include "foundation/service/service_status.h"
#include "tests/support/temp_dir.h"

namespace vesk {
namespace {

using test::read_file;
using test::TempDir;

TEST(ServiceNames, InstanceNameAddsTheSuffixExceptForTheProgramsOwnService) {
    // The program's own name stays bare even with a suffix, while "other" and "Running" are joined
    // by one blank.
    EXPECT_EQ(service_instance_name("vesk", "Running"), "vesk");
    EXPECT_EQ(service_instance_name("other", "Running"), "other Running");
    EXPECT_EQ(service_instance_name("other", ""), "other");
    EXPECT_EQ(service_instance_name("vesk", ""), "vesk");
}

TEST(ServiceNames, ErrorTexts) {
    EXPECT_EQ(service_error_text(0xfff1), "Restarted in service mode");
    EXPECT_EQ(service_error_text(0xfff2), "Error starting service");
    EXPECT_EQ(service_error_text(0xfff3), "Service stuck while starting or stopping");
    // 1056 has a fixed text, whereas the code 2 below depends on the system, so that check only
    // asks for some text.
    EXPECT_EQ(service_error_text(1056), "An instance of the service is already running.");
    EXPECT_EQ(service_error_text(0), "");
    EXPECT_FALSE(service_error_text(2).empty());  // the system's text for a missing file
}

// A registry of its own in a temporary directory.
class ServiceRegistryTest : public ::testing::Test {
protected:
    // manager_ is already constructed when this body runs, so the tests rely on the directory
    // being looked up at each later call, not in the manager's constructor.
    ServiceRegistryTest() { setenv("VESK_SERVICE_DIR", dir_.path().c_str(), 1); }
    ~ServiceRegistryTest() override {
        unsetenv("VESK_SERVICE_DIR");
        // Only the control channel test sets this. Clearing it here keeps it from later tests in
        // the same process, even when an ASSERT ends that test early.
        unsetenv("VESK_SERVICE_NAME");
    }

    // The program path and the first argument contain blanks, so the recorded command line has to
    // cope with them.
    bool install(const std::string& display_text = "Vesk: Filtering HTTP Proxy", uint32_t flags = kInstallAutoStart) {
        return manager_.install("svc", "/opt/my programs/vesk", {"--config=/etc/a b.cfg", "--verbose"}, display_text,
                                flags);
    }

    // Writes the status straight into the registry, past the manager, so a test can claim any
    // state for any pid. A failing ASSERT leaves only this helper; the calling test goes on.
    void report(uint32_t state, int pid) {
        ServiceStatus status;
        status.state = state;
        status.pid = pid;
        uint32_t error = 0;
        ASSERT_TRUE(service_registry::report("svc", status, error)) << error;
    }

    TempDir dir_;
    ServiceManager manager_;
};

TEST_F(ServiceRegistryTest, InstallRecordsTheService) {
    ASSERT_TRUE(install()) << manager_.last_error();
    EXPECT_TRUE(manager_.is_installed("svc"));
    ServiceRecord record;
    uint32_t error = 0;
    ASSERT_TRUE(service_registry::open("svc", record, error));
    std::string expected_line;
    std::string application;
    // The expected line comes from build_command_line itself, so the test pins that install
    // records that function's result, not the quoting rules.
    build_command_line("/opt/my programs/vesk", 0, {"--config=/etc/a b.cfg", "--verbose"}, application,
                       expected_line);
    EXPECT_EQ(record.command_line, expected_line);
    // The default display text is split at its colon: the part before it is the name, the part
    // after it, without the blank, the description.
    EXPECT_EQ(record.display_name, "Vesk");
    EXPECT_EQ(record.description, "Filtering HTTP Proxy");
    EXPECT_EQ(record.start_type, kServiceAutoStart);
    EXPECT_EQ(record.service_type, kServiceOwnProcess);
    // The test passes neither dependencies nor failure settings; install supplies them. The reset
    // time is one day in seconds, the restart delay one minute in milliseconds.
    EXPECT_EQ(record.dependencies, (std::vector<std::string>{"TcpIp", "RpcSs", "DnsCache"}));
    EXPECT_EQ(record.failure_reset_seconds, 86400u);
    EXPECT_EQ(record.failure_restart_delay_ms, 60000u);
    // Reads the file itself to pin its form on disk: "key = value" with CR LF at the end of the
    // line.
    EXPECT_NE(read_file(dir_.file("svc/service")).find("command_line = " + expected_line + "\r\n"), std::string::npos);

    ServiceStatus status;
    ASSERT_TRUE(manager_.query("svc", status));
    EXPECT_EQ(status.state, kServiceStopped);
    EXPECT_FALSE(manager_.is_running("svc"));
}

TEST_F(ServiceRegistryTest, DisplayTextWithoutColonIsTheDisplayName) {
    ASSERT_TRUE(install("Just a name", 0));
    ServiceRecord record;
    uint32_t error = 0;
    ASSERT_TRUE(service_registry::open("svc", record, error));
    EXPECT_EQ(record.display_name, "Just a name");
    EXPECT_EQ(record.description, "");
    // The flags are 0 here, without kInstallAutoStart, hence a start on demand.
    EXPECT_EQ(record.start_type, kServiceDemandStart);
}

TEST_F(ServiceRegistryTest, InstallTwiceAndRemoveTwiceFail) {
    ASSERT_TRUE(install());
    EXPECT_FALSE(install());
    EXPECT_EQ(manager_.last_error(), kErrorServiceExists);
    EXPECT_TRUE(manager_.uninstall("svc"));
    EXPECT_FALSE(manager_.is_installed("svc"));
    EXPECT_FALSE(manager_.uninstall("svc"));
    EXPECT_EQ(manager_.last_error(), kErrorServiceDoesNotExist);
    EXPECT_FALSE(manager_.start("svc", {}));
    EXPECT_EQ(manager_.last_error(), kErrorServiceDoesNotExist);
}

// A service's record lives in a directory named after it, as in "svc/service", so a name that is
// empty, a dot entry or a path must not get that far.
TEST_F(ServiceRegistryTest, UnsafeNamesAreRefused) {
    for (const char* name : {"", ".", "..", "a/b"}) {
        EXPECT_FALSE(manager_.install(name, "/bin/true", {}, "", 0)) << name;
        EXPECT_EQ(manager_.last_error(), kErrorInvalidServiceName) << name;
    }
}

TEST_F(ServiceRegistryTest, StatusOfAnEndedProcessReadsStopped) {
    ASSERT_TRUE(install());
    report(kServiceRunning, static_cast<int>(getpid()));
    EXPECT_TRUE(manager_.is_running("svc"));
    ChildProcess child;  // a process that has certainly ended
    ASSERT_TRUE(child.start("/bin/true", 0, {}));
    uint32_t code = 0;
    // Taken before the wait, so that the test does not depend on what pid() gives once the child
    // has ended.
    int pid = child.pid();
    ASSERT_TRUE(child.wait(code, 10000));
    report(kServiceRunning, pid);
    EXPECT_FALSE(manager_.is_running("svc"));
}

TEST_F(ServiceRegistryTest, StoppedServiceStopsAndRunningServiceStartsWithoutAControl) {
    ASSERT_TRUE(install());
    // Stopping a stopped service counts as success, since the wanted state is already reached.
    EXPECT_TRUE(manager_.stop("svc"));
    // Running, but nobody listens for controls: start must not touch it.
    report(kServiceRunning, static_cast<int>(getpid()));
    EXPECT_TRUE(manager_.start("svc", {}));
    // Unlike start, stop has to deliver a control to a running service, and with no channel open
    // that fails.
    EXPECT_FALSE(manager_.stop("svc"));
    EXPECT_EQ(manager_.last_error(), kErrorServiceNotActive);
}

TEST_F(ServiceRegistryTest, ServiceStuckStoppingFailsStartAndStop) {
    ASSERT_TRUE(install());
    // The pid is alive and nothing moves the state on, so neither call can reach the state it
    // wants.
    report(kServiceStopPending, static_cast<int>(getpid()));
    EXPECT_FALSE(manager_.start("svc", {}));
    EXPECT_EQ(service_error_text(manager_.last_error()), "Service stuck while starting or stopping");
    EXPECT_FALSE(manager_.stop("svc"));
    EXPECT_EQ(service_error_text(manager_.last_error()), "Service stuck while starting or stopping");
}

TEST_F(ServiceRegistryTest, ControlChannelAcceptsOnlyAProcessStartedForTheService) {
    ASSERT_TRUE(install());
    ServiceControlChannel channel;
    uint32_t error = 0;
    EXPECT_FALSE(channel.open("svc", error));
    EXPECT_EQ(error, kErrorServiceControllerConnect);
    EXPECT_FALSE(service_registry::send_control("svc", kServiceControlStop, error));
    EXPECT_EQ(error, kErrorServiceNotActive);

    setenv("VESK_SERVICE_NAME", "svc", 1);
    ASSERT_TRUE(channel.open("svc", error)) << error;
    ASSERT_TRUE(service_registry::send_control("svc", kServiceControlInterrogate, error));
    ASSERT_TRUE(service_registry::send_control("svc", kServiceControlStop, error));
    // wake() comes before the first read, yet both controls sent earlier are still delivered, in
    // order; only then does next() return false.
    channel.wake();
    uint32_t control = 0;
    ASSERT_TRUE(channel.next(control));
    EXPECT_EQ(control, kServiceControlInterrogate);
    ASSERT_TRUE(channel.next(control));
    EXPECT_EQ(control, kServiceControlStop);
    EXPECT_FALSE(channel.next(control));
}

TEST_F(ServiceRegistryTest, MutexIsHeldByOneHolderAtATime) {
    ServiceMutex first;
    ServiceMutex second;
    ASSERT_TRUE(first.create("vesk"));
    // Creating the same name twice succeeds: create() does not take the mutex, wait() does.
    ASSERT_TRUE(second.create("vesk"));
    EXPECT_TRUE(first.wait(500));
    EXPECT_FALSE(second.wait(100));
    // Closing the holder gives the mutex up. Both objects are used by one thread, so holding
    // belongs to the object, not to the thread.
    first.close();
    EXPECT_TRUE(second.wait(500));
}

// A server that only counts its stop requests.
class CountingServer : public Thread {
public:
    CountingServer() : Thread("Listener") {}
    // Counts, then passes the request on to Thread. The tests read the count right after each
    // handler call, so the handler must call this before it returns.
    void request_stop() override {
        ++stops;
        Thread::request_stop();
    }
    int stops = 0;
};

TEST(ServiceControlHandler, StopWhileStoppingIsIgnored) {
    CountingServer server;
    ServiceApp app;
    // A run in the console stores the server; it returns at once here since
    // the body does nothing.
    ASSERT_TRUE(app.run(&server, ""));
    EXPECT_EQ(ServiceApp::last_error(), 0u);

    service_set_state(kServiceRunning);
    service_control_handler(kServiceControlInterrogate);
    EXPECT_EQ(server.stops, 0);
    // The handler itself moves the state to stop pending, which is why the next stop and shutdown
    // add nothing to the count.
    service_control_handler(kServiceControlStop);
    EXPECT_EQ(server.stops, 1);
    EXPECT_EQ(service_current_state(), kServiceStopPending);
    service_control_handler(kServiceControlStop);
    service_control_handler(kServiceControlShutdown);
    EXPECT_EQ(server.stops, 1);
    service_set_state(kServiceStopped);
    service_control_handler(kServiceControlShutdown);
    EXPECT_EQ(server.stops, 1);
    // Back in the running state a shutdown works like a stop, so the count goes from 1 to 2.
    service_set_state(kServiceRunning);
    service_control_handler(kServiceControlShutdown);
    EXPECT_EQ(server.stops, 2);
    service_control_handler(99);
    EXPECT_EQ(server.stops, 2);
    // The state outlives this test, so it is put back to stopped.
    service_set_state(kServiceStopped);
}

}  // namespace
}  // namespace vesk
