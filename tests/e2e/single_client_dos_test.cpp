#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/net.h"
#include "tests/support/vesk_instance.h"

namespace vesk::test {
namespace {

// An answer within this long counts as served; a normal one takes milliseconds.
constexpr int kServedWithinMs = 5000;

size_t count_of(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
    return n;
}

// Polls the condition until it holds, at most timeout_ms.
template <typename Condition>
bool eventually_true(Condition condition, int timeout_ms = 10000) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

std::string status_line(const std::string& response) { return response.substr(0, response.find("\r\n")); }

// An origin that answers every request of a connection with a short 200.
ScriptedOrigin::Script answer_ok() {
    return [](Connection& connection) {
        for (int requests = 0; requests < 100; ++requests) {
            std::string head = connection.receive_until("\r\n\r\n", 10000);
            if (head.find("\r\n\r\n") == std::string::npos) return;
            if (!connection.send("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok")) return;
        }
    };
}

// Each test runs one proxy of its own; what a single client does to it must not keep the
// proxy from serving everyone else.
class SingleClient : public ::testing::Test {
protected:
    void start(const std::vector<std::string>& lines) {
        for (const std::string& line : lines) vesk_.add_config(line);
        ASSERT_TRUE(vesk_.start()) << vesk_.process().stderr_text();
        ASSERT_TRUE(vesk_.wait_for_log("DEBUG: Binding to "));
    }

    // Connects every client, with a short pause after every few: the listening backlog holds 30
    // connections, and a connect whose handshake the system drops waits a second for its retry.
    bool connect_all(std::vector<Connection>& clients, const std::string& first_bytes = "") {
        for (size_t i = 0; i < clients.size(); ++i) {
            if (!clients[i].connect(vesk_.port())) return false;
            if (!first_bytes.empty() && !clients[i].send(first_bytes)) return false;
            if (i % 16 == 15) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return true;
    }

    std::string log() const { return vesk_.main_log(); }
    std::string own() const { return "127.0.0.1:" + std::to_string(vesk_.port()); }

    static std::string get_request(const std::string& host, const std::string& path = "/",
                                   const std::string& extra = "") {
        return "GET http://" + host + path + " HTTP/1.1\r\nHost: " + host + "\r\n" + extra + "\r\n";
    }

    // A client that has sent one request for the origin on a new connection.
    Connection asking(int origin_port) {
        Connection client;
        EXPECT_TRUE(client.connect(vesk_.port()));
        EXPECT_TRUE(client.send(get_request("127.0.0.1:" + std::to_string(origin_port))));
        return client;
    }

    // Whether one request on a new connection is answered with a 200 in time.
    bool served(int origin_port) {
        Connection client;
        if (!client.connect(vesk_.port())) return false;
        const std::string host = "127.0.0.1:" + std::to_string(origin_port);
        if (!client.send(get_request(host, "/", "Connection: close\r\n"))) return false;
        return status_line(client.receive_response(kServedWithinMs)) == "HTTP/1.1 200 OK";
    }

    VeskInstance vesk_;
};

TEST_F(SingleClient, ARequestToAnotherAddressOfTheProxyIsAnsweredByTheProxyItself) {
    start({});
    const std::string self = "0.0.0.0:" + std::to_string(vesk_.port());
    Connection client;
    ASSERT_TRUE(client.connect(vesk_.port()));
    ASSERT_TRUE(client.send(get_request(self, "/null.gif")));
    const std::string answer = client.receive_response(kServedWithinMs);
    EXPECT_EQ(status_line(answer), "HTTP/1.1 200 OK") << log();
    EXPECT_EQ(header_value(answer, "Content-Type"), "image/gif");
    EXPECT_EQ(count_of(log(), "INFO: Connect from "), 1u) << "the proxy never connected to itself\n" << log();
    EXPECT_EQ(count_of(log(), "INFO: Connected to "), 0u) << log();
}

TEST_F(SingleClient, ANestedConnectToTheProxyItselfIsRefused) {
    start({"tunnel_ports = *"});
    Connection client;
    ASSERT_TRUE(client.connect(vesk_.port()));
    for (const std::string& self : {own(), "0.0.0.0:" + std::to_string(vesk_.port())}) {
        ASSERT_TRUE(client.send("CONNECT " + self + " HTTP/1.1\r\nHost: " + self + "\r\n\r\n"));
        EXPECT_EQ(status_line(client.receive_response(kServedWithinMs)), "HTTP/1.1 400 Bad Request") << self;
    }
    EXPECT_EQ(count_of(log(), "ERROR: Tunneling is disabled for port " + std::to_string(vesk_.port())), 2u) << log();
    EXPECT_EQ(count_of(log(), "INFO: Connect from "), 1u) << log();
    EXPECT_EQ(count_of(log(), "INFO: Tunneling to "), 0u) << log();

    // The connection goes on with an ordinary request.
    ScriptedOrigin origin(answer_ok());
    ASSERT_TRUE(client.send(get_request("127.0.0.1:" + std::to_string(origin.port()))));
    EXPECT_EQ(status_line(client.receive_response(kServedWithinMs)), "HTTP/1.1 200 OK");
}

TEST_F(SingleClient, IdleConnectionsHoldNoWorker) {
    ScriptedOrigin origin(answer_ok());
    start({"max_threads = 25", "client_timeout = 300"});
    std::vector<Connection> idle(200);
    ASSERT_TRUE(connect_all(idle));
    for (int i = 0; i < 20; ++i) EXPECT_TRUE(served(origin.port())) << "request " << i << "\n" << log();
    EXPECT_EQ(count_of(log(), "ERROR: Overloaded"), 0u) << log();
}

TEST_F(SingleClient, KeptAliveConnectionsHoldNoWorkerBetweenRequests) {
    ScriptedOrigin origin(answer_ok());
    start({"max_threads = 5", "client_timeout = 300"});
    const std::string host = "127.0.0.1:" + std::to_string(origin.port());
    std::vector<Connection> kept(20);
    for (Connection& c : kept) {
        ASSERT_TRUE(c.connect(vesk_.port()));
        ASSERT_TRUE(c.send(get_request(host)));
        ASSERT_EQ(status_line(c.receive_response(kServedWithinMs)), "HTTP/1.1 200 OK") << log();
    }
    // Four times as many kept-alive connections as workers, and newcomers are still served.
    for (int i = 0; i < 10; ++i) EXPECT_TRUE(served(origin.port())) << "request " << i << "\n" << log();
    // Each kept-alive connection is served again by the handler that served it first.
    for (Connection& c : kept) {
        ASSERT_TRUE(c.send(get_request(host, "/again")));
        EXPECT_EQ(status_line(c.receive_response(kServedWithinMs)), "HTTP/1.1 200 OK") << log();
    }
    EXPECT_EQ(count_of(log(), "INFO: Connect from "), 30u) << log();
    EXPECT_EQ(count_of(log(), "INFO: Request: GET http://" + host + "/again HTTP/1.1"), 20u);
}

TEST_F(SingleClient, TricklingHeadsHoldNoWorker) {
    ScriptedOrigin origin(answer_ok());
    start({"max_threads = 25", "client_timeout = 300"});
    const std::string host = "127.0.0.1:" + std::to_string(origin.port());
    std::vector<Connection> trickling(300);
    ASSERT_TRUE(connect_all(trickling, "GET http://" + host + "/slow HTTP/1.1\r\nX-Slow: "));
    // A byte on each of them every fifth of a second, and ordinary requests in between.
    int served_count = 0;
    for (int round = 0; round < 10; ++round) {
        for (Connection& c : trickling) ASSERT_TRUE(c.send("x"));
        for (int i = 0; i < 2; ++i) served_count += served(origin.port()) ? 1 : 0;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    EXPECT_EQ(served_count, 20) << log();
    EXPECT_EQ(count_of(log(), "INFO: Request: GET http://" + host + "/slow"), 0u);
}

// What an origin that sends interim answers does, in the test's own words.
struct InterimOrigin {
    std::atomic<bool> saw_close{false};
    std::atomic<int> sent{0};
};

// Sends "100 Continue" heads, batch by batch with a pause between (the whole run bounded),
// until the proxy closes the connection.
ScriptedOrigin::Script send_interims(InterimOrigin& state, int batch, int pause_ms) {
    return [&state, batch, pause_ms](Connection& connection) {
        connection.receive_until("\r\n\r\n", 10000);
        std::string heads;
        for (int i = 0; i < batch; ++i) heads += "HTTP/1.1 100 Continue\r\n\r\n";
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(40);
        while (std::chrono::steady_clock::now() < until) {
            bool closed = false;
            connection.receive_some(pause_ms, &closed);
            if (closed || !connection.send(heads)) {
                state.saw_close = true;
                return;
            }
            state.sent += batch;
        }
    };
}

TEST_F(SingleClient, AnOriginSendingInterimAnswersWithoutEndIsCutOff) {
    start({});
    InterimOrigin flood;
    ScriptedOrigin origin(send_interims(flood, 500, 1));
    Connection client = asking(origin.port());
    EXPECT_TRUE(client.is_closed_by_peer(kServedWithinMs * 2)) << "no answer can be given";
    EXPECT_TRUE(vesk_.wait_for_log("ERROR: Too many interim responses from 127.0.0.1:" + std::to_string(origin.port())));
    EXPECT_TRUE(eventually_true([&] { return flood.saw_close.load(); })) << "the server connection is closed";
    EXPECT_EQ(count_of(log(), "INFO: Response: HTTP/1.1 100 Continue"), 100u);
}

TEST_F(SingleClient, InterimAnswersCountAgainstTheServerTimeout) {
    start({"server_timeout = 5"});
    InterimOrigin slow;
    ScriptedOrigin origin(send_interims(slow, 1, 2000));
    Connection client = asking(origin.port());
    // Each interim answer comes well within the time-out; all of them together do not.
    EXPECT_TRUE(client.is_closed_by_peer(20000)) << log();
    EXPECT_TRUE(vesk_.wait_for_log("ERROR: Error receiving from 127.0.0.1:" + std::to_string(origin.port()) +
                                   ": Connection timed out"))
        << log();
    EXPECT_TRUE(eventually_true([&] { return slow.saw_close.load(); }));
    EXPECT_LE(count_of(log(), "INFO: Response: HTTP/1.1 100 Continue"), 3u) << log();
}

TEST_F(SingleClient, TheWaitForAFinalAnswerEndsWhenTheClientLeaves) {
    start({});
    InterimOrigin slow;
    ScriptedOrigin origin(send_interims(slow, 1, 100));
    {
        Connection client = asking(origin.port());
        ASSERT_TRUE(eventually_true([&] { return slow.sent.load() >= 3; }));
    }
    EXPECT_TRUE(vesk_.wait_for_log("INFO: Client left while waiting for the response from 127.0.0.1:" +
                                   std::to_string(origin.port())));
    EXPECT_TRUE(eventually_true([&] { return slow.saw_close.load(); })) << log();
}

TEST_F(SingleClient, AFloodOfDroppedConnectionsWritesAFewOverloadLines) {
    std::atomic<bool> release{false};
    ScriptedOrigin origin([&](Connection& connection) {
        connection.receive_until("\r\n\r\n", 10000);
        for (int i = 0; i < 600 && !release; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        connection.send("HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok");
    });
    start({"max_threads = 5", "client_timeout = 300"});
    const std::string request = get_request("127.0.0.1:" + std::to_string(origin.port()));
    // Five requests hold the workers, 28 wait in the queue (the threshold is 27), and the
    // pool drops the connections after them.
    std::vector<Connection> clients(233);
    ASSERT_TRUE(connect_all(clients, request));
    ASSERT_TRUE(vesk_.wait_for_log("ERROR: Overloaded; consider increasing max_threads (")) << log();
    release = true;
    size_t dropped = 0;
    for (Connection& c : clients) {
        if (status_line(c.receive_response(kServedWithinMs * 2)) != "HTTP/1.1 200 OK") ++dropped;
    }
    EXPECT_GE(dropped, 100u);

    // Every drop is counted in a line, the last one at most a second after it.
    const std::regex line("Overloaded; consider increasing max_threads \\((\\d+) connections? dropped\\)");
    size_t lines = 0;
    size_t counted = 0;
    for (int i = 0; i < 100 && counted != dropped; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        const std::string text = log();
        lines = 0;
        counted = 0;
        for (auto at = std::sregex_iterator(text.begin(), text.end(), line); at != std::sregex_iterator(); ++at) {
            ++lines;
            counted += std::strtoul((*at)[1].str().c_str(), nullptr, 10);
        }
    }
    EXPECT_EQ(counted, dropped) << log();
    EXPECT_LE(lines, 10u) << log();
}

}  // namespace
}  // namespace vesk::test
