#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/spawned_program.h"
#include "tests/support/temp_dir.h"

namespace vesk::test {
namespace {

struct SignalCase {
    int signal_number;
    std::vector<std::string> arguments;
    bool debug_shown;
};

// Waits (bounded) until the program's standard output holds the text.
bool wait_for_output(const SpawnedProgram& child, const std::string& text) {
    for (int i = 0; i < 1000; ++i) {
        if (child.stdout_text().find(text) != std::string::npos) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

TEST(ConsoleRun, ControlSignalsStopTheServerWithExitCodeOne) {
    TempDir dir;
    const std::string config = dir.file("vesk.cfg");
    ASSERT_TRUE(write_file(config, "# empty\r\n"));
    const std::vector<SignalCase> cases = {
        {SIGINT, {"-d"}, true},
        {SIGTERM, {"--debug"}, true},
        {SIGHUP, {"-v"}, true},
        {SIGINT, {}, false},
    };
    for (const SignalCase& c : cases) {
        SCOPED_TRACE("signal " + std::to_string(c.signal_number));
        SpawnedProgram child;
        std::vector<std::string> argv{VESK_BINARY, "--config=" + config};
        argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
        ASSERT_TRUE(child.start(argv, {"VESK_SERVICE_DIR=" + dir.file("services")}));
        if (c.debug_shown) {
            ASSERT_TRUE(wait_for_output(child, "INFO: Listener thread started\r\n")) << child.stderr_text();
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
        }
        child.send_signal(c.signal_number);
        int code = -1;
        ASSERT_TRUE(child.wait_exit(15000, &code));
        EXPECT_EQ(code, 1);
        std::string out = child.stdout_text();
        EXPECT_EQ(child.stderr_text(), "");
        if (c.debug_shown) {
            EXPECT_NE(out.find(" DEBUG: Ctrl+C\r\n"), std::string::npos) << out;
            EXPECT_NE(out.find(" INFO: Termination requested\r\n"), std::string::npos) << out;
            EXPECT_LT(out.find("DEBUG: Ctrl+C"), out.find("INFO: Termination requested"));
        } else {
            EXPECT_EQ(out, "");
        }
    }
}

}  // namespace
}  // namespace vesk::test
