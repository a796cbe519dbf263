/*
 * Runs the proxy as a real process and checks that a value sent from a page is written into that
 * page's form when the page is fetched again. The fixture starts the test sites and the proxy in
 * front of them; page() fetches, while submit() and post() send a value with the Referer that ties
 * it to its page. The tests submit before they expect a filled page, and they end the proxy before
 * reading its data file or starting it again.
 */
#include <gtest/gtest.h>

#include <ctime>
#include <regex>
#include <string>

#include "tests/support/net.h"
#include "tests/support/site_origin.h"
#include "tests/support/vesk_instance.h"

namespace vesk::test {
namespace {

const char kFormPage[] = "<html><body><form action=/go><input name=q></form></body></html>";
const char kPostPage[] = "<html><body><form method=post action=/send><input name=city></form></body></html>";

// The time now in UTC, the proxy's time zone in these tests, as it writes it into its data files.
std::string utc_time_text() {
    std::time_t now = std::time(nullptr);
    std::tm parts{};
    gmtime_r(&now, &parts);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &parts);
    std::string written = text;
    // The text is 19 characters long and index 11 is the first digit of the hour, so 07:08:09 is
    // written with a blank in place of the 0. A blank sorts before any digit, so comparing two
    // such texts as strings still compares the times.
    if (written[11] == '0') written[11] = ' ';  // the hour is padded with a blank
    return written;
}

// A proxy with a Form Filler that learns and fills for every page, in front of sites whose
// pages hold forms; what the forms send is answered with a short text.
class FormFilling : public ::testing::Test {
protected:
    FormFilling()
        : sites_([](const SiteRequest& request) {
              // Submissions are recognised first, by a search through the whole target; whatever
              // matches neither this nor post.html gets the GET form, on any host.
              if (request.target.find("/go") != std::string::npos || request.target.find("/send") != std::string::npos)
                  return ok_response("text/plain", "thanks");
              if (request.target.find("post.html") != std::string::npos) return ok_response("text/html", kPostPage);
              return ok_response("text/html", kFormPage);
          }) {}

    void SetUp() override {
        // Must be set before start(), since the process takes its environment when it is launched;
        // the times in the data file are compared with UTC text later.
        proxy_.add_environment("TZ=UTC");
        ASSERT_TRUE(route_to_sites(proxy_, sites_,
                                   "type = Form Filler\r\nname = Forms\r\nenabled = true\r\ninclude = *\r\nauto = true\r\n\r\n"));
        ASSERT_TRUE(proxy_.start()) << proxy_.process().stderr_text();
    }

    // One request on a connection of its own; the whole answer.
    std::string send(const std::string& request) {
        Connection c;
        EXPECT_TRUE(c.connect(proxy_.port()));
        EXPECT_TRUE(c.send(request));
        return c.receive_response(20000);
    }
    std::string page(const std::string& url) {
        return message_body(send("GET " + url + " HTTP/1.1\r\nHost: x\r\n\r\n"));
    }
    std::string submit(const std::string& url, const std::string& referrer) {
        return message_body(send("GET " + url + " HTTP/1.1\r\nHost: x\r\nReferer: " + referrer + "\r\n\r\n"));
    }
    std::string post(const std::string& url, const std::string& referrer, const std::string& body) {
        return message_body(send("POST " + url + " HTTP/1.1\r\nHost: x\r\nReferer: " + referrer +
                                 "\r\nContent-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
                                 std::to_string(body.size()) + "\r\n\r\n" + body));
    }

    // Members are destroyed in reverse order, so the proxy goes away before the sites it forwards
    // to.
    SiteOrigin sites_;
    VeskInstance proxy_;
};

TEST_F(FormFilling, AValueSentFromAPageFillsThatPageAlone) {
    // Taken before the first request, so no time that the proxy saves in this test can be earlier.
    const std::string before = utc_time_text();
    const std::string filled = "<html><body><form action=/go><input name=q value=\"hello\"></form></body></html>";
    EXPECT_EQ(page("http://www.site.test/form.html"), kFormPage);
    page("http://www.site.test/other.html");
    page("http://www.else.test/form.html");
    EXPECT_EQ(submit("http://www.site.test/go?q=hello", "http://www.site.test/form.html"), "thanks");
    EXPECT_EQ(page("http://www.site.test/form.html"), filled);
    EXPECT_EQ(page("http://www.site.test/form.html?again=1"), filled) << "the query is not part of the page";
    EXPECT_EQ(page("http://www.site.test/other.html"), kFormPage) << "another page of the site";
    EXPECT_EQ(page("http://www.else.test/form.html"), kFormPage) << "the same page of another site";

    // The same by POST; the body reaches the site unchanged.
    EXPECT_EQ(page("http://www.site.test/post.html"), kPostPage);
    EXPECT_EQ(post("http://www.site.test/send", "http://www.site.test/post.html", "city=Paris&x=1"), "thanks");
    // back() is the latest request the sites have seen, so this has to be read before the next
    // page is fetched.
    EXPECT_EQ(sites_.requests().back().body, "city=Paris&x=1");
    EXPECT_EQ(page("http://www.site.test/post.html"),
              "<html><body><form method=post action=/send><input name=city value=\"Paris\"></form></body></html>");

    // The data file is read once the proxy has ended, when nothing is still writing to it.
    ASSERT_NE(proxy_.stop(), -1) << "the proxy did not end";
    const std::string after = utc_time_text();
    std::string saved = read_file(proxy_.data_dir() + "/formcache");
    std::smatch times;
    const std::regex shape(
        "user = 127\\.0\\.0\\.1\r\n"
        "page = www\\.site\\.test/form\\.html\r\ntime = (.{19})\r\nwhat = q:hello\r\n"
        "page = www\\.site\\.test/post\\.html\r\ntime = (.{19})\r\nwhat = city:Paris\r\n");
    ASSERT_TRUE(std::regex_match(saved, times, shape)) << saved;
    // Group 0 is the whole match, so the times are groups 1 and 2. Equality is allowed because the
    // texts have a resolution of one second.
    for (int i = 1; i <= 2; ++i) {
        EXPECT_LE(before, times[i].str()) << saved;
        EXPECT_LE(times[i].str(), after) << saved;
    }
}

TEST_F(FormFilling, LearnedValuesComeBackAfterARestart) {
    page("http://www.site.test/form.html");
    submit("http://www.site.test/go?q=again", "http://www.site.test/form.html");
    // The same instance is stopped and started, so the value can only come back from what the
    // first run saved.
    ASSERT_NE(proxy_.stop(), -1) << "the proxy did not end";
    ASSERT_TRUE(proxy_.start()) << proxy_.process().stderr_text();
    EXPECT_EQ(page("http://www.site.test/form.html"),
              "<html><body><form action=/go><input name=q value=\"again\"></form></body></html>");
}

}  // namespace
}  // namespace vesk::test
