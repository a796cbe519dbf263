#include "server/client_waiter.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "foundation/io/listen_socket.h"
#include "foundation/web/http_message.h"
#include "server/request_handler.h"
#include "server/runtime_settings.h"
#include "tests/server/connection_test_support.h"
#include "tests/server/server_test_log.h"
#include "tests/support/net.h"

namespace vesk {
namespace {

using test::Connection;

uint32_t fake_now = 0;
uint32_t fake_ticks() { return fake_now; }

constexpr uint32_t kTimeoutMs = 5000;

// The client's own port, as the proxy sees it.
int local_port(const Connection& client) {
    sockaddr_in own{};
    socklen_t length = sizeof own;
    ::getsockname(client.fd(), reinterpret_cast<sockaddr*>(&own), &length);
    return ntohs(own.sin_port);
}

ClientWaiter::Limits limits(uint32_t timeout_ms, size_t capacity) {
    ClientWaiter::Limits limits;
    limits.timeout_ms = timeout_ms;
    limits.capacity = capacity;
    return limits;
}

// A waiter driven round by round on the test's thread, with a clock that moves only when the
// test moves it, and clients connected to it through a listener on 127.0.0.1. What it
// dispatches is kept; the pool "drops" it when drop_dispatches is set.
class ClientWaiterTest : public ::testing::Test {
protected:
    void SetUp() override {
        fake_now = 1000;
        ASSERT_TRUE(listener_.listen(Address("127.0.0.1", 0))) << listener_.last_error_text();
        // open() and not start(): no thread runs, so the waiter does nothing outside the calls the
        // test itself makes.
        ASSERT_TRUE(waiter_.open(limits(kTimeoutMs, 100)));
    }

    // A client whose connection the waiter holds as just accepted; what it sent before comes
    // with it, so the first round reads it.
    Connection accepted_client(const std::string& sent_first = "") {
        Connection client;
        // EXPECT and not ASSERT, as ASSERT returns without a value and this helper has to return
        // the client.
        EXPECT_TRUE(client.connect(listener_.local_address().port));
        if (!sent_first.empty()) {
            EXPECT_TRUE(client.send(sent_first));
        }
        SocketHandle socket = kInvalidSocket;
        EXPECT_TRUE(listener_.accept(socket));
        // From here on the socket is the waiter's to close, even if the waiter itself is already
        // closed.
        waiter_.add_accepted(socket);
        return client;
    }

    // A client whose connection a request handler (with the services given) served and gave
    // back to wait; kept points at that handler.
    Connection kept_alive_client(RequestHandler*& kept, const std::string& unread = "",
                                 const ProxyServices& services = process_services()) {
        Connection client;
        EXPECT_TRUE(client.connect(listener_.local_address().port));
        SocketHandle socket = kInvalidSocket;
        EXPECT_TRUE(listener_.accept(socket));
        auto handler = std::make_unique<RequestHandler>(socket, services);
        if (!unread.empty()) handler->deliver_request(unread);
        // Taken before park(), which empties handler on success. The pointer holds as long as the
        // waiter or dispatched_ owns the handler.
        kept = handler.get();
        EXPECT_TRUE(waiter_.park(handler));
        EXPECT_EQ(handler, nullptr);
        return client;
    }

    // Rounds of the waiter until done() holds (at most about 10 s).
    bool rounds_until(const std::function<bool()>& done) {
        // 200 rounds of at most 50 ms make the 10 s. This is real time: fake_now stands still, so
        // no connection gets older while waiting here.
        for (int i = 0; i < 200; ++i) {
            waiter_.wait_once(50);
            if (done()) return true;
        }
        return false;
    }
    bool dispatched_count_is(size_t n) {
        // Asks for exactly n: if a round takes the count past n, the condition never holds and the
        // result is false after the last round.
        return rounds_until([&] { return dispatched_.size() == n; });
    }

    // What the handler will read its request from.
    static std::string input_of(RequestHandler& handler) { return handler.take_unread_input(); }

    ListenSocket listener_;
    // Settings for handlers of a test's own; they outlive the waiter that may hold them.
    RuntimeSettings own_settings_;
    // Stands before waiter_, whose callback fills it: members are destroyed in reverse order, so
    // the waiter goes first.
    std::vector<std::unique_ptr<RequestHandler>> dispatched_;
    // Changes only what the waiter is told. The handler is kept in dispatched_ either way, so a
    // dropped dispatch can still be counted.
    bool drop_dispatches_ = false;
    ClientWaiter waiter_{[this](std::unique_ptr<RequestHandler> handler) {
                             dispatched_.push_back(std::move(handler));
                             return !drop_dispatches_;
                         },
                         process_services(), fake_ticks};
};

TEST_F(ClientWaiterTest, AConnectionGoesToTheHandlersOnlyOnceItsHeadIsWhole) {
    Connection client = accepted_client("GET / HTTP/1.1\r\nHo");
    for (int i = 0; i < 5; ++i) waiter_.wait_once(20);
    EXPECT_TRUE(dispatched_.empty());
    EXPECT_EQ(waiter_.held_count(), 1u);

    ASSERT_TRUE(client.send("st: x\r\n\r\nGET /next HTTP/1.1\r\n"));
    ASSERT_TRUE(dispatched_count_is(1));
    EXPECT_EQ(waiter_.held_count(), 0u);
    // The head ends at the empty line, but the start of the next request came with it and goes
    // along, so no byte the waiter has read is lost to the handler.
    EXPECT_EQ(input_of(*dispatched_[0]), "GET / HTTP/1.1\r\nHost: x\r\n\r\nGET /next HTTP/1.1\r\n");
}

TEST_F(ClientWaiterTest, AHeadThatCameWithTheConnectIsDispatchedWhenTheConnectionIsAdded) {
    struct Case {
        std::string sent;
        size_t dispatched;
        size_t held;
    };
    for (const Case& c : {Case{"GET / HTTP/1.1\r\nHost: x\r\n\r\n", 1, 0}, Case{"GET / HTTP/1.1\r\nHo", 0, 1}}) {
        dispatched_.clear();
        ASSERT_TRUE(waiter_.open(limits(kTimeoutMs, 100)));
        Connection client;
        ASSERT_TRUE(client.connect(listener_.local_address().port));
        ASSERT_TRUE(client.send(c.sent));
        SocketHandle socket = kInvalidSocket;
        ASSERT_TRUE(listener_.accept(socket));
        // Makes sure the bytes have arrived before the connection is added, since no round follows
        // that could find the head later.
        ASSERT_GT(wait_readable(socket, 5000), 0);
        // No round of the waiter between.
        waiter_.add_accepted(socket);
        EXPECT_EQ(dispatched_.size(), c.dispatched) << c.sent;
        EXPECT_EQ(waiter_.held_count(), c.held) << c.sent;
        if (!dispatched_.empty()) {
            EXPECT_EQ(input_of(*dispatched_[0]), c.sent);
        }
        waiter_.close();
    }
}

TEST_F(ClientWaiterTest, AClientThatLeavesIsClosedOrServedWhatItSent) {
    Connection silent = accepted_client();
    Connection partial = accepted_client("GET / HTTP/1.1\r\nHost: x\r\n");
    waiter_.wait_once(20);
    silent.close();
    partial.shutdown_write();
    ASSERT_TRUE(rounds_until([&] { return waiter_.held_count() == 0; }));
    // Nothing sent is nothing to serve; what was sent is the request reader's to judge.
    ASSERT_EQ(dispatched_.size(), 1u);
    EXPECT_EQ(input_of(*dispatched_[0]), "GET / HTTP/1.1\r\nHost: x\r\n");
}

TEST_F(ClientWaiterTest, AHeadThatOverrunsTheLimitsGoesToTheHandlersToBeRefused) {
    // A line longer than kMaxHeadLine and without an end. Held until whole, it would stay until
    // the time-out; so it is given out with all its bytes, the 5 of "GET /" included.
    Connection client = accepted_client("GET /" + std::string(kMaxHeadLine, 'a'));
    ASSERT_TRUE(dispatched_count_is(1));
    EXPECT_EQ(input_of(*dispatched_[0]).size(), kMaxHeadLine + 5);
}

TEST_F(ClientWaiterTest, TheClientTimeOutEndsSilentConnectionsQuietlyAndHeadsNotWholeWithALine) {
    test::CapturedLog log;
    Connection silent = accepted_client();
    Connection trickling = accepted_client("GET / HTTP/1.1\r\n");
    waiter_.wait_once(1000);

    // One millisecond short of the time-out, at 1000 + 4999 = 5999, both are still held. The 100
    // added next bring the clock to 6099, past the time-out and also past the next look at it.
    fake_now += kTimeoutMs - 1;
    waiter_.wait_once(0);
    EXPECT_EQ(waiter_.held_count(), 2u);
    // Time-outs are looked at every tenth of a second.
    fake_now += 100;
    waiter_.wait_once(0);
    EXPECT_EQ(waiter_.held_count(), 0u);
    EXPECT_TRUE(silent.is_closed_by_peer());
    EXPECT_TRUE(trickling.is_closed_by_peer());
    EXPECT_TRUE(dispatched_.empty());
    // The whole log is compared: the silent connection leaves no line, and the port shows that the
    // one line is about the trickling one.
    EXPECT_EQ(log.lines(), std::vector<std::string>{"ERROR: Request head not received in time from 127.0.0.1:" +
                                                    std::to_string(local_port(trickling))});
}

TEST_F(ClientWaiterTest, AKeptAliveConnectionWaitsAsLongAsItsHandlersClientTimeOut) {
    own_settings_.client_timeout_seconds.store(2);
    ProxyServices services = process_services();
    services.settings = &own_settings_;
    RequestHandler* kept = nullptr;
    Connection kept_alive = kept_alive_client(kept, "", services);
    Connection accepted = accepted_client();
    waiter_.wait_once(0);

    // 2100 ms is past the handler's 2 seconds, with a tenth of a second for the next look, and
    // well short of the waiter's 5000.
    fake_now += 2000 + 100;
    waiter_.wait_once(0);
    EXPECT_TRUE(kept_alive.is_closed_by_peer());
    EXPECT_EQ(waiter_.held_count(), 1u) << "the accepted one has the waiter's time-out";
}

TEST_F(ClientWaiterTest, AKeptAliveHandlerWaitsForTheRestOfItsNextRequestAndComesBackItself) {
    RequestHandler* kept = nullptr;
    Connection client = kept_alive_client(kept, "GET /second HTTP/1.1\r\n");
    for (int i = 0; i < 5; ++i) waiter_.wait_once(20);
    EXPECT_TRUE(dispatched_.empty());

    ASSERT_TRUE(client.send("Host: x\r\n\r\n"));
    ASSERT_TRUE(dispatched_count_is(1));
    EXPECT_EQ(dispatched_[0].get(), kept);
    EXPECT_EQ(input_of(*dispatched_[0]), "GET /second HTTP/1.1\r\nHost: x\r\n\r\n");
}

TEST_F(ClientWaiterTest, AFullWaiterClosesTheOldestKeptAliveConnectionFirst) {
    ASSERT_TRUE(waiter_.open(limits(kTimeoutMs, 3)));
    RequestHandler* kept = nullptr;
    Connection first = accepted_client();
    Connection second = accepted_client();
    // Put in last, so it is the youngest of the three. That it still goes first shows that a
    // kept-alive connection gives way before an accepted one; among the accepted ones age decides.
    Connection kept_alive = kept_alive_client(kept);
    waiter_.wait_once(0);
    ASSERT_EQ(waiter_.held_count(), 3u);

    Connection third = accepted_client();
    waiter_.wait_once(0);
    EXPECT_TRUE(kept_alive.is_closed_by_peer());
    Connection fourth = accepted_client();
    waiter_.wait_once(0);
    EXPECT_TRUE(first.is_closed_by_peer()) << "then the oldest accepted one";
    EXPECT_EQ(waiter_.held_count(), 3u);

    // The others are still held and served.
    for (Connection* client : {&second, &third, &fourth}) ASSERT_TRUE(client->send("GET / HTTP/1.1\r\n\r\n"));
    EXPECT_TRUE(dispatched_count_is(3));
}

TEST_F(ClientWaiterTest, AClosedWaiterClosesWhatItHeldAndTakesNothingMore) {
    RequestHandler* kept = nullptr;
    Connection accepted = accepted_client();
    Connection kept_alive = kept_alive_client(kept);
    waiter_.wait_once(0);
    waiter_.close();
    EXPECT_EQ(waiter_.held_count(), 0u);
    EXPECT_TRUE(accepted.is_closed_by_peer());
    EXPECT_TRUE(kept_alive.is_closed_by_peer());

    // A closed waiter takes the socket and closes it, while park() below refuses by returning
    // false and leaving the handler pointer alone.
    Connection late = accepted_client();
    EXPECT_TRUE(late.is_closed_by_peer());
    Connection client;
    ASSERT_TRUE(client.connect(listener_.local_address().port));
    SocketHandle socket = kInvalidSocket;
    ASSERT_TRUE(listener_.accept(socket));
    auto handler = std::make_unique<RequestHandler>(socket);
    EXPECT_FALSE(waiter_.park(handler));
    EXPECT_NE(handler, nullptr) << "a refused handler stays with its caller";
}

TEST_F(ClientWaiterTest, DropsOfAnOverloadedPoolAreReportedOnceASecond) {
    test::CapturedLog log;
    drop_dispatches_ = true;
    std::vector<Connection> clients;
    for (int i = 0; i < 3; ++i) clients.push_back(accepted_client("GET / HTTP/1.1\r\n\r\n"));
    ASSERT_TRUE(dispatched_count_is(3));
    EXPECT_EQ(log.lines(), std::vector<std::string>{
                               "ERROR: Overloaded; consider increasing max_threads (1 connection dropped)"});
    // The first drop was reported at once. The other two came while the clock stood still and were
    // only counted; a second later a round reports them, though nothing new was dropped.
    fake_now += 1000;
    waiter_.wait_once(0);
    EXPECT_TRUE(log.has("ERROR: Overloaded; consider increasing max_threads (2 connections dropped)"));
}

// The waiter's own thread serves as the rounds above do, and a stop right after a start ends it.
TEST(ClientWaiterThread, ServesOnItsOwnThreadAndStops) {
    ListenSocket listener;
    ASSERT_TRUE(listener.listen(Address("127.0.0.1", 0)));
    std::mutex lock;
    std::vector<std::unique_ptr<RequestHandler>> dispatched;
    // Runs on the waiter's thread while the test reads dispatched, hence the lock. Lock and vector
    // stand before the waiter so that they outlive it.
    ClientWaiter waiter([&](std::unique_ptr<RequestHandler> handler) {
        std::lock_guard<std::mutex> guard(lock);
        dispatched.push_back(std::move(handler));
        return true;
    });
    // Stopping at once tries a stop that may come before the thread has settled into its wait, and
    // shows that a stopped waiter can be started again.
    for (int i = 0; i < 20; ++i) {
        ASSERT_TRUE(waiter.start(limits(kTimeoutMs, 10)));
        waiter.stop();
    }
    ASSERT_TRUE(waiter.start(limits(kTimeoutMs, 10)));
    Connection client;
    ASSERT_TRUE(client.connect(listener.local_address().port));
    SocketHandle socket = kInvalidSocket;
    ASSERT_TRUE(listener.accept(socket));
    waiter.add_accepted(socket);
    ASSERT_TRUE(client.send("GET / HTTP/1.1\r\n\r\n"));
    EXPECT_TRUE(test::eventually(
        [&] {
            std::lock_guard<std::mutex> guard(lock);
            return dispatched.size() == 1;
        },
        10000));
    // Sends nothing, so it is still held when stop() comes, which has to close it.
    Connection waiting;
    ASSERT_TRUE(waiting.connect(listener.local_address().port));
    ASSERT_TRUE(listener.accept(socket));
    waiter.add_accepted(socket);
    waiter.stop();
    EXPECT_TRUE(waiting.is_closed_by_peer());
}

}  // namespace
}  // namespace vesk
