/*
 * Drives a running proxy over real sockets: a test plays the client and, in many cases, also the
 * origin through a script, then compares what both ends and the log saw. Settings and extra files
 * have to be in place before the proxy starts, and an origin whose port goes into the settings has
 * to exist before that. Scripts run beside the test body, so what they record goes through a
 * locked list, and they record a request before they answer it. A client that holds the answer can
 * therefore read the recorded request without waiting. Reusing one client connection is itself a
 * check: bytes left over from one answer would spoil the next.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "foundation/io/gzip_writer.h"
#include "foundation/io/string_stream.h"
#include "tests/support/net.h"
#include "tests/support/nginx_server.h"
#include "tests/support/vesk_instance.h"

namespace vesk::test {
namespace {

using Clock = std::chrono::steady_clock;

// The request heads (and what followed them in the same reads) that an origin received.
class Captured {
public:
    // Called from an origin's script while the test body may be reading, hence the lock here and
    // in items().
    void add(const std::string& text) {
        std::lock_guard<std::mutex> guard(lock_);
        items_.push_back(text);
    }
    // Gives a copy made under the lock, so the caller can walk it while scripts go on adding. A
    // test that waits for an entry has to call this again, since an old copy does not grow.
    std::vector<std::string> items() {
        std::lock_guard<std::mutex> guard(lock_);
        return items_;
    }
    // Goes through items() without taking the lock itself, because a std::mutex must not be locked
    // twice by one thread. With nothing recorded the result is an empty text, so a check that
    // looks for content fails normally instead of reading past an empty list.
    std::string first() {
        auto all = items();
        return all.empty() ? "" : all.front();
    }

private:
    std::mutex lock_;
    std::vector<std::string> items_;
};

// An origin that answers every request on a connection with the same bytes, up to ten
// requests per connection, and records each head it read.
ScriptedOrigin::Script answer_each(Captured& captured, const std::string& reply) {
    // The reply is copied into the script because the script outlives this call. The list is held
    // by reference, so a test has to declare its Captured before the origin; locals are destroyed
    // in reverse order, and the list then outlasts the script.
    return [&captured, reply](Connection& c) {
        for (int i = 0; i < 10; ++i) {
            std::string head = c.receive_until("\r\n\r\n", 10000);
            // A text without the empty line means that the wait ended or the peer went away before
            // a whole head arrived. It is not recorded, so counts of captured items are counts of
            // complete heads.
            if (head.find("\r\n\r\n") == std::string::npos) return;
            // Recording comes before the send. The other way round, a client could have its answer
            // and look at the list before the head is in it.
            captured.add(head);
            if (!c.send(reply)) return;
        }
    };
}

// Gives the bytes after the head as they came, chunk framing included, where response_body() gives
// the unchunked body. A response without an empty line gives the same empty text as one with an
// empty body, so tests check the status line as well.
std::string body_of(const std::string& response) {
    size_t at = response.find("\r\n\r\n");
    return at == std::string::npos ? "" : response.substr(at + 4);
}

// Without a line end, find() gives npos and the whole text is returned; an empty response gives an
// empty line, which matches no expected status.
std::string status_line(const std::string& response) { return response.substr(0, response.find("\r\n")); }

std::string gzip_of(const std::string& text) {
    StringStream out;
    {
        // The inner block destroys the writer before the text is taken. A gzip stream ends with a
        // checksum and a length that are known only after the last input byte, so a text taken
        // earlier could lack its end.
        GzipWriter writer(&out, false);
        writer.write(text.data(), text.size());
    }
    return out.text();
}

// The lines of a head that start with name + ":" (case ignored).
std::vector<std::string> header_lines(const std::string& head, const std::string& name) {
    std::vector<std::string> lines;
    // The colon belongs to the key, so a longer name with the same beginning does not match. As
    // the comparison is made at the start of the line, a search for Connection does not find
    // Proxy-Connection either.
    std::string key = lower_copy(name) + ":";
    size_t at = 0;
    while (at < head.size()) {
        size_t end = head.find("\r\n", at);
        // A last line without CR LF still counts. For "A: 1\r\nB: 2", ten bytes, the first line
        // ends at 4 and the next starts at 6; there end becomes 10 and at becomes 12, which ends
        // the loop.
        if (end == std::string::npos) end = head.size();
        std::string line = head.substr(at, end - at);
        // Lines are returned in their order and with their own letter case; only the comparison
        // uses the lowered copy. The X-Forwarded-For check depends on both.
        if (lower_copy(line).rfind(key, 0) == 0) lines.push_back(line);
        at = end + 2;
    }
    return lines;
}

// GoogleTest builds a new fixture object for each test, so remembered logins, block lists and logs
// do not pass from one test to another. The fixture does not start the proxy itself, because tests
// still have to add settings and files.
class MainRoad : public ::testing::Test {
protected:
    // A failed ASSERT here leaves only this helper, not the calling test, which then runs on
    // against a proxy that is not there. The first failure reported, with the process's error
    // output, is the one to read.
    void start_proxy(const std::vector<std::string>& lines = {}) {
        for (const auto& line : lines) proxy_.add_config(line);
        ASSERT_TRUE(proxy_.start()) << proxy_.process().stderr_text();
    }

    Connection client(const std::string& from = "") {
        Connection c;
        EXPECT_TRUE(c.connect(proxy_.port(), "127.0.0.1", from));
        return c;
    }

    // One request on a new connection; gives the raw response.
    std::string exchange(const std::string& request, const std::string& from = "") {
        Connection c = client(from);
        EXPECT_TRUE(c.send(request));
        return c.receive_response();
    }

    // The default path leaves a slash at the end, and the filter test relies on it when it appends
    // "blocked", "moved" or "hop" to the result.
    static std::string origin_url(int port, const std::string& path = "/") {
        return "http://127.0.0.1:" + std::to_string(port) + path;
    }

    VeskInstance proxy_;
};

TEST_F(MainRoad, KeptAliveClientGetsPipelinedAnswersOnOneConnection) {
    Captured captured;
    ScriptedOrigin origin(answer_each(captured, "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok"));
    start_proxy();
    Connection c = client();
    std::string one = "GET " + origin_url(origin.port(), "/one") + " HTTP/1.1\r\nHost: x\r\n\r\n";
    std::string two = "GET " + origin_url(origin.port(), "/two") + " HTTP/1.1\r\nHost: x\r\n\r\n";
    // Both requests leave before an answer is read, so the second one may already lie in the
    // proxy's buffer while the first is being served. It must be kept and answered second.
    ASSERT_TRUE(c.send(one + two));
    std::string first = c.receive_response();
    std::string second = c.receive_response();
    EXPECT_EQ(status_line(first), "HTTP/1.1 200 OK");
    EXPECT_EQ(response_body(first), "ok");
    EXPECT_EQ(status_line(second), "HTTP/1.1 200 OK");
    EXPECT_EQ(response_body(second), "ok");
    EXPECT_EQ(lower_copy(header_value(first, "Connection")), "keep-alive");
    // A third request on the same connection is still served.
    ASSERT_TRUE(c.send(one));
    EXPECT_EQ(response_body(c.receive_response()), "ok");
    auto heads = captured.items();
    // Three heads: /one, /two and the repeated /one. The checks below also show that the absolute
    // URL of the client's request line is cut down to its path for an origin.
    ASSERT_EQ(heads.size(), 3u);
    EXPECT_EQ(heads[0].rfind("GET /one HTTP/1.1\r\n", 0), 0u) << heads[0];
    EXPECT_EQ(heads[1].rfind("GET /two HTTP/1.1\r\n", 0), 0u) << heads[1];
    EXPECT_EQ(origin.connections(), 1) << "the server connection is kept for the next request";
}

TEST_F(MainRoad, Http10ClientConnectionEndsAfterItsAnswer) {
    Captured captured;
    ScriptedOrigin origin(answer_each(captured, "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok"));
    start_proxy();
    Connection c = client();
    // The client asks for Keep-Alive in so many words, so the close expected below shows that the
    // proxy does not grant it to an HTTP/1.0 client.
    ASSERT_TRUE(c.send("GET " + origin_url(origin.port()) + " HTTP/1.0\r\nConnection: Keep-Alive\r\n\r\n"));
    std::string answer = c.receive_response();
    EXPECT_EQ(body_of(answer), "ok");
    EXPECT_EQ(lower_copy(header_value(answer, "Connection")), "close");
    EXPECT_TRUE(c.is_closed_by_peer());
}

TEST_F(MainRoad, OriginReceivesTheHeadAsTheProxyPreparesIt) {
    struct Case {
        const char* name;
        std::vector<std::string> config;
        std::vector<std::string> forwarded_for;  // the X-Forwarded-For lines the origin sees
        const char* accept_encoding;
    };
    // In the plain case the client's X-Forwarded-For line stays and the proxy adds a second one
    // with the client's address; anonymize removes both. The client's "br" is replaced by the
    // codings the proxy asks for itself, or dropped when accept_compressed is false. The empty
    // text stands for a header that is not there.
    const std::vector<Case> cases = {
        {"plain", {}, {"X-Forwarded-For: 1.2.3.4", "X-Forwarded-For: 127.0.0.2"}, "gzip, deflate"},
        {"anonymize", {"anonymize = true", "accept_compressed = false"}, {}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        VeskInstance proxy;
        for (const auto& line : c.config) proxy.add_config(line);
        ASSERT_TRUE(proxy.start());
        Captured captured;
        ScriptedOrigin origin(answer_each(captured, "HTTP/1.1 204 No Content\r\n\r\n"));
        Connection conn;
        ASSERT_TRUE(conn.connect(proxy.port(), "127.0.0.1", "127.0.0.2"));
        ASSERT_TRUE(conn.send("GET " + origin_url(origin.port(), "/p/a.html?q=1") + " HTTP/1.1\r\n"
                              "Host: elsewhere.example\r\n"
                              "Proxy-Connection: keep-alive\r\n"
                              "Connection: Keep-Alive, TE\r\n"
                              "Keep-Alive: 300\r\n"
                              "Proxy-Authorization: Basic dXNlcjpwYXNz\r\n"
                              "Accept-Encoding: br\r\n"
                              "X-Forwarded-For: 1.2.3.4\r\n"
                              "X-Custom: kept\r\n\r\n"));
        EXPECT_EQ(status_line(conn.receive_response()), "HTTP/1.1 204 No Content");
        std::string head = captured.first();
        EXPECT_EQ(head.rfind("GET /p/a.html?q=1 HTTP/1.1\r\n", 0), 0u) << head;
        // The URL's host and port win over the Host line the client sent, here elsewhere.example.
        EXPECT_EQ(header_value(head, "Host"), "127.0.0.1:" + std::to_string(origin.port()));
        // These headers concern the client's connection with the proxy, so none may travel on; the
        // login in particular would otherwise be shown to the origin. X-Custom below is the
        // counter-check that ordinary headers survive.
        EXPECT_TRUE(header_lines(head, "Proxy-Connection").empty()) << head;
        EXPECT_TRUE(header_lines(head, "Connection").empty()) << head;
        EXPECT_TRUE(header_lines(head, "Keep-Alive").empty()) << head;
        EXPECT_TRUE(header_lines(head, "Proxy-Authorization").empty()) << head;
        EXPECT_EQ(header_value(head, "Accept-Encoding"), c.accept_encoding);
        EXPECT_EQ(header_lines(head, "X-Forwarded-For"), c.forwarded_for) << head;
        EXPECT_EQ(header_value(head, "X-Custom"), "kept");
        // Stopped while the origin still exists: the proxy's server connection ends with it, so
        // the script is not left waiting for a next head on a connection kept for reuse.
        proxy.stop();
    }
}

TEST_F(MainRoad, RequestBodiesAreFramedForTheOrigin) {
    Captured captured;
    ScriptedOrigin origin([&captured](Connection& c) {
        std::string data = c.receive_until("\r\n\r\n", 10000);
        // The script has to read the body by the framing the proxy chose, which differs between
        // the two methods. Answering after the head alone would record the request with its body
        // possibly missing.
        if (data.find("Transfer-Encoding") != std::string::npos) {
            while (data.find("0\r\n\r\n") == std::string::npos) {
                std::string more = c.receive_some(5000);
                if (more.empty()) break;
                data += more;
            }
        } else {
            // Head, the four bytes of its empty line and the five of "hello": with the empty line
            // at offset 60, reading goes on until 69 bytes are there.
            while (data.size() < data.find("\r\n\r\n") + 4 + 5) {
                std::string more = c.receive_some(5000);
                if (more.empty()) break;
                data += more;
            }
        }
        captured.add(data);
        c.send("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n");
    });
    start_proxy();
    for (const char* method : {"GET", "POST"}) {
        std::string answer = exchange(std::string(method) + " " + origin_url(origin.port(), "/form") +
                                      " HTTP/1.1\r\nContent-Length: 5\r\n\r\nhello");
        EXPECT_EQ(status_line(answer), "HTTP/1.1 200 OK") << method;
    }
    auto seen = captured.items();
    ASSERT_EQ(seen.size(), 2u);
    // The client sent the same Content-Length with both methods. The GET body is expected to
    // arrive chunked, as a chunk of 5 and the closing chunk of 0, without the length header; the
    // POST keeps its length and raw body. A request with both framings would be ambiguous.
    EXPECT_EQ(lower_copy(header_value(seen[0], "Transfer-Encoding")), "chunked") << seen[0];
    EXPECT_TRUE(header_lines(seen[0], "Content-Length").empty()) << seen[0];
    EXPECT_EQ(body_of(seen[0]), "5\r\nhello\r\n0\r\n\r\n");
    EXPECT_EQ(header_value(seen[1], "Content-Length"), "5") << seen[1];
    EXPECT_EQ(body_of(seen[1]), "hello");
}

TEST_F(MainRoad, RequestBodyCutShortByTheClientNeverLooksWholeToTheOrigin) {
    Captured captured;
    // Atomic because the script sets it while the test body polls it.
    std::atomic<bool> head_seen{false};
    ScriptedOrigin origin([&](Connection& c) {
        std::string head = c.receive_until("\r\n\r\n", 15000);
        head_seen = true;
        bool closed = false;
        std::string rest = c.receive_all(3000, 15000, &closed);
        // The mark turns the way the connection ended into text, so that the test body can check
        // it together with the bytes.
        captured.add(head + rest + (closed ? "<closed>" : "<open>"));
    });
    start_proxy();
    Connection c = client();
    // The chunk announces five bytes and brings three, so neither the chunk nor the body is
    // complete when the client leaves.
    ASSERT_TRUE(c.send("POST " + origin_url(origin.port(), "/up") +
                       " HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhel"));
    // The client goes once the request is on its way, however long the proxy took for that.
    for (int i = 0; i < 200 && !head_seen; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    c.close();
    // No answer tells the test that the script is done, so it polls for up to ten seconds. If
    // nothing comes, first() is empty and the check for the request line fails.
    for (int i = 0; i < 100 && captured.items().empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    std::string seen = captured.first();
    EXPECT_NE(seen.find("POST /up HTTP/1.1\r\n"), std::string::npos) << seen;
    // A chunked body is complete only with its closing chunk. The proxy must not add one for a
    // client that vanished, and has to close the connection instead, which is how the origin
    // learns that the body was cut.
    EXPECT_EQ(seen.find("0\r\n\r\n"), std::string::npos) << seen;
    EXPECT_NE(seen.find("<closed>"), std::string::npos) << seen;
}

TEST_F(MainRoad, UrlsAreCompletedFromHostOrRefused) {
    Captured captured;
    ScriptedOrigin origin(answer_each(captured, "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok"));
    start_proxy();
    std::string host = "127.0.0.1:" + std::to_string(origin.port());

    std::string answer = exchange("GET /x?y=1 HTTP/1.1\r\nHost: " + host + "\r\n\r\n");
    EXPECT_EQ(response_body(answer), "ok");
    EXPECT_EQ(captured.first().rfind("GET /x?y=1 HTTP/1.1\r\n", 0), 0u) << captured.first();

    // A missing Host and an empty one are the same case: without a host in the URL there is
    // nowhere to send the request. The connection is closed after the answer.
    for (const char* request : {"GET /x HTTP/1.1\r\n\r\n", "GET /x HTTP/1.1\r\nHost: \r\n\r\n"}) {
        Connection c = client();
        ASSERT_TRUE(c.send(request));
        std::string refused = c.receive_response();
        EXPECT_EQ(status_line(refused), "HTTP/1.1 400 Bad Request") << request;
        EXPECT_NE(refused.find("<title>HTTP Error 400: Bad Request</title>"), std::string::npos);
        EXPECT_TRUE(c.is_closed_by_peer());
    }
    EXPECT_TRUE(proxy_.wait_for_log("ERROR: Empty host name"));

    Connection c = client();
    ASSERT_TRUE(c.send("GET gopher://example.org/1 HTTP/1.1\r\nHost: example.org\r\n\r\n"));
    std::string redirect = c.receive_response();
    EXPECT_EQ(status_line(redirect), "HTTP/1.1 302 Moved");
    EXPECT_EQ(header_value(redirect, "Location"),
              "http://127.0.0.1:" + std::to_string(proxy_.port()) + "/scheme-not-supported");
    EXPECT_TRUE(c.is_closed_by_peer());
    EXPECT_TRUE(proxy_.wait_for_log("ERROR: Only HTTP and FTP URLs are supported"));
    // Only the very first request got through; the refused ones and the gopher one were answered
    // by the proxy itself.
    EXPECT_EQ(captured.items().size(), 1u);
}

TEST_F(MainRoad, AbsoluteUrlDecidesTheHostHeader) {
    Captured captured;
    ScriptedOrigin origin(answer_each(captured, "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n"));
    start_proxy();
    // The answer is not looked at, but waiting for it matters: afterwards the head is known to be
    // in the list.
    exchange("GET " + origin_url(origin.port(), "/") + " HTTP/1.1\r\nHost: other.example\r\n\r\n");
    EXPECT_EQ(header_value(captured.first(), "Host"), "127.0.0.1:" + std::to_string(origin.port()));
    auto hosts = header_lines(captured.first(), "Host");
    // One line, so the client's Host was replaced and not joined by a second one.
    EXPECT_EQ(hosts.size(), 1u);
}

TEST_F(MainRoad, OriginThatRefusesOrStaysSilent) {
    start_proxy({"server_timeout = 5"});
    // A port that nothing listens on, so the connection attempt is refused at once and the
    // time-out plays no part in this half.
    int closed_port = free_port();
    std::string refused = exchange("GET " + origin_url(closed_port) + " HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_EQ(status_line(refused), "HTTP/1.1 404 Not Found");
    EXPECT_NE(refused.find("HTTP Error 404: Not Found"), std::string::npos);
    // The bound is on the body alone, without the head: the error page has to be at least this
    // long even though its message is short.
    EXPECT_GE(body_of(refused).size(), 8192u);

    ScriptedOrigin silent([](Connection& c) {
        // Reads the request and then says nothing until the proxy gives up (at most 20 s).
        for (int i = 0; i < 40; ++i) {
            bool closed = false;
            c.receive_some(500, &closed);
            if (closed) return;
        }
    });
    Connection c = client();
    ASSERT_TRUE(c.send("GET " + origin_url(silent.port()) + " HTTP/1.1\r\nHost: x\r\n\r\n"));
    auto begun = Clock::now();
    bool closed = false;
    // Once a request has been sent on and the origin stays silent, the client gets no error page;
    // its connection simply closes.
    std::string nothing = c.receive_all(15000, 20000, &closed);
    EXPECT_TRUE(closed);
    EXPECT_EQ(nothing, "");
    // The limit lies between the proxy's five seconds and the 20 seconds after which the script
    // would leave by itself. A close within it can therefore only come from the proxy's time-out,
    // with room for a slow machine.
    EXPECT_LT(Clock::now() - begun, std::chrono::seconds(15)) << "the server time-out ends the wait";
}

TEST_F(MainRoad, AnswersWithoutBodiesKeepTheConnection) {
    Captured captured;
    ScriptedOrigin origin([&captured](Connection& c) {
        for (int i = 0; i < 10; ++i) {
            std::string head = c.receive_until("\r\n\r\n", 10000);
            if (head.find("\r\n\r\n") == std::string::npos) return;
            captured.add(head);
            // The HEAD answer announces 1000 bytes that do not follow, and the 304 gives no
            // length. A proxy that waited for a body in either case would hang or take the next
            // answer for it.
            std::string reply = head.rfind("HEAD", 0) == 0
                                    ? "HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n"
                                    : head.find("/cached") != std::string::npos
                                          ? "HTTP/1.1 304 Not Modified\r\n\r\n"
                                          : "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";
            if (!c.send(reply)) return;
        }
    });
    start_proxy();
    Connection c = client();
    ASSERT_TRUE(c.send("HEAD " + origin_url(origin.port(), "/big") + " HTTP/1.1\r\nHost: x\r\n\r\n"));
    // The last argument tells the reader that no body follows; otherwise it would wait for the
    // 1000 announced bytes.
    std::string head = c.receive_response(10000, true);
    EXPECT_EQ(status_line(head), "HTTP/1.1 200 OK");
    EXPECT_EQ(header_value(head, "Transfer-Encoding"), "");
    ASSERT_TRUE(c.send("GET " + origin_url(origin.port(), "/cached") + " HTTP/1.1\r\nHost: x\r\n\r\n"));
    std::string not_modified = c.receive_response(10000, true);
    EXPECT_EQ(status_line(not_modified), "HTTP/1.1 304 Not Modified");
    EXPECT_EQ(header_value(not_modified, "Transfer-Encoding"), "");
    ASSERT_TRUE(c.send("GET " + origin_url(origin.port(), "/after") + " HTTP/1.1\r\nHost: x\r\n\r\n"));
    std::string after = c.receive_response();
    EXPECT_EQ(status_line(after), "HTTP/1.1 200 OK") << "nothing of a body was expected before";
    EXPECT_EQ(response_body(after), "ok");
    EXPECT_EQ(captured.items().size(), 3u);
    // From 127.0.0.1 the proxy adds no X-Forwarded-For.
    EXPECT_TRUE(header_lines(captured.first(), "X-Forwarded-For").empty());
}

TEST_F(MainRoad, InterimAnswersAreDropped) {
    start_proxy();
    for (const char* interim : {"HTTP/1.1 100 Continue\r\n\r\n",
                                "HTTP/1.1 103 Early Hints\r\nLink: </a.css>; rel=preload\r\n\r\n"
                                "HTTP/1.1 100 Continue\r\n\r\n"}) {
        Captured captured;
        // The interim answers and the final one arrive together, so the proxy has to go on with
        // what it has already read. The second case has two interim answers in a row, which a
        // proxy skipping just one would not survive.
        ScriptedOrigin origin(answer_each(captured,
            std::string(interim) + "HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\ndone"));
        Connection c = client();
        ASSERT_TRUE(c.send("GET " + origin_url(origin.port()) + " HTTP/1.1\r\nHost: x\r\n\r\n"));
        std::string answer = c.receive_response();
        EXPECT_EQ(status_line(answer), "HTTP/1.1 200 OK") << interim;
        EXPECT_EQ(response_body(answer), "done") << interim;
        // A short wait for silence, since an interim answer passed on late would show up only
        // after the final one.
        EXPECT_EQ(c.receive_some(300), "") << "nothing follows the one answer";
    }
}

TEST_F(MainRoad, CompressedBodiesReachTheClientDecoded) {
    // The long run of one letter packs very small, so packed and plain lengths differ clearly, and
    // the different ending shows that the stream was decoded to its last bytes.
    std::string text = std::string(5000, 'a') + "the end";
    std::string packed = gzip_of(text);
    Captured captured;
    ScriptedOrigin origin(answer_each(captured, "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n"
                                                "Content-Encoding: gzip\r\nContent-Length: " +
                                                    std::to_string(packed.size()) + "\r\n\r\n" + packed));
    start_proxy();
    std::string answer = exchange("GET " + origin_url(origin.port(), "/a.txt") + " HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_EQ(header_value(answer, "Content-Encoding"), "");
    // The origin's length counted the packed bytes and would be wrong for the decoded text. The
    // proxy sends chunks instead of a length.
    EXPECT_EQ(header_value(answer, "Content-Length"), "");
    EXPECT_EQ(lower_copy(header_value(answer, "Transfer-Encoding")), "chunked");
    std::string body = body_of(answer);
    // Decode the chunks.
    std::string decoded;
    size_t at = 0;
    for (;;) {
        size_t line_end = body.find("\r\n", at);
        // Without this check a cut body would give npos, and the offsets below would wrap round to
        // the start of the text.
        ASSERT_NE(line_end, std::string::npos);
        size_t size = std::stoul(body.substr(at, line_end - at), nullptr, 16);
        if (size == 0) break;
        decoded += body.substr(line_end + 2, size);
        // Steps over the size line, the data and the CR LF after it. For
        // "a\r\n0123456789\r\n0\r\n\r\n" the line end is at 1, the size is 10, the data starts at
        // 3 and the next size line at 1 + 2 + 10 + 2 = 15, where the 0 ends the loop.
        at = line_end + 2 + size + 2;
    }
    EXPECT_EQ(decoded, text);
}

TEST_F(MainRoad, OldClientsGetCloseDelimitedBodies) {
    Captured captured;
    ScriptedOrigin origin(answer_each(captured, "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
                                                "3\r\nabc\r\n2\r\nde\r\n0\r\n\r\n"));
    start_proxy();
    Connection c = client();
    // HTTP/1.0 has no chunked coding, so the proxy has to take the chunks apart, "abc" and "de"
    // into "abcde", and mark the end of the body by closing.
    ASSERT_TRUE(c.send("GET " + origin_url(origin.port()) + " HTTP/1.0\r\n\r\n"));
    bool closed = false;
    std::string answer = c.receive_all(5000, 20000, &closed);
    EXPECT_TRUE(closed);
    EXPECT_EQ(header_value(answer, "Transfer-Encoding"), "") << answer;
    EXPECT_EQ(body_of(answer), "abcde");
}

TEST_F(MainRoad, BodiesCutShortByTheOriginReachTheClientCutShort) {
    struct Case {
        const char* name;
        std::string reply;
        std::string body_seen;  // what the client gets after the head, unchunked
    };
    // Three ways to break off: 10 of 100 announced bytes, a whole chunk of hex a = 10 bytes
    // without the closing chunk, and a size line that is not hex. In the last one nothing after
    // the head can be trusted as body, so the client gets none of it.
    const std::vector<Case> cases = {
        {"length", "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n0123456789", "0123456789"},
        {"chunked", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\na\r\n0123456789\r\n", "0123456789"},
        {"broken chunk", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\nabc", ""},
    };
    start_proxy();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string reply = c.reply;
        ScriptedOrigin origin([reply](Connection& conn) {
            conn.receive_until("\r\n\r\n", 10000);
            conn.send(reply);
        });
        Connection conn = client();
        ASSERT_TRUE(conn.send("GET " + origin_url(origin.port()) + " HTTP/1.1\r\nHost: x\r\n\r\n"));
        bool closed = false;
        std::string answer = conn.receive_all(5000, 20000, &closed);
        EXPECT_TRUE(closed) << "the client connection ends with the cut body";
        // Still 200, because the origin's head was good and the break shows only in the body. What
        // is left to signal the failure is the close.
        EXPECT_EQ(status_line(answer), "HTTP/1.1 200 OK");
        EXPECT_EQ(response_body(answer), c.body_seen) << answer;
        EXPECT_EQ(answer.find("0\r\n\r\n"), std::string::npos) << "no final chunk";
    }
}

TEST_F(MainRoad, TunnelsOnlyToAllowedPorts) {
    ScriptedOrigin echo([](Connection& c) {
        for (int i = 0; i < 20; ++i) {
            std::string data = c.receive_some(5000);
            // The prefix tells bytes that made the round trip from bytes merely sent back by
            // something on the way.
            if (data.empty() || !c.send("echo:" + data)) return;
        }
    });
    start_proxy({"tunnel_ports = " + std::to_string(echo.port())});
    Connection c = client();
    // The first tunnel bytes travel in the same packet as the CONNECT head.
    ASSERT_TRUE(c.send("CONNECT 127.0.0.1:" + std::to_string(echo.port()) + " HTTP/1.1\r\nHost: 127.0.0.1:" +
                       std::to_string(echo.port()) + "\r\n\r\nearly"));
    std::string head = c.receive_response(10000, true);
    EXPECT_EQ(status_line(head), "HTTP/1.0 200 OK");
    EXPECT_EQ(header_value(head, "Proxy-Agent"), "vesk/1.7.8");
    // The proxy read "early" together with the CONNECT head, so it has to hand on what is left in
    // its buffer before it relays fresh data.
    EXPECT_EQ(c.receive_until("echo:early"), "echo:early");
    ASSERT_TRUE(c.send("late"));
    EXPECT_EQ(c.receive_until("echo:late"), "echo:late");
    // Closed before the log is searched, because the tunnel has to end for its "closed." line to
    // be written.
    c.close();
    EXPECT_TRUE(proxy_.wait_for_log("INFO: Tunneling to 127.0.0.1:" + std::to_string(echo.port()) + ", user: 127.0.0.1"));
    EXPECT_TRUE(proxy_.wait_for_log("Tunnel to 127.0.0.1:" + std::to_string(echo.port()) + " closed."));

    // A port outside the list is refused, and the connection goes on.
    Connection other = client();
    ASSERT_TRUE(other.send("CONNECT 127.0.0.1:25 HTTP/1.1\r\nHost: 127.0.0.1:25\r\n\r\n"));
    EXPECT_EQ(status_line(other.receive_response()), "HTTP/1.1 400 Bad Request");
    EXPECT_TRUE(proxy_.wait_for_log("ERROR: Tunneling is disabled for port 25"));
    // Sent on the same connection as the refused request before it. A refused port, unlike a
    // malformed request, leaves the connection usable.
    ASSERT_TRUE(other.send("CONNECT 127.0.0.1:26 HTTP/1.1\r\nHost: 127.0.0.1:26\r\n\r\n"));
    EXPECT_EQ(status_line(other.receive_response()), "HTTP/1.1 400 Bad Request");
}

TEST_F(MainRoad, TunnelsToAHostWithoutDotsAndWithoutAHostHeader) {
    ScriptedOrigin echo([](Connection& c) {
        std::string data = c.receive_some(5000);
        if (!data.empty()) c.send("echo:" + data);
    });
    start_proxy({"tunnel_ports = " + std::to_string(echo.port())});
    Connection c = client();
    // The CONNECT target alone has to supply host and port here, and a name without a dot must be
    // taken as a host all the same.
    ASSERT_TRUE(c.send("CONNECT localhost:" + std::to_string(echo.port()) + " HTTP/1.0\r\n\r\n"));
    std::string head = c.receive_response(10000, true);
    EXPECT_EQ(status_line(head), "HTTP/1.0 200 OK");
    ASSERT_TRUE(c.send("ping"));
    EXPECT_EQ(c.receive_until("echo:ping"), "echo:ping");
}

TEST_F(MainRoad, WithoutTunnelPortsEveryConnectIsRefused) {
    // No tunnel_ports line is given, so this pins the default: no tunnels, not even to the usual
    // HTTPS port.
    start_proxy();
    std::string answer = exchange("CONNECT 127.0.0.1:443 HTTP/1.1\r\nHost: 127.0.0.1:443\r\n\r\n");
    EXPECT_EQ(status_line(answer), "HTTP/1.1 400 Bad Request");
}

TEST_F(MainRoad, LoginsAreAskedForAndRememberedByAddress) {
    Captured captured;
    ScriptedOrigin origin(answer_each(captured, "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok"));
    start_proxy({"user = anna:secret"});
    // Left without its closing empty line, so that a login line can be put in before the final
    // "\r\n".
    std::string get = "GET " + origin_url(origin.port()) + " HTTP/1.1\r\nHost: x\r\n";
    // "anna:secret" and "anna:wrong".
    const std::string good = "Proxy-Authorization: Basic YW5uYTpzZWNyZXQ=\r\n";
    const std::string bad = "Proxy-Authorization: Basic YW5uYTp3cm9uZw==\r\n";

    Connection c = client("127.0.0.2");
    ASSERT_TRUE(c.send(get + "\r\n"));
    std::string challenge = c.receive_response();
    EXPECT_EQ(status_line(challenge), "HTTP/1.1 407 Proxy Authentication Required");
    EXPECT_EQ(header_value(challenge, "Proxy-Authenticate"), "Basic realm=\"Proxy Authentication\"");
    // The connection stays open for the repeated request.
    ASSERT_TRUE(c.send(get + bad + "\r\n"));
    EXPECT_EQ(status_line(c.receive_response()), "HTTP/1.1 407 Proxy Authentication Required");
    EXPECT_TRUE(proxy_.wait_for_log("ERROR: Login failed from 127.0.0.2"));
    ASSERT_TRUE(c.send(get + good + "\r\n"));
    EXPECT_EQ(response_body(c.receive_response()), "ok");
    // The refused requests were answered by the proxy, so the first captured head is that of the
    // accepted one. Its login was meant for the proxy and has to be gone.
    EXPECT_TRUE(header_lines(captured.first(), "Proxy-Authorization").empty());

    // The login is remembered for its address, not for another one.
    EXPECT_EQ(response_body(exchange(get + "\r\n", "127.0.0.2")), "ok");
    EXPECT_EQ(status_line(exchange(get + "\r\n", "127.0.0.3")), "HTTP/1.1 407 Proxy Authentication Required");
}

TEST_F(MainRoad, MalformedRequestsAreAnswered400AndClosed) {
    Captured captured;
    ScriptedOrigin origin(answer_each(captured, "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok"));
    start_proxy();
    std::string url = origin_url(origin.port());
    struct Case {
        const char* name;
        std::string request;
    };
    // Several cases leave it open where the body ends: a length beside chunked, two different
    // lengths, or a coding that does not end in chunked. Two servers could then split the same
    // bytes differently, so the request is refused instead of repaired. The NUL bytes are built
    // with std::string(1, '\0'), because a NUL inside a plain literal would end the text there.
    const std::vector<Case> cases = {
        {"nul in a header", "GET " + url + " HTTP/1.1\r\nX-A: a" + std::string(1, '\0') + "b\r\n\r\n"},
        {"nul in the target", "GET " + url + std::string(1, '\0') + " HTTP/1.1\r\n\r\n"},
        {"over-long line", "GET " + url + "?" + std::string(20000, 'a') + " HTTP/1.1\r\n\r\n"},
        {"over-long head", "GET " + url + " HTTP/1.1\r\n" + [] {
             std::string lines;
             // Each line has little more than 1000 characters, far fewer than the 20000 of the
             // case above, while together they exceed 100000 bytes. This aims at the limit for the
             // whole head rather than the one for a line.
             for (int i = 0; i < 100; ++i) lines += "X-Filler-" + std::to_string(i) + ": " + std::string(1000, 'f') + "\r\n";
             return lines;
         }() + "\r\n"},
        {"no version", "GET " + url + "\r\n\r\n"},
        {"unknown version", "GET " + url + " HTTP/2.0\r\n\r\n"},
        {"blank in a header name", "GET " + url + " HTTP/1.1\r\nX A: b\r\n\r\n"},
        {"length and chunked", "POST " + url + " HTTP/1.1\r\nContent-Length: 3\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n"},
        {"coding not chunked", "POST " + url + " HTTP/1.1\r\nTransfer-Encoding: gzip\r\n\r\n"},
        {"chunked not last", "POST " + url + " HTTP/1.1\r\nTransfer-Encoding: chunked, gzip\r\n\r\n"},
        {"length not digits", "POST " + url + " HTTP/1.1\r\nContent-Length: 3x\r\n\r\nabc"},
        {"negative length", "POST " + url + " HTTP/1.1\r\nContent-Length: -1\r\n\r\n"},
        {"lengths differ", "POST " + url + " HTTP/1.1\r\nContent-Length: 3\r\nContent-Length: 4\r\n\r\nabcd"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Connection conn = client();
        ASSERT_TRUE(conn.send(c.request));
        std::string answer = conn.receive_response();
        EXPECT_EQ(status_line(answer), "HTTP/1.1 400 Bad Request") << answer.substr(0, 200);
        EXPECT_TRUE(conn.is_closed_by_peer());
    }
    // The well-formed URLs in the cases point at this origin, so a request let through by mistake
    // would be recorded here.
    EXPECT_TRUE(captured.items().empty()) << "nothing malformed reaches the origin";

    // Bare LF line ends are read as line ends and the request is served.
    std::string answer = exchange("GET " + url + " HTTP/1.1\nHost: x\nX-B: c\n\n");
    EXPECT_EQ(response_body(answer), "ok");
    // The list was empty before, so the single entry is the request with bare LF line ends.
    ASSERT_EQ(captured.items().size(), 1u);
    EXPECT_EQ(header_value(captured.first(), "X-B"), "c");

    // The proxy still serves after all of it.
    EXPECT_EQ(response_body(exchange("GET " + url + " HTTP/1.1\r\nHost: x\r\n\r\n")), "ok");
}

TEST_F(MainRoad, TricklingClientIsCutOffAfterTheClientTimeout) {
    start_proxy({"client_timeout = 5"});
    Connection c = client();
    ASSERT_TRUE(c.send("GET http://127.0.0.1/ HTTP/1.1\r\n"));
    auto begun = Clock::now();
    bool closed = false;
    // One header byte every 2 s would take 40 s; the proxy must end it long before.
    for (int i = 0; i < 20 && !closed; ++i) {
        // The bytes come two seconds apart, well within the five allowed, so a limit that started
        // anew with each byte would not trip. The time has to be counted for the head as a whole.
        if (!c.send("X")) break;
        // Serves as the pause between two bytes and notices the close at the same time.
        c.receive_some(2000, &closed);
    }
    // The loop also ends when a send fails, before a close has been seen; the second half covers
    // that way out.
    EXPECT_TRUE(closed || c.is_closed_by_peer(3000));
    EXPECT_LT(Clock::now() - begun, std::chrono::seconds(20));
    EXPECT_TRUE(proxy_.wait_for_log("ERROR: Request head not received in time from 127.0.0.1:"));
}

TEST_F(MainRoad, ProxyServesItsOwnNullNamesAndWebRootFiles) {
    start_proxy();
    // A URL that names the proxy's own address and port is answered by the proxy itself instead of
    // being forwarded.
    std::string self = "http://127.0.0.1:" + std::to_string(proxy_.port());
    std::string null_gif = exchange("GET " + self + "/null.gif HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_EQ(status_line(null_gif), "HTTP/1.1 200 OK");
    EXPECT_EQ(header_value(null_gif, "Content-Type"), "image/gif");
    // The transparent one-pixel picture.
    EXPECT_EQ(header_value(null_gif, "Content-Length"), "43");
    std::string missing = exchange("GET " + self + "/no-such-page HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_EQ(status_line(missing), "HTTP/1.1 404 Not Found");
    // A path that climbs with ".." gets the same status as a page that does not exist.
    std::string upward = exchange("GET " + self + "/../vesk.cfg HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_EQ(status_line(upward), "HTTP/1.1 404 Not Found");
}

TEST_F(MainRoad, HeadAnswersOfTheProxyItselfCarryNoBody) {
    std::string root = proxy_.config_file("web");
    std::filesystem::create_directories(root);
    // The file needs a body that would be noticed: if HEAD sent these 3000 bytes, they would stand
    // where the next answer's status line is expected.
    ASSERT_TRUE(write_file(root + "/page.txt", std::string(3000, 'p')));
    start_proxy({"http_root_dir = " + root});
    std::string self = "http://127.0.0.1:" + std::to_string(proxy_.port());
    Connection c = client();
    const struct {
        const char* path;
        const char* status;
    } cases[] = {{"/page.txt", "HTTP/1.1 200 OK"}, {"/no-such-page", "HTTP/1.1 404 Not Found"}};
    for (const auto& item : cases) {
        SCOPED_TRACE(item.path);
        ASSERT_TRUE(c.send("HEAD " + self + item.path + " HTTP/1.1\r\nHost: x\r\n\r\n"));
        std::string head = c.receive_response(10000, true);
        EXPECT_EQ(status_line(head), item.status);
        // The next answer on the connection must start right after that head.
        ASSERT_TRUE(c.send("GET " + self + "/null.gif HTTP/1.1\r\nHost: x\r\n\r\n"));
        std::string next = c.receive_response();
        EXPECT_EQ(status_line(next), "HTTP/1.1 200 OK");
        EXPECT_EQ(header_value(next, "Content-Type"), "image/gif");
    }
}

TEST_F(MainRoad, UpstreamProxyGetsTheAbsoluteUrlAndForeignCredentials) {
    Captured captured;
    ScriptedOrigin upstream(answer_each(captured, "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nup"));
    proxy_.put_config_file("proxies.cfg", "name = all\r\ninclude = *\r\nproxy = 127.0.0.1:" +
                                              std::to_string(upstream.port()) + "\r\ndirect = false\r\n\r\n");
    start_proxy({"proxy_file = proxies.cfg"});
    // Names under .invalid do not resolve by definition, so the answer can only have come through
    // the upstream proxy.
    std::string answer = exchange("GET http://origin.invalid/x?y HTTP/1.1\r\nHost: origin.invalid\r\n"
                                  "Proxy-Authorization: Basic dXA6c3RyZWFt\r\n\r\n");
    EXPECT_EQ(response_body(answer), "up");
    std::string head = captured.first();
    // Another proxy needs the full URL to know where to go, so it is not cut to the path as it is
    // for an origin.
    EXPECT_EQ(head.rfind("GET http://origin.invalid/x?y HTTP/1.1\r\n", 0), 0u) << head;
    EXPECT_EQ(header_value(head, "Proxy-Connection"), "Keep-Alive");
    // Here the next hop is a proxy and no login is set for this one, so the credentials are passed
    // on; sent straight to an origin, the same header is removed.
    EXPECT_EQ(header_value(head, "Proxy-Authorization"), "Basic dXA6c3RyZWFt") << "not this proxy's own login";
}

TEST_F(MainRoad, FilterBlocksAndRedirectsAreRememberedAndAnsweredAtOnce) {
    Captured captured;
    // The script has to name its own origin's port, which is known only once the origin exists. It
    // is therefore filled in afterwards, and atomically, since the script runs beside the test
    // body.
    std::atomic<int> own_port{0};
    ScriptedOrigin origin([&captured, &own_port](Connection& c) {
        for (int i = 0; i < 10; ++i) {
            std::string head = c.receive_until("\r\n\r\n", 10000);
            if (head.find("\r\n\r\n") == std::string::npos) return;
            captured.add(head);
            std::string location = "http://127.0.0.1:" + std::to_string(own_port.load()) + "/blocked";
            if (!c.send("HTTP/1.1 302 Found\r\nLocation: " + location + "\r\nContent-Length: 0\r\n\r\n")) return;
        }
    });
    proxy_.put_config_file("filters.cfg",
                           "type = Blacklist\r\nname = Block\r\nenabled = true\r\ninclude = 127.0.0.1/blocked\r\n"
                           "action = disconnect\r\n\r\n"
                           "type = Blacklist\r\nname = Moved\r\nenabled = true\r\ninclude = 127.0.0.1/moved\r\n"
                           "action = redirect:http://elsewhere.invalid/page.html\r\n\r\n");
    // Set before the proxy starts, so no request can reach the script while the port is still 0.
    own_port = origin.port();
    start_proxy({"filter_file = filters.cfg", "crunch_log = true"});
    std::string base = origin_url(origin.port());
    // In the first round the filters decide; in the second the remembered result does, which the
    // "Cached" entries in the log below prove. The client must see no difference between the two.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        Connection blocked = client();
        ASSERT_TRUE(blocked.send("GET " + base + "blocked HTTP/1.1\r\nHost: x\r\n\r\n"));
        EXPECT_TRUE(blocked.is_closed_by_peer()) << "a block closes the connection without an answer";
        std::string moved = exchange("GET " + base + "moved HTTP/1.1\r\nHost: x\r\n\r\n");
        EXPECT_EQ(status_line(moved), "HTTP/1.1 302 Moved");
        EXPECT_EQ(header_value(moved, "Location"), "http://elsewhere.invalid/page.html");
    }
    EXPECT_TRUE(captured.items().empty());
    std::string crunch = read_file(proxy_.log_dir() + "/crunch.log");
    EXPECT_NE(crunch.find("Cached block"), std::string::npos) << crunch;
    EXPECT_NE(crunch.find("Cached redirect"), std::string::npos) << crunch;

    // An origin's redirect to a blocked address is dropped, and its own URL remembered too.
    for (int round = 0; round < 2; ++round) {
        Connection hop = client();
        ASSERT_TRUE(hop.send("GET " + base + "hop HTTP/1.1\r\nHost: x\r\n\r\n"));
        EXPECT_TRUE(hop.is_closed_by_peer());
    }
    EXPECT_EQ(captured.items().size(), 1u) << "the second request for the hop is answered from the block list";
    crunch = read_file(proxy_.log_dir() + "/crunch.log");
    EXPECT_NE(crunch.find("Redirect to an address previously blocked by a filter"), std::string::npos) << crunch;
}

TEST_F(MainRoad, StopWakesOpenTunnelsAndWaitingRequests) {
    ScriptedOrigin quiet([](Connection& c) {
        // Stays silent for up to 30 seconds, longer than the ten allowed for the stop below, so
        // the origin's own leaving cannot make the test pass.
        for (int i = 0; i < 60; ++i) {
            bool closed = false;
            c.receive_some(500, &closed);
            if (closed) return;
        }
    });
    start_proxy({"tunnel_ports = " + std::to_string(quiet.port())});
    Connection tunnel = client();
    ASSERT_TRUE(tunnel.send("CONNECT 127.0.0.1:" + std::to_string(quiet.port()) + " HTTP/1.1\r\nHost: y\r\n\r\n"));
    EXPECT_EQ(status_line(tunnel.receive_response(10000, true)), "HTTP/1.0 200 OK");
    Connection waiting = client();
    ASSERT_TRUE(waiting.send("GET " + origin_url(quiet.port()) + " HTTP/1.1\r\nHost: x\r\n\r\n"));
    // The third kind of connection to be ended: beside a running tunnel and a request waiting for
    // its origin, one that has sent nothing at all.
    Connection idle = client();
    ASSERT_TRUE(proxy_.wait_for_log("Tunneling to "));
    auto begun = Clock::now();
    EXPECT_NE(proxy_.stop(), -1);
    EXPECT_LT(Clock::now() - begun, std::chrono::seconds(10)) << "tunnel and server time-outs are far longer";
    EXPECT_TRUE(tunnel.is_closed_by_peer());
    EXPECT_TRUE(waiting.is_closed_by_peer());
    EXPECT_TRUE(idle.is_closed_by_peer());
}

TEST_F(MainRoad, ServesFilesFromNginxThroughTheProxy) {
    NginxServer nginx;
    ASSERT_TRUE(nginx.start());
    std::string big(300000, 'x');
    // Marks each thousandth byte with a letter that moves on: a at 0, b at 1000, and a again at
    // 26000. A lost, doubled or swapped block then changes the text, which a run of one letter
    // would hide.
    for (size_t i = 0; i < big.size(); i += 1000) big[i] = static_cast<char>('a' + (i / 1000) % 26);
    ASSERT_TRUE(nginx.put("big.txt", big));
    ASSERT_TRUE(nginx.put("page.html", "<html><body>hi</body></html>"));
    start_proxy();
    Connection c = client();
    // Large and small answers alternate on one client connection, so a byte too many or too few
    // from the large one shows in the small one after it.
    for (int round = 0; round < 3; ++round) {
        ASSERT_TRUE(c.send("GET " + nginx.url("/big.txt") + " HTTP/1.1\r\nHost: x\r\n\r\n"));
        std::string answer = c.receive_response(20000);
        EXPECT_EQ(header_value(answer, "Content-Length"), std::to_string(big.size()));
        // Compared inside EXPECT_TRUE so that a failure prints the round and not two texts of
        // 300000 bytes.
        EXPECT_TRUE(body_of(answer) == big) << "round " << round;
        ASSERT_TRUE(c.send("GET " + nginx.url("/page.html") + " HTTP/1.1\r\nHost: x\r\n\r\n"));
        EXPECT_EQ(response_body(c.receive_response()), "<html><body>hi</body></html>");
    }
}

}  // namespace
}  // namespace vesk::test
