#include "server/request_handler.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <new>
#include <string>

#include "filtering/filter.h"
#include "filtering/filter_manager.h"
#include "filtering/stream_filter.h"
#include "tests/server/connection_test_support.h"
#include "tests/server/request_handler_test_support.h"
#include "tests/server/server_test_log.h"

namespace vesk {
namespace {

using test::Connection;
using test::ScriptedOrigin;

constexpr const char* kProbeType = "Body Probe";
// Large enough that most of it is still on the server connection when the head has been read.
constexpr size_t kBodySize = 300000;

std::atomic<size_t> probed_bytes{0};

// A response body stage that passes the body on unchanged and counts what it read.
class BodyProbeStage : public StreamFilter {
public:
    using StreamFilter::StreamFilter;

protected:
    size_t read_filtered(void* buffer, size_t count) override {
        const size_t got = source()->read(buffer, count);
        probed_bytes += got;
        return got;
    }
};

class BodyProbe : public Filter {
public:
    BodyProbe() = default;

    std::string type_name() const override { return kProbeType; }
    std::unique_ptr<Filter> clone() const override {
        return std::unique_ptr<Filter>(new (std::nothrow) BodyProbe(*this));
    }
    std::unique_ptr<StreamFilter> make_raw_filter(RequestContext* context) const override {
        return std::make_unique<BodyProbeStage>(this, context);
    }

private:
    BodyProbe(const BodyProbe& other) = default;
};

std::unique_ptr<Filter> new_body_probe() { return std::unique_ptr<Filter>(new (std::nothrow) BodyProbe()); }

std::string body_of(size_t count) {
    std::string body(count, '\0');
    for (size_t i = 0; i < count; ++i) body[i] = static_cast<char>('a' + (i * 13 + i / 509) % 26);
    return body;
}

// The body bytes of an answer as the client reads them: the chunks' data when the head says
// "Chunked" (as far as they came), the bytes after the head otherwise.
std::string body_bytes(const std::string& answer) {
    const size_t head_end = answer.find("\r\n\r\n");
    if (head_end == std::string::npos) return "";
    const std::string head = test::lower_copy(answer.substr(0, head_end));
    if (head.find("transfer-encoding: chunked") == std::string::npos) return answer.substr(head_end + 4);
    std::string body;
    size_t at = head_end + 4;
    for (size_t line_end; (line_end = answer.find("\r\n", at)) != std::string::npos;) {
        const size_t size = std::stoul(answer.substr(at, line_end - at), nullptr, 16);
        if (size == 0) break;
        body += answer.substr(line_end + 2, size);
        at = line_end + 2 + size + 2;
        if (at > answer.size()) break;
    }
    return body;
}

// How one answer goes: the length the origin announces, the bytes it then sends (fewer
// means it closes early), and whether the body passes a filter stage that reads it.
struct SpliceCase {
    const char* name;
    size_t announced;
    size_t sent;
    bool filtered;
};

// One client connection served by a handler of a private proxy, which filters through the
// probe when asked to.
class SpliceTest : public ::testing::Test {
protected:
    void start_proxy(bool filtered) {
        const Address proxy = handled.proxy();
        ASSERT_GT(proxy.port, 0);
        private_proxy.listen_at(proxy);
        private_proxy.settings.filtering_switch.store(filtered);
        if (filtered) {
            private_proxy.register_type(kProbeType, new_body_probe);
            private_proxy.load_filters("type = Body Probe\r\nname = Probe\r\nenabled = true\r\ninclude = *\r\n\r\n");
        }
        ASSERT_TRUE(handled.start(private_proxy.services));
    }

    static std::string get_request(int origin_port, const std::string& path) {
        const std::string host = "127.0.0.1:" + std::to_string(origin_port);
        return "GET http://" + host + path + " HTTP/1.1\r\nHost: " + host + "\r\n\r\n";
    }

    // The connection ends before the proxy whose services it uses.
    test::PrivateProxy private_proxy;
    test::HandledConnection handled;
};

class RequestHandlerSplice : public SpliceTest, public ::testing::WithParamInterface<SpliceCase> {};

// Bodies that no stage reads leave the proxy without passing through it; the client must not
// be able to tell: the bytes, the end of a body cut short, the log lines and the traffic
// figures (every byte the origin sent, every byte the proxy sent it) stay as with a copy.
TEST_P(RequestHandlerSplice, TheClientAndTheFiguresSeeTheBodyAsTheOriginSentIt) {
    const SpliceCase& c = GetParam();
    probed_bytes = 0;
    test::ConnectionSettings connection_settings;
    test::CapturedLog log;
    const test::Counted before = test::counted("127.0.0.1", "127.0.0.2");
    const std::string head = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(c.announced) + "\r\n\r\n";
    const std::string body = body_of(c.sent);
    std::atomic<size_t> request_bytes{0};
    ScriptedOrigin origin([&](Connection& connection) {
        const std::string request = connection.receive_until("\r\n\r\n", 10000);
        request_bytes += request.size();
        if (!connection.send(head + body)) return;
        // A whole answer keeps the connection for the pool; a cut one ends it.
        if (c.sent == c.announced) connection.receive_all(200, 2000);
    });
    ASSERT_GT(origin.port(), 0);

    ASSERT_NO_FATAL_FAILURE(start_proxy(c.filtered));
    Connection& client = handled.client;

    EXPECT_TRUE(client.send(get_request(origin.port(), "/big")));
    bool closed = false;
    std::string answer;
    if (c.sent == c.announced) {
        answer = client.receive_response(15000);
    } else {
        // The handler gives up on the connection by itself; the pool's deletion closes it.
        EXPECT_TRUE(handled.ends_within(15000));
        answer = client.receive_all(1000, 15000, &closed);
    }
    handled.finish();

    const size_t head_end = answer.find("\r\n\r\n");
    ASSERT_NE(head_end, std::string::npos) << answer.substr(0, 200);
    EXPECT_EQ(answer.substr(0, answer.find("\r\n")), "HTTP/1.1 200 OK");
    // The stages decide the framing of a body they read; one that no stage reads keeps the
    // server's length.
    if (!c.filtered) {
        EXPECT_NE(answer.find("Content-Length: " + std::to_string(c.announced) + "\r\n"), std::string::npos);
    }
    const std::string arrived = body_bytes(answer);
    EXPECT_TRUE(arrived == body) << "got " << arrived.size() << " body bytes";
    if (c.sent == c.announced) {
        EXPECT_NE(answer.find("Connection: Keep-Alive\r\n"), std::string::npos);
    } else {
        EXPECT_TRUE(closed) << "a body cut short ends the client's connection";
        EXPECT_TRUE(log.has("ERROR: Error receiving from server: Message body ended early"))
            << ::testing::PrintToString(log.lines());
    }
    EXPECT_EQ(probed_bytes.load(), c.filtered ? c.sent : 0u);
    const test::Counted figures = test::counted("127.0.0.1", "127.0.0.2");
    EXPECT_EQ(figures.read - before.read, static_cast<double>(head.size() + c.sent));
    EXPECT_EQ(figures.written - before.written, static_cast<double>(request_bytes.load()));
}

// A splice takes exactly the body's bytes from the server connection: the client's next
// request on the same connection is answered whole over the same server connection, and
// both answers count in the figures.
TEST_F(SpliceTest, TheConnectionsGoOnAfterASplicedBody) {
    test::ConnectionSettings connection_settings;
    const test::Counted before = test::counted("127.0.0.1", "127.0.0.2");
    const std::string body = body_of(kBodySize);
    const std::string answers[] = {
        "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(kBodySize) + "\r\n\r\n" + body,
        "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok"};
    std::atomic<size_t> request_bytes{0};
    ScriptedOrigin origin([&](Connection& connection) {
        for (const std::string& answer : answers) {
            const std::string request = connection.receive_until("\r\n\r\n", 10000);
            if (request.empty()) return;
            request_bytes += request.size();
            if (!connection.send(answer)) return;
        }
        connection.receive_all(200, 2000);
    });
    ASSERT_GT(origin.port(), 0);

    ASSERT_NO_FATAL_FAILURE(start_proxy(false));
    Connection& client = handled.client;

    EXPECT_TRUE(client.send(get_request(origin.port(), "/big")));
    const std::string first = client.receive_response(15000);
    EXPECT_TRUE(body_bytes(first) == body) << "got " << body_bytes(first).size() << " body bytes";
    EXPECT_TRUE(client.send(get_request(origin.port(), "/small")));
    const std::string second = client.receive_response(15000);
    handled.finish();

    EXPECT_EQ(second.substr(0, second.find("\r\n")), "HTTP/1.1 200 OK");
    EXPECT_EQ(body_bytes(second), "ok");
    EXPECT_EQ(origin.connections(), 1);
    const test::Counted figures = test::counted("127.0.0.1", "127.0.0.2");
    EXPECT_EQ(figures.read - before.read, static_cast<double>(answers[0].size() + answers[1].size()));
    EXPECT_EQ(figures.written - before.written, static_cast<double>(request_bytes.load()));
}

INSTANTIATE_TEST_SUITE_P(Answers, RequestHandlerSplice,
                         ::testing::Values(SpliceCase{"WholeBodyNothingReads", kBodySize, kBodySize, false},
                                           SpliceCase{"BodyCutShortByTheOrigin", kBodySize, kBodySize / 3, false},
                                           SpliceCase{"BodyAStageReads", kBodySize, kBodySize, true},
                                           SpliceCase{"BodyCutShortUnderAStage", kBodySize, kBodySize / 3, true}),
                         [](const ::testing::TestParamInfo<SpliceCase>& info) { return info.param.name; });

}  // namespace
}  // namespace vesk
