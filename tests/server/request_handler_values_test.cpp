#include "server/request_handler.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "filtering/filter.h"
#include "filtering/filter_manager.h"
#include "filtering/http_filter.h"
#include "foundation/web/url.h"
#include "tests/server/connection_test_support.h"
#include "tests/server/request_handler_test_support.h"
#include "tests/server/server_test_log.h"

namespace vesk {
namespace {

using test::Connection;
using test::ScriptedOrigin;

constexpr const char* kProbeType = "Value Probe";
constexpr const char* kMarker = "x-forwarded-for-changed";

// What the probe's request objects saw, one entry per request head they processed: the path
// and whether the marker value was already set when the object ran.
struct ProbeSighting {
    std::string path;
    bool marker_present;
};

std::mutex sightings_lock;
std::vector<ProbeSighting> sightings;

std::vector<ProbeSighting> probe_sightings() {
    std::lock_guard<std::mutex> guard(sightings_lock);
    return sightings;
}

// Notes what it sees, then marks the request "/first" as one whose X-Forwarded-For the
// filter has taken care of itself.
class ValueProbeRequestFilter : public HttpRequestFilter {
public:
    using HttpRequestFilter::HttpRequestFilter;

    void process(HttpRequest&) override {
        RequestContext* context = owner();
        const std::string path = context->request_url().path();
        {
            std::lock_guard<std::mutex> guard(sightings_lock);
            sightings.push_back({path, context->has_value(kMarker)});
        }
        if (path == "/first") context->set_value(kMarker, "");
    }
};

class ValueProbe : public Filter {
public:
    ValueProbe() = default;

    std::string type_name() const override { return kProbeType; }
    std::unique_ptr<Filter> clone() const override {
        return std::unique_ptr<Filter>(new (std::nothrow) ValueProbe(*this));
    }
    std::unique_ptr<HttpRequestFilter> make_http_request_filter(RequestContext* context) const override {
        return std::make_unique<ValueProbeRequestFilter>(this, context);
    }

private:
    ValueProbe(const ValueProbe& other) = default;
};

std::unique_ptr<Filter> new_value_probe() { return std::unique_ptr<Filter>(new (std::nothrow) ValueProbe()); }

// An origin that records every request head it receives and answers each with "ok", keeping
// the connection open for the next one.
class RecordingOrigin {
public:
    RecordingOrigin() : origin_([this](Connection& c) { serve(c); }) {}

    int port() const { return origin_.port(); }
    std::vector<std::string> heads() const {
        std::lock_guard<std::mutex> guard(lock_);
        return heads_;
    }

private:
    void serve(Connection& c) {
        std::string pending;
        // Bounded: 200 waits of 100 ms; the origin's destructor ends the wait sooner.
        for (int i = 0; i < 200; ++i) {
            bool closed = false;
            pending += c.receive_some(100, &closed);
            if (closed) return;
            size_t end;
            while ((end = pending.find("\r\n\r\n")) != std::string::npos) {
                {
                    std::lock_guard<std::mutex> guard(lock_);
                    heads_.push_back(pending.substr(0, end + 4));
                }
                pending.erase(0, end + 4);
                if (!c.send("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok")) return;
            }
        }
    }

    mutable std::mutex lock_;
    std::vector<std::string> heads_;
    ScriptedOrigin origin_;
};

// The start line and header lines of a head, without the empty line that ends it.
std::vector<std::string> head_lines(const std::string& head) {
    std::vector<std::string> lines;
    size_t at = 0;
    for (size_t end; (end = head.find("\r\n", at)) != std::string::npos && end > at; at = end + 2) {
        lines.push_back(head.substr(at, end - at));
    }
    return lines;
}

int count_lines_starting(const std::string& head, const std::string& prefix) {
    int count = 0;
    for (const std::string& line : head_lines(head)) {
        if (test::lower_copy(line.substr(0, prefix.size())) == test::lower_copy(prefix)) ++count;
    }
    return count;
}

// A value a filter notes for one request of a kept-alive connection is gone when the next
// request starts: the first request, marked as having its X-Forwarded-For handled, reaches the
// origin without the proxy's client address; the second, unmarked, gets it added again.
TEST(RequestHandlerValues, AValueSetDuringOneRequestIsGoneForTheNextOnTheSameConnection) {
    {
        std::lock_guard<std::mutex> guard(sightings_lock);
        sightings.clear();
    }
    test::CapturedLog log;
    RecordingOrigin origin;
    ASSERT_GT(origin.port(), 0);

    // The client comes from 127.0.0.2: the proxy never adds 127.0.0.1 to X-Forwarded-For.
    test::HandledConnection connection;
    const Address proxy = connection.proxy();
    ASSERT_GT(proxy.port, 0);
    // A filtered, unrestricted, non-anonymising proxy with one probe filter for every URL and user.
    test::PrivateProxy private_proxy;
    private_proxy.listen_at(proxy);
    private_proxy.settings.filtering_switch.store(true);
    private_proxy.settings.anonymize_switch.store(false);
    private_proxy.register_type(kProbeType, new_value_probe);
    private_proxy.load_filters("type = Value Probe\r\n"
                               "name = Values\r\n"
                               "enabled = true\r\n"
                               "logging = false\r\n"
                               "include = *\r\n"
                               "\r\n");
    {
        FilterManager& manager = private_proxy.manager;
        ScopedLock guard(manager.lock());
        ASSERT_EQ(manager.count(), 1u);
        ASSERT_TRUE(manager.filter_at(0)->enabled() && manager.filter_at(0)->active());
    }
    ASSERT_TRUE(connection.start(private_proxy.services));
    Connection& client = connection.client;

    const std::string origin_base = "http://127.0.0.1:" + std::to_string(origin.port());
    const std::string host_line = "Host: 127.0.0.1:" + std::to_string(origin.port()) + "\r\n";
    // No fatal assertion while the worker runs: it must be joined first.
    EXPECT_TRUE(client.send("GET " + origin_base + "/first HTTP/1.1\r\n" + host_line + "\r\n"));
    const std::string first = client.receive_response();
    EXPECT_TRUE(client.send("GET " + origin_base + "/second HTTP/1.1\r\n" + host_line + "\r\n"));
    const std::string second = client.receive_response();
    // The handler ends when the client has gone.
    connection.finish();

    for (const std::string& answer : {first, second}) {
        EXPECT_EQ(answer.substr(0, answer.find("\r\n")), "HTTP/1.1 200 OK") << answer;
        EXPECT_NE(answer.find("\r\n\r\n"), std::string::npos) << answer;
        EXPECT_NE(answer.find("ok", answer.find("\r\n\r\n")), std::string::npos) << answer;
    }

    const std::vector<std::string> heads = origin.heads();
    ASSERT_EQ(heads.size(), 2u);
    EXPECT_EQ(heads[0].substr(0, heads[0].find("\r\n")), "GET /first HTTP/1.1");
    EXPECT_EQ(count_lines_starting(heads[0], "X-Forwarded-For:"), 0) << heads[0];
    EXPECT_EQ(heads[1].substr(0, heads[1].find("\r\n")), "GET /second HTTP/1.1");
    EXPECT_EQ(count_lines_starting(heads[1], "X-Forwarded-For:"), 1) << heads[1];
    const std::vector<std::string> lines = head_lines(heads[1]);
    EXPECT_TRUE(std::find(lines.begin(), lines.end(), "X-Forwarded-For: 127.0.0.2") != lines.end()) << heads[1];

    const std::vector<ProbeSighting> seen = probe_sightings();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].path, "/first");
    EXPECT_FALSE(seen[0].marker_present);
    EXPECT_EQ(seen[1].path, "/second");
    EXPECT_FALSE(seen[1].marker_present) << "the value set during /first outlived its request";
}

}  // namespace
}  // namespace vesk
