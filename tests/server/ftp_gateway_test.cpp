#include "server/ftp_gateway_stream.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "foundation/io/buffered_stream.h"
#include "foundation/io/string_stream.h"
#include "foundation/runtime/timer_service.h"
#include "foundation/web/http_request.h"
#include "foundation/web/http_response.h"
#include "foundation/text/text_util.h"
#include "foundation/web/url.h"
#include "server/ftp_gateway_client.h"
#include "server/ftp_gateway_pool.h"
#include "server/runtime_settings.h"
#include "tests/server/ftp_test_server.h"
#include "tests/support/net.h"

namespace vesk {
namespace {

uint32_t frozen_clock() { return 0; }

constexpr size_t kBigSize = 3 * 1000 * 1000 + 7;
constexpr size_t kHugeSize = 24 * 1024 * 1024;
constexpr const char* kOddName = "a b%#?;+.txt";

std::string patterned(size_t size, int seed) {
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 31 + seed + i / 251) % 256);
    return bytes;
}

// What the gateway answered: the response head and the whole body it gave.
struct Answer {
    int32_t status = 0;
    std::string body;
    int error_code = 0;
    HttpResponse response;
    std::string header(const std::string& name) const { return response.header(name, "(none)"); }
};

// One FTP server for the suite; every test has a pool of its own.
class FtpGatewayTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        server_ = new test::FtpTestServer;
        server_->put_file("hello.txt", "Hello, FTP\r\n");
        server_->put_file("big.bin", patterned(kBigSize, 1));
        server_->put_file("huge.bin", patterned(kHugeSize, 2));
        server_->put_file(kOddName, "odd");
        server_->put_file("pub/inner.txt", "inner");
        server_->put_file("sub dir/x.txt", "x");
        ASSERT_TRUE(server_->start()) << "the FTP server (python3-pyftpdlib) did not start";
    }
    static void TearDownTestSuite() {
        delete server_;
        server_ = nullptr;
    }

    FtpGatewayTest() : timers_(frozen_clock, false), pool_(&timers_) {
        saved_timeout_ = process_settings().server_timeout_seconds.load();
        process_settings().server_timeout_seconds.store(10);
    }
    ~FtpGatewayTest() override { process_settings().server_timeout_seconds.store(saved_timeout_); }

    std::string url(const std::string& path, const std::string& credentials = "") const {
        return "ftp://" + credentials + server_->authority() + path;
    }

    HttpRequest request(const std::string& text, const std::string& authorization = "") const {
        HttpRequest request;
        request.method = "GET";
        request.url = Url(text, false);
        if (!authorization.empty()) request.set_header("Authorization", authorization);
        return request;
    }

    Answer fetch(const std::string& text, const std::string& authorization = "") {
        HttpRequest head = request(text, authorization);
        Answer answer;
        {
            FtpGatewayStream gateway(head, "tester", "", answer.response, &pool_);
            answer.status = answer.response.status;
            char buffer[65536];
            for (size_t n; (n = gateway.read(buffer, sizeof buffer)) > 0;) answer.body.append(buffer, n);
            answer.error_code = gateway.error_code();
        }
        return answer;
    }

    static test::FtpTestServer* server_;
    TimerService timers_;
    FtpConnectionPool pool_;
    int32_t saved_timeout_ = 0;
};

test::FtpTestServer* FtpGatewayTest::server_ = nullptr;

TEST_F(FtpGatewayTest, TheTopDirectoryIsListedAsAPage) {
    process_settings().folder_icon_url = "http://proxy.example/folder.gif";
    Answer answer = fetch(url("/"));
    process_settings().folder_icon_url.clear();
    ASSERT_EQ(answer.status, 200) << answer.header("X-FTP-Error");
    EXPECT_EQ(answer.response.major, 1);
    EXPECT_EQ(answer.response.minor, 1);
    EXPECT_EQ(answer.header("Content-Length"), std::to_string(answer.body.size()));
    EXPECT_EQ(answer.header("Transfer-Encoding"), "(none)");
    EXPECT_EQ(server_->count("LIST ."), 1);  // "." is the listed path

    const std::string& page = answer.body;
    EXPECT_EQ(page.rfind("<html>\r\n<body>\r\n<div style=\"{font-family: Arial; font-weight: bold; font-size: 110%;}\">" +
                             url("/") + "</div><hr>\r\n<div style=\"{font-family: Arial;}\"><table border=0 cellpadding=1>\r\n",
                         0),
              0u);
    EXPECT_EQ(page.find(">..</a>"), std::string::npos);
    // Directories first, each with the folder icon; links name the path from the top.
    const size_t pub = page.find("<tr><td><a href=\"/./pub\"><img border=0 alt=\"Folder\" "
                                 "src=\"http://proxy.example/folder.gif\"/></a></td><td><a href=\"/./pub\"><b>pub</b> </a></td>"
                                 "<td align=\"right\">&nbsp;&nbsp;</td><td align=\"right\">&nbsp;&nbsp;");
    const size_t sub = page.find("<a href=\"/./sub%20dir\"><b>sub dir</b> </a>");
    const size_t big = page.find("<tr><td></td><td><a href=\"/./big.bin\">big.bin </a></td>"
                                 "<td align=\"right\">&nbsp;&nbsp;3,000,007</td><td align=\"right\">&nbsp;&nbsp;");
    ASSERT_NE(pub, std::string::npos) << page;
    ASSERT_NE(sub, std::string::npos) << page;
    ASSERT_NE(big, std::string::npos) << page;
    EXPECT_LT(pub, sub);
    EXPECT_LT(sub, big);
    // A name that a browser would cut at '#', '?' or ';', or read '%' and '+' in, is encoded.
    EXPECT_NE(page.find("<a href=\"/./a%20b%25%23%3F%3B%2B.txt\">a b%#?;+.txt </a>"), std::string::npos) << page;
    EXPECT_TRUE(page.ends_with("</table>\r\n</div>\r\n<hr>\r\n</body>\r\n</html>\r\n"));
}

TEST_F(FtpGatewayTest, ASubdirectoryHasALinkUpwards) {
    Answer answer = fetch(url("/pub/"));
    ASSERT_EQ(answer.status, 200) << answer.header("X-FTP-Error");
    EXPECT_NE(answer.body.find("<tr><td colspan=2><a href=\"/\">..</a></td></tr>\r\n"), std::string::npos);
    EXPECT_NE(answer.body.find("<a href=\"/pub/inner.txt\">inner.txt </a>"), std::string::npos);
    EXPECT_NE(answer.body.find("&nbsp;&nbsp;5</td>"), std::string::npos);

    // A link of the listing, as a browser sends it back, names the same file.
    for (const char* link : {"/./a%20b%25%23%3F%3B%2B.txt", "/a%20b%25%23%3F%3B%2B.txt"}) {
        Answer odd = fetch(url(link));
        EXPECT_EQ(odd.status, 200) << link << ": " << odd.header("X-FTP-Error");
        EXPECT_EQ(odd.body, "odd") << link;
    }
}

TEST_F(FtpGatewayTest, TheListingHeadingLeavesOutThePassword) {
    Answer answer = fetch(url("/pub/", "ann:s3cret@"));
    ASSERT_EQ(answer.status, 200) << answer.header("X-FTP-Error");
    EXPECT_NE(answer.body.find(">ftp://ann@" + server_->authority() + "/pub/</div>"), std::string::npos);
    EXPECT_EQ(answer.body.find("s3cret"), std::string::npos);
}

TEST_F(FtpGatewayTest, FilesAreServedByteForByteAndChunked) {
    struct Case {
        const char* path;
        std::string content;
    };
    const Case cases[] = {{"/hello.txt", "Hello, FTP\r\n"}, {"/big.bin", patterned(kBigSize, 1)}, {"/pub/inner.txt", "inner"}};
    for (const Case& c : cases) {
        Answer answer = fetch(url(c.path));
        ASSERT_EQ(answer.status, 200) << c.path << ": " << answer.header("X-FTP-Error");
        EXPECT_EQ(answer.header("Transfer-Encoding"), "Chunked");
        EXPECT_EQ(answer.header("Content-Length"), "(none)");
        EXPECT_EQ(answer.error_code, 0);
        EXPECT_TRUE(answer.body == c.content) << c.path << ": " << answer.body.size() << " bytes";
    }
}

TEST_F(FtpGatewayTest, AMissingFileIsAnErrorWithTheServersReply) {
    Answer answer = fetch(url("/missing.txt"));
    EXPECT_EQ(answer.status, 500);
    EXPECT_TRUE(answer.header("X-FTP-Error").starts_with("FTP error: ")) << answer.header("X-FTP-Error");
    EXPECT_NE(to_lower(answer.header("X-FTP-Error")).find("no such f"), std::string::npos);
    EXPECT_EQ(server_->count("LIST missing.txt"), 0);  // not tried as a directory
    EXPECT_EQ(pool_.size(), 0u);                         // the client was dropped
}

TEST_F(FtpGatewayTest, ARefusedLoginAsksForCredentials) {
    Answer answer = fetch(url("/", "ann:wrong@"));
    EXPECT_EQ(answer.status, 401);
    EXPECT_EQ(answer.header("WWW-Authenticate"), "Basic realm=\"ftp://" + server_->authority() + "\"");
    EXPECT_EQ(answer.header("Content-Length"), "0");
    EXPECT_EQ(answer.body, "");
    EXPECT_EQ(pool_.size(), 0u);
}

TEST_F(FtpGatewayTest, TheAuthorizationHeaderReplacesTheUrlsCredentials) {
    const int before = server_->count("login ann");
    // "ann:s3cret" in base64.
    Answer answer = fetch(url("/pub/", "someone:else@"), "bAsIc   YW5uOnMzY3JldA==  ");
    EXPECT_EQ(answer.status, 200) << answer.header("X-FTP-Error");
    EXPECT_EQ(server_->count("login ann"), before + 1);
    // Other schemes, and a value without ':', leave the URL's credentials.
    EXPECT_EQ(fetch(url("/", "ann:wrong@"), "Bearer YW5uOnMzY3JldA==").status, 401);
    EXPECT_EQ(fetch(url("/", "ann:wrong@"), "Basic YW5u").status, 401);
}

TEST_F(FtpGatewayTest, TwoRequestsShareOneLoginThroughThePool) {
    const int before = server_->count("login ann");
    EXPECT_EQ(fetch(url("/hello.txt", "ann:s3cret@")).status, 200);
    EXPECT_EQ(pool_.size(), 1u);
    Answer second = fetch(url("/pub/", "ann:s3cret@"));
    EXPECT_EQ(second.status, 200);
    EXPECT_EQ(server_->count("login ann"), before + 1);
    EXPECT_EQ(pool_.size(), 1u);

    // Other credentials for the same server do not get that client.
    const int anonymous_before = server_->count("login anonymous");
    EXPECT_EQ(fetch(url("/hello.txt")).status, 200);
    EXPECT_EQ(server_->count("login anonymous"), anonymous_before + 1);
    EXPECT_EQ(pool_.size(), 2u);
}

TEST_F(FtpGatewayTest, APathKnownAsADirectoryIsListedAtOnce) {
    Answer first = fetch(url("/pub"));
    ASSERT_EQ(first.status, 200) << first.header("X-FTP-Error");  // RETR refused, then listed
    EXPECT_NE(first.body.find("inner.txt"), std::string::npos);
    const int retrieved = server_->count("RETR pub");
    EXPECT_EQ(retrieved, 1);
    Answer second = fetch(url("/pub"));
    EXPECT_EQ(second.status, 200);
    EXPECT_EQ(server_->count("RETR pub"), retrieved);  // the pooled client knew it

    // A file that the listing named is retrieved straight away, even with a trailing "/".
    const int listed = server_->count("LIST pub/inner.txt");
    Answer file = fetch(url("/pub/inner.txt/"));
    EXPECT_EQ(file.status, 200);
    EXPECT_EQ(file.body, "inner");
    EXPECT_EQ(server_->count("LIST pub/inner.txt"), listed);
}

TEST_F(FtpGatewayTest, ACutOffDownloadLeavesAClientThatStillWorks) {
    const int before = server_->count("login anonymous");
    {
        HttpRequest head = request(url("/huge.bin"));
        HttpResponse response;
        FtpGatewayStream gateway(head, "tester", "", response, &pool_);
        ASSERT_EQ(response.status, 200);
        char buffer[16384];
        size_t got = 0;
        for (int i = 0; i < 4; ++i) got += gateway.read(buffer, sizeof buffer);
        EXPECT_GT(got, 0u);
    }  // the reader went away in the middle of the file
    // The pooled client is at a clean point: no transfer left open.
    FtpClient* pooled = pool_.take(Address("127.0.0.1", server_->port()), "tester", "", "");
    ASSERT_NE(pooled, nullptr);
    EXPECT_FALSE(pooled->has_data_connection());
    EXPECT_TRUE(pooled->is_connected());
    pool_.put(pooled);
    Answer next = fetch(url("/hello.txt"));
    EXPECT_EQ(next.status, 200) << next.header("X-FTP-Error");
    EXPECT_EQ(next.body, "Hello, FTP\r\n");
    EXPECT_EQ(next.error_code, 0);
    // The client came back to a clean point and was reused.
    EXPECT_EQ(server_->count("login anonymous"), before + 1);
}

TEST_F(FtpGatewayTest, LineBreaksInPathOrCredentialsAreRefusedBeforeAnyConnection) {
    const std::string events = server_->events();
    struct Case {
        std::string url;
        std::string authorization;
        const char* error;
    };
    const Case cases[] = {
        {url("/a%0D%0ADELE%20hello.txt"), "", "Path contains CR, LF or NUL"},
        {url("/a%00b"), "", "Path contains CR, LF or NUL"},
        {url("/", "ann%0AX:s3cret@"), "", "User name contains CR, LF or NUL"},
        {url("/", "ann:s3%0Dcret@"), "", "Password contains CR, LF or NUL"},
        {url("/"), "Basic YW5uDQpERUxFIHg6eQ==", "User name contains CR, LF or NUL"},  // "ann\r\nDELE x:y"
    };
    for (const Case& c : cases) {
        Answer answer = fetch(c.url, c.authorization);
        EXPECT_EQ(answer.status, 400) << c.url;
        EXPECT_EQ(answer.header("X-FTP-Error"), c.error) << c.url;
    }
    EXPECT_EQ(server_->events(), events);
    EXPECT_EQ(pool_.size(), 0u);
}

TEST_F(FtpGatewayTest, AServerThatCannotBeReachedIsAnError) {
    const int port = test::free_port();
    Answer answer = fetch("ftp://127.0.0.1:" + std::to_string(port) + "/");
    EXPECT_EQ(answer.status, 500);
    EXPECT_EQ(answer.header("X-FTP-Error"), "Error connecting to 127.0.0.1:" + std::to_string(port));
}

// An FTP server of one script: after the login, every transfer sends `data` on the data
// connection and ends with `final_reply`; an empty one is never sent (the server then waits
// for the client to go).
class ScriptedFtpServer {
public:
    ScriptedFtpServer(std::string data, std::string final_reply)
        : data_text_(std::move(data)),
          final_reply_(std::move(final_reply)),
          data_([this](test::Connection& c) {
              c.send(data_text_);
              sent_ = true;
          }),
          control_([this](test::Connection& c) { serve(c); }) {}

    int port() const { return control_.port(); }

private:
    void serve(test::Connection& c) {
        c.send("220 Ready\r\n");
        for (int commands = 0; commands < 20; ++commands) {
            std::string line = c.receive_until("\r\n", 5000);
            if (line.empty()) return;
            if (line.starts_with("USER")) {
                c.send("230 Logged in\r\n");
            } else if (line.starts_with("TYPE")) {
                c.send("200 Binary\r\n");
            } else if (line.starts_with("PASV")) {
                const int port = data_.port();
                c.send("227 Entering Passive Mode (127,0,0,1," + std::to_string(port / 256) + "," +
                       std::to_string(port % 256) + ")\r\n");
            } else if (line.starts_with("RETR") || line.starts_with("LIST")) {
                sent_ = false;
                c.send("150 Opening\r\n");
                for (int i = 0; i < 500 && !sent_; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
                if (final_reply_.empty()) {
                    c.receive_all(20000, 20000);
                    return;
                }
                c.send(final_reply_ + "\r\n");
            } else {
                c.send("502 No\r\n");
            }
        }
    }

    std::string data_text_;
    std::string final_reply_;
    std::atomic<bool> sent_{false};
    test::ScriptedOrigin data_;
    test::ScriptedOrigin control_;
};

TEST_F(FtpGatewayTest, ADownloadThatBreaksOffIsReportedAsAnError) {
    ScriptedFtpServer broken(std::string(1000, 'd'), "426 Connection closed; transfer aborted");
    Answer answer = fetch("ftp://127.0.0.1:" + std::to_string(broken.port()) + "/file.bin");
    ASSERT_EQ(answer.status, 200);
    EXPECT_EQ(answer.body.size(), 1000u);
    EXPECT_NE(answer.error_code, 0);
}

TEST_F(FtpGatewayTest, AClientWhoseCutOffDownloadIsNeverAnsweredIsDroppedSoon) {
    process_settings().server_timeout_seconds.store(120);
    ScriptedFtpServer silent(std::string(8 * 1024 * 1024, 's'), "");
    const auto started = std::chrono::steady_clock::now();
    {
        HttpRequest head = request("ftp://127.0.0.1:" + std::to_string(silent.port()) + "/file.bin");
        HttpResponse response;
        FtpGatewayStream gateway(head, "tester", "", response, &pool_);
        ASSERT_EQ(response.status, 200);
        char buffer[16384];
        EXPECT_GT(gateway.read(buffer, sizeof buffer), 0u);
    }
    // Dropped after the gateway's own short wait, not the server time-out of two minutes.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(60));
    EXPECT_EQ(pool_.size(), 0u);
}

TEST_F(FtpGatewayTest, ListingRowsShowSizesTimesAndLinks) {
    ScriptedFtpServer listing("01-01-99  09:00AM              2048 readme.txt\r\n"
                              "lrwxrwxrwx 1 ann staff 11 Feb  2  2003 latest -> release-2.1\r\n"
                              "11-02-05  03:15PM       <DIR>          setup\r\n",
                              "226 Done");
    Answer answer = fetch("ftp://127.0.0.1:" + std::to_string(listing.port()) + "/");
    ASSERT_EQ(answer.status, 200) << answer.header("X-FTP-Error");
    const std::string rows = answer.body.substr(answer.body.find("<tr>"));
    EXPECT_EQ(rows,
              "<tr><td><a href=\"/./setup\"></a></td><td><a href=\"/./setup\"><b>setup</b> </a></td>"
              "<td align=\"right\">&nbsp;&nbsp;</td><td align=\"right\">&nbsp;&nbsp;2005-11-02</td>"
              "<td align=\"right\">&nbsp; 15:15</td></tr>\r\n"
              "<tr><td></td><td><a href=\"/./latest\">latest </a></td>"
              "<td align=\"right\">&nbsp;&nbsp;</td><td align=\"right\">&nbsp;&nbsp;2003-02-02</td>"
              "<td align=\"right\">&nbsp;  0:00</td><td>&nbsp;&nbsp;@ release-2.1</td></tr>\r\n"
              "<tr><td></td><td><a href=\"/./readme.txt\">readme.txt </a></td>"
              "<td align=\"right\">&nbsp;&nbsp;2,048</td><td align=\"right\">&nbsp;&nbsp;1999-01-01</td>"
              "<td align=\"right\">&nbsp;  9:00</td></tr>\r\n"
              "</table>\r\n</div>\r\n<hr>\r\n</body>\r\n</html>\r\n");
}

TEST_F(FtpGatewayTest, SizesOfFilesAboveTwoGigabytesStayWhole) {
    // An ISO image of 3 GB: its size fills all 32 bits of the listing's size.
    ScriptedFtpServer listing("01-01-99  09:00AM        3000000000 disc.iso\r\n", "226 Done");
    Answer answer = fetch("ftp://127.0.0.1:" + std::to_string(listing.port()) + "/");
    ASSERT_EQ(answer.status, 200) << answer.header("X-FTP-Error");
    EXPECT_NE(answer.body.find("<td align=\"right\">&nbsp;&nbsp;3,000,000,000</td>"), std::string::npos)
        << answer.body;
}

TEST(FtpUrlText, ThePasswordIsLeftOutOfTheAuthorityOnly) {
    const struct {
        const char* url;
        const char* shown;
    } cases[] = {
        {"ftp://ann:s3cret@host/pub/", "ftp://ann@host/pub/"},
        {"ftp://ann@host/pub/", "ftp://ann@host/pub/"},
        {"ftp://a%40b:pw@host:2121/x", "ftp://a%40b@host:2121/x"},
        // An '@' after the authority belongs to the query or fragment and stays.
        {"ftp://ann:s3cret@host?at=x@y", "ftp://ann@host?at=x@y"},
        {"ftp://ann:s3cret@host#x@y", "ftp://ann@host#x@y"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(url_text_without_password(Url(c.url, false)), c.shown) << c.url;
    }
}

TEST(FtpLinkPath, EncodesWhatWouldChangeThePath) {
    EXPECT_EQ(ftp_link_path("./pub/a b"), "/./pub/a%20b");
    EXPECT_EQ(ftp_link_path("x%#?;+\"<>"), "/x%25%23%3F%3B%2B%22%3C%3E");
    EXPECT_EQ(ftp_link_path("keep-._~!$'()*,=&:@"), "/keep-._~!$'()*,=&:@");
    EXPECT_EQ(ftp_link_path(std::string("\xC3\xA9", 2)), "/%C3%A9");
}

// Takes every command and answers from a fixed text.
class CannedReplies : public Stream {
public:
    explicit CannedReplies(std::string replies) : replies_(std::move(replies)) {}
    size_t read(void* buffer, size_t count) override { return replies_.read(buffer, count); }
    size_t write(const void*, size_t count) override { return count; }

private:
    StringStream replies_;
};

// A client logged in through canned replies, without a server behind it.
class IdleClient : public FtpClient {
public:
    IdleClient(const std::string& user, const std::string& password)
        : FtpClient(Address("ftp.example", 21), "tester", "") {
        socket_ = std::make_unique<CannedReplies>("331 Password\r\n230 Welcome\r\n200 Type set\r\n");
        reader_ = std::make_unique<BufferedStream>(socket_.get(), false, kDefaultBufferSize);
        EXPECT_TRUE(login(user, password)) << last_error();
    }
};

class FtpConnectionPoolTest : public ::testing::Test {
protected:
    FtpConnectionPoolTest() : timers_(frozen_clock, false), pool_(&timers_) {}

    void fill(int count) {
        for (int i = 0; i < count; ++i) pool_.put(new IdleClient("", ""));
    }
    void sweeps(int count) {
        for (int i = 0; i < count; ++i) pool_.sweep();
    }

    TimerService timers_;
    FtpConnectionPool pool_;
};

TEST_F(FtpConnectionPoolTest, IdleClientsGoAfterALimitThatShrinksWithTheirNumber) {
    struct Case {
        int clients;
        int kept_after;   // sweeps after which all are still there
        int gone_after;   // sweeps after which none is
    };
    const Case cases[] = {{100, 15, 16}, {150, 7, 8}, {250, 0, 1}};
    for (const Case& c : cases) {
        FtpConnectionPool pool(&timers_);
        for (int i = 0; i < c.clients; ++i) pool.put(new IdleClient("", ""));
        for (int i = 0; i < c.kept_after; ++i) pool.sweep();
        EXPECT_EQ(pool.size(), static_cast<size_t>(c.clients)) << c.clients;
        for (int i = c.kept_after; i < c.gone_after; ++i) pool.sweep();
        EXPECT_EQ(pool.size(), 0u) << c.clients;
        EXPECT_EQ(pool.ticks(), static_cast<uint32_t>(2 * c.gone_after));
    }
}

TEST_F(FtpConnectionPoolTest, ClientsAreHandedOutOnlyForTheirOwnLogin) {
    pool_.put(new IdleClient("ann", "one"));
    pool_.put(new IdleClient("ann", "two"));
    pool_.put(new FtpClient(Address("ftp.example", 21), "tester", ""));  // never connected: deleted
    EXPECT_EQ(pool_.size(), 2u);
    const Address server("ftp.example", 21);
    EXPECT_EQ(pool_.take(server, "tester", "ann", "three"), nullptr);
    EXPECT_EQ(pool_.take(server, "someone", "ann", "one"), nullptr);
    EXPECT_EQ(pool_.take(Address("ftp.example", 2121), "tester", "ann", "one"), nullptr);
    std::unique_ptr<FtpClient> two(pool_.take(server, "tester", "ann", "two"));
    ASSERT_NE(two, nullptr);
    EXPECT_EQ(two->login_user(), "ann");
    EXPECT_EQ(pool_.size(), 1u);
    pool_.clear();
    EXPECT_EQ(pool_.size(), 0u);
}

}  // namespace
}  // namespace vesk
