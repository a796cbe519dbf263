/*
 * Checks the poller on live loopback connections, together with the helpers that examine a single
 * socket without waiting. The tests add the server end of a pair under a key, act on the client
 * end, and compare the keys that wait() returns. Where nothing should be ready the wait is 0 ms
 * and costs no time; where something should, the limit is generous, so that a slow machine does
 * not fail the test.
 */
#include "foundation/io/socket_poller.h"

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "foundation/io/listen_socket.h"
#include "foundation/io/tcp_stream.h"

namespace vesk {
namespace {

using Clock = std::chrono::steady_clock;

// Connected pairs on 127.0.0.1 (the client side is the test's, the server side the poller's).
class SocketPollerTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(poller_.is_open());
        // Port 0 lets the system choose a free port; connect_pair() learns it from
        // local_address().
        ASSERT_TRUE(listener_.listen(Address("127.0.0.1", 0))) << listener_.last_error_text();
    }

    struct Pair {
        std::unique_ptr<TcpStream> client;
        std::unique_ptr<TcpStream> server;
    };

    // One thread is enough for both ends: the system completes the connection in the listener's
    // queue, so connect() returns before accept() is called. Accepting at once keeps the two ends
    // of a pair together.
    Pair connect_pair() {
        Pair pair{std::make_unique<TcpStream>(), nullptr};
        EXPECT_TRUE(pair.client->connect(listener_.local_address())) << pair.client->last_error_text();
        SocketHandle accepted = kInvalidSocket;
        EXPECT_TRUE(listener_.accept(accepted)) << listener_.last_error_text();
        pair.server = std::make_unique<TcpStream>(accepted);
        return pair;
    }

    // The keys of one wait of at most ms.
    std::vector<uint64_t> wait(int32_t ms) {
        std::vector<uint64_t> ready;
        EXPECT_TRUE(poller_.wait(ms, ready));
        return ready;
    }

    SocketPoller poller_;
    ListenSocket listener_;
};

TEST_F(SocketPollerTest, GivesTheKeysOfTheSocketsThatHaveSomethingToRead) {
    Pair quiet = connect_pair();
    Pair talking = connect_pair();
    Pair leaving = connect_pair();
    ASSERT_TRUE(poller_.add(quiet.server->socket(), 1));
    ASSERT_TRUE(poller_.add(talking.server->socket(), 2));
    ASSERT_TRUE(poller_.add(leaving.server->socket(), 3));
    EXPECT_TRUE(wait(0).empty());

    ASSERT_TRUE(talking.client->write_all("hi"));
    EXPECT_EQ(wait(5000), std::vector<uint64_t>{2});
    // Readable until read: the poller reports levels, not edges.
    EXPECT_EQ(wait(5000), std::vector<uint64_t>{2});
    char buffer[8];
    size_t got = 0;
    EXPECT_EQ(receive_now(talking.server->socket(), buffer, sizeof buffer, got), ReceiveResult::data);
    EXPECT_EQ(std::string(buffer, got), "hi");
    EXPECT_TRUE(wait(0).empty());

    leaving.client->close();
    // A closed peer makes the socket readable, because a read would report the end at once. This
    // state does not pass, so the key would keep coming until the socket is removed.
    EXPECT_EQ(wait(5000), std::vector<uint64_t>{3});
    poller_.remove(leaving.server->socket());
    EXPECT_TRUE(wait(0).empty()) << "a removed socket is no longer reported";
}

TEST_F(SocketPollerTest, AWakeUpEndsAWaitFromAnotherThreadOrTheNextOne) {
    Pair pair = connect_pair();
    ASSERT_TRUE(poller_.add(pair.server->socket(), 7));

    poller_.wake();
    // The wait may last 30 seconds but must end within 10, which tells a wake-up from a wait that
    // simply ran out.
    auto begun = Clock::now();
    EXPECT_TRUE(wait(30000).empty());
    EXPECT_LT(Clock::now() - begun, std::chrono::seconds(10)) << "a wake-up before the wait ends it at once";

    std::thread waker([this] {
        // The pause lets the main thread enter its wait first. If it is slower than that, the
        // wake-up comes early and still ends the wait, as in the case above.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        poller_.wake();
    });
    begun = Clock::now();
    EXPECT_TRUE(wait(30000).empty());
    EXPECT_LT(Clock::now() - begun, std::chrono::seconds(10));
    waker.join();
    EXPECT_TRUE(wait(0).empty()) << "a wake-up counts once";
}

TEST_F(SocketPollerTest, ReceivesWithoutWaitingAndTellsAGonePeerApart) {
    char buffer[8];
    // The start value shows that receive_now sets the count to 0 when there is nothing to read.
    size_t got = 99;

    Pair idle = connect_pair();
    EXPECT_EQ(receive_now(idle.server->socket(), buffer, sizeof buffer, got), ReceiveResult::nothing);
    EXPECT_EQ(got, 0u);
    EXPECT_FALSE(peer_has_gone(idle.server->socket()));

    Pair sending = connect_pair();
    ASSERT_TRUE(sending.client->write_all("abc"));
    // Sent bytes may arrive a moment later even on loopback, and the calls below do not wait, so
    // the test has to wait for them here.
    ASSERT_TRUE(wait_readable(sending.server->socket(), 5000) > 0);
    EXPECT_FALSE(peer_has_gone(sending.server->socket()));
    EXPECT_EQ(receive_now(sending.server->socket(), buffer, sizeof buffer, got), ReceiveResult::data);
    EXPECT_EQ(std::string(buffer, got), "abc") << "the peek took nothing";

    Pair closing = connect_pair();
    closing.client->close();
    ASSERT_TRUE(wait_readable(closing.server->socket(), 5000) > 0);
    EXPECT_TRUE(peer_has_gone(closing.server->socket()));
    EXPECT_EQ(receive_now(closing.server->socket(), buffer, sizeof buffer, got), ReceiveResult::closed);

    // A reset is reported once, to whichever call looks first.
    for (bool peek_first : {true, false}) {
        // Looking at a reset uses it up, so each order of calls needs a connection of its own.
        Pair resetting = connect_pair();
        // Lingering switched on with a time of 0 makes close() reset the connection instead of
        // ending it in order. The receiver then sees failed, where the orderly close above gave
        // closed.
        linger hard{1, 0};
        ::setsockopt(resetting.client->socket(), SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
        resetting.client->close();
        ASSERT_TRUE(wait_readable(resetting.server->socket(), 5000) > 0);
        if (peek_first) {
            EXPECT_TRUE(peer_has_gone(resetting.server->socket()));
        } else {
            EXPECT_EQ(receive_now(resetting.server->socket(), buffer, sizeof buffer, got), ReceiveResult::failed);
        }
    }
}

}  // namespace
}  // namespace vesk
