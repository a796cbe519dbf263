// Tokenizer throughput on a generated page of about 200 KB: text, tags with attributes,
// scripts, style and comments.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "foundation/io/stream.h"
#include "foundation/web/html_tokenizer.h"

namespace vesk {
namespace {

// Reads a text in place, so that the measurement is the tokenizer's alone.
class ViewStream : public Stream {
public:
    explicit ViewStream(std::string_view text) : text_(text) {}
    size_t read(void* buffer, size_t count) override {
        size_t n = std::min(count, text_.size() - position_);
        text_.copy(static_cast<char*>(buffer), n, position_);
        position_ += n;
        return n;
    }

private:
    std::string_view text_;
    size_t position_ = 0;
};

std::string make_page() {
    std::string page =
        "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
        "<title>Weekly news &amp; notes</title>\n"
        "<link rel=\"stylesheet\" href=\"/css/site.css\" type=\"text/css\">\n"
        "<style type=\"text/css\">\nbody { font-family: sans-serif; margin: 0 }\n"
        ".teaser > a { color: #336; }\n</style>\n</head>\n<body class=\"home\" onload=\"init()\">\n";
    uint32_t seed = 7;
    auto next = [&seed](uint32_t range) {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 16) % range;
    };
    static const char* const kWords[] = {
        "proxy", "filter", "the", "a", "network", "page", "request", "server", "of", "and",
        "content", "browser", "image", "script", "to", "is", "with", "cache", "news", "week"};
    for (int item = 0; page.size() < 200 * 1024; ++item) {
        page += "<div class=\"teaser\" id=\"item-" + std::to_string(item) + "\">\n";
        page += "  <h2><a href=\"/articles/" + std::to_string(item * 37) +
                ".html\" title='Read more'>Article " + std::to_string(item) + "</a></h2>\n  <p>";
        for (uint32_t word = 0, count = 40 + next(60); word < count; ++word) {
            page += kWords[next(20)];
            page += next(12) == 0 ? ", " : " ";
            if (next(30) == 0) page += "<b>important</b> ";
            if (next(40) == 0) page += "<br>\n";
        }
        page += "</p>\n  <img src=\"/img/thumb" + std::to_string(item) +
                ".jpg\" width=120 height=90 alt=\"\" border=0>\n";
        if (item % 5 == 0) page += "  <!-- advertisement slot " + std::to_string(item) + " -->\n";
        if (item % 7 == 0) {
            page += "  <script type=\"text/javascript\">\n  var slot = \"ad-" +
                    std::to_string(item) +
                    "\"; // fill the slot\n  if (window.width < 800) { show('small'); }\n"
                    "  document.write(\"<img src='/ads/\" + slot + \".gif'>\");\n  </script>\n";
        }
        page += "  <form action=/search method=get><input type=text name=q size=20 "
                "value=\"\"><input type=submit value=Go checked></form>\n</div>\n";
    }
    page += "</body>\n</html>\n";
    return page;
}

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
