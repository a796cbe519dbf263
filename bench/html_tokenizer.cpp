// Tokenizer throughput on a generated page of about 200 KB: text, tags with attributes,
// scripts, style and comments.

#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "bench/bench_page.h"
#include "foundation/web/html_tokenizer.h"

namespace vesk {
namespace {

using bench::ViewStream;
using bench::make_page;

void BM_TokenizePage(benchmark::State& state) {
    const std::string page = make_page();
    size_t tokens = 0;
    for (auto _ : state) {
        ViewStream source(page);
        HtmlTokenizer tokenizer(source);
        std::unique_ptr<HtmlToken> token;
        while (tokenizer.next_token(token)) ++tokens;
        benchmark::DoNotOptimize(token);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * page.size()));
    state.counters["tokens_per_page"] =
        benchmark::Counter(static_cast<double>(tokens) / state.iterations());
    state.counters["page_bytes"] = benchmark::Counter(static_cast<double>(page.size()));
}
BENCHMARK(BM_TokenizePage);

// The path of an unfiltered page: every token written back out.
void BM_TokenizeAndWritePage(benchmark::State& state) {
    const std::string page = make_page();
    Stream sink;  // the base stream discards what it is given
    for (auto _ : state) {
        ViewStream source(page);
        HtmlTokenizer tokenizer(source);
        std::unique_ptr<HtmlToken> token;
        while (tokenizer.next_token(token)) token->write_to(sink);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * page.size()));
}
BENCHMARK(BM_TokenizeAndWritePage);

}  // namespace
}  // namespace vesk
