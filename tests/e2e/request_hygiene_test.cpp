/*
 * Sends hand-written HTTP requests through a running proxy to an origin inside the test process,
 * then checks both ends: what the client gets back and what the origin was asked. The fixture
 * writes the filter file and starts the proxy before each test, with one filter on /rec/secret
 * whose action is to disconnect. The origin stores a request before answering it, so a test that
 * holds the response can read the record at once. The tests cover path and host normalisation,
 * headers limited to one hop, and the new framing of a body that arrived compressed.
 */
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "tests/support/net.h"
#include "tests/support/vesk_instance.h"
#include "tests/support/zlib_compress.h"

namespace vesk::test {
namespace {

// An origin that records every request head it reads and answers each with a small page whose
// Connection header names a header meant for the proxy alone.
class RecordingOrigin {
public:
    RecordingOrigin()
        : origin_([this](Connection& c) {
              // One connection may carry up to ten requests, which the keep-alive test relies on.
              // If the blank line that ends a head never comes, the script returns and records
              // nothing.
              for (int i = 0; i < 10; ++i) {
                  std::string head = c.receive_until("\r\n\r\n", 10000);
                  if (head.find("\r\n\r\n") == std::string::npos) return;
                  const size_t body_start = head.find("\r\n\r\n") + 4;
                  std::string length = header_value(head, "Content-Length");
                  const bool chunked = lower_copy(header_value(head, "Transfer-Encoding")) == "chunked";
                  // Captures head by reference, so each call judges the text as it has grown
                  // since. With Content-Length 3 it waits for body_start + 3 bytes; without a
                  // length the head alone is complete.
                  auto complete = [&] {
                      // The search starts two bytes early, at the line break that closes the head.
                      // An empty chunked body, where "0" follows the head directly, is therefore
                      // found as well.
                      if (chunked) return head.find("\r\n0\r\n\r\n", body_start - 2) != std::string::npos;
                      return head.size() >= body_start + (length.empty() ? 0 : std::stoul(length));
                  };
                  // An empty read ends the wait, and what came so far is still recorded. A body
                  // that is cut short then fails a comparison in the test instead of hanging it.
                  while (!complete()) {
                      std::string more = c.receive_some(5000);
                      if (more.empty()) break;
                      head += more;
                  }
                  {
                      // The record is made before the answer goes out, so a client that has its
                      // response finds its request in the list. The lock covers only the push, not
                      // the send.
                      std::lock_guard<std::mutex> guard(lock_);
                      requests_.push_back(head);
                  }
                  // X-Hop is named in Connection and X-End is not, so a proxy that follows the
                  // rule delivers only X-End to the client.
                  if (!c.send("HTTP/1.1 200 OK\r\nConnection: X-Hop\r\nX-Hop: 1\r\nX-End: 2\r\n"
                              "Content-Length: 2\r\n\r\nok")) {
                      return;
                  }
              }
          }) {}

    int port() const { return origin_.port(); }
    // Returns a copy made under the lock, so the caller can look through it while the origin goes
    // on recording.
    std::vector<std::string> requests() {
        std::lock_guard<std::mutex> guard(lock_);
        return requests_;
    }

private:
    std::mutex lock_;
    std::vector<std::string> requests_;
    // Stays the last member: its script uses lock_ and requests_, which must be constructed before
    // it and destroyed after it.
    ScriptedOrigin origin_;
};

enum class Outcome {
    blocked,  // closed without a byte of answer, the origin never asked
    refused,  // a 400 page, then the connection ends, the origin never asked
    served,   // the origin answered, asked with the given request line
};

class RequestHygiene : public ::testing::Test {
protected:
    void SetUp() override {
        // Both the filter file and the setting that names it have to be in place before start().
        // The pattern has no port, yet it must match requests to the origin's port.
        ASSERT_TRUE(proxy_.put_config_file("filters.cfg",
                                           "type = Blacklist\r\nname = Records\r\nenabled = true\r\n"
                                           "include = 127.0.0.1/rec/secret\r\naction = disconnect\r\n\r\n"));
        proxy_.add_config("filter_file = filters.cfg");
        ASSERT_TRUE(proxy_.start()) << proxy_.process().stderr_text();
    }

    std::string authority() const { return "127.0.0.1:" + std::to_string(origin_.port()); }
    std::string url(const std::string& path) const { return "http://" + authority() + path; }

    // Declared before proxy_, so the origin is still there while the proxy is being destroyed.
    RecordingOrigin origin_;
    VeskInstance proxy_;
};

TEST_F(RequestHygiene, WhatTheFiltersReadIsWhatTheOriginIsAskedFor) {
    struct Case {
        const char* name;
        std::string request;
        Outcome outcome;
        // Left empty for blocked and refused cases, where the switch never reads it.
        std::string origin_line;  // for served requests
    };
    const std::string host = "Host: " + authority() + "\r\n";
    // The longest path resolves step by step: in /rec/x/%2e%2e/../pub/./a%20b the escaped dots
    // remove x, the plain ones remove rec, and the single dot vanishes, leaving /pub/a%20b. The
    // %20 stays escaped, and the dots in the query are not touched, since they are not path
    // segments.
    const std::vector<Case> cases = {
        {"dot segment", "GET " + url("/rec/./secret") + " HTTP/1.1\r\n\r\n", Outcome::blocked, ""},
        {"dot-dot segment", "GET " + url("/rec/x/../secret") + " HTTP/1.1\r\n\r\n", Outcome::blocked, ""},
        {"escaped dot", "GET " + url("/rec/%2e/secret") + " HTTP/1.1\r\n\r\n", Outcome::blocked, ""},
        {"doubled slash", "GET " + url("/rec//secret") + " HTTP/1.1\r\n\r\n", Outcome::blocked, ""},
        {"escaped dot-dot, origin form", "GET /pub/%2E%2e/rec/secret HTTP/1.1\r\n" + host + "\r\n", Outcome::blocked,
         ""},
        {"dots behind a parameter", "GET " + url("/x;p/../rec/secret") + " HTTP/1.1\r\n\r\n", Outcome::blocked, ""},
        {"dot segments go upstream resolved", "GET " + url("/rec/x/%2e%2e/../pub/./a%20b?q=/../x") + " HTTP/1.1\r\n\r\n",
         Outcome::served, "GET /pub/a%20b?q=/../x HTTP/1.1"},
        {"blank in the target's host", "GET http://127.0.0.1%20x:" + std::to_string(origin_.port()) + "/ HTTP/1.1\r\n\r\n",
         Outcome::refused, ""},
        {"blank in the Host header", "GET /pub/ HTTP/1.1\r\nHost: 127.0.0.1%20x:" + std::to_string(origin_.port()) +
         "\r\n\r\n", Outcome::refused, ""},
        {"user part in the Host header", "GET /pub/ HTTP/1.1\r\nHost: other.example@" + authority() + "\r\n\r\n",
         Outcome::refused, ""},
        {"two Host headers", "GET /pub/ HTTP/1.1\r\n" + host + "Host: other.example\r\n\r\n", Outcome::refused, ""},
        // The absolute target names the site: a Host of another one is replaced, not obeyed.
        {"Host of another site", "GET " + url("/pub/a") + " HTTP/1.1\r\nHost: other.example\r\n\r\n", Outcome::served,
         "GET /pub/a HTTP/1.1"},
        {"Host of another port", "GET " + url("/pub/b") + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", Outcome::served,
         "GET /pub/b HTTP/1.1"},
        {"Host naming the target", "GET " + url("/pub/same") + " HTTP/1.1\r\nHost: 127.0.0.1:0" +
         std::to_string(origin_.port()) + "\r\n\r\n", Outcome::served, "GET /pub/same HTTP/1.1"},
        {"lone CR in a header", "GET " + url("/pub/") + " HTTP/1.1\r\nX-A: 1\rHost: other.example\r\n\r\n",
         Outcome::refused, ""},
    };
    // Counts the served cases so far. Comparing it after every case pins an unexpected request at
    // the origin to the case that caused it.
    size_t asked = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new connection per case, because blocked and refused ones end theirs.
        Connection client;
        ASSERT_TRUE(client.connect(proxy_.port()));
        ASSERT_TRUE(client.send(c.request));
        switch (c.outcome) {
            case Outcome::blocked: EXPECT_TRUE(client.is_closed_by_peer()); break;
            case Outcome::refused: {
                // The page is read first, and only then is the end of the connection checked.
                std::string answer = client.receive_response();
                EXPECT_EQ(answer.substr(0, answer.find("\r\n")), "HTTP/1.1 400 Bad Request");
                EXPECT_TRUE(client.is_closed_by_peer());
                break;
            }
            case Outcome::served: {
                std::string answer = client.receive_response();
                EXPECT_EQ(answer.substr(0, answer.find("\r\n")), "HTTP/1.1 200 OK");
                ++asked;
                // Fatal on purpose: back() on an empty list would be undefined.
                ASSERT_EQ(origin_.requests().size(), asked);
                const std::string head = origin_.requests().back();
                EXPECT_EQ(head.substr(0, head.find("\r\n")), c.origin_line);
                // Holds for every served case, including those that sent other.example, no port,
                // or a port with a leading zero.
                EXPECT_EQ(header_value(head, "Host"), authority());
                break;
            }
        }
        EXPECT_EQ(origin_.requests().size(), asked) << "only served requests reach the origin";
    }
    // The client sees the same 400 for every refusal; the log is where the three reasons are told
    // apart.
    for (const char* line : {"ERROR: Invalid host name from 127.0.0.1", "ERROR: Several Host headers from 127.0.0.1",
                             "ERROR: Malformed request from 127.0.0.1"}) {
        EXPECT_TRUE(proxy_.wait_for_log(line)) << line;
    }
}

TEST_F(RequestHygiene, HeadersListedInConnectionStayOnTheirHop) {
    Connection client;
    ASSERT_TRUE(client.connect(proxy_.port()));
    // A client may not take away what the body is framed by, nor the Host.
    ASSERT_TRUE(client.send("POST " + url("/pub/form") + " HTTP/1.1\r\n"
                            "Connection: keep-alive, X-Secret, Content-Length, Host\r\n"
                            "X-Secret: s\r\nX-Kept: k\r\nContent-Length: 3\r\n\r\nabc"));
    std::string answer = client.receive_response();
    EXPECT_EQ(answer.substr(0, answer.find("\r\n")), "HTTP/1.1 200 OK");
    // X-Hop was listed in the origin's Connection header and must be gone, while the unlisted
    // X-End passes. The checks on the request below test the same rule in the other direction.
    EXPECT_EQ(header_value(answer, "X-Hop"), "") << answer;
    EXPECT_EQ(header_value(answer, "X-End"), "2");

    ASSERT_EQ(origin_.requests().size(), 1u);
    const std::string request = origin_.requests().front();
    EXPECT_EQ(header_value(request, "X-Secret"), "") << request;
    EXPECT_EQ(header_value(request, "Connection"), "");
    EXPECT_EQ(header_value(request, "X-Kept"), "k");
    EXPECT_EQ(header_value(request, "Host"), authority());
    EXPECT_EQ(header_value(request, "Content-Length"), "3");
    // The record holds head and body together, so exact equality also shows that nothing follows
    // the three body bytes.
    EXPECT_EQ(request.substr(request.find("\r\n\r\n") + 4), "abc");

    // The connection is still in step for the next request.
    ASSERT_TRUE(client.send("GET " + url("/pub/next") + " HTTP/1.1\r\n\r\n"));
    // Were "abc" left unread, the proxy would see a request beginning "abcGET".
    answer = client.receive_response();
    EXPECT_EQ(response_body(answer), "ok");
    ASSERT_EQ(origin_.requests().size(), 2u);
    // rfind with position 0 can match only at the start, which makes this a prefix test.
    EXPECT_EQ(origin_.requests().back().rfind("GET /pub/next HTTP/1.1\r\n", 0), 0u);
}

// The proxy reads a compressed body decoded; sent on with the compressed length, the rest of
// it would reach the origin as requests of their own that no filter saw.
TEST_F(RequestHygiene, ACompressedRequestBodyGoesOnDecodedAndFramedAnew) {
    const std::string hidden = "GET /rec/secret HTTP/1.1\r\nHost: " + authority() + "\r\n\r\n";
    // Two hundred equal blanks shrink to a few bytes, so the decoded body is clearly longer than
    // the packed one and the two lengths cannot be confused.
    const std::string packed = zlib_compress(hidden + std::string(200, ' '), 31);
    ASSERT_FALSE(packed.empty());
    Connection client;
    ASSERT_TRUE(client.connect(proxy_.port()));
    ASSERT_TRUE(client.send("POST " + url("/pub/upload") + " HTTP/1.1\r\nContent-Encoding: gzip\r\n"
                            "Content-Length: " + std::to_string(packed.size()) + "\r\n\r\n" + packed));
    std::string answer = client.receive_response();
    EXPECT_EQ(answer.substr(0, answer.find("\r\n")), "HTTP/1.1 200 OK");
    client.close();

    // A second entry would mean that the text inside the body had been asked for as a request.
    ASSERT_EQ(origin_.requests().size(), 1u);
    const std::string request = origin_.requests().front();
    EXPECT_EQ(request.rfind("POST /pub/upload HTTP/1.1\r\n", 0), 0u) << request;
    EXPECT_EQ(header_value(request, "Content-Encoding"), "");
    // The client's length counted packed bytes and is wrong for the decoded body, so chunked
    // framing has to take its place.
    EXPECT_EQ(header_value(request, "Content-Length"), "");
    EXPECT_EQ(lower_copy(header_value(request, "Transfer-Encoding")), "chunked");
    // Matches only if no chunk boundary falls inside the hidden text.
    EXPECT_NE(request.find(hidden), std::string::npos) << "the decoded body is body, not a request";
}

}  // namespace
}  // namespace vesk::test
