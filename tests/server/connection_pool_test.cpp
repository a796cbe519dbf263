#include "server/connection_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "foundation/runtime/timer_service.h"
#include "tests/server/connection_test_support.h"
#include "tests/server/server_test_log.h"

namespace vesk {
namespace {

using test::Counted;
using test::LineOrigin;
using test::OriginMode;

std::atomic<uint32_t> fake_ms{0};
uint32_t fake_clock() { return fake_ms.load(); }

// A pool on a timer service that only runs when the test ticks it.
class ConnectionPoolTest : public ::testing::Test {
protected:
    // A new connection to the origin for `user`, after one exchange.
    static ServerConnection* connection_to(const LineOrigin& origin, const std::string& user) {
        auto* connection = new ServerConnection;
        EXPECT_TRUE(connection->connect(origin.address(), origin.address(), user));
        EXPECT_FALSE(test::exchange(*connection).empty());
        return connection;
    }
    void sweeps(int count) {
        for (int i = 0; i < count; ++i) pool_.sweep();
    }

    test::ConnectionSettings settings_;
    test::CapturedLog log_;
    TimerService timers_{fake_clock, false};
    ConnectionPool pool_{&timers_};
};

TEST_F(ConnectionPoolTest, HandsOutTheOldestConnectionOfTheSameAddressAndUser) {
    LineOrigin origin;
    ServerConnection* first = connection_to(origin, "pool-a");
    ServerConnection* second = connection_to(origin, "pool-a");
    ServerConnection* other_user = connection_to(origin, "pool-b");
    pool_.put(first);
    pool_.put(second);
    pool_.put(other_user);
    EXPECT_EQ(pool_.size(), 3u);

    EXPECT_EQ(pool_.take(Address("127.0.0.1", test::free_port()), "pool-a"), nullptr);
    EXPECT_EQ(pool_.take(origin.address(), "pool-c"), nullptr);
    EXPECT_EQ(pool_.take(origin.address(), ""), nullptr);

    std::unique_ptr<ServerConnection> taken(pool_.take(origin.address(), "pool-a"));
    EXPECT_EQ(taken.get(), first);
    EXPECT_TRUE(taken->is_fresh()) << "a pooled connection may reconnect once at its first write";
    EXPECT_EQ(test::exchange(*taken), "reply 1\n");
    std::unique_ptr<ServerConnection> next(pool_.take(origin.address(), "pool-a"));
    EXPECT_EQ(next.get(), second);
    EXPECT_EQ(pool_.take(origin.address(), "pool-a"), nullptr);
    std::unique_ptr<ServerConnection> b(pool_.take(origin.address(), "pool-b"));
    EXPECT_EQ(b.get(), other_user);
    EXPECT_EQ(origin.connections(), 3);
}

TEST_F(ConnectionPoolTest, ConnectionsClosedByTheServerWhilePooledAreSkipped) {
    LineOrigin origin;
    ServerConnection* dead_first = connection_to(origin, "pool-dead");
    ServerConnection* dead_second = connection_to(origin, "pool-dead");
    pool_.put(dead_first);
    pool_.put(dead_second);
    origin.drop_connections_up_to(2);
    ASSERT_TRUE(test::eventually([&] { return dead_second->has_data_waiting() && dead_first->has_data_waiting(); }));
    ServerConnection* alive = connection_to(origin, "pool-dead");
    pool_.put(alive);
    EXPECT_EQ(pool_.size(), 3u);

    std::unique_ptr<ServerConnection> taken(pool_.take(origin.address(), "pool-dead"));
    EXPECT_EQ(taken.get(), alive);
    EXPECT_EQ(test::exchange(*taken), "reply 3\n");
    EXPECT_EQ(log_.count("DEBUG: Pooled connection closed by " + origin.address().to_string()), 2);
    EXPECT_EQ(pool_.size(), 0u);
}

// A server that closed the connection between the pool's check and the first request: the
// request goes out once more on a new connection, and the second failure is not retried.
TEST_F(ConnectionPoolTest, PooledConnectionDroppedAfterTheTakeReconnectsOnItsFirstWrite) {
    LineOrigin origin;
    std::unique_ptr<ServerConnection> connection(connection_to(origin, "pool-late"));
    EXPECT_FALSE(connection->is_fresh());
    pool_.put(connection.release());
    std::unique_ptr<ServerConnection> taken(pool_.take(origin.address(), "pool-late"));
    ASSERT_NE(taken, nullptr);
    origin.drop_connections_up_to(1);
    ASSERT_TRUE(test::eventually([&] { return taken->has_data_waiting(); }));

    EXPECT_EQ(test::exchange(*taken), "reply 2\n");
    EXPECT_TRUE(taken->is_connected());
    EXPECT_EQ(origin.connections(), 2);
    const std::string address = origin.address().to_string();
    EXPECT_EQ(log_.count("INFO: Connection dropped by " + address + ", reconnecting"), 1);
    EXPECT_TRUE(log_.has("INFO: Reconnected to " + address));
    EXPECT_EQ(test::exchange(*taken), "reply 2\n");

    origin.drop_connections_up_to(2);
    ASSERT_TRUE(test::eventually([&] { return taken->has_data_waiting(); }));
    std::string line = "ping\n";
    EXPECT_EQ(taken->write(line.data(), line.size()), 0u);
    EXPECT_FALSE(taken->is_connected());
    EXPECT_EQ(origin.connections(), 2);
    EXPECT_EQ(log_.count("INFO: Connection dropped by " + address + ", reconnecting"), 1);
}

TEST_F(ConnectionPoolTest, PutHandsOverTheCountsAndKeepsOnlyCleanConnections) {
    LineOrigin origin(OriginMode::answer, 0);
    const Counted before = test::counted("127.0.0.1", "pool-put");

    ServerConnection* clean = connection_to(origin, "pool-put");
    pool_.put(clean);
    EXPECT_EQ(pool_.size(), 1u);

    ServerConnection* closed = connection_to(origin, "pool-put");
    closed->close();
    pool_.put(closed);
    EXPECT_EQ(pool_.size(), 1u);

    // An answer nobody read must not reach the next request on this connection.
    ServerConnection* unread = connection_to(origin, "pool-put");
    std::string line = "ping\n";
    ASSERT_EQ(unread->write(line.data(), line.size()), line.size());
    ASSERT_TRUE(test::eventually([&] { return unread->has_data_waiting(); }));
    pool_.put(unread);
    EXPECT_EQ(pool_.size(), 1u);
    pool_.put(nullptr);
    EXPECT_EQ(pool_.size(), 1u);

    const Counted after = test::counted("127.0.0.1", "pool-put");
    EXPECT_EQ(after.connects - before.connects, 3);
    EXPECT_EQ(after.written - before.written, 5 + 5 + 10);
    EXPECT_EQ(after.read - before.read, 8 + 8 + 8);

    std::unique_ptr<ServerConnection> taken(pool_.take(origin.address(), "pool-put"));
    EXPECT_EQ(taken.get(), clean);
    EXPECT_EQ(taken->bytes_sent(), 0);
}

TEST_F(ConnectionPoolTest, SweepClosesIdleConnectionsAfterTheirTime) {
    LineOrigin origin;
    ServerConnection* closed_by_server = connection_to(origin, "sweep");
    pool_.put(closed_by_server);
    origin.drop_connections_up_to(1);
    ASSERT_TRUE(test::eventually([&] { return closed_by_server->has_data_waiting(); }));
    ServerConnection* healthy = connection_to(origin, "sweep");
    pool_.put(healthy);
    const Address address = origin.address();

    struct Step {
        int ticks;  // sweep runs since the connections were pooled
        size_t left;
    };
    // Checks run every 8th tick: one the server closed goes after 30 ticks, a healthy one
    // after 60.
    const Step steps[] = {{7, 2}, {24, 2}, {32, 1}, {56, 1}, {63, 1}, {64, 0}};
    int done = 0;
    for (const Step& step : steps) {
        sweeps(step.ticks - done);
        done = step.ticks;
        EXPECT_EQ(pool_.size(), step.left) << "after " << step.ticks << " ticks";
    }
    EXPECT_EQ(pool_.ticks(), 64u);
    EXPECT_EQ(log_.count("INFO: Disconnected from " + address.to_string()), 2);
}

TEST_F(ConnectionPoolTest, CrowdedPoolHalvesTheLimits) {
    LineOrigin origin;
    for (size_t i = 0; i < ConnectionPool::kCrowded; ++i) {
        auto* connection = new ServerConnection;
        ASSERT_TRUE(connection->connect(origin.address(), origin.address(), "crowd"));
        pool_.put(connection);
    }
    sweeps(24);
    EXPECT_EQ(pool_.size(), ConnectionPool::kCrowded);
    sweeps(8);  // idle 32 ticks: beyond the halved limit of 30
    EXPECT_EQ(pool_.size(), 0u);

    // Below the crowd the same idle time is kept.
    pool_.put(connection_to(origin, "crowd"));
    sweeps(32);
    EXPECT_EQ(pool_.size(), 1u);
}

TEST_F(ConnectionPoolTest, SweepJobIsScheduledOnceAndCancelledByClear) {
    EXPECT_EQ(timers_.pending(), 0u);
    pool_.start();
    pool_.start();
    EXPECT_EQ(timers_.pending(), 1u);

    // The job is a one-second period on the timer service.
    fake_ms += 1000;
    EXPECT_TRUE(timers_.tick());
    EXPECT_EQ(pool_.ticks(), 1u);

    LineOrigin origin;
    pool_.put(connection_to(origin, "clear"));
    EXPECT_EQ(timers_.pending(), 1u);
    pool_.clear();
    EXPECT_EQ(timers_.pending(), 0u);
    EXPECT_EQ(pool_.size(), 0u);
    EXPECT_TRUE(log_.has("INFO: Disconnected from " + origin.address().to_string()));

    // The first put after a clear starts the job again, counting from 0.
    pool_.put(connection_to(origin, "clear"));
    EXPECT_EQ(timers_.pending(), 1u);
    EXPECT_EQ(pool_.ticks(), 0u);
    std::unique_ptr<ServerConnection> taken(pool_.take(origin.address(), "clear"));
    EXPECT_NE(taken, nullptr);
}

// Workers take, put, start and clear while a real timer thread sweeps: the pool must never
// wait for the timer service while holding the lock that the sweep takes.
TEST(ConnectionPoolLocking, WorkersAndTheSweepNeverDeadlock) {
    test::ConnectionSettings settings;
    static std::atomic<uint32_t> fast_ms{0};
    // Every look at this clock moves it a second on, so the sweep runs at each timer tick.
    TimerService timers([] { return fast_ms.fetch_add(1000) + 1000; }, true);
    ConnectionPool pool(&timers);
    LineOrigin origin;

    auto work = [&](int worker) {
        for (int i = 0; i < 100; ++i) {
            ServerConnection* connection = pool.take(origin.address(), "lock");
            if (!connection) {
                connection = new ServerConnection;
                connection->connect(origin.address(), origin.address(), "lock");
            }
            pool.put(connection);
            if (worker == 0 && i % 10 == 0) pool.clear();
            if (worker == 1 && i % 10 == 5) pool.start();
        }
    };
    auto finished = std::async(std::launch::async, [&] {
        std::vector<std::thread> workers;
        for (int w = 0; w < 4; ++w) workers.emplace_back(work, w);
        for (std::thread& t : workers) t.join();
    });
    if (finished.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
        std::fprintf(stderr, "connection pool deadlocked\n");
        std::abort();
    }
    pool.clear();
    EXPECT_EQ(pool.size(), 0u);
    EXPECT_EQ(timers.pending(), 0u);
}

// A timer job that, like the configuration restart, holds the timer service while it waits,
// and then sweeps the pool (which takes the pool's lock).
class SweepAfterPause : public Thread {
public:
    SweepAfterPause(ConnectionPool* pool, std::atomic<bool>* entered) : Thread("Unknown"), pool_(pool),
        entered_(entered) {}
    int run() override {
        entered_->store(true);
        // Gives the worker time to block on the timer service first.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        pool_->sweep();
        return 0;
    }

private:
    ConnectionPool* pool_;
    std::atomic<bool>* entered_;
};

// A worker that has to wait for the timer service (to schedule or cancel the sweep job) must
// not hold the pool's lock meanwhile, or the running timer job and the worker wait for each
// other for ever.
TEST(ConnectionPoolLocking, WaitingForTheTimerServiceNeverHoldsThePoolLock) {
    test::ConnectionSettings settings;
    LineOrigin origin;
    struct Case {
        const char* name;
        std::function<void(ConnectionPool&)> prepare;
        std::function<void(ConnectionPool&)> worker;
    };
    const Case cases[] = {
        {"clear cancels the job", [](ConnectionPool& pool) { pool.start(); },
         [](ConnectionPool& pool) { pool.clear(); }},
        {"put starts the job", [](ConnectionPool&) {},
         [&](ConnectionPool& pool) {
             auto* connection = new ServerConnection;
             connection->connect(origin.address(), origin.address(), "gate");
             pool.put(connection);
         }},
        {"take starts the job", [](ConnectionPool&) {},
         [&](ConnectionPool& pool) { delete pool.take(origin.address(), "gate"); }},
    };
    for (const Case& c : cases) {
        TimerService timers(fake_clock, false);
        ConnectionPool pool(&timers);
        c.prepare(pool);
        std::atomic<bool> entered{false};
        timers.add(new SweepAfterPause(&pool, &entered), 100, 0);
        std::thread worker;
        auto timer_ran = std::async(std::launch::async, [&] {
            fake_ms += 100;
            return timers.tick();
        });
        ASSERT_TRUE(test::eventually([&] { return entered.load(); })) << c.name;
        worker = std::thread([&] { c.worker(pool); });
        if (timer_ran.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
            std::fprintf(stderr, "connection pool deadlocked: %s\n", c.name);
            std::abort();
        }
        EXPECT_TRUE(timer_ran.get()) << c.name;
        worker.join();
        pool.clear();
    }
}

}  // namespace
}  // namespace vesk
