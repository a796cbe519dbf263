// A page of about 200 KB through the whole HTML road of a filtered answer: tokenized, passed
// through the HTML chain that bench/html_filters.cfg configures (with the categories of
// bench/categories.cfg), and written back out; once from an ordinary site and once as a result
// page of a search engine, where the Search Engine Filter joins the chain.

#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "bench/bench_page.h"
#include "filtering/block_cache.h"
#include "filtering/category_cache.h"
#include "filtering/category_manager.h"
#include "filtering/crunch_log.h"
#include "filtering/filter_manager.h"
#include "filtering/filter_services.h"
#include "filtering/html_filter_chain.h"
#include "filters/registration.h"
#include "filters/search_engines.h"
#include "foundation/io/file_stream.h"
#include "foundation/io/buffered_stream.h"
#include "foundation/runtime/timer_service.h"
#include "foundation/web/html_tokenizer.h"
#include "tests/support/filter_test_support.h"

namespace vesk {
namespace {

using bench::ViewStream;
using bench::make_page;

void BM_PageThroughHtmlFilters(benchmark::State& state, const std::string& url) {
    TimerService timers(nullptr, false);
    BlockCache block_list(nullptr, &timers);
    CrunchLog crunch_log;  // closed: actions are not written
    CategoryCache category_cache(nullptr, &timers);
    CategoryManager categories(&category_cache);
    categories.load_file(VESK_SOURCE_DIR "/bench/categories.cfg");
    FilterManager manager;
    register_all_filter_types(manager);
    {
        FileStream file;
        if (!file.open(VESK_SOURCE_DIR "/bench/html_filters.cfg", kFileRead)) {
            state.SkipWithError("bench/html_filters.cfg cannot be read");
            return;
        }
        BufferedStream reader(&file, false, kDefaultBufferSize);
        ScopedLock guard(manager.lock());
        manager.read(reader);
    }
    const std::string page = make_page();
    Stream sink;  // the base stream discards what it is given
    for (auto _ : state) {
        test::FakeContext context(url, "alice",
                                  FilterServices{.block_cache = &block_list,
                                                 .crunch_log = &crunch_log,
                                                 .categories = &categories,
                                                 .category_cache = &category_cache});
        context.content_type = "text/html";
        context.kind = kContentHtml;
        ViewStream source(page);
        HtmlTokenizer tokenizer(source);
        HtmlFilterChain chain;
        manager.build_html_chain(&context, chain);
        chain.set_source(&tokenizer);
        std::unique_ptr<HtmlToken> token;
        while (chain.token_side().next_token(token)) token->write_to(sink);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * page.size()));
    state.counters["filters"] = benchmark::Counter(static_cast<double>(manager.count()));
}
BENCHMARK_CAPTURE(BM_PageThroughHtmlFilters, site, std::string("http://www.site.test/news/index.html"));
BENCHMARK_CAPTURE(BM_PageThroughHtmlFilters, search_engine,
                  "http://www." + std::string(kSearchEngineSites[0].host_fragment) + "test/search?q=news");

}  // namespace
}  // namespace vesk
