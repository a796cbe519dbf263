/*
 * Judges made-up requests with AccessCheck and compares the verdict, the user name left behind and
 * the errors logged. Each test fills the address lists or users through configure(), then calls
 * check(), which builds a request and runs it against rules_. Lists, users and login cache live in
 * the fixture, so a granted login or a logout mark from one check() affects the next ones, and the
 * order of the calls is part of what is tested. Time comes from fake_now, which moves only when a
 * test moves it.
 */
#include "server/access_check.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "foundation/web/http_request.h"
#include "tests/foundation/runtime/log_capture.h"

namespace vesk {
namespace {

// Encodes three bytes at a time as four characters of 6 bits each and fills a short last group
// with '='. For example "two:" gives "dHdv" for its first three bytes and "Og==" for the ':' left
// over.
std::string base64(const std::string& text) {
    static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (size_t i = 0; i < text.size(); i += 3) {
        uint32_t group = static_cast<unsigned char>(text[i]) << 16;
        if (i + 1 < text.size()) group |= static_cast<unsigned char>(text[i + 1]) << 8;
        if (i + 2 < text.size()) group |= static_cast<unsigned char>(text[i + 2]);
        out += kAlphabet[(group >> 18) & 63];
        out += kAlphabet[(group >> 12) & 63];
        out += i + 1 < text.size() ? kAlphabet[(group >> 6) & 63] : '=';
        out += i + 2 < text.size() ? kAlphabet[group & 63] : '=';
    }
    return out;
}

std::string basic(const std::string& credentials) { return "Basic " + base64(credentials); }

DateTime fake_now;
DateTime read_fake_clock() { return fake_now; }

// Address lists, users and a login cache of their own, and requests judged against them.
class AccessCheckTest : public ::testing::Test {
protected:
    AccessCheckTest() { fake_now = DateTime(2026, 3, 10, 12, 0, 0); }

    // Cuts each line at its first '=', so "user=root:toor:a" becomes key "user" and value
    // "root:toor:a". Entries are added to what is already there, in the order given, which matters
    // for the address lists. An unknown key fails the test, but the remaining lines are still
    // taken.
    void configure(const std::vector<std::string>& lines) {
        for (const std::string& line : lines) {
            size_t equals = line.find('=');
            std::string key = line.substr(0, equals);
            std::string value = line.substr(equals + 1);
            if (key == "client_ip_allow") clients_.add_list(true, value);
            else if (key == "client_ip_deny") clients_.add_list(false, value);
            else if (key == "admin_ip_allow") admins_.add_list(true, value);
            else if (key == "admin_ip_deny") admins_.add_list(false, value);
            else if (key == "user") users_.add(value);
            else ADD_FAILURE() << line;
        }
    }

    // Judges one request; the headers are (name, value) pairs.
    AccessVerdict check(const std::string& address, int level, std::vector<std::pair<std::string, std::string>> headers = {},
                        bool local = false) {
        HttpRequest request;
        for (const auto& [name, value] : headers) request.add_header(name, value);
        // Set anew for each request, so a name found by an earlier check() cannot pass for the
        // result of this one.
        user_ = address;
        AccessSubject subject{request, address, local, user_};
        return AccessCheck(rules_, subject).check_access(level);
    }

    // Gives the error texts logged since the last call and moves past all lines seen so far, those
    // of other levels too. A call therefore uses the errors up: a loop that calls it after each
    // case compares only that case's errors.
    std::vector<std::string> errors() {
        std::vector<std::string> texts;
        auto lines = capture_.lines();
        for (size_t i = seen_lines_; i < lines.size(); ++i) {
            if (lines[i].first == kLogError) texts.push_back(lines[i].second);
        }
        seen_lines_ = lines.size();
        return texts;
    }

    IpAccessList clients_;
    IpAccessList admins_;
    UserList users_;
    LoginCache logins_{read_fake_clock};
    // Stands after the four members it is built from, because members are initialised in the order
    // of their declaration. The tests fill the lists only later and count on rules_ seeing those
    // changes.
    AccessRules rules_{clients_, admins_, users_, logins_};
    std::string user_;
    test::LogCapture capture_;
    size_t seen_lines_ = 0;
};

constexpr int kUse = kAccessLevelUse;
constexpr int kAdmin = kAccessLevelAdmin;
constexpr AccessVerdict kGranted = AccessVerdict::granted;
constexpr AccessVerdict kDenied = AccessVerdict::denied;
constexpr AccessVerdict kLogin = AccessVerdict::login_required;

TEST_F(AccessCheckTest, DecisionsByAddress) {
    struct Case {
        std::vector<std::string> lines;
        const char* address;
        int level;
        AccessVerdict verdict;
        const char* error;
    };
    const std::vector<std::string> lan_only_admin_local = {"client_ip_allow=10.0.0.0/8", "client_ip_deny=*",
                                                           "admin_ip_allow=127.0.0.1", "admin_ip_deny=*"};
    const Case cases[] = {
        {{}, "10.0.0.5", kUse, kGranted, nullptr},
        {{}, "10.0.0.5", kAdmin, kGranted, nullptr},
        // The client list applies although the administrator list is empty.
        {{"client_ip_deny=10.0.0.5"}, "10.0.0.5", kUse, kDenied, "Denied access to 10.0.0.5"},
        {{"client_ip_deny=10.0.0.5"}, "10.0.0.5", kAdmin, kDenied, "Denied access to 10.0.0.5"},
        {{"client_ip_deny=10.0.0.5"}, "10.0.0.6", kUse, kGranted, nullptr},
        // Also when the administrator list holds entries that do not name the address.
        {{"client_ip_deny=*", "admin_ip_allow=127.0.0.1"}, "10.0.0.5", kUse, kDenied, "Denied access to 10.0.0.5"},
        // An explicit administrator allow entry passes the client list, at both levels.
        {{"client_ip_deny=*", "admin_ip_allow=127.0.0.1"}, "127.0.0.1", kUse, kGranted, nullptr},
        {{"client_ip_deny=*", "admin_ip_allow=127.0.0.1"}, "127.0.0.1", kAdmin, kGranted, nullptr},
        {lan_only_admin_local, "10.1.2.3", kUse, kGranted, nullptr},
        {lan_only_admin_local, "10.1.2.3", kAdmin, kDenied, "Denied administrative access to 10.1.2.3"},
        {lan_only_admin_local, "192.168.0.2", kUse, kDenied, "Denied access to 192.168.0.2"},
        {lan_only_admin_local, "192.168.0.2", kAdmin, kDenied, "Denied access to 192.168.0.2"},
        {lan_only_admin_local, "127.0.0.1", kAdmin, kGranted, nullptr},
        // The administrator list alone never refuses the use of the proxy.
        {{"admin_ip_deny=*"}, "10.0.0.5", kUse, kGranted, nullptr},
        {{"admin_ip_deny=*"}, "10.0.0.5", kAdmin, kDenied, "Denied administrative access to 10.0.0.5"},
        // An administrator deny entry before an allow one is no explicit allow.
        {{"admin_ip_deny=10.0.0.5", "admin_ip_allow=10.0.0.5", "client_ip_deny=*"}, "10.0.0.5", kUse, kDenied,
         "Denied access to 10.0.0.5"},
    };
    for (const Case& c : cases) {
        // The fixture lives for the whole table and configure() only adds, so the entries of the
        // case before must go first.
        clients_.clear();
        admins_.clear();
        configure(c.lines);
        std::string label = std::string(c.address) + " level " + std::to_string(c.level);
        for (const std::string& line : c.lines) label += " " + line;
        EXPECT_EQ(check(c.address, c.level), c.verdict) << label;
        std::vector<std::string> expected;
        if (c.error) expected.push_back(c.error);
        EXPECT_EQ(errors(), expected) << label;
        // Without users the request's user stays the client address text.
        EXPECT_EQ(user_, c.address) << label;
    }
}

TEST_F(AccessCheckTest, DecisionsByCredentials) {
    // The fields are name, password, flags and address, parted by ':'. Only root has the flag a;
    // plain has no password, so "plain:" logs in and "plain:x" does not.
    configure({"user=anna:secret", "user=root:toor:a", "user=plain"});
    struct Case {
        const char* header;
        std::string value;
        bool local;
        int level;
        AccessVerdict verdict;
        const char* user;
        bool login_failed;
    };
    // The last two columns tell two refusals apart. Credentials that can be read but do not
    // suffice leave the sent name as the user and log a failed login, as with anna at kAdmin; a
    // missing or unreadable value leaves the address and logs nothing.
    const Case cases[] = {
        {nullptr, "", false, kUse, kLogin, "10.0.0.5", false},
        {"Proxy-Authorization", basic("anna:secret"), false, kUse, kGranted, "anna", false},
        {"Proxy-Authorization", "basic   " + base64("anna:secret") + " ", false, kUse, kGranted, "anna", false},
        {"Proxy-Authorization", basic("anna:wrong"), false, kUse, kLogin, "anna", true},
        // The name is taken as sent: capitals do not match the configured name.
        {"Proxy-Authorization", basic("Anna:secret"), false, kUse, kLogin, "Anna", true},
        {"Proxy-Authorization", basic("plain:"), false, kUse, kGranted, "plain", false},
        {"Proxy-Authorization", basic("plain:x"), false, kUse, kLogin, "plain", true},
        // Administration needs the admin flag.
        {"Proxy-Authorization", basic("anna:secret"), false, kAdmin, kLogin, "anna", true},
        {"Proxy-Authorization", basic("root:toor"), false, kAdmin, kGranted, "root", false},
        // Requests to the proxy itself carry "Authorization"; others "Proxy-Authorization".
        {"Authorization", basic("root:toor"), true, kAdmin, kGranted, "root", false},
        {"Proxy-Authorization", basic("root:toor"), true, kAdmin, kLogin, "10.0.0.5", false},
        {"Authorization", basic("anna:secret"), false, kUse, kLogin, "10.0.0.5", false},
        // Unusable values are no credentials, and no failed login.
        {"Proxy-Authorization", "Digest " + base64("anna:secret"), false, kUse, kLogin, "10.0.0.5", false},
        {"Proxy-Authorization", "Basic" + base64("anna:secret"), false, kUse, kLogin, "10.0.0.5", false},
        {"Proxy-Authorization", basic("annasecret"), false, kUse, kLogin, "10.0.0.5", false},
        {"Proxy-Authorization", "Basic realm=\"Other\"", false, kUse, kLogin, "10.0.0.5", false},
        {"Proxy-Authorization", "realm=\"other\";" + basic("anna:secret"), false, kUse, kLogin, "10.0.0.5", false},
        // A value naming this proxy's realm carries the credentials after its first ';'.
        {"Proxy-Authorization", "realm=\"proxy authentication\";" + basic("anna:secret"), false, kUse, kGranted,
         "anna", false},
        {"Proxy-Authorization", "realm=\"Proxy Authentication\"", false, kUse, kLogin, "10.0.0.5", false},
        // The password may hold ':'.
        {"Proxy-Authorization", basic("anna:secret:more"), false, kUse, kLogin, "anna", true},
    };
    for (const Case& c : cases) {
        logins_.clear();
        std::vector<std::pair<std::string, std::string>> headers;
        if (c.header) headers.emplace_back(c.header, c.value);
        std::string label = std::string(c.header ? c.header : "none") + ": " + c.value + " level " +
                            std::to_string(c.level) + (c.local ? " local" : "");
        EXPECT_EQ(check("10.0.0.5", c.level, headers, c.local), c.verdict) << label;
        EXPECT_EQ(user_, c.user) << label;
        std::vector<std::string> expected;
        if (c.login_failed) expected.push_back("Login failed from 10.0.0.5");
        EXPECT_EQ(errors(), expected) << label;
    }
}

TEST_F(AccessCheckTest, RefusedAddressIsNotAskedForALogin) {
    configure({"client_ip_deny=*", "user=anna:secret"});
    EXPECT_EQ(check("10.0.0.5", kUse, {{"Proxy-Authorization", basic("anna:secret")}}), kDenied);
    // The right credentials were sent, yet no login is remembered: the refusal by address comes
    // first.
    EXPECT_EQ(logins_.size(), 0u);
}

TEST_F(AccessCheckTest, ALoginIsRememberedForItsAddressAtLevelZeroOnly) {
    // anna has the admin flag, so the refusal at kAdmin below comes from the missing credentials
    // and not from a missing right.
    configure({"user=anna:secret:a"});
    EXPECT_EQ(check("10.0.0.5", kUse, {{"Proxy-Authorization", basic("anna:secret")}}), kGranted);
    EXPECT_EQ(check("10.0.0.5", kUse), kGranted);
    EXPECT_EQ(user_, "anna");
    // Another address is not logged in, and administration needs credentials each time.
    EXPECT_EQ(check("10.0.0.6", kUse), kLogin);
    EXPECT_EQ(check("10.0.0.5", kAdmin), kLogin);
    // The login times out.
    fake_now.add_seconds(3600);
    EXPECT_EQ(check("10.0.0.5", kUse), kLogin);
}

// The wrong password of the second request drops the login remembered from the first. Without
// that, the third, which sends nothing, would still be let in by its address.
TEST_F(AccessCheckTest, AFailedLoginForgetsTheName) {
    configure({"user=anna:secret"});
    EXPECT_EQ(check("10.0.0.5", kUse, {{"Proxy-Authorization", basic("anna:secret")}}), kGranted);
    EXPECT_EQ(check("10.0.0.5", kUse, {{"Proxy-Authorization", basic("anna:nope")}}), kLogin);
    EXPECT_EQ(check("10.0.0.5", kUse), kLogin);
}

TEST_F(AccessCheckTest, BoundUsers) {
    configure({"user=kiosk::a:10.0.0.7", "user=desk:pw::10.0.0.8", "user=one:::10.0.0.9", "user=two:::10.0.0.9"});
    // Without a password: logged in for every request from its address, also to administer.
    EXPECT_EQ(check("10.0.0.7", kUse), kGranted);
    EXPECT_EQ(user_, "kiosk");
    EXPECT_EQ(check("10.0.0.7", kAdmin), kGranted);
    // Without the admin flag the bound user does not administer.
    EXPECT_EQ(check("10.0.0.8", kAdmin), kLogin);

    // With a password: only while its login is younger than the timeout.
    EXPECT_EQ(check("10.0.0.8", kUse), kLogin);
    EXPECT_EQ(check("10.0.0.8", kUse, {{"Proxy-Authorization", basic("desk:pw")}}), kGranted);
    EXPECT_EQ(check("10.0.0.8", kUse), kGranted);
    EXPECT_EQ(user_, "desk");
    fake_now.add_seconds(3599);
    EXPECT_EQ(check("10.0.0.8", kUse), kGranted);
    // This is 3600 seconds after the last granted request, so the login is over whether its age
    // counts from the login or from its last use.
    fake_now.add_seconds(3600);
    EXPECT_EQ(check("10.0.0.8", kUse), kLogin);

    // Two users on one address: each must send credentials.
    EXPECT_EQ(check("10.0.0.9", kUse), kLogin);
    EXPECT_EQ(check("10.0.0.9", kUse, {{"Proxy-Authorization", basic("two:")}}), kGranted);
    EXPECT_TRUE(errors().empty());
}

TEST_F(AccessCheckTest, ZeroTimeoutNeedsCredentialsOnEveryRequest) {
    configure({"user=desk:pw::10.0.0.8", "user=anna:secret", "user=kiosk:::10.0.0.7"});
    // With 0 a login is too old at once: the clock does not move between the requests below, and
    // the second one of each pair still has to log in.
    logins_.set_timeout(0);
    EXPECT_EQ(check("10.0.0.8", kUse, {{"Proxy-Authorization", basic("desk:pw")}}), kGranted);
    EXPECT_EQ(check("10.0.0.8", kUse), kLogin);
    EXPECT_EQ(check("10.0.0.5", kUse, {{"Proxy-Authorization", basic("anna:secret")}}), kGranted);
    EXPECT_EQ(check("10.0.0.5", kUse), kLogin);
    // A bound user without a password needs none.
    EXPECT_EQ(check("10.0.0.7", kUse), kGranted);
}

TEST_F(AccessCheckTest, ALogoutRefusesTheOldCredentialsOnce) {
    configure({"user=anna:secret"});
    const std::vector<std::pair<std::string, std::string>> credentials = {{"Proxy-Authorization", basic("anna:secret")}};
    EXPECT_EQ(check("10.0.0.5", kUse, credentials), kGranted);
    // What the logout page does.
    logins_.erase("anna");
    users_.mark_logged_out("anna");
    // Sends no credentials and finds no remembered login, so it leaves the logout mark in place.
    // The next request sends the right ones and is refused once, which uses the mark up; the same
    // credentials then pass.
    EXPECT_EQ(check("10.0.0.5", kUse), kLogin);
    EXPECT_EQ(check("10.0.0.5", kUse, credentials), kLogin);
    EXPECT_EQ(logins_.size(), 0u);
    EXPECT_EQ(check("10.0.0.5", kUse, credentials), kGranted);
    EXPECT_TRUE(errors().empty());
}

// Here the login stays in the cache, unlike above where it is erased too. The mark refuses the
// first request found by its address and is then used up, so the second is let in by the cached
// login without sending anything.
TEST_F(AccessCheckTest, ALogoutAlsoEndsALoginFoundByAddress) {
    configure({"user=anna:secret"});
    EXPECT_EQ(check("10.0.0.5", kUse, {{"Proxy-Authorization", basic("anna:secret")}}), kGranted);
    users_.mark_logged_out("anna");
    EXPECT_EQ(check("10.0.0.5", kUse), kLogin);
    EXPECT_EQ(check("10.0.0.5", kUse), kGranted);
}

}  // namespace
}  // namespace vesk
