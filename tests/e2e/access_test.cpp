#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/net.h"
#include "tests/support/vesk_instance.h"

namespace vesk::test {
namespace {

std::string status_line(const std::string& response) { return response.substr(0, response.find("\r\n")); }

// Pages are written again by the filters of the HTML chain, so they may arrive chunked.
std::string body_of(const std::string& response) { return response_body(response); }

// An origin that answers "ok" to every request, up to ten per connection.
ScriptedOrigin::Script answer_ok() {
    return [](Connection& c) {
        for (int i = 0; i < 10; ++i) {
            std::string head = c.receive_until("\r\n\r\n", 10000);
            if (head.find("\r\n\r\n") == std::string::npos) return;
            if (!c.send("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok")) return;
        }
    };
}

// The real proxy with access settings, in front of an origin on 127.0.0.1; clients come
// from several loopback addresses.
class AccessThroughTheProxy : public ::testing::Test {
protected:
    void start_proxy(const std::vector<std::string>& lines) {
        for (const auto& line : lines) proxy_.add_config(line);
        ASSERT_TRUE(proxy_.start()) << proxy_.process().stderr_text();
    }

    // One GET for the origin from the given client address; the raw response, and whether
    // the proxy then closed the connection.
    std::string get_from(const std::string& from, const std::string& extra_headers = "", bool* closed = nullptr) {
        Connection c;
        EXPECT_TRUE(c.connect(proxy_.port(), "127.0.0.1", from));
        EXPECT_TRUE(c.send("GET http://127.0.0.1:" + std::to_string(origin_.port()) + "/ HTTP/1.1\r\nHost: x\r\n" +
                           extra_headers + "\r\n"));
        std::string response = c.receive_response();
        if (closed) {
            c.receive_all(2000, 5000, closed);
        }
        return response;
    }

    ScriptedOrigin origin_{answer_ok()};
    VeskInstance proxy_;
};

TEST_F(AccessThroughTheProxy, ClientListRefusesWithA403AndTheConnectionEnds) {
    start_proxy({"client_ip_deny = 127.0.0.2"});
    bool closed = false;
    std::string refused = get_from("127.0.0.2", "", &closed);
    EXPECT_EQ(status_line(refused), "HTTP/1.1 403 Forbidden");
    EXPECT_NE(body_of(refused).find("HTTP Error 403"), std::string::npos);
    EXPECT_TRUE(closed);
    EXPECT_TRUE(proxy_.wait_for_log("ERROR: Denied access to 127.0.0.2"));
    EXPECT_EQ(body_of(get_from("127.0.0.3")), "ok");
}

TEST_F(AccessThroughTheProxy, OnlyAnExplicitAdministratorEntryPassesTheClientList) {
    start_proxy({"client_ip_deny = *", "admin_ip_allow = 127.0.0.4"});
    EXPECT_EQ(body_of(get_from("127.0.0.4")), "ok");
    EXPECT_EQ(status_line(get_from("127.0.0.5")), "HTTP/1.1 403 Forbidden");
}

TEST_F(AccessThroughTheProxy, BoundUserWithoutPasswordIsLoggedInByAddress) {
    start_proxy({"user = kiosk:::127.0.0.6", "user = anna:secret"});
    EXPECT_EQ(body_of(get_from("127.0.0.6")), "ok");
    std::string challenge = get_from("127.0.0.7");
    EXPECT_EQ(status_line(challenge), "HTTP/1.1 407 Proxy Authentication Required");
    EXPECT_EQ(header_value(challenge, "Proxy-Authenticate"), "Basic realm=\"Proxy Authentication\"");
}

TEST_F(AccessThroughTheProxy, CapitalisedNameFailsTheLogin) {
    start_proxy({"user = anna:secret"});
    // "Anna:secret".
    std::string answer = get_from("127.0.0.2", "Proxy-Authorization: Basic QW5uYTpzZWNyZXQ=\r\n");
    EXPECT_EQ(status_line(answer), "HTTP/1.1 407 Proxy Authentication Required");
    EXPECT_TRUE(proxy_.wait_for_log("ERROR: Login failed from 127.0.0.2"));
    // The log never holds the password.
    EXPECT_EQ(proxy_.main_log().find("secret"), std::string::npos);
}

}  // namespace
}  // namespace vesk::test
