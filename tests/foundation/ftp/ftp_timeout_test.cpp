#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "foundation/ftp/ftp_protocol.h"
#include "foundation/io/listen_socket.h"
#include "foundation/io/tcp_stream.h"
#include "foundation/text/stopwatch.h"

namespace vesk {
namespace {

// A server on 127.0.0.1 that answers a login and a RETR with replies written in advance,
// opens the transfer and then falls silent: it never sends the transfer's final reply.
class SilentAfterTransferServer {
public:
    bool start() {
        if (!control_.listen(Address("127.0.0.1", 0)) || !data_.listen(Address("127.0.0.1", 0))) return false;
        int32_t data_port = data_.local_address().port;
        std::string replies = "220 Ready\r\n230 Logged in\r\n200 Type set\r\n227 Entering Passive Mode (127,0,0,1," +
                              std::to_string(data_port / 256) + "," + std::to_string(data_port % 256) +
                              ")\r\n150 Opening\r\n";
        thread_ = std::thread([this, replies] { serve(replies); });
        return true;
    }

    Address address() { return control_.local_address(); }

    // Ends the server; bounded, whatever state its thread is in.
    void stop() {
        done_ = true;
        control_.shutdown();
        data_.shutdown();
        if (thread_.joinable()) thread_.join();
    }

    ~SilentAfterTransferServer() { stop(); }

private:
    void serve(const std::string& replies) {
        SocketHandle socket = -1;
        if (!control_.accept(socket)) return;
        TcpStream control(socket);
        control.write_all(replies);
        if (!data_.accept(socket)) return;
        TcpStream data(socket);
        data.write_all(std::string(1000, 'x'));
        for (int i = 0; i < 600 && !done_; ++i) sleep_ms(50);
    }

    ListenSocket control_;
    ListenSocket data_;
    std::thread thread_;
    std::atomic<bool> done_{false};
};

TEST(FtpTimeoutTest, CutOffTransferWithoutFinalReplyGivesUpAfterTheTimeout) {
    SilentAfterTransferServer server;
    ASSERT_TRUE(server.start());
    FtpProtocol client;
    ASSERT_TRUE(client.connect(server.address())) << client.last_error();
    ASSERT_TRUE(client.login("ann", "secret")) << client.last_error();
    ASSERT_TRUE(client.retrieve("big", true)) << client.last_error();
    char buffer[100];
    ASSERT_GT(client.read(buffer, sizeof buffer), 0u);

    EXPECT_FALSE(client.abandon_transfer(200));
    EXPECT_EQ(client.last_error(), "Server " + server.address().to_string() + " did not respond");
    // The client cannot tell where the server is any more, so it is no longer usable.
    EXPECT_FALSE(client.is_connected());
    EXPECT_FALSE(client.retrieve("big", true));
    EXPECT_EQ(client.last_error(), "Connection closed");
    server.stop();
}

}  // namespace
}  // namespace vesk
