/*
 * Checks the gzip writer, the inflating reader and the file compressor against the gunzip program
 * and against data made with zlib directly. Both classes wrap an inner stream; where a test passes
 * false for the second argument, the stream is its own and can be examined after the wrapper is
 * gone. A read of 0 can mean the end or a failure, so inflate_all only collects bytes and the
 * tests then look at error_code(). Bad compressed data gives a code below 0 and a text starting
 * with "Zlib: ", while an error named by the inner stream comes through with its own code and
 * text.
 */
#include "foundation/io/gzip_writer.h"
#include "foundation/io/inflate_reader.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <zlib.h>

#include "foundation/io/file_stream.h"
#include "foundation/io/file_system.h"
#include "foundation/io/string_stream.h"
#include "tests/support/test_streams.h"
#include "tests/support/spawned_program.h"
#include "tests/support/temp_dir.h"
#include "tests/support/zlib_compress.h"

namespace vesk {
namespace {

using test::ScriptedStream;

// Text that compresses well, followed by bytes that do not, so that the compressed form
// spans several output buffers.
std::string sample_payload(size_t text_lines, size_t noise_bytes) {
    std::string data;
    for (size_t i = 0; i < text_lines; ++i) {
        data += "line " + std::to_string(i) + ": the quick brown fox jumps over the lazy dog\r\n";
    }
    // A linear congruential generator with a fixed start value, so every run gets the same bytes.
    // The unsigned arithmetic wraps at 32 bits, and the top byte is taken because the low bits of
    // such a generator repeat after short periods. The first state is 3554416254, which gives the
    // byte 211.
    uint32_t state = 12345;
    for (size_t i = 0; i < noise_bytes; ++i) {
        state = state * 1103515245u + 12345u;
        data.push_back(static_cast<char>(state >> 24));
    }
    return data;
}

// Compresses with zlib directly: window_bits 31 gzip, 15 zlib header, -15 raw deflate.
std::string zlib_compress(const std::string& data, int window_bits) {
    std::string out = test::zlib_compress(data, window_bits, 6);
    // Even empty data takes a few bytes in each of the three formats, so an empty result means
    // that compressing failed.
    EXPECT_FALSE(out.empty());
    return out;
}

// Reads the reader to its end in pieces of `piece` bytes.
std::string inflate_all(InflateReader& reader, size_t piece = 1000) {
    std::string out;
    std::string buffer(piece, '\0');
    // The guard stops a reader that would hand out data forever; a million pieces is far more than
    // the payloads here need.
    for (int guard = 0; guard < 1000000; ++guard) {
        size_t got = reader.read(buffer.data(), buffer.size());
        if (got == 0) break;
        out.append(buffer, 0, got);
    }
    return out;
}

// Unpacks with a program that shares no code with the classes under test; -c sends the data to
// standard output and leaves the file in place. The exit code matters as much as the text, since
// gunzip can write all the data before it finds a bad trailer.
std::string gunzip(const std::string& path, int* exit_code) {
    std::string out;
    *exit_code = test::run_program({"/usr/bin/gunzip", "-c", path}, &out);
    return out;
}

TEST(GzipRoundTrip, WriterOutputReadsBackThroughGunzipAndTheReader) {
    test::TempDir dir;
    std::string path = dir.file("data.gz");
    std::string data = sample_payload(5000, 100000);
    {
        // The block ends the writer's life before the file is opened again by its path, so nothing
        // can still be pending in it.
        GzipWriter writer(new FileStream(path, kFileModeRewrite), true);
        ASSERT_EQ(writer.error_code(), 0);
        // Uneven pieces, a zero-length write among them.
        size_t done = 0;
        for (size_t i = 0; done < data.size(); ++i) {
            // The sizes run 0, 997, 1994 and so on up to 19940 for i = 20, then wrap to 937 for i
            // = 21. The minimum cuts the last piece to what is left.
            size_t n = std::min(data.size() - done, (i * 997) % 20000);
            ASSERT_EQ(writer.write(data.data() + done, n), n);
            done += n;
        }
        EXPECT_TRUE(writer.flush());
        EXPECT_EQ(writer.error_code(), 0);
    }
    int exit_code = -1;
    EXPECT_EQ(gunzip(path, &exit_code), data);
    EXPECT_EQ(exit_code, 0);

    InflateReader reader(new FileStream(path, kFileModeReadExisting), true, false);
    EXPECT_EQ(inflate_all(reader, 4096), data);
    EXPECT_EQ(reader.error_code(), 0);
}

TEST(GzipRoundTrip, CompressFileToGzip) {
    test::TempDir dir;
    std::string data = sample_payload(3000, 20000);
    ASSERT_TRUE(test::write_file(dir.file("vesk.log"), data));
    ASSERT_TRUE(compress_file_to_gzip(dir.file("vesk.log"), dir.file("vesk.1.gz")));
    int exit_code = -1;
    EXPECT_EQ(gunzip(dir.file("vesk.1.gz"), &exit_code), data);
    EXPECT_EQ(exit_code, 0);
    // Compressing leaves the source as it was; removing it is up to the caller.
    EXPECT_EQ(test::read_file(dir.file("vesk.log")), data);
}

TEST(GzipRoundTrip, EmptyFileGivesAValidEmptyMember) {
    test::TempDir dir;
    ASSERT_TRUE(test::write_file(dir.file("empty"), ""));
    ASSERT_TRUE(compress_file_to_gzip(dir.file("empty"), dir.file("empty.gz")));
    // An empty source still needs a header, an empty deflate block and a trailer, so the target
    // has bytes although it unpacks to nothing.
    EXPECT_FALSE(test::read_file(dir.file("empty.gz")).empty());
    int exit_code = -1;
    EXPECT_EQ(gunzip(dir.file("empty.gz"), &exit_code), "");
    EXPECT_EQ(exit_code, 0);
}

TEST(GzipRoundTrip, MissingSourceDoesNotCreateTheTarget) {
    test::TempDir dir;
    // The missing source has to be noticed before the target is created, or a failed call would
    // leave a stray out.gz behind.
    EXPECT_FALSE(compress_file_to_gzip(dir.file("missing"), dir.file("out.gz")));
    EXPECT_FALSE(file_exists(dir.file("out.gz")));
    ASSERT_TRUE(test::write_file(dir.file("in"), "x"));
    EXPECT_FALSE(compress_file_to_gzip(dir.file("in"), dir.file("no/such/dir.gz")));
}

TEST(GzipWriter, TrailerIsWrittenOnceWhateverTheFlushes) {
    StringStream sink;
    std::string after_first;
    {
        GzipWriter writer(&sink, false);
        ASSERT_EQ(writer.write("hello", 5), 5u);
        // flush() ends the gzip member instead of only pushing out what is buffered, so it belongs
        // after the last write. From here on the sink must not grow, neither by a second flush nor
        // by the destructor.
        EXPECT_TRUE(writer.flush());
        after_first = sink.text();
        EXPECT_TRUE(writer.flush());
        EXPECT_EQ(sink.text(), after_first);
        // The member is ended: more data is refused rather than lost silently.
        EXPECT_EQ(writer.write("more", 4), 0u);
        EXPECT_LT(writer.error_code(), 0);
        // rfind with position 0 can match only at the very start, so a result of 0 means that the
        // text begins with "Zlib: ". The same check is used in the tests below.
        EXPECT_EQ(writer.last_error_text().rfind("Zlib: ", 0), 0u);
    }
    // The writer has been destroyed by now, and its destructor has added no second trailer.
    EXPECT_EQ(sink.text(), after_first);
    StringStream source(after_first);
    InflateReader reader(&source, false, false);
    EXPECT_EQ(inflate_all(reader), "hello");
}

// Takes write_limit bytes, then nothing; after that it reports `code` as its error (0: a sink
// that stalls without saying why).
struct FailingSink : ScriptedStream {
    // A short write does not count as a failure yet: only a write that takes nothing sets the
    // flag. A sink with a limit of 100 can thus take part of a large write and still report 0, and
    // gives its code from the next write on.
    size_t write(const void* buffer, size_t count) override {
        size_t n = ScriptedStream::write(buffer, count);
        if (n == 0) failed = true;
        return n;
    }
    int error_code() override { return failed ? code : 0; }
    int code = 0;
    bool failed = false;
};

TEST(GzipWriter, SinkThatFailsEndsWritesAndFlushes) {
    std::string data = sample_payload(0, 500000);  // incompressible: fills the output buffer
    for (int sink_error : {0, 28}) {
        FailingSink sink;
        sink.write_limit = 100;
        sink.code = sink_error;
        {
            GzipWriter writer(&sink, false);
            size_t taken = writer.write(data.data(), data.size());
            EXPECT_LT(taken, data.size());
            EXPECT_NE(writer.error_code(), 0);
            // The failure is lasting: even a small write that would fit in a buffer is refused,
            // and flush() cannot succeed any more.
            EXPECT_EQ(writer.write(data.data(), 10), 0u);
            EXPECT_FALSE(writer.flush());
            if (sink_error != 0) {
                // When the sink names its error, the writer passes on that code and text, so the
                // caller learns the real cause.
                EXPECT_EQ(writer.error_code(), sink_error);
                EXPECT_EQ(writer.last_error_text(), "scripted failure");
            } else {
                // The sink stalled without an error, so the writer has to supply one itself;
                // otherwise the lost data would go unnoticed.
                EXPECT_EQ(writer.last_error_text().rfind("Zlib: ", 0), 0u);
            }
        }
        EXPECT_EQ(sink.written.size(), 100u);
    }
}

TEST(GzipWriter, TellIsTheInnerPositionAndSizeIsZero) {
    StringStream sink;
    GzipWriter writer(&sink, false);
    std::string data = sample_payload(0, 20000);
    ASSERT_EQ(writer.write(data.data(), data.size()), data.size());
    // The position counts compressed bytes that have reached the sink, not the 20000 bytes taken.
    // No flush has been made, so part of the output may still be inside the writer.
    EXPECT_EQ(writer.tell(), static_cast<int64_t>(sink.text().size()));
    EXPECT_EQ(writer.size(), 0);
    char byte;
    EXPECT_EQ(writer.read(&byte, 1), 0u);
    EXPECT_FALSE(writer.unget());
}

TEST(InflateReader, HeaderDetectionTakesGzipAndZlibRawTakesDeflate) {
    std::string data = sample_payload(400, 3000);
    // window_bits says how the source is compressed and raw how the reader is told to read it; a
    // case is readable only if the two agree.
    struct Case {
        const char* name;
        int window_bits;
        bool raw;
        bool readable;
    };
    const Case cases[] = {
        {"gzip", 31, false, true},
        {"zlib header", 15, false, true},
        {"raw deflate", -15, true, true},
        {"raw deflate read with header detection", -15, false, false},
        {"zlib header read as raw deflate", 15, true, false},
    };
    for (const Case& c : cases) {
        StringStream source(zlib_compress(data, c.window_bits));
        InflateReader reader(&source, false, c.raw);
        std::string out = inflate_all(reader);
        if (c.readable) {
            EXPECT_EQ(out, data) << c.name;
            EXPECT_EQ(reader.error_code(), 0) << c.name;
        } else {
            // Some bytes may come out before a mismatch is noticed, so the output only has to
            // differ from the data; the error code is what tells the caller.
            EXPECT_LT(reader.error_code(), 0) << c.name;
            EXPECT_NE(out, data) << c.name;
        }
    }
}

TEST(InflateReader, ZeroByteReadReadsNothing) {
    ScriptedStream source(zlib_compress("abc", 31));
    InflateReader reader(&source, false, false);
    char buffer[8];
    EXPECT_EQ(reader.read(buffer, 0), 0u);
    // A request for 0 bytes returns without touching the source. Its result of 0 must not be
    // remembered as the end, as the next read still has to give all 3 bytes.
    EXPECT_EQ(source.reads, 0);
    EXPECT_EQ(reader.read(buffer, sizeof buffer), 3u);
}

TEST(InflateReader, ReadsReturnWhenTheBufferIsFullOrTheDataEnds) {
    std::string small = sample_payload(20, 0);
    {
        ScriptedStream source(zlib_compress(small, 31), 7);  // the compressed bytes trickle in
        InflateReader reader(&source, false, false);
        std::string buffer(small.size() + 100, '\0');
        // The buffer has 100 bytes to spare, so it cannot fill up. The call has to go on through
        // the 7-byte source reads until the data ends, rather than return after the first of them.
        EXPECT_EQ(reader.read(buffer.data(), buffer.size()), small.size());
        EXPECT_EQ(buffer.substr(0, small.size()), small);
        EXPECT_EQ(reader.read(buffer.data(), buffer.size()), 0u);
        EXPECT_EQ(reader.error_code(), 0);
    }
    std::string large = sample_payload(2000, 5000);
    ScriptedStream source(zlib_compress(large, 31));
    InflateReader reader(&source, false, false);
    std::string buffer(10000, '\0');
    size_t total = 0;
    for (int guard = 0; guard < 1000; ++guard) {
        size_t got = reader.read(buffer.data(), buffer.size());
        if (got == 0) break;
        // While data remains after this piece, the read must have filled the buffer; only the last
        // piece may be short.
        if (total + got < large.size()) {
            EXPECT_EQ(got, buffer.size());
        }
        total += got;
    }
    EXPECT_EQ(total, large.size());
}

TEST(InflateReader, TruncatedDataGivesItsPrefixThenAnError) {
    std::string data = sample_payload(3000, 0);
    std::string compressed = zlib_compress(data, 31);
    // Cut in the data, in the trailer (all data can be produced, the check still fails), and
    // in the header.
    for (size_t keep : {compressed.size() / 2, compressed.size() - 4, size_t{5}}) {
        // A gzip trailer has 8 bytes, a CRC-32 and then the length, so dropping 4 keeps the
        // checksum but loses the length. The fixed header has 10 bytes, so keeping 5 ends inside
        // it.
        StringStream source(compressed.substr(0, keep));
        InflateReader reader(&source, false, false);
        std::string out = inflate_all(reader);
        // Whatever came out must equal the start of the data. No minimum is asked for, and an
        // empty result passes as well.
        EXPECT_EQ(data.compare(0, out.size(), out), 0) << "kept " << keep;
        EXPECT_LE(out.size(), data.size());
        EXPECT_LT(reader.error_code(), 0) << "kept " << keep;
        EXPECT_EQ(reader.last_error_text().rfind("Zlib: ", 0), 0u) << reader.last_error_text();
        char byte;
        EXPECT_EQ(reader.read(&byte, 1), 0u);
    }
}

// A source without a single byte counts as an empty body and not as truncated data, with header
// detection and in raw mode alike. Once a few bytes have come, an early end is an error, as the
// test above shows.
TEST(InflateReader, EmptySourceIsAnEmptyBody) {
    for (bool raw : {false, true}) {
        StringStream source("");
        InflateReader reader(&source, false, raw);
        char buffer[16];
        EXPECT_EQ(reader.read(buffer, sizeof buffer), 0u);
        EXPECT_EQ(reader.error_code(), 0);
    }
}

TEST(InflateReader, CorruptDataGivesAnErrorAndTheRestIsDropped) {
    std::string data = sample_payload(3000, 0);
    std::string compressed = zlib_compress(data, 31);
    // The range starts beyond the 10-byte header, so the damage hits the deflate data. XOR with a
    // value other than zero changes every byte in it.
    for (size_t i = 40; i < 80; ++i) compressed[i] = static_cast<char>(compressed[i] ^ 0x5a);
    ScriptedStream source(compressed, 100);
    InflateReader reader(&source, false, false);
    inflate_all(reader);
    EXPECT_LT(reader.error_code(), 0);
    EXPECT_EQ(reader.last_error_text().rfind("Zlib: ", 0), 0u);
    // The damage lies near the front and the source gives its bytes in small pieces, yet it stands
    // at its end: after the error the reader has read and dropped the rest.
    EXPECT_EQ(source.position(), compressed.size());

    StringStream garbage("this is not compressed at all");
    InflateReader second(&garbage, false, false);
    EXPECT_EQ(inflate_all(second), "");
    EXPECT_LT(second.error_code(), 0);
}

TEST(InflateReader, BytesAfterTheCompressedDataAreAnError) {
    std::string data = sample_payload(50, 0);
    for (size_t junk : {size_t{4}, size_t{20000}}) {
        ScriptedStream source(zlib_compress(data, 31) + std::string(junk, 'j'));
        InflateReader reader(&source, false, false);
        // The data comes out whole although the stream is faulty, so a caller has to check the
        // error code after the last read as well.
        EXPECT_EQ(inflate_all(reader), data);
        EXPECT_LT(reader.error_code(), 0) << junk;
        EXPECT_EQ(reader.last_error_text().rfind("Zlib: ", 0), 0u);
    }
}

TEST(InflateReader, InnerReadErrorBecomesTheErrorCode) {
    std::string compressed = zlib_compress(sample_payload(1000, 0), 31);
    ScriptedStream source(compressed.substr(0, compressed.size() / 2));
    source.error_at_end = 104;
    InflateReader reader(&source, false, false);
    inflate_all(reader);
    // Half a gzip stream would by itself give a code below 0. The source's own error goes first,
    // so a broken connection is not reported as bad data.
    EXPECT_EQ(reader.error_code(), 104);
    EXPECT_EQ(reader.last_error_text(), "scripted failure");
}

TEST(InflateReader, PresetDictionaryEndsTheStream) {
    z_stream z;
    // Zeroed allocator fields make zlib use its own allocation functions, so this must come before
    // deflateInit.
    std::memset(&z, 0, sizeof z);
    ASSERT_EQ(deflateInit(&z, 6), Z_OK);
    const char dictionary[] = "the quick brown fox";
    // The dictionary has to be set before the first deflate call, so that the zlib header can
    // announce it. sizeof counts the closing null, making it 20 bytes.
    ASSERT_EQ(deflateSetDictionary(&z, reinterpret_cast<const Bytef*>(dictionary), sizeof dictionary), Z_OK);
    std::string text = "the quick brown fox again";
    std::string out(256, '\0');
    z.next_in = reinterpret_cast<Bytef*>(text.data());
    z.avail_in = static_cast<uInt>(text.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    // The 25 bytes of text fit easily into 256 bytes of output, so a single call with Z_FINISH
    // ends the stream.
    ASSERT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
    out.resize(z.total_out);
    deflateEnd(&z);

    StringStream source(out);
    InflateReader reader(&source, false, false);
    // The need for a dictionary shows up right after the header, before any data, so nothing comes
    // out.
    EXPECT_EQ(inflate_all(reader), "");
    EXPECT_LT(reader.error_code(), 0);
}

TEST(InflateReader, TellIsTheInnerPositionAndSizeIsZero) {
    std::string compressed = zlib_compress(sample_payload(100, 0), 31);
    StringStream source(compressed);
    InflateReader reader(&source, false, false);
    char buffer[10];
    ASSERT_EQ(reader.read(buffer, sizeof buffer), sizeof buffer);
    // Only 10 bytes were handed out, but the reader has already taken in the whole compressed
    // source. The inner position therefore says nothing about how much data the caller has
    // received.
    EXPECT_EQ(reader.tell(), static_cast<int64_t>(compressed.size()));
    EXPECT_EQ(reader.size(), 0);
    EXPECT_EQ(reader.write("x", 1), 0u);
    EXPECT_FALSE(reader.unget());
}

}  // namespace
}  // namespace vesk
