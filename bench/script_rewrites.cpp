// The script rewrites beside the page benchmark of bench/html_filters.cpp: the Cookie Filter's
// script file stage over a 32 KiB script, the popup rewrite of a 1 MiB handler of 100,000
// calls, and attribute cleaning over the tags of the page that it leaves as they came (a path
// that reads their attribute keys and builds nothing).

#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "bench/bench_page.h"
#include "filters/cookie_filter.h"
#include "filters/popup_filter.h"
#include "filters/script_filter.h"
#include "foundation/io/string_stream.h"
#include "foundation/web/html_token.h"
#include "foundation/web/html_tokenizer.h"
#include "tests/support/filter_test_support.h"

namespace vesk {
namespace {

using bench::ViewStream;

// About 32 KiB of script that reads and writes document.cookie now and then.
std::string make_script() {
    std::string script;
    for (int i = 0; script.size() < 32 * 1024; ++i) {
        script += "function slot" + std::to_string(i) + "(w) {\n  var s = \"ad-" + std::to_string(i) +
                  "\"; // fill it\n  if (w.width < 800) { show('small', s); }\n";
        if (i % 8 == 0) script += "  if (document.cookie.indexOf('seen') < 0) document.cookie = 'seen=' + s;\n";
        script += "}\n";
    }
    return script.substr(0, 32 * 1024);
}

void BM_CookieScriptStage(benchmark::State& state) {
    CookieFilter filter;
    StringStream lines("name = Cookies\r\nenabled = true\r\ninclude = *\r\naction = delete\r\n");
    filter.reset_and_load(lines);
    const std::string script = make_script();
    char piece[4096];
    for (auto _ : state) {
        test::FakeContext context("http://cdn.site.test/app.js");
        ViewStream source(script);
        CookieScriptRawFilter stage(filter, &context);
        stage.set_source(&source);
        while (stage.read(piece, sizeof piece) != 0) {
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * script.size()));
}
BENCHMARK(BM_CookieScriptStage);

void BM_PopupRewriteOfALongHandler(benchmark::State& state) {
    std::string handler;
    for (int i = 0; i < 100000; ++i) handler += "doit(" + std::to_string(i % 100) + ");";
    std::string rewritten;
    for (auto _ : state) benchmark::DoNotOptimize(rewrite_popup_handler(handler, rewritten));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * handler.size()));
}
BENCHMARK(BM_PopupRewriteOfALongHandler)->Unit(benchmark::kMillisecond);

// The start tags of the benchmark page that carry no handler and no javascript: link.
std::vector<std::unique_ptr<HtmlTag>> unchanged_tags() {
    const std::string page = bench::make_page();
    StringStream source(page);
    HtmlTokenizer tokenizer(source);
    std::vector<std::unique_ptr<HtmlTag>> tags;
    std::unique_ptr<HtmlToken> token;
    while (tokenizer.next_token(token)) {
        HtmlTag* tag = as_tag(token.get());
        if (!tag || !tag->is_opening()) continue;
        std::string before = tag->to_string();
        remove_tag_scripts(*tag);
        if (tag->to_string() == before) tags.emplace_back(static_cast<HtmlTag*>(token.release()));
    }
    return tags;
}

void BM_AttributeCleaningOfUnchangedTags(benchmark::State& state) {
    const std::vector<std::unique_ptr<HtmlTag>> tags = unchanged_tags();
    for (auto _ : state) {
        for (const auto& tag : tags) remove_tag_scripts(*tag);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * tags.size()));
}
BENCHMARK(BM_AttributeCleaningOfUnchangedTags);

}  // namespace
}  // namespace vesk
