// How fast HTTP heads are read from a buffered connection: a browser's request head and a
// server's response head, in heads and bytes per second.

#include <benchmark/benchmark.h>

#include <string>

#include "foundation/io/buffered_stream.h"
#include "foundation/io/string_stream.h"
#include "foundation/web/http_request.h"
#include "foundation/web/http_response.h"

namespace {

// The request line carries the absolute URL, the form a client sends to a proxy. The empty line at
// the end closes the head.
const std::string kRequestHead =
    "GET http://www.example.com/news/2026/12/26/article.html?ref=front&utm_source=feed HTTP/1.1\r\n"
    "Host: www.example.com\r\n"
    "User-Agent: Mozilla/5.0 (X11; Linux x86_64; rv:121.0) Gecko/20100101 Firefox/121.0\r\n"
    "Accept: text/html,application/xhtml+xml,application/xml;q=0.9,image/avif,image/webp,*/*;q=0.8\r\n"
    "Accept-Language: en-US,en;q=0.5\r\n"
    "Accept-Encoding: gzip, deflate, br\r\n"
    "Referer: http://www.example.com/\r\n"
    "Connection: keep-alive\r\n"
    "Cookie: session=8f14e45fceea167a5a36dedd4bea2543; prefs=compact%3Dtrue%26lang%3Den; _ga=GA1.2.1234567890.1700000000\r\n"
    "Upgrade-Insecure-Requests: 1\r\n"
    "Pragma: no-cache\r\n"
    "Cache-Control: no-cache\r\n"
    "\r\n";

// Content-Length announces a body, but none follows, because only the head is read here.
const std::string kResponseHead =
    "HTTP/1.1 200 OK\r\n"
    "Date: Sat, 26 Dec 2026 11:00:00 GMT\r\n"
    "Server: Apache/2.4.57 (Debian)\r\n"
    "Last-Modified: Fri, 25 Dec 2026 18:30:00 GMT\r\n"
    "ETag: \"3f80f-5e3c9a1b2c3d4\"\r\n"
    "Accept-Ranges: bytes\r\n"
    "Vary: Accept-Encoding\r\n"
    "Content-Encoding: gzip\r\n"
    "Cache-Control: max-age=600\r\n"
    "Expires: Sat, 26 Dec 2026 11:10:00 GMT\r\n"
    "Set-Cookie: session=8f14e45fceea167a5a36dedd4bea2543; Path=/; HttpOnly\r\n"
    "Content-Length: 18342\r\n"
    "Keep-Alive: timeout=5, max=100\r\n"
    "Connection: Keep-Alive\r\n"
    "Content-Type: text/html; charset=UTF-8\r\n"
    "\r\n";

// Message is the head type under test; it must be default constructible and offer read_head over a
// stream.
template <typename Message>
void read_heads(benchmark::State& state, const std::string& head) {
    vesk::StringStream wire(head);
    vesk::BufferedStream connection(&wire, false);
    // One message serves all iterations, so its construction stays out of the timing and each read
    // starts from an object that already holds the previous head.
    Message message;
    for (auto _ : state) {
        // The wire holds a single head, so each pass has to go back to its start; without this the
        // second read would find nothing left.
        connection.seek(0, vesk::kSeekBegin);
        bool ok = message.read_head(connection);
        benchmark::DoNotOptimize(ok);
    }
    // One item is one head, so the item rate reads as heads per second.
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
    // Each iteration counts the full head, including its line ends and the closing empty line.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * head.size()));
}

void BM_ReadRequestHead(benchmark::State& state) { read_heads<vesk::HttpRequest>(state, kRequestHead); }
void BM_ReadResponseHead(benchmark::State& state) { read_heads<vesk::HttpResponse>(state, kResponseHead); }

BENCHMARK(BM_ReadRequestHead);
BENCHMARK(BM_ReadResponseHead);

}  // namespace
