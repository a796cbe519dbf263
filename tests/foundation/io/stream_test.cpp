/*
 * Checks the neutral defaults of the base Stream, its line reading and writing, the helpers
 * copy_stream and read_stream_to_string, and the positioning rules of StringStream. Data comes
 * from a StringStream or from a ScriptedStream, whose settings make it take too few bytes or
 * report an error at its end, so that failures happen on demand. The tests then compare both the
 * result and the bytes that got through before the failure.
 */
#include "foundation/io/stream.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/io/string_stream.h"
#include "tests/support/test_streams.h"

namespace vesk {
namespace {

using test::ScriptedStream;

TEST(StreamDefaults, BaseOperationsGiveTheirNeutralResults) {
    // The base class can be used directly: reads are at their end, and writes report full success
    // though size() stays 0. A subclass inherits these results for whatever it does not override.
    Stream stream;
    char buffer[4];
    EXPECT_EQ(stream.read(buffer, sizeof buffer), 0u);
    EXPECT_EQ(stream.write("abc", 3), 3u);
    EXPECT_EQ(stream.seek(10, kSeekBegin), 0);
    EXPECT_EQ(stream.tell(), 0);
    EXPECT_EQ(stream.size(), 0);
    EXPECT_TRUE(stream.unget());
    EXPECT_TRUE(stream.flush());
    EXPECT_EQ(stream.error_code(), 0);
    EXPECT_EQ(stream.error_text(0), "");
    EXPECT_EQ(stream.error_text(5), "Unknown error");
    EXPECT_TRUE(stream.set_error(7));
    // The base accepts a code without keeping it: this is the empty text of code 0, not "Unknown
    // error".
    EXPECT_EQ(stream.last_error_text(), "");
}

// One input and the lines read_line must yield from it, without their line ends; name labels a
// failure.
struct LineCase {
    const char* name;
    std::string input;
    std::vector<std::string> lines;
};

// CR LF counts as one end, a CR followed by anything else as an end of its own: in "a\r\r\nb" the
// first CR closes "a" and the CR LF after it closes an empty line. An end at the very end adds no
// further line, so "a\r" gives just "a". The binary row passes explicit lengths because a zero
// byte would otherwise cut the literal short.
const std::vector<LineCase> kLineCases = {
    {"crlf", "a\r\nb", {"a", "b"}},
    {"lone cr", "a\rb", {"a", "b"}},
    {"lf then crlf", "a\n\r\nb", {"a", "", "b"}},
    {"no line end", "a", {"a"}},
    {"empty", "", {}},
    {"only line ends", "\r\n\n\r\n", {"", "", ""}},
    {"cr at the end", "a\r", {"a"}},
    {"cr then crlf", "a\r\r\nb", {"a", "", "b"}},
    {"mixed", "one\r\ntwo\nthree\rlast", {"one", "two", "three", "last"}},
    {"binary bytes kept", std::string("x\0y\x80\n", 5), {std::string("x\0y\x80", 4)}},
};

TEST(StreamReadLine, SplitsAtCrLfLfAndLoneCr) {
    for (const LineCase& c : kLineCases) {
        StringStream stream(c.input);
        EXPECT_EQ(test::read_all_lines(stream), c.lines) << c.name;
    }
}

TEST(StreamReadLine, EmptyStreamGivesFalseAndEmptiesTheText) {
    StringStream stream("");
    // Filled beforehand, so that a call leaving old text behind would be noticed.
    std::string line = "left over";
    EXPECT_FALSE(stream.read_line(line));
    EXPECT_EQ(line, "");
}

TEST(StreamReadLine, LastLineWithoutEndFailsWhenTheStreamReportsAnError) {
    ScriptedStream stream("tail", 1);
    // Without this error "tail" would count as a last line and give true. With it the result is
    // false, though the text read so far is still handed over.
    stream.error_at_end = 5;
    std::string line;
    EXPECT_FALSE(stream.read_line(line));
    EXPECT_EQ(line, "tail");
}

TEST(StreamWriteLine, WritesTextAndCrLfInOneWrite) {
    ScriptedStream sink;
    EXPECT_TRUE(sink.write_line("abc"));
    EXPECT_EQ(sink.written, "abc\r\n");
    EXPECT_EQ(sink.writes, 1);
}

TEST(StreamWriteLine, ShortWriteIsAFailureAndIsNotRetried) {
    ScriptedStream sink;
    // Room for "abc" but not for its CR LF: 3 of 5 bytes taken is a failure, and the rest is not
    // sent again.
    sink.write_limit = 3;
    EXPECT_FALSE(sink.write_line("abc"));
    EXPECT_EQ(sink.writes, 1);
    EXPECT_FALSE(sink.write_all("more"));
}

// Gives a pattern in which shifted or repeated blocks show up. With i * 7 alone byte 256 would
// equal byte 0; adding i / 251 makes it 1.
std::string numbered_bytes(size_t n) {
    std::string text(n, '\0');
    for (size_t i = 0; i < n; ++i) text[i] = static_cast<char>(i * 7 + i / 251);
    return text;
}

TEST(CopyStream, CopiesTheCountAndLeavesTheRest) {
    std::string data = numbered_bytes(10000);
    ScriptedStream source(data, 1000);
    StringStream target;
    EXPECT_TRUE(copy_stream(source, target, 5000));
    EXPECT_EQ(target.text(), data.substr(0, 5000));
    // The copy must not read past its count, or the next reader of the source would lose bytes.
    EXPECT_EQ(source.position(), 5000u);
}

TEST(CopyStream, CountBeyondTheSourceCopiesWhatThereIs) {
    std::string data = numbered_bytes(9000);
    ScriptedStream source(data, 333);
    StringStream target;
    // The count is an upper limit: a source that ends early without an error is still a success.
    EXPECT_TRUE(copy_stream(source, target, 100000));
    EXPECT_EQ(target.text(), data);

    ScriptedStream again(data);
    StringStream whole;
    EXPECT_TRUE(copy_stream(again, whole, kCopyUntilEnd));
    EXPECT_EQ(whole.text(), data);
}

TEST(CopyStream, FailsOnSourceErrorOrATargetThatTakesNothing) {
    ScriptedStream failing("abc");
    failing.error_at_end = 9;
    StringStream target;
    EXPECT_FALSE(copy_stream(failing, target, kCopyUntilEnd));
    // Bytes read before the error have already reached the target.
    EXPECT_EQ(target.text(), "abc");

    ScriptedStream source(numbered_bytes(5000));
    ScriptedStream refusing;
    // The target stops partway through the 5000 bytes; the copy fails, and what was taken stays
    // written.
    refusing.write_limit = 4100;
    EXPECT_FALSE(copy_stream(source, refusing, kCopyUntilEnd));
    EXPECT_EQ(refusing.written.size(), 4100u);
}

TEST(ReadStreamToString, ReadsEverythingAndReportsTheError) {
    std::string data = numbered_bytes(10000);
    ScriptedStream slow(data, 17);
    // Old content must be replaced, not appended to; the failing read below likewise leaves only
    // its own partial text.
    std::string text = "old";
    EXPECT_TRUE(read_stream_to_string(slow, text));
    EXPECT_EQ(text, data);

    ScriptedStream failing("partial");
    failing.error_at_end = 4;
    EXPECT_FALSE(read_stream_to_string(failing, text));
    EXPECT_EQ(text, "partial");
}

TEST(StringStream, WriteBeyondTheEndFillsTheGapWithZeroBytes) {
    StringStream stream("abc");
    // Seeking past the end is allowed and changes nothing yet; the write then puts zero bytes at 3
    // and 4 and "x" at 5.
    EXPECT_EQ(stream.seek(5, kSeekBegin), 5);
    EXPECT_EQ(stream.write("x", 1), 1u);
    EXPECT_EQ(stream.text(), std::string("abc\0\0x", 6));
    EXPECT_EQ(stream.size(), 6);
}

TEST(StringStream, ReadsWritesAndSeeksOverTheText) {
    StringStream stream("hello world");
    char buffer[16] = {};
    EXPECT_EQ(stream.read(buffer, 5), 5u);
    EXPECT_EQ(std::string(buffer, 5), "hello");
    // Reads and writes share one position: after five bytes read, this replaces the space at index
    // 5.
    EXPECT_EQ(stream.write("_", 1), 1u);
    EXPECT_EQ(stream.text(), "hello_world");
    EXPECT_EQ(stream.write("ignored", 0), 0u);
    EXPECT_EQ(stream.seek(-2, kSeekEnd), 9);
    EXPECT_EQ(stream.read(buffer, sizeof buffer), 2u);
    EXPECT_EQ(std::string(buffer, 2), "ld");
    EXPECT_EQ(stream.read(buffer, sizeof buffer), 0u);
    EXPECT_TRUE(stream.unget());
    // The read to the end left the position at 11; unget takes it back by one.
    EXPECT_EQ(stream.tell(), 10);
    EXPECT_EQ(stream.seek(-3, kSeekCurrent), 7);
    EXPECT_EQ(stream.seek(4, 9), 7);  // an unknown origin leaves the position
    // 7 - 50 would be negative, so the position stops at 0.
    EXPECT_EQ(stream.seek(-50, kSeekCurrent), 0);
    stream.close();
    EXPECT_EQ(stream.text(), "");
    EXPECT_EQ(stream.tell(), 0);
}

}  // namespace
}  // namespace vesk
