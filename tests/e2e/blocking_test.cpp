/*
 * Checks that requests listed in a Blacklist filter are dropped or redirected, that a repeat is
 * answered from a stored block list, and that this list outlives a restart until --reset deletes
 * it. A counting origin behind the real proxy shows which requests got through, and the crunch log
 * shows whether the filter or the stored list acted. Both keep growing during a test, so expected
 * values cover everything since its start.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "tests/support/net.h"
#include "tests/support/vesk_instance.h"

namespace vesk::test {
namespace {

// An origin that answers every request with a small page and counts the requests it saw.
class CountingOrigin {
public:
    // The script serves up to ten requests per connection and ends when no complete head arrives.
    // It works on the members of this object through the captured pointer.
    CountingOrigin()
        : origin_([this](Connection& c) {
              for (int i = 0; i < 10; ++i) {
                  std::string head = c.receive_until("\r\n\r\n", 10000);
                  if (head.find("\r\n\r\n") == std::string::npos) return;
                  {
                      // The request is recorded before it is answered, so a client that has its
                      // answer can already find it in the list. The inner block releases the lock
                      // before the send.
                      std::lock_guard<std::mutex> guard(lock_);
                      heads_.push_back(head.substr(0, head.find("\r\n")));
                  }
                  if (!c.send("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok")) return;
              }
          }) {}

    int port() const { return origin_.port(); }
    // Returns a copy made under the lock, because connections may still be adding lines.
    std::vector<std::string> request_lines() {
        std::lock_guard<std::mutex> guard(lock_);
        return heads_;
    }

private:
    std::mutex lock_;
    std::vector<std::string> heads_;
    // Declared last so that the lock and the list exist before the script can run, and are
    // destroyed after the origin.
    ScriptedOrigin origin_;
};

class Blocking : public ::testing::Test {
protected:
    void SetUp() override {
        // The pattern ends in a slash, so /ads/banner.gif is listed while /adsx.gif passes.
        ASSERT_TRUE(proxy_.put_config_file(
            "filters.cfg",
            "type = Blacklist\r\nname = Ads\r\nenabled = true\r\nlogging = true\r\ninclude = 127.0.0.1/ads/\r\n"
            "action = disconnect\r\n\r\n"
            "type = Blacklist\r\nname = Moved\r\nenabled = true\r\nlogging = true\r\ninclude = 127.0.0.1/old\r\n"
            "action = redirect\r\nredirect_to = http://elsewhere.invalid/new.html\r\n\r\n"));
        proxy_.add_config("filter_file = filters.cfg");
        proxy_.add_config("crunch_log = true");
    }

    void start(const std::vector<std::string>& arguments = {"--debug"}) {
        ASSERT_TRUE(proxy_.start(arguments)) << proxy_.process().stderr_text();
    }

    std::string url(const std::string& path) const {
        return "http://127.0.0.1:" + std::to_string(origin_.port()) + path;
    }

    // True when the proxy closed the connection without a byte of answer.
    bool dropped(const std::string& path) {
        // A failed connect or send gives false, so a proxy that is not running does not pass for
        // one that drops the request.
        Connection c;
        if (!c.connect(proxy_.port())) return false;
        if (!c.send("GET " + url(path) + " HTTP/1.1\r\nHost: x\r\n\r\n")) return false;
        return c.is_closed_by_peer();
    }

    std::string get(const std::string& path) {
        Connection c;
        EXPECT_TRUE(c.connect(proxy_.port()));
        EXPECT_TRUE(c.send("GET " + url(path) + " HTTP/1.1\r\nHost: x\r\n\r\n"));
        return c.receive_response();
    }

    std::vector<std::vector<std::string>> crunch() { return crunch_records(read_file(proxy_.log_dir() + "/crunch.log")); }

    // The expected log record of a blocked banner. A comment line is added when the block list
    // answered instead of the filter.
    std::vector<std::string> ads_block(const std::string& comment = "") {
        std::vector<std::string> record{"user            = 127.0.0.1", "filter          = Ads",
                                        "resource        = " + url("/ads/banner.gif"), "blocked"};
        if (!comment.empty()) record.push_back("comment         = " + comment);
        return record;
    }

    std::string block_list_file() const { return proxy_.data_dir() + "/blockcache"; }

    CountingOrigin origin_;
    VeskInstance proxy_;
};

TEST_F(Blocking, ListedRequestsAreActedOnOnceAndThenAnsweredFromTheBlockList) {
    start();
    // In round 0 the filters act; in round 1 the same answers must come from the block list, which
    // the log comments below tell apart.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        EXPECT_TRUE(dropped("/ads/banner.gif"));
        std::string moved = get("/old/page.html");
        EXPECT_EQ(moved.substr(0, moved.find("\r\n")), "HTTP/1.1 302 Moved") << moved;
        EXPECT_EQ(header_value(moved, "Location"), "http://elsewhere.invalid/new.html");
    }
    std::string passed = get("/adsx.gif");
    EXPECT_EQ(passed.substr(0, passed.find("\r\n")), "HTTP/1.1 200 OK");
    // Only the unlisted request reached the origin, and the proxy has cut its full URL down to the
    // path.
    EXPECT_EQ(origin_.request_lines(), std::vector<std::string>{"GET /adsx.gif HTTP/1.1"});

    std::vector<std::string> redirect{"user            = 127.0.0.1", "filter          = Moved",
                                      "resource        = " + url("/old/page.html"),
                                      "redirected      = http://elsewhere.invalid/new.html"};
    std::vector<std::string> cached_redirect = redirect;
    cached_redirect.push_back("comment         = Cached redirect");
    EXPECT_EQ(crunch(), (std::vector<std::vector<std::string>>{ads_block(), redirect, ads_block("Cached block"),
                                                               cached_redirect}));
    EXPECT_NE(proxy_.stop(), -1) << "the proxy ends on its stop";
}

TEST_F(Blocking, TheBlockListSurvivesARestartAndResetDeletesIt) {
    start();
    EXPECT_TRUE(dropped("/ads/banner.gif"));
    ASSERT_NE(proxy_.stop(), -1) << "the proxy ends on its stop";
    // Read after the stop, when the proxy has saved its list. The URL is stored without its
    // scheme, and the time value is left out of the comparison.
    std::string saved = read_file(block_list_file());
    EXPECT_NE(saved.find("user = 127.0.0.1\r\nurl = 127.0.0.1:" + std::to_string(origin_.port()) +
                         "/ads/banner.gif\r\ntime = "),
              std::string::npos)
        << saved;
    EXPECT_NE(saved.find("\r\nfilter = Ads\r\naction = disconnect\r\n\r\n"), std::string::npos) << saved;

    // The same instance starts again with its data directory, so the first request of this run is
    // already a cached block.
    start();
    EXPECT_TRUE(dropped("/ads/banner.gif"));
    ASSERT_NE(proxy_.stop(), -1) << "the proxy ends on its stop";
    EXPECT_EQ(crunch(), (std::vector<std::vector<std::string>>{ads_block(), ads_block("Cached block")}));

    start({"--debug", "--reset"});
    EXPECT_TRUE(proxy_.wait_for_log("Deleting " + block_list_file())) << proxy_.main_log();
    EXPECT_TRUE(dropped("/ads/banner.gif"));
    ASSERT_NE(proxy_.stop(), -1) << "the proxy ends on its stop";
    // The third record has no comment again, as the list was deleted and the filter had to decide
    // anew.
    EXPECT_EQ(crunch(),
              (std::vector<std::vector<std::string>>{ads_block(), ads_block("Cached block"), ads_block()}))
        << "after the reset the filter acts again";
    EXPECT_TRUE(origin_.request_lines().empty());
}

}  // namespace
}  // namespace vesk::test
