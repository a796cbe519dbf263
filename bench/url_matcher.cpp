// URL list lookups against lists of 50,000 site templates (the size of a downloaded block
// list): sites under many domains, and the worst case of sites that all end alike and so share
// one chain; for a URL that is listed, one that is not, and one whose host has no bucket. Also
// the parsing of a typical request URL.

#include <benchmark/benchmark.h>

#include <string>

#include "foundation/web/url.h"
#include "foundation/web/url_matcher.h"

namespace vesk {
namespace {

constexpr int kSites = 50000;
constexpr const char* kTopLevel[] = {"com", "net", "org", "de", "co.uk", "info", "ru", "fr", "jp", "io"};

UrlMatcher make_list(bool same_domain) {
    UrlMatcher built;
    built.clear();
    std::string text;
    for (int i = 0; i < kSites; ++i) {
        if (same_domain)
            text += "ads" + std::to_string(i) + ".example-tracker.net\n";
        else
            text += "ads.site" + std::to_string(i) + "." + kTopLevel[i % 10] + "\n";
    }
    text += "*/banner/\n";
    built.set_include_text(text);
    return built;
}

void lookup(benchmark::State& state, bool same_domain, const char* text) {
    static const UrlMatcher many_domains = make_list(false);
    static const UrlMatcher one_domain = make_list(true);
    const UrlMatcher& matcher = same_domain ? one_domain : many_domains;
    const Url url(text, false);
    for (auto _ : state) benchmark::DoNotOptimize(matcher.applies_with_category(url, ""));
}

void BM_ListedHost(benchmark::State& state) {
    lookup(state, false, "http://ads.site31337.ru/img/1.gif");
}
BENCHMARK(BM_ListedHost);

void BM_UnlistedHost(benchmark::State& state) {
    lookup(state, false, "http://www.example.com/index.html");
}
BENCHMARK(BM_UnlistedHost);

void BM_ShortHost(benchmark::State& state) {
    lookup(state, false, "http://a.io/x");
}
BENCHMARK(BM_ShortHost);

void BM_ListedHostSharedChain(benchmark::State& state) {
    lookup(state, true, "http://www.ads31337.example-tracker.net/img/1.gif");
}
BENCHMARK(BM_ListedHostSharedChain);

void BM_ParseRequestUrl(benchmark::State& state) {
    const std::string text = "http://www.example.com/news/2026/12/story.html?id=12345&ref=front#comments";
    for (auto _ : state) {
        Url url(text, false);
        benchmark::DoNotOptimize(url.host().size());
    }
}
BENCHMARK(BM_ParseRequestUrl);

} // namespace
} // namespace vesk
