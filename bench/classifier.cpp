// Page scoring against the category dictionary: the ~200 KB page of bench/bench_page.h, scored
// as the body classifier scores it (markup words skipped) and as the Content Filter scores a
// page's text (every hit recorded), against a dictionary of nine categories and a few hundred
// words, some of which the page uses.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>

#include "bench/bench_page.h"
#include "filtering/category_cache.h"
#include "filtering/category_manager.h"
#include "filtering/file_type.h"
#include "foundation/io/string_stream.h"
#include "foundation/runtime/timer_service.h"

namespace vesk {
namespace {

uint32_t no_ticks() { return 0; }

// Nine categories of 40 words each: a few words of the page, the rest made of syllables, with
// prefix forms, strong and weak words and inflections among them.
std::string make_dictionary() {
    static const char* const kPageWords[] = {"proxy", "filter", "network", "request", "server", "content",
                                             "browser", "cache", "news"};
    static const char* const kSyllables[] = {"ka", "lo", "mi", "ne", "ru", "sa", "ti", "vo", "ze", "bu"};
    std::string text;
    uint32_t seed = 11;
    for (int category = 0; category < 9; ++category) {
        text += "category = Category" + std::to_string(category) + "\r\nwords = " + kPageWords[category];
        for (int word = 1; word < 40; ++word) {
            text += " ";
            for (int syllable = 0; syllable < 3; ++syllable) {
                seed = seed * 1103515245u + 12345u;
                text += kSyllables[(seed >> 16) % 10];
            }
            static const char* const kSuffixes[] = {"", "", "*", "!", "~", "."};
            text += kSuffixes[(seed >> 8) % 6];
        }
        text += "\r\n";
    }
    return text;
}

class Dictionary {
public:
    Dictionary() : timers_(no_ticks, false), cache_(nullptr, &timers_), dictionary_(&cache_) {
        StringStream lines(make_dictionary());
        dictionary_.load(lines);
    }
    CategoryManager& get() { return dictionary_; }

private:
    TimerService timers_;
    CategoryCache cache_;
    CategoryManager dictionary_;
};

void score_page(benchmark::State& state, int flags) {
    Dictionary dictionary;
    const std::string page = bench::make_page();
    CategoryScores scores;  // reused, as the Content Filter does
    for (auto _ : state) {
        dictionary.get().score_text("", page, scores, flags);
        benchmark::DoNotOptimize(scores.winner);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * page.size()));
    state.counters["word_forms"] = benchmark::Counter(static_cast<double>(dictionary.get().word_form_count()));
}

void BM_ScorePageAsTheClassifier(benchmark::State& state) { score_page(state, kScoreSkipMarkup); }
BENCHMARK(BM_ScorePageAsTheClassifier);

void BM_ScorePageRecordingMatches(benchmark::State& state) {
    score_page(state, kScoreSkipMarkup | kScoreRecordMatches);
}
BENCHMARK(BM_ScorePageRecordingMatches);

void BM_SniffFileType(benchmark::State& state) {
    const std::string page = bench::make_page().substr(0, 90);
    for (auto _ : state) benchmark::DoNotOptimize(sniff_file_type(page));
}
BENCHMARK(BM_SniffFileType);

}  // namespace
}  // namespace vesk
