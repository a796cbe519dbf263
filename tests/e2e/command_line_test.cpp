/*
 * Runs the program with various argument lists and compares its exit code, standard output and
 * standard error with exact expected text. Most runs are rows of one table, started from the built
 * binary with a service directory inside a temporary directory. Runs that look for or write files
 * beside the program use a copy made in that same temporary directory.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/spawned_program.h"
#include "tests/support/temp_dir.h"

namespace vesk::test {
namespace {

// Compared byte for byte, so blanks at line ends and the \r\n endings count. The help goes to
// standard output although the exit code is 1.
const std::string kUsage =
    "Vesk: Filtering HTTP Proxy\r\n"
    "\r\n"
    "Running:       vesk [-c file] [-v] [-d | -i | -u | -s | -t]\r\n"
    "\r\n"
    "Command line options:\r\n"
    "\r\n"
    "-i, --install  Install service. \r\n"
    "-u, --uinstall Uninstall service.\r\n"
    "-s, --start    Start service. Assumed by default if service is installed.\r\n"
    "-t, --stop     Stop service.\r\n"
    "               Note: -i, -u, -s, and -t options are mutually exclusive.\r\n"
    "-c <file>, --config=<file>\r\n"
    "               Configuration file name.\r\n"
    "-d, --debug    Run in non-service mode. Assumed if not installed.\r\n"
    "-v, --verbose  More detailed logging. Useful for debugging only.\r\n"
    "               Assumed by default if -d is specified.\r\n"
    "--version      Show version. If specified, other options will be ignored.\r\n"
    "-h, --help     This help screen.\r\n"
    "\r\n";

struct Case {
    std::vector<std::string> arguments;
    int exit_code;
    std::string out;
    std::string err;
};

// Runs the program against an empty registry of its own.
class ProgramCommandLine : public ::testing::Test {
protected:
    int run(const std::vector<std::string>& arguments, std::string& out, std::string& err) {
        std::vector<std::string> argv{VESK_BINARY};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        // The services directory lies in the test's own temporary directory and nothing here
        // installs a service, so -t, -u and -s report a missing one whatever the machine has
        // installed.
        return run_program(argv, &out, &err, 30000, {"VESK_SERVICE_DIR=" + dir_.file("services")});
    }
    TempDir dir_;
};

TEST_F(ProgramCommandLine, OutputsAndExitCodes) {
    // This file is never created. A row that ends with the "does not exist" message therefore
    // proves that its options were accepted and the right path was taken from them.
    const std::string missing = dir_.file("missing.cfg");
    const std::string no_config = "Configuration file " + missing + " does not exist\r\n";
    // The two lengths exceed different limits in the error message: a plain unknown name is cut to
    // 50 characters, one followed by "=value" to 31.
    const std::string long_name(60, 'n');
    const std::string longer_name(40, 'k');
    // Long options may be shortened: "--vers" gives the version, while "--ver", which also begins
    // "--verbose", goes on to the configuration file. An unknown option stops the run even after
    // "--version", but "--version -s" prints the version and then fails on the service. In "-cv"
    // the v is not taken as the value of c, and "-c -v" does not take the next option either.
    // After "--", "-v" is an ordinary argument. A directory given as the configuration counts as
    // missing.
    const std::vector<Case> cases = {
        {{"--version"}, 0, "Vesk 1.7.8\r\n", ""},
        {{"--vers"}, 0, "Vesk 1.7.8\r\n", ""},
        {{"-h"}, 1, kUsage, ""},
        {{"--help"}, 1, kUsage, ""},
        {{"--he", "--version"}, 1, kUsage, ""},
        {{"-x"}, 1, "", "Unknown option 'x'\r\n"},
        {{"--version", "-x"}, 1, "", "Unknown option 'x'\r\n"},
        {{"-vx"}, 1, "", "Unknown option 'x'\r\n"},
        {{"--bogus"}, 1, "", "Unknown option \"bogus\"\r\n"},
        {{"--" + long_name}, 1, "", "Unknown option \"" + long_name.substr(0, 50) + "\"\r\n"},
        {{"--" + longer_name + "=v"}, 1, "", "Unknown option \"" + longer_name.substr(0, 31) + "\"\r\n"},
        {{"-c"}, 1, "", "Option 'c' must have a value\r\n"},
        {{"-c", "-v"}, 1, "", "Option 'c' must have a value\r\n"},
        {{"-cv", missing}, 1, "", "Option 'c' must have a value\r\n"},
        {{"--config"}, 1, "", "Option \"config\" must have a value\r\n"},
        {{"--config", "-v"}, 1, "", "Option \"config\" must have a value\r\n"},
        {{"stray"}, 1, "", "Unexpected argument \"stray\"\r\n"},
        {{"--", "-v"}, 1, "", "Unexpected argument \"-v\"\r\n"},
        {{"-"}, 1, "", "Unexpected argument \"-\"\r\n"},
        {{"--config=" + missing}, 1, "", no_config},
        {{"--conf=" + missing}, 1, "", no_config},
        {{"--c", missing}, 1, "", no_config},
        {{"-c", missing}, 1, "", no_config},
        {{"-vc", missing}, 1, "", no_config},
        {{"-vdr", "-c", missing}, 1, "", no_config},
        {{"--ver", "--config=" + missing}, 1, "", no_config},
        {{"-c", dir_.path()}, 1, "", "Configuration file " + dir_.path() + " does not exist\r\n"},
        {{"-t"}, 1, "", "The specified service does not exist as an installed service.\r\n"},
        {{"--sto"}, 1, "", "The specified service does not exist as an installed service.\r\n"},
        {{"-u"}, 1, "", "The specified service does not exist as an installed service.\r\n"},
        {{"--version", "-s"}, 1, "Vesk 1.7.8\r\n", "The specified service does not exist as an installed service.\r\n"},
    };
    for (const Case& c : cases) {
        std::string shown;
        for (const auto& a : c.arguments) shown += a + " ";
        SCOPED_TRACE(shown);
        std::string out;
        std::string err;
        EXPECT_EQ(run(c.arguments, out, err), c.exit_code);
        EXPECT_EQ(out, c.out);
        EXPECT_EQ(err, c.err);
    }
}

// A copy of the program in a private directory, for runs that use or write files beside the
// program, so that they never touch the build directory.
class ProgramCopy : public ProgramCommandLine {
protected:
    ProgramCopy() {
        std::filesystem::create_directory(dir_.file("bin"));
        std::filesystem::copy_file(VESK_BINARY, program_);
    }
    int run_copy(const std::vector<std::string>& arguments, std::string& out, std::string& err) {
        std::vector<std::string> argv{program_};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        return run_program(argv, &out, &err, 30000, {"VESK_SERVICE_DIR=" + dir_.file("services")});
    }
    // dir_ belongs to the base class and exists by now, and this initializer runs before the
    // constructor body, which copies the binary to this path.
    std::string program_ = dir_.file("bin/vesk");
};

TEST_F(ProgramCopy, DefaultConfigurationLiesBesideTheProgram) {
    std::string out;
    std::string err;
    EXPECT_EQ(run_copy({}, out, err), 1);
    EXPECT_EQ(err, "Configuration file " + dir_.file("bin/vesk.cfg") + " does not exist\r\n");
}

TEST_F(ProgramCopy, SimulatedCrashCreatesAnEmptyTestLog) {
    const std::string test_log = dir_.file("bin/test.log");
    for (const char* option : {"--simulate-crash", "--si"}) {
        // Removed before each run, so that the file found afterwards must come from this option
        // and not from the previous pass. A file that is not there yet is no error.
        std::filesystem::remove(test_log);
        std::string out;
        std::string err;
        EXPECT_EQ(run_copy({option}, out, err), 1) << option;
        EXPECT_EQ(out, "");
        EXPECT_EQ(err, "");
        EXPECT_TRUE(std::filesystem::exists(test_log));
        EXPECT_EQ(read_file(test_log), "");  // both lines are DEBUG, the level INFO
    }
}

}  // namespace
}  // namespace vesk::test
