#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <functional>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/net.h"
#include "tests/support/temp_dir.h"
#include "tests/support/vesk_instance.h"

namespace vesk::test {
namespace {

const std::string kReply = "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 2\r\n\r\nok";

// The request heads an origin read, one per request.
class Heads {
public:
    void add(const std::string& head) {
        std::lock_guard<std::mutex> guard(lock_);
        heads_.push_back(head);
    }
    size_t total_size() {
        std::lock_guard<std::mutex> guard(lock_);
        size_t total = 0;
        for (const auto& head : heads_) total += head.size();
        return total;
    }

private:
    std::mutex lock_;
    std::vector<std::string> heads_;
};

// Answers every request of a connection with kReply, at most ten per connection.
ScriptedOrigin::Script answer_each(Heads& heads) {
    return [&heads](Connection& c) {
        for (int i = 0; i < 10; ++i) {
            std::string head = c.receive_until("\r\n\r\n", 10000);
            if (head.find("\r\n\r\n") == std::string::npos) return;
            heads.add(head);
            if (!c.send(kReply)) return;
        }
    };
}

// Local date and hour of this moment, as the proxy sees them (same time zone).
struct LocalHour {
    std::string date;  // "%04d%02d%02d"
    int hour;
};

LocalHour local_hour() {
    std::time_t now = std::time(nullptr);
    std::tm parts{};
    localtime_r(&now, &parts);
    char date[16];
    std::strftime(date, sizeof date, "%Y%m%d", &parts);
    return {date, parts.tm_hour};
}

// The hourly text of one amount in one hour: total, ":", the hour's place.
std::string one_hour(size_t amount, int hour) {
    return std::to_string(amount) + ":" + std::string(hour, ',') + std::to_string(amount);
}

// Polls a file until check accepts its text (at most timeout_ms); gives the last text read.
std::string wait_for_file(const std::string& path, const std::function<bool(const std::string&)>& check,
                          int timeout_ms = 10000) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    std::string text = read_file(path);
    while (!check(text) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        text = read_file(path);
    }
    return text;
}

class Records : public ::testing::Test {
protected:
    void start_proxy(const std::vector<std::string>& lines = {}) {
        for (const auto& line : lines) proxy_.add_config(line);
        ASSERT_TRUE(proxy_.start()) << proxy_.process().stderr_text();
    }

    // One GET of the origin on a connection of its own, which the client then closes.
    void get(int origin_port, const std::string& host = "127.0.0.1") {
        Connection c;
        ASSERT_TRUE(c.connect(proxy_.port()));
        std::string url = "http://" + host + ":" + std::to_string(origin_port) + "/page";
        ASSERT_TRUE(c.send("GET " + url + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n"));
        std::string response = c.receive_response();
        ASSERT_EQ(response.substr(0, 15), "HTTP/1.1 200 OK") << response;
    }

    std::string traffic_file(const LocalHour& when) const { return proxy_.data_dir() + "/traffic" + when.date; }

    VeskInstance proxy_;
};

TEST_F(Records, HttpLogHoldsTheFourHeadsOfAGetInOrderWithoutSecrets) {
    Heads heads;
    ScriptedOrigin origin(answer_each(heads));
    start_proxy({"http_log = true"});

    Connection c;
    ASSERT_TRUE(c.connect(proxy_.port()));
    std::string target = "127.0.0.1:" + std::to_string(origin.port());
    ASSERT_TRUE(c.send("GET http://joe:hunter2@" + target + "/page HTTP/1.1\r\n"
                       "Host: " + target + "\r\n"
                       "Authorization: Basic am9lOmh1bnRlcjI=\r\n"
                       "Connection: close\r\n\r\n"));
    std::string response = c.receive_response();
    ASSERT_EQ(response.substr(0, 15), "HTTP/1.1 200 OK") << response;
    c.close();

    const std::regex record(R"((Received request|Sent request|Received response|Sent response), thread (\d+), )"
                            R"(time \d{4}-\d\d-\d\d [ \d]\d:\d\d:\d\d\r\n\r\n((?:[^\r\n]+\r\n)+)\r\n\r\n)");
    auto count_records = [&](const std::string& text) {
        return std::distance(std::sregex_iterator(text.begin(), text.end(), record), std::sregex_iterator());
    };
    // Written out once the log has been quiet for 1.7 s.
    std::string path = proxy_.log_dir() + "/http.log";
    std::string text = wait_for_file(path, [&](const std::string& t) { return count_records(t) >= 4; });

    std::vector<std::string> titles;
    std::vector<std::string> threads;
    std::vector<std::string> heads_logged;
    size_t covered = 0;
    for (auto it = std::sregex_iterator(text.begin(), text.end(), record); it != std::sregex_iterator(); ++it) {
        EXPECT_EQ(static_cast<size_t>(it->position()), covered) << text;
        covered += it->length();
        titles.push_back((*it)[1]);
        threads.push_back((*it)[2]);
        heads_logged.push_back((*it)[3]);
    }
    EXPECT_EQ(covered, text.size()) << text;
    ASSERT_EQ(titles, (std::vector<std::string>{"Received request", "Sent request", "Received response",
                                                "Sent response"}))
        << text;
    for (const auto& thread : threads) EXPECT_EQ(thread, threads[0]);  // one worker serves the request
    EXPECT_EQ(heads_logged[0].substr(0, heads_logged[0].find("\r\n")), "GET http://joe@" + target + "/page HTTP/1.1");
    EXPECT_EQ(heads_logged[1].substr(0, heads_logged[1].find("\r\n")), "GET /page HTTP/1.1");
    EXPECT_EQ(heads_logged[2].substr(0, heads_logged[2].find("\r\n")), "HTTP/1.1 200 OK");
    EXPECT_EQ(heads_logged[3].substr(0, heads_logged[3].find("\r\n")), "HTTP/1.1 200 OK");
    EXPECT_NE(heads_logged[0].find("\r\nAuthorization: Basic ********\r\n"), std::string::npos) << heads_logged[0];
    EXPECT_NE(heads_logged[1].find("\r\nAuthorization: Basic ********\r\n"), std::string::npos) << heads_logged[1];
    EXPECT_NE(heads_logged[2].find("\r\nContent-Length: 2\r\n"), std::string::npos) << heads_logged[2];

    EXPECT_NE(proxy_.stop(), -1);
    for (const std::string& log : {read_file(path), proxy_.main_log()}) {
        EXPECT_EQ(log.find("hunter2"), std::string::npos);
        EXPECT_EQ(log.find("am9lOmh1bnRlcjI="), std::string::npos);
    }
    EXPECT_NE(proxy_.main_log().find("Request: GET http://joe@" + target + "/page HTTP/1.1"), std::string::npos);
}

TEST_F(Records, HttpLogOffWritesNoFile) {
    Heads heads;
    ScriptedOrigin origin(answer_each(heads));
    start_proxy();
    get(origin.port());
    EXPECT_NE(proxy_.stop(), -1);
    EXPECT_FALSE(std::filesystem::exists(proxy_.log_dir() + "/http.log"));
}

TEST_F(Records, TrafficFileCountsGetsAndATunnel) {
    Heads heads;
    ScriptedOrigin web(answer_each(heads));
    ScriptedOrigin tunnel_end([](Connection& c) {
        if (c.receive_until("ping", 10000) == "ping") c.send("pong!!");
    });
    start_proxy({"tunnel_ports = " + std::to_string(tunnel_end.port())});
    LocalHour before = local_hour();

    get(web.port(), "localhost");
    get(web.port(), "localhost");  // the same day, host and client: the same record
    {
        Connection c;
        ASSERT_TRUE(c.connect(proxy_.port()));
        std::string target = "127.0.0.1:" + std::to_string(tunnel_end.port());
        ASSERT_TRUE(c.send("CONNECT " + target + " HTTP/1.1\r\nHost: " + target + "\r\n\r\n"));
        std::string head = c.receive_response(10000, true);
        ASSERT_EQ(head.substr(8, 4), " 200") << head;
        ASSERT_TRUE(c.send("ping"));
        EXPECT_EQ(c.receive_until("pong!!"), "pong!!");
        EXPECT_TRUE(c.is_closed_by_peer());
    }

    LocalHour after = local_hour();
    if (before.date != after.date || before.hour != after.hour) GTEST_SKIP() << "the hour changed meanwhile";
    const std::string expected = "host = 127.0.0.1\r\n"
                                 "read = " + one_hour(6, before.hour) + "\r\n"
                                 "written = " + one_hour(4, before.hour) + "\r\n"
                                 "connects = 1\r\n"
                                 "\r\n"
                                 "host = localhost\r\n"
                                 "read = " + one_hour(2 * kReply.size(), before.hour) + "\r\n"
                                 "written = " + one_hour(heads.total_size(), before.hour) + "\r\n"
                                 "connects = 2\r\n"
                                 "\r\n";
    // The flush job writes the file every 3.1 s while something was counted.
    std::string text = wait_for_file(traffic_file(before), [&](const std::string& t) { return t == expected; });
    EXPECT_EQ(text, expected);
    EXPECT_NE(proxy_.stop(), -1);
    EXPECT_EQ(read_file(traffic_file(before)), expected);
}

TEST_F(Records, DayFiguresSurviveAKillAndGrowAfterARestart) {
    Heads heads;
    ScriptedOrigin web(answer_each(heads));
    start_proxy();
    LocalHour before = local_hour();
    get(web.port());
    auto has_connects = [](const std::string& count) {
        return [count](const std::string& t) { return t.find("\r\nconnects = " + count + "\r\n") != std::string::npos; };
    };
    ASSERT_TRUE(has_connects("1")(wait_for_file(traffic_file(before), has_connects("1"))));
    proxy_.kill();

    ASSERT_TRUE(proxy_.start()) << proxy_.process().stderr_text();
    get(web.port());
    std::string text = wait_for_file(traffic_file(before), has_connects("2"));
    LocalHour after = local_hour();
    if (before.date != after.date) GTEST_SKIP() << "the day changed meanwhile";
    EXPECT_TRUE(has_connects("2")(text)) << text;
    EXPECT_NE(text.find("read = " + std::to_string(2 * kReply.size()) + ":"), std::string::npos) << text;
    EXPECT_NE(proxy_.stop(), -1);
}

}  // namespace
}  // namespace vesk::test
