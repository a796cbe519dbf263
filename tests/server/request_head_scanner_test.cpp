/*
 * Feeds request heads to RequestHeadScanner and checks whether it calls them incomplete, whole or
 * refused. One table drives the main test: each row goes through one scanner in a single call,
 * through a second one byte at a time, and then through the test reader, whose outcome must agree
 * with the expected verdict. The rows for size and line length are built from kMaxHeadSize and
 * kMaxHeadLine, so they follow these limits when they change. A second test keeps one scanner over
 * several calls to show that a verdict stays until reset.
 */
#include "server/request_head_scanner.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "foundation/web/http_message.h"
#include "tests/support/head_reading.h"

namespace vesk {
namespace {

using Verdict = RequestHeadScanner::Verdict;

// A head of exactly `size` bytes: a start line, filler header lines and the empty line.
std::string head_of_size(size_t size) {
    std::string head = "GET / HTTP/1.1\r\n";
    size_t filler = size - head.size() - 2;
    while (filler > 0) {
        // "X: " + value + CR LF is the value and 5 bytes; no line is left shorter than 6.
        size_t line = filler <= 1005 ? filler : (filler - 1005 < 6 ? 999 : 1005);
        // With 1010 bytes left, a line of 1005 would leave 5, so 999 are taken and 11 remain; with
        // 1011 left, 1005 are taken and 6 remain.
        head += "X: " + std::string(line - 5, 'v') + "\r\n";
        filler -= line;
    }
    head += "\r\n";
    EXPECT_EQ(head.size(), size);
    return head;
}

struct Case {
    const char* name;
    std::string bytes;
    Verdict verdict;
};

std::vector<Case> cases() {
    // The line limit leaves out the CR LF: 5 + (kMaxHeadLine - 14) + 9 bytes is exactly
    // kMaxHeadLine and passes, while one more letter is refused before a line end has arrived. A
    // CR as the last byte is still incomplete, since a line feed may follow.
    return {
        {"nothing yet", "", Verdict::incomplete},
        {"start line only", "GET / HTTP/1.1\r\n", Verdict::incomplete},
        {"headers without the empty line", "GET / HTTP/1.1\r\nHost: x\r\n", Verdict::incomplete},
        {"whole head", "GET / HTTP/1.1\r\nHost: x\r\n\r\n", Verdict::whole},
        {"whole head with a pipelined request behind it", "GET /a HTTP/1.1\r\nHost: x\r\n\r\nGET /b HT",
         Verdict::whole},
        {"whole head with a body behind it", "POST / HTTP/1.1\r\nContent-Length: 3\r\n\r\nabc", Verdict::whole},
        {"bare line feeds", "GET / HTTP/1.1\nHost: x\n\n", Verdict::whole},
        {"head ended by a CR alone, nothing after it yet", "GET / HTTP/1.1\r\nHost: x\r\n\r", Verdict::incomplete},
        {"start line ended by a CR alone", "GET / HTTP/1.1\rHost: x\r\n\r\n", Verdict::refused},
        {"header line ended by a CR alone", "GET / HTTP/1.1\r\nHost: x\rX: y\r\n\r\n", Verdict::refused},
        {"empty line ended by a CR alone", "GET / HTTP/1.1\r\nHost: x\r\n\rX", Verdict::refused},
        {"first line without HTTP/", "hello there\r\nmore", Verdict::whole},
        {"first line without HTTP/ ended by a CR alone", "hello there\rmore", Verdict::whole},
        {"empty first line", "\r\nGET / HTTP/1.1\r\n\r\n", Verdict::whole},
        {"first line without HTTP/ not ended yet", "hello there", Verdict::incomplete},
        {"HTTP/ split over the start line", "GET / HTTTP/1.1\r\nHost: x\r\n\r\n", Verdict::whole},
        {"longest start line", "GET /" + std::string(kMaxHeadLine - 14, 'a') + " HTTP/1.1\r\n\r\n", Verdict::whole},
        {"start line one byte too long", "GET /" + std::string(kMaxHeadLine - 13, 'a') + " HTTP/1.1", Verdict::refused},
        {"header line too long", "GET / HTTP/1.1\r\nX: " + std::string(kMaxHeadLine, 'a'), Verdict::refused},
        {"largest head", head_of_size(kMaxHeadSize), Verdict::whole},
        {"head one byte too large", head_of_size(kMaxHeadSize + 1), Verdict::refused},
    };
}

TEST(RequestHeadScanner, TellsWhenTheHeadCanBeReadWithoutWaiting) {
    for (const Case& c : cases()) {
        RequestHeadScanner at_once;
        EXPECT_EQ(at_once.feed(c.bytes), c.verdict) << c.name;

        RequestHeadScanner byte_by_byte;
        // The single results are dropped, as the verdict is incomplete on the way; verdict() is
        // asked once at the end, which also covers the empty row where feed is not called.
        for (char byte : c.bytes) byte_by_byte.feed(std::string_view(&byte, 1));
        EXPECT_EQ(byte_by_byte.verdict(), c.verdict) << c.name << ", fed byte by byte";

        // The scanner's verdict is the reader's: what it holds back would have made the
        // reader wait; what it hands over is read without waiting, and refused when the
        // scanner said so.
        const test::ReaderOutcome reader = test::read_head_as_the_handler_does(c.bytes);
        EXPECT_EQ(reader.wanted_more, c.verdict == Verdict::incomplete) << c.name;
        if (c.verdict != Verdict::incomplete) {
            EXPECT_EQ(reader.refused, c.verdict == Verdict::refused) << c.name;
        }
    }
}

TEST(RequestHeadScanner, KeepsItsVerdictAndStartsOverWhenReset) {
    RequestHeadScanner scanner;
    EXPECT_EQ(scanner.feed("GET / HTTP/1.1\r\n\r\n"), Verdict::whole);
    // These bytes alone are twice the largest head, so a scanner that went on counting after its
    // verdict would refuse here.
    EXPECT_EQ(scanner.feed(std::string(kMaxHeadSize * 2, 'a')), Verdict::whole);
    scanner.reset();
    EXPECT_EQ(scanner.verdict(), Verdict::incomplete);
    EXPECT_EQ(scanner.feed("GET / HTTP/1.1\r\n"), Verdict::incomplete);
}

}  // namespace
}  // namespace vesk
