/*
 * Runs the proxy as a whole between a raw client connection and an nginx or scripted origin, and
 * checks what its Script, Popup and Cookie Filters do to pages, script files and cookie headers.
 * Each test starts its origin, builds a filter file from filter_section() pieces, starts the proxy
 * with start_proxy() and fetches through get(). The string helpers then cut up the raw response,
 * and two of the tests also compare the crunch log with the exact list of actions. Bodies and
 * header lines are compared byte for byte, so a left-over space counts.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "filters/popup_filter.h"
#include "tests/support/net.h"
#include "tests/support/nginx_server.h"
#include "tests/support/vesk_instance.h"

namespace vesk::test {
namespace {

// Without a line end find() gives npos and the whole text comes back, so an empty response fails
// the comparison plainly.
std::string status_line(const std::string& response) { return response.substr(0, response.find("\r\n")); }

// The response must contain the blank line that ends the head. That line is kept, so the last
// header still ends in CRLF as header_lines() expects.
std::string head_of(const std::string& response) { return response.substr(0, response.find("\r\n\r\n") + 4); }

// The body of a whole response, its chunks joined when it came chunked.
std::string body_of(const std::string& response) {
    size_t at = response.find("\r\n\r\n");
    if (at == std::string::npos) return "";
    at += 4;
    // The header is looked up without regard to case in its value. A response that is not chunked
    // is returned up to its end, whatever its Content-Length says.
    if (lower_copy(header_value(response, "Transfer-Encoding")).find("chunked") == std::string::npos) {
        return response.substr(at);
    }
    std::string body;
    for (;;) {
        size_t line_end = response.find("\r\n", at);
        if (line_end == std::string::npos) return body;
        // strtoul reads the hexadecimal size and stops at the first other character, so a chunk
        // extension does no harm. An unreadable size gives 0 and ends the loop like the last
        // chunk.
        unsigned long size = std::strtoul(response.substr(at, line_end - at).c_str(), nullptr, 16);
        if (size == 0) return body;
        body += response.substr(line_end + 2, size);
        // Skips the size line's CRLF, the data and the CRLF after the data. For
        // "5\r\nhello\r\n0\r\n" the size line ends at 1, the data starts at 3 and the next size
        // line at 1 + 2 + 5 + 2 = 10. After a cut-off chunk this lies past the end, where find()
        // gives npos and the part received so far is returned.
        at = line_end + 2 + size + 2;
    }
}

// The lines of a head that start with name + ":" (case ignored).
std::vector<std::string> header_lines(const std::string& head, const std::string& name) {
    std::vector<std::string> lines;
    // The colon belongs to the key, so a longer name that starts the same does not match. The
    // match is tied to the line's start, so "Cookie" does not find "Set-Cookie" lines.
    std::string key = lower_copy(name) + ":";
    for (size_t at = 0; at < head.size();) {
        size_t end = head.find("\r\n", at);
        if (end == std::string::npos) end = head.size();
        std::string line = head.substr(at, end - at);
        // The line is kept with its own case and spacing, and repeated headers all stay, in order.
        if (lower_copy(line).rfind(key, 0) == 0) lines.push_back(line);
        at = end + 2;
    }
    return lines;
}

std::string filter_section(const std::string& type, const std::string& name, const std::string& include,
                           const std::string& settings) {
    // The settings bring their own line ends, so the CRLF added here leaves a blank line between
    // sections that are joined. The name comes back in the crunch log and in the inserted code,
    // which is how the tests tell the filters apart.
    return "type = " + type + "\r\nname = " + name + "\r\nenabled = true\r\nlogging = true\r\ninclude = " + include +
           "\r\n" + settings + "\r\n";
}

// gtest makes a new fixture for each test, so no configuration or log carries over from one test
// to the next.
class ScriptSide : public ::testing::Test {
protected:
    // The configuration has to be complete before start(). The function returns void because the
    // ASSERT macros leave it with a plain return.
    void start_proxy(const std::string& filters_cfg) {
        ASSERT_TRUE(proxy_.put_config_file("filters.cfg", filters_cfg));
        proxy_.add_config("filter_file = filters.cfg");
        proxy_.add_config("crunch_log = true");
        ASSERT_TRUE(proxy_.start()) << proxy_.process().stderr_text();
    }

    // Each extra header must end in its own CRLF, since only the blank line is added after them.
    // EXPECT is used because ASSERT cannot stand in a function that returns a value.
    std::string get(const std::string& url, const std::string& extra_headers = "") {
        Connection c;
        EXPECT_TRUE(c.connect(proxy_.port()));
        EXPECT_TRUE(c.send("GET " + url + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + extra_headers + "\r\n"));
        return c.receive_response(20000);
    }

    std::vector<std::vector<std::string>> crunch() {
        return crunch_records(read_file(proxy_.log_dir() + "/crunch.log"));
    }

    VeskInstance proxy_;
};

// A page from nginx through the Script, Popup and Cookie Filters together: scripts and
// objects go, handlers go or run under the popup flag, and the popup script stands before the
// body.
TEST_F(ScriptSide, APageLosesItsScriptsAndGetsThePopupScript) {
    NginxServer nginx;
    ASSERT_TRUE(nginx.start());
    ASSERT_TRUE(nginx.put("page.html",
                          "<html><head><script>document.cookie = 'a=1';</script></head>"
                          "<body onload=\"init()\"><object data=x.swf><param name=p></object>"
                          "<a href=\"javascript:window.open('pop.html','w')\">pop</a>"
                          "<div onclick=\"more()\">m</div><form onsubmit=\"check()\"></form></body></html>"));
    // All three filters cover the same host, so the page passes through them together. There is no
    // Cookies record below: the only document.cookie on the page stood in the script that was
    // removed.
    start_proxy(
        filter_section("Script Filter", "Scripts", "127.0.0.1", "eat_scripts = true\r\neat_objects = true\r\n") +
        filter_section("Popup Filter", "Popups", "127.0.0.1", "fix_popups = true\r\n") +
        filter_section("Cookie Filter", "Cookies", "127.0.0.1", "action = delete\r\n"));
    std::string response = get(nginx.url("/page.html"));
    ASSERT_EQ(status_line(response), "HTTP/1.1 200 OK") << response;
    // Removing a handler leaves the space before it, hence "<body >" and "<div >". The object goes
    // with its param, and the window.open link becomes a plain link with a target.
    EXPECT_EQ(body_of(response), "<html><head></head>" + popup_killer_script("Popups", true) +
                                     "<body ><a href=\"pop.html\" target=\"w\">pop</a><div >m</div><form ></form>"
                                     "</body></html>");
    std::vector<std::string> actions;
    for (const auto& record : crunch()) {
        // Fields 1 and 3 hold the filter and the action; the size check keeps the index within
        // shorter records.
        if (record.size() > 3) actions.push_back(record[1] + " | " + record[3]);
    }
    EXPECT_EQ(actions,
              (std::vector<std::string>{
                  "filter          = Scripts | deleted         = <script>",
                  "filter          = Scripts | changed         = <body onload=\"init()\">",
                  "filter          = Popups | comment         = Inserted popup fixing code",
                  "filter          = Scripts | deleted         = <object data=x.swf>",
                  "filter          = Scripts | changed         = <a href=\"javascript:window.open('pop.html','w')\">",
                  "filter          = Scripts | changed         = <div onclick=\"more()\">",
                  "filter          = Scripts | changed         = <form onsubmit=\"check()\">",
              }));
}

// A script file that a listed page loads is rewritten on its way and goes out chunked, since its
// length changed; loaded by another page it passes as it came, with its length.
TEST_F(ScriptSide, AScriptFileLoadedByAListedPageIsRewritten) {
    NginxServer nginx;
    ASSERT_TRUE(nginx.start("    location /js/ { types { application/x-javascript js; } }\n"));
    const std::string script = "var c = document.cookie;\ndocument.cookie = 'id=' + id;\n";
    ASSERT_TRUE(nginx.put("js/app.js", script));
    // The include covers /pages/ but not /js/, so only the Referer can bring the script file under
    // the filter.
    start_proxy(filter_section("Cookie Filter", "Cookies", "127.0.0.1/pages/", "action = delete\r\n"));

    std::string listed = get(nginx.url("/js/app.js"), "Referer: " + nginx.url("/pages/index.html") + "\r\n");
    ASSERT_EQ(status_line(listed), "HTTP/1.1 200 OK") << listed;
    EXPECT_EQ(header_value(listed, "Content-Length"), "") << head_of(listed);
    EXPECT_EQ(lower_copy(header_value(listed, "Transfer-Encoding")), "chunked") << head_of(listed);
    // A read of document.cookie becomes an empty string, while an assignment goes to another
    // property, so that both statements remain valid script.
    EXPECT_EQ(body_of(listed),
              "var c = /* Cookies deleted \"document.cookie\" */ (\"\");\n"
              "/* Cookies deleted \"document.cookie\" */ document.vesk_null_cookie = 'id=' + id;\n");

    std::string other = get(nginx.url("/js/app.js"), "Referer: " + nginx.url("/elsewhere.html") + "\r\n");
    ASSERT_EQ(status_line(other), "HTTP/1.1 200 OK") << other;
    EXPECT_EQ(header_value(other, "Content-Length"), std::to_string(script.size())) << head_of(other);
    EXPECT_EQ(body_of(other), script);
}

// An origin that answers with three Set-Cookie lines and records the request heads it read.
class CookieOrigin {
public:
    CookieOrigin()
        : origin_([this](Connection& c) {
              for (int i = 0; i < 10; ++i) {
                  // A head without its blank line means that no further whole request came, which
                  // ends the script for this connection.
                  std::string head = c.receive_until("\r\n\r\n", 10000);
                  if (head.find("\r\n\r\n") == std::string::npos) return;
                  {
                      std::lock_guard<std::mutex> guard(lock_);
                      // The head is stored before the answer is sent, so a test that has its
                      // response can already read the matching head with last_head().
                      heads_.push_back(head);
                  }
                  if (!c.send("HTTP/1.1 200 OK\r\nSet-Cookie: a=1; path=/\r\n"
                              "Set-Cookie: b=2; expires=Wed, 15-Jan-2020 10:00:00 GMT; path=/\r\n"
                              "Set-Cookie: c=3; expires=01-Jan-1999 00:00:00 GMT\r\n"
                              "Content-Type: text/plain\r\nContent-Length: 2\r\n\r\nok")) {
                      return;
                  }
              }
          }) {}

    std::string url(const std::string& path) const {
        return "http://127.0.0.1:" + std::to_string(origin_.port()) + path;
    }
    std::string last_head() {
        std::lock_guard<std::mutex> guard(lock_);
        return heads_.empty() ? "" : heads_.back();
    }

private:
    std::mutex lock_;
    std::vector<std::string> heads_;
    // Declared last, so that it is built after the lock and the list its script uses, and
    // destroyed before them.
    ScriptedOrigin origin_;
};

// Session mode lets cookies through without the expiry that would keep them past the browser's
// session (a past expiry stays: it deletes the cookie); delete mode removes them both ways and
// records each line with the cookie's value masked.
TEST_F(ScriptSide, CookieHeadsInBothModes) {
    CookieOrigin origin;
    start_proxy(filter_section("Cookie Filter", "Session", "127.0.0.1/session/", "action = session\r\n") +
                filter_section("Cookie Filter", "Delete", "127.0.0.1/delete/", "action = delete\r\n"));
    const std::string cookies = "Cookie: sid=s3cr3t\r\nCookie: theme=dark\r\n";

    std::string session = get(origin.url("/session/x"), cookies);
    ASSERT_EQ(status_line(session), "HTTP/1.1 200 OK") << session;
    EXPECT_EQ(header_lines(origin.last_head(), "Cookie"),
              (std::vector<std::string>{"Cookie: sid=s3cr3t", "Cookie: theme=dark"}));
    // Only b changes: its expires attribute goes and the spaces on both sides stay, which gives
    // two spaces before path.
    EXPECT_EQ(header_lines(head_of(session), "Set-Cookie"),
              (std::vector<std::string>{"Set-Cookie: a=1; path=/", "Set-Cookie: b=2;  path=/",
                                        "Set-Cookie: c=3; expires=01-Jan-1999 00:00:00 GMT"}));

    std::string deleted = get(origin.url("/delete/x"), cookies);
    ASSERT_EQ(status_line(deleted), "HTTP/1.1 200 OK") << deleted;
    EXPECT_EQ(header_lines(origin.last_head(), "Cookie"), std::vector<std::string>{});
    EXPECT_EQ(header_lines(head_of(deleted), "Set-Cookie"), std::vector<std::string>{});
    EXPECT_EQ(body_of(deleted), "ok");

    std::vector<std::string> actions;
    for (const auto& record : crunch()) {
        if (record.size() > 3) actions.push_back(record[1] + " | " + record[3]);
    }
    // Both requests write to one log, in the order they were made. Session mode records only the
    // line it changed, in the form it had before; delete mode records the two request cookies
    // first, then the three from the response.
    EXPECT_EQ(actions,
              (std::vector<std::string>{
                  "filter          = Session | changed         = Set-Cookie: b=********; expires=Wed, 15-Jan-2020 "
                  "10:00:00 GMT; path=/",
                  "filter          = Delete | deleted header  = Cookie: sid=********",
                  "filter          = Delete | deleted header  = Cookie: theme=********",
                  "filter          = Delete | deleted header  = Set-Cookie: a=********; path=/",
                  "filter          = Delete | deleted header  = Set-Cookie: b=********; expires=Wed, 15-Jan-2020 "
                  "10:00:00 GMT; path=/",
                  "filter          = Delete | deleted header  = Set-Cookie: c=********; expires=01-Jan-1999 "
                  "00:00:00 GMT",
              }));
    EXPECT_EQ(read_file(proxy_.log_dir() + "/crunch.log").find("s3cr3t"), std::string::npos);
}

}  // namespace
}  // namespace vesk::test
