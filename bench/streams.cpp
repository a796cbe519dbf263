// Throughput of the streams every file and body goes through: buffered line reading of a
// configuration-like text (CR LF, LF and lone CR line ends), and inflating and gzip-writing
// about 1 MB of log-like text.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <string>

#include "foundation/io/buffered_stream.h"
#include "foundation/io/gzip_writer.h"
#include "foundation/io/inflate_reader.h"
#include "foundation/io/string_stream.h"

namespace vesk {
namespace {

// Lines are added until the text holds at least the wanted bytes, so the last one may run past
// that size and callers must use text.size(). The path number steps by 7919, which shares no
// factor with 100000, so no path repeats within 100,000 lines; i = 13 gives 13 * 7919 = 102947,
// cut to 2947.
std::string log_text(size_t bytes) {
    const char* ends[] = {"\r\n", "\n", "\r\n", "\r"};
    std::string text;
    for (size_t i = 0; text.size() < bytes; ++i) {
        text += "2026-12-26 11:30:";
        text += std::to_string(i % 60);
        text += " INFO Request: http://www.example.com/path/" + std::to_string(i * 7919 % 100000);
        // After a lone CR the next line begins with a digit, so that CR cannot pair with an LF and
        // pass for one CR LF.
        text += ends[i % 4];
    }
    return text;
}

std::string gzip_of(const std::string& text) {
    StringStream sink;
    {
        // The inner scope destroys the writer before the sink is read, so whatever it writes up to
        // its end is in the result.
        GzipWriter writer(&sink, false);
        writer.write(text.data(), text.size());
        writer.flush();
    }
    return sink.text();
}

void BM_BufferedReadLine(benchmark::State& state) {
    const std::string text = log_text(1 << 20);
    size_t lines = 0;
    for (auto _ : state) {
        // Reading uses the source up, so each iteration needs a fresh pair of streams.
        StringStream source(text);
        BufferedStream stream(&source, false, kDefaultBufferSize);
        std::string line;
        while (stream.read_line(line)) ++lines;
        benchmark::DoNotOptimize(lines);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_BufferedReadLine);

void BM_InflateRead(benchmark::State& state) {
    const std::string text = log_text(1 << 20);
    const std::string compressed = gzip_of(text);
    char buffer[4096];
    for (auto _ : state) {
        StringStream source(compressed);
        InflateReader reader(&source, false, false);
        size_t total = 0;
        while (size_t got = reader.read(buffer, sizeof buffer)) total += got;
        benchmark::DoNotOptimize(total);
    }
    // The rate counts inflated bytes, not the compressed bytes read.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_InflateRead);

void BM_GzipWrite(benchmark::State& state) {
    const std::string text = log_text(1 << 20);
    for (auto _ : state) {
        StringStream sink;
        GzipWriter writer(&sink, false);
        for (size_t done = 0; done < text.size(); done += 4096) {
            // The last piece is cut to what is left: 10,000 bytes go in as 4096, 4096 and 1808.
            writer.write(text.data() + done, std::min<size_t>(4096, text.size() - done));
        }
        writer.flush();
        benchmark::DoNotOptimize(sink.text().size());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_GzipWrite);

}  // namespace
}  // namespace vesk
