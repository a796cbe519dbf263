/*
 * Runs the proxy with filter sections written by the tests and sends its traffic to a recording
 * upstream, then compares the recorded requests, the responses and the logs with what the rules
 * demand. A test calls start() with its filter text first, then sends requests built by get() and
 * reads the newest record through last(). One test covers rules that replace, delete or randomise
 * request headers. The other covers short host names that the proxy answers with a redirect, which
 * it has to remember.
 */
#include <gtest/gtest.h>

#include <mutex>
#include <regex>
#include <string>
#include <vector>

#include "foundation/text/random_values.h"
#include "tests/support/net.h"
#include "tests/support/vesk_instance.h"

namespace vesk::test {
namespace {

// The upstream proxy of every request: records each head it reads with its body (framed by
// Content-Length) and answers "ok".
class RecordingOrigin {
public:
    RecordingOrigin() : origin_([this](Connection& c) { serve(c); }) {}

    std::string address() const { return "127.0.0.1:" + std::to_string(origin_.port()); }
    std::vector<std::string> requests() {
        std::lock_guard<std::mutex> guard(lock_);
        return requests_;
    }
    // Takes one copy and works on that, so the check for emptiness and back() see the same list.
    // Gives an empty string when nothing was recorded.
    std::string last() {
        auto all = requests();
        return all.empty() ? "" : all.back();
    }

private:
    void serve(Connection& c) {
        // Lives across rounds: bytes that arrive behind one request are the start of the next, and
        // the erase below leaves them in place.
        std::string data;
        for (int i = 0; i < 20; ++i) {
            if (data.find("\r\n\r\n") == std::string::npos) data += c.receive_until("\r\n\r\n", 10000);
            size_t head_end = data.find("\r\n\r\n");
            if (head_end == std::string::npos) return;
            head_end += 4;
            std::string length = header_value(data.substr(0, head_end), "Content-Length");
            // Length of head and body together: a head of 120 bytes with Content-Length 5 needs
            // 125. No length means no body.
            size_t need = head_end + (length.empty() ? 0 : std::stoul(length));
            // The count of reads is limited, so a body that never completes cannot hold the loop
            // forever; substr then records what there is.
            for (int wait = 0; data.size() < need && wait < 100; ++wait) data += c.receive_some(100);
            {
                // Recorded before the answer is sent, so last() is up to date once the client has
                // its response.
                std::lock_guard<std::mutex> guard(lock_);
                requests_.push_back(data.substr(0, need));
            }
            data.erase(0, need);
            if (!c.send("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok")) return;
        }
    }

    std::mutex lock_;
    std::vector<std::string> requests_;
    // Last member, because serve() uses the lock and the list, which must outlive it.
    ScriptedOrigin origin_;
};

std::string status_of(const std::string& response) { return response.substr(0, response.find("\r\n")); }

class RequestRewriting : public ::testing::Test {
protected:
    void start(const std::string& filters) {
        vesk_.add_config("filter_file = filters.cfg");
        vesk_.add_config("proxy_file = proxies.cfg");
        vesk_.add_config("crunch_log = true");
        ASSERT_TRUE(vesk_.put_config_file("filters.cfg", filters));
        ASSERT_TRUE(vesk_.put_config_file(
            "proxies.cfg", "name = Origin\r\ninclude = *\r\nproxy = " + origin_.address() + "\r\ndirect = false\r\n\r\n"));
        ASSERT_TRUE(vesk_.start()) << vesk_.process().stderr_text();
    }

    // One request on a connection of its own; the response.
    std::string send(const std::string& request, const std::string& from = "") {
        Connection client;
        // A failed connect or send gives an empty response, which then fails the caller's status
        // check.
        if (!client.connect(vesk_.port(), "127.0.0.1", from)) return "";
        if (!client.send(request)) return "";
        return client.receive_response(20000);
    }

    RecordingOrigin origin_;
    VeskInstance vesk_;
};

std::string get(const std::string& url, const std::string& headers = "") {
    std::string host = url.substr(7, url.find('/', 7) - 7);
    return "GET " + url + " HTTP/1.1\r\nHost: " + host + "\r\n" + headers + "\r\n";
}

std::string header_section(const std::string& name, const std::string& path, const std::vector<std::string>& rules) {
    std::string text = "type = Request Header Filter\r\nname = " + name +
                       "\r\nenabled = true\r\nlogging = true\r\ninclude = www.site.test" + path + "\r\n";
    for (const std::string& rule : rules) text += "header = " + rule + "\r\n";
    return text + "\r\n";
}

// Each section has a path of its own, so the path requested picks the rules under test and one
// proxy run serves them all.
TEST_F(RequestRewriting, TheOriginGetsTheHeadsAsTheRulesMadeThem) {
    start(header_section("Agent", "/agent", {"User-Agent:replace:Vesk-Test/1.0"}) +
          header_section("Referer", "/referer", {"Referer:delete"}) +
          header_section("Forwarded", "/forwarded", {"X-Forwarded-For:delete"}) +
          header_section("Random", "/random", {"X-Token:random", "X-Forwarded-For:random", "Referer:random"}) +
          header_section("Value", "/value", {"X-A:replace:a:b"}) +
          header_section("Refused", "/refused", {"Bad Name:delete", "Content-Length:replace:0", "X-B:replace:ok"}));

    // Matching the two lines together also shows that the replaced header keeps its place before
    // Accept.
    send(get("http://www.site.test/agent", "User-Agent: curl/8.0\r\nAccept: */*\r\n"));
    EXPECT_NE(origin_.last().find("\r\nUser-Agent: Vesk-Test/1.0\r\nAccept: */*\r\n"), std::string::npos)
        << origin_.last();
    // Without a User-Agent from the client, the replace rule has to add one.
    send(get("http://www.site.test/agent"));
    EXPECT_EQ(header_value(origin_.last(), "User-Agent"), "Vesk-Test/1.0") << origin_.last();

    // The delete rule spares a Referer from img.site.test, which shares site.test with the
    // requested host; the one from other.test below is removed.
    send(get("http://www.site.test/referer", "Referer: http://img.site.test/a.html\r\n"));
    EXPECT_EQ(header_value(origin_.last(), "Referer"), "http://img.site.test/a.html") << origin_.last();
    send(get("http://www.site.test/referer", "Referer: http://other.test/\r\n"));
    EXPECT_EQ(header_value(origin_.last(), "Referer"), "") << origin_.last();

    // From a second address, so that the usual treatment appends that address.
    Connection client;
    ASSERT_TRUE(client.connect(vesk_.port(), "127.0.0.1", "127.0.0.2"));
    ASSERT_TRUE(client.send(get("http://www.site.test/forwarded", "X-Forwarded-For: 10.9.9.9\r\n")));
    EXPECT_EQ(status_of(client.receive_response(20000)), "HTTP/1.1 200 OK");
    EXPECT_EQ(header_value(origin_.last(), "X-Forwarded-For"), "") << origin_.last();
    ASSERT_TRUE(client.send(get("http://www.site.test/plain", "X-Forwarded-For: 10.9.9.9\r\n")));
    EXPECT_EQ(status_of(client.receive_response(20000)), "HTTP/1.1 200 OK");
    EXPECT_NE(origin_.last().find("\r\nX-Forwarded-For: 10.9.9.9\r\nX-Forwarded-For: 127.0.0.2\r\n"), std::string::npos)
        << origin_.last();

    send(get("http://www.site.test/random", "Referer: http://other.test/\r\n"));
    std::string first = origin_.last();
    EXPECT_EQ(header_value(first, "Referer"), RandomValues::kInitialUrl) << first;
    EXPECT_TRUE(std::regex_match(header_value(first, "X-Token"), std::regex("[a-z]{3,16}"))) << first;
    EXPECT_TRUE(std::regex_match(header_value(first, "X-Forwarded-For"), std::regex(R"(\d+\.\d+\.\d+\.\d+)"))) << first;
    // First and last position agree only if the header occurs once.
    EXPECT_EQ(first.find("X-Forwarded-For"), first.rfind("X-Forwarded-For")) << "no address appended: " << first;
    // The first random Referer is the fixed initial URL; from the second request on another one is
    // expected, so the order of these two matters.
    send(get("http://www.site.test/random", "Referer: http://other.test/\r\n"));
    std::string second_referer = header_value(origin_.last(), "Referer");
    EXPECT_TRUE(second_referer.starts_with("http://")) << second_referer;
    EXPECT_NE(second_referer, RandomValues::kInitialUrl);

    // Only the first two colons of a rule separate its parts, so the value keeps its own colon.
    send(get("http://www.site.test/value"));
    EXPECT_EQ(header_value(origin_.last(), "X-A"), "a:b") << origin_.last();

    EXPECT_TRUE(vesk_.wait_for_log("WARNING: Header rule for \"Bad Name\" dropped: the name is not a header name"));
    EXPECT_TRUE(
        vesk_.wait_for_log("WARNING: Header rule for \"Content-Length\" dropped: the header frames the request body"));
    // X-B shows that the valid rule survives its two dropped neighbours. Content-Length must stay
    // 5: with the 0 from the rule, "hello" would no longer count as the body.
    std::string answer = send("POST http://www.site.test/refused HTTP/1.1\r\nHost: www.site.test\r\n"
                              "Content-Length: 5\r\n\r\nhello");
    EXPECT_EQ(status_of(answer), "HTTP/1.1 200 OK");
    std::string posted = origin_.last();
    EXPECT_EQ(header_value(posted, "Content-Length"), "5") << posted;
    EXPECT_EQ(header_value(posted, "X-B"), "ok") << posted;
    EXPECT_TRUE(posted.ends_with("\r\n\r\nhello")) << posted;
    EXPECT_NE(vesk_.stop(), -1);
}

TEST_F(RequestRewriting, ShortNamesAreRedirectedAndRememberedInTheBlockList) {
    // The line without a separator must not stop the shortcuts around it from working, and one
    // name is written with its scheme.
    start("type = Shortcut Filter\r\nname = Shortcuts\r\nenabled = true\r\nlogging = true\r\n"
          "include = nothing.test\r\nexclude = docs\r\nshortcut = docs: www.site.test/start\r\n"
          "shortcut = no separator here\r\nshortcut = http://portal: www.site.test/portal\r\n\r\n");
    // A path of its own replaces the target's for docs, so /today takes the place of /start, and
    // the query is dropped. For portal the target's path stays. In the %0D%0A row the line break
    // must remain escaped and the colon becomes %3A, so it cannot start a header. The first URL
    // returns at the end to meet the remembered redirect.
    const struct {
        const char* url;
        const char* location;
    } cases[] = {
        {"http://docs/", "http://www.site.test/start"},
        {"http://docs/today", "http://www.site.test/today"},
        {"http://docs/a?x=1", "http://www.site.test/a"},
        {"http://portal/x", "http://www.site.test/portal"},
        {"http://docs/a%0D%0AX-Evil:%201%20b%3Fc", "http://www.site.test/a%0D%0AX-Evil%3A%201%20b%3Fc"},
        {"http://docs/", "http://www.site.test/start"},
    };
    for (const auto& c : cases) {
        std::string response = send(get(c.url));
        EXPECT_EQ(status_of(response), "HTTP/1.1 302 Moved") << c.url << "\n" << response;
        EXPECT_EQ(header_value(response, "Location"), c.location) << c.url;
        EXPECT_EQ(header_value(response, "X-Evil"), "") << c.url;
    }
    // The proxy answers the redirects itself. This has to be checked before the next request,
    // which does reach the origin.
    EXPECT_TRUE(origin_.requests().empty());
    EXPECT_EQ(status_of(send(get("http://www.site.test/x"))), "HTTP/1.1 200 OK");
    EXPECT_NE(vesk_.stop(), -1);

    // Read only after stop(), when the proxy no longer writes to it.
    std::string crunch = read_file(vesk_.log_dir() + "/crunch.log");
    std::string cached = "resource        = http://docs/\r\nredirected      = http://www.site.test/start\r\n"
                         "comment         = Cached redirect\r\n";
    EXPECT_NE(crunch.find(cached), std::string::npos) << crunch;
    EXPECT_EQ(crunch.find(cached), crunch.rfind(cached)) << crunch;
}

}  // namespace
}  // namespace vesk::test
