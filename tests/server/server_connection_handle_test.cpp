/*
 * Runs ServerConnectionHandle against local line servers and checks which connection a connect
 * ends up with: the current one, a pooled one, a new direct one or one through a proxy. The number
 * in a LineOrigin answer belongs to the connection, not to the request, so "reply 1" twice means
 * that one socket served both. Handles take from and return to the fixture's pool, while routes
 * and ranks lie in the process-wide ProxyManager. The usual order is connect, exchange,
 * set_keep_alive and then release or destruction, where it is decided whether the connection is
 * pooled.
 */
#include "server/server_connection_handle.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "foundation/io/string_stream.h"
#include "foundation/runtime/timer_service.h"
#include "server/connection_pool.h"
#include "server/proxy_manager.h"
#include "tests/server/connection_test_support.h"
#include "tests/server/server_test_log.h"

namespace vesk {
namespace {

using test::Counted;
using test::LineOrigin;
using test::OriginMode;

// Time stands still for the fixture's timer service, so nothing it measures by this clock grows
// older while a test runs.
uint32_t still_clock() { return 0; }

class ServerConnectionHandleTest : public ::testing::Test {
protected:
    // The manager builds the process-wide timer service; its thread is seen running before
    // the test goes on, since a stop that comes before the thread has started is lost.
    ServerConnectionHandleTest() {
        ProxyManager::instance();
        // Static, because the job may run after this constructor has returned, and because the
        // proof is needed once per process: later fixtures find it true and go on at once.
        static std::atomic<bool> ticked{false};
        struct Tick : Thread {
            Tick() : Thread("Unknown") {}
            int run() override {
                ticked.store(true);
                return 0;
            }
        };
        schedule_job(new Tick, 100, 0);
        EXPECT_TRUE(test::eventually([] { return ticked.load(); }));
    }
    // The manager outlives the fixture, so an empty configuration is read into it to keep one
    // test's routes out of the next test.
    ~ServerConnectionHandleTest() override {
        StringStream none;
        ProxyManager::instance().read_configuration(none);
    }

    // Routes every URL through the given proxies (in this order), direct as given.
    static void route_through(const std::vector<Address>& proxies, bool direct) {
        std::string text = "name = test\r\ninclude = *\r\n";
        for (const Address& proxy : proxies) text += "proxy = " + proxy.to_string() + "\r\n";
        text += std::string("direct = ") + (direct ? "true" : "false") + "\r\n\r\n";
        StringStream reader(text);
        ProxyManager::instance().read_configuration(reader);
        // Forwarding is switched on here each time, so a test that wants it off must store false
        // after this call, not before.
        process_settings().forwarding_switch.store(true);
    }
    // Gives -1 for an address the manager does not list, which matches none of the ranks expected
    // below. Those start at 20 after each reading of the configuration; a successful new
    // connection makes 21 and a failed one 10.
    static int32_t rank(const Address& proxy) {
        for (const UpstreamProxy& upstream : ProxyManager::instance().upstream_proxies()) {
            if (upstream.address.equals(proxy)) return upstream.rank;
        }
        return -1;
    }
    // A port on which nothing listens, so that a connect fails at once instead of running into a
    // time-out.
    static Address refused() { return Address("127.0.0.1", test::free_port()); }

    test::ConnectionSettings settings_;
    test::CapturedLog log_;
    // Declared before the pool, which holds its address: members are destroyed in reverse order,
    // so the pool goes first.
    TimerService timers_{still_clock, false};
    ConnectionPool pool_{&timers_};
};

TEST_F(ServerConnectionHandleTest, KeptConnectionServesTheSameTargetAndUserOnly) {
    LineOrigin origin;
    const Address target = origin.address();
    const std::string reusing_current = "DEBUG: Reusing current connection to " + target.to_string();
    {
        ServerConnectionHandle handle(&pool_);
        ASSERT_TRUE(handle.connect(target, "kept-alice"));
        EXPECT_FALSE(handle.via_proxy());
        EXPECT_EQ(test::exchange(handle), "reply 1\n");
        handle.set_keep_alive(true);

        // The handle still holds the connection and was told to keep it, so the same target and
        // user get it back without a trip through the pool.
        ASSERT_TRUE(handle.connect(target, "kept-alice"));
        EXPECT_EQ(test::exchange(handle), "reply 1\n");
        EXPECT_EQ(log_.count(reusing_current), 1);

        // Another user gets a connection of its own; the first one waits in the pool.
        ASSERT_TRUE(handle.connect(target, "kept-bob"));
        EXPECT_EQ(test::exchange(handle), "reply 2\n");
        EXPECT_EQ(log_.count(reusing_current), 1);
        EXPECT_EQ(pool_.size(), 1u);
        // The handle's destructor releases the connection, and this flag makes it go to the pool
        // beside the first one.
        handle.set_keep_alive(true);
    }
    EXPECT_EQ(pool_.size(), 2u);

    ServerConnectionHandle second(&pool_);
    ASSERT_TRUE(second.connect(target, "kept-alice"));
    EXPECT_EQ(test::exchange(second), "reply 1\n");
    EXPECT_TRUE(log_.has("DEBUG: Reusing pooled connection to " + target.to_string()));
    // The second handle still holds its connection, so this one must find the other user's entry;
    // after both connects the pool is empty and the origin has still seen two connections.
    ServerConnectionHandle third(&pool_);
    ASSERT_TRUE(third.connect(target, "kept-bob"));
    EXPECT_EQ(test::exchange(third), "reply 2\n");
    EXPECT_EQ(origin.connections(), 2);
    EXPECT_EQ(pool_.size(), 0u);
}

// A pooled connection is used as soon as the next request's answer says so; until then a
// release closes it, so that a request cut short never leaves its answer to the next one.
TEST_F(ServerConnectionHandleTest, ReleasePoolsOnlyAConnectionThatWasLeftClean) {
    struct Case {
        const char* name;
        bool keep_alive;
        bool unread_answer;
        bool stopped;
        size_t pooled;
    };
    const Case cases[] = {
        {"kept alive", true, false, false, 1},
        {"not kept alive", false, false, false, 0},
        {"answer not read", true, true, false, 0},
        {"stopped", true, false, true, 0},
    };
    for (const Case& c : cases) {
        LineOrigin origin;
        {
            ServerConnectionHandle handle(&pool_);
            ASSERT_TRUE(handle.connect(origin.address(), "clean"));
            EXPECT_EQ(test::exchange(handle), "reply 1\n") << c.name;
            if (c.unread_answer) {
                std::string line = "ping\n";
                ASSERT_EQ(handle.write(line.data(), line.size()), line.size());
                // The answer must have arrived before the release, or the connection would look
                // clean and the case would depend on timing.
                ASSERT_TRUE(test::eventually([&] { return handle.current()->has_data_waiting(); }));
            }
            // Set after the exchange, just before the release, so that each row differs from the
            // first one in a single condition.
            handle.set_keep_alive(c.keep_alive);
            if (c.stopped) handle.request_stop();
            handle.release();
            EXPECT_EQ(handle.current(), nullptr);
            EXPECT_FALSE(handle.keep_alive());
        }
        EXPECT_EQ(pool_.size(), c.pooled) << c.name;
        // Empties the pool for the next row, whose count starts from zero again and whose origin
        // is a new one.
        pool_.clear();
    }

    // Taken from the pool, a connection is not kept until its answer says so.
    LineOrigin origin;
    {
        ServerConnectionHandle handle(&pool_);
        ASSERT_TRUE(handle.connect(origin.address(), "clean"));
        handle.set_keep_alive(true);
    }
    ServerConnectionHandle handle(&pool_);
    ASSERT_TRUE(handle.connect(origin.address(), "clean"));
    EXPECT_EQ(pool_.size(), 0u);
    // The flag was true when the connection went into the pool; the new handle starts with false,
    // so the release below closes the connection instead of pooling it again.
    EXPECT_FALSE(handle.keep_alive());
    handle.release();
    EXPECT_EQ(pool_.size(), 0u);
}

TEST_F(ServerConnectionHandleTest, FailedConnectLeavesAnUnconnectedCurrentConnection) {
    ServerConnectionHandle handle(&pool_);
    // Without any connection the handle answers 666 itself, and reads, writes and close do nothing
    // harmful. After a failed connect there is a current connection, and the 1 below comes from
    // that one.
    EXPECT_EQ(handle.error_code(), 666);
    char byte = 'x';
    EXPECT_EQ(handle.write(&byte, 1), 0u);
    EXPECT_EQ(handle.read(&byte, 1), 0u);
    handle.close();

    const Address nowhere = refused();
    EXPECT_FALSE(handle.connect(nowhere, "failed"));
    ASSERT_NE(handle.current(), nullptr);
    EXPECT_FALSE(handle.current()->is_connected());
    EXPECT_EQ(handle.error_code(), 1);
    EXPECT_EQ(handle.write(&byte, 1), 0u);
    // This line shows that the write went through to the unconnected connection, which knows the
    // address; the write before the connect had no connection to ask.
    EXPECT_TRUE(log_.has("ERROR: Write to closed connection to " + nowhere.to_string()));
    handle.release();
    EXPECT_EQ(pool_.size(), 0u);
}

TEST_F(ServerConnectionHandleTest, StopEndsABlockedReadAndRefusesLaterConnects) {
    LineOrigin origin(OriginMode::silent, 1);
    // Stored before the connect and well above the 30 seconds allowed below, so that a read ended
    // by the time-out would fail the test.
    process_settings().server_timeout_seconds.store(60);
    ServerConnectionHandle handle(&pool_);
    ASSERT_TRUE(handle.connect(origin.address(), "stop"));
    std::string line = "ping\n";
    ASSERT_EQ(handle.write(line.data(), line.size()), line.size());
    // Nothing between here and the join may leave the test early: destroying a thread that is
    // still joinable ends the process. That is why the read is checked with EXPECT and not with
    // ASSERT.
    std::thread stopper([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        handle.request_stop();
    });
    char buffer[16];
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(handle.read(buffer, sizeof buffer), 0u);
    stopper.join();
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30));

    // The stop outlasts the read it ended: the handle makes no new connection, and the origin's
    // count stays at 1.
    EXPECT_FALSE(handle.connect(origin.address(), "stop"));
    ASSERT_NE(handle.current(), nullptr);
    EXPECT_EQ(origin.connections(), 1);
}

TEST_F(ServerConnectionHandleTest, ProxiesAreTriedInRankOrderAndRankedByTheOutcome) {
    LineOrigin origin;
    LineOrigin proxy;
    const Address dead_first = refused();
    const Address dead_second = refused();

    struct Case {
        const char* name;
        std::vector<Address> proxies;
        bool direct;
        bool forwarding;
        bool result;
        bool via_proxy;
        int proxy_connections;  // new connections the working proxy saw
        int origin_connections;
        std::vector<int32_t> ranks;  // of the listed proxies afterwards
    };
    // A failed connect through dead proxies still reports via_proxy, as the second row shows. In
    // the fourth row the dead proxy falls from 20 to 10 before the working one is tried and rises
    // to 21. With forwarding off the proxy is not tried and keeps its 20.
    const Case cases[] = {
        {"working proxy", {proxy.address()}, false, true, true, true, 1, 0, {21}},
        {"dead proxies, no direct way", {dead_first, dead_second}, false, true, false, true, 0, 0, {10, 10}},
        {"dead proxies, then direct", {dead_first, dead_second}, true, true, true, false, 0, 1, {10, 10}},
        {"dead then working proxy", {dead_first, proxy.address()}, false, true, true, true, 1, 0, {10, 21}},
        {"forwarding off", {dead_first}, false, false, true, false, 0, 1, {20}},
    };
    for (const Case& c : cases) {
        route_through(c.proxies, c.direct);
        process_settings().forwarding_switch.store(c.forwarding);
        // Both servers live through all rows, so new connections are counted as differences.
        // Keep-alive is not set in this loop, so no row can reuse the connection of an earlier
        // one.
        const int proxy_before = proxy.connections();
        const int origin_before = origin.connections();
        ServerConnectionHandle handle(&pool_);
        EXPECT_EQ(handle.connect(origin.address(), "ranked"), c.result) << c.name;
        EXPECT_EQ(handle.via_proxy(), c.via_proxy) << c.name;
        ASSERT_NE(handle.current(), nullptr);
        if (c.result) {
            EXPECT_TRUE(handle.current()->target_address().equals(origin.address())) << c.name;
            // The number in the answer grows with each connection to a server, so the text differs
            // from row to row and only its presence is checked.
            EXPECT_FALSE(test::exchange(handle).empty()) << c.name;
        }
        EXPECT_EQ(proxy.connections() - proxy_before, c.proxy_connections) << c.name;
        EXPECT_EQ(origin.connections() - origin_before, c.origin_connections) << c.name;
        for (size_t i = 0; i < c.proxies.size(); ++i) EXPECT_EQ(rank(c.proxies[i]), c.ranks[i]) << c.name << " " << i;
    }

    // A better-ranked proxy goes first, whatever the mapping's order.
    route_through({dead_first, proxy.address()}, false);
    // Raises the second proxy from 20 to 21, and the successful connect then makes 22. The dead
    // proxy keeps its 20, which shows that it was not tried at all.
    ProxyManager::instance().update_rank(proxy.address(), 1);
    ServerConnectionHandle handle(&pool_);
    ASSERT_TRUE(handle.connect(origin.address(), "ranked"));
    EXPECT_EQ(rank(dead_first), 20);
    EXPECT_EQ(rank(proxy.address()), 22);
}

// Through a proxy one connection serves many targets; each change of target or user hands
// the counts of the previous one to the traffic logger.
TEST_F(ServerConnectionHandleTest, ProxyConnectionIsReusedForOtherTargetsWithTheirOwnCounts) {
    // This server plays the proxy and answers each line itself, so the target names are not looked
    // up or reached.
    LineOrigin proxy;
    const Address first("first.test", 80);
    const Address second("second.test", 80);
    route_through({proxy.address()}, false);
    // The logger's counts belong to the whole process, so each check below is made against the
    // counts from before.
    const Counted first_before = test::counted("first.test", "via");
    const Counted second_before = test::counted("second.test", "via");
    {
        ServerConnectionHandle handle(&pool_);
        ASSERT_TRUE(handle.connect(first, "via"));
        EXPECT_EQ(test::exchange(handle), "reply 1\n");
        handle.set_keep_alive(true);

        ASSERT_TRUE(handle.connect(second, "via"));
        EXPECT_TRUE(handle.via_proxy());
        EXPECT_TRUE(log_.has("DEBUG: Reusing current connection to " + proxy.address().to_string()));
        // Checked while the handle is still alive: the change of target alone handed over the 5
        // bytes of "ping" and its line feed.
        EXPECT_EQ(test::counted("first.test", "via").written - first_before.written, 5);
        EXPECT_EQ(test::exchange(handle, "again"), "reply 1\n");
        handle.set_keep_alive(true);
    }
    // Going into the pool hands over the counts too: "again" and its line feed make 6 bytes.
    EXPECT_EQ(test::counted("second.test", "via").written - second_before.written, 6);
    EXPECT_EQ(pool_.size(), 1u);

    // The pooled proxy connection serves the next handle too, for any target.
    ServerConnectionHandle handle(&pool_);
    ASSERT_TRUE(handle.connect(first, "via"));
    EXPECT_TRUE(handle.via_proxy());
    EXPECT_TRUE(log_.has("DEBUG: Reusing pooled connection to " + proxy.address().to_string()));
    EXPECT_EQ(test::exchange(handle), "reply 1\n");
    EXPECT_EQ(proxy.connections(), 1);
    // Three connects succeeded but the rank rose by one from 20, since only the first of them
    // opened a connection.
    EXPECT_EQ(rank(proxy.address()), 21);
}

}  // namespace
}  // namespace vesk
