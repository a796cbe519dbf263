// The filter framework on the road of every request: building a request head chain from a
// list of configured filters of which only a few apply to the request, a request head through
// the header rules and shortcuts of the request head filters, and streaming a body through a
// raw chain of stages that each hold back the first bytes before they let them pass.

#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "filtering/filter.h"
#include "filtering/filter_manager.h"
#include "filtering/http_filter.h"
#include "filtering/http_filter_chain.h"
#include "filtering/raw_filter.h"
#include "filtering/raw_filter_chain.h"
#include "filters/registration.h"
#include "foundation/io/string_stream.h"
#include "foundation/web/http_request.h"
#include "tests/support/filter_test_support.h"

namespace vesk {
namespace {

class PassRequestFilter : public HttpRequestFilter {
public:
    using HttpRequestFilter::HttpRequestFilter;
    void process(HttpRequest&) override {}
};

class ListFilter : public Filter {
public:
    std::string type_name() const override { return "List Filter"; }
    std::unique_ptr<HttpRequestFilter> make_http_request_filter(RequestContext* context) const override {
        if (!url_lists().applies_with_category(context->request_url(), "")) return nullptr;
        return std::make_unique<PassRequestFilter>(this, context);
    }
};

std::unique_ptr<Filter> new_list_filter() {
    return std::make_unique<ListFilter>();
}

// Filters whose lists name sites of their own; every tenth applies to every URL.
void BM_BuildRequestChain(benchmark::State& state) {
    FilterManager manager;
    manager.lock().lock();
    manager.register_factory("List Filter", new_list_filter);
    for (int i = 0; i < state.range(0); ++i) {
        Filter* filter = manager.create("List Filter");
        filter->set_name("filter " + std::to_string(i));
        filter->url_lists().set_include_text(i % 10 == 0 ? "*" : "ads" + std::to_string(i) + ".example.net\n");
    }
    manager.lock().unlock();
    test::FakeContext context("http://www.example.com/index.html");
    HttpRequest request;
    for (auto _ : state) {
        HttpRequestFilterChain chain;
        manager.build_http_request_chain(&context, chain);
        chain.process(request);
        benchmark::DoNotOptimize(chain.result());
    }
}
BENCHMARK(BM_BuildRequestChain)->Arg(20)->Arg(100);

// A browser's request head through a Request Header Filter of five rules and a Shortcut Filter
// of 1,000 shortcuts, none of which is the request's; the chain is built for every request, as
// the request handler does.
void BM_RequestHeadThroughHeaderRulesAndShortcuts(benchmark::State& state) {
    std::string filters =
        "type = Request Header Filter\r\nname = Headers\r\nenabled = true\r\ninclude = *\r\n"
        "header = User-Agent:replace:Vesk/1.0\r\nheader = Referer:delete\r\nheader = X-Forwarded-For:delete\r\n"
        "header = Accept-Language:delete\r\nheader = X-Token:random\r\n\r\n"
        "type = Shortcut Filter\r\nname = Shortcuts\r\nenabled = true\r\n";
    for (int i = 0; i < 1000; ++i) {
        filters += "shortcut = key" + std::to_string(i) + ": www.site" + std::to_string(i) + ".test/start\r\n";
    }
    FilterManager manager;
    register_all_filter_types(manager);
    manager.lock().lock();
    StringStream text(filters + "\r\n");
    manager.read(text);
    manager.lock().unlock();
    HttpRequest head;
    StringStream head_text(
        "GET http://www.example.com/news/today.html?page=2 HTTP/1.1\r\nHost: www.example.com\r\n"
        "User-Agent: Mozilla/5.0 (X11; Linux x86_64) Gecko/20100101 Firefox/115.0\r\nAccept: text/html,*/*\r\n"
        "Accept-Language: en-GB,en;q=0.5\r\nReferer: http://other.example.org/links.html\r\n"
        "Cookie: session=abc123\r\nConnection: keep-alive\r\n\r\n");
    head.read_head(head_text);
    test::FakeContext context("http://www.example.com/news/today.html?page=2");
    for (auto _ : state) {
        HttpRequest request(head);
        HttpRequestFilterChain chain;
        manager.build_http_request_chain(&context, chain);
        chain.process(request);
        benchmark::DoNotOptimize(chain.result());
    }
}
BENCHMARK(BM_RequestHeadThroughHeaderRulesAndShortcuts);

class HoldingRawFilter : public RawFilter {
public:
    HoldingRawFilter(RequestContext* owner, uint32_t limit) : RawFilter(nullptr, owner, limit) {}
};

// A 1 MiB body through a chain of stages holding back 4096, 8192 and 20480 bytes.
void BM_RawChainBody(benchmark::State& state) {
    const std::string body(1 << 20, 'x');
    test::FakeContext context;
    char buffer[4096];
    for (auto _ : state) {
        StringStream source(body);
        RawFilterChain chain;
        chain.set_source(&source);
        for (uint32_t limit : {4096u, 8192u, 20480u}) chain.add_child(std::make_unique<HoldingRawFilter>(&context, limit));
        size_t total = 0;
        for (size_t got; (got = chain.read(buffer, sizeof buffer)) != 0;) total += got;
        benchmark::DoNotOptimize(total);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(body.size()));
}
BENCHMARK(BM_RawChainBody);

}  // namespace
}  // namespace vesk
