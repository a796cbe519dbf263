/*
 * Checks how request and response heads are parsed, edited, judged and written back, along with
 * the status and content type tables around them. Heads go in as text through read_head or are put
 * together with add_header. The second way skips the checks made while reading, so tests use it to
 * look at single accessors with values that a read would refuse. A message may be read into again,
 * and each read replaces what the one before left behind, its error included.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/io/buffered_stream.h"
#include "foundation/io/string_stream.h"
#include "foundation/web/content_kind.h"
#include "foundation/web/http_request.h"
#include "foundation/web/http_response.h"
#include "foundation/web/http_status.h"
#include "foundation/web/url.h"

namespace vesk {
namespace {

// Reads a head from text; rest gets what the stream still holds after it.
template <typename Message>
bool read_from(Message& message, const std::string& text, std::string* rest = nullptr) {
    // The rest is read even after a refusal, and the return value is that of read_head alone. The
    // stream has no buffer here, so these tests take the byte by byte path.
    StringStream stream(text);
    bool result = message.read_head(stream);
    if (rest) read_stream_to_string(stream, *rest);
    return result;
}

// Gives the start line, the header lines and the closing empty line, so the result can be compared
// with the text of a whole head.
std::string written(const HttpMessage& message) {
    StringStream out;
    EXPECT_TRUE(message.write_head(out));
    return out.text();
}

TEST(HttpHeadTest, BrowserRequestRoundTripsByteForByte) {
    const std::string head =
        "GET http://www.example.com/path/page.html?q=1&r=two HTTP/1.1\r\n"
        "Host: www.example.com\r\n"
        "User-Agent: Mozilla/5.0 (X11; Linux x86_64; rv:121.0) Gecko/20100101 Firefox/121.0\r\n"
        "Accept: text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8\r\n"
        "accept-language: en-US,en;q=0.5\r\n"
        "Cookie: a=1\r\n"
        "X-Odd-CASE: kept\r\n"
        "Cookie: b=2\r\n"
        "Proxy-Connection: keep-alive\r\n"
        "\r\n";
    HttpRequest request;
    std::string rest;
    ASSERT_TRUE(read_from(request, head + "BODY", &rest));
    EXPECT_EQ(rest, "BODY");
    EXPECT_EQ(request.method, "GET");
    // The target is kept exactly as received, and the parts in url are parsed from it alongside.
    EXPECT_EQ(request.target, "http://www.example.com/path/page.html?q=1&r=two");
    EXPECT_EQ(request.url.host(), "www.example.com");
    EXPECT_EQ(request.url.path(), "/path/page.html");
    EXPECT_EQ(request.major, 1);
    EXPECT_EQ(request.minor, 1);
    // Repeated names are grouped under their first place, so the two Cookie lines come out
    // together; everything else is exactly as received.
    const std::string grouped =
        "GET http://www.example.com/path/page.html?q=1&r=two HTTP/1.1\r\n"
        "Host: www.example.com\r\n"
        "User-Agent: Mozilla/5.0 (X11; Linux x86_64; rv:121.0) Gecko/20100101 Firefox/121.0\r\n"
        "Accept: text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8\r\n"
        "accept-language: en-US,en;q=0.5\r\n"
        "Cookie: a=1\r\n"
        "Cookie: b=2\r\n"
        "X-Odd-CASE: kept\r\n"
        "Proxy-Connection: keep-alive\r\n"
        "\r\n";
    EXPECT_EQ(written(request), grouped);
    // Lookups ignore case, while the output above kept the spelling that was received.
    EXPECT_EQ(request.header("ACCEPT-LANGUAGE"), "en-US,en;q=0.5");
    EXPECT_EQ(request.header("x-odd-case"), "kept");
}

// The two Set-Cookie lines already stand together, so grouping moves nothing and the output equals
// the input.
TEST(HttpHeadTest, ResponseRoundTripsByteForByte) {
    const std::string head =
        "HTTP/1.1 200 OK\r\n"
        "Date: Sat, 26 Dec 2026 11:00:00 GMT\r\n"
        "Content-Type: text/html; charset=UTF-8\r\n"
        "Set-Cookie: a=1; Path=/\r\n"
        "Set-Cookie: b=2; Path=/\r\n"
        "Content-Length: 1234\r\n"
        "\r\n";
    HttpResponse response;
    ASSERT_TRUE(read_from(response, head));
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.reason, "OK");
    EXPECT_EQ(response.content_length(-1), 1234);
    EXPECT_EQ(written(response), head);
}

// The second line adds a value to the node made by the first, so its own spelling HOST is lost.
// header() returns the first value only; the others have to be taken from the node. Writing gives
// each value a line of its own.
TEST(HttpHeadTest, RepeatedNameKeepsTheFirstSpellingAndAllValues) {
    HttpRequest request;
    ASSERT_TRUE(read_from(request, "GET / HTTP/1.1\r\nHost: a\r\nHOST: b\r\n\r\n"));
    ASSERT_EQ(request.header_order().size(), 1u);
    const HeaderNode* host = request.find_header("host");
    ASSERT_NE(host, nullptr);
    EXPECT_EQ(host->name, "Host");
    ASSERT_EQ(host->values.size(), 2u);
    EXPECT_EQ(host->value(1), "b");
    EXPECT_EQ(request.header("Host"), "a");
    EXPECT_EQ(written(request), "GET / HTTP/1.1\r\nHost: a\r\nHost: b\r\n\r\n");
}

// The folded line before the first header has nothing to continue and is dropped, as is the line
// without a colon. The folded line after X-Long becomes a second value, trimmed to "two", and is
// written back as a separate X-Long line. Output always puts one blank after the colon, which is
// why "X-B:tight" changes.
TEST(HttpHeadTest, LinesWithoutColonAndFoldedLines) {
    HttpRequest request;
    ASSERT_TRUE(read_from(request,
                          "GET / HTTP/1.0\r\n\tbefore any header\r\nX-A : spaced\r\nX-Long: one\r\n\t two \r\n"
                          "no colon here\r\nX-B:tight\r\n\r\n"));
    EXPECT_EQ(request.find_header("X-A"), nullptr);  // the name keeps its blank
    EXPECT_EQ(request.header("X-A "), "spaced");
    const HeaderNode* folded = request.find_header("x-long");
    ASSERT_NE(folded, nullptr);
    ASSERT_EQ(folded->values.size(), 2u);
    EXPECT_EQ(folded->value(1), "two");
    EXPECT_EQ(request.header("X-B"), "tight");
    EXPECT_EQ(written(request), "GET / HTTP/1.0\r\nX-A : spaced\r\nX-Long: one\r\nX-Long: two\r\nX-B: tight\r\n\r\n");
}

// Both kinds of line end may be mixed in one head, and an LF right after another is the empty line
// that ends it.
TEST(HttpHeadTest, LineEndsMayBeBareLf) {
    HttpRequest request;
    std::string rest;
    ASSERT_TRUE(read_from(request, "GET / HTTP/1.1\nA: 1\r\nB: 2\n\nrest", &rest));
    EXPECT_EQ(request.header("A"), "1");
    EXPECT_EQ(request.header("B"), "2");
    EXPECT_EQ(rest, "rest");
}

// A next hop may take a lone CR for no line end at all, and so read one header (or a longer
// start line) where this reader would read two lines: such a head is refused.
TEST(HttpHeadTest, ALoneCrInTheHeadRefusesIt) {
    // The lone CR stands in turn inside a header line, at the end of the start line, at the start
    // of a line after the closing empty line was reached or nearly so, and as the very last byte.
    const char* const heads[] = {
        "GET / HTTP/1.1\r\nX-A: 1\rHost: other\r\n\r\n",
        "GET / HTTP/1.1\rHost: other\r\n\r\n",
        "GET / HTTP/1.1\r\nX-A: 1\r\n\rGET /next HTTP/1.1\r\n\r\n",
        "GET / HTTP/1.1\r\nX-A: 1\r",
    };
    for (const char* head : heads) {
        for (bool buffered : {false, true}) {
            SCOPED_TRACE(::testing::Message() << head << (buffered ? " (buffered)" : ""));
            StringStream stream(head);
            BufferedStream reader(&stream, false, 16);
            HttpRequest request;
            // The cast gives both branches the common type Stream&, so the same object is read and
            // not a copy. With 16 bytes of buffer these heads also cross its border.
            EXPECT_FALSE(request.read_head(buffered ? static_cast<Stream&>(reader) : stream));
            EXPECT_EQ(request.head_error(), HeadError::lone_cr);
        }
    }
    // A first line that is no start line is body, lone CR and all.
    HttpResponse response;
    std::string rest;
    ASSERT_TRUE(read_from(response, "<p>a\rb</p>", &rest));
    // No version was sent, so the message counts as HTTP 0.9, and the line already looked at has
    // to be given back as the start of the body.
    EXPECT_EQ(response.minor, 9);
    EXPECT_EQ(rest, "<p>a\rb</p>");
}

// The first line has to be read to see that it is no status line, and must then come out of the
// stream again unchanged. This holds even when that line is empty. Status 200 is assumed.
TEST(HttpHeadTest, ResponseWithoutStatusLineIsHttp09AndKeepsItsFirstLine) {
    for (const char* body : {"<html>hello\r\nmore", "\r\nafter an empty line"}) {
        StringStream stream(body);
        BufferedStream reader(&stream, false);
        HttpResponse response;
        ASSERT_TRUE(response.read_head(reader)) << body;
        EXPECT_EQ(response.major, 0);
        EXPECT_EQ(response.minor, 9);
        EXPECT_EQ(response.status, 200);
        EXPECT_TRUE(response.header_order().empty());
        std::string rest;
        read_stream_to_string(reader, rest);
        EXPECT_EQ(rest, body);
    }
    // A request gets no such reading: the call succeeds, but method stays empty and the version is
    // 0.0 and not 0.9. A true result therefore does not mean that the request can be used.
    HttpRequest request;
    ASSERT_TRUE(read_from(request, "garbage\r\n"));
    EXPECT_EQ(request.method, "");
    EXPECT_EQ(request.major, 0);
    EXPECT_EQ(request.minor, 0);
}

TEST(HttpHeadTest, StatusLines) {
    struct Case {
        const char* line;
        int major, minor, status;
        const char* reason;
        const char* rewritten;
    };
    // The reason is everything after the blank that follows the status, with inner and trailing
    // blanks kept. A missing reason still leaves that blank in the output, and a missing version
    // number is read and written as 0.0.
    const Case cases[] = {
        {"HTTP/1.1 404 Not Found", 1, 1, 404, "Not Found", "HTTP/1.1 404 Not Found"},
        {"HTTP/1.0 200", 1, 0, 200, "", "HTTP/1.0 200 "},
        {"HTTP/1.1 500 Very  bad thing ", 1, 1, 500, "Very  bad thing ", "HTTP/1.1 500 Very  bad thing "},
        {"HTTP/ 302 Moved", 0, 0, 302, "Moved", "HTTP/0.0 302 Moved"},
    };
    for (const Case& c : cases) {
        HttpResponse response;
        response.parse_start_line(c.line);
        EXPECT_EQ(response.major, c.major) << c.line;
        EXPECT_EQ(response.minor, c.minor) << c.line;
        EXPECT_EQ(response.status, c.status) << c.line;
        EXPECT_EQ(response.reason, c.reason) << c.line;
        EXPECT_EQ(response.start_line(), c.rewritten) << c.line;
    }
}

TEST(HttpHeadTest, RequestLines) {
    struct Case {
        const char* line;
        const char* method;
        const char* target;
        int major, minor;
    };
    // The line is split at single blanks, so a doubled one gives an empty target and no usable
    // version. Words after the version are ignored, the method keeps its case, and a version
    // number that is too large stops at 999999999 instead of overflowing.
    const Case cases[] = {
        {"GET /index.html HTTP/1.1", "GET", "/index.html", 1, 1},
        {"CONNECT www.example.com:443 HTTP/1.0", "CONNECT", "www.example.com:443", 1, 0},
        {"get / HTTP/1.1", "get", "/", 1, 1},
        {"GET /", "GET", "/", 0, 0},
        {"GET  / HTTP/1.1", "GET", "", 0, 0},  // two blanks: the target is empty
        {"GET / HTTP/1.1 extra", "GET", "/", 1, 1},
        {"GET / HTTP/99999999999999.1", "GET", "/", 999999999, 1},
    };
    for (const Case& c : cases) {
        HttpRequest request;
        request.parse_start_line(c.line);
        EXPECT_EQ(request.method, c.method) << c.line;
        EXPECT_EQ(request.target, c.target) << c.line;
        EXPECT_EQ(request.major, c.major) << c.line;
        EXPECT_EQ(request.minor, c.minor) << c.line;
    }
    HttpRequest request;
    request.parse_start_line("GET http://a.example/x HTTP/1.1");
    // Once a URL is set, the start line is built from it and the received target is no longer
    // written.
    request.set_url(Url("/y", false));
    EXPECT_EQ(request.start_line(), "GET /y HTTP/1.1");
}

// Values are split at commas and trimmed, empty items are skipped, and names match in any case, so
// " x-secret ,,X-OTHER " removes both extra headers. Names that delimit or describe the body,
// Host, and Connection itself stay even when listed, because dropping a length or a coding would
// change how the next reader takes the body.
TEST(HttpHeadTest, ConnectionListedHeadersAreRemovedButFramingAndHostStay) {
    struct Case {
        std::vector<std::string> connection;  // the values of Connection
        const char* left;                      // the names that stay, in order
    };
    const Case cases[] = {
        {{"close, X-Secret"}, "Connection Host Content-Length Transfer-Encoding Content-Encoding X-Other"},
        {{" x-secret ,,X-OTHER ", "close"}, "Connection Host Content-Length Transfer-Encoding Content-Encoding"},
        {{"Host, Content-Length", "transfer-encoding;x", "CONTENT-ENCODING, Connection"},
         "Connection Host Content-Length Transfer-Encoding Content-Encoding X-Secret X-Other"},
        {{"keep-alive"}, "Connection Host Content-Length Transfer-Encoding Content-Encoding X-Secret X-Other"},
        {{}, "Host Content-Length Transfer-Encoding Content-Encoding X-Secret X-Other"},
    };
    for (const Case& c : cases) {
        HttpRequest request;
        // An empty list adds no Connection header at all, which is why that name is missing from
        // the last expected result.
        for (const std::string& value : c.connection) request.add_header("Connection", value);
        for (const char* name : {"Host", "Content-Length", "Transfer-Encoding", "Content-Encoding", "X-Secret",
                                 "X-Other"}) {
            request.add_header(name, "v");
        }
        request.remove_connection_listed_headers();
        std::string left;
        // Joining the names in header order checks the order of those that stay as well as which
        // ones they are.
        for (const auto& node : request.header_order()) left += (left.empty() ? "" : " ") + node->name;
        EXPECT_EQ(left, c.left) << ::testing::PrintToString(c.connection);
    }
}

TEST(HttpHeadTest, HeaderEditingKeepsPlaceAndName) {
    HttpResponse response;
    response.add_header("Content-Type", "text/plain");
    response.add_header("X-Two", "1");
    response.add_header("x-two", "2");
    response.add_header("Server", "s");
    // Setting replaces both values by one but keeps the position and the first spelling, so the
    // output says X-Two.
    response.set_header("X-TWO", "only");
    EXPECT_EQ(written(response), "HTTP/1.0 200 \r\nContent-Type: text/plain\r\nX-Two: only\r\nServer: s\r\n\r\n");
    response.remove_header("content-type");
    response.remove_header("missing");
    EXPECT_EQ(written(response), "HTTP/1.0 200 \r\nX-Two: only\r\nServer: s\r\n\r\n");
    EXPECT_EQ(response.header("Missing", "fallback"), "fallback");
    // The header now exists but has no value, so header() gives the fallback just as for a missing
    // name. Such a header also writes no line, as the text of the copy below shows.
    response.get_or_create_header("Empty");
    EXPECT_EQ(response.header("Empty", "fallback"), "fallback");

    // The copy must own its headers, because clearing the original right after may not change it.
    HttpResponse copy(response);
    response.clear_headers();
    EXPECT_EQ(response.find_header("Server"), nullptr);
    EXPECT_EQ(copy.header("server"), "s");
    EXPECT_EQ(written(copy), "HTTP/1.0 200 \r\nX-Two: only\r\nServer: s\r\n\r\n");
}

// Each CR and each LF turns into one blank on writing, in names as well as in values. The CR LF in
// Location therefore becomes two blanks, and the text after it stays part of the same header.
TEST(HttpHeadTest, LineBreaksPutIntoAHeadCannotAddLines) {
    HttpResponse response;
    response.set_status(302);
    response.add_header("Location", "http://a/\r\nSet-Cookie: evil=1");
    response.add_header("X\nInjected", "v");
    EXPECT_EQ(written(response),
              "HTTP/1.0 302 Moved\r\nLocation: http://a/  Set-Cookie: evil=1\r\nX Injected: v\r\n\r\n");
}

TEST(HttpHeadTest, ManyHeadersStayFindable) {
    HttpRequest request;
    for (int i = 0; i < 100; ++i) request.add_header("X-Header-" + std::to_string(i), std::to_string(i));
    // Removing every second header shifts the positions of those behind it. The loop below checks
    // that lookups still find the 50 odd ones and no longer find the even ones.
    for (int i = 0; i < 100; i += 2) request.remove_header("x-header-" + std::to_string(i));
    ASSERT_EQ(request.header_order().size(), 50u);
    for (int i = 0; i < 100; ++i) {
        EXPECT_EQ(request.find_header("X-HEADER-" + std::to_string(i)) != nullptr, i % 2 == 1) << i;
    }
    EXPECT_EQ(request.header_order().front()->name, "X-Header-1");
}

// Only the start of the value is compared, so "keep-alive, Upgrade" equals "Keep-Alive" here. A
// missing header counts as empty text, and an empty prefix matches that, so this is no test for
// whether a header is there.
TEST(HttpHeadTest, HeaderEqualsIsACaseInsensitivePrefixTest) {
    HttpRequest request;
    request.add_header("Connection", "keep-alive, Upgrade");
    request.add_header("Transfer-Encoding", "chunked");
    EXPECT_TRUE(request.header_equals("connection", "Keep-Alive"));
    EXPECT_TRUE(request.header_equals("Transfer-Encoding", "Chunked"));
    EXPECT_FALSE(request.header_equals("Connection", "Close"));
    EXPECT_TRUE(request.header_equals("Missing", ""));
}

// The number is taken from the front of the value and ends at the first other character: "12abc"
// gives 12 and "abc" gives 0. An empty value gives the fallback, as a missing header does, and one
// that is too large stops at INT64_MAX. read_head refuses several of these forms, so callers that
// fill in headers themselves must expect negative results.
TEST(HttpHeadTest, ContentLengthIsReadLeniently) {
    struct Case {
        const char* value;
        int64_t length;
    };
    const Case cases[] = {
        {"010", 10}, {"12abc", 12}, {"abc", 0}, {"-5", -5}, {"+7", 7}, {"", 99},
        {"8589934592", 8589934592LL}, {"99999999999999999999999", INT64_MAX},
    };
    for (const Case& c : cases) {
        HttpResponse response;
        response.add_header("Content-Length", c.value);
        EXPECT_EQ(response.content_length(99), c.length) << c.value;
    }
    EXPECT_EQ(HttpResponse().content_length(99), 99);
}

TEST(HttpHeadTest, KeepAliveAndBodyDelimiting) {
    struct Case {
        const char* head;
        bool keep_alive;
        bool needs_close;
    };
    const Case cases[] = {
        {"HTTP/1.0 200 OK\r\nConnection: KEEP-alive\r\nContent-Length: 3\r\n\r\n", true, false},
        {"HTTP/1.0 200 OK\r\nConnection: Keep-Alive\r\n\r\n", false, true},
        {"HTTP/1.0 200 OK\r\nContent-Length: 3\r\n\r\n", false, false},
        {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n", true, false},
        {"HTTP/1.1 200 OK\r\nConnection: close, TE\r\nContent-Length: 3\r\n\r\n", false, false},
        {"HTTP/1.1 304 Not Modified\r\n\r\n", true, false},
        {"HTTP/1.1 200 OK\r\n\r\n", false, true},
    };
    for (const Case& c : cases) {
        HttpResponse response;
        ASSERT_TRUE(read_from(response, c.head)) << c.head;
        EXPECT_EQ(response.keep_alive(), c.keep_alive) << c.head;
        EXPECT_EQ(response.needs_close(), c.needs_close) << c.head;
    }
    HttpRequest request;
    ASSERT_TRUE(read_from(request, "GET / HTTP/1.1\r\nConnection: CLOSE, foo\r\n\r\n"));
    EXPECT_FALSE(request.keep_alive());
    // This reads into the same request again, so the CLOSE from the first head must be gone.
    // Proxy-Connection counts like Connection here.
    ASSERT_TRUE(read_from(request, "GET / HTTP/1.0\r\nProxy-Connection: keep-alive\r\n\r\n"));
    EXPECT_TRUE(request.keep_alive());
    // The major numbers are compared first, then the minor ones, and the result is -1, 0 or 1.
    EXPECT_EQ(http_version_compare(1, 1, 1, 0), 1);
    EXPECT_EQ(http_version_compare(0, 9, 1, 0), -1);
    EXPECT_EQ(http_version_compare(2, 0, 2, 0), 0);
}

// This is the length to assume when the head gives none: 0 for a redirect without a Content-Type,
// and -1, for unknown, once it has one. A 200 is unknown even without a type.
TEST(HttpHeadTest, DefaultBodyLength) {
    HttpResponse keep;
    ASSERT_TRUE(read_from(keep, "HTTP/1.1 302 Moved\r\nTransfer-Encoding: chunked\r\n\r\n"));
    EXPECT_EQ(keep.default_body_length(), 0);
    keep.add_header("Content-Type", "text/html");
    EXPECT_EQ(keep.default_body_length(), -1);
    HttpResponse ok;
    ASSERT_TRUE(read_from(ok, "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"));
    EXPECT_EQ(ok.default_body_length(), -1);
}

TEST(HttpHeadTest, WhichResponsesHaveABody) {
    HttpRequest get;
    get.parse_start_line("GET / HTTP/1.1");
    HttpRequest head;
    head.parse_start_line("HEAD / HTTP/1.1");
    // Methods are compared with case, so "head" is not HEAD and its response has a body like that
    // of any other method.
    HttpRequest lower_head;
    lower_head.parse_start_line("head / HTTP/1.1");
    for (int status : {100, 101, 199, 200, 204, 206, 304, 404, 500}) {
        HttpResponse response;
        response.status = status;
        // Statuses below 200, and 204 and 304, never have a body, whatever the method. HEAD takes
        // it away from all the others as well.
        bool expected = status >= 200 && status != 204 && status != 304;
        EXPECT_EQ(response.has_body(get), expected) << status;
        EXPECT_EQ(response.has_body(lower_head), expected) << status;
        EXPECT_FALSE(response.has_body(head)) << status;
    }
}

TEST(HttpHeadTest, SetStatusSetsTheReasonOnlyOnAChange) {
    HttpResponse response;
    // A new response starts with status 200, so this is a change and fills in the reason.
    response.set_status(302);
    EXPECT_EQ(response.reason, "Moved");
    response.reason = "Found it";
    // The status is already 302, so a reason that was put in by hand survives the call.
    response.set_status(302);
    EXPECT_EQ(response.reason, "Found it");
    // The table has no text for 206, so a real change puts the general text in place of the old
    // reason.
    response.set_status(206);
    EXPECT_EQ(response.reason, "Unknown error");
    EXPECT_EQ(http_status_text(407), "Proxy Authentication Required");
    EXPECT_EQ(http_status_text(413), "Request Entity Too Large");
    EXPECT_EQ(http_status_text_or_class(0), "");
    EXPECT_EQ(object_text(response), "HTTP/1.0 206 Unknown error");
}

// Heads whose body length could be read two ways are refused, so that no body can carry a
// request of its own past the proxy.
TEST(HttpHeadTest, AmbiguousFramingIsRefused) {
    // Refused are a length together with chunked in either order, lengths that differ, lengths
    // that are not plain digits or do not fit, and any Transfer-Encoding other than a single
    // chunked. A blank before the colon would hide the header from a lookup by name, so it is
    // refused for these names. In the last head the folded 6 becomes a second Content-Length value
    // and contradicts the 5.
    const char* refused[] = {
        "Content-Length: 5\r\nTransfer-Encoding: chunked\r\n",
        "Transfer-Encoding: chunked\r\nContent-Length: 5\r\n",
        "Content-Length: 5\r\nContent-Length: 6\r\n",
        "Content-Length: 5, 6\r\n",
        "Content-Length: -1\r\n",
        "Content-Length: +5\r\n",
        "Content-Length: 5abc\r\n",
        "Content-Length: \r\n",
        "Content-Length: 99999999999999999999\r\n",
        "Transfer-Encoding: gzip, chunked\r\n",
        "Transfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n",
        "Transfer-Encoding: chunked, identity\r\n",
        "Transfer-Encoding: identity\r\n",
        "Content-Length : 5\r\n",
        "Transfer-Encoding : chunked\r\n",
        "Content-Length: 5\r\n\t6\r\n",
    };
    for (const char* headers : refused) {
        HttpRequest request;
        EXPECT_FALSE(read_from(request, std::string("POST / HTTP/1.1\r\n") + headers + "\r\n")) << headers;
        EXPECT_EQ(request.head_error(), HeadError::bad_framing) << headers;
        // Responses go through the same check, so a server's head is held to the same rules as a
        // client's.
        HttpResponse response;
        EXPECT_FALSE(read_from(response, std::string("HTTP/1.1 200 OK\r\n") + headers + "\r\n")) << headers;
    }
    // Repeated lengths are accepted as long as they agree, on one line or on two. Leading zeros do
    // not make a number octal, so 010 is ten. The rule about a blank before the colon does not
    // reach other names, even one that ends in Content-Length.
    const char* accepted[] = {
        "Content-Length: 5\r\n",
        "Content-Length: 5, 5\r\n",
        "Content-Length: 5\r\nContent-Length: 5\r\n",
        "Content-Length: 010\r\n",
        "Transfer-Encoding: Chunked\r\n",
        "X-Content-Length : 5\r\n",
        "",
    };
    for (const char* headers : accepted) {
        HttpRequest request;
        EXPECT_TRUE(read_from(request, std::string("POST / HTTP/1.1\r\n") + headers + "\r\n")) << headers;
        EXPECT_EQ(request.head_error(), HeadError::none) << headers;
    }
}

// The start line, a header line and the head as a whole are limited separately, and each limit has
// its own error, so a caller can answer them differently.
TEST(HttpHeadTest, OverLongLinesAndHeadsAreRefused) {
    HttpRequest request;
    EXPECT_FALSE(read_from(request, "GET /" + std::string(kMaxHeadLine, 'a') + " HTTP/1.1\r\n\r\n"));
    EXPECT_EQ(request.head_error(), HeadError::line_too_long);

    EXPECT_FALSE(read_from(request, "GET / HTTP/1.1\r\nX: " + std::string(kMaxHeadLine, 'a') + "\r\n\r\n"));
    EXPECT_EQ(request.head_error(), HeadError::header_line_too_long);

    // Each filler line has 1012 bytes with its line end, which is within the line limit. Only the
    // sum goes over, once the loop has passed kMaxHeadSize.
    std::string many = "GET / HTTP/1.1\r\n";
    while (many.size() <= kMaxHeadSize) many += "X-Filler: " + std::string(1000, 'f') + "\r\n";
    EXPECT_FALSE(read_from(request, many + "\r\n"));
    EXPECT_EQ(request.head_error(), HeadError::head_too_long);

    // With the 3 characters of "X: " the line is exactly kMaxHeadLine long, and the CR LF is not
    // counted. The limit itself is still accepted, and the error from the read before is cleared.
    std::string line_at_limit = "X: " + std::string(kMaxHeadLine - 3, 'a');
    EXPECT_TRUE(read_from(request, "GET / HTTP/1.1\r\n" + line_at_limit + "\r\n\r\n"));
    EXPECT_EQ(request.head_error(), HeadError::none);
}

TEST(HttpHeadTest, HeadCutShortKeepsWhatCameAndAnEmptyStreamGivesFalse) {
    HttpRequest request;
    // The end of the stream also ends the head. "Acc" has no colon yet, so it is dropped like any
    // such line, and header() returns empty text for it.
    ASSERT_TRUE(read_from(request, "GET / HTTP/1.1\r\nHost: a\r\nAcc"));
    EXPECT_EQ(request.header("Host"), "a");
    EXPECT_EQ(request.header("Acc"), "");
    // False together with HeadError::none means that nothing came at all, which tells a closed
    // connection from a refused head. Host from the read before must be gone as well.
    EXPECT_FALSE(read_from(request, ""));
    EXPECT_EQ(request.head_error(), HeadError::none);
    EXPECT_TRUE(request.header_order().empty());
}

// A path whose last part has no dot is of kind 6, even when a directory before it has one, as in
// "/a.b/c". An extension that is not in the table gives 0. Extensions match in any case but MIME
// names do not, so "Text/HTML" gives 0.
TEST(ContentKindTest, Tables) {
    EXPECT_EQ(content_kind_of_path("/pics/PHOTO.JPG"), 8);
    EXPECT_EQ(content_kind_of_path("/dir/"), 6);
    EXPECT_EQ(content_kind_of_path("/readme"), 6);
    EXPECT_EQ(content_kind_of_path("/a.b/c"), 6);
    EXPECT_EQ(content_kind_of_path("/file.xyz"), 0);
    EXPECT_EQ(mime_of_path("/readme"), "");
    EXPECT_EQ(mime_of_path("/a.gif"), "image/gif");
    // The tables are not inverses of each other: mp3 maps to audio/mpeg3, but only audio/mp3 maps
    // back to a kind.
    EXPECT_EQ(mime_of_extension("mp3"), "audio/mpeg3");
    EXPECT_EQ(content_kind_of_mime("audio/mpeg3"), 0);
    EXPECT_EQ(content_kind_of_mime("audio/mp3"), 14);
    EXPECT_EQ(content_kind_of_mime("application/x-javascript"), 7);
    EXPECT_EQ(content_kind_of_mime("Text/HTML"), 0);
    EXPECT_TRUE(content_kind_is_image(12));
    EXPECT_FALSE(content_kind_is_image(13));
    EXPECT_EQ(content_kind_class(14), 3);
    // Kinds outside the table are allowed here and give fixed answers, empty text or "dat".
    EXPECT_EQ(content_kind_mime(15), "");
    EXPECT_EQ(content_kind_extension(-1), "dat");
    std::string mime;
    EXPECT_EQ(content_kind_of_path_with_mime("/x.unknown", mime), 0);
    EXPECT_EQ(mime, "*/*");
    EXPECT_EQ(content_kind_of_url(Url("http://h/a.png?x=1", false), mime), 9);
    EXPECT_EQ(mime, "image/png");
}

}  // namespace
}  // namespace vesk
