/*
 * Fetches ftp URLs over HTTP through the proxy and compares the answers with the files and the
 * event record of a real FTP server. Server and proxy are started once and shared by the suite, so
 * logins and pooled FTP clients carry over from one test to the next; tests that count logins
 * therefore compare with a count taken just before. get() makes one request on its own connection,
 * and body_of() undoes the chunked coding so that bodies can be compared byte for byte.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "tests/server/ftp_test_server.h"
#include "tests/support/net.h"
#include "tests/support/vesk_instance.h"

namespace vesk::test {
namespace {

// 6,000,013 is odd, so the file cannot end exactly on the boundary of any buffer with an even
// size.
constexpr size_t kLargeSize = 6 * 1000 * 1000 + 13;
constexpr size_t kHugeSize = 64 * 1024 * 1024;

// The i * 13 part alone repeats every 256 bytes, and a lost or doubled block of that size would go
// unnoticed. Adding i / 509 shifts the pattern by one every 509 bytes: with seed 5, byte 0 is 5,
// byte 1 is 18, and byte 509 is 6623 % 256 = 223 where it would otherwise be 222.
std::string patterned(size_t size, int seed) {
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 13 + seed + i / 509) % 256);
    return bytes;
}

std::string status_line(const std::string& response) { return response.substr(0, response.find("\r\n")); }
std::string head_of(const std::string& response) { return response.substr(0, response.find("\r\n\r\n") + 4); }

// The body of a whole response, with a chunked coding undone; "(bad chunking)" when the
// chunks do not add up.
std::string body_of(const std::string& response) {
    size_t at = response.find("\r\n\r\n");
    if (at == std::string::npos) return "";
    at += 4;
    // The value is lowered before the search, so the coding is found in any spelling; without it
    // the rest of the response is the body as it stands.
    if (lower_copy(header_value(response.substr(0, at), "Transfer-Encoding")).find("chunked") == std::string::npos) {
        return response.substr(at);
    }
    std::string body;
    for (;;) {
        size_t line_end = response.find("\r\n", at);
        if (line_end == std::string::npos) return "(bad chunking)";
        // The size is hexadecimal, and strtoul stops at the first other character, so a chunk
        // extension after it is ignored: "1a;x" gives 26.
        const unsigned long size = std::strtoul(response.substr(at, line_end - at).c_str(), nullptr, 16);
        if (size == 0) return body;
        // The data and the line break after it must both be present. For "5", a line break and
        // "hello" at position 0, line_end is 1, the data starts at 3 and the next size line at 10.
        if (line_end + 2 + size + 2 > response.size()) return "(bad chunking)";
        body.append(response, line_end + 2, size);
        at = line_end + 2 + size + 2;
    }
}

// One FTP server and one proxy for the suite.
class FtpGatewayE2eTest : public ::testing::Test {
protected:
    // An ASSERT that fails here returns at once, so vesk_ can still be null when the suite is torn
    // down. The files are put in place before the server starts.
    static void SetUpTestSuite() {
        ftp_ = new FtpTestServer;
        ftp_->put_file("hello.txt", "Hello through the gateway\r\n");
        ftp_->put_file("large.bin", patterned(kLargeSize, 5));
        ftp_->put_file("huge.bin", patterned(kHugeSize, 9));
        ftp_->put_file("docs/readme.txt", "read me");
        ASSERT_TRUE(ftp_->start()) << "the FTP server (python3-pyftpdlib) did not start";
        vesk_ = new VeskInstance;
        ASSERT_TRUE(vesk_->start());
    }
    static void TearDownTestSuite() {
        // Null when the FTP server did not start; the deletes below need no such test, as deleting
        // null does nothing.
        if (vesk_) vesk_->stop();
        delete vesk_;
        delete ftp_;
        vesk_ = nullptr;
        ftp_ = nullptr;
    }

    // The credentials bring their own "@", as in "ann:s3cret@", so that the empty default leaves a
    // plain URL.
    std::string ftp_url(const std::string& path, const std::string& credentials = "") const {
        return "ftp://" + credentials + ftp_->authority() + path;
    }

    // One GET of url through the proxy on its own connection; the whole response.
    std::string get(const std::string& url, const std::string& extra_headers = "") {
        Connection client;
        if (!client.connect(vesk_->port())) return "";
        client.send("GET " + url + " HTTP/1.1\r\nHost: " + ftp_->authority() + "\r\n" + extra_headers + "\r\n");
        return client.receive_response(60000);
    }

    // Static because gtest makes a new fixture object for each test, while these two must outlive
    // them all.
    static FtpTestServer* ftp_;
    static VeskInstance* vesk_;
};

FtpTestServer* FtpGatewayE2eTest::ftp_ = nullptr;
VeskInstance* FtpGatewayE2eTest::vesk_ = nullptr;

TEST_F(FtpGatewayE2eTest, ADirectoryIsAnsweredWithAListingPage) {
    std::string response = get(ftp_url("/docs/"));
    ASSERT_EQ(status_line(response), "HTTP/1.1 200 OK") << response;
    const std::string body = body_of(response);
    EXPECT_TRUE(body.starts_with("<html>\r\n<body>\r\n")) << body;
    // The parent of /docs/ is the root, so the link upwards is a bare slash.
    EXPECT_NE(body.find("<tr><td colspan=2><a href=\"/\">..</a></td></tr>"), std::string::npos) << body;
    EXPECT_NE(body.find("<a href=\"/docs/readme.txt\">readme.txt </a>"), std::string::npos) << body;

    std::string top = get(ftp_url("/"));
    ASSERT_EQ(status_line(top), "HTTP/1.1 200 OK") << top;
    EXPECT_NE(body_of(top).find("<b>docs</b>"), std::string::npos);
}

TEST_F(FtpGatewayE2eTest, FilesArriveByteForByte) {
    std::string small = get(ftp_url("/hello.txt"));
    ASSERT_EQ(status_line(small), "HTTP/1.1 200 OK") << small;
    EXPECT_EQ(body_of(small), "Hello through the gateway\r\n");

    std::string large = get(ftp_url("/large.bin"));
    ASSERT_EQ(status_line(large), "HTTP/1.1 200 OK") << head_of(large);
    const std::string body = body_of(large);
    EXPECT_EQ(body.size(), kLargeSize);
    // Compared inside EXPECT_TRUE so that a difference does not print two texts of six million
    // bytes; the status check above prints just the head for the same reason.
    EXPECT_TRUE(body == patterned(kLargeSize, 5)) << "the large file differs";
}

TEST_F(FtpGatewayE2eTest, ARefusedLoginIsAnsweredWithAChallengeForTheServer) {
    // The password is s3cret, as the tests below use it, so the server refuses this one. The
    // answer is a 401 and not the 500 of other FTP errors, and its realm names the server without
    // the credentials.
    std::string response = get(ftp_url("/", "ann:wrong@"));
    EXPECT_TRUE(status_line(response).starts_with("HTTP/1.1 401")) << response;
    EXPECT_EQ(header_value(response, "WWW-Authenticate"), "Basic realm=\"ftp://" + ftp_->authority() + "\"")
        << head_of(response);
}

TEST_F(FtpGatewayE2eTest, TheBrowsersAuthorizationLogsIn) {
    // The URL holds no credentials, so a login as ann can only come from the header. The count
    // grows by one if no client logged in as ann is waiting in the pool; the other test with this
    // login is defined further down.
    const int before = ftp_->count("login ann");
    // "ann:s3cret" in base64.
    std::string response = get(ftp_url("/docs/readme.txt"), "Authorization: Basic YW5uOnMzY3JldA==\r\n");
    EXPECT_EQ(status_line(response), "HTTP/1.1 200 OK") << response;
    EXPECT_EQ(body_of(response), "read me");
    EXPECT_EQ(ftp_->count("login ann"), before + 1);
}

TEST_F(FtpGatewayE2eTest, AMissingFileGivesTheErrorPageWithTheServersReply) {
    std::string response = get(ftp_url("/no-such-file.txt"));
    EXPECT_TRUE(status_line(response).starts_with("HTTP/1.1 500")) << response;
    EXPECT_NE(body_of(response).find("FTP error: "), std::string::npos) << response;
    // Lowered first, so that the check does not depend on how the server capitalises its reply.
    EXPECT_NE(lower_copy(body_of(response)).find("no such file"), std::string::npos) << response;
}

TEST_F(FtpGatewayE2eTest, TwoRequestsShareOneLogin) {
    // Credentials that no other test uses, so that no pooled client has them yet.
    const std::string credentials = "anonymous:shared%40test@";
    const int before = ftp_->count("login anonymous");
    // Both requests on one connection: the first request's client is back in the pool
    // before the handler reads the second, whereas a second connection could be served
    // while the first handler is still handing its client back.
    Connection client;
    ASSERT_TRUE(client.connect(vesk_->port()));
    // Reads the whole answer before returning, so the second request is not sent until the first
    // is finished.
    auto fetch = [&](const std::string& path) {
        client.send("GET " + ftp_url(path, credentials) + " HTTP/1.1\r\nHost: " + ftp_->authority() + "\r\n\r\n");
        return body_of(client.receive_response(60000));
    };
    EXPECT_EQ(fetch("/hello.txt"), "Hello through the gateway\r\n");
    EXPECT_EQ(fetch("/docs/readme.txt"), "read me");
    EXPECT_EQ(ftp_->count("login anonymous"), before + 1);
}

TEST_F(FtpGatewayE2eTest, ADownloadCutOffByTheClientLeavesTheGatewayWorking) {
    {
        Connection client;
        ASSERT_TRUE(client.connect(vesk_->port()));
        client.send("GET " + ftp_url("/huge.bin", "ann:s3cret@") + " HTTP/1.1\r\nHost: " + ftp_->authority() +
                    "\r\n\r\n");
        // Stops reading at the blank line, so nearly all of the 64 MiB is still to come when the
        // connection closes.
        std::string start = client.receive_until("\r\n\r\n", 20000);
        ASSERT_EQ(status_line(start), "HTTP/1.1 200 OK") << start;
        EXPECT_EQ(lower_copy(header_value(start, "Transfer-Encoding")), "chunked");
    }  // closed after the head, long before the end of the file
    // Uses the same credentials as the broken download, so a client left in the middle of its
    // transfer and put back into the pool would show up here. The second round checks the client
    // that the first one leaves behind.
    for (int attempt = 0; attempt < 2; ++attempt) {
        std::string next = get(ftp_url("/hello.txt", "ann:s3cret@"));
        EXPECT_EQ(status_line(next), "HTTP/1.1 200 OK") << next;
        EXPECT_EQ(body_of(next), "Hello through the gateway\r\n");
    }
}

TEST_F(FtpGatewayE2eTest, LineBreaksInThePathAreRefusedWithAnErrorPage) {
    // Decoded, the path would hold a line break followed by "DELE hello.txt", which is a command
    // of its own in FTP. The record must be the same afterwards, so the refusal comes before the
    // server notices anything.
    const std::string events = ftp_->events();
    std::string response = get(ftp_url("/x%0D%0ADELE%20hello.txt"));
    EXPECT_TRUE(status_line(response).starts_with("HTTP/1.1 400")) << response;
    EXPECT_NE(body_of(response).find("Path contains CR, LF or NUL"), std::string::npos) << response;
    EXPECT_EQ(ftp_->events(), events);
}

}  // namespace
}  // namespace vesk::test
