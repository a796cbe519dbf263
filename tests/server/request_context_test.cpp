/*
 * Checks small decisions made about a request: whether its URL means the proxy itself, which file
 * under the web root it names, how a relative URL is made absolute, and what kind of content a
 * response carries. The functions work on the arguments they are given, so no server is started
 * and each test is mainly a table of inputs and expected results. The address rule carries what
 * the first decision needs: the bound address, the machine's own addresses and the pseudo domain.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/web/url.h"
#include "server/request_context.h"

namespace vesk {
namespace {

TEST(RequestContextLocal, UrlsAddressingTheProxy) {
    LocalAddressRule rule;
    rule.pseudo_domain = "vesk.local";
    rule.bound = Address("10.9.8.7", 8080);
    rule.local_addresses = {Ipv4Address::parse("192.168.5.5")};
    struct Case {
        const char* url;
        bool local;
    };
    // A URL without a host is local, and so is the pseudo domain on any port. For the other hosts
    // the port has to match too: the same localhost is local on 8080 but not on the default port
    // 80.
    const std::vector<Case> cases = {
        {"/just/a/path", true},
        {"http://localhost:8080/", true},
        {"http://localhost/", false},  // port 80, not the bound port
        {"http://127.0.0.1:8080/x", true},
        {"http://10.9.8.7:8080/x", true},
        {"http://192.168.5.5:8080/x", true},
        {"http://192.168.5.6:8080/x", false},
        {"http://vesk.local/", true},
        {"http://vesk.local:1234/any", true},
        {"http://example.invalid:8080/", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(url_addresses_proxy(Url(c.url, false), rule), c.local) << c.url;
    }
}

// Every address on the proxy's port that the system routes to its listening socket addresses
// the proxy, so that the proxy never forwards a request to itself.
TEST(RequestContextLocal, AddressesThatReachTheListeningSocketAreLocal) {
    struct Case {
        const char* bound;
        const char* url;
        bool local;
    };
    const std::vector<Case> cases = {
        {"127.0.0.1:8080", "http://0.0.0.0:8080/", true},
        {"127.0.0.1:8080", "http://0.0.0.0:8081/", false},
        {"127.0.0.1:8080", "http://127.0.0.2:8080/", false},  // not routed to 127.0.0.1
        {"*:8080", "http://0.0.0.0:8080/", true},
        {"*:8080", "http://127.0.0.2:8080/", true},
        {"*:8080", "http://127.255.0.9:8080/", true},
        {"*:8080", "http://192.168.5.5:8080/", true},
        {"*:8080", "http://192.168.5.6:8080/", false},
        {"*:8080", "http://127.0.0.2:8081/", false},
        {":8080", "http://127.0.0.2:8080/", true},
        {"0.0.0.0:8080", "http://127.0.0.2:8080/", true},
        {"127.0.0.5:8080", "http://127.0.0.5:8080/", true},
        {"127.0.0.5:8080", "http://0.0.0.0:8080/", false},  // goes to 127.0.0.1
        {"127.0.0.5:8080", "http://127.0.0.1:8080/", true},   // by name, as before
    };
    for (const Case& c : cases) {
        LocalAddressRule rule;
        rule.bound = Address::parse(c.bound);
        rule.local_addresses = {Ipv4Address::parse("127.0.0.1"), Ipv4Address::parse("192.168.5.5")};
        EXPECT_EQ(url_addresses_proxy(Url(c.url, false), rule), c.local) << c.bound << " " << c.url;
    }

    LocalAddressRule rule;
    rule.bound = Address("*", 3128);
    EXPECT_TRUE(reaches_own_listener(Address("localhost", 3128), rule));
    EXPECT_TRUE(reaches_own_listener(Address("0.0.0.0", 3128), rule));
    EXPECT_FALSE(reaches_own_listener(Address("127.0.0.1", 3129), rule));
    // The right port is not enough: a name that does not lead to one of the machine's addresses is
    // not local.
    EXPECT_FALSE(reaches_own_listener(Address("name.invalid", 3128), rule));
    rule.bound = Address("127.0.0.1", 3128);
    EXPECT_TRUE(reaches_own_listener(Address("0.0.0.0", 3128), rule));
    EXPECT_FALSE(reaches_own_listener(Address("127.0.0.3", 3128), rule));
}

TEST(RequestContextLocal, WebRootFilesAndAbsoluteUrls) {
    EXPECT_EQ(web_root_file("/srv/root", "/"), "/srv/root/index.html");
    EXPECT_EQ(web_root_file("/srv/root", ""), "/srv/root/index.html");
    EXPECT_EQ(web_root_file("/srv/root", "/doc/a.html"), "/srv/root/doc/a.html");
    // One slash at the end of the root is dropped before joining, and the path is added as it
    // came, with its double slash.
    EXPECT_EQ(web_root_file("/srv/root/", "//twice"), "/srv/root//twice");

    // A missing slash is put between host and path, while a URL that already has a scheme is
    // returned unchanged.
    EXPECT_EQ(absolute_on("127.0.0.1:8080", "scheme-not-supported"), "http://127.0.0.1:8080/scheme-not-supported");
    EXPECT_EQ(absolute_on("127.0.0.1:8080", "/x"), "http://127.0.0.1:8080/x");
    EXPECT_EQ(absolute_on("127.0.0.1:8080", "https://example.org/y"), "https://example.org/y");
}

TEST(RequestContextLocal, ContentClassFromTheResponse) {
    struct Case {
        ContentKind before;
        const char* content_type;
        ContentKind after;
        const char* text;
        bool changed;
    };
    // A parameter after the semicolon and upper case are ignored. Plain text does not replace the
    // known image/gif, but a more telling type such as image/png does. An empty or unknown type
    // leaves kind and text alone.
    const std::vector<Case> cases = {
        {10, "text/plain; charset=x", 10, "image/gif", false},  // the URL said .gif
        {0, "text/plain; charset=x", 5, "text/plain", true},
        {0, "Text/HTML;charset=utf-8", 6, "text/html", true},
        {10, "image/png", 9, "image/png", true},
        {6, "application/x-unknown", 6, "text/html", false},
        {6, "", 6, "text/html", false},
    };
    for (const Case& c : cases) {
        ContentKind kind = c.before;
        // Gives the text that belongs to the starting kind, so that a row without a change can
        // show that both were left as they were.
        std::string text = c.before == 10 ? "image/gif" : c.before == 6 ? "text/html" : "";
        EXPECT_EQ(content_class_from_response(c.content_type, kind, text), c.changed) << c.content_type;
        EXPECT_EQ(kind, c.after) << c.content_type;
        if (c.after != 0) {
            EXPECT_EQ(text, c.text) << c.content_type;
        }
    }
}

}  // namespace
}  // namespace vesk
