#include "foundation/io/socket_splicer.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <memory>
#include <string>
#include <thread>

#include "foundation/io/listen_socket.h"

namespace vesk {
namespace {

// Bytes that tell their own position, so that a lost or doubled piece shows.
std::string numbered_bytes(size_t count) {
    std::string bytes(count, '\0');
    for (size_t i = 0; i < count; ++i) bytes[i] = static_cast<char>('a' + (i * 7 + i / 251) % 26);
    return bytes;
}

// Two connections on 127.0.0.1 as the proxy has them: origin -> source (the server side) and
// target -> client (the client side); the splicer moves from source to target.
class SocketSplicerTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(listener_.listen(Address("127.0.0.1", 0))) << listener_.last_error_text();
        connect_pair(origin_, source_);
        connect_pair(client_, target_);
        source_->set_read_timeout(5000);
        target_->set_write_timeout(5000);
        client_.set_read_timeout(5000);
    }
    void TearDown() override {
        if (sender_.joinable()) sender_.join();
    }

    void connect_pair(TcpStream& outer, std::unique_ptr<TcpStream>& inner) {
        ASSERT_TRUE(outer.connect(listener_.local_address())) << outer.last_error_text();
        SocketHandle accepted = kInvalidSocket;
        ASSERT_TRUE(listener_.accept(accepted)) << listener_.last_error_text();
        inner = std::make_unique<TcpStream>(accepted);
    }

    // The origin sends the bytes from a thread of its own (the buffers do not hold them all),
    // then closes its side when asked to.
    void origin_sends(std::string bytes, bool then_close) {
        sender_ = std::thread([this, bytes = std::move(bytes), then_close] {
            origin_.write_all(bytes);
            if (then_close) origin_.close();
        });
    }

    // What the client receives, up to count bytes or the end.
    std::string client_receives(size_t count) {
        std::string got;
        char piece[65536];
        while (got.size() < count) {
            size_t n = client_.read(piece, std::min(sizeof piece, count - got.size()));
            if (n == 0) break;
            got.append(piece, n);
        }
        return got;
    }

    ListenSocket listener_;
    TcpStream origin_;
    std::unique_ptr<TcpStream> source_;
    TcpStream client_;
    std::unique_ptr<TcpStream> target_;
    std::thread sender_;
    SocketSplicer splicer_;
    uint64_t received_ = 0;
    uint64_t delivered_ = 0;
};

TEST_F(SocketSplicerTest, MovesTheCountAskedForAndLeavesWhatFollowsOnTheSource) {
    const std::string body = numbered_bytes(300000);
    origin_sends(body + "NEXT", false);
    std::string arrived;
    std::thread reader([&] { arrived = client_receives(body.size()); });
    EXPECT_EQ(splicer_.move(*source_, *target_, body.size(), received_, delivered_), SocketSplicer::Outcome::done);
    reader.join();
    EXPECT_EQ(received_, body.size());
    EXPECT_EQ(delivered_, body.size());
    EXPECT_TRUE(arrived == body) << "arrived " << arrived.size() << " bytes";
    char rest[8] = {};
    EXPECT_EQ(source_->read(rest, sizeof rest), 4u);
    EXPECT_EQ(std::string(rest, 4), "NEXT");
    // The pipe serves the next move as well.
    sender_.join();
    ASSERT_TRUE(origin_.write_all("more"));
    EXPECT_EQ(splicer_.move(*source_, *target_, 4, received_, delivered_), SocketSplicer::Outcome::done);
    EXPECT_EQ(client_receives(4), "more");
}

TEST_F(SocketSplicerTest, ASourceThatEndsEarlyHasItsBytesPassedOnFirst) {
    const std::string sent = numbered_bytes(100000);
    origin_sends(sent, true);
    std::string arrived;
    std::thread reader([&] { arrived = client_receives(300000); });
    EXPECT_EQ(splicer_.move(*source_, *target_, 300000, received_, delivered_), SocketSplicer::Outcome::source_ended);
    target_->close();
    reader.join();
    EXPECT_EQ(received_, sent.size());
    EXPECT_EQ(delivered_, sent.size());
    EXPECT_EQ(source_->error_code(), 0);
    EXPECT_TRUE(arrived == sent) << "arrived " << arrived.size() << " bytes";
}

TEST_F(SocketSplicerTest, ASilentSourceTimesOutWithinItsReadTimeout) {
    source_->set_read_timeout(200);
    EXPECT_EQ(splicer_.move(*source_, *target_, 1000, received_, delivered_), SocketSplicer::Outcome::source_failed);
    EXPECT_EQ(source_->error_code(), ETIMEDOUT);
    EXPECT_EQ(received_, 0u);
}

TEST_F(SocketSplicerTest, ATargetWhosePeerHasGoneFailsWithItsError) {
    client_.close();
    origin_sends(numbered_bytes(2000000), false);
    EXPECT_EQ(splicer_.move(*source_, *target_, 2000000, received_, delivered_),
              SocketSplicer::Outcome::target_failed);
    EXPECT_TRUE(target_->error_code() == EPIPE || target_->error_code() == ECONNRESET) << target_->error_code();
    EXPECT_LT(delivered_, 2000000u);
    // The origin's thread may still be sending into the source; end it.
    source_->close();
}

}  // namespace
}  // namespace vesk
