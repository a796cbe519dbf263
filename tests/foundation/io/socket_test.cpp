/*
 * Runs TCP connections over loopback to check how TcpStream and ListenSocket treat timeouts,
 * closes, shutdowns and error codes. The fixture gives each test a fresh listener on a port picked
 * by the system; several tests then get a connected pair from it, with the client end on the
 * test's stack and the server end built from the accepted handle. Where a call has to be blocked,
 * a helper thread sleeps briefly and then writes or shuts down while the main thread sits in the
 * call. Helpers are joined before the streams they refer to go out of scope. The backlog tests
 * leave connections unaccepted, so that a further connect stays pending.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "foundation/io/address.h"
#include "foundation/io/buffered_stream.h"
#include "foundation/io/listen_socket.h"
#include "foundation/io/socket_error.h"
#include "foundation/io/tcp_stream.h"
#include "foundation/web/http_request.h"
#include "foundation/web/http_response.h"

namespace vesk {
namespace {

using namespace std::chrono_literals;

// A listening socket on 127.0.0.1 with a port of the system's choice, and a connected pair.
class SocketTest : public ::testing::Test {
protected:
    // Port 0 leaves the choice to the system, so the real number exists only after listen() and is
    // read back. A failed ASSERT in SetUp makes gtest skip the test body.
    void SetUp() override {
        ASSERT_TRUE(listener_.listen(Address("127.0.0.1", 0))) << listener_.last_error_text();
        port_ = listener_.local_address().port;
        ASSERT_GT(port_, 0);
    }

    // Connects client to the listener and accepts the server side of the connection.
    void connect_pair(TcpStream& client, std::unique_ptr<TcpStream>& server) {
        // Connecting before accepting works on one thread because the system completes the
        // handshake and queues the connection until accept() takes it.
        ASSERT_TRUE(client.connect(Address("127.0.0.1", port_))) << client.last_error_text();
        SocketHandle accepted = kInvalidSocket;
        ASSERT_TRUE(listener_.accept(accepted)) << listener_.last_error_text();
        server = std::make_unique<TcpStream>(accepted);
    }

    ListenSocket listener_;
    int port_ = 0;
};

TEST_F(SocketTest, PairExchangesAnHttpMessageWithTimeouts) {
    TcpStream client;
    std::unique_ptr<TcpStream> server;
    connect_pair(client, server);
    // Generous limits, so that a fault ends the test with a failure instead of a hang.
    client.set_read_timeout(10000);
    client.set_write_timeout(10000);
    server->set_read_timeout(10000);
    server->set_write_timeout(10000);
    // The client's own port is the system's choice, so only the host is compared here; the
    // listener's port is known and can be checked from the client side.
    EXPECT_EQ(server->peer_address().host, "127.0.0.1");
    EXPECT_EQ(client.peer_address().port, port_);

    HttpRequest request;
    request.parse_start_line("POST /form HTTP/1.1");
    request.add_header("Host", "127.0.0.1");
    // The client stays open after sending, so no end of stream marks the end of the body; this
    // length must match the five bytes of "hello".
    request.add_header("Content-Length", "5");
    {
        // The client stream is used again after this block, so the end of the writer must leave it
        // open.
        BufferedStream writer(&client, false);
        ASSERT_TRUE(request.write_head(writer));
        ASSERT_EQ(writer.write("hello", 5), 5u);
        ASSERT_TRUE(writer.flush());
    }

    BufferedStream reader(server.get(), false);
    HttpRequest received;
    ASSERT_TRUE(received.read_head(reader));
    EXPECT_EQ(received.start_line(), "POST /form HTTP/1.1");
    // The body has to come through the reader that took the head, since its buffer may already
    // hold body bytes.
    auto body = received.open_body_reader(reader);
    std::string text;
    EXPECT_TRUE(read_stream_to_string(*body, text));
    EXPECT_EQ(text, "hello");

    HttpResponse response;
    // Only the number is set; the "No Content" found at the other end has to be derived from it.
    response.set_status(204);
    {
        BufferedStream writer(server.get(), false);
        ASSERT_TRUE(response.write_head(writer));
        ASSERT_TRUE(writer.flush());
    }
    BufferedStream client_reader(&client, false);
    HttpResponse answer;
    ASSERT_TRUE(answer.read_head(client_reader));
    EXPECT_EQ(answer.status, 204);
    EXPECT_EQ(answer.reason, "No Content");
}

TEST_F(SocketTest, ReadTimesOutAtOnceWithZeroAndWaitsWithoutLimit) {
    TcpStream client;
    std::unique_ptr<TcpStream> server;
    connect_pair(client, server);
    char byte;
    server->set_read_timeout(0);
    // A result of 0 stands for a timeout as well as for the peer's close, so callers must look at
    // error_code(): ETIMEDOUT here, 0 for the clean end at the bottom of this test.
    EXPECT_EQ(server->read(&byte, 1), 0u);
    EXPECT_EQ(server->error_code(), ETIMEDOUT);
    EXPECT_FALSE(server->error_text(ETIMEDOUT).empty());
    EXPECT_FALSE(server->poll_readable());
    EXPECT_EQ(server->error_code(), ETIMEDOUT);

    // A negative timeout waits without limit. The byte comes about 50 ms later, which the zero
    // timeout used above would not have waited for.
    server->set_read_timeout(-1);
    std::thread writer([&client] {
        std::this_thread::sleep_for(50ms);
        client.write("x", 1);
    });
    EXPECT_EQ(server->read(&byte, 1), 1u);
    EXPECT_EQ(byte, 'x');
    // The earlier ETIMEDOUT must be gone after a successful read.
    EXPECT_EQ(server->error_code(), 0);
    // Joined before client.close(), as the thread uses the same client object.
    writer.join();

    client.close();
    EXPECT_EQ(server->read(&byte, 1), 0u);  // the peer's close: a clean end
    EXPECT_EQ(server->error_code(), 0);
}

TEST_F(SocketTest, PollReadableSeesDataAndThePeersClose) {
    TcpStream client;
    std::unique_ptr<TcpStream> server;
    connect_pair(client, server);
    EXPECT_FALSE(server->poll_readable());
    ASSERT_EQ(client.write("ab", 2), 2u);
    bool readable = false;
    // Up to 200 polls 10 ms apart, about two seconds: the bytes may become visible on the other
    // side a little after write() has returned.
    for (int i = 0; i < 200 && !readable; ++i) {
        readable = server->poll_readable();
        if (!readable) std::this_thread::sleep_for(10ms);
    }
    EXPECT_TRUE(readable);
    EXPECT_EQ(server->error_code(), 0);

    char bytes[2];
    ASSERT_EQ(server->read(bytes, 2), 2u);
    // Both bytes are consumed, so the stream must be quiet again; otherwise leftover data could
    // pass for the close awaited below.
    EXPECT_FALSE(server->poll_readable());
    client.close();
    readable = false;
    // The peer's close counts as readable too, because a read would then return at once; a true
    // result does not promise bytes.
    for (int i = 0; i < 200 && !readable; ++i) {
        readable = server->poll_readable();
        if (!readable) std::this_thread::sleep_for(10ms);
    }
    EXPECT_TRUE(readable);
}

TEST_F(SocketTest, WritingToAClosedPeerFailsWithoutASignal) {
    TcpStream client;
    std::unique_ptr<TcpStream> server;
    connect_pair(client, server);
    server->close();
    std::string block(65536, 'x');
    // Starts nonzero only to enter the loop.
    size_t written = 1;
    // The first writes may still succeed, as the system takes them into its send buffer before the
    // peer's reset arrives. The loop goes on until a write gives 0.
    for (int i = 0; i < 100 && written != 0; ++i) written = client.write(block.data(), block.size());
    EXPECT_EQ(written, 0u);
    // Which of the two codes appears depends on timing. SIGPIPE would by default end the process,
    // so getting this far shows that it was not delivered.
    EXPECT_TRUE(client.error_code() == EPIPE || client.error_code() == ECONNRESET) << client.error_code();
}

TEST_F(SocketTest, ConnectFailuresCloseTheSocketAndKeepTheCode) {
    // Listening and closing again yields a port number on which nobody listens any more.
    ListenSocket closed;
    ASSERT_TRUE(closed.listen(Address("127.0.0.1", 0)));
    int unused_port = closed.local_address().port;
    closed.close();

    TcpStream refused;
    EXPECT_FALSE(refused.connect(Address("127.0.0.1", unused_port)));
    EXPECT_EQ(refused.error_code(), ECONNREFUSED);
    // The failed connect gives up its socket, yet the code checked above must survive that close.
    EXPECT_EQ(refused.socket(), kInvalidSocket);

    TcpStream unknown;
    // The .invalid domain is reserved and does not resolve, so the failure comes from the name
    // lookup and has its own code in place of ECONNREFUSED.
    EXPECT_FALSE(unknown.connect(Address("no-such-host.invalid", port_)));
    EXPECT_EQ(unknown.error_code(), kUnknownHostError);
    EXPECT_EQ(unknown.last_error_text(), "Unknown host");
}

TEST_F(SocketTest, ListeningTwiceOnOnePortFails) {
    ListenSocket second;
    EXPECT_FALSE(second.listen(Address("127.0.0.1", port_)));
    EXPECT_EQ(second.error_code(), EADDRINUSE);
    EXPECT_FALSE(second.last_error_text().empty());
}

TEST_F(SocketTest, ShutdownWakesABlockedRead) {
    TcpStream client;
    std::unique_ptr<TcpStream> server;
    connect_pair(client, server);
    server->set_read_timeout(20000);  // a safety net only: the shutdown must come first
    std::thread stopper([&server] {
        std::this_thread::sleep_for(50ms);
        server->shutdown();
    });
    char byte;
    EXPECT_EQ(server->read(&byte, 1), 0u);
    // ECANCELED tells a deliberate stop from a timeout (ETIMEDOUT) and from the peer's close (0).
    EXPECT_EQ(server->error_code(), ECANCELED);
    stopper.join();
    EXPECT_TRUE(server->stop_requested());
}

TEST_F(SocketTest, ShutdownWakesABlockedAccept) {
    std::thread stopper([this] {
        std::this_thread::sleep_for(50ms);
        listener_.shutdown();
    });
    // Should the shutdown not wake it, a connection after a long while ends the accept and
    // the test fails instead of hanging.
    std::atomic<bool> returned{false};
    // Checks the flag up to 1000 times, 10 ms apart, so it connects only after about ten seconds;
    // in a good run it leaves soon after the flag is set.
    std::thread safety_net([this, &returned] {
        for (int i = 0; i < 1000 && !returned.load(); ++i) std::this_thread::sleep_for(10ms);
        if (returned.load()) return;
        TcpStream late;
        late.set_write_timeout(1000);
        late.connect(Address("127.0.0.1", port_));
    });
    SocketHandle accepted = kInvalidSocket;
    bool got = listener_.accept(accepted);
    returned.store(true);
    stopper.join();
    // A late connection that did get through is wrapped only to close its handle.
    if (got) TcpStream(accepted).close();
    EXPECT_FALSE(got);
    // A stopped listener gives EINVAL, unlike the ECANCELED of a stopped stream.
    EXPECT_EQ(listener_.error_code(), EINVAL);
    safety_net.join();
}

// Connects until the listener's queue is full (it is never accepted), so that the next
// connect hangs in the handshake; gives that stream still connecting, or null.
class FullBacklogTest : public SocketTest {
protected:
    // The write timeout bounds connect(), so the first connect that finds the queue full fails
    // after its limit of 300 and ends the loop. Streams that did connect stay open in queued_.
    void fill_backlog() {
        for (int i = 0; i < 200; ++i) {
            auto stream = std::make_unique<TcpStream>();
            stream->set_write_timeout(300);
            if (!stream->connect(Address("127.0.0.1", port_))) {
                // Another code would mean that the connect failed for a reason other than a full
                // queue.
                ASSERT_EQ(stream->error_code(), ETIMEDOUT);
                return;
            }
            queued_.push_back(std::move(stream));
        }
        FAIL() << "the listen queue never filled";
    }

    std::vector<std::unique_ptr<TcpStream>> queued_;
};

TEST_F(FullBacklogTest, ConnectIsBoundedByTheWriteTimeout) {
    fill_backlog();
    // A listener with a much shorter queue would fail here.
    EXPECT_GE(queued_.size(), 30u);
}

TEST_F(FullBacklogTest, ShutdownWakesAConnectInProgress) {
    fill_backlog();
    TcpStream pending;
    pending.set_write_timeout(20000);  // a safety net only
    std::thread stopper([&pending] {
        std::this_thread::sleep_for(100ms);
        pending.shutdown();
    });
    EXPECT_FALSE(pending.connect(Address("127.0.0.1", port_)));
    EXPECT_EQ(pending.error_code(), ECANCELED);
    stopper.join();
    EXPECT_FALSE(pending.connect(Address("127.0.0.1", port_)));  // stays stopped
    // The queue is still full, but the code is ECANCELED and not ETIMEDOUT: a shutdown also holds
    // for connects begun after it.
    EXPECT_EQ(pending.error_code(), ECANCELED);
}

}  // namespace
}  // namespace vesk
