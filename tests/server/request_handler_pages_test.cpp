#include <gtest/gtest.h>

#include <functional>
#include <mutex>
#include <ostream>
#include <string>

#include "foundation/io/stream.h"
#include "foundation/web/url.h"
#include "server/admin_request.h"
#include "tests/server/request_handler_test_support.h"
#include "tests/server/server_test_log.h"

namespace vesk {
namespace {

using Page = std::function<AdminOutcome(AdminRequest&)>;

// The pages of the proxy itself, played by one script for every request; notes what the
// script saw of the last request.
class ScriptedPages : public LocalPages {
public:
    explicit ScriptedPages(Page page) : page_(std::move(page)) {}

    AdminOutcome dispatch(AdminRequest& request) override {
        {
            std::lock_guard<std::mutex> guard(lock_);
            path_ = request.url().path();
            user_ = request.user();
        }
        return page_(request);
    }

    std::string path() {
        std::lock_guard<std::mutex> guard(lock_);
        return path_;
    }
    std::string user() {
        std::lock_guard<std::mutex> guard(lock_);
        return user_;
    }

private:
    Page page_;
    std::mutex lock_;
    std::string path_;
    std::string user_;
};

AdminOutcome plain_page(AdminRequest& request) {
    request.discard_body();
    return request.send_page("hello", "text/plain");
}

AdminOutcome page_then_close(AdminRequest& request) {
    plain_page(request);
    return AdminOutcome::close;
}

AdminOutcome redirect_page(AdminRequest& request) {
    request.discard_body();
    return request.send_redirect("/elsewhere");
}

AdminOutcome error_page(AdminRequest& request) {
    request.discard_body();
    return request.send_error_page(404, "");
}

AdminOutcome administrators_only(AdminRequest& request) {
    request.discard_body();
    AdminOutcome refusal;
    if (!request.check_access(1, refusal)) return refusal;
    return request.send_page("for administrators", "text/plain");
}

// A page streamed in chunks; write_body's result says whether the page was made whole.
Page streamed_page(bool made_whole) {
    return [made_whole](AdminRequest& request) {
        request.discard_body();
        return request.send_chunked_page([made_whole](Stream& body) {
            return body.write_all("streamed ") && body.write_all("page") && made_whole;
        });
    };
}

AdminOutcome echo_form(AdminRequest& request) {
    std::string body;
    if (!request.read_body(body)) return AdminOutcome::close;
    return request.send_page(body, "text/plain");
}

struct PageCase {
    const char* what;
    Page page;
    // Who the client is: nothing special, one of no administrator addresses, or a user
    // without administrator rights who sends his credentials.
    enum class Client { anyone, not_an_administrator, plain_user } client;
    const char* status_line;
    // A text the answer's body holds.
    const char* body_part;
    // Whether the connection serves a second request after the answer.
    bool goes_on;
};

void PrintTo(const PageCase& c, std::ostream* out) { *out << c.what; }

class RequestHandlerPagesTest : public testing::TestWithParam<PageCase> {};

// A page answers through the door and returns an outcome; the handler alone decides from it
// whether the connection reads its next request or ends. A page that has consumed the body and
// is then refused is answered at once: the refusal does not read the body a second time.
TEST_P(RequestHandlerPagesTest, ThePagesOutcomeDecidesHowTheConnectionGoesOn) {
    const PageCase& c = GetParam();
    test::CapturedLog log;
    test::HandledConnection connection;
    ASSERT_GT(connection.proxy().port, 0);
    test::PrivateProxy proxy;
    proxy.settings.bound_address = connection.proxy();
    proxy.settings.own_address_text = connection.proxy().to_string();
    // Far longer than the answers may take: a handler that waited for body bytes that never
    // come would answer only after it.
    proxy.settings.client_timeout_seconds.store(60);
    std::string credentials;
    if (c.client == PageCase::Client::not_an_administrator) proxy.settings.admin_ip_list.add_list(false, "*");
    if (c.client == PageCase::Client::plain_user) {
        proxy.settings.user_list.add("bob:pw");
        credentials = "Authorization: Basic Ym9iOnB3\r\n";  // bob:pw
    }
    ScriptedPages pages(c.page);
    proxy.services.local_pages = &pages;
    ASSERT_TRUE(connection.start(proxy.services));

    const std::string base = "http://" + connection.proxy().to_string();
    EXPECT_TRUE(connection.client.send("POST " + base + "/form HTTP/1.1\r\n" + credentials +
                                       "Content-Length: 7\r\n\r\na=1&b=2"));
    const std::string first = connection.client.receive_response();
    EXPECT_EQ(first.substr(0, first.find("\r\n")), c.status_line) << first;
    EXPECT_NE(first.find(c.body_part, first.find("\r\n\r\n")), std::string::npos) << first;
    EXPECT_EQ(pages.path(), "/form");
    if (c.goes_on) {
        EXPECT_TRUE(connection.client.send("GET " + base + "/again HTTP/1.1\r\n" + credentials + "\r\n"));
        const std::string second = connection.client.receive_response();
        EXPECT_FALSE(second.empty()) << c.what;
        EXPECT_EQ(pages.path(), "/again");
    } else {
        EXPECT_TRUE(connection.ends_within(5000)) << c.what;
        EXPECT_TRUE(connection.client.is_closed_by_peer()) << c.what;
    }
    connection.finish();
    if (c.client == PageCase::Client::plain_user) {
        EXPECT_EQ(pages.user(), "bob");
    }
}

INSTANTIATE_TEST_SUITE_P(
    Pages, RequestHandlerPagesTest,
    testing::Values(
        PageCase{"a page", plain_page, PageCase::Client::anyone, "HTTP/1.1 200 OK", "hello", true},
        PageCase{"a page that ends the connection", page_then_close, PageCase::Client::anyone, "HTTP/1.1 200 OK",
                 "hello", false},
        PageCase{"a redirect", redirect_page, PageCase::Client::anyone, "HTTP/1.1 302 Moved", "", true},
        PageCase{"an error page", error_page, PageCase::Client::anyone, "HTTP/1.1 404 Not Found", "HTTP Error 404",
                 true},
        PageCase{"a refused address", administrators_only, PageCase::Client::not_an_administrator,
                 "HTTP/1.1 403 Forbidden", "HTTP Error 403", false},
        PageCase{"a login for administrators", administrators_only, PageCase::Client::plain_user,
                 "HTTP/1.1 401 Unauthorized", "", true},
        PageCase{"a form", echo_form, PageCase::Client::anyone, "HTTP/1.1 200 OK", "a=1&b=2", true},
        PageCase{"a streamed page", streamed_page(true), PageCase::Client::anyone, "HTTP/1.1 200 OK",
                 "D\r\nstreamed page\r\n0\r\n\r\n", true},
        PageCase{"a streamed page that could not be made whole", streamed_page(false), PageCase::Client::anyone,
                 "HTTP/1.1 200 OK", "streamed page\r\n0\r\n\r\n", false}));

}  // namespace
}  // namespace vesk
