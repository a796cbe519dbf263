/*
 * Starts a fresh server for each case, sends it a control signal and checks that it ends within
 * the wait with exit code 1 and nothing on standard error. The arguments decide whether its log
 * also appears on standard output.
 */
#include <gtest/gtest.h>
#include <signal.h>

#include <string>
#include <vector>

#include "tests/support/vesk_instance.h"

namespace vesk::test {
namespace {

struct SignalCase {
    int signal_number;
    std::vector<std::string> arguments;
    bool debug_shown;
};

TEST(ConsoleRun, ControlSignalsStopTheServerWithExitCodeOne) {
    const std::vector<SignalCase> cases = {
        {SIGINT, {"-d"}, true},
        {SIGTERM, {"--debug"}, true},
        {SIGHUP, {"-v"}, true},
        {SIGINT, {}, false},
    };
    for (const SignalCase& c : cases) {
        SCOPED_TRACE("signal " + std::to_string(c.signal_number));
        VeskInstance vesk;
        ASSERT_TRUE(vesk.start(c.arguments)) << vesk.process().stderr_text();
        vesk.process().send_signal(c.signal_number);
        int code = -1;
        ASSERT_TRUE(vesk.process().wait_exit(15000, &code));
        EXPECT_EQ(code, 1);
        std::string out = vesk.process().stdout_text();
        EXPECT_EQ(vesk.process().stderr_text(), "");
        // With -d, --debug or -v the log is echoed, and the signal must be logged before the
        // termination it causes. Without options standard output stays empty, though the server
        // stops just the same.
        if (c.debug_shown) {
            EXPECT_NE(out.find("INFO: Listener thread started\r\n"), std::string::npos) << out;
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
