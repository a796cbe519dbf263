/*
 * Checks how a message body is cut out of a connection, decoded, and framed again on the way out.
 * Most tests put a head and its body into a string stream under a buffered stream, let the message
 * read its head, then ask it for a body reader and drain that. The order matters: the head must be
 * consumed before the reader takes over the same connection, and what follows the body can be
 * checked only once the reader has come to its end. The encoder tests go the other way and compare
 * the bytes that reach the stream below.
 */
#include <gtest/gtest.h>
#include <zlib.h>

#include <memory>
#include <string>

#include "foundation/io/buffered_stream.h"
#include "foundation/io/string_stream.h"
#include "foundation/web/body_error.h"
#include "foundation/web/chunked_decoder.h"
#include "foundation/web/chunked_encoder.h"
#include "foundation/web/content_length_reader.h"
#include "foundation/web/deflate_body_reader.h"
#include "foundation/web/http_request.h"
#include "foundation/web/http_response.h"
#include "tests/support/zlib_compress.h"

namespace vesk {
namespace {

// A connection holding a head and what follows it, read as the request handler reads it:
// through a buffered stream.
class BodyTest : public ::testing::Test {
protected:
    // Both streams are rebuilt, so a test can load several inputs in turn, but a reader opened on
    // the earlier connection must not be read after that. The false leaves ownership of the string
    // stream with wire_.
    void load(const std::string& text) {
        wire_ = std::make_unique<StringStream>(text);
        connection_ = std::make_unique<BufferedStream>(wire_.get(), false);
    }

    // For heads that must be accepted. On return the connection stands at the first byte after the
    // empty line, which is where open_body_reader expects to start.
    HttpRequest request(const std::string& text) {
        load(text);
        HttpRequest message;
        EXPECT_TRUE(message.read_head(*connection_)) << text;
        return message;
    }

    // The request being answered is not needed to read the head. It comes in later, at
    // open_body_reader, because its method helps decide whether there is a body at all.
    HttpResponse response(const std::string& text) {
        load(text);
        HttpResponse message;
        EXPECT_TRUE(message.read_head(*connection_)) << text;
        return message;
    }

    // Reads the whole body; error gets the reader's code at the end.
    static std::string drain(Stream& body, int* error = nullptr) {
        std::string text;
        char buffer[7];  // small reads cross chunk and buffer borders
        // The bound keeps a reader that never ends from hanging the test. It allows 700000 bytes
        // at 7 a round, far more than the bodies used here.
        for (int i = 0; i < 100000; ++i) {
            size_t n = body.read(buffer, sizeof buffer);
            if (n == 0) break;
            text.append(buffer, n);
        }
        // A read of 0 means a regular end as well as a failure, and only the code tells them
        // apart. Callers preset error to a value they do not expect, so a code that was never
        // stored shows up too.
        if (error) *error = body.error_code();
        return text;
    }

    // What is left on the connection after the body.
    std::string rest() {
        // This must read through connection_ and not wire_, since the buffer may already hold
        // bytes from beyond the body.
        std::string text;
        read_stream_to_string(*connection_, text);
        return text;
    }

    // Builds the request without touching the connection, which is enough where only its method
    // matters.
    static HttpRequest get_request(const char* method = "GET") {
        HttpRequest message;
        message.parse_start_line(std::string(method) + " / HTTP/1.1");
        return message;
    }

    // Declared before connection_, so it is destroyed after it and the raw pointer held there
    // stays valid to the end.
    std::unique_ptr<StringStream> wire_;
    std::unique_ptr<BufferedStream> connection_;
};

// Nothing but the count separates "hello" from the next request, so the reader has to stop after
// exactly 5 bytes and leave the rest in the buffer.
TEST_F(BodyTest, RequestBodyIsLimitedByContentLength) {
    HttpRequest message = request("POST / HTTP/1.1\r\nContent-Length: 5\r\n\r\nhelloGET /next HTTP/1.1\r\n");
    int error = -1;
    EXPECT_EQ(drain(*message.open_body_reader(*connection_), &error), "hello");
    EXPECT_EQ(error, 0);
    EXPECT_EQ(rest(), "GET /next HTTP/1.1\r\n");
}

// A request with neither a length nor chunked framing has a body of zero bytes. Reading on to the
// end of the connection, as for a response, would swallow the next request.
TEST_F(BodyTest, RequestWithoutLengthHasAnEmptyBody) {
    HttpRequest message = request("POST / HTTP/1.1\r\n\r\nGET /next HTTP/1.1\r\n");
    EXPECT_EQ(drain(*message.open_body_reader(*connection_)), "");
    EXPECT_EQ(rest(), "GET /next HTTP/1.1\r\n");
}

// Only 5 of the 10 announced bytes come. They are still handed out, and the error shows only after
// them, so a caller has to check the code even when it received data.
TEST_F(BodyTest, BodyEndedEarlyByThePeerIsAnError) {
    HttpRequest message = request("POST / HTTP/1.1\r\nContent-Length: 10\r\n\r\nshort");
    auto body = message.open_body_reader(*connection_);
    int error = 0;
    EXPECT_EQ(drain(*body, &error), "short");
    EXPECT_EQ(error, kBodyTruncatedError);
    EXPECT_EQ(body->error_text(error), "Message body ended early");
}

// With no length the end of the connection is the regular end of the body, so the same event that
// is a truncation under a Content-Length gives code 0 here.
TEST_F(BodyTest, ResponseWithoutLengthRunsToTheEndOfTheConnection) {
    HttpRequest get = get_request();
    HttpResponse message = response("HTTP/1.0 200 OK\r\nContent-Type: text/html\r\n\r\nall of\r\nthis");
    int error = -1;
    EXPECT_EQ(drain(*message.open_body_reader(*connection_, get), &error), "all of\r\nthis");
    EXPECT_EQ(error, 0);
}

TEST_F(BodyTest, ResponsesWithoutABodyReadNothing) {
    struct Case {
        const char* method;
        const char* head;
    };
    // The announced length of 4 is just the size of "next", so a reader that trusted the header
    // over the method or the status would swallow it whole. The redirect has no such length and no
    // Content-Type.
    const Case cases[] = {
        {"HEAD", "HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\n"},
        {"GET", "HTTP/1.1 204 No Content\r\nContent-Length: 4\r\n\r\n"},
        {"GET", "HTTP/1.1 304 Not Modified\r\nContent-Length: 4\r\n\r\n"},
        {"GET", "HTTP/1.1 100 Continue\r\nContent-Length: 4\r\n\r\n"},
        {"GET", "HTTP/1.1 302 Moved\r\nConnection: keep-alive\r\nTransfer-Encoding: x\r\n\r\n"},
    };
    for (const Case& c : cases) {
        HttpRequest sent = get_request(c.method);
        load(std::string(c.head) + "next");
        HttpResponse message;
        message.read_head(*connection_);  // the last case is refused, its body must stay unread too
        EXPECT_EQ(drain(*message.open_body_reader(*connection_, sent)), "") << c.head;
        EXPECT_EQ(rest(), "next") << c.head;
    }
}

// Sizes are hexadecimal, so 19 announces 25 bytes. Blanks and anything from the semicolon on are
// skipped in a size line. The trailer lines belong to the body and are consumed up to their empty
// line, or they would be taken for the start of the next response.
TEST_F(BodyTest, ChunkedBodyWithExtensionsAndTrailer) {
    HttpRequest get = get_request();
    HttpResponse message = response(
        "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
        "5;name=value\r\nhello\r\n"
        "19 \r\n, this chunk is 25 bytes.\r\n"
        "0 ; last\r\nExpires: never\r\nX-Trailer: 1\r\n\r\n"
        "HTTP/1.1 200 OK\r\n");
    auto body = message.open_body_reader(*connection_, get);
    int error = -1;
    EXPECT_EQ(drain(*body, &error), "hello, this chunk is 25 bytes.");
    EXPECT_EQ(error, 0);
    EXPECT_EQ(rest(), "HTTP/1.1 200 OK\r\n");
}

// Unlike a head, chunk lines may still end at a lone CR: the proxy writes the body out in
// its own framing, so no next hop reads them.
TEST_F(BodyTest, ChunkLinesMayEndAtALoneCr) {
    // The size line, the end of the data and the last chunk line each end at a lone CR. The CR LF
    // after them must count as one empty line: taken as two line ends, it would leave the LF in
    // front of "next".
    load("5\rhello\r0\r\r\nnext");
    ChunkedDecoder decoder(connection_.get());
    int error = -1;
    EXPECT_EQ(drain(decoder, &error), "hello");
    EXPECT_EQ(error, 0);
    EXPECT_TRUE(decoder.complete());
    EXPECT_EQ(rest(), "next");
}

// Data that came before the fault is still delivered, and complete() stays false. The truncated
// bodies stop at successive stages, and even a last chunk is not enough without the empty line
// after it. The bad ones have a wrong data end or a size line that is empty, signed, not
// hexadecimal, followed by junk, or beyond 64 bits.
TEST_F(BodyTest, BrokenChunkedBodiesAreErrors) {
    struct Case {
        const char* body;
        const char* data;
        int error;
    };
    const Case cases[] = {
        {"5\r\nhel", "hel", kBodyTruncatedError},
        {"5\r\nhello", "hello", kBodyTruncatedError},
        {"5\r\nhello\r\n", "hello", kBodyTruncatedError},
        {"5\r\nhello\r\n0\r\n", "hello", kBodyTruncatedError},
        {"5\r\nhello\r\n0\r\nTrailer: x\r\n", "hello", kBodyTruncatedError},
        {"", "", kBodyTruncatedError},
        {"5\r\nhelloXY\r\n0\r\n\r\n", "hello", kBadChunkError},
        {"zz\r\nhello\r\n0\r\n\r\n", "", kBadChunkError},
        {"\r\nhello\r\n0\r\n\r\n", "", kBadChunkError},
        {"5 x\r\nhello\r\n0\r\n\r\n", "", kBadChunkError},
        {"-5\r\nhello\r\n0\r\n\r\n", "", kBadChunkError},
        {"10000000000000000\r\nhello\r\n", "", kBadChunkError},
    };
    for (const Case& c : cases) {
        load(c.body);
        ChunkedDecoder decoder(connection_.get());
        int error = 0;
        EXPECT_EQ(drain(decoder, &error), c.data) << c.body;
        EXPECT_EQ(error, c.error) << c.body;
        EXPECT_FALSE(decoder.complete()) << c.body;
        EXPECT_FALSE(decoder.error_text(error).empty());
    }
    // After the 5 data bytes come kMaxHeadLine + 5 more with no line end, so the search for one
    // has to give up. The read that returns the data already leaves the error set, with no further
    // read needed.
    load("5\r\n" + std::string(kMaxHeadLine + 10, 'x'));
    ChunkedDecoder long_line(connection_.get());
    char byte[8];
    EXPECT_EQ(long_line.read(byte, 5), 5u);
    EXPECT_EQ(long_line.error_code(), kBadChunkError);
}

TEST_F(BodyTest, ChunkedNameIsRecognisedInAnyCase) {
    HttpRequest message = request("POST / HTTP/1.1\r\nTransfer-Encoding: CHUNKED\r\n\r\n3\r\nabc\r\n0\r\n\r\n");
    int error = -1;
    EXPECT_EQ(drain(*message.open_body_reader(*connection_), &error), "abc");
    EXPECT_EQ(error, 0);
}

// The head is put together by hand, so the framing check in read_head never runs and
// open_body_reader has to refuse on its own. It still returns a usable reader, which spares
// callers a null check.
TEST_F(BodyTest, AmbiguousHeadGivesAReaderOfNothingWithAnError) {
    HttpRequest message;
    message.parse_start_line("POST / HTTP/1.1");
    message.add_header("Content-Length", "3");
    message.add_header("Transfer-Encoding", "chunked");
    load("3\r\nabc\r\n0\r\n\r\n");
    auto body = message.open_body_reader(*connection_);
    int error = 0;
    EXPECT_EQ(drain(*body, &error), "");
    EXPECT_EQ(error, kBadFramingError);
    EXPECT_EQ(body->error_text(error), "Ambiguous message framing");
}

// 5000000000 does not fit in 32 bits. The first read gets the 3 bytes there are and leaves
// 4999999997 to come, which is why the next read of 0 counts as a truncation.
TEST_F(BodyTest, LengthsBeyond32Bits) {
    load("abc");
    ContentLengthReader huge(connection_.get(), 5000000000LL);
    char buffer[8];
    EXPECT_EQ(huge.read(buffer, sizeof buffer), 3u);
    EXPECT_EQ(huge.remaining(), 5000000000LL - 3);
    EXPECT_EQ(huge.read(buffer, sizeof buffer), 0u);
    EXPECT_EQ(huge.error_code(), kBodyTruncatedError);
}

// window_bits follows zlib's convention: 15 gives a zlib header, 31 a gzip header and -15 raw
// deflate data. Even empty input compresses to some bytes, so an empty result means a failure.
std::string compress(const std::string& data, int window_bits) {
    std::string out = test::zlib_compress(data, window_bits);
    EXPECT_FALSE(out.empty());
    return out;
}

TEST_F(BodyTest, ContentCodingsAreInflated) {
    std::string page;
    // This makes 7890 bytes of page, so the inflater has to keep its state over many small reads.
    for (int i = 0; i < 500; ++i) page += "<p>line " + std::to_string(i) + "</p>\n";
    struct Case {
        const char* coding;
        int window_bits;
        bool inflated;
    };
    // The name "deflate" is used for data with and without a zlib header, and both must inflate. A
    // coding with a parameter is not recognised, so those bytes come through as they were sent.
    const Case cases[] = {
        {"gzip", 31, true},          {"GZIP", 31, true},          {"x-gzip", 31, true},
        {"deflate", 15, true},       {"Deflate", -15, true},      {"gzip; q=1", 31, false},
        {"identity", 31, false},
    };
    HttpRequest get = get_request();
    for (const Case& c : cases) {
        std::string encoded = compress(page, c.window_bits);
        // Content-Length counts the encoded bytes. The inflater must take its input through that
        // limit, or it would read into "next".
        HttpResponse message = response(std::string("HTTP/1.1 200 OK\r\nContent-Encoding: ") + c.coding +
                                        "\r\nContent-Length: " + std::to_string(encoded.size()) + "\r\n\r\n" +
                                        encoded + "next");
        int error = -1;
        EXPECT_EQ(drain(*message.open_body_reader(*connection_, get), &error), c.inflated ? page : encoded)
            << c.coding;
        EXPECT_EQ(error, 0) << c.coding;
        EXPECT_EQ(rest(), "next") << c.coding;
    }
}

TEST_F(BodyTest, ChunkedGzipBodyIsDecodedThenInflated) {
    std::string encoded = compress("hello, world", 31);
    std::string chunked;
    // Pieces of 4 bytes split even the 10-byte gzip header over three chunks, so the inflater
    // cannot count on seeing it in one read.
    for (size_t i = 0; i < encoded.size(); i += 4) {
        std::string piece = encoded.substr(i, 4);
        char size[8];
        std::snprintf(size, sizeof size, "%zx", piece.size());
        chunked += std::string(size) + "\r\n" + piece + "\r\n";
    }
    HttpRequest get = get_request();
    HttpResponse message =
        response("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nContent-Encoding: gzip\r\n\r\n" + chunked + "0\r\n\r\n");
    EXPECT_EQ(drain(*message.open_body_reader(*connection_, get)), "hello, world");
}

// The low four bits of the first byte must be 8, and the two bytes read as one number must divide
// by 31. For example 0x789c is 30876, or 31 times 996, while 0x789d is one more and fails. The
// pair 0x1f 0x8b starts gzip data.
TEST(DeflateBodyReaderTest, TellsZlibHeadersApart) {
    EXPECT_TRUE(DeflateBodyReader::is_zlib_header(0x78, 0x9c));
    EXPECT_TRUE(DeflateBodyReader::is_zlib_header(0x78, 0xda));
    EXPECT_TRUE(DeflateBodyReader::is_zlib_header(0x78, 0x01));
    EXPECT_FALSE(DeflateBodyReader::is_zlib_header(0x78, 0x9d));
    EXPECT_FALSE(DeflateBodyReader::is_zlib_header(0x1f, 0x8b));
    EXPECT_FALSE(DeflateBodyReader::is_zlib_header(0xf8, 0x1b));  // window beyond 32 KiB
}

// Telling the header apart takes two bytes. With none or one the reader must still come to an end
// and return 0.
TEST(DeflateBodyReaderTest, BodiesShorterThanAHeader) {
    for (const std::string& body : {std::string(), std::string("\x03", 1)}) {
        DeflateBodyReader reader(new StringStream(body));
        char buffer[16];
        EXPECT_EQ(reader.read(buffer, sizeof buffer), 0u);
    }
}

// Small writes wait inside the encoder: 100 bytes show up only when it is destroyed, while 300 go
// out at once. Sizes are written in upper case hexadecimal without leading zeros, so 100 becomes
// 64 and 300 becomes 12C.
TEST(ChunkedEncoderTest, ChunksAndTheLastChunk) {
    struct Case {
        std::string first_write;
        std::string written_before_end;
        std::string complete;
    };
    const std::string hundred(100, 'a');
    const std::string three_hundred(300, 'b');
    const Case cases[] = {
        {hundred, "", "64\r\n" + hundred + "\r\n0\r\n\r\n"},
        {three_hundred, "12C\r\n" + three_hundred + "\r\n", "12C\r\n" + three_hundred + "\r\n0\r\n\r\n"},
        {"", "", "0\r\n\r\n"},
    };
    for (const Case& c : cases) {
        StringStream out;
        {
            // The inner scope matters, because the destructor is what sends the waiting bytes and
            // the last chunk. With nothing written, the last chunk alone goes out.
            ChunkedEncoder encoder(&out);
            if (!c.first_write.empty()) {
                EXPECT_EQ(encoder.write(c.first_write.data(), c.first_write.size()), c.first_write.size());
            }
            EXPECT_EQ(out.text(), c.written_before_end);
        }
        EXPECT_EQ(out.text(), c.complete);
    }
}

TEST(ChunkedEncoderTest, FlushSendsWhatWaitsAndTheDecoderReadsItBack) {
    StringStream out;
    {
        ChunkedEncoder encoder(&out);
        encoder.write("abc", 3);
        EXPECT_TRUE(encoder.flush());
        EXPECT_EQ(out.text(), "3\r\nabc\r\n");
        // Nothing waits at this second flush, so it must write nothing. A chunk of size 0 would
        // end the body, and the decoder below would stop after "abc".
        EXPECT_TRUE(encoder.flush());
        std::string big(1000, 'z');
        for (int i = 0; i < 5; ++i) encoder.write(big.data(), big.size());
        encoder.write("end", 3);
    }
    StringStream in(out.text());
    ChunkedDecoder decoder(&in);
    std::string text;
    EXPECT_TRUE(read_stream_to_string(decoder, text));
    // Only the joined text is compared, so the encoder is free to place its chunk borders anywhere
    // in these 5006 bytes.
    EXPECT_EQ(text, "abc" + std::string(5000, 'z') + "end");
    EXPECT_TRUE(decoder.complete());
}

// Chunk framing needs both the header, in any case, and a request whose response has a body. For
// HEAD the bytes pass through unframed and no last chunk is added.
TEST(BodyWriterTest, ChunkedOnlyWhenTheHeadSaysSo) {
    HttpRequest get;
    get.parse_start_line("GET / HTTP/1.1");
    HttpRequest head;
    head.parse_start_line("HEAD / HTTP/1.1");
    HttpResponse chunked;
    chunked.add_header("Transfer-Encoding", "Chunked");
    HttpResponse plain;
    struct Case {
        const HttpResponse* message;
        const HttpRequest* request;
        const char* expected;
    };
    const Case cases[] = {
        {&chunked, &get, "2\r\nhi\r\n0\r\n\r\n"},
        {&chunked, &head, "hi"},
        {&plain, &get, "hi"},
    };
    for (const Case& c : cases) {
        StringStream out;
        {
            // The writer has to be gone before the text is compared, since its destruction adds
            // the last chunk.
            auto writer = c.message->open_body_writer(out, *c.request);
            writer->write("hi", 2);
        }
        EXPECT_EQ(out.text(), c.expected);
        EXPECT_EQ(out.text().size(), out.size());  // the stream below stays open
    }
}

}  // namespace
}  // namespace vesk
