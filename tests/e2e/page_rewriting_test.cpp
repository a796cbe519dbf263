/*
 * Runs a table of small HTML pages through a running proxy instance and compares what the client
 * receives with the expected rewritten page, character for character. The table drives everything:
 * each row yields a page served by a local origin, a filter section in the generated
 * configuration, one client request and one comparison. The proxy reaches the origin through a
 * catch-all upstream entry, so the origin must be listening before the configuration is written,
 * and the configuration must exist before the proxy starts. Bodies are unchunked before the
 * comparison.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "filters/search_engines.h"
#include "tests/support/net.h"
#include "tests/support/vesk_instance.h"

namespace vesk::test {
namespace {

// The pages of the table below, served as HTML by URL to the proxy, which reaches this origin
// as its upstream proxy (so the request line names the URL in full).
class PageOrigin {
public:
    explicit PageOrigin(std::map<std::string, std::string> pages)
        : pages_(std::move(pages)), origin_([this](Connection& c) { serve(c); }) {}

    std::string address() const { return "127.0.0.1:" + std::to_string(origin_.port()); }

private:
    // Answers up to 100 requests on one connection, reading heads only, so requests must carry no
    // body. A head that is incomplete after the wait, or a failed send, ends the connection.
    void serve(Connection& c) {
        for (int i = 0; i < 100; ++i) {
            std::string head = c.receive_until("\r\n\r\n", 10000);
            if (head.find("\r\n\r\n") == std::string::npos) return;
            std::string line = head.substr(0, head.find("\r\n"));
            std::string url = line.substr(line.find(' ') + 1, line.rfind(' ') - line.find(' ') - 1);
            auto page = pages_.find(url);
            // An unknown URL still gets status 200, so a wrongly forwarded URL shows up as a body
            // mismatch, not as a status failure.
            std::string body = page == pages_.end() ? "no such page" : page->second;
            if (!c.send("HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: " + std::to_string(body.size()) +
                        "\r\n\r\n" + body)) {
                return;
            }
        }
    }

    // Declared before origin_, so the pages exist before the handler that reads them can run and
    // are destroyed only after the origin is gone.
    std::map<std::string, std::string> pages_;
    ScriptedOrigin origin_;
};

// The body of a raw response, its chunks joined.
std::string body_of(const std::string& response) {
    size_t at = response.find("\r\n\r\n");
    if (at == std::string::npos) return "";
    std::string body = response.substr(at + 4);
    // The cut at at + 2 keeps the CRLF of the last header line, so the header block still consists
    // of complete lines.
    if (lower_copy(header_value(response.substr(0, at + 2), "Transfer-Encoding")).find("chunked") == std::string::npos) {
        return body;
    }
    std::string joined;
    for (size_t chunk = 0;;) {
        size_t line_end = body.find("\r\n", chunk);
        if (line_end == std::string::npos) return joined;
        // strtoul stops at the first character that is no hex digit, so a chunk extension after
        // the size is ignored. An unparsable size reads as 0 and ends the loop like the final
        // chunk.
        unsigned long size = std::strtoul(body.substr(chunk, line_end - chunk).c_str(), nullptr, 16);
        if (size == 0) return joined;
        joined += body.substr(line_end + 2, size);
        // Skips the size line's CRLF, the data and the CRLF after it. In "5\r\nhello\r\n0\r\n",
        // line_end is 1 and the next size line starts at 1 + 2 + 5 + 2 = 10. If the body was cut
        // short, the next find fails and what was joined so far is returned.
        chunk = line_end + 2 + size + 2;
    }
}

std::string repeated(const std::string& text, int times) {
    std::string result;
    for (int i = 0; i < times; ++i) result += text;
    return result;
}

// Engine numbers count from 1, hence the - 1 into the table; 0 would index before its start.
// "test" is appended with no separator of its own.
std::string engine_host(int engine) { return "www." + std::string(kSearchEngineSites[engine - 1].host_fragment) + "test"; }
std::string redirect_link(int engine, const std::string& rest) {
    return std::string(kSearchEngineSites[engine - 1].redirect_prefix) + "test" + rest;
}

struct PageCase {
    const char* what;
    // The section's filter lines after its type, name and switches; the URL is its include.
    std::string type;
    // Each line must end in CRLF, because filters_cfg adds just the blank line that closes the
    // section.
    std::string lines;
    std::string url;
    std::string page;
    std::string expected;
};

std::vector<PageCase> page_cases() {
    // Fifty separate texts, which make "Sponsored" the 51st in its div; that row expects the page
    // unchanged.
    const std::string fifty_texts = repeated("<i>t</i>", 50);
    const std::string long_text(81, 'x');
    // "ad" is found in show('ad') but not in adnetwork(), so the two script rows together pin
    // whole-word matching.
    const std::string script = "string = ad\r\nstring = banner\r\n";
    const std::string text = "string = Sponsored\r\n";
    const std::string comment = "string = adnet\r\nstring = adblock\r\n";
    // The setattr name and value contain capitals while the expected page has alt="hello", so that
    // row also checks that both are lowered.
    const std::string tags = "tag = font: strip\r\ntag = div: delete\r\ntag = table: delete\r\n"
                             "tag = img: setattr \"ALT\" \"Hello\"\r\ntag = a: delattr target\r\n";
    // Both engine 2 links start with this. Their expected targets have %3a, %3F and %3D decoded,
    // but %22, %27 and %3C stay escaped: a decoded double quote would end the href early.
    const std::string e2 = redirect_link(2, "/_ylt=A0;_ylu=X3/**");
    // Expected pages are exact, whitespace included: a removed attribute leaves its space in "<a
    // href=x >", and the newline between the adnet marker and </body> goes.
    return {
        {"a script with a signature, its noscript with it", "Script Signature Filter", script,
         "http://www.site.test/script/1",
         "<p>x</p><script type=\"text/javascript\">show('ad');</script>\n<noscript><img src=a.gif></noscript><p>y</p>",
         "<p>x</p><script type=\"text/javascript\"></script><p>y</p>"},
        {"a longer word is no signature", "Script Signature Filter", script, "http://www.site.test/script/2",
         "<script>adnetwork();</script>", "<script>adnetwork();</script>"},
        {"a div with the signature", "Text Signature Filter", text, "http://www.site.test/text/1",
         "<div class=box>a <b>Sponsored</b> link</div><p>after</p>", "<p>after</p>"},
        {"a table with the signature", "Text Signature Filter", text, "http://www.site.test/text/2",
         "<table><tr><td>Sponsored</td></tr></table>z", "z"},
        {"past 50 text tokens", "Text Signature Filter", text, "http://www.site.test/text/3",
         "<div>" + fifty_texts + "Sponsored</div>", "<div>" + fifty_texts + "Sponsored</div>"},
        {"after an 81-character text", "Text Signature Filter", text, "http://www.site.test/text/4",
         "<div>" + long_text + "<b>Sponsored</b></div>", "<div>" + long_text + "<b>Sponsored</b></div>"},
        {"in a nested div", "Text Signature Filter", text, "http://www.site.test/text/5",
         "<div><p>x</p><div>Sponsored</div></div>", "<div><p>x</p></div>"},
        {"begin and end markers", "Comment Signature Filter", comment, "http://www.site.test/comment/1",
         "<!-- begin adnet --><div>x</div><p>in</p><!-- end adnet --><p>after</p>",
         "<!-- begin adnet --><!-- end adnet --><p>after</p>"},
        {"adblock friend holds end", "Comment Signature Filter", comment, "http://www.site.test/comment/2",
         "<!-- adblock friend --><div>x</div>", "<!-- adblock friend --><div>x</div>"},
        {"a marker before the body's end", "Comment Signature Filter", comment, "http://www.site.test/comment/3",
         "<body><p>x</p><!-- adnet -->\n</body></html>", "<body><p>x</p><!-- adnet --></body></html>"},
        {"font stripped", "Tag Filter", tags, "http://www.site.test/tag/1", "<font color=red>red <b>b</b></font>",
         "red <b>b</b>"},
        {"nested divs deleted", "Tag Filter", tags, "http://www.site.test/tag/2", "<div>a<div>b</div>c</div>d", "d"},
        {"an attribute set, lower case", "Tag Filter", tags, "http://www.site.test/tag/3", "<img src=a.gif>",
         "<img src=a.gif alt=\"hello\">"},
        {"an attribute removed", "Tag Filter", tags, "http://www.site.test/tag/4", "<a href=x target=_blank>l</a>",
         "<a href=x >l</a>"},
        {"a stray table end tag", "Tag Filter", tags, "http://www.site.test/tag/5", "<div>a</table>b</div>c",
         "</table>bc"},
        {"engine 1 links and ads", "Search Engine Filter", "delete_ads = true\r\n",
         "http://" + engine_host(1) + "/search?q=1",
         "<a href=\"http://r.test/\" onmousedown=\"return clk(this,1)\">R</a>"
         "<script>function clk(a){i=1}</script><table width=\"25%\" align=\"right\"><tr><td>ad</td></tr></table>"
         "<p class=e>end</p>",
         "<a href=\"http://r.test/\" >R</a><script>function clk(a){return true;i=1}</script>end</p>"},
        {"engine 1 with delete_ads off", "Search Engine Filter", "delete_ads = false\r\n",
         "http://" + engine_host(1) + "/search2?q=2",
         "<table width=\"25%\" align=\"right\" height=9><tr><td>ad</td></tr></table>",
         "<table width=\"25%\" align=\"right\" height=9><tr><td>ad</td></tr></table>"},
        {"engine 2 links and ads", "Search Engine Filter", "delete_ads = true\r\n",
         "http://" + engine_host(2) + "/search?p=1",
         "<a class=yschttl href=\"" + e2 + "http%3a//result.test/a%3Fb%3D1\">R</a>"
         "<a class=yschttl href=\"" + e2 + "http%3a//r.test/?q=%22%27%3C\">Q</a>"
         "<div class=yschspns><div>ad</div></div><p>end</p>",
         "<a class=yschttl href=\"http://result.test/a?b=1\">R</a>"
         "<a class=yschttl href=\"http://r.test/?q=%22%27%3C\">Q</a><p>end</p>"},
        {"engine 3 links and ads", "Search Engine Filter", "delete_ads = true\r\n",
         "http://" + engine_host(3) + "/results?q=1",
         "<a href=\"" + redirect_link(3, "/r?u=http://result.test/?a=1&amp;b=2&amp;&amp;s=1") + "\">R</a>"
         "<div id=ADS_top><div>x</div>y</div><p>end</p>",
         "<a href=\"http://result.test/?a=1&amp;b=2\">R</a><p>end</p>"},
    };
}

// Each case has a section of its own, which takes the case's URL alone.
std::string filters_cfg(const std::vector<PageCase>& cases) {
    std::string text;
    for (size_t i = 0; i < cases.size(); ++i) {
        std::string include = cases[i].url.substr(7);
        include = include.substr(0, include.find('?'));
        text += "type = " + cases[i].type + "\r\nname = Case " + std::to_string(i) +
                "\r\nenabled = true\r\nlogging = true\r\ninclude = " + include + "\r\n" + cases[i].lines + "\r\n";
    }
    return text;
}

TEST(PageRewritingTest, PagesArriveRewrittenByTheirFilters) {
    const std::vector<PageCase> cases = page_cases();
    std::map<std::string, std::string> pages;
    for (const PageCase& c : cases) pages[c.url] = c.page;
    // Created before the proxy because its port goes into proxies.cfg; being declared first, it
    // also outlives the proxy.
    PageOrigin origin(pages);
    VeskInstance vesk;
    vesk.add_config("filter_file = filters.cfg");
    vesk.add_config("proxy_file = proxies.cfg");
    ASSERT_TRUE(vesk.put_config_file("filters.cfg", filters_cfg(cases)));
    // The catch-all include sends the made-up .test hosts to the origin, so no name has to
    // resolve.
    ASSERT_TRUE(vesk.put_config_file(
        "proxies.cfg", "name = Origin\r\ninclude = *\r\nproxy = " + origin.address() + "\r\ndirect = false\r\n\r\n"));
    ASSERT_TRUE(vesk.start()) << vesk.process().stderr_text();

    // One connection carries all the requests, so a response with wrong framing would also upset
    // the cases after it. The 19 rows stay below the origin's limit of 100 per connection.
    Connection client;
    ASSERT_TRUE(client.connect(vesk.port()));
    for (const PageCase& c : cases) {
        std::string host = c.url.substr(7, c.url.find('/', 7) - 7);
        ASSERT_TRUE(client.send("GET " + c.url + " HTTP/1.1\r\nHost: " + host + "\r\n\r\n")) << c.what;
        std::string response = client.receive_response(20000);
        EXPECT_EQ(response.substr(0, response.find("\r\n")), "HTTP/1.1 200 OK") << c.what;
        // A mismatch is recorded and the loop goes on, so one run reports every differing page,
        // whereas a failed send ends the test.
        EXPECT_EQ(body_of(response), c.expected) << c.what;
    }
    EXPECT_NE(vesk.stop(), -1);
}

}  // namespace
}  // namespace vesk::test
