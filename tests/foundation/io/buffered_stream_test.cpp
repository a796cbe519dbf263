/*
 * Exercises a buffer placed over another stream, checking both what the caller gets and what
 * reaches the inner stream. The inner streams are in memory, scripted to deliver or accept limited
 * amounts, or a real file, so read-ahead and held-back writes become visible. Small buffers, often
 * of 16 bytes, put borders where a few bytes can reach them. Tests that inspect the inner stream
 * after the buffered one is gone close an inner scope first, since destruction sends out pending
 * bytes.
 */
#include "foundation/io/buffered_stream.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/io/file_stream.h"
#include "foundation/io/string_stream.h"
#include "tests/support/test_streams.h"
#include "tests/support/temp_dir.h"

namespace vesk {
namespace {

using test::ScriptedStream;

// Lines of many lengths with the three line ends in turn, so that with a small buffer every
// kind of line end falls before, on and across a buffer border.
struct LineText {
    std::string text;
    std::vector<std::string> lines;
};

// Line lengths step by 5 modulo 37, giving every length from 1 to 37 within the 120 lines. The
// text begins with one 'a' and CR LF, six 'b' and LF, then eleven 'c' and CR.
LineText varied_lines() {
    const char* ends[] = {"\r\n", "\n", "\r"};
    LineText result;
    for (int i = 0; i < 120; ++i) {
        std::string line(1 + (i * 5) % 37, static_cast<char>('a' + i % 26));
        result.lines.push_back(line);
        result.text += line + ends[i % 3];
    }
    return result;
}

TEST(BufferedStreamLines, LineEndsAcrossBufferBorders) {
    LineText input = varied_lines();
    for (size_t buffer_size : {16, 17, 31, 4096}) {
        for (size_t piece : {size_t{1}, size_t{5}, SIZE_MAX}) {
            // Reading uses up the inner stream, so each pairing of buffer size and piece gets a
            // fresh one.
            ScriptedStream inner(input.text, piece);
            BufferedStream stream(&inner, false, buffer_size);
            EXPECT_EQ(test::read_all_lines(stream), input.lines)
                << "buffer " << buffer_size << ", inner piece " << piece;
        }
    }
}

TEST(BufferedStreamLines, CrLfSplitByTheBufferBorderIsOneLineEnd) {
    // 15 bytes and the CR fill the first 16-byte buffer; the LF starts the next one.
    std::string first(15, 'x');
    // With a lone CR at the border, the first byte of the next buffer is the 'n' of "next" and
    // must not be swallowed as an LF would be.
    for (const char* end : {"\r\n", "\r"}) {
        StringStream inner(first + end + "next\nlast");
        BufferedStream stream(&inner, false, 16);
        EXPECT_EQ(test::read_all_lines(stream), (std::vector<std::string>{first, "next", "last"}));
    }
    // Only the LF directly after a CR belongs to it; the second CR LF therefore ends an empty line
    // of its own.
    StringStream inner(first + "\r\n\r\nz");
    BufferedStream stream(&inner, false, 16);
    EXPECT_EQ(test::read_all_lines(stream), (std::vector<std::string>{first, "", "z"}));
}

TEST(BufferedStreamLines, SameResultsAsTheUnbufferedRules) {
    // A last line without a line end still counts, but nothing follows a final line end: "\n" is
    // one empty line and "" is none.
    const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
        {"a\r\nb", {"a", "b"}}, {"a\rb", {"a", "b"}},   {"a\n\r\nb", {"a", "", "b"}},
        {"a", {"a"}},           {"", {}},               {"\n", {""}},
    };
    for (const auto& [text, lines] : cases) {
        StringStream inner(text);
        BufferedStream stream(&inner, false);
        EXPECT_EQ(test::read_all_lines(stream), lines) << text;
    }
}

TEST(BufferedStream, BufferSizeIsCutInto16To16384) {
    StringStream inner;
    EXPECT_EQ(BufferedStream(&inner, false, 8).buffer_size(), 16u);
    EXPECT_EQ(BufferedStream(&inner, false, 100000).buffer_size(), 16384u);
    EXPECT_EQ(BufferedStream(&inner, false).buffer_size(), 4096u);
}

TEST(BufferedStream, ReadFillsTheRequestFromASlowInnerStream) {
    std::string data(1000, 'q');
    ScriptedStream inner(data, 1);
    BufferedStream stream(&inner, false, 64);
    char buffer[700];
    // A request larger than the 64-byte buffer keeps reading until it is full or the data ends:
    // 700 bytes, then the remaining 300, then 0.
    EXPECT_EQ(stream.read(buffer, sizeof buffer), sizeof buffer);
    EXPECT_EQ(stream.read(buffer, sizeof buffer), 300u);
    EXPECT_EQ(stream.read(buffer, sizeof buffer), 0u);
}

TEST(BufferedStream, TellGivesTheLogicalPositionAndMovesTheInnerStream) {
    ScriptedStream inner(std::string(10000, 'z'));
    BufferedStream stream(&inner, false, 4096);
    char buffer[3];
    ASSERT_EQ(stream.read(buffer, 3), 3u);
    // Reading 3 bytes fetched a whole buffer, so the inner stream is 4093 bytes ahead until tell
    // moves it back.
    EXPECT_EQ(inner.position(), 4096u);
    EXPECT_EQ(stream.tell(), 3);
    EXPECT_EQ(inner.position(), 3u);
}

TEST(BufferedStream, UngetStepsBackOnlyWithinTheBufferAndNotWhenWriting) {
    StringStream inner("0123456789abcdefXYZ");
    BufferedStream stream(&inner, false, 16);
    char buffer[16];
    ASSERT_EQ(stream.read(buffer, 16), 16u);
    // The 17th byte forces a refill, which replaces the first 16 bytes with "XYZ". One step back
    // is then possible, and a second would need bytes no longer held.
    ASSERT_EQ(stream.read(buffer, 1), 1u);
    EXPECT_EQ(buffer[0], 'X');
    EXPECT_TRUE(stream.unget());
    EXPECT_FALSE(stream.unget());  // at the start of the freshly filled buffer
    ASSERT_EQ(stream.read(buffer, 3), 3u);
    EXPECT_EQ(std::string(buffer, 3), "XYZ");
    stream.write("!", 1);
    EXPECT_FALSE(stream.unget());
}

TEST(BufferedStream, SwitchingModesKeepsTheLogicalPosition) {
    StringStream inner("hello world");
    {
        BufferedStream stream(&inner, false);
        char buffer[5];
        ASSERT_EQ(stream.read(buffer, 5), 5u);
        // The inner stream has been read ahead to its end, so it must go back to position 5 before
        // writing. The two bytes replace " w", and reading goes on at 7 with "orl".
        EXPECT_EQ(stream.write("__", 2), 2u);
        EXPECT_EQ(stream.read(buffer, 3), 3u);
        EXPECT_EQ(std::string(buffer, 3), "orl");
    }
    EXPECT_EQ(inner.text(), "hello__orld");
}

TEST(BufferedStream, WrittenBytesReachTheFileBeforeAReadStarts) {
    test::TempDir dir;
    std::string path = dir.file("data");
    ASSERT_TRUE(test::write_file(path, "..........ABCDEF"));
    FileStream file(path, kFileRead | kFileWrite);
    ASSERT_EQ(file.error_code(), 0);
    BufferedStream stream(&file, false);
    ASSERT_EQ(stream.write("0123456789", 10), 10u);
    // Ten bytes are far below the default buffer of 4096, so the file is unchanged until the read
    // forces them out.
    EXPECT_EQ(test::read_file(path), "..........ABCDEF");  // still buffered
    char buffer[16];
    ASSERT_EQ(stream.read(buffer, sizeof buffer), 6u);
    EXPECT_EQ(std::string(buffer, 6), "ABCDEF");
    EXPECT_EQ(test::read_file(path), "0123456789ABCDEF");
}

TEST(BufferedStream, WritesGoOutInBufferPiecesAndOnFlush) {
    ScriptedStream inner;
    std::string data(100, 'w');
    {
        BufferedStream stream(&inner, false, 16);
        EXPECT_EQ(stream.write(data.data(), data.size()), data.size());
        // Six full buffers of 16 make 96 bytes; the last 4 wait for the flush.
        EXPECT_EQ(inner.written.size(), 96u);
        EXPECT_TRUE(stream.flush());
        EXPECT_EQ(inner.written, data);
        EXPECT_EQ(inner.flushes, 1);
        EXPECT_EQ(stream.write("tail", 4), 4u);
    }
    EXPECT_EQ(inner.written, data + "tail");  // the destructor flushed
}

TEST(BufferedStream, SinkThatStopsTakingBytesEndsWritesAndFlushes) {
    ScriptedStream inner;
    inner.write_limit = 20;
    std::string data(100, 'r');
    {
        BufferedStream stream(&inner, false, 16);
        // The sink takes 16 bytes, then 4 of the next 16. The 12 left over leave room for 4 more,
        // so 16 + 16 + 4 = 36 bytes are accepted, of which 16 stay in the full buffer and cannot
        // move.
        EXPECT_EQ(stream.write(data.data(), data.size()), 36u);
        EXPECT_FALSE(stream.flush());
        EXPECT_EQ(stream.write(data.data(), data.size()), 0u);
        // A seek drops what cannot be written and moves the inner stream past it.
        int64_t before = static_cast<int64_t>(inner.position());
        // The 16 stuck bytes still count in the logical position, although they never reach the
        // sink.
        EXPECT_EQ(stream.seek(0, kSeekCurrent), before + 16);
    }
    EXPECT_EQ(inner.written, std::string(20, 'r'));
}

TEST(BufferedStream, FlushInReadModeDropsTheUnreadBytes) {
    StringStream inner("abcdef");
    BufferedStream stream(&inner, false);
    char buffer[6];
    ASSERT_EQ(stream.read(buffer, 1), 1u);
    EXPECT_TRUE(stream.flush());
    // The first read had already taken all six bytes from the inner stream, so after the drop
    // nothing is left to read, not even "bcdef".
    EXPECT_EQ(stream.read(buffer, sizeof buffer), 0u);
}

TEST(BufferedStream, ErrorsAreTheInnerStreams) {
    ScriptedStream inner("x");
    inner.error_at_end = 11;
    BufferedStream stream(&inner, false);
    std::string text;
    EXPECT_FALSE(read_stream_to_string(stream, text));
    EXPECT_EQ(stream.error_code(), 11);
    EXPECT_EQ(stream.last_error_text(), "scripted failure");
    EXPECT_EQ(stream.size(), 0);
}

TEST(BufferedStream, OwningStreamDeletesItsInnerStream) {
    // Reports its destruction through a reference, so the flag has to be declared before the
    // stream and outlive it.
    struct Watched : StringStream {
        explicit Watched(bool& gone) : gone_(gone) {}
        ~Watched() override { gone_ = true; }
        bool& gone_;
    };
    bool gone = false;
    { BufferedStream stream(new Watched(gone), true); }
    EXPECT_TRUE(gone);
}

}  // namespace
}  // namespace vesk
