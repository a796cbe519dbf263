/*
 * Drives AdminPages::dispatch with fake requests and checks the answer, the outcome for the
 * connection and what changed in the settings, filters, proxy mappings and whitelist. The fixture
 * builds a private proxy, serve sends one request through it and keeps the outcome, and
 * redirect_of wraps the POST of a form. In the parameterized tests each case gets a fresh fixture,
 * while a test that loops over a local table keeps one proxy, so an earlier row can set the stage
 * for a later one. Expected pages are literal markup and must follow a change to the HTML.
 */
#include "admin/admin_pages.h"

#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "admin/builtin_pictures.h"
#include "filters/registration.h"
#include "foundation/web/content_kind.h"
#include "server/login_cache.h"
#include "tests/admin/fake_admin_request.h"
#include "tests/server/request_handler_test_support.h"
#include "tests/server/server_test_log.h"
#include "tests/support/temp_dir.h"

namespace vesk {
namespace {

using test::FakeAdminRequest;

// The names in order give the indexes used by the forms: A is 0 and E is 4. An empty line ends
// each section, so further sections can be appended to this text.
constexpr const char* kFiveFilters =
    "type = Blacklist\r\nname = A\r\nenabled = true\r\n\r\n"
    "type = Blacklist\r\nname = B\r\nenabled = true\r\n\r\n"
    "type = Blacklist\r\nname = C\r\nenabled = true\r\n\r\n"
    "type = Blacklist\r\nname = D\r\nenabled = true\r\n\r\n"
    "type = Blacklist\r\nname = E\r\nenabled = true\r\n\r\n";

// The pages over private settings and services: the proxy listens on 127.0.0.1:8080 with the
// pseudo domain vesk.test, proxies.cfg lives in a private directory, every filter type of the
// program is registered.
class AdminPagesTest : public testing::Test {
protected:
    AdminPagesTest() {
        // The types come first because the tests later load filters by type name, and a name the
        // manager does not know yields no filter.
        register_all_filter_types(proxy_.manager);
        proxy_.settings.pseudo_domain_name = "vesk.test";
        proxy_.settings.bound_address = Address("127.0.0.1", 8080);
        proxy_.settings.own_address_text = "127.0.0.1:8080";
        // Ties the mappings to a file in the private directory. proxies_cfg reads the same file
        // back, which is how the tests see what a command saved.
        proxy_.proxies.load_configuration(dir_.file("proxies.cfg"));
        pages_ = std::make_unique<AdminPages>(proxy_.services);
    }

    // Serves one request: the request line is METHOD + " http://vesk.test" + path; extra holds
    // further header lines (each ended by CR LF).
    std::unique_ptr<FakeAdminRequest> serve(const std::string& method, const std::string& path,
                                            const std::string& body = "", const std::string& extra = "") {
        auto request = std::make_unique<FakeAdminRequest>(method + " http://vesk.test" + path + " HTTP/1.1\r\n" + extra,
                                                          body);
        // The outcome is kept in the fixture because the caller gets the request back; it belongs
        // to the latest serve or redirect_of call. Tests that call dispatch themselves must
        // compare its return value or store it here.
        outcome_ = pages_->dispatch(*request);
        // Every request gets exactly one answer and has its body read to the end, whatever the
        // page. On a connection that stays open, leftover body bytes would be taken for the start
        // of the next request.
        EXPECT_EQ(request->answers(), 1) << path;
        EXPECT_TRUE(request->body_consumed()) << path;
        return request;
    }
    // Posts the form without an Origin or Referer header, which the cross-site check lets through.
    // An answer of another kind fails the test here, with the form in the message, and its
    // location is still returned for the caller's own comparison.
    std::string redirect_of(const std::string& path, const std::string& body) {
        auto request = serve("POST", path, body);
        EXPECT_EQ(request->answer().kind, "redirect") << body;
        return request->answer().location;
    }

    std::vector<std::string> filter_names() {
        // The lock is held while the list is walked. The names are copied into the result, so the
        // caller can use them after the lock is released.
        ScopedLock guard(proxy_.manager.lock());
        std::vector<std::string> names;
        for (size_t i = 0; i < proxy_.manager.count(); ++i) names.push_back(proxy_.manager.filter_at(static_cast<int>(i))->name());
        return names;
    }
    std::vector<std::string> mapping_names() {
        ScopedLock guard(proxy_.proxies.lock());
        std::vector<std::string> names;
        for (const ProxyMapping& mapping : proxy_.proxies.mappings()) names.push_back(mapping.name());
        return names;
    }
    int refusals_logged() const {
        int count = 0;
        // The comparison gives 0 or 1, so each line counts once however often the text occurs in
        // it.
        for (const std::string& line : log_.lines()) count += line.find("Cross-site request refused") != std::string::npos;
        return count;
    }
    std::string proxies_cfg() const { return test::read_file(dir_.file("proxies.cfg")); }

    // Members are destroyed in reverse order: the pages go before the proxy whose services they
    // were built on, and the proxy goes before the directory holding its file and the captured
    // log.
    test::CapturedLog log_;
    test::TempDir dir_;
    test::PrivateProxy proxy_;
    std::unique_ptr<AdminPages> pages_;
    // None of the tests expects abort in this field, so a test that reads it before serving
    // anything fails.
    AdminOutcome outcome_ = AdminOutcome::abort;
};

struct DispatchCase {
    const char* path;
    // The answer: "page" (with type and body below), "file" (the web root), "error" (404).
    const char* kind;
    // Both texts are compared for "page" and "file" rows and ignored for "error" rows. For a
    // "file" row the body is the path that was passed on, unchanged.
    std::string content_type;
    std::string body;
};

TEST_F(AdminPagesTest, TheDispatcherMapsThePathToAPageAPictureANullAnswerOrAWebRootFile) {
    // The expected type of /null.js comes from the same lookup by extension that the program
    // offers. The two asserts secure what the table rests on: .js has a type and .dat has none, so
    // the rows for /null.js and /null.dat expect different answers.
    const std::string null_js_type = mime_of_path("x.js");
    ASSERT_FALSE(null_js_type.empty());
    ASSERT_TRUE(mime_of_path("x.dat").empty());
    const DispatchCase cases[] = {
        {"/null.gif", "page", "image/gif", null_image_bytes()},
        {"/null.jpg", "page", "image/gif", null_image_bytes()},
        {"/null.png", "page", "image/gif", null_image_bytes()},
        {"/null.bmp", "page", "image/gif", null_image_bytes()},
        {"/null.swf", "page", "application/x-shockwave-flash", null_movie_bytes()},
        {"/folder.gif", "page", "image/gif", folder_picture_bytes()},
        {"/null.js", "page", null_js_type, ""},
        {"/null.dat", "page", "", ""},
        {"/null.", "page", "", ""},
        // One slash goes, and names compare with case: these are files of the web root.
        {"//filters", "file", "", "//filters"},
        {"/Filters", "file", "", "/Filters"},
        {"/NULL.gif", "file", "", "/NULL.gif"},
        {"/filters/", "file", "", "/filters/"},
        {"/scheme-not-supported2", "file", "", "/scheme-not-supported2"},
        {"/doc/index.html", "file", "", "/doc/index.html"},
        // A NUL or another control byte would cut or bend the file name.
        {"/doc/index.html%00.png", "error", "", ""},
        {"/a%0Ab", "error", "", ""},
    };
    for (const DispatchCase& c : cases) {
        SCOPED_TRACE(c.path);
        auto request = serve("GET", c.path);
        EXPECT_EQ(request->answer().kind, c.kind);
        // The tests read -1 as "no access level was asked for", so none of these paths may trigger
        // the administrator check.
        EXPECT_EQ(request->checked_level(), -1);
        if (std::string(c.kind) == "error") {
            EXPECT_EQ(request->answer().status, 404);
            // An error row states no type or body, so the comparisons below do not apply to it.
            continue;
        }
        EXPECT_EQ(request->answer().content_type, c.content_type);
        EXPECT_EQ(request->answer().body, c.body);
        EXPECT_EQ(outcome_, AdminOutcome::next_request);
    }
}

// Both long names have exactly 20 characters, the longest accepted length. One more character, as
// in "update-proxy-mapping-", or 300 of them must find nothing, and so must "filter" and
// "filterss", which miss "filters" by one letter either way.
TEST_F(AdminPagesTest, PageNamesAreLookedUpWholeAndUpToTwentyCharacters) {
    EXPECT_EQ(admin_page_lookup(""), nullptr);
    // An assert, because the next line dereferences the result and a null pointer would end the
    // whole test program.
    ASSERT_NE(admin_page_lookup("scheme-not-supported"), nullptr);
    EXPECT_EQ(admin_page_lookup("scheme-not-supported")->page, AdminPage::scheme_not_supported);
    EXPECT_EQ(admin_page_lookup("update-proxy-mapping")->page, AdminPage::update_proxy_mapping);
    EXPECT_EQ(admin_page_lookup("update-proxy-mapping-"), nullptr);
    EXPECT_EQ(admin_page_lookup(std::string(300, 'x')), nullptr);
    EXPECT_EQ(admin_page_lookup("filter"), nullptr);
    EXPECT_EQ(admin_page_lookup("filterss"), nullptr);
}

TEST_F(AdminPagesTest, TheMainPageAndTheSlashAloneShowTheUserAndCloseTheConnection) {
    for (const char* path : {"/", ""}) {
        auto request = std::make_unique<FakeAdminRequest>(std::string("GET ") + "http://vesk.test" + path +
                                                          " HTTP/1.1\r\n");
        outcome_ = pages_->dispatch(*request);
        EXPECT_EQ(outcome_, AdminOutcome::close) << path;
        EXPECT_NE(request->answer().body.find("<h3>Main Page</h3>\r\nYou are logged in as &ldquo;<b>127.0.0.1</b>"
                                              "&rdquo;.<br>\r\nClick here to <a href=\"/logout\">logout</a>.<br><br>"),
                  std::string::npos);
        EXPECT_EQ(request->checked_level(), -1);
    }
    // A named user is shown with the address; both are escaped.
    auto named = std::make_unique<FakeAdminRequest>("GET http://vesk.test/ HTTP/1.1\r\n");
    // The name carries markup on purpose: its < and > must come out as &lt; and &gt;, or the
    // browser would read them as a tag.
    named->user_name = "bob<i>";
    named->address = "127.0.0.2";
    pages_->dispatch(*named);
    EXPECT_NE(named->answer().body.find("&ldquo;<b>bob&lt;i&gt;</b>&rdquo; from <b>127.0.0.2</b>.<br>"),
              std::string::npos);
    named = std::make_unique<FakeAdminRequest>("GET http://vesk.test/ HTTP/1.1\r\n");
    // An empty name is not the same as the fake's default: the page then says "Unknown User" and
    // still gives the address.
    named->user_name = "";
    pages_->dispatch(*named);
    EXPECT_NE(named->answer().body.find("&ldquo;<b>Unknown User</b>&rdquo; from <b>127.0.0.1</b>"), std::string::npos);
}

TEST_F(AdminPagesTest, LogoutForgetsTheLoginAndEndsTheConnection) {
    // Bob needs both records: the entry in the user list takes the logged-out flag, and the cached
    // login is what logout has to forget.
    proxy_.settings.user_list.add("bob:pw");
    proxy_.logins.add("bob", "127.0.0.1");
    // Built by hand instead of through serve, since the user name must be set before dispatch
    // runs.
    FakeAdminRequest request("GET http://vesk.test/logout HTTP/1.1\r\n");
    request.user_name = "bob";
    EXPECT_EQ(pages_->dispatch(request), AdminOutcome::close);
    EXPECT_EQ(request.answer().kind, "page");
    EXPECT_EQ(request.answer().content_type, "text/html");
    EXPECT_EQ(request.answer().body,
              "<h3>Logging out</h3>\r\n<b>Please close <i>all</i> browser windows</b> (your browser caches "
              "authentication information).\r\nIt matters only if user authentication is required. For more "
              "details see <a href=\"doc/config.html#user\">documentation</a>.");
    EXPECT_FALSE(proxy_.logins.validate("bob"));
    // UserList::is_logged_out clears the flag it reports, so a second call here would give false.
    EXPECT_TRUE(proxy_.settings.user_list.is_logged_out("bob"));
    EXPECT_EQ(request.checked_level(), -1);
}

TEST_F(AdminPagesTest, TheSchemeNoticePointsAtTheManualOnTheProxysAddress) {
    auto request = serve("GET", "/scheme-not-supported");
    EXPECT_EQ(outcome_, AdminOutcome::close);
    EXPECT_EQ(request->answer().body,
              "<h3>Unsupported protocol</h3>\r\n<p>Only HTTP, HTTPS, and FTP protocols are currently supported.<br>"
              "Please configure your browser to use Vesk only for supported protocols.<p>See <a href=\"http://"
              "127.0.0.1:8080/doc/install.html#setup_blowser\">the manual</a>.");
}

// Each page in the first list must ask for level 1 and, when that is denied, answer 403 and close.
// The second list must not ask for any level, so the same user without rights gets through.
TEST_F(AdminPagesTest, AdministratorPagesAskForAdministratorRightsAndOthersDoNot) {
    const char* for_administrators[] = {"/filters", "/update-filter", "/new-filter", "/add-filter", "/whitelist",
                                        "/update-whitelist", "/proxies", "/update-proxy-mapping",
                                        "/add-proxy-mapping", "/toggle", "/toggle-update", "/report", "/reports"};
    proxy_.load_filters(kFiveFilters);
    for (const char* path : for_administrators) {
        SCOPED_TRACE(path);
        // The form asks to delete filter A, which exists. A page that acted first and checked the
        // rights afterwards would be caught by the filter count after the loop.
        FakeAdminRequest request(std::string("POST http://vesk.test") + path + " HTTP/1.1\r\n", "cmd=Delete&name=A");
        request.administrator = false;
        EXPECT_EQ(pages_->dispatch(request), AdminOutcome::close);
        EXPECT_EQ(request.checked_level(), 1);
        EXPECT_EQ(request.answer().status, 403);
    }
    EXPECT_EQ(filter_names().size(), 5u);
    // No mapping existed before the loop, so one left by /add-proxy-mapping would show here.
    EXPECT_TRUE(mapping_names().empty());
    for (const char* path : {"/", "/logout", "/scheme-not-supported", "/null.gif", "/folder.gif", "/doc/x.html"}) {
        FakeAdminRequest request(std::string("GET http://vesk.test") + path + " HTTP/1.1\r\n");
        request.administrator = false;
        pages_->dispatch(request);
        EXPECT_EQ(request.checked_level(), -1) << path;
        EXPECT_NE(request.answer().status, 403) << path;
    }
}

TEST_F(AdminPagesTest, TheReportPagesServeTheFormAndAReportOfAKnownIdOnly) {
    // A private template directory with a single template makes one report id complete and leaves
    // the other known ids without a file.
    test::TempDir templates;
    ASSERT_TRUE(test::write_file(templates.file("summary-by-user"), "users @total-traffic@\n"));
    proxy_.settings.report_template_dir = templates.path();

    auto form = serve("GET", "/reports");
    EXPECT_EQ(form->checked_level(), 1);
    EXPECT_EQ(form->answer().kind, "page");
    EXPECT_NE(form->answer().body.find("<h3>Traffic Reports</h3>"), std::string::npos);
    EXPECT_EQ(outcome_, AdminOutcome::next_request);

    auto report = serve("GET", "/report?id=summary-by-user");
    EXPECT_EQ(report->checked_level(), 1);
    EXPECT_EQ(report->answer().kind, "stream");
    // The expected text has two spaces after "users": the template's own, and one where
    // @total-traffic@ stood, as no traffic was recorded. The template's LF comes out as CR LF.
    EXPECT_EQ(report->answer().body, "users  \r\n");
    EXPECT_EQ(outcome_, AdminOutcome::next_request);
    // A known id without its template: an empty body.
    EXPECT_EQ(serve("GET", "/report?id=summary-by-host")->answer().body, "");

    // A missing id, one that differs in case and an unknown one are all 404, yet the connection
    // stays open for the next request.
    for (const char* path : {"/report", "/report?id=Summary-By-User", "/report?id=summary-by-nothing"}) {
        auto unknown = serve("GET", path);
        EXPECT_EQ(unknown->answer().kind, "error") << path;
        EXPECT_EQ(unknown->answer().status, 404) << path;
        EXPECT_EQ(outcome_, AdminOutcome::next_request) << path;
    }
}

// One request and whether it must be refused. The headers are put into the request as they stand,
// so each needs its own CR LF; an empty text means neither Origin nor Referer is sent.
struct CrossSiteCase {
    const char* what;
    std::string method;
    std::string path;
    std::string headers;
    bool refused;
};

// GoogleTest finds this function through the namespace of the argument and uses it to print the
// parameter, so a failing case shows its label and not the bytes of the struct.
void PrintTo(const CrossSiteCase& c, std::ostream* out) { *out << c.what; }

class CrossSiteTest : public AdminPagesTest, public testing::WithParamInterface<CrossSiteCase> {};

// A page of another site may make the user's browser send a request to the proxy; when that
// request would change something, it is refused before anything is looked at.
TEST_P(CrossSiteTest, RequestsFromOtherSitesPagesChangeNothing) {
    const CrossSiteCase& c = GetParam();
    proxy_.load_filters(kFiveFilters);
    // Read after the filters are loaded, so that the comparison at the end covers the request
    // alone.
    const bool filtering = proxy_.settings.filtering_switch.load();
    // One form serves all the paths: it carries the fields of both the filter and the mapping
    // editor. An Apply without the filtering box would also switch filtering off on
    // /toggle-update, so a refused request that was carried out after all would leave a trace.
    auto request = serve(c.method, c.path, "cmd=Apply&filter_no=0&name=A&mapping_no=0", c.headers);
    if (c.refused) {
        EXPECT_EQ(request->answer().kind, "error");
        EXPECT_EQ(request->answer().status, 403);
        EXPECT_EQ(outcome_, AdminOutcome::close);
        EXPECT_EQ(request->checked_level(), -1) << "refused before the administrator check";
        EXPECT_EQ(refusals_logged(), 1);
        // The refusal must be the one line written; nothing else about the request goes to the
        // log.
        EXPECT_EQ(log_.lines().size(), 1u);
        // Searching backwards from position 0 tests for a prefix. The log names the path without
        // its query, so "/filters?no=0" is expected as "/filters"; a path without '?' is taken
        // whole, since find then gives npos.
        EXPECT_EQ(log_.lines()[0].rfind("ERROR: Cross-site request refused: " + c.path.substr(0, c.path.find('?')) + " (", 0),
                  0u)
            << log_.lines()[0];
    } else {
        // An accepted request needs only to escape the 403. What the page then does with it is
        // checked by other tests.
        EXPECT_NE(request->answer().status, 403);
        EXPECT_EQ(refusals_logged(), 0);
    }
    // Compares filters, mappings and the filtering switch with their state before the request.
    if (c.refused) {
        EXPECT_EQ(filter_names().size(), 5u);
        EXPECT_TRUE(mapping_names().empty());
        EXPECT_EQ(proxy_.settings.filtering_switch.load(), filtering);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CrossSiteTest,
    testing::Values(
        CrossSiteCase{"Origin the pseudo domain", "POST", "/toggle-update", "Origin: http://vesk.test\r\n", false},
        CrossSiteCase{"Origin the pseudo domain on another port", "POST", "/toggle-update",
                      "Origin: http://vesk.test:81\r\n", false},
        CrossSiteCase{"Origin 127.0.0.1 on the proxy's port", "POST", "/update-filter",
                      "Origin: http://127.0.0.1:8080\r\n", false},
        CrossSiteCase{"Origin localhost on the proxy's port, in capitals", "POST", "/update-filter",
                      "Origin: HTTP://LOCALHOST:8080\r\n", false},
        CrossSiteCase{"Origin 127.0.0.1 on another port", "POST", "/toggle-update",
                      "Origin: http://127.0.0.1:8081\r\n", true},
        CrossSiteCase{"Origin 127.0.0.1 on the implied port 80", "POST", "/toggle-update",
                      "Origin: http://127.0.0.1\r\n", true},
        CrossSiteCase{"Origin another site", "POST", "/add-filter", "Origin: http://evil.test\r\n", true},
        CrossSiteCase{"Origin a site named like the pseudo domain", "POST", "/add-filter",
                      "Origin: http://vesk.test.evil.test\r\n", true},
        CrossSiteCase{"Origin https of the proxy", "POST", "/add-filter", "Origin: https://vesk.test\r\n", true},
        CrossSiteCase{"Origin null", "POST", "/update-whitelist", "Origin: null\r\n", true},
        CrossSiteCase{"Origin empty", "POST", "/update-whitelist", "Origin: \r\n", true},
        CrossSiteCase{"Origin with a port that is no number", "POST", "/update-whitelist",
                      "Origin: http://127.0.0.1:8080x\r\n", true},
        CrossSiteCase{"Origin decides over Referer", "POST", "/update-filter",
                      "Origin: http://evil.test\r\nReferer: http://vesk.test/filters\r\n", true},
        CrossSiteCase{"Referer own", "POST", "/update-proxy-mapping", "Referer: http://vesk.test/proxies?no=0\r\n",
                      false},
        CrossSiteCase{"Referer foreign", "POST", "/update-proxy-mapping", "Referer: http://evil.test/page.html\r\n",
                      true},
        CrossSiteCase{"Referer with credentials before the proxy's name", "POST", "/update-proxy-mapping",
                      "Referer: http://vesk.test@evil.test/\r\n", true},
        CrossSiteCase{"neither header", "POST", "/update-filter", "", false},
        CrossSiteCase{"a GET of a page that changes something", "GET", "/add-proxy-mapping",
                      "Referer: http://evil.test/\r\n", true},
        CrossSiteCase{"a GET of logout", "GET", "/logout", "Referer: http://evil.test/\r\n", true},
        CrossSiteCase{"a POST to a page that only shows", "POST", "/filters?no=0", "Origin: http://evil.test\r\n",
                      true},
        CrossSiteCase{"a GET of a page that only shows", "GET", "/filters?no=0", "Referer: http://evil.test/\r\n",
                      false},
        CrossSiteCase{"a GET of a picture", "GET", "/null.gif", "Referer: http://evil.test/\r\n", false}));

TEST_F(AdminPagesTest, AnAddressOfTheMachineCountsOnlyAsDottedTextOnTheProxysPort) {
    proxy_.settings.local_address_list = {Ipv4Address::parse("10.1.2.3")};
    proxy_.settings.bound_address = Address("proxy.lan", 8080);
    const struct {
        const char* origin;
        bool refused;
    } cases[] = {{"http://10.1.2.3:8080", false}, {"http://10.1.2.3:8081", true}, {"http://proxy.lan:8080", false},
                 {"http://PROXY.lan:8080/x", false}, {"http://010.1.2.3:8080", true}, {"http://10.1.2.4:8080", true}};
    for (const auto& c : cases) {
        // Help leaves both switches as they are, so an accepted row does not influence the rows
        // after it.
        auto request = serve("POST", "/toggle-update", "cmd=Help", std::string("Origin: ") + c.origin + "\r\n");
        // Compares two truth values: the status is 403 exactly when the row says refused.
        EXPECT_EQ(request->answer().status == 403, c.refused) << c.origin;
    }
}

struct FilterCommandCase {
    const char* what;
    // The body as a browser encodes it: "+" is a space, %3C is "<" and %3E is ">". So "+%3C+" is
    // the button " < ", which moves by one place, and "%3C%3C" is "<<", which moves to the top.
    std::string form;
    // The redirect expected. The editor reads "no=*" as the last entry, which is where a clone or
    // a filter moved to the bottom ends up.
    std::string location;
    std::vector<std::string> names;
};

void PrintTo(const FilterCommandCase& c, std::ostream* out) { *out << c.what; }

class FilterCommandTest : public AdminPagesTest, public testing::WithParamInterface<FilterCommandCase> {};

// Each case starts with A to E and checks where the browser is sent as well as the resulting
// order. No case removes the last filter, so filtering must still be on afterwards.
TEST_P(FilterCommandTest, TheFormIsAppliedThenTheCommandCarriedOut) {
    const FilterCommandCase& c = GetParam();
    proxy_.load_filters(kFiveFilters);
    EXPECT_EQ(redirect_of("/update-filter", c.form), c.location);
    EXPECT_EQ(filter_names(), c.names);
    EXPECT_TRUE(proxy_.settings.filtering_switch.load());
}

const std::vector<std::string> kUnchanged = {"A", "B", "C", "D", "E"};

// Commands find their filter by name, and the index mainly shapes the redirect: with filter_no=-1
// or 99999 and name=B, Delete still removes B. The index is read like a C number and shown
// unsigned, so 010 becomes 8, -1 becomes 4294967295, and "abc" or "*" becomes 0. Deleting the last
// of five goes from 4 to 3, the new last index. In the rename case the form is applied first: B
// asks for the taken name C, becomes "C 2", and that filter is then moved to the bottom.
INSTANTIATE_TEST_SUITE_P(
    Cases, FilterCommandTest,
    testing::Values(
        FilterCommandCase{"apply", "filter_no=2&name=C&raw_view=0&cmd=Apply", "/filters?no=2&raw=0#submit", kUnchanged},
        FilterCommandCase{"save, padded and in capitals, in the raw view", "filter_no=2&name=C&raw_view=1&cmd=+SAVE+",
                          "/filters?no=2&raw=1#submit", kUnchanged},
        FilterCommandCase{"raw", "filter_no=3&name=D&raw_view=0&cmd=Raw", "/filters?no=3&raw=1#submit", kUnchanged},
        FilterCommandCase{"form", "filter_no=3&name=D&raw_view=1&cmd=Form", "/filters?no=3&raw=0#submit", kUnchanged},
        FilterCommandCase{"delete the last", "filter_no=4&name=E&raw_view=0&cmd=Delete", "/filters?no=3&raw=0",
                          {"A", "B", "C", "D"}},
        FilterCommandCase{"delete the first", "filter_no=0&name=A&raw_view=1&cmd=Delete", "/filters?no=0&raw=1",
                          {"B", "C", "D", "E"}},
        FilterCommandCase{"delete one in the middle", "filter_no=2&name=C&cmd=Delete", "/filters?no=2&raw=0",
                          {"A", "B", "D", "E"}},
        FilterCommandCase{"clone", "filter_no=1&name=B&cmd=Clone", "/filters?no=*&raw=0",
                          {"A", "B", "C", "D", "E", "B 2"}},
        FilterCommandCase{"clone a name that is gone", "filter_no=1&name=Z&cmd=Clone", "/filters?no=1&raw=0", kUnchanged},
        FilterCommandCase{"up from the top", "filter_no=0&name=A&cmd=+%3C+", "/filters?no=0&raw=0", kUnchanged},
        FilterCommandCase{"up", "filter_no=2&name=C&cmd=+%3C+", "/filters?no=1&raw=0", {"A", "C", "B", "D", "E"}},
        FilterCommandCase{"down from the bottom", "filter_no=4&name=E&cmd=+%3E+", "/filters?no=4&raw=0", kUnchanged},
        FilterCommandCase{"down", "filter_no=1&name=B&cmd=+%3E+", "/filters?no=2&raw=0", {"A", "C", "B", "D", "E"}},
        FilterCommandCase{"to the top", "filter_no=3&name=D&cmd=%3C%3C", "/filters?no=0&raw=0", {"D", "A", "B", "C", "E"}},
        FilterCommandCase{"to the bottom", "filter_no=1&name=B&cmd=%3E%3E", "/filters?no=*&raw=0",
                          {"A", "C", "D", "E", "B"}},
        FilterCommandCase{"help names the type's manual page", "filter_no=1&name=B&cmd=Help", "/doc/blacklist.html",
                          kUnchanged},
        FilterCommandCase{"help without a filter at the index shows the editor", "filter_no=99999&name=B&cmd=Help",
                          "/filters?no=99999&raw=0", kUnchanged},
        FilterCommandCase{"cancel", "filter_no=1&name=B&cmd=Cancel", "/filters?no=1&raw=0", kUnchanged},
        FilterCommandCase{"no command", "filter_no=1&name=B", "/filters?no=1&raw=0", kUnchanged},
        FilterCommandCase{"an odd command", "filter_no=1&name=B&cmd=%3C%3E", "/filters?no=1&raw=0", kUnchanged},
        FilterCommandCase{"an index of -1", "filter_no=-1&name=B&cmd=Apply", "/filters?no=4294967295&raw=0#submit",
                          kUnchanged},
        FilterCommandCase{"an index of *", "filter_no=*&name=B&cmd=Apply", "/filters?no=0&raw=0#submit", kUnchanged},
        FilterCommandCase{"an index of abc", "filter_no=abc&name=B&cmd=Apply", "/filters?no=0&raw=0#submit", kUnchanged},
        FilterCommandCase{"an index of 010 is octal", "filter_no=010&name=B&cmd=Apply", "/filters?no=8&raw=0#submit",
                          kUnchanged},
        FilterCommandCase{"an index of -1 deleting", "filter_no=-1&name=B&cmd=Delete", "/filters?no=4294967295&raw=0",
                          {"A", "C", "D", "E"}},
        FilterCommandCase{"an index far past the end deleting", "filter_no=99999&name=B&cmd=Delete",
                          "/filters?no=99998&raw=0", {"A", "C", "D", "E"}},
        FilterCommandCase{"an empty form", "", "/filters?no=0&raw=0", kUnchanged},
        FilterCommandCase{"a rename moves the commands to the new name", "filter_no=1&name=B&new_name=C&cmd=%3E%3E",
                          "/filters?no=*&raw=0", {"A", "C", "D", "E", "C 2"}}));

TEST_F(AdminPagesTest, TheRawTextReplacesTheSettingsButNeverTheType) {
    proxy_.load_filters(kFiveFilters);
    // The text names another type on purpose. Decoded, it is a section with one setting a line:
    // %3D is "=" and %0D%0A is CR LF.
    redirect_of("/update-filter",
                "filter_no=1&name=B&raw_view=1&cmd=Apply&raw_text=type+%3D+Content+Filter%0D%0Aname+%3D+Renamed%0D%0A"
                "enabled+%3D+true%0D%0Ainclude+%3D+ads.example%0D%0Aaction+%3D+disconnect%0D%0A");
    // Held until the test ends, because the filter pointer belongs to the manager and is used in
    // all the checks below.
    ScopedLock guard(proxy_.manager.lock());
    Filter* filter = proxy_.manager.filter_at(1);
    ASSERT_NE(filter, nullptr);
    EXPECT_EQ(filter->type_name(), "Blacklist");
    EXPECT_EQ(filter->name(), "Renamed");
    StringStream saved;
    filter->save(saved);
    // Settings missing from the raw text appear with their defaults, such as "logging = false" and
    // empty user lists. The section starts at the name: save writes no type line.
    EXPECT_EQ(saved.text(), "name = Renamed\r\nenabled = true\r\nlogging = false\r\ntime = \r\nusers = \r\n"
                            "exclude_users = \r\ninclude = ads.example\r\naction = disconnect\r\n\r\n");
}

// The switch follows the filter list at two moments: when the last filter goes and when the first
// one comes.
TEST_F(AdminPagesTest, DeletingTheOnlyFilterTurnsFilteringOffAndAddingTheFirstTurnsItOn) {
    proxy_.load_filters("type = Blacklist\r\nname = Only\r\n\r\n");
    EXPECT_EQ(redirect_of("/update-filter", "filter_no=0&name=Only&cmd=Delete"), "/filters?no=0&raw=0");
    EXPECT_FALSE(proxy_.settings.filtering_switch.load());
    EXPECT_EQ(redirect_of("/add-filter", "cmd=Add&type=Blacklist&name=First"), "/filters?no=*");
    EXPECT_TRUE(proxy_.settings.filtering_switch.load());
    // Switched off by hand while one filter exists, so that adding the second can show it leaves
    // the switch alone.
    proxy_.settings.filtering_switch.store(false);
    EXPECT_EQ(redirect_of("/add-filter", "cmd=Add&type=Blacklist&name=Second"), "/filters?no=*");
    EXPECT_FALSE(proxy_.settings.filtering_switch.load()) << "only the first filter turns filtering on";
    EXPECT_EQ(filter_names(), (std::vector<std::string>{"First", "Second"}));
}

TEST_F(AdminPagesTest, NewFiltersAreMadeOfARegisteredTypeUnderAUniqueName) {
    // The rows build on each other: every filter added stays for the next row. "Ads" is therefore
    // taken when it is asked for again and becomes "Ads 2", and an empty name becomes "New
    // Filter". From the fourth row on nothing may be added, so the list of names stays the same.
    const struct {
        std::string form;
        std::string location;
        std::vector<std::string> names;
    } cases[] = {
        {"cmd=Add&type=Blacklist&name=Ads", "/filters?no=*", {"Ads"}},
        {"cmd=+add+&type=Blacklist&name=Ads", "/filters?no=*", {"Ads", "Ads 2"}},
        {"cmd=Add&type=Blacklist&name=", "/filters?no=*", {"Ads", "Ads 2", "New Filter"}},
        {"cmd=Add&type=No+Such+Filter&name=X", "/filters", {"Ads", "Ads 2", "New Filter"}},
        {"cmd=Add&type=blacklist&name=X", "/filters", {"Ads", "Ads 2", "New Filter"}},
        {"cmd=Add&name=X", "/filters", {"Ads", "Ads 2", "New Filter"}},
        {"cmd=Help&type=Blacklist&name=X", "/doc/add-filter-form.html", {"Ads", "Ads 2", "New Filter"}},
        {"cmd=Cancel&type=Blacklist&name=X", "/filters", {"Ads", "Ads 2", "New Filter"}},
        {"type=Blacklist&name=X", "/filters", {"Ads", "Ads 2", "New Filter"}},
    };
    for (const auto& c : cases) {
        // A filter that was made redirects to "no=*", the last entry; when none was made, the
        // editor opens without an index. The type must match with case, so "blacklist" makes
        // nothing.
        EXPECT_EQ(redirect_of("/add-filter", c.form), c.location) << c.form;
        EXPECT_EQ(filter_names(), c.names) << c.form;
    }
}

// A type registered only in this manager, to show that the New Filter form asks the registry.
std::unique_ptr<Filter> new_plain_filter() { return std::make_unique<Filter>(); }

TEST_F(AdminPagesTest, TheNewFilterFormOffersEveryTypeRegisteredNow) {
    // Registered after all the program's own types, yet expected before Blacklist on the page, so
    // the form must follow the registry's order and not the order of registration.
    register_filter_type(proxy_.manager, "Aardvark Test Filter", new_plain_filter);
    auto request = serve("GET", "/new-filter");
    const std::string& page = request->answer().body;
    size_t radios = 0;
    // Counts the radio buttons by searching on from one character past the last hit. Their number
    // must equal the number of registered types, so a list written into the page would not pass.
    for (size_t at = page.find("type=\"radio\""); at != std::string::npos; at = page.find("type=\"radio\"", at + 1)) {
        ++radios;
    }
    EXPECT_EQ(radios, proxy_.manager.type_count());
    // The search text stops inside the id, so the test does not depend on how the id goes on.
    EXPECT_NE(page.find("<input name=\"type\" id=\"type_"), std::string::npos);
    EXPECT_NE(page.find(" type=\"radio\" value=\"Aardvark Test Filter\">"), std::string::npos);
    EXPECT_LT(page.find("Aardvark Test Filter"), page.find("Blacklist")) << "in the registry's order";
    EXPECT_NE(page.find("<h3>New Filter</h3>\r\n<form action=\"/add-filter\" method=\"post\">\r\n<b>Filter class:</b>"
                        "<br>\r\n"),
              std::string::npos);
    EXPECT_NE(page.find("<br>\r\n<b><label for=\"name\">Filter name</label> </b>:<br>\r\n<input type=\"text\" "
                        "name=\"name\" size=40><br><br>\r\n<input name=\"cmd\" type=\"submit\" value=\"Add\"><input "
                        "name=\"cmd\" type=\"submit\" value=\"Cancel\">&nbsp;&nbsp;<input name=\"cmd\" type=\"submit\" "
                        "value=\"Help\"></form>\r\n"),
              std::string::npos);
    // No menu entry is the New Filter form's own.
    EXPECT_EQ(page.find("<font color=red>"), std::string::npos);
}

struct EditorViewCase {
    // Appended to /filters as it stands, including the "?".
    const char* query;
    // The filter shown ("" for none) and the view.
    std::string shown;
    bool raw;
};

TEST_F(AdminPagesTest, TheFilterEditorShowsTheSelectedFilterInItsView) {
    // The sixth filter, index 5, has a name made of markup characters, which makes any place that
    // prints it unescaped visible.
    proxy_.load_filters(std::string(kFiveFilters) + "type = Blacklist\r\nname = <b>&\r\ninclude = x\r\n\r\n");
    // A missing or unreadable number means 0, so "" and "no=abc" show A. Six filters give the
    // indexes 0 to 5, so 010, which is octal 8, as well as -1 and 99999 select none. The view
    // number is read the same way: "abc" is 0, the form, and 0x1 is 1, the raw view.
    const EditorViewCase cases[] = {
        {"", "A", false},        {"?no=*", "&lt;b&gt;&amp;", false}, {"?no=2&raw=1", "C", true},
        {"?no=010", "", false},  {"?no=-1", "", false},              {"?no=99999", "", false},
        {"?no=abc", "A", false}, {"?no=1&raw=abc", "B", false},      {"?no=1&raw=0x1", "B", true},
    };
    for (const EditorViewCase& c : cases) {
        SCOPED_TRACE(c.query);
        auto request = serve("GET", std::string("/filters") + c.query);
        EXPECT_EQ(outcome_, AdminOutcome::next_request);
        const std::string& page = request->answer().body;
        // The heading is the escaped name, a colon and the type. With nothing selected both are
        // empty and ": <i></i>" remains.
        EXPECT_NE(page.find("<div style=\"{font-family: Arial; font-weight: bold; font-size: 90%}\">\r\n" + c.shown +
                            ": <i>" + (c.shown.empty() ? "" : "Blacklist") + "</i>\r\n</div>"),
                  std::string::npos);
        // The raw text box and its hidden marker need both the raw view and a selected filter,
        // while the hidden index needs just the filter.
        EXPECT_EQ(page.find("<textarea name=\"raw_text\"") != std::string::npos, c.raw && !c.shown.empty());
        EXPECT_EQ(page.find("<input name=\"raw_view\" type=\"hidden\" value=\"1\">") != std::string::npos,
                  c.raw && !c.shown.empty());
        EXPECT_EQ(page.find("name=\"filter_no\"") != std::string::npos, !c.shown.empty());
        // The list escapes every name, and the selected one is red.
        EXPECT_NE(page.find("<a href=\"/filters?no=5" + std::string(c.raw ? "&raw=1" : "") + "\">"), std::string::npos);
        // The name is listed on every page, selected or not, so its escaped form must be there
        // each time and the two unescaped forms below must be absent.
        EXPECT_NE(page.find("&lt;b&gt;&amp;</"), std::string::npos);
        EXPECT_EQ(page.find("<b>&:"), std::string::npos);
        EXPECT_EQ(page.find("<b>&</"), std::string::npos);
    }
    // The raw view shows the filter's section; the buttons stand above and below it.
    auto raw = serve("GET", "/filters?no=5&raw=1");
    const std::string& page = raw->answer().body;
    // The hidden fields carry name, type, index and view back to /update-filter. The name is
    // escaped here too, since it stands inside a quoted attribute.
    EXPECT_NE(page.find("<input name=\"name\" type=\"hidden\" value=\"&lt;b&gt;&amp;\">\r\n<input name=\"type\" "
                        "type=\"hidden\" value=\"Blacklist\">\r\n<input name=\"filter_no\" type=\"hidden\" "
                        "value=\"5\">\r\n<input name=\"raw_view\" type=\"hidden\" value=\"1\">\r\n<input name=\"cmd\" "
                        "type=\"submit\" value=\"Apply\" title=\"Save changes\">\r\n"),
              std::string::npos);
    // The section loaded for this filter set just a name and an include line; the rest are
    // defaults, so it shows "enabled = false". The text is escaped inside the text area as well.
    EXPECT_NE(page.find(" rows=20 cols=52>\r\nname = &lt;b&gt;&amp;\r\nenabled = false\r\nlogging = false\r\ntime = \r\nusers = "
                        "\r\nexclude_users = \r\ninclude = x\r\naction = disconnect\r\n\r\n"
                        "</textarea><br>\r\n<br>\r\n<a name=\"submit\">\r\n<input name=\"cmd\" type=\"submit\" "
                        "value=\"Apply\""),
              std::string::npos);
    // The raw view offers the way back to the form.
    EXPECT_NE(page.find("value=\"Form\" title=\"Switch to form mode\">"), std::string::npos);
}

TEST_F(AdminPagesTest, AnEmptyFilterListShowsTheEmptyTableAndNoPane) {
    auto request = serve("GET", "/filters");
    const std::string& page = request->answer().body;
    // With no filters the left side has an empty list, followed by the New Filter form.
    EXPECT_NE(page.find("<h3>Filter Editor</h3>\r\n<table border=0 cellspacing=0 cellpadding=0>\r\n<tr>\r\n"
                        "<td valign=\"top\" width=200>\r\n<table border=0 cellspacing=0 cellpadding=0 width=99%>\r\n"
                        "</table>\r\n<br>\r\n<form method=\"post\" action=\"/new-filter\">\r\n"),
              std::string::npos);
    // On the right the heading is empty and the update form has no fields or buttons, so there is
    // nothing that could be submitted for a filter that does not exist.
    EXPECT_NE(page.find(": <i></i>\r\n</div>\r\n</td>\r\n</tr>\r\n<tr>\r\n<td bgcolor=#F8F8F8>\r\n<form method=\"post\" "
                        "action=\"/update-filter\">\r\n</form>\r\n</td>\r\n</tr>\r\n</table>\r\n</td>\r\n</tr>\r\n"
                        "<table>\r\n<td>\r\n</tr>"),
              std::string::npos);
}

// A form for the mapping editor, encoded like the filter forms, with the redirect and the order of
// mappings it must lead to.
struct MappingCommandCase {
    const char* what;
    std::string form;
    std::string location;
    std::vector<std::string> names;
};

void PrintTo(const MappingCommandCase& c, std::ostream* out) { *out << c.what; }

class MappingCommandTest : public AdminPagesTest, public testing::WithParamInterface<MappingCommandCase> {};

TEST_P(MappingCommandTest, TheFormIsAppliedThenTheCommandCarriedOut) {
    const MappingCommandCase& c = GetParam();
    // Added in this order, the mappings get the indexes 0, 1 and 2.
    for (const char* name : {"A", "B", "C"}) proxy_.proxies.add_mapping(name);
    EXPECT_EQ(redirect_of("/update-proxy-mapping", c.form), c.location);
    EXPECT_EQ(mapping_names(), c.names);
    // The file holds what the manager holds.
    StringStream memory;
    // Writes the mappings to memory and compares that text with proxies.cfg. Every case must leave
    // the file in step with the manager, including those that change no order.
    proxy_.proxies.write_configuration(memory);
    EXPECT_EQ(proxies_cfg(), memory.text());
}

const std::vector<std::string> kMappingsUnchanged = {"A", "B", "C"};

// As with filters, the name decides what is moved or deleted: A sent with index -1 or 99999 is
// still the first mapping, so it stays on top. Deleting C at index 2 leads to index 1, the new
// last one, and deleting the unknown Z changes nothing and keeps index 1. Case does not matter in
// a command, but the whole text must match, so "Raw view" is not taken for "Raw". The forms also
// carry the mapping's own fields, because they are applied before the command.
INSTANTIATE_TEST_SUITE_P(
    Cases, MappingCommandTest,
    testing::Values(
        MappingCommandCase{"apply", "mapping_no=1&name=B&raw_view=0&cmd=Apply&include_list=b.example",
                           "/proxies?no=1&raw=0#submit", kMappingsUnchanged},
        MappingCommandCase{"raw", "mapping_no=1&name=B&raw_view=0&cmd=raw&include_list=b.example",
                           "/proxies?no=1&raw=1#submit", kMappingsUnchanged},
        MappingCommandCase{"form", "mapping_no=1&name=B&raw_view=1&cmd=Form&raw_text=include+%3D+b.example",
                           "/proxies?no=1&raw=0#submit", kMappingsUnchanged},
        MappingCommandCase{"raw with other text around it is no command",
                           "mapping_no=1&name=B&raw_view=0&cmd=Raw+view&include_list=b.example",
                           "/proxies?no=1&raw=0", kMappingsUnchanged},
        MappingCommandCase{"delete the last", "mapping_no=2&name=C&raw_view=0&cmd=Delete&include_list=*",
                           "/proxies?no=1&raw=0", {"A", "B"}},
        MappingCommandCase{"clone", "mapping_no=0&name=A&cmd=Clone&include_list=*&direct=true", "/proxies?no=*&raw=0",
                           {"A", "B", "C", "A 2"}},
        MappingCommandCase{"up from the top", "mapping_no=0&name=A&cmd=+%3C+&include_list=*&direct=true",
                           "/proxies?no=0&raw=0", kMappingsUnchanged},
        MappingCommandCase{"up", "mapping_no=1&name=B&cmd=+%3C+&include_list=b.example", "/proxies?no=0&raw=0",
                           {"B", "A", "C"}},
        MappingCommandCase{"down from the bottom", "mapping_no=2&name=C&cmd=+%3E+&include_list=*&direct=true",
                           "/proxies?no=2&raw=0", kMappingsUnchanged},
        MappingCommandCase{"down", "mapping_no=0&name=A&cmd=+%3E+&include_list=*&direct=true", "/proxies?no=1&raw=0",
                           {"B", "A", "C"}},
        MappingCommandCase{"to the top", "mapping_no=2&name=C&cmd=%3C%3C&include_list=*&direct=true",
                           "/proxies?no=0&raw=0", {"C", "A", "B"}},
        MappingCommandCase{"to the bottom", "mapping_no=0&name=A&cmd=%3E%3E&include_list=*&direct=true",
                           "/proxies?no=*&raw=0", {"B", "C", "A"}},
        MappingCommandCase{"help", "mapping_no=0&name=A&cmd=Help&include_list=*&direct=true",
                           "/doc/proxy-mapping-editor.html", kMappingsUnchanged},
        MappingCommandCase{"an index of -1", "mapping_no=-1&name=A&cmd=%3C%3C&include_list=*&direct=true",
                           "/proxies?no=0&raw=0", kMappingsUnchanged},
        MappingCommandCase{"an index far past the end moving up", "mapping_no=99999&name=A&cmd=+%3C+&include_list=*&direct=true",
                           "/proxies?no=99999&raw=0", kMappingsUnchanged},
        MappingCommandCase{"a name that is gone", "mapping_no=1&name=Z&cmd=Delete", "/proxies?no=1&raw=0",
                           {"A", "B", "C"}}));

TEST_F(AdminPagesTest, ForwardingGoesOffWithTheLastMappingAndOnWithAnAddedOne) {
    proxy_.proxies.add_mapping("Only");
    // Switched on by hand, so that the deletion of the only mapping has something to turn off.
    proxy_.settings.forwarding_switch.store(true);
    EXPECT_EQ(redirect_of("/update-proxy-mapping", "mapping_no=0&name=Only&cmd=Delete"), "/proxies?no=0&raw=0");
    EXPECT_FALSE(proxy_.settings.forwarding_switch.load());
    // Without mappings the saved file is empty.
    EXPECT_EQ(proxies_cfg(), "");
    EXPECT_EQ(redirect_of("/add-proxy-mapping", ""), "/proxies?no=*");
    EXPECT_TRUE(proxy_.settings.forwarding_switch.load());
    // Switched off again while a mapping exists. Unlike adding a filter, adding any mapping turns
    // its switch back on.
    proxy_.settings.forwarding_switch.store(false);
    EXPECT_EQ(redirect_of("/add-proxy-mapping", ""), "/proxies?no=*");
    EXPECT_TRUE(proxy_.settings.forwarding_switch.load()) << "also when other mappings exist";
    // Added mappings share one base name, and the second gets a number to keep the names apart.
    EXPECT_EQ(mapping_names(), (std::vector<std::string>{"New Proxy Mapping", "New Proxy Mapping 2"}));
    EXPECT_EQ(redirect_of("/update-proxy-mapping", "mapping_no=0&name=New+Proxy+Mapping&cmd=Clone&include_list=*"),
              "/proxies?no=*&raw=0");
    EXPECT_TRUE(proxy_.settings.forwarding_switch.load());
    // The clone form was first applied to the first mapping. It has no "direct" field, which is
    // how a browser sends an unticked box, so that mapping and its copy, number 3, are saved with
    // "direct = false". The second was not touched and keeps the "direct = true" it was added
    // with.
    EXPECT_EQ(proxies_cfg(), "name = New Proxy Mapping\r\ninclude = *\r\ndirect = false\r\n\r\n"
                             "name = New Proxy Mapping 2\r\ninclude = *\r\ndirect = true\r\n\r\n"
                             "name = New Proxy Mapping 3\r\ninclude = *\r\ndirect = false\r\n\r\n");
}

TEST_F(AdminPagesTest, TheProxyMappingEditorShowsTheSelectedMapping) {
    // Served before any mapping exists: the page has the Add Mapping button and an update form
    // without fields.
    auto empty = serve("GET", "/proxies");
    EXPECT_NE(empty->answer().body.find(
                  "<h3>Proxy Mapping Editor</h3>\r\n<table border=0 cellspacing=0 cellpadding=0>\r\n<tr>\r\n"
                  "<td valign=\"top\" width=250>\r\n<br>\r\n<form method=\"post\" action=\"/add-proxy-mapping\">\r\n"
                  "<input type=\"submit\" value=\"Add Mapping\">\r\n</form></td>\r\n<td width=10>\r\n&nbsp;&nbsp;\r\n"
                  "</td>\r\n<td valign=\"top\" bgcolor=#F8F8F8>\r\n<form method=\"post\" "
                  "action=\"/update-proxy-mapping\">\r\n</form>\r\n</td>\r\n</tr>\r\n<table>\r\n"),
              std::string::npos);
    proxy_.proxies.add_mapping("Office");
    // The name contains &, < and >, so the list, the hidden field, the heading and the raw text
    // below all show whether they escape it.
    proxy_.proxies.add_mapping("R&D <lab>");
    // "no=*" selects the last of the two mappings, so the hidden index below must be the number 1
    // and not the star.
    auto raw = serve("GET", "/proxies?no=*&raw=1");
    const std::string& page = raw->answer().body;
    // The selected mapping is bold and red, the other black. The links repeat "raw=1", so choosing
    // another mapping keeps the raw view.
    EXPECT_NE(page.find("<a href=\"/proxies?no=0&raw=1\"><font color=black>Office</font></a>&nbsp;<br>\r\n"
                        "<a href=\"/proxies?no=1&raw=1\"><b><font color=red>R&amp;D &lt;lab&gt;</font></b></a>&nbsp;"
                        "<br>\r\n"),
              std::string::npos);
    EXPECT_NE(page.find("<input name=\"name\" type=\"hidden\" value=\"R&amp;D &lt;lab&gt;\">\r\n<input "
                        "name=\"mapping_no\" type=\"hidden\" value=\"1\">\r\n<input name=\"raw_view\" type=\"hidden\" "
                        "value=\"1\">\r\n<table border=0 bgcolor=#EEEEEE width=100%>\r\n<tr>\r\n<td width=300>\r\n"
                        "<b>R&amp;D &lt;lab&gt;</b></td>\r\n<td align=\"right\" valign=\"top\">\r\n<input "
                        "name=\"cmd\" type=\"submit\" value=\"&lt;&lt;\"><input name=\"cmd\" type=\"submit\" value=\" "
                        "&lt; \"><input name=\"cmd\" type=\"submit\" value=\" &gt; \"><input name=\"cmd\" "
                        "type=\"submit\" value=\"&gt;&gt;\"></td>\r\n<tr>\r\n</table>\r\n<br>\r\n"),
              std::string::npos);
    // This is the section of a mapping as it was added: it includes everything and goes direct.
    // The raw view again has a Form button to switch back.
    EXPECT_NE(page.find(" rows=20 cols=52>\r\nname = R&amp;D &lt;lab&gt;\r\ninclude = *\r\ndirect = true\r\n\r\n"
                        "</textarea><br>\r\n<br>\r\n<a name=\"submit\">\r\n<input name=\"cmd\" type=\"submit\" "
                        "value=\"Apply\">\r\n<input name=\"cmd\" type=\"submit\" value=\"Clone\">\r\n<input "
                        "name=\"cmd\" type=\"submit\" value=\"Delete\">\r\n<input name=\"cmd\" type=\"submit\" "
                        "value=\"Form\">&nbsp;&nbsp; \r\n<input name=\"cmd\" type=\"submit\" value=\"Help\">\r\n"
                        "</form>"),
              std::string::npos);
    // Only "forwarding" is marked in the menu.
    EXPECT_NE(page.find("<a href=\"proxies\"><font face=\"Arial\" size=3><font color=red>forwarding</font>"),
              std::string::npos);
    auto form = serve("GET", "/proxies?no=0");
    // Compares the first 60 characters of the editor the mapping itself produces, enough to show
    // that its form was put into the page.
    EXPECT_NE(form->answer().body.find(proxy_.proxies.mappings()[0].editor_html().substr(0, 60)), std::string::npos);
    // With two mappings, 2 is just past the end and -1 is out of range; "abc" reads as 0 and
    // selects the first. In none of these may the page carry index 1.
    for (const char* query : {"?no=2", "?no=-1", "?no=abc&raw=1"}) {
        auto other = serve("GET", std::string("/proxies") + query);
        EXPECT_EQ(other->answer().body.find("name=\"mapping_no\" type=\"hidden\" value=\"1\""), std::string::npos)
            << query;
    }
}

TEST_F(AdminPagesTest, TheWhitelistEditorReplacesBothListsOnApply) {
    StringStream file("include = www.example.com\r\nexclude = www.example.com/ads\r\n");
    // Reading the lists does not mark them as modified, which the check after Help and Cancel
    // relies on.
    proxy_.whitelist.read(file);
    auto editor = serve("GET", "/whitelist");
    const std::string& page = editor->answer().body;
    EXPECT_NE(page.find("<h3>Whitelist Editor</h3>\r\n<form action=\"/update-whitelist\" method=\"post\">\r\n"
                        "<label for=\"include_list_"),
              std::string::npos);
    EXPECT_NE(page.find("\">URLs and URL templates to be exempted from filtering:</label> <br>\r\n<textarea "
                        "name=\"include_list\""),
              std::string::npos);
    EXPECT_NE(page.find(" rows=2 cols=52>\r\nwww.example.com\r\n</textarea><br><br>\r\n"), std::string::npos);
    EXPECT_NE(page.find("<input name=\"cmd\" type=\"submit\" value=\"Apply\" title=\"Save changes\"> <input "
                        "name=\"cmd\" type=\"submit\" value=\"Help\">\r\n</form>\r\n"),
              std::string::npos);

    // Both commands come with a changed include list, which must be dropped: the text stays as it
    // was read and nothing is marked for saving.
    EXPECT_EQ(redirect_of("/update-whitelist", "cmd=Help&include_list=x"), "/doc/whitelist.html");
    EXPECT_EQ(redirect_of("/update-whitelist", "cmd=Cancel&include_list=x"), "/");
    EXPECT_EQ(proxy_.whitelist.include_text(), "www.example.com\r\n");
    EXPECT_FALSE(proxy_.whitelist.is_modified());
    // The command is accepted with spaces around it and in lower case. The form has no exclude
    // list, so applying it empties that list: Apply replaces both lists and does not merge.
    EXPECT_EQ(redirect_of("/update-whitelist", "cmd=+apply+&include_list=a.example%0D%0Ab.example"), "/");
    // The last line was sent without a line end and gets one.
    EXPECT_EQ(proxy_.whitelist.include_text(), "a.example\r\nb.example\r\n");
    EXPECT_EQ(proxy_.whitelist.exclude_text(), "");
    EXPECT_TRUE(proxy_.whitelist.is_modified());
}

TEST_F(AdminPagesTest, TheToggleFormSetsBothSwitchesFromItsBoxes) {
    // The rows run one after another on the same switches, so a row that must change nothing
    // expects the values of the row before it. That holds for Help, for an unknown command and for
    // the last row, which has no command at all.
    const struct {
        std::string form;
        std::string location;
        bool filtering;
        bool forwarding;
    } cases[] = {
        {"cmd=Apply", "/", false, false},
        {"cmd=Apply&filtering=true&forwarding=true", "/", true, true},
        {"cmd=Help&filtering=false", "/doc/toggle-form.html", true, true},
        {"cmd=Bogus", "/", true, true},
        {"cmd=Apply&filtering=maybe&forwarding=yes", "/", false, true},
        {"cmd=APPLY&filtering=1&forwarding=0", "/", true, false},
        {"filtering=false&forwarding=true", "/", true, false},
    };
    for (const auto& c : cases) {
        // An absent box means off, as in the first row. In the others "true", "yes" and "1" turn a
        // switch on, while "maybe" and "0" turn it off.
        EXPECT_EQ(redirect_of("/toggle-update", c.form), c.location) << c.form;
        EXPECT_EQ(proxy_.settings.filtering_switch.load(), c.filtering) << c.form;
        EXPECT_EQ(proxy_.settings.forwarding_switch.load(), c.forwarding) << c.form;
    }
    // The page is asked for after the loop and shows the state its last row left: filtering on and
    // forwarding off.
    auto form = serve("GET", "/toggle");
    const std::string& page = form->answer().body;
    EXPECT_NE(page.find("<h3>Toggle</h3>\r\n<form action=\"toggle-update\" method=\"post\">\r\n<input "
                        "name=\"filtering\" id=\"filtering_"),
              std::string::npos);
    // The filtering box is ticked and, in the next check, the forwarding box is not.
    EXPECT_NE(page.find("\" type=\"checkbox\" value=\"true\" checked><label for=\"filtering_"), std::string::npos);
    EXPECT_NE(page.find("\" type=\"checkbox\" value=\"true\"><label for=\"forwarding_"), std::string::npos);
    EXPECT_NE(page.find("Forwarding</label> <br><br>\r\n<input name=\"cmd\" type=\"submit\" value=\"Apply\">&nbsp;\r\n"
                        "<input name=\"cmd\" type=\"submit\" value=\"Help\"></form>\r\n"),
              std::string::npos);
}

// Makes sending fail for a redirect and for a page: the first must abort the connection, the
// second close it. The picture is sent normally and shows the outcome of an answer that did go
// out.
TEST_F(AdminPagesTest, AFailedRedirectAbortsAndAFailedPageCloses) {
    FakeAdminRequest redirect("POST http://vesk.test/toggle-update HTTP/1.1\r\n", "cmd=Help");
    redirect.answers_go_out = false;
    EXPECT_EQ(pages_->dispatch(redirect), AdminOutcome::abort);
    FakeAdminRequest page("GET http://vesk.test/toggle HTTP/1.1\r\n");
    page.answers_go_out = false;
    EXPECT_EQ(pages_->dispatch(page), AdminOutcome::close);
    FakeAdminRequest picture("GET http://vesk.test/null.gif HTTP/1.1\r\n");
    EXPECT_EQ(pages_->dispatch(picture), AdminOutcome::next_request);
}

}  // namespace
}  // namespace vesk
