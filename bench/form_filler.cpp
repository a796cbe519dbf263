// The Form Filler stage over the shared page of about 200 KB, made to hold 20 forms of text,
// password, radio and select fields with learned and static values, against the same page
// only tokenized and written back: the stage should cost within a fifth of that.

#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "bench/bench_page.h"
#include "filtering/block_cache.h"
#include "filtering/crunch_log.h"
#include "filtering/form_cache.h"
#include "filters/form_filler.h"
#include "foundation/io/string_stream.h"
#include "foundation/runtime/timer_service.h"
#include "foundation/web/html_tokenizer.h"
#include "foundation/web/url.h"
#include "tests/support/filter_test_support.h"

namespace vesk {
namespace {

using bench::ViewStream;

constexpr char kPageUrl[] = "http://www.site.test/news/index.html";
constexpr int kForms = 20;

// The shared page with its first 20 forms made richer and the others taken out.
std::string page_with_forms() {
    const std::string plain_form =
        "  <form action=/search method=get><input type=text name=q size=20 "
        "value=\"\"><input type=submit value=Go checked></form>\n";
    const std::string rich_form =
        "  <form action=/search method=get><input type=text name=q size=20 value=\"\"><input name=city>"
        "<input type=password name=pw><input type=radio name=size value=s checked><input type=radio name=size "
        "value=m><select name=lang><option value=en selected>English<option value=fr>French</select>"
        "<input type=submit value=Go checked></form>\n";
    std::string page = bench::make_page();
    int seen = 0;
    for (size_t at = 0; (at = page.find(plain_form, at)) != std::string::npos;) {
        const std::string replacement = ++seen <= kForms ? rich_form : std::string();
        page.replace(at, plain_form.size(), replacement);
        at += replacement.size();
    }
    return page;
}

void BM_TokenizeAndWriteFormPage(benchmark::State& state) {
    const std::string page = page_with_forms();
    Stream sink;  // the base stream discards what it is given
    for (auto _ : state) {
        ViewStream source(page);
        HtmlTokenizer tokenizer(source);
        std::unique_ptr<HtmlToken> token;
        while (tokenizer.next_token(token)) token->write_to(sink);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * page.size()));
}
BENCHMARK(BM_TokenizeAndWriteFormPage);

void BM_FormFillerOverFormPage(benchmark::State& state) {
    TimerService timers(nullptr, false);
    BlockCache block_list(nullptr, &timers);
    CrunchLog crunch_log;  // closed: fills are not written
    FormCache form_cache(nullptr, &timers);
    const Url page_url(kPageUrl, false);
    for (const char* field : {"q", "city", "size", "lang"}) form_cache.register_field("alice", page_url, field);
    form_cache.update("alice", page_url, "q", "proxy \"filters\"");
    form_cache.update("alice", page_url, "size", "m");
    form_cache.update("alice", page_url, "lang", "fr");
    FormFiller filter;
    StringStream settings("name = Forms\r\nenabled = true\r\ninclude = *\r\nauto = true\r\n"
                          "field = city:Paris\r\nfield = pw:secret\r\n");
    filter.reset_and_load(settings);

    const std::string page = page_with_forms();
    Stream sink;
    for (auto _ : state) {
        test::FakeContext context(kPageUrl, "alice",
                                  FilterServices{.block_cache = &block_list, .crunch_log = &crunch_log,
                                                 .form_cache = &form_cache});
        context.content_type = "text/html";
        ViewStream source(page);
        HtmlTokenizer tokenizer(source);
        std::unique_ptr<HtmlFilter> stage = filter.make_html_filter(&context);
        stage->set_source(&tokenizer);
        std::unique_ptr<HtmlToken> token;
        while (stage->token_side().next_token(token)) token->write_to(sink);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * page.size()));
    state.counters["forms"] = benchmark::Counter(kForms);
}
BENCHMARK(BM_FormFillerOverFormPage);

}  // namespace
}  // namespace vesk
