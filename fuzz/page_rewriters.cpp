// Runs any page through the HTML filters that rewrite pages by signatures, tag rules and search
// engine rules, configured once, on a result page of one of the engines (chosen by the first
// byte). The filters must give every page back whole, in time linear in its size: each token
// they read ahead is given out or deleted once.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "filtering/filter_manager.h"
#include "filtering/html_filter_chain.h"
#include "filters/registration.h"
#include "filters/search_engines.h"
#include "foundation/io/string_stream.h"
#include "foundation/web/html_tokenizer.h"
#include "tests/support/filter_test_support.h"

using namespace vesk;

namespace {

const char kFilters[] =
    "type = Script Signature Filter\r\nname = Scripts\r\nenabled = true\r\ninclude = *\r\n"
    "string = ad\r\nstring = banner\r\nstring = [ad\r\nstring = ad:\r\n\r\n"
    "type = Text Signature Filter\r\nname = Texts\r\nenabled = true\r\ninclude = *\r\n"
    "string = Sponsored\r\nstring = ad\r\n\r\n"
    "type = Comment Signature Filter\r\nname = Comments\r\nenabled = true\r\ninclude = *\r\n"
    "string = ad\r\nstring = adnet\r\n\r\n"
    "type = Tag Filter\r\nname = Tags\r\nenabled = true\r\ninclude = *\r\n"
    "tag = font: strip\r\ntag = div: delete\r\ntag = table: delete\r\ntag = img: setattr alt 'say \"x\"'\r\n"
    "tag = a: delattr target\r\n\r\n"
    "type = Search Engine Filter\r\nname = Engines\r\nenabled = true\r\ninclude = *\r\ndelete_ads = true\r\n\r\n";

FilterManager& configured_manager() {
    static FilterManager* manager = [] {
        auto* made = new FilterManager;
        register_all_filter_types(*made);
        made->lock().lock();
        StringStream text(kFilters);
        made->read(text);
        made->lock().unlock();
        return made;
    }();
    return *manager;
}

// The stages every HTML chain has whatever filters.cfg says, counted once from an empty
// configuration, so that the check below sees whether all five configured filters take part.
size_t built_in_stage_count() {
    static const size_t count = [] {
        FilterManager empty;
        test::FakeContext context("http://www.site.test/");
        context.content_type = "text/html";
        HtmlFilterChain chain;
        empty.build_html_chain(&context, chain);
        return chain.child_count();
    }();
    return count;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const SearchEngineSite& site = kSearchEngineSites[data[0] % kSearchEngineSites.size()];
    const std::string page(reinterpret_cast<const char*>(data) + 1, size - 1);
    test::FakeContext context("http://www." + std::string(site.host_fragment) + "test/search?q=x");
    context.content_type = "text/html";
    StringStream source(page);
    HtmlTokenizer tokenizer(source);
    HtmlFilterChain chain;
    configured_manager().build_html_chain(&context, chain);
    if (chain.child_count() != built_in_stage_count() + 5) std::abort();
    chain.set_source(&tokenizer);
    std::unique_ptr<HtmlToken> token;
    size_t tokens = 0;
    while (chain.token_side().next_token(token)) {
        // Every page token comes out once at most, with an empty text in place of a removed part.
        if (++tokens > 2 * page.size() + 2) std::abort();
    }
    if (tokenizer.position() != static_cast<uint32_t>(page.size())) std::abort();
    return 0;
}
