/*
 * Drives a single ServerConnection through connect, read, write, retarget, shutdown and close
 * against a local LineOrigin, and checks its results, error state, log lines and byte counts. A
 * failing read or write returns 0, so the tests also look at is_connected() and the error to tell
 * a failure from an ordinary end. Counts gather in the connection until retarget, record_traffic()
 * or destruction hands them to the process-wide traffic_logger, which is why differences are
 * compared and not totals. Where a test drops the connection, it first waits until the socket
 * shows this, so that the next call is sure to meet it.
 */
#include "server/server_connection.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <thread>

#include "server/runtime_settings.h"
#include "tests/server/connection_test_support.h"
#include "tests/server/server_test_log.h"

namespace vesk {
namespace {

using test::Counted;
using test::LineOrigin;
using test::OriginMode;

class ServerConnectionTest : public ::testing::Test {
protected:
    test::ConnectionSettings settings_;
    test::CapturedLog log_;
};

TEST_F(ServerConnectionTest, ConnectsAndCountsBothDirections) {
    LineOrigin origin;
    ServerConnection connection;
    ASSERT_TRUE(connection.connect(origin.address(), origin.address(), "count-user"));
    EXPECT_TRUE(connection.is_connected());
    EXPECT_TRUE(connection.is_fresh());
    EXPECT_EQ(connection.error_code(), 0);
    EXPECT_TRUE(log_.has("INFO: Connected to " + origin.address().to_string()));

    EXPECT_EQ(test::exchange(connection), "reply 1\n");
    // One exchange ends the fresh state. It sent "ping" with a line feed, 5 bytes, and received
    // "reply 1" with a line feed, 8 bytes.
    EXPECT_FALSE(connection.is_fresh());
    EXPECT_EQ(connection.bytes_sent(), 5);
    EXPECT_EQ(connection.bytes_received(), 8);

    connection.close();
    EXPECT_FALSE(connection.is_connected());
    EXPECT_EQ(connection.error_code(), 1);
    EXPECT_EQ(connection.last_error_text(), "Not connected");
    EXPECT_TRUE(log_.has("INFO: Disconnected from " + origin.address().to_string()));
    // Closing twice is allowed, and the second call adds no further log line.
    connection.close();
    EXPECT_EQ(log_.count("INFO: Disconnected from " + origin.address().to_string()), 1);
}

TEST_F(ServerConnectionTest, RefusedConnectIsLoggedWithTheSocketError) {
    const Address nowhere("127.0.0.1", test::free_port());
    ServerConnection connection;
    EXPECT_FALSE(connection.connect(nowhere, nowhere, ""));
    EXPECT_FALSE(connection.is_connected());
    // The code is the same 1 as after an ordinary close; the text tells the two apart, as it keeps
    // the socket's reason in place of "Not connected".
    EXPECT_EQ(connection.error_code(), 1);
    EXPECT_EQ(connection.last_error_text(), "Connection refused");
    EXPECT_TRUE(log_.has("ERROR: Error connecting to " + nowhere.to_string() + ": Connection refused"));

    char byte = 'x';
    EXPECT_EQ(connection.write(&byte, 1), 0u);
    EXPECT_TRUE(log_.has("ERROR: Write to closed connection to " + nowhere.to_string()));
    EXPECT_EQ(connection.read(&byte, 1), 0u);
}

// A request the proxy forwards to itself would come back as a new request, again and again.
TEST_F(ServerConnectionTest, AConnectionToTheProxysOwnListeningSocketIsNeverMade) {
    // A real listener stands on the port, so without the check these connects would succeed and
    // the test would notice.
    LineOrigin own_listener;
    const int port = own_listener.port();
    // The connections get a pointer to these settings, so they are declared outside the loops and
    // outlive each connection made from them.
    RuntimeSettings settings;
    for (const char* bound : {"127.0.0.1", "*"}) {
        settings.bound_address = Address(bound, port);
        // Each spelling leads to this machine: the loopback address, the any address and a name.
        // They are tried against a socket bound to one address and to all, six attempts in total.
        for (const char* host : {"127.0.0.1", "0.0.0.0", "localhost"}) {
            const Address self(host, port);
            ServerConnection connection(&settings);
            // The target is another host, so the refusal rests on the address to connect to and
            // not on the final target.
            EXPECT_FALSE(connection.connect(self, Address("example.org", 80), "")) << bound << " " << host;
            EXPECT_FALSE(connection.is_connected());
            EXPECT_TRUE(log_.has("ERROR: Error connecting to " + self.to_string() + ": Address of the proxy itself"))
                << bound << " " << host;
        }
    }
    // Any other port is connected as ever.
    settings.bound_address = Address("*", test::free_port());
    ServerConnection other(&settings);
    EXPECT_TRUE(other.connect(own_listener.address(), own_listener.address(), ""));
    EXPECT_EQ(test::exchange(other), "reply 1\n") << "only this connection reached the listener";
}

TEST_F(ServerConnectionTest, ConnectUsesTheServerTimeout) {
    LineOrigin origin(OriginMode::silent, 1);
    // Must be stored before the connect, which is where the connection takes over the time-out.
    process_settings().server_timeout_seconds.store(1);
    ServerConnection connection;
    ASSERT_TRUE(connection.connect(origin.address(), origin.address(), ""));
    std::string line = "ping\n";
    ASSERT_EQ(connection.write(line.data(), line.size()), line.size());
    char buffer[16];
    // A server that never answers: the read ends after the time-out, as an error, and the
    // closed connection still tells why it closed to those who read through it.
    EXPECT_EQ(connection.read(buffer, sizeof buffer), 0u);
    EXPECT_FALSE(connection.is_connected());
    EXPECT_TRUE(log_.has("ERROR: Error receiving from " + origin.address().to_string() + ": " +
                         connection.error_text(ETIMEDOUT)));
    EXPECT_NE(connection.error_code(), 0);
    EXPECT_EQ(connection.last_error_text(), connection.error_text(ETIMEDOUT));
}

TEST_F(ServerConnectionTest, ServerCloseEndsReadingWithoutAnError) {
    LineOrigin origin(OriginMode::answer_then_close, 1);
    ServerConnection connection;
    ASSERT_TRUE(connection.connect(origin.address(), origin.address(), ""));
    EXPECT_EQ(test::exchange(connection), "reply 1\n");
    char buffer[16];
    // A 0 from read is not enough to tell the end of the stream from a failure: here the
    // connection stays connected with error 0, while a time-out or a reset closes it.
    EXPECT_EQ(connection.read(buffer, sizeof buffer), 0u);
    EXPECT_TRUE(connection.is_connected());
    // A socket at its end counts as readable, so this is true although no byte is left. That is
    // how a connection closed by the server can be noticed before it is used again.
    EXPECT_TRUE(connection.has_data_waiting());
    EXPECT_EQ(connection.error_code(), 0);
}

TEST_F(ServerConnectionTest, ResetWhileReadingClosesWithAnError) {
    LineOrigin origin;
    ServerConnection connection;
    ASSERT_TRUE(connection.connect(origin.address(), origin.address(), ""));
    origin.drop_connections_up_to(1);
    // Waits until the reset has reached this side; the next line then shows that asking for
    // waiting data does not use up the socket's pending error.
    ASSERT_TRUE(test::eventually([&] { return connection.has_data_waiting(); }));
    EXPECT_EQ(connection.error_code(), 0) << "looking must not change the error";
    char buffer[16];
    EXPECT_EQ(connection.read(buffer, sizeof buffer), 0u);
    EXPECT_FALSE(connection.is_connected());
    EXPECT_TRUE(log_.has("ERROR: Error receiving from " + origin.address().to_string() + ": " +
                         connection.error_text(ECONNRESET)));
}

TEST_F(ServerConnectionTest, FailedWriteAfterTheFirstIsNotRetried) {
    LineOrigin origin(OriginMode::answer_then_close, 1);
    ServerConnection connection;
    ASSERT_TRUE(connection.connect(origin.address(), origin.address(), ""));
    EXPECT_EQ(test::exchange(connection), "reply 1\n");
    ASSERT_TRUE(test::eventually([&] { return connection.has_data_waiting(); }));

    // The first write after the server's close still reaches the socket's buffer; the
    // server's reset makes a later one fail.
    std::string line = "ping\n";
    // Starts above zero so that the loop is entered. Up to 50 writes with pauses of 20
    // milliseconds give the reset about a second to arrive.
    size_t sent = line.size();
    for (int i = 0; i < 50 && sent != 0; ++i) {
        sent = connection.write(line.data(), line.size());
        if (sent != 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_EQ(sent, 0u);
    EXPECT_FALSE(connection.is_connected());
    // A single connection at the origin proves that the failed write did not connect again; a
    // reconnect is tried for the first write on a fresh connection, as the next test shows.
    EXPECT_EQ(origin.connections(), 1);
    bool logged = false;
    for (const std::string& l : log_.lines()) {
        // Compares the beginning of the line only, since the reason behind it depends on how the
        // system reports the broken connection.
        logged = logged || l.rfind("ERROR: Error sending to " + origin.address().to_string() + ": ", 0) == 0;
    }
    EXPECT_TRUE(logged);
    EXPECT_FALSE(log_.has("INFO: Connection dropped by " + origin.address().to_string() + ", reconnecting"));
}

TEST_F(ServerConnectionTest, ReconnectThatFailsClosesTheConnection) {
    LineOrigin origin;
    const Address address = origin.address();
    ServerConnection connection;
    ASSERT_TRUE(connection.connect(address, address, ""));
    origin.drop_connections_up_to(1);
    ASSERT_TRUE(test::eventually([&] { return connection.has_data_waiting(); }));
    // Stopped only after the drop was seen, so that the write finds a dead connection and its one
    // attempt to reconnect is refused.
    origin.stop();

    std::string line = "ping\n";
    EXPECT_EQ(connection.write(line.data(), line.size()), 0u);
    EXPECT_FALSE(connection.is_connected());
    EXPECT_TRUE(log_.has("ERROR: Failed to reconnect to " + address.to_string() + ": Connection refused"));
    EXPECT_FALSE(log_.has("INFO: Reconnected to " + address.to_string()));
}

TEST_F(ServerConnectionTest, RetargetKeepsTheConnectionAndHandsOverCountsOnAChange) {
    LineOrigin origin;
    const Address proxy = origin.address();
    const Address first("first.example", 80);
    const Address second("second.example", 80);
    ServerConnection connection;
    ASSERT_TRUE(connection.connect(proxy, first, "retarget-a"));
    EXPECT_EQ(test::exchange(connection), "reply 1\n");

    struct Case {
        Address connected;
        Address target;
        std::string user;
        bool result;
        bool handed_over;
    };
    // The rows build on each other. The first asks for another connected address and is turned
    // down with nothing changed; the second changes nothing and hands nothing over; the third
    // changes the target and the fourth just the user.
    const Case cases[] = {
        {Address("127.0.0.1", test::free_port()), second, "retarget-a", false, false},
        {proxy, first, "retarget-a", true, false},
        {proxy, second, "retarget-a", true, true},
        {proxy, second, "retarget-b", true, true},
    };
    for (const Case& c : cases) {
        const Address before_target = connection.target_address();
        const std::string before_user = connection.user();
        const Counted before = test::counted(before_target.host, before_user);
        // Grows by 5 with each exchange until a handover: it is 5, 10 and 15 for the first three
        // rows. The third hands over 15 and starts again from zero, so the fourth has 5.
        const double pending = connection.bytes_sent();
        EXPECT_EQ(connection.retarget(c.connected, c.target, c.user), c.result);
        const Counted after = test::counted(before_target.host, before_user);
        if (c.handed_over) {
            EXPECT_EQ(after.written - before.written, pending);
            EXPECT_EQ(after.connects - before.connects, 1);
            EXPECT_EQ(connection.bytes_sent(), 0);
        } else {
            EXPECT_EQ(after, before);
        }
        EXPECT_TRUE(connection.target_address().equals(c.result ? c.target : before_target));
        EXPECT_EQ(connection.user(), c.result ? c.user : before_user);
        EXPECT_TRUE(connection.connected_address().equals(proxy));
        test::exchange(connection);
    }
}

TEST_F(ServerConnectionTest, CountsGoToTheTrafficLoggerOnceUnderTheLabel) {
    LineOrigin origin;
    const Counted before = test::counted("127.0.0.1", "label-user");
    {
        ServerConnection connection;
        ASSERT_TRUE(connection.connect(origin.address(), origin.address(), "label-user"));
        connection.set_label("News");
        // An empty label does not replace the one already set.
        connection.set_label("");
        EXPECT_EQ(connection.label(), "News");
        EXPECT_EQ(test::exchange(connection), "reply 1\n");
        // Hands over the first 5 and 8 bytes and sets the counts to zero; the destructor hands
        // over the 7 and 8 bytes of the second exchange.
        connection.record_traffic();
        EXPECT_EQ(connection.bytes_sent(), 0);
        EXPECT_EQ(test::exchange(connection, "second"), "reply 1\n");
    }
    const Counted after = test::counted("127.0.0.1", "label-user");
    EXPECT_EQ(after.written - before.written, 5 + 7);
    EXPECT_EQ(after.read - before.read, 8 + 8);
    // One socket gives two connects here, because each handover counts as one.
    EXPECT_EQ(after.connects - before.connects, 2);
    bool labelled = false;
    const TrafficTable table = traffic_logger.table_copy();
    for (const TrafficRow& row : table.rows()) {
        // The user ends up in the row's client and the label in its category.
        labelled = labelled || (row.client == "label-user" && row.category == "News");
    }
    EXPECT_TRUE(labelled);
}

TEST_F(ServerConnectionTest, ShutdownFromAnotherThreadWakesABlockedRead) {
    LineOrigin origin(OriginMode::silent, 1);
    process_settings().server_timeout_seconds.store(60);
    ServerConnection connection;
    ASSERT_TRUE(connection.connect(origin.address(), origin.address(), ""));
    // The main thread must reach the join whatever the read returns, since destroying a joinable
    // thread ends the process.
    std::thread stopper([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        connection.shutdown();
    });
    char buffer[16];
    const auto started = std::chrono::steady_clock::now();
    // Nothing was written and the origin is silent, so just the shutdown can end this read early;
    // the time-out of 60 seconds lies beyond the 30 allowed below.
    EXPECT_EQ(connection.read(buffer, sizeof buffer), 0u);
    stopper.join();
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30));

    // Nothing may connect again on a stopped connection.
    EXPECT_FALSE(connection.connect(origin.address(), origin.address(), ""));
    EXPECT_EQ(origin.connections(), 1);
}

}  // namespace
}  // namespace vesk
