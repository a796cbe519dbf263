#include "server/request_handler.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "filtering/filter.h"
#include "filtering/filter_manager.h"
#include "filtering/http_filter.h"
#include "filters/registration.h"
#include "foundation/io/listen_socket.h"
#include "foundation/io/string_stream.h"
#include "foundation/web/url.h"
#include "foundation/web/whitelist.h"
#include "server/connection_pool.h"
#include "server/runtime_settings.h"
#include "tests/server/connection_test_support.h"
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

// The process-wide settings a request handler reads, set for a filtered, unrestricted,
// non-anonymising proxy on `bound`, and restored afterwards; also one enabled probe filter
// for every URL and user, and an empty whitelist.
class FilteringProxySettings {
public:
    explicit FilteringProxySettings(const Address& bound)
        : saved_bound_(process_settings().bound_address),
          saved_own_(process_settings().own_address_text),
          saved_clients_(process_settings().client_ip_list),
          saved_admins_(process_settings().admin_ip_list),
          saved_users_(process_settings().user_list),
          saved_filtering_(process_settings().filtering_switch.load()),
          saved_anonymize_(process_settings().anonymize_switch.load()),
          saved_client_timeout_(process_settings().client_timeout_seconds.load()) {
        process_settings().bound_address = bound;
        process_settings().own_address_text = bound.to_string();
        process_settings().client_ip_list.clear();
        process_settings().admin_ip_list.clear();
        process_settings().user_list.clear();
        process_settings().filtering_switch.store(true);
        process_settings().anonymize_switch.store(false);
        process_settings().client_timeout_seconds.store(5);

        global_whitelist().write(saved_whitelist_);
        StringStream nothing_whitelisted;
        global_whitelist().read(nothing_whitelisted);

        register_filter_type(kProbeType, new_value_probe);
        FilterManager& manager = FilterManager::instance();
        manager.lock().lock();
        saved_modified_ = manager.modified();
        manager.write(saved_filters_);
        StringStream filters_cfg("type = Value Probe\r\n"
                                 "name = Values\r\n"
                                 "enabled = true\r\n"
                                 "logging = false\r\n"
                                 "include = *\r\n"
                                 "\r\n");
        manager.read(filters_cfg);
        loaded_ = manager.count() == 1 && manager.filter_at(0)->type_name() == kProbeType &&
                  manager.filter_at(0)->enabled() && manager.filter_at(0)->active();
        manager.lock().unlock();
    }
    ~FilteringProxySettings() {
        FilterManager& manager = FilterManager::instance();
        manager.lock().lock();
        StringStream filters(saved_filters_.text());
        manager.read(filters);
        manager.set_modified(saved_modified_);
        manager.lock().unlock();
        StringStream whitelist(saved_whitelist_.text());
        global_whitelist().read(whitelist);

        process_settings().bound_address = saved_bound_;
        process_settings().own_address_text = saved_own_;
        process_settings().client_ip_list = saved_clients_;
        process_settings().admin_ip_list = saved_admins_;
        process_settings().user_list = saved_users_;
        process_settings().filtering_switch.store(saved_filtering_);
        process_settings().anonymize_switch.store(saved_anonymize_);
        process_settings().client_timeout_seconds.store(saved_client_timeout_);
        // The handler gave its kept-alive origin connection to the process-wide pool.
        ConnectionPool::instance().clear();
    }
    FilteringProxySettings(const FilteringProxySettings&) = delete;
    FilteringProxySettings& operator=(const FilteringProxySettings&) = delete;

    // Whether the probe filter is the one configured filter and takes part in requests.
    bool loaded() const { return loaded_; }

private:
    Address saved_bound_;
    std::string saved_own_;
    IpAccessList saved_clients_;
    IpAccessList saved_admins_;
    UserList saved_users_;
    bool saved_filtering_;
    bool saved_anonymize_;
    int32_t saved_client_timeout_;
    bool saved_modified_ = false;
    bool loaded_ = false;
    StringStream saved_whitelist_;
    StringStream saved_filters_;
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
    test::ConnectionSettings connection_settings;
    RecordingOrigin origin;
    ASSERT_GT(origin.port(), 0);

    ListenSocket listener;
    ASSERT_TRUE(listener.listen(Address("127.0.0.1", 0)));
    const Address proxy = listener.local_address();
    ASSERT_GT(proxy.port, 0);
    FilteringProxySettings settings(proxy);
    ASSERT_TRUE(settings.loaded());

    // The client comes from 127.0.0.2: the proxy never adds 127.0.0.1 to X-Forwarded-For.
    Connection client;
    ASSERT_TRUE(client.connect(proxy.port, "127.0.0.1", "127.0.0.2"));
    // The connection is already queued, so this accept does not wait.
    SocketHandle accepted = kInvalidSocket;
    ASSERT_TRUE(listener.accept(accepted));
    listener.close();

    auto handler = std::make_unique<RequestHandler>(accepted);
    std::atomic<bool> handler_done{false};
    std::thread worker([&] {
        handler->execute();
        handler_done.store(true);
    });

    const std::string origin_base = "http://127.0.0.1:" + std::to_string(origin.port());
    const std::string host_line = "Host: 127.0.0.1:" + std::to_string(origin.port()) + "\r\n";
    // No fatal assertion while the worker runs: it must be joined first.
    EXPECT_TRUE(client.send("GET " + origin_base + "/first HTTP/1.1\r\n" + host_line + "\r\n"));
    const std::string first = client.receive_response();
    EXPECT_TRUE(client.send("GET " + origin_base + "/second HTTP/1.1\r\n" + host_line + "\r\n"));
    const std::string second = client.receive_response();
    client.close();

    // The handler ends when the client has gone; a stop only if it does not within the bound.
    if (!test::eventually([&] { return handler_done.load(); }, 15000)) handler->request_stop();
    worker.join();
    handler.reset();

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
