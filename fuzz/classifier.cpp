// Classifies any bytes: sniffs their file type, scores them against a small dictionary and
// censors them as a page body with a Content Filter. Every recorded match lies inside the text,
// and censoring keeps the page's length, changing only bytes into '*'.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "filtering/block_cache.h"
#include "filtering/category_cache.h"
#include "filtering/category_manager.h"
#include "filtering/crunch_log.h"
#include "filtering/file_type.h"
#include "filters/content_filter.h"
#include "foundation/io/string_stream.h"
#include "foundation/runtime/timer_service.h"
#include "foundation/web/html_tokenizer.h"
#include "tests/support/filter_test_support.h"

using namespace vesk;

namespace {

uint32_t no_ticks() { return 0; }

const char kDictionary[] =
    "category = Hate\r\nwords = hate! racis* thug~ spy kiss stop\r\n"
    "category = Gambling\r\nwords = poker casino. bet*~ hate\r\nmin_score = 3\r\n";

const char kCensor[] =
    "name = Words\r\nenabled = true\r\ninclude = *\r\nmode = censor\r\ncategory = hate\r\ncategory = gambling\r\n";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static TimerService timers(no_ticks, false);
    static BlockCache block_list(nullptr, &timers);
    static CrunchLog crunch_log;  // closed: nothing is written
    static CategoryCache cache(nullptr, &timers);
    // Built once and kept for all inputs, after the cache it points to. It is never deleted, but
    // the static pointer keeps it reachable, so a leak checker does not report it.
    static CategoryManager* dictionary = [] {
        auto* made = new CategoryManager(&cache);
        StringStream lines(kDictionary);
        made->load(lines);
        return made;
    }();
    static ContentFilter* censor = [] {
        auto* made = new ContentFilter();
        StringStream lines(kCensor);
        made->reset_and_load(lines);
        return made;
    }();
    const std::string text(reinterpret_cast<const char*>(data), size);

    FileType type = sniff_file_type(text);
    if (file_type_class(type) < 0 || file_type_name(type) == "") std::abort();

    CategoryScores scores;
    dictionary->score_text("", text, scores, kScoreSkipMarkup | kScoreRecordMatches);
    for (const CategoryScore& score : scores.scores) {
        for (const WordMatch& match : score.matches) {
            // The shortest dictionary words, "spy" and "bet", have three letters, hence the least
            // length. With size 10, a match of 3 at position 7 ends at 10 and passes, while one at
            // 8 ends at 11 and aborts. The sign is tested on its own because position -1 with
            // length 3 would end at 2 and pass the last test.
            if (match.position < 0 || match.length < 3 || static_cast<size_t>(match.position + match.length) > size)
                std::abort();
        }
    }

    const std::string page = "<body>" + text;
    test::FakeContext context("http://www.site.test/", "alice",
                              FilterServices{.block_cache = &block_list,
                                             .crunch_log = &crunch_log,
                                             .categories = dictionary,
                                             .category_cache = &cache});
    // Set before the filter is made, since make_html_filter is given this context. The filter is
    // enabled and includes "*", so getting none back counts as a failure for any input.
    context.kind = kContentHtml;
    std::unique_ptr<HtmlFilter> filter = censor->make_html_filter(&context);
    if (!filter) std::abort();
    StringStream source(page);
    HtmlTokenizer tokenizer(source);
    // The loop below pulls tokens from the filter, which takes them from the tokenizer over the
    // page; joining their texts gives the page back as a client would receive it.
    filter->set_source(&tokenizer);
    std::string censored;
    std::unique_ptr<HtmlToken> token;
    while (filter->token_side().next_token(token)) censored += token->to_string();
    // Compared first, so that the loop can use one index for both strings. "<body>kiss" may come
    // out as "<body>****", but one byte more or less aborts here.
    if (censored.size() != page.size()) std::abort();
    for (size_t i = 0; i < page.size(); ++i) {
        if (censored[i] != page[i] && censored[i] != '*') std::abort();
    }
    return 0;
}
