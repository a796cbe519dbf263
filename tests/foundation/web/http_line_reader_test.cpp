/*
 * Checks that reading a stream line by line gives the same lines, statuses and byte counts through
 * a buffer as one byte at a time, and that nothing after a line is lost. Scripted streams hand out
 * the input in chosen pieces, either directly or under a small BufferedStream, and each run is
 * recorded as a list of steps that is compared as a whole.
 */
#include "foundation/web/http_line_reader.h"

#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "foundation/io/buffered_stream.h"
#include "tests/support/test_streams.h"

namespace vesk {
namespace {

using Step = std::tuple<LineStatus, std::string, size_t>;

// The step that reports the end is recorded too, so both runs must also agree on how they finish.
// The guard stops a reader that never gets there.
std::vector<Step> read_steps(Stream& stream, size_t limit) {
    std::vector<Step> steps;
    for (int guard = 0; guard < 200; ++guard) {
        std::string line;
        size_t consumed = 0;
        LineStatus status = read_http_line(stream, line, limit, consumed);
        steps.emplace_back(status, line, consumed);
        if (status == LineStatus::end) break;
    }
    return steps;
}

// The buffered path scans the buffer in place; it must give exactly what reading byte by
// byte gives, whatever the buffer size, the pieces the inner stream hands out, the limit,
// and where line ends and buffer borders fall.
TEST(HttpLineReaderTest, BufferedScanMatchesByteWiseReading) {
    // CR stands here twice, so about half of the input is CR or LF and line ends often meet buffer
    // borders.
    const char alphabet[] = {'a', '\r', '\n', 'b', '\r', 'c'};
    // The fixed seed makes each run use the same inputs, so a failing round can be repeated.
    unsigned seed = 12345;
    auto next = [&seed] {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 16) & 0x7fff;
    };
    for (int round = 0; round < 3000; ++round) {
        std::string input;
        const size_t length = next() % 70;
        for (size_t i = 0; i < length; ++i) input += alphabet[next() % sizeof alphabet];
        const size_t limit = std::vector<size_t>{0, 1, 3, 8, 20, 100}[next() % 6];
        const size_t buffer_size = 16 + next() % 20;
        const size_t piece = 1 + next() % 40;
        // About one round in four ends in a stream error instead of a plain end.
        const int error_at_end = next() % 4 == 0 ? 5 : 0;

        test::ScriptedStream plain(input, 1);
        plain.error_at_end = error_at_end;
        test::ScriptedStream inner(input, piece);
        inner.error_at_end = error_at_end;
        BufferedStream buffered(&inner, false, buffer_size);

        ASSERT_EQ(read_steps(buffered, limit), read_steps(plain, limit))
            << "input of " << length << " bytes, limit " << limit << ", buffer " << buffer_size << ", piece "
            << piece << ", error " << error_at_end;
    }
}

// Both ways of reading tell a lone CR apart from the line ends a head may use.
TEST(HttpLineReaderTest, LoneCrIsToldApartFromCrLfAndLf) {
    // The consumed count includes the line end, so "a" with CR LF counts 3. The CR after "d" is
    // the last byte of the input and must be reported as a lone one, not as half of a CR LF.
    const std::string input = "a\r\nb\nc\rd\r";
    const std::vector<Step> expected = {{LineStatus::ok, "a", 3},      {LineStatus::ok, "b", 2},
                                        {LineStatus::lone_cr, "c", 2}, {LineStatus::lone_cr, "d", 2},
                                        {LineStatus::end, "", 0}};
    test::ScriptedStream plain(input, 1);
    EXPECT_EQ(read_steps(plain, 64), expected);
    test::ScriptedStream inner(input, 3);
    BufferedStream buffered(&inner, false, 16);
    EXPECT_EQ(read_steps(buffered, 64), expected);
}

TEST(HttpLineReaderTest, BufferedReadLeavesTheBytesAfterTheLineInTheStream) {
    // The first line with its CR LF is exactly 16 bytes, as large as the buffer, so the next line
    // starts only after a refill.
    test::ScriptedStream inner("GET / HTTP/1.1\r\nHost: x\r\n\r\nBODY");
    BufferedStream buffered(&inner, false, 16);
    std::string line;
    size_t consumed = 0;
    std::vector<std::string> lines;
    while (read_http_line(buffered, line, 64, consumed) == LineStatus::ok && !line.empty()) lines.push_back(line);
    // The empty line ends the loop without being stored, but it has been consumed, so the next
    // read starts at the body.
    EXPECT_EQ(lines, (std::vector<std::string>{"GET / HTTP/1.1", "Host: x"}));
    char body[8] = {};
    EXPECT_EQ(buffered.read(body, sizeof body), 4u);
    EXPECT_EQ(std::string(body, 4), "BODY");
}

}  // namespace
}  // namespace vesk
