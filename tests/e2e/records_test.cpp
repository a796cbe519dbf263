#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <regex>
#include <sstream>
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

// What the traffic files of a data directory say about one host, summed over the days.
struct HostTraffic {
    long read = 0;
    long written = 0;
    long connects = 0;
    bool operator==(const HostTraffic&) const = default;
};

std::ostream& operator<<(std::ostream& out, const HostTraffic& t) {
    return out << "read " << t.read << ", written " << t.written << ", connects " << t.connects;
}

// The total of an hourly text ("total:h0,h1,..."), -1 when its hourly values do not add up to
// it or its form is wrong.
long hourly_total(const std::string& text) {
    size_t colon = text.find(':');
    if (colon == std::string::npos) return -1;
    long total = std::stol("0" + text.substr(0, colon));
    long sum = 0;
    std::string hours = text.substr(colon + 1) + ",";
    int count = 0;
    for (size_t start = 0, end; (end = hours.find(',', start)) != std::string::npos; start = end + 1, ++count)
        if (end > start) sum += std::stol(hours.substr(start, end - start));
    return count <= 24 && sum == total ? total : -1;
}

// Reads every traffic file of the directory. A day's file is named by the proxy's own clock,
// so a run that goes past midnight or past the hour spreads its counts over two files or two
// hours; the sums stay the same. A record whose hours do not add up reads as -1 each.
std::map<std::string, HostTraffic> traffic_by_host(const std::string& data_dir) {
    std::map<std::string, HostTraffic> hosts;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(data_dir, error)) {
        if (entry.path().filename().string().rfind("traffic", 0) != 0) continue;
        std::istringstream file(read_file(entry.path().string()));
        std::string host;
        for (std::string line; std::getline(file, line);) {
            if (!line.empty() && line.back() == '\r') line.pop_back();
            size_t equals = line.find(" = ");
            if (equals == std::string::npos) continue;
            std::string key = line.substr(0, equals);
            std::string value = line.substr(equals + 3);
            if (key == "host") host = value;
            if (key == "read") hosts[host].read += hourly_total(value);
            if (key == "written") hosts[host].written += hourly_total(value);
            if (key == "connects") hosts[host].connects += std::stol(value);
        }
    }
    return hosts;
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

    const std::map<std::string, HostTraffic> expected = {
        {"127.0.0.1", {6, 4, 1}},
        {"localhost", {static_cast<long>(2 * kReply.size()), static_cast<long>(heads.total_size()), 2}},
    };
    // The flush job writes the file every 3.1 s while something was counted.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (traffic_by_host(proxy_.data_dir()) != expected && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(traffic_by_host(proxy_.data_dir()), expected);
    EXPECT_NE(proxy_.stop(), -1);
    EXPECT_EQ(traffic_by_host(proxy_.data_dir()), expected);
}

TEST_F(Records, DayFiguresSurviveAKillAndGrowAfterARestart) {
    Heads heads;
    ScriptedOrigin web(answer_each(heads));
    start_proxy();
    auto wait_for_connects = [&](long connects) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (traffic_by_host(proxy_.data_dir())["127.0.0.1"].connects < connects &&
               std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        return traffic_by_host(proxy_.data_dir())["127.0.0.1"];
    };
    get(web.port());
    ASSERT_EQ(wait_for_connects(1).connects, 1);
    proxy_.kill();

    // The restarted proxy loads the day's file and adds to it (or starts the next day's).
    ASSERT_TRUE(proxy_.start()) << proxy_.process().stderr_text();
    get(web.port());
    HostTraffic after = wait_for_connects(2);
    EXPECT_EQ(after.connects, 2);
    EXPECT_EQ(after.read, static_cast<long>(2 * kReply.size()));
    EXPECT_NE(proxy_.stop(), -1);
}

}  // namespace
}  // namespace vesk::test
