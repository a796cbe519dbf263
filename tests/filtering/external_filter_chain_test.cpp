#include "filtering/external_filter_chain.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <memory>
#include <ostream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "filtering/filter.h"
#include "foundation/io/file_system.h"
#include "foundation/runtime/log.h"
#include "tests/foundation/runtime/log_capture.h"
#include "tests/support/filter_test_support.h"
#include "tests/support/process_state.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_streams.h"

namespace vesk {
namespace {

using test::FakeContext;
using test::LogCapture;

// Every ERROR line logged, with the paths of the temporary files written as TMP.
std::vector<std::string> error_lines(LogCapture& log) {
    const std::regex temp_path("'?" + std::regex_replace(temp_directory(), std::regex("[.^$|()\\[\\]{}*+?\\\\]"),
                                                         "\\$&") + "tmp[A-Za-z0-9]{6}'?");
    std::vector<std::string> lines;
    for (const auto& [level, line] : log.lines())
        if (level == kLogError) lines.push_back(std::regex_replace(line, temp_path, "TMP"));
    return lines;
}

// The files in the private temporary directory.
size_t temp_file_count() {
    size_t count = 0;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(temp_directory(), error)) {
        (void)entry;
        ++count;
    }
    return count;
}

std::string read_all(Stream& stream) {
    std::string text;
    char piece[4096];
    for (size_t got; (got = stream.read(piece, sizeof piece)) != 0;) text.append(piece, got);
    return text;
}

// One body through a chain of real commands: what came out, the errors logged, and the
// stream's error code once it was read to its end.
struct PipelineRun {
    std::string body;
    std::vector<std::string> errors;
    int error_code = 0;
};

PipelineRun run_pipeline(const std::vector<std::string>& commands, Stream& source,
                         const ExternalPipelineLimits& limits = ExternalPipelineLimits()) {
    LogCapture log;
    FakeContext context;
    Filter filter;
    PipelineRun run;
    {
        ExternalFilterChain chain(limits);
        for (const std::string& command : commands)
            chain.add(std::make_unique<ExternalRawFilter>(&filter, &context, command));
        chain.set_source(&source);
        run.body = read_all(chain);
        run.error_code = chain.error_code();
    }
    run.errors = error_lines(log);
    return run;
}

struct PipelineCase {
    const char* what;
    std::vector<std::string> commands;
    std::string body;
    std::string out;
    std::vector<std::string> errors;
};

void PrintTo(const PipelineCase& c, std::ostream* out) { *out << c.what; }

class ExternalPipelineTest : public testing::TestWithParam<PipelineCase> {};

// The commands run as one pipeline over the whole body; when it cannot give a body, the
// original is served and one ERROR line names the command line. No temporary file is left.
TEST_P(ExternalPipelineTest, ServesThePipelinesOutputOrTheOriginal) {
    const PipelineCase& c = GetParam();
    size_t files_before = temp_file_count();
    test::ScriptedStream source(c.body, 1000);
    PipelineRun run = run_pipeline(c.commands, source);
    EXPECT_EQ(run.body, c.out);
    EXPECT_EQ(run.errors, c.errors);
    EXPECT_EQ(run.error_code, 0);
    EXPECT_EQ(temp_file_count(), files_before);
}

const std::string kLetters = "abc xyz\n" + std::string(70000, 'q') + "\nend";

INSTANTIATE_TEST_SUITE_P(
    Cases, ExternalPipelineTest,
    testing::Values(
        PipelineCase{"one command over a body of several pieces", {"tr a-z A-Z"}, kLetters,
                     "ABC XYZ\n" + std::string(70000, 'Q') + "\nEND", {}},
        PipelineCase{"two commands in list order", {"sed s/a/b/", "sed s/b/c/"}, "a\n", "c\n", {}},
        PipelineCase{"the same two reversed", {"sed s/b/c/", "sed s/a/b/"}, "a\n", "b\n", {}},
        PipelineCase{"an empty body", {"tr a-z A-Z"}, "", "", {}},
        PipelineCase{"a command that writes nothing", {"true"}, "body", "", {}},
        PipelineCase{"a failing command", {"false"}, "body", "body",
                     {"Process terminated with error code 1: false < TMP > TMP"}},
        PipelineCase{"a missing command", {"no-such-command-for-vesk"}, "body", "body",
                     {"Process terminated with error code 127: no-such-command-for-vesk < TMP > TMP"}},
        PipelineCase{"a pipeline whose last stage fails", {"cat", "exit 3"}, "body", "body",
                     {"Process terminated with error code 3: cat < TMP | exit 3 > TMP"}},
        PipelineCase{"the files are private, the streams beside them null",
                     {"{ stat -L -c %a /proc/self/fd/0 /proc/self/fd/1; readlink /proc/$$/fd/2; }"}, "x",
                     "600\n600\n/dev/null\n", {}}));

TEST(ExternalPipeline, WithoutCommandsTheSourcePassesAndNoFileIsMade) {
    size_t files_before = temp_file_count();
    test::ScriptedStream source("unchanged", 3);
    source.error_at_end = 7;
    PipelineRun run = run_pipeline({}, source);
    EXPECT_EQ(run.body, "unchanged");
    EXPECT_EQ(run.error_code, 7) << "the source's error shows through";
    EXPECT_TRUE(run.errors.empty());
    EXPECT_EQ(temp_file_count(), files_before);
}

// A pipeline that runs too long is killed with every stage of its group; the original is
// served once the limit has passed.
TEST(ExternalPipeline, ALatePipelineIsKilledWithItsWholeGroup) {
    // A sleep that no other test runs, so that a survivor can be found by its arguments.
    const std::string seconds = "29." + std::to_string(::getpid() % 1000000);
    test::ScriptedStream source("original");
    ExternalPipelineLimits limits;
    limits.time_limit_ms = 1000;
    auto started = std::chrono::steady_clock::now();
    PipelineRun run = run_pipeline({"cat", "sleep " + seconds}, source, limits);
    EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(1000));
    EXPECT_EQ(run.body, "original");
    EXPECT_EQ(run.errors,
              std::vector<std::string>{"Process execution timeout, killed: cat < TMP | sleep " + seconds + " > TMP"});
    bool gone = false;
    for (int i = 0; i < 500 && !(gone = !test::process_with_arguments_runs({"sleep", seconds})); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(gone) << "the sleeping stage outlived the response";
}

// An endless text stream must not fill the disk: from the limit on, the spooled bytes and then
// the rest are served unfiltered.
TEST(ExternalPipeline, ABodyThatReachesTheSpoolLimitIsServedUnfiltered) {
    size_t files_before = temp_file_count();
    test::ScriptedStream source("abcdefghij" "klmnopqrstuvwxyz", 4);
    ExternalPipelineLimits limits;
    limits.spool_limit = 10;
    PipelineRun run = run_pipeline({"tr a-z A-Z"}, source, limits);
    EXPECT_EQ(run.body, "abcdefghijklmnopqrstuvwxyz");
    EXPECT_EQ(run.errors,
              std::vector<std::string>{"Response body too long for external filters, sent unfiltered: tr a-z A-Z < TMP > TMP"});
    EXPECT_EQ(run.error_code, 0);
    EXPECT_EQ(temp_file_count(), files_before);
}

// A body cut off by the server runs no pipeline: what arrived is served, and the stream then
// reports the server's error, so that the response ends cut short.
TEST(ExternalPipeline, ABodyCutOffByTheServerEndsCutShortWithoutAPipeline) {
    test::TempDir dir;
    test::ScriptedStream source("partial body", 5);
    source.error_at_end = 104;
    PipelineRun run = run_pipeline({"touch " + dir.file("ran") + "; tr a-z A-Z"}, source);
    EXPECT_EQ(run.body, "partial body");
    EXPECT_EQ(run.error_code, 104);
    EXPECT_TRUE(run.errors.empty()) << "the reader logs the server's error";
    EXPECT_FALSE(std::filesystem::exists(dir.file("ran")));
}

// A full disk: the part that could be spooled is served, then the file's error, and no
// pipeline runs. The file size limit of this test's process stands in for the full disk.
TEST(ExternalPipeline, ASpoolThatCannotBeWrittenEndsCutShortWithItsError) {
    test::TempDir dir;
    struct rlimit previous {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &previous), 0);
    auto previous_handler = ::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = previous;
    small.rlim_cur = 65536;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    const std::string body(200000, 'z');
    test::ScriptedStream source(body, 50000);
    PipelineRun run = run_pipeline({"touch " + dir.file("ran") + "; cat"}, source);
    ::setrlimit(RLIMIT_FSIZE, &previous);
    ::signal(SIGXFSZ, previous_handler);

    EXPECT_EQ(run.body, body.substr(0, 65536));
    EXPECT_EQ(run.error_code, EFBIG);
    EXPECT_EQ(run.errors, std::vector<std::string>{"Error writing to TMP: File too large"});
    EXPECT_FALSE(std::filesystem::exists(dir.file("ran")));
}

TEST(ExternalPipeline, TheCommandLineQuotesThePathsAlone) {
    FakeContext context;
    Filter filter;
    ExternalFilterChain chain;
    chain.add(std::make_unique<ExternalRawFilter>(&filter, &context, "sed 's/a b/c/'"));
    chain.add(std::make_unique<ExternalRawFilter>(&filter, &context, "sort"));
    EXPECT_EQ(chain.command_line("/tmp/dir with 'quote'/in", "/tmp/out"),
              "sed 's/a b/c/' < '/tmp/dir with '\\''quote'\\''/in' | sort > /tmp/out");
}

}  // namespace
}  // namespace vesk
