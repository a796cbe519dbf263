// A text body through the external filter pipeline with `cat` as its command, against the same
// body read through the chain without commands: the difference is the spool into a temporary
// file, the shell and its program, and the read back of their output. The start of the same
// shell and program over no data alone shows how much of that the machine's process start is.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench_page.h"
#include "filtering/external_filter_chain.h"
#include "filtering/external_raw_filter.h"
#include "filtering/filter.h"
#include "foundation/io/child_process.h"
#include "tests/support/filter_test_support.h"

namespace vesk {
namespace {

using bench::ViewStream;

std::string text_body(size_t bytes) {
    std::string body;
    for (size_t line = 0; body.size() < bytes; ++line)
        body += "line " + std::to_string(line) + " of a text body that goes through an outside program\n";
    body.resize(bytes);
    return body;
}

// One body through a chain with the given commands, read in the 4096-byte pieces of the
// request handler's copy.
void run_chain(benchmark::State& state, const std::vector<std::string>& commands) {
    const std::string body = text_body(static_cast<size_t>(state.range(0)));
    test::FakeContext context("http://www.site.test/page.txt");
    Filter filter;
    char piece[4096];
    for (auto _ : state) {
        ViewStream source(body);
        ExternalFilterChain chain;
        for (const std::string& command : commands)
            chain.add(std::make_unique<ExternalRawFilter>(&filter, &context, command));
        chain.set_source(&source);
        size_t total = 0;
        for (size_t got; (got = chain.read(piece, sizeof piece)) != 0;) total += got;
        if (total != body.size()) state.SkipWithError("the body came back short");
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * body.size()));
}

void BM_CopyWithoutCommands(benchmark::State& state) { run_chain(state, {}); }
BENCHMARK(BM_CopyWithoutCommands)->Arg(64 << 10)->Arg(4 << 20)->Unit(benchmark::kMillisecond);

void BM_CatPipeline(benchmark::State& state) { run_chain(state, {"cat"}); }
BENCHMARK(BM_CatPipeline)->Arg(64 << 10)->Arg(4 << 20)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ShellAndCatStartAlone(benchmark::State& state) {
    for (auto _ : state) {
        ChildProcess process;
        uint32_t code = 0;
        if (!process.start("cat < /dev/null > /dev/null", kRunThroughShell | kNullStandardStreams | kEndGroupWithChild) ||
            !process.wait(code, ChildProcess::kWaitForever) || code != 0)
            state.SkipWithError("the shell did not run");
    }
}
BENCHMARK(BM_ShellAndCatStartAlone)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace vesk
