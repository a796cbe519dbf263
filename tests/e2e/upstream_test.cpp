/*
 * Checks how the proxy picks the next hop for a request from its mapping file and from the ranks
 * it keeps for upstream proxies. A test writes mappings and, where needed, ranks before it starts
 * a VeskInstance, sends requests with get(), and then looks at three things: the body, which names
 * the server that answered, the request heads that server recorded, and the ranks file in the data
 * directory. Configuration and files must be in place before start().
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "foundation/web/url.h"
#include "tests/support/net.h"
#include "tests/support/temp_dir.h"
#include "tests/support/vesk_instance.h"

namespace vesk::test {
namespace {

// A stand-in for an upstream proxy or an origin: records the request heads it reads and
// answers each with a small body naming itself.
class RecordingServer {
public:
    explicit RecordingServer(const std::string& name)
        : name_(name), origin_([this](Connection& c) { serve(c); }) {}

    int port() const { return origin_.port(); }
    std::string address() const { return "127.0.0.1:" + std::to_string(port()); }
    int connections() const { return origin_.connections(); }
    // Returns a copy made under the lock, since serve() may be adding a head while the test reads.
    std::vector<std::string> heads() {
        std::lock_guard<std::mutex> guard(lock_);
        return heads_;
    }
    // An empty string when nothing has arrived, so a failed expectation reports it instead of
    // front() being called on an empty vector.
    std::string first_head() {
        auto all = heads();
        return all.empty() ? "" : all.front();
    }

private:
    // Answers up to ten requests on one connection and leaves at the first incomplete head. The
    // head is stored before the answer is sent, so a test that has received the answer will find
    // the head in the list.
    void serve(Connection& c) {
        for (int i = 0; i < 10; ++i) {
            std::string head = c.receive_until("\r\n\r\n", 10000);
            if (head.find("\r\n\r\n") == std::string::npos) return;
            {
                std::lock_guard<std::mutex> guard(lock_);
                heads_.push_back(head);
            }
            const std::string body = "from " + name_;
            if (!c.send("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body)) return;
        }
    }

    std::string name_;
    std::mutex lock_;
    std::vector<std::string> heads_;
    // Declared last so that it is built after the lock and the list its callback uses, and
    // destroyed before them.
    ScriptedOrigin origin_;
};

// Without a line break find gives npos and the whole text is returned, so an empty response gives
// an empty status line.
std::string status_line(const std::string& response) { return response.substr(0, response.find("\r\n")); }

// Pages are written again by the filters of the HTML chain, so they may arrive chunked.
std::string body_of(const std::string& response) { return response_body(response); }

// One GET through the proxy on its own connection; the whole response.
std::string get(int proxy_port, const std::string& url) {
    // A failed connection gives an empty response, which then fails the caller's comparison of
    // status or body.
    Connection client;
    if (!client.connect(proxy_port)) return "";
    client.send("GET " + url + " HTTP/1.1\r\nHost: " + Url(url, false).host() + "\r\nUser-Agent: upstream-test\r\n\r\n");
    return client.receive_response(20000);
}

// The ranks file of the instance, once it holds `expected` (bounded wait); what it holds.
std::string ranks_file_when(const VeskInstance& vesk, const std::string& expected) {
    // Reads the file every 50 ms for up to ten seconds. On a time-out the last text read is
    // returned, so the caller's comparison shows how it differs.
    const std::string path = vesk.data_dir() + "/proxies";
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    std::string text;
    while (std::chrono::steady_clock::now() < deadline) {
        text = read_file(path);
        if (text == expected) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return text;
}

// Writes one mapping record. The blank line at its end closes it, so the results of several calls
// can be joined into one file, where their order matters.
std::string mapping(const std::string& name, const std::string& include, const std::vector<std::string>& proxies,
                    bool direct) {
    std::string text = "name = " + name + "\r\ninclude = " + include + "\r\n";
    for (const std::string& proxy : proxies) text += "proxy = " + proxy + "\r\n";
    return text + "direct = " + (direct ? "true" : "false") + "\r\n\r\n";
}

// An address on a port just found free, so that connecting to it is expected to fail.
std::string dead_address() { return "127.0.0.1:" + std::to_string(free_port()); }

TEST(UpstreamTest, RequestsGoThroughTheMappedProxyInProxyForm) {
    RecordingServer upstream("upstream");
    VeskInstance vesk;
    vesk.add_config("proxy_file = proxies.cfg");
    vesk.put_config_file("proxies.cfg", mapping("Everything", "*", {upstream.address()}, false));
    ASSERT_TRUE(vesk.start());

    // Names under .example are reserved and belong to no real site, so the answer has to come from
    // the upstream.
    std::string response = get(vesk.port(), "http://origin.example/path?q=1");
    EXPECT_EQ(status_line(response), "HTTP/1.1 200 OK") << response;
    EXPECT_EQ(body_of(response), "from upstream");
    const std::string head = upstream.first_head();
    EXPECT_TRUE(head.starts_with("GET http://origin.example/path?q=1 HTTP/1.1\r\n")) << head;
    EXPECT_EQ(header_value(head, "Proxy-Connection"), "Keep-Alive") << head;
    EXPECT_EQ(header_value(head, "Host"), "origin.example") << head;

    // A success raises the proxy's rank by one, and the ranks file says so once the program
    // has ended, however soon after the change that was.
    vesk.stop();
    // A rank of 21 after one success means that a proxy with no recorded rank begins at 20.
    EXPECT_EQ(read_file(vesk.data_dir() + "/proxies"), "address = " + upstream.address() + "\r\nrank = 21\r\n\r\n");
}

TEST(UpstreamTest, TheHigherRankedProxyIsTriedFirstAndAFailingOneIsDemoted) {
    RecordingServer low("low");
    RecordingServer high("high");
    const std::string dead = dead_address();
    VeskInstance vesk;
    vesk.add_config("proxy_file = proxies.cfg");
    // The mapping lists low before high, so an answer from high shows that the rank decides and
    // not the order in the list.
    vesk.put_config_file("proxies.cfg", mapping("Ranked", "*.ranked.example", {dead, low.address(), high.address()},
                                                false) +
                                            mapping("Other", "*", {low.address()}, false));
    std::filesystem::create_directories(vesk.data_dir());
    // The ranks have to be on disk before the start for the program to begin with them.
    write_file(vesk.data_dir() + "/proxies", "address = " + dead + "\r\nrank = 80\r\n\r\n"
                                             "address = " + high.address() + "\r\nrank = 50\r\n\r\n"
                                             "address = " + low.address() + "\r\nrank = 30\r\n\r\n");
    ASSERT_TRUE(vesk.start());

    // The dead proxy ranks highest and fails; the next by rank, high, answers.
    std::string response = get(vesk.port(), "http://www.ranked.example/");
    EXPECT_EQ(body_of(response), "from high") << response;
    EXPECT_EQ(low.connections(), 0);
    // The first mapping that applies decides: another host goes to low only.
    EXPECT_EQ(body_of(get(vesk.port(), "http://elsewhere.example/")), "from low");

    // The failure takes the dead proxy from 80 to 40, while one success each takes low from 30 to
    // 31 and high from 50 to 51. The records follow the order of the mapping, not that of the file
    // written above.
    const std::string expected = "address = " + dead + "\r\nrank = 40\r\n\r\n"
                                 "address = " + low.address() + "\r\nrank = 31\r\n\r\n"
                                 "address = " + high.address() + "\r\nrank = 51\r\n\r\n";
    EXPECT_EQ(ranks_file_when(vesk, expected), expected);
    vesk.stop();
}

TEST(UpstreamTest, WhenEveryProxyFailsTheMappingDecidesBetweenDirectAndNotFound) {
    RecordingServer origin("origin");
    VeskInstance vesk;
    vesk.add_config("proxy_file = proxies.cfg");
    vesk.put_config_file("proxies.cfg", mapping("Closed", "closed.test", {dead_address()}, false) +
                                            mapping("Open", "*", {dead_address(), dead_address()}, true));
    ASSERT_TRUE(vesk.start());

    // The origin's address matches the "Open" mapping: its proxies fail, so it goes direct.
    std::string direct = get(vesk.port(), "http://" + origin.address() + "/direct");
    EXPECT_EQ(status_line(direct), "HTTP/1.1 200 OK") << direct;
    EXPECT_EQ(body_of(direct), "from origin");
    // Sent direct, the request line carries the path alone; a proxy would have been sent the
    // absolute URL.
    EXPECT_TRUE(origin.first_head().starts_with("GET /direct HTTP/1.1\r\n")) << origin.first_head();

    // This host matches the first mapping, whose only proxy is dead and which does not allow a
    // direct connection.
    std::string refused = get(vesk.port(), "http://closed.test/");
    EXPECT_TRUE(status_line(refused).starts_with("HTTP/1.1 404")) << refused;
    vesk.stop();
}

TEST(UpstreamTest, WithForwardingOffTheProxiesAreNotUsed) {
    RecordingServer upstream("upstream");
    RecordingServer origin("origin");
    VeskInstance vesk;
    vesk.add_config("proxy_file = proxies.cfg");
    vesk.add_config("forwarding = false");
    vesk.put_config_file("proxies.cfg", mapping("Everything", "*", {upstream.address()}, false));
    ASSERT_TRUE(vesk.start());

    // The mapping covers every host and allows no direct connection, yet the origin answers, so
    // the mapping was not applied at all.
    EXPECT_EQ(body_of(get(vesk.port(), "http://" + origin.address() + "/")), "from origin");
    EXPECT_EQ(upstream.connections(), 0);
    vesk.stop();
    EXPECT_FALSE(std::filesystem::exists(vesk.data_dir() + "/proxies")) << "no rank may change";
}

TEST(UpstreamTest, OneProxyChainedThroughAnother) {
    RecordingServer origin("origin");
    VeskInstance second;
    // The second instance starts before the first is configured, because its port goes into the
    // first one's mapping.
    ASSERT_TRUE(second.start());
    VeskInstance first;
    first.add_config("proxy_file = proxies.cfg");
    // The proxy is given with a scheme here and as a bare host and port in the other tests; both
    // forms are accepted.
    first.put_config_file("proxies.cfg",
                          mapping("Chain", "*", {"http://127.0.0.1:" + std::to_string(second.port())}, false));
    ASSERT_TRUE(first.start());

    std::string response = get(first.port(), "http://" + origin.address() + "/chained");
    EXPECT_EQ(status_line(response), "HTTP/1.1 200 OK") << response;
    EXPECT_EQ(body_of(response), "from origin");
    // The second proxy got the absolute URL and sent the origin the path alone.
    EXPECT_TRUE(origin.first_head().starts_with("GET /chained HTTP/1.1\r\n")) << origin.first_head();
    first.stop();
    second.stop();
}

}  // namespace
}  // namespace vesk::test
