/*
 * Drives a running proxy from both ends: a client connection sends requests, and an in-process
 * origin answers them with canned responses. A test registers answers, calls start(), which writes
 * the configuration with the origin's address in it, and then get(), which returns the raw bytes
 * that came back. What reached the client is compared with the URLs that reached the origin, so a
 * block made before forwarding can be told from one made after the answer came. The category cache
 * and crunch log are read after stop().
 */
#include <gtest/gtest.h>

#include <chrono>
#include <algorithm>
#include <filesystem>
#include <map>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

#include "tests/support/net.h"
#include "tests/support/temp_dir.h"
#include "tests/support/vesk_instance.h"

namespace vesk::test {
namespace {

// The upstream of the test's hosts (www.site.test, other.test, ...): answers each request with
// what the test put under its absolute URL (a 404 otherwise), up to ten requests per
// connection, and records the URLs it was asked for.
class PageOrigin {
public:
    PageOrigin() : origin_([this](Connection& c) { serve(c); }) {}

    // The text is sent as it stands, so it must be a complete HTTP answer. A second put for the
    // same URL replaces the first.
    void put(const std::string& url, const std::string& answer) {
        std::lock_guard<std::mutex> guard(lock_);
        answers_[url] = answer;
    }
    std::vector<std::string> requested() {
        std::lock_guard<std::mutex> guard(lock_);
        return requested_;
    }
    std::string address() const { return "127.0.0.1:" + std::to_string(origin_.port()); }

private:
    void serve(Connection& c) {
        for (int i = 0; i < 10; ++i) {
            std::string head = c.receive_until("\r\n\r\n", 10000);
            if (head.find("\r\n\r\n") == std::string::npos) return;
            size_t start = head.find(' ') + 1;
            std::string url = head.substr(start, head.find(' ', start) - start);
            std::string answer = "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n";
            {
                // The inner block limits the lock to the lookup; the answer is copied out, so a
                // slow send does not hold up put() or requested().
                std::lock_guard<std::mutex> guard(lock_);
                requested_.push_back(url);
                auto found = answers_.find(url);
                if (found != answers_.end()) answer = found->second;
            }
            if (!c.send(answer)) return;
        }
    }

    std::mutex lock_;
    std::map<std::string, std::string> answers_;
    std::vector<std::string> requested_;
    // Declared last: it is built after the members its handler uses and destroyed before them.
    ScriptedOrigin origin_;
};

// extra_headers goes in unchanged ahead of Content-Length, so a header passed in it must bring its
// own \r\n. The length comes from the body: "GIF89a" gives 6.
std::string answer(const std::string& content_type, const std::string& body, const std::string& status = "200 OK",
                   const std::string& extra_headers = "") {
    return "HTTP/1.1 " + status + "\r\nContent-Type: " + content_type + "\r\n" + extra_headers +
           "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// A period ends each word pattern, and racis* finds both "racists" and "racism" in the page cases.
// No Adult category is defined here, so the tests that block adult rest on ratings in the answers,
// not on these words.
const char kCategories[] =
    "category = Hate\r\nwords = hate. racis*\r\ndomain = hate.site.test\r\n"
    "category = Gambling\r\nwords = poker. casino. roulette. jackpot. blackjack. croupier. baccarat. wager. "
    "bookmaker. lottery.\r\n";
const char kGamblingWords[] = "poker casino roulette jackpot blackjack croupier baccarat wager bookmaker lottery";

// The caller's lines must end in \r\n; the extra one added here makes the blank line that closes
// the section, so sections can follow one another.
std::string section(const std::string& type, const std::string& lines, const std::string& include = "*") {
    return "type = " + type + "\r\nname = Test\r\nenabled = true\r\nlogging = true\r\ninclude = " + include + "\r\n" +
           lines + "\r\n";
}

// A proxy whose sites are served by a PageOrigin, with the categories above, a crunch log and
// the filters of the test.
class Categories : public ::testing::Test {
protected:
    // Returns void because gtest's ASSERT macros require it; a failed one leaves this function,
    // not the calling test. The files are written before the proxy starts.
    void start(const std::string& filters_cfg, const std::string& categories_cfg = kCategories) {
        ASSERT_TRUE(proxy_.put_config_file("filters.cfg", filters_cfg));
        ASSERT_TRUE(proxy_.put_config_file("categories.cfg", categories_cfg));
        // Routes site.test with its subdomains and other.test to the origin, so invented host
        // names can be used. It is built here because the origin's port is known only at run time.
        ASSERT_TRUE(proxy_.put_config_file("proxies.cfg", "name = Sites\r\ninclude = site.test\r\ninclude = other.test\r\n"
                                                          "proxy = " + origin_.address() + "\r\ndirect = false\r\n\r\n"));
        proxy_.add_config("filter_file = filters.cfg");
        proxy_.add_config("category_file = categories.cfg");
        proxy_.add_config("proxy_file = proxies.cfg");
        proxy_.add_config("crunch_log = true");
        ASSERT_TRUE(proxy_.start()) << proxy_.process().stderr_text();
    }

    // The whole answer to a GET of the URL on a connection of its own; "" when the proxy
    // closed the connection without a byte.
    std::string get(const std::string& url, const std::string& referer = "") {
        Connection c;
        EXPECT_TRUE(c.connect(proxy_.port()));
        std::string head = "GET " + url + " HTTP/1.1\r\nHost: " + host_of(url) + "\r\n";
        if (!referer.empty()) head += "Referer: " + referer + "\r\n";
        EXPECT_TRUE(c.send(head + "\r\n"));
        return c.receive_response(20000);
    }

    static std::string host_of(const std::string& url) {
        size_t start = url.find("//") + 2;
        return url.substr(start, url.find('/', start) - start);
    }

    // A name the proxy serves itself, as the filters write it into pages.
    std::string own(const std::string& name) const { return "http://127.0.0.1:" + std::to_string(proxy_.port()) + "/" + name; }

    std::string category_cache() const { return read_file(proxy_.data_dir() + "/categorycache"); }

    // Stands before proxy_ so that it outlives it: members are destroyed in reverse order.
    PageOrigin origin_;
    VeskInstance proxy_;
};

// The head of a raw answer, and its body with a chunked coding undone.
std::string head_of(const std::string& response) { return response.substr(0, response.find("\r\n\r\n") + 4); }

struct PageCase {
    const char* what;
    std::string filters_cfg;
    std::string url;
    std::string referer;
    std::string origin_answer;
    // The answer's head and body, "{own}" standing for the proxy's own address; an empty head
    // when the proxy drops the connection.
    std::string head;
    std::string body;
};

void PrintTo(const PageCase& c, std::ostream* out) { *out << c.what; }

class PageTable : public Categories, public ::testing::WithParamInterface<PageCase> {
protected:
    std::string filled(std::string text) const {
        const std::string mark = "{own}";
        for (size_t at; (at = text.find(mark)) != std::string::npos;) text.replace(at, mark.size(), own(""));
        return text;
    }
};

// A page through the proxy and its filters arrives as the filters made it.
TEST_P(PageTable, TheAnswerIsWhatTheFiltersMadeOfIt) {
    const PageCase& c = GetParam();
    origin_.put(c.url, c.origin_answer);
    start(c.filters_cfg);
    std::string response = get(c.url, c.referer);
    if (c.head.empty()) {
        EXPECT_EQ(response, "") << "the connection is dropped";
    } else {
        EXPECT_EQ(head_of(response), c.head) << response;
        EXPECT_EQ(response_body(response), filled(c.body));
    }
    EXPECT_NE(proxy_.stop(), -1);
}

// Filtering can change a body's length, so a page that went through the filters is sent chunked,
// without the origin's Content-Length. Tests use this head to tell it from a page passed on
// untouched.
const char kChunkedPage[] = "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nConnection: Keep-Alive\r\n"
                            "Transfer-Encoding: Chunked\r\n\r\n";

std::string highlighted(const std::string& word) {
    return "<span style=\"{color:red;background-color:yellow;}\">" + word + "</span>";
}

const std::string kFlashObject =
    "<object classid=\"clsid:d27cdb6e-ae6d-11cf-96b8-444553540000\"><param name=movie value=\"/ads/a.swf\">"
    "<embed src=\"/ads/a.swf\"></object>";

const std::string kWikiScript = "if (window.top != window) window.top.location = window.location;\nvar done = 1;\n";

INSTANTIATE_TEST_SUITE_P(
    Pages, PageTable,
    testing::Values(
        PageCase{"censor", section("Content Filter", "mode = censor\r\ncategory = hate\r\n"),
                 "http://www.site.test/page.html", "",
                 answer("text/html", "<html><title>hate</title><body><p>No hate, racists.</p></body></html>"),
                 kChunkedPage, "<html><title>hate</title><body><p>No ****, *******.</p></body></html>"},
        PageCase{"highlight", section("Content Filter", "mode = highlight\r\ncategory = hate\r\n"),
                 "http://www.site.test/page.html", "",
                 answer("text/html", "<body><p>hate and racism</p><script>hate</script></body>"), kChunkedPage,
                 "<body><p>" + highlighted("hate") + " and " + highlighted("racism") +
                     "</p><script>hate</script></body>\r\n<br><hr>\r\n<center>\r\n<table summary=\"Word counts\" "
                     "style=\"{border-style:none;color:black;background-color:#F8F8F8;font-family:arial;"
                     "font-style:normal;font-weight:normal;font-size:9pt;}\">\r\n<tr><th align=\"center\" colspan=2 "
                     "bgcolor=#F0F0F0>Filter &ldquo;Test&rdquo; summary</th></tr>\r\n<tr><td align=\"left\" "
                     "width=110><font color=\"black\">hate</font></td><td align=\"right\" width=30><font "
                     "color=\"black\">1</font></td></tr>\r\n<tr><td align=\"left\" width=110><font color=\"black\">"
                     "racis*</font></td><td align=\"right\" width=30><font color=\"black\">1</font></td></tr>\r\n"
                     "</table>\r\n</center><br><br>\r\n\r\n"},
        PageCase{"content types in a page",
                 section("Content Type Filter", "content_type = image/gif\r\ncontent_type = text/javascript\r\n"
                                                "content_type = application/x-shockwave-flash\r\n"),
                 "http://www.site.test/page.html", "",
                 answer("text/html", "<p><img src=\"/a.gif\"><img src=\"/b.jpg\"><script src=\"/ads.js\"></script>" +
                                         kFlashObject + "</p>"),
                 kChunkedPage, "<p><img src=\"{own}null.gif\"><img src=\"/b.jpg\"></script></p>"},
        PageCase{"an archive whatever its type says", section("File Type Filter", "block_archives = true\r\n"),
                 "http://www.site.test/download", "", answer("text/plain", "\x1f\x8b\x08\x00" + std::string(60, 'z')),
                 "", ""},
        PageCase{"a picture by its URL", section("File Type Filter", "block_images = true\r\n"),
                 "http://www.site.test/banner.gif", "", answer("application/octet-stream", "GIF89a"), "", ""},
        PageCase{"a picture for another site's page",
                 section("File Type Filter", "content_type = image/*\r\nkeep_same_domain = true\r\n"),
                 "http://img.site.test/a.png", "http://other.test/page.html", answer("image/png", "png bytes"), "", ""},
        PageCase{"a picture for the site's own page",
                 section("File Type Filter", "content_type = image/*\r\nkeep_same_domain = true\r\n"),
                 "http://img.site.test/a.png", "http://www.site.test/page.html", answer("image/png", "png bytes"),
                 "HTTP/1.1 200 OK\r\nContent-Type: image/png\r\nContent-Length: 9\r\nConnection: Keep-Alive\r\n\r\n",
                 "png bytes"},
        PageCase{"a wiki's frame breaker", "", "http://wiki.site.test/skins/wikibits.js", "",
                 answer("text/javascript", kWikiScript),
                 "HTTP/1.1 200 OK\r\nContent-Type: text/javascript\r\nConnection: Keep-Alive\r\n"
                 "Transfer-Encoding: Chunked\r\n\r\n",
                 "if (window.top != window) ;\nvar done = 1;\n"},
        PageCase{"another script", "", "http://wiki.site.test/skins/other.js", "",
                 answer("text/javascript", kWikiScript),
                 "HTTP/1.1 200 OK\r\nContent-Type: text/javascript\r\nContent-Length: " +
                     std::to_string(kWikiScript.size()) + "\r\nConnection: Keep-Alive\r\n\r\n",
                 kWikiScript},
        PageCase{"a 404 page", section("Content Filter", "mode = censor\r\ncategory = hate\r\n"),
                 "http://www.site.test/missing.html", "",
                 answer("text/html", "<body>hate</body>", "404 Not Found"),
                 "HTTP/1.1 404 Not Found\r\nContent-Type: text/html\r\nContent-Length: 17\r\n"
                 "Connection: Keep-Alive\r\n\r\n",
                 "<body>hate</body>"}));

// The mark covers the whole host: the second page lies in another directory and carries no label,
// yet is refused.
TEST_F(Categories, APicsLabelledPageIsClosedAndItsHostStaysClosed) {
    const std::string label = "(PICS-1.1 \"http://www.icra.org/ratingsv02.html\" l r (la 1))";
    origin_.put("http://www.site.test/labelled/page.html",
                answer("text/html", "<p>hello</p>", "200 OK", "PICS-Label: " + label + "\r\n"));
    origin_.put("http://www.site.test/other/next.html", answer("text/html", "<p>next</p>"));
    start(section("Content Filter", "category = adult\r\n"));
    EXPECT_EQ(get("http://www.site.test/labelled/page.html"), "") << "closed once the label was read";
    EXPECT_EQ(get("http://www.site.test/other/next.html"), "") << "closed at the request head";
    // The second URL is missing from the list, which proves it was refused before anything was
    // sent upstream.
    EXPECT_EQ(origin_.requested(), std::vector<std::string>{"http://www.site.test/labelled/page.html"});
    ASSERT_NE(proxy_.stop(), -1);
    const std::string cached = category_cache();
    EXPECT_TRUE(cached.starts_with("www.site.test: Adult @")) << cached;
    EXPECT_EQ(std::count(cached.begin(), cached.end(), '\n'), 1) << cached;
    std::string crunch = read_file(proxy_.log_dir() + "/crunch.log");
    // The blank line straight after "blocked" shows that the entry has no comment line; a block
    // list hit has "Cached block" there, as AScoredPageBlocksItsDirectory expects.
    EXPECT_NE(crunch.find("resource        = http://www.site.test/other/next.html\r\nblocked\r\n\r\n"),
              std::string::npos)
        << "blocked by the filter, not from the block list: " << crunch;
}

// Here the rating sits in the body, not in the head: the first page still arrives whole, and the
// mark takes effect with the next request to the host.
TEST_F(Categories, AMatureMetaRatingMarksTheHost) {
    const std::string page = "<html><head><meta name=\"rating\" content=\"mature\"></head><body>hi</body></html>";
    origin_.put("http://www.site.test/page.html", answer("text/html", page));
    origin_.put("http://www.site.test/next.html", answer("text/html", "<p>next</p>"));
    start(section("Content Filter", "category = adult\r\n"));
    std::string first = get("http://www.site.test/page.html");
    EXPECT_EQ(head_of(first), kChunkedPage);
    EXPECT_EQ(response_body(first), page) << "the page was read before the meta tag";
    EXPECT_EQ(get("http://www.site.test/next.html"), "");
    EXPECT_EQ(origin_.requested(), std::vector<std::string>{"http://www.site.test/page.html"});
    ASSERT_NE(proxy_.stop(), -1);
    EXPECT_TRUE(category_cache().starts_with("www.site.test: Adult @")) << category_cache();
}

TEST_F(Categories, AScoredPageBlocksItsDirectory) {
    origin_.put("http://www.site.test/sub/page.html", answer("text/html", std::string("<p>") + kGamblingWords + "</p>"));
    // Shares the letters "/sub" with the blocked directory but lies outside it, so a prefix match
    // that forgot the closing slash would show up here.
    origin_.put("http://www.site.test/subx.gif", answer("image/gif", "GIF89a"));
    origin_.put("http://www.site.test/sub/q.gif", answer("image/gif", "GIF89a"));
    start(section("Content Filter", "category = gambling\r\n", "www.site.test/sub/"));
    EXPECT_EQ(get("http://www.site.test/sub/page.html"), "");
    EXPECT_EQ(get("http://www.site.test/sub/q.gif"), "") << "answered from the block list";
    std::string other = get("http://www.site.test/subx.gif");
    EXPECT_EQ(other.substr(0, other.find("\r\n")), "HTTP/1.1 200 OK") << other;
    EXPECT_EQ(origin_.requested(),
              (std::vector<std::string>{"http://www.site.test/sub/page.html", "http://www.site.test/subx.gif"}));
    ASSERT_NE(proxy_.stop(), -1);
    std::string crunch = read_file(proxy_.log_dir() + "/crunch.log");
    EXPECT_NE(crunch.find("resource        = http://www.site.test/sub/q.gif\r\nblocked\r\ncomment         = Cached block"),
              std::string::npos)
        << crunch;
}

// The filters checksum of the state file.
std::string filters_checksum(const std::string& state) {
    // Gives the text between the key and the end of its line, or "" when the key is absent.
    size_t at = state.find("filters_checksum=");
    if (at == std::string::npos) return "";
    at += std::string("filters_checksum=").size();
    return state.substr(at, state.find_first_of("\r\n", at) - at);
}

TEST_F(Categories, AnEditedCategoriesFileIsLoadedAgain) {
    origin_.put("http://news.site.test/", answer("text/html", "<p>news</p>"));
    // At first the list names hate.site.test alone, so the news page passes, filtered but not
    // blocked.
    start(section("Content Filter", "category = hate\r\n"), "category = Hate\r\ndomain = hate.site.test\r\n");
    EXPECT_EQ(head_of(get("http://news.site.test/")), kChunkedPage);
    std::string state = read_file(proxy_.data_dir() + "/state");
    std::string before = filters_checksum(state);
    // An empty value would let the checksum comparison at the end pass for the wrong reason.
    ASSERT_FALSE(before.empty()) << state;

    const std::string path = proxy_.config_file("categories.cfg");
    // Taken before the rewrite, so the five seconds are added to the time the file had when the
    // proxy loaded it.
    auto seen = std::filesystem::last_write_time(path);
    ASSERT_TRUE(proxy_.put_config_file("categories.cfg", "category = Hate\r\ndomain = news.site.test\r\n"));
    // The watcher compares times to the second: the edit is dated later than what it saw.
    std::filesystem::last_write_time(path, seen + std::chrono::seconds(5));
    ASSERT_TRUE(proxy_.wait_for_log("Reloading server configuration", 20000)) << proxy_.main_log();
    // The log line announces the reload; waiting for the port as well keeps get() from connecting
    // before the listener is ready.
    ASSERT_TRUE(wait_for_port(proxy_.port()));
    EXPECT_EQ(get("http://news.site.test/"), "") << "the host is now of a listed category";
    // filters.cfg was not touched, so a changed checksum shows that categories.cfg counts towards
    // it.
    EXPECT_NE(filters_checksum(read_file(proxy_.data_dir() + "/state")), before);
    EXPECT_NE(proxy_.stop(), -1);
}

}  // namespace
}  // namespace vesk::test
