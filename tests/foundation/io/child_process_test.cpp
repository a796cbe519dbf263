/*
 * Runs real shell commands and programs through ChildProcess and checks command building, quoting,
 * exit codes, time limits and what a child inherits. Children report back mostly through files in
 * a temporary directory, which the tests read once wait has returned, or poll for while the child
 * runs. Process groups matter in several tests, because a shell can leave programs behind that the
 * parent cannot wait for directly. The tests rely on /bin/sh and, for descriptors and signal
 * masks, on /proc.
 */
#include "foundation/io/child_process.h"

#include <gtest/gtest.h>

#include <pthread.h>
#include <signal.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/process_state.h"
#include "tests/support/temp_dir.h"

namespace vesk {
namespace {

using test::process_ended;

// Runs a shell command to its end (bounded) and gives its exit code.
uint32_t run_shell(const std::string& command) {
    ChildProcess child;
    EXPECT_TRUE(child.start(command, kRunThroughShell)) << command;
    // An exit status lies between 0 and 255, so 999 shows a wait that stored nothing.
    uint32_t code = 999;
    EXPECT_TRUE(child.wait(code, 20000)) << command;
    return code;
}

TEST(BuildCommandLineTest, ShellFlagPassesTheCommandUnchanged) {
    // The application starts non-empty to show that shell mode clears it; the argument list has no
    // effect in this mode either.
    std::string application = "x", command_line;
    build_command_line("a.exe < x | b.exe > y", kRunThroughShell, {"ignored"}, application, command_line);
    EXPECT_EQ(application, "");
    EXPECT_EQ(command_line, "/bin/sh -c a.exe < x | b.exe > y");
}

TEST(BuildCommandLineTest, WithoutFlagsQuotesTheCommandAndEachArgument) {
    std::string application, command_line;
    build_command_line("/opt/Program Files/p", 0, {"--config=c.cfg", "--verbose"}, application, command_line);
    EXPECT_EQ(application, "/opt/Program Files/p");
    // Only words that need quotes get them: the space in the program's path calls for them, while
    // the options stay bare.
    EXPECT_EQ(command_line, "'/opt/Program Files/p' --config=c.cfg --verbose");
    build_command_line("/usr/bin/vesk", 0, {}, application, command_line);
    EXPECT_EQ(command_line, "/usr/bin/vesk");
}

TEST(QuoteArgumentTest, QuotesWhatTheShellWouldNotTakeLiterally) {
    // Nothing can be escaped inside single quotes, so an apostrophe closes them, adds \' and opens
    // them again. An empty argument needs '' because the shell would otherwise drop it.
    const std::pair<std::string, std::string> cases[] = {
        {"plain-name_1.cfg", "plain-name_1.cfg"},
        {"--config=/a/b.cfg", "--config=/a/b.cfg"},
        {"a b", "'a b'"},
        {"", "''"},
        {"it's", "'it'\\''s'"},
        {"$(rm -rf x)", "'$(rm -rf x)'"},
        {"a\"b", "'a\"b'"},
    };
    for (const auto& [text, quoted] : cases) EXPECT_EQ(quote_argument(text), quoted) << text;
}

TEST(QuoteArgumentTest, QuotedArgumentsReachAProgramUnchanged) {
    test::TempDir dir;
    const std::vector<std::string> arguments = {"two words", "it's", "$HOME", "back\\slash", "`id`", "a\"b", "*", ""};
    // printf repeats its format for each argument, so a bar ends every one of them and the empty
    // last argument still shows as a lone bar.
    std::string command = "printf '%s|'";
    for (const std::string& argument : arguments) command += " " + quote_argument(argument);
    command += " > " + quote_argument(dir.file("out"));
    EXPECT_EQ(run_shell(command), 0u);
    std::string expected;
    for (const std::string& argument : arguments) expected += argument + "|";
    EXPECT_EQ(test::read_file(dir.file("out")), expected);
}

TEST(ChildProcessTest, ShellPipelineOutputIsReadBack) {
    test::TempDir dir;
    ASSERT_TRUE(test::write_file(dir.file("in"), "pear\napple\nfig\n"));
    std::string command = "sort < " + dir.file("in") + " | tr a-z A-Z > " + dir.file("out");
    EXPECT_EQ(run_shell(command), 0u);
    EXPECT_EQ(test::read_file(dir.file("out")), "APPLE\nFIG\nPEAR\n");
}

TEST(ChildProcessTest, ExitCodesComeBack) {
    // $$ is the shell's own process id, so the last command ends the shell by a signal. That is
    // reported as 128 plus the signal number, 143 for SIGTERM.
    const std::pair<std::string, uint32_t> cases[] = {
        {"exit 0", 0}, {"exit 1", 1}, {"exit 77", 77}, {"kill -TERM $$", 128 + SIGTERM}};
    for (const auto& [command, code] : cases) EXPECT_EQ(run_shell(command), code) << command;
}

TEST(ChildProcessTest, ArgumentsArePassedWithoutAShell) {
    test::TempDir dir;
    ChildProcess child;
    // After -c and its script, sh takes the next argument as $0, here the output file, and the
    // rest as "$@". No outer shell sees the list, so "a b" stays one argument and $x is not
    // expanded.
    ASSERT_TRUE(child.start("/bin/sh", 0, {"-c", "printf '%s|' \"$@\" > \"$0\"", dir.file("out"), "a b", "$x"}));
    uint32_t code = 999;
    ASSERT_TRUE(child.wait(code, ChildProcess::kWaitForever));
    EXPECT_EQ(code, 0u);
    EXPECT_EQ(test::read_file(dir.file("out")), "a b|$x|");
}

TEST(ChildProcessTest, NeverStartedOrFailedToStart) {
    ChildProcess child;
    // The 5 must become 0, since wait sets the code even when there is no child to wait for.
    uint32_t code = 5;
    EXPECT_FALSE(child.wait(code, 0));
    EXPECT_EQ(code, 0u);
    EXPECT_FALSE(child.terminate());
    // A program that cannot be executed is reported by start itself, with the system's code,
    // rather than later as an exit code.
    EXPECT_FALSE(child.start("/nonexistent/program", 0));
    EXPECT_FALSE(child.started());
    EXPECT_EQ(child.last_error(), static_cast<uint32_t>(ENOENT));
    EXPECT_FALSE(child.wait(code, 0));
}

TEST(ChildProcessTest, ALateChildIsKilledWithItsWholeGroup) {
    test::TempDir dir;
    ChildProcess child;
    // The shell starts a grandchild, notes its pid and waits for it.
    ASSERT_TRUE(child.start("sleep 60 & echo $! > " + dir.file("pid") + "; wait", kRunThroughShell));
    std::string grandchild;
    // The file can be seen before the pid is completely written; the newline marks it as whole.
    // Polling lasts about 5 seconds at most.
    for (int i = 0; i < 500 && grandchild.empty(); ++i) {
        std::string text = test::read_file(dir.file("pid"));
        if (!text.empty() && text.back() == '\n') grandchild = text.substr(0, text.size() - 1);
        if (grandchild.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_FALSE(grandchild.empty());

    uint32_t code = 0;
    // A limit of 0 only looks at the child's state. A timeout returns false with kWaitTimedOut in
    // the code and leaves the child running, so wait may be called again.
    EXPECT_FALSE(child.wait(code, 0));
    EXPECT_EQ(code, kWaitTimedOut);
    EXPECT_FALSE(child.wait(code, 50));
    EXPECT_EQ(code, kWaitTimedOut);
    EXPECT_TRUE(child.started()) << "still running after a timed-out wait";

    EXPECT_TRUE(child.terminate());
    // After terminate, wait is still needed to collect the child; only then does the exit code
    // arrive and started turn false.
    EXPECT_TRUE(child.wait(code, 20000));
    EXPECT_EQ(code, kTerminatedExitCode);
    EXPECT_FALSE(child.started());
    bool ended = false;
    // The grandchild is not a child of this process and cannot be waited for, so its state is
    // polled. The assignment inside the condition keeps the last answer for the check below.
    for (int i = 0; i < 500 && !(ended = process_ended(grandchild)); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(ended) << "the grandchild " << grandchild << " survived";
}

TEST(ChildProcessTest, DestructionWaitsForARunningChild) {
    test::TempDir dir;
    {
        ChildProcess child;
        // The shell writes only after 0.2 seconds, so the file holds "done" only if the destructor
        // waited.
        ASSERT_TRUE(child.start("sleep 0.2; echo done > " + dir.file("out"), kRunThroughShell));
    }
    EXPECT_EQ(test::read_file(dir.file("out")), "done\n");
}

TEST(ChildProcessTest, StartingAgainWaitsForThePreviousChild) {
    test::TempDir dir;
    ChildProcess child;
    ASSERT_TRUE(child.start("sleep 0.2; echo first >> " + dir.file("out"), kRunThroughShell));
    // Both commands append to the same file. If the second began while the first still slept, the
    // lines would come out in reverse order.
    ASSERT_TRUE(child.start("echo second >> " + dir.file("out"), kRunThroughShell));
    uint32_t code = 999;
    ASSERT_TRUE(child.wait(code, 20000));
    EXPECT_EQ(test::read_file(dir.file("out")), "first\nsecond\n");
}

TEST(ChildProcessTest, ChildGetsOnlyStandardHandlesAndDefaultSignals) {
    test::TempDir dir;
    // Descriptors opened without close-on-exec (as fopen does) must not leak.
    std::FILE* leaked = std::fopen(dir.file("leak").c_str(), "w");
    ASSERT_NE(leaked, nullptr);
    // Ignored signals and the signal mask survive fork and exec, so the child sees this setup
    // unless it is reset before the program starts. Both are put back right after the run, so that
    // later tests are not affected.
    auto previous = std::signal(SIGPIPE, SIG_IGN);
    sigset_t blocked, old_mask;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &blocked, &old_mask);

    std::string status = dir.file("status");
    EXPECT_EQ(run_shell("ls /proc/self/fd > " + dir.file("fds") + "; grep -E '^Sig(Ign|Blk)' /proc/self/status > " + status), 0u);

    pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
    std::signal(SIGPIPE, previous);
    std::fclose(leaked);

    std::istringstream fds(test::read_file(dir.file("fds")));
    std::string fd;
    while (fds >> fd) {
        // Besides 0, 1 and 2, ls itself has descriptor 3 open on the directory it lists.
        EXPECT_LE(std::stoi(fd), 3) << "descriptor " << fd << " was inherited";
    }
    std::istringstream masks(test::read_file(status));
    std::string name, mask;
    int seen = 0;
    while (masks >> name >> mask) {
        ++seen;
        unsigned long long bits = std::stoull(mask, nullptr, 16);
        // Signal n is bit n - 1 of the mask: SIGPIPE, 13 on Linux, is 0x1000.
        EXPECT_EQ(bits & (1ull << (SIGPIPE - 1)), 0u) << name << " has SIGPIPE";
        if (name == "SigBlk:") {
            EXPECT_EQ(bits, 0u) << "no signal stays blocked";
        }
    }
    // Without this count an empty status file would skip the loop and pass; one line each is
    // expected for SigBlk and SigIgn.
    EXPECT_EQ(seen, 2);
}

TEST(ChildProcessTest, NullStandardStreamsReplaceTheParentsOnes) {
    ChildProcess child;
    // The links under /proc exist only while the child lives, hence the long sleep, which
    // terminate then cuts short.
    ASSERT_TRUE(child.start("sleep 30", kRunThroughShell | kNullStandardStreams));
    const std::string fds = "/proc/" + std::to_string(child.pid()) + "/fd/";
    for (const char* fd : {"0", "1", "2"}) {
        std::error_code error;
        EXPECT_EQ(std::filesystem::read_symlink(fds + fd, error).string(), "/dev/null") << "descriptor " << fd;
    }
    EXPECT_TRUE(child.terminate());
    uint32_t code = 0;
    EXPECT_TRUE(child.wait(code, 20000));
}

TEST(ChildProcessTest, EndingTheGroupWithTheChildLeavesNoBackgroundProgram) {
    test::TempDir dir;
    ChildProcess child;
    // The shell ends at once, leaving a program in the background of its group.
    ASSERT_TRUE(child.start("sleep 60 & echo $! > " + dir.file("pid"), kRunThroughShell | kEndGroupWithChild));
    uint32_t code = 999;
    ASSERT_TRUE(child.wait(code, 20000));
    EXPECT_EQ(code, 0u);
    // No polling is needed for the pid here: the shell wrote it before it ended, and wait has
    // already returned.
    std::string text = test::read_file(dir.file("pid"));
    ASSERT_FALSE(text.empty());
    std::string background = text.substr(0, text.size() - 1);
    bool ended = false;
    for (int i = 0; i < 500 && !(ended = process_ended(background)); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(ended) << "the background program " << background << " survived";
}

}  // namespace
}  // namespace vesk
