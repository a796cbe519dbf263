/*
 * Runs the proxy binary with its administration pages under the host vesk.test and compares what
 * comes back, often byte for byte, with answers built by the helpers here. Most requests go
 * through curl; raw connections are used where it matters whether the proxy closes or keeps the
 * connection. Editing tests check the redirect first and then the configuration file on disk,
 * which for filters, switches and the whitelist may be written some time after the answer. The
 * fixture has to store its configuration before it starts the proxy.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "admin/builtin_pictures.h"
#include "foundation/web/content_kind.h"
#include "tests/support/net.h"
#include "tests/support/spawned_program.h"
#include "tests/support/vesk_instance.h"

namespace vesk::test {
namespace {

constexpr const char* kPageHead = "HTTP/1.1 200 OK\r\nExpires: Fri, 15 Apr 1994 00:00:00 GMT\r\n";

// Without a line end, find gives npos and the whole text comes back, so an empty answer yields an
// empty status line and fails the comparison.
std::string status_line(const std::string& response) { return response.substr(0, response.find("\r\n")); }

// Skips the four bytes of the blank line that ends the head. A response without one gives an empty
// body.
std::string body_of(const std::string& response) {
    size_t at = response.find("\r\n\r\n");
    return at == std::string::npos ? "" : response.substr(at + 4);
}

// The exact answer of the proxy's own pages to a body of that type ("" for none).
std::string page_answer(const std::string& body, const std::string& type) {
    // Callers compare the whole response, so the order of the header lines counts as well as their
    // values. An empty body of no type gives Content-Length: 0 and no Content-Type line.
    std::string answer = std::string(kPageHead) + "Content-Length: " + std::to_string(body.size()) + "\r\n";
    if (!type.empty()) answer += "Content-Type: " + type + "\r\n";
    return answer + "\r\n" + body;
}

// Compared whole like the pages, so an extra header or a body in the redirect fails the test.
std::string redirect_answer(const std::string& location) {
    return "HTTP/1.1 302 Moved\r\nLocation: " + location + "\r\nContent-Length: 0\r\n\r\n";
}

// The main page of a client without a login, whole.
std::string main_page_of(const std::string& user) {
    // The user's name is the single variable part. The tests pass the client's address, which the
    // page shows in place of a login name. Any change to the page's markup, down to a line end,
    // has to be repeated here.
    return "<html>\r\n<head>\r\n<title>Vesk: Filtering HTTP Proxy</title>\r\n"
           "<link rel=\"stylesheet\" type=\"text/css\" href=\"doc/style.css\"/>\r\n"
           "<style type=\"text/css\">\r\n<!--\r\n"
           "a:link {color: navy; text-decoration: none;}\r\n"
           "a:visited {color: navy; text-decoration: none;}\r\n"
           "a:hover {color: blue; text-decoration: none;}\r\n"
           "a:active {color: navy; text-decoration: none;}\r\n"
           "a:focus {color: navy; text-decoration: none;}\r\n"
           "body {margin: 0;}\r\n"
           "--!>\r\n</style>\r\n</head>\r\n<body>\r\n"
           "<table border=0 cellpadding=0 cellspacing=0 bgcolor=white height=100% width=100%>\r\n"
           "<tr valign=\"top\">\r\n<td width=180>\r\n<br>\r\n<center>\r\n"
           "<img src=\"vesk.jpg\" alt=\"Vesk: Filtering HTTP Proxy\"><br>\r\n"
           "<b><font face=arial color=#909090 size=-1>Version&nbsp;1.7.8</font>\r\n<br><br>\r\n"
           "<table cellpadding=20 style=\"{width:80%;border:outset 1px;background:#FFF8E0;font-weight:bold;}\">"
           "<tr><td>\r\n"
           "&bull;&nbsp;&nbsp;<a href=\"/\"><font face=\"Arial\" size=3><font color=red>home</font></font></a><br>\r\n"
           "&bull;&nbsp;&nbsp;<a href=\"doc/index.html\"><font face=\"Arial\" size=3>manual</font></a><br>\r\n"
           "<br>\r\n"
           "&bull;&nbsp;&nbsp;<a href=\"toggle\"><font face=\"Arial\" size=3>toggle</font></a><br>\r\n"
           "&bull;&nbsp;&nbsp;<a href=\"filters\"><font face=\"Arial\" size=3>filters</font></a><br>\r\n"
           "&bull;&nbsp;&nbsp;<a href=\"whitelist\"><font face=\"Arial\" size=3>whitelist</font></a><br>\r\n"
           "&bull;&nbsp;&nbsp;<a href=\"proxies\"><font face=\"Arial\" size=3>forwarding</font></a><br>\r\n"
           "&bull;&nbsp;&nbsp;<a href=\"reports\"><font face=\"Arial\" size=3>reports</font></a><br>\r\n"
           "<br>\r\n"
           "&bull;&nbsp;&nbsp;<a href=\"search.html\"><font face=\"Arial\" size=3>search</font></a><br>\r\n"
           "<br>\r\n"
           "&bull;&nbsp;&nbsp;<a href=\"logout\"><font face=\"Arial\" size=3>logout</font></a><br>\r\n"
           "</td></tr></table>\r\n</center>\r\n</b>\r\n<br>\r\n</td>\r\n<td>\r\n"
           "<table border=0 cellpadding=13 cellspacing=0 height=100% width=100%>\r\n"
           "<tr valign=\"top\">\r\n<td>\r\n"
           "<h3>Main Page</h3>\r\nYou are logged in as &ldquo;<b>" +
           user +
           "</b>&rdquo;.<br>\r\nClick here to <a href=\"/logout\">logout</a>.<br><br>"
           "<td>\r\n</tr>\r\n</table>\r\n</td>\r\n</tr>\r\n</table>\r\n</body>\r\n</html>\r\n";
}

// A Blacklist section as filters.cfg holds it after the editor changed it.
std::string blacklist_section(const std::string& name, bool enabled, const std::string& include) {
    // The time and user lines are written even when they have no value, while an empty include
    // list leaves out its line altogether. So B, given to the proxy with just a type and a name,
    // comes back with enabled and logging false and no include line.
    std::string section = "type = Blacklist\r\nname = " + name + "\r\nenabled = " + (enabled ? "true" : "false") +
                          "\r\nlogging = false\r\ntime = \r\nusers = \r\nexclude_users = \r\n";
    if (!include.empty()) section += "include = " + include + "\r\n";
    return section + "action = disconnect\r\n\r\n";
}

// The real proxy with the pseudo domain vesk.test, the project's web root, its own
// configuration files and the shipped administrator lists; curl asks it through the proxy.
class AdminPagesThroughTheBinary : public ::testing::Test {
protected:
    // Has to be called once at the start of a test, because the settings are collected before the
    // process is started. filters.cfg is put in place even when its text is empty.
    void start_proxy(const std::string& filters_cfg = "") {
        proxy_.put_config_file("filters.cfg", filters_cfg);
        for (const char* line : {"pseudo_domain = vesk.test", "filter_file = filters.cfg", "proxy_file = proxies.cfg",
                                 "whitelist_file = whitelist.cfg", "admin_ip_allow = 127.0.0.1",
                                 "admin_ip_deny = *"}) {
            proxy_.add_config(line);
        }
        proxy_.add_config(std::string("http_root_dir = ") + VESK_SOURCE_DIR + "/httproot");
        ASSERT_TRUE(proxy_.start()) << proxy_.process().stderr_text();
    }

    // curl's output (the head and body as received) for http://vesk.test + path through the proxy;
    // options go before the URL.
    std::string curl(const std::string& path, const std::vector<std::string>& options = {}) {
        // With -x curl hands the full URL to the proxy, so vesk.test never has to resolve. -i puts
        // the head into the output for the exact comparisons, and --max-time ends a request that
        // hangs after 20 seconds.
        std::vector<std::string> argv{"/usr/bin/curl", "-s", "-i", "--max-time", "20",
                                      "-x", "http://127.0.0.1:" + std::to_string(proxy_.port())};
        argv.insert(argv.end(), options.begin(), options.end());
        argv.push_back("http://vesk.test" + path);
        std::string out;
        // Without its fail option curl ends with 0 on a 403 or 404 too, so this catches transport
        // errors and timeouts, while the status is left to the caller.
        EXPECT_EQ(run_program(argv, &out), 0) << path;
        return out;
    }
    // --data-raw turns the request into a POST and sends the form as it stands, so the caller must
    // encode it already: a space as +, a line end as %0D%0A.
    std::string post(const std::string& path, const std::string& form, const std::vector<std::string>& headers = {}) {
        std::vector<std::string> options{"--data-raw", form};
        for (const std::string& header : headers) {
            options.push_back("-H");
            options.push_back(header);
        }
        return curl(path, options);
    }

    // Reads the file afresh at each call, so it shows what is on disk at that moment.
    std::string config_text(const std::string& name) const { return read_file(proxy_.config_file(name)); }
    // Waits (bounded) until the configuration watcher has written the file with that text.
    bool file_becomes(const std::string& name, const std::string& text) const {
        // Looks every 50 ms for up to 10 seconds, on a clock that does not jump when the system
        // time is set. The text must match completely; a partly written file just leads to another
        // look.
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < deadline) {
            if (config_text(name) == text) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }

    VeskInstance proxy_;
};

TEST_F(AdminPagesThroughTheBinary, TheNullAnswersAndThePictures) {
    start_proxy();
    // The extension asked for does not matter to the answer: a null.png or null.bmp is served with
    // the same bytes and the type image/gif.
    for (const char* name : {"gif", "jpg", "png", "bmp"}) {
        EXPECT_EQ(curl(std::string("/null.") + name), page_answer(null_image_bytes(), "image/gif")) << name;
    }
    EXPECT_EQ(curl("/null.swf"), page_answer(null_movie_bytes(), "application/x-shockwave-flash"));
    EXPECT_EQ(curl("/folder.gif"), page_answer(folder_picture_bytes(), "image/gif"));
    // The expected type is taken from mime_of_path, so this test follows that table instead of
    // fixing a spelling of its own.
    EXPECT_EQ(curl("/null.js"), page_answer("", mime_of_path("null.js")));
    // An extension with no known type still gets a 200, with an empty body and no Content-Type
    // line.
    EXPECT_EQ(curl("/null.dat"), page_answer("", ""));
    // Files of the web root come chunked with the type of their extension.
    const std::string logo = curl("/vesk.jpg");
    EXPECT_EQ(status_line(logo), "HTTP/1.1 200 OK");
    EXPECT_NE(logo.find("\r\nContent-Type: image/jpeg\r\n"), std::string::npos) << logo.substr(0, 200);
    // %00 is an encoded zero byte. The path must not be cut there, which would serve
    // doc/index.html under a picture's name.
    EXPECT_EQ(status_line(curl("/doc/index.html%00.jpg")), "HTTP/1.1 404 Not Found");
    // Page names are matched exactly: neither a doubled slash nor a capital letter leads to the
    // filter editor.
    EXPECT_EQ(status_line(curl("//filters")), "HTTP/1.1 404 Not Found");
    EXPECT_EQ(status_line(curl("/Filters")), "HTTP/1.1 404 Not Found");
}

TEST_F(AdminPagesThroughTheBinary, TheMainPageWholeThenTheConnectionCloses) {
    start_proxy();
    EXPECT_EQ(curl("/"), page_answer(main_page_of("127.0.0.1"), "text/html"));
    // curl's output does not tell who closed the connection, so the same page is fetched again on
    // a raw socket.
    Connection c;
    ASSERT_TRUE(c.connect(proxy_.port()));
    ASSERT_TRUE(c.send("GET http://vesk.test/ HTTP/1.1\r\nHost: vesk.test\r\n\r\n"));
    EXPECT_EQ(status_line(c.receive_response()), "HTTP/1.1 200 OK");
    EXPECT_TRUE(c.is_closed_by_peer());
    // A framed editor page keeps the connection for the next request.
    Connection kept;
    ASSERT_TRUE(kept.connect(proxy_.port()));
    ASSERT_TRUE(kept.send("GET http://vesk.test/toggle HTTP/1.1\r\nHost: vesk.test\r\n\r\n"));
    EXPECT_EQ(status_line(kept.receive_response()), "HTTP/1.1 200 OK");
    // A second request on the same socket can be answered only if the proxy kept it open.
    // Comparing the picture's bytes also shows that nothing of the first page is left over in the
    // stream.
    ASSERT_TRUE(kept.send("GET http://vesk.test/null.gif HTTP/1.1\r\nHost: vesk.test\r\n\r\n"));
    EXPECT_EQ(body_of(kept.receive_response()), null_image_bytes());
}

TEST_F(AdminPagesThroughTheBinary, LogoutAnswersABarePageAndCloses) {
    start_proxy();
    // Logout has a body of its own, without the frame of the main page. Its link to the user
    // anchor needs that anchor in doc/config.html.
    const std::string body =
        "<h3>Logging out</h3>\r\n<b>Please close <i>all</i> browser windows</b> (your browser caches authentication "
        "information).\r\nIt matters only if user authentication is required. For more details see <a "
        "href=\"doc/config.html#user\">documentation</a>.";
    EXPECT_EQ(curl("/logout"), page_answer(body, "text/html"));
    Connection c;
    ASSERT_TRUE(c.connect(proxy_.port()));
    ASSERT_TRUE(c.send("GET http://vesk.test/logout HTTP/1.1\r\nHost: vesk.test\r\n\r\n"));
    EXPECT_EQ(body_of(c.receive_response()), body);
    EXPECT_TRUE(c.is_closed_by_peer());
}

TEST_F(AdminPagesThroughTheBinary, OnlyTheAdministratorAddressMayEditUnderTheShippedLists) {
    start_proxy();
    const std::vector<std::string> second_client{"--interface", "127.0.0.2"};
    EXPECT_EQ(status_line(curl("/filters", second_client)), "HTTP/1.1 403 Forbidden");
    // The refusal covers the editor, not the main page, which is still served and names the second
    // address.
    EXPECT_EQ(curl("/", second_client), page_answer(main_page_of("127.0.0.2"), "text/html"));
    EXPECT_EQ(status_line(curl("/filters")), "HTTP/1.1 200 OK");
    EXPECT_TRUE(proxy_.wait_for_log("ERROR: Denied administrative access to 127.0.0.2"));
}

TEST_F(AdminPagesThroughTheBinary, TheFilterEditorChangesFiltersCfg) {
    // The sections give nothing but type and name, so the first rewrite also shows the defaults
    // that the proxy fills in.
    start_proxy("type = Blacklist\r\nname = A\r\n\r\ntype = Blacklist\r\nname = B\r\n\r\n");
    // The rows build on one another and cannot be reordered. The filters go from A, B to B, A
    // (move down), then B, A, A 2 (clone), B, A (delete), C, A (raw text replaces B) and A, C
    // (move to the front). A row's filter_no is the position that the rows before it have left.
    const struct {
        std::string form;
        std::string location;
        std::string filters_cfg;
    } steps[] = {
        {"filter_no=0&name=A&type=Blacklist&raw_view=0&cmd=Apply&enabled=true&include_list=ads.example",
         "/filters?no=0&raw=0#submit", blacklist_section("A", true, "ads.example") + blacklist_section("B", false, "")},
        {"filter_no=0&name=A&raw_view=0&cmd=+%3E+&enabled=true&include_list=ads.example", "/filters?no=1&raw=0",
         blacklist_section("B", false, "") + blacklist_section("A", true, "ads.example")},
        {"filter_no=1&name=A&raw_view=0&cmd=Clone&enabled=true&include_list=ads.example", "/filters?no=*&raw=0",
         blacklist_section("B", false, "") + blacklist_section("A", true, "ads.example") +
             blacklist_section("A 2", true, "ads.example")},
        {"filter_no=2&name=A+2&raw_view=0&cmd=Delete", "/filters?no=1&raw=0",
         blacklist_section("B", false, "") + blacklist_section("A", true, "ads.example")},
        {"filter_no=0&name=B&raw_view=1&cmd=Form&raw_text=type+%3D+Cookie+Filter%0D%0Aname+%3D+C%0D%0Ainclude+%3D+"
         "c.example",
         "/filters?no=0&raw=0#submit", blacklist_section("C", false, "c.example") +
                                           blacklist_section("A", true, "ads.example")},
        {"filter_no=1&name=A&raw_view=0&cmd=%3C%3C&enabled=true&include_list=ads.example", "/filters?no=0&raw=0",
         blacklist_section("A", true, "ads.example") + blacklist_section("C", false, "c.example")},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.form);
        // The redirect comes before the file is compared because the editor answers first and the
        // watcher writes later. Waiting for the file in each step also keeps the next change from
        // hiding this one.
        EXPECT_EQ(post("/update-filter", step.form), redirect_answer(step.location));
        EXPECT_TRUE(file_becomes("filters.cfg", step.filters_cfg)) << config_text("filters.cfg");
    }
    // A filter made on the New Filter form starts enabled, logging and including everything.
    EXPECT_EQ(post("/add-filter", "cmd=Add&type=Blacklist&name=Everything"), redirect_answer("/filters?no=*"));
    EXPECT_TRUE(file_becomes("filters.cfg", blacklist_section("A", true, "ads.example") +
                                                blacklist_section("C", false, "c.example") +
                                                "type = Blacklist\r\nname = Everything\r\nenabled = true\r\n"
                                                "logging = true\r\ntime = \r\nusers = \r\nexclude_users = \r\n"
                                                "include = *\r\naction = disconnect\r\n\r\n"))
        << config_text("filters.cfg");
    // An unknown type is answered with the plain list address, without the no=* that follows a
    // successful Add.
    EXPECT_EQ(post("/add-filter", "cmd=Add&type=No+Such+Type&name=X"), redirect_answer("/filters"));
    // This expects the wait to run out: the message must not turn up, even though the steps above
    // have changed filters.cfg several times.
    EXPECT_FALSE(proxy_.wait_for_log("modified by external program", 1500)) << "the proxy's own writes are no reason to reload";
}

TEST_F(AdminPagesThroughTheBinary, TheMappingWhitelistAndSwitchPagesWriteTheirFiles) {
    start_proxy();
    // A plain GET is enough to add a mapping here, which is why the test on other sites covers
    // this path too.
    EXPECT_EQ(curl("/add-proxy-mapping"), redirect_answer("/proxies?no=*"));
    // There is no waiting for this file: the mapping has to be on disk by the time the redirect
    // arrives.
    EXPECT_EQ(config_text("proxies.cfg"), "name = New Proxy Mapping\r\ninclude = *\r\ndirect = true\r\n\r\n");
    // name says which mapping is meant and new_name replaces it, so the file holds Office
    // afterwards. %3A is the colon before the port.
    EXPECT_EQ(post("/update-proxy-mapping", "mapping_no=0&name=New+Proxy+Mapping&raw_view=0&cmd=Apply&new_name=Office&"
                                            "include_list=*.office.test&proxy_list=127.0.0.1%3A3128&direct=true"),
              redirect_answer("/proxies?no=0&raw=0#submit"));
    EXPECT_EQ(config_text("proxies.cfg"),
              "name = Office\r\ninclude = *.office.test\r\nproxy = 127.0.0.1:3128\r\ndirect = true\r\n\r\n");

    // A switch missing from the form counts as off: forwarding is not sent and is written as
    // false.
    EXPECT_EQ(post("/toggle-update", "cmd=Apply&filtering=true"), redirect_answer("/"));
    EXPECT_TRUE(file_becomes("toggle.cfg", "filtering = true\r\nforwarding = false\r\n")) << config_text("toggle.cfg");
    // Values are read as booleans: yes turns forwarding on, while maybe is no such word and turns
    // filtering off, although it was on before.
    EXPECT_EQ(post("/toggle-update", "cmd=Apply&filtering=maybe&forwarding=yes"), redirect_answer("/"));
    EXPECT_TRUE(file_becomes("toggle.cfg", "filtering = false\r\nforwarding = true\r\n")) << config_text("toggle.cfg");

    // %0D%0A separates the two entries and %40 is the @ of the second. The file lists @news first,
    // so entries are not kept in the order they were typed.
    EXPECT_EQ(post("/update-whitelist", "cmd=Apply&include_list=www.example.com%0D%0A%40news&"
                                        "exclude_list=www.example.com%2Fads"),
              redirect_answer("/"));
    EXPECT_TRUE(file_becomes("whitelist.cfg", "include = @news\r\ninclude = www.example.com\r\n"
                                              "exclude = www.example.com/ads\r\n"))
        << config_text("whitelist.cfg");
    EXPECT_EQ(post("/update-whitelist", "cmd=Help"), redirect_answer("/doc/whitelist.html"));
}

// Another site's page may make the browser send these; the ones that would change something
// are refused before anything changes, and the proxy's own pages and plain clients are served.
TEST_F(AdminPagesThroughTheBinary, RequestsMadeByOtherSitesAreRefused) {
    start_proxy();
    const std::string own_port = std::to_string(proxy_.port());
    // The same host on another port counts as another site, so the port number next to the proxy's
    // own must be refused.
    const std::string other_port = std::to_string(proxy_.port() + 1);
    const struct {
        std::string header;
        bool refused;
    } cases[] = {
        {"Origin: http://vesk.test", false},
        {"Origin: http://127.0.0.1:" + own_port, false},
        {"Origin: http://evil.test", true},
        {"Origin: http://127.0.0.1:" + other_port, true},
        {"Origin: null", true},
        {"Referer: http://vesk.test/toggle", false},
        {"Referer: http://evil.test/page.html", true},
        {"", false},
    };
    // Holds the host of the last accepted row. The first row is accepted, so it is filled before
    // its first use, and a refused row leaves it alone.
    std::string whitelisted;
    int row = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.header);
        std::vector<std::string> headers;
        if (!c.header.empty()) headers.push_back(c.header);
        std::vector<std::string> options;
        // The GET needs the same header as the POST, because both of them change something.
        for (const std::string& header : headers) options.insert(options.end(), {"-H", header});
        // Read again in each row, since an accepted row adds a mapping and so moves the text that
        // a refused row is compared with.
        const std::string mappings_before = config_text("proxies.cfg");
        const std::string added = curl("/add-proxy-mapping", options);
        // A host of its own for each row makes a wrongly accepted list visible: row 3 is refused,
        // so the whitelist page must still show row2.example and not row3.example.
        const std::string host = "row" + std::to_string(++row) + ".example";
        const std::string listed = post("/update-whitelist", "cmd=Apply&include_list=" + host, headers);
        if (c.refused) {
            EXPECT_EQ(status_line(added), "HTTP/1.1 403 Forbidden");
            EXPECT_EQ(status_line(listed), "HTTP/1.1 403 Forbidden");
            EXPECT_EQ(config_text("proxies.cfg"), mappings_before);
        } else {
            EXPECT_EQ(added, redirect_answer("/proxies?no=*"));
            EXPECT_EQ(listed, redirect_answer("/"));
            EXPECT_NE(config_text("proxies.cfg"), mappings_before);
            whitelisted = host;
        }
        // The whitelist in memory, which the watcher writes, holds the last list that was served.
        EXPECT_NE(curl("/whitelist").find(">\r\n" + whitelisted + "\r\n</textarea>"), std::string::npos);
    }
    // The last row, without any header, is accepted, so the file ends up with row8.example alone.
    EXPECT_TRUE(file_becomes("whitelist.cfg", "include = " + whitelisted + "\r\n")) << config_text("whitelist.cfg");

    // Switches that a refused request would turn on stay off.
    EXPECT_EQ(post("/toggle-update", "cmd=Apply"), redirect_answer("/"));
    EXPECT_TRUE(file_becomes("toggle.cfg", "filtering = false\r\nforwarding = false\r\n")) << config_text("toggle.cfg");
    EXPECT_EQ(status_line(post("/toggle-update", "cmd=Apply&filtering=true&forwarding=true", {"Origin: http://evil.test"})),
              "HTTP/1.1 403 Forbidden");
    // A switch that is on would appear as a checked box, so finding none shows that the state in
    // memory has not changed either.
    EXPECT_EQ(curl("/toggle").find(" checked>"), std::string::npos);
    EXPECT_TRUE(proxy_.wait_for_log("ERROR: Cross-site request refused: /toggle-update (Origin: http://evil.test)"));
    EXPECT_TRUE(proxy_.wait_for_log("ERROR: Cross-site request refused: /add-proxy-mapping (Referer: "
                                    "http://evil.test/page.html)"));
    // Checked after both log lines have been seen, so the refused request has already been dealt
    // with when the file is read.
    EXPECT_EQ(config_text("toggle.cfg"), "filtering = false\r\nforwarding = false\r\n");
}

TEST_F(AdminPagesThroughTheBinary, BadInputGetsAnAnswerAndTheProxyGoesOn) {
    start_proxy("type = Blacklist\r\nname = A\r\n\r\n");
    // A bad number, an unknown name, an empty command or a form without usable fields still gets
    // the editor's normal page or redirect. The two 404 rows are overlong names, the second of
    // which begins with a valid page name and must not match it.
    const struct {
        std::string path;
        std::string form;  // posted when not empty
        std::string status;
    } cases[] = {
        {"/filters?no=-1", "", "HTTP/1.1 200 OK"},
        {"/filters?no=*", "", "HTTP/1.1 200 OK"},
        {"/filters?no=99999&raw=abc", "", "HTTP/1.1 200 OK"},
        {"/filters?no=abc", "", "HTTP/1.1 200 OK"},
        {"/filters?no=010&raw=1", "", "HTTP/1.1 200 OK"},
        {"/proxies?no=-1&raw=1", "", "HTTP/1.1 200 OK"},
        {"/proxies?no=*", "", "HTTP/1.1 200 OK"},
        {"/update-filter", "filter_no=-1&cmd=%3E%3E&name=A", "HTTP/1.1 302 Moved"},
        {"/update-filter", "filter_no=99999&cmd=Help&name=A", "HTTP/1.1 302 Moved"},
        {"/update-filter", "filter_no=abc&cmd=&name=A", "HTTP/1.1 302 Moved"},
        {"/update-filter", "filter_no=1&cmd=++++&name=Nobody", "HTTP/1.1 302 Moved"},
        {"/update-filter", "&&&=&cmd", "HTTP/1.1 302 Moved"},
        {"/update-proxy-mapping", "mapping_no=*&cmd=%3C", "HTTP/1.1 302 Moved"},
        {"/add-filter", "cmd=Add&type=Nothing&name=", "HTTP/1.1 302 Moved"},
        {"/toggle-update", "cmd=Apply&filtering=maybe", "HTTP/1.1 302 Moved"},
        {"/update-filter", "x", "HTTP/1.1 302 Moved"},
        {"/" + std::string(21, 'a'), "", "HTTP/1.1 404 Not Found"},
        {"/update-filter" + std::string(300, 'x'), "", "HTTP/1.1 404 Not Found"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path + " " + c.form);
        // An empty form selects a GET, so a row cannot express a POST without a body.
        const std::string answer = c.form.empty() ? curl(c.path) : post(c.path, c.form);
        EXPECT_EQ(status_line(answer), c.status);
    }
    // A form over the proxy's in-memory limit of 1 MiB.
    Connection big;
    ASSERT_TRUE(big.connect(proxy_.port()));
    // One byte over the limit, 1048577, is the smallest size that must be refused.
    const size_t size = 1024 * 1024 + 1;
    ASSERT_TRUE(big.send("POST http://vesk.test/update-filter HTTP/1.1\r\nHost: vesk.test\r\nContent-Length: " +
                         std::to_string(size) + "\r\n\r\n"));
    // The result of this send is not checked: what counts is the 413, whether or not the proxy has
    // taken in the whole body.
    big.send(std::string(size, 'a'));
    EXPECT_EQ(status_line(big.receive_response()), "HTTP/1.1 413 Request Entity Too Large");
    // After all the bad input, the main page must still come back unchanged, which shows that the
    // process is alive and serving.
    EXPECT_EQ(curl("/", {}), page_answer(main_page_of("127.0.0.1"), "text/html"));
}

}  // namespace
}  // namespace vesk::test
