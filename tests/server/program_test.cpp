/*
 * Runs argument lists through the command line parser and checks the process-wide options record
 * that it fills. The fixture puts a default record in place before and after each test, so no flag
 * leaks into the next one. Within a test, parses add up, which the service argument test relies
 * on.
 */
#include "server/program.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vesk {
namespace {

using Strings = std::vector<std::string>;

class ProgramOptionsTest : public ::testing::Test {
protected:
    ProgramOptionsTest() { program_options() = ProgramOptions(); }
    ~ProgramOptionsTest() override { program_options() = ProgramOptions(); }

    bool parse(Strings arguments) {
        // The program's own name takes the first slot, as in argv, so the test's arguments start
        // at the second.
        arguments.insert(arguments.begin(), "vesk");
        return parse_command_line_args(program_option_table(), arguments);
    }
};

TEST_F(ProgramOptionsTest, CommandsClearTheServerRunInAnyOrder) {
    ASSERT_TRUE(parse({"-s", "-i"}));
    const ProgramOptions& options = program_options();
    EXPECT_FALSE(options.run_server_flag);
    EXPECT_TRUE(options.install_command);
    EXPECT_TRUE(options.start_command);
    EXPECT_FALSE(options.stop_command);
    EXPECT_FALSE(options.uninstall_command);
}

TEST_F(ProgramOptionsTest, EveryRowSetsItsValue) {
    // Long names may be cut to a prefix: "--vers" sets version_command.
    ASSERT_TRUE(parse({"--uninst", "-t", "--vers", "--res", "--conf=x.cfg"}));
    const ProgramOptions& options = program_options();
    EXPECT_TRUE(options.uninstall_command);
    EXPECT_TRUE(options.stop_command);
    EXPECT_TRUE(options.version_command);
    EXPECT_TRUE(options.reset_block_cache);
    EXPECT_EQ(options.config_path, "x.cfg");
    EXPECT_FALSE(options.verbose_mode);
    EXPECT_FALSE(options.console_mode);
}

TEST_F(ProgramOptionsTest, DebugIsConsoleAndVerboseAndKeepsTheServerRun) {
    ASSERT_TRUE(parse({"-d"}));
    EXPECT_TRUE(program_options().console_mode);
    EXPECT_TRUE(program_options().verbose_mode);
    EXPECT_TRUE(program_options().run_server_flag);
}

TEST_F(ProgramOptionsTest, ServiceArgumentsCarryConfigurationVerboseAndReset) {
    program_options().config_path = "/etc/vesk.cfg";
    EXPECT_EQ(service_arguments(), Strings{"--config=/etc/vesk.cfg"});
    // Two short flags share one dash; console mode, which -d also sets, is not passed on.
    ASSERT_TRUE(parse({"-dr"}));
    EXPECT_EQ(service_arguments(), (Strings{"--config=/etc/vesk.cfg", "--verbose", "--reset"}));
    // An empty value clears the path and so drops "--config=", while the flags of the earlier
    // parse stay.
    ASSERT_TRUE(parse({"--config="}));
    EXPECT_EQ(service_arguments(), (Strings{"--verbose", "--reset"}));
}

}  // namespace
}  // namespace vesk
