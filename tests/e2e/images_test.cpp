/*
 * Checks the proxy's image handling from outside: loops of animated GIFs, picture requests that
 * are redirected, and pages whose listed elements are rewritten. Each test writes filter sections,
 * starts the proxy and sends GETs with get(), whose Referer decides which section applies to a
 * picture. The first test has nginx as its origin and reads the log at the end; the others share a
 * fixture with a table of resources keyed by URL. That fixture also tells whether the origin was
 * asked, which separates decisions made on the request from those made on the bytes.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "tests/support/image_fixtures.h"
#include "tests/support/net.h"
#include "tests/support/nginx_server.h"
#include "tests/support/site_origin.h"
#include "tests/support/vesk_instance.h"

namespace vesk::test {
namespace {

// One answer of the sites: its Content-Type and body.
struct Resource {
    std::string type;
    std::string body;
};

std::string status_line(const std::string& response) { return response.substr(0, response.find("\r\n")); }
// Keeps the line break of the last header and drops the blank line, so each header in it is a
// whole line.
std::string head_of(const std::string& response) { return response.substr(0, response.find("\r\n\r\n") + 2); }

// A filters.cfg section that logs, with its type, name and lines.
std::string section(const std::string& type, const std::string& name, const std::string& lines) {
    // Each of the lines must bring its own line break; the one added at the end makes the blank
    // line between sections.
    return "type = " + type + "\r\nname = " + name + "\r\nenabled = true\r\nlogging = true\r\n" + lines + "\r\n";
}

// A GET through the proxy on a connection of its own, with a Referer unless it is empty; the
// whole response.
std::string get(const VeskInstance& vesk, const std::string& url, const std::string& referer) {
    Connection client;
    if (!client.connect(vesk.port())) return "";
    const size_t host_start = url.find("//") + 2;
    std::string head = "GET " + url + " HTTP/1.1\r\nHost: " + url.substr(host_start, url.find('/', host_start) - host_start) +
                       "\r\n";
    if (!referer.empty()) head += "Referer: " + referer + "\r\n";
    // The added line break is the blank line that ends the head. Each failure returns "", which no
    // status check of a caller accepts.
    if (!client.send(head + "\r\n")) return "";
    return client.receive_response(20000);
}

// The animated GIF plays once after the proxy, in the same length; every other answer arrives
// as nginx sent it. One record says that the loop was turned off, and names no field.
TEST(AnimationsThroughTheProxy, OnlyTheLoopOfListedAnimatedGifsIsTurnedOff) {
    NginxServer nginx;
    const std::string animated = animated_gif();
    // Each row differs from the first in one respect that should keep the loop: the picture, the
    // place of its loop block, the type it is sent with, or the section its Referer selects.
    // Position 8180 is 12 bytes before 8192 and 9000 lies 808 bytes after it, and both pictures
    // are expected back unchanged.
    struct Case {
        const char* what;
        std::string path;
        std::string body;
        std::string referer;
        std::string expected;
    } cases[] = {
        {"the animated GIF", "/anim/animated.gif", animated, "http://www.site.test/a/page.html", without_loop(animated)},
        {"the still GIF", "/anim/still.gif", image_fixture("still.gif"), "http://www.site.test/a/page.html",
         image_fixture("still.gif")},
        {"a loop block across byte 8192", "/anim/border.gif", gif_with_loop_block_at(8180),
         "http://www.site.test/a/page.html", gif_with_loop_block_at(8180)},
        {"a loop block past byte 8192", "/anim/late.gif", gif_with_loop_block_at(9000), "http://www.site.test/a/page.html",
         gif_with_loop_block_at(9000)},
        {"a GIF answered as text/html", "/anim/page.html", animated, "http://www.site.test/a/page.html", animated},
        {"IMAGE/GIF in capitals", "/caps/animated.gif", animated, "http://www.site.test/a/page.html", animated},
        {"a section without src lists", "/plain/animated.gif", animated, "http://www.site.test/nosrc/page.html",
         animated},
    };
    // nginx takes the path without its leading slash, and the same path with the slash makes the
    // URL later, so the two cannot drift apart.
    for (const Case& c : cases) ASSERT_TRUE(nginx.put(c.path.substr(1), c.body)) << c.what;
    // The empty types block removes the mapping by file name, so default_type applies to every
    // file under /caps/, .gif or not.
    ASSERT_TRUE(nginx.start("    location /caps/ { types { } default_type IMAGE/GIF; }\n"));

    VeskInstance vesk;
    vesk.add_config("filter_file = filters.cfg");
    vesk.add_config("crunch_log = true");
    // The section is chosen by the page in include and the picture by src_include. The second
    // section has no src list, which is what its row tests. /caps/ is listed as well, so the
    // picture there is passed because of its type and not for want of an entry.
    ASSERT_TRUE(vesk.put_config_file(
        "filters.cfg",
        section("Animation Filter", "Animations",
                "include = www.site.test/a/\r\nsrc_include = 127.0.0.1/anim/\r\nsrc_include = 127.0.0.1/caps/\r\n") +
            section("Animation Filter", "Without src lists", "include = www.site.test/nosrc/\r\n")));
    ASSERT_TRUE(vesk.start()) << vesk.process().stderr_text();

    for (const Case& c : cases) {
        std::string response = get(vesk, nginx.url(c.path), c.referer);
        EXPECT_EQ(status_line(response), "HTTP/1.1 200 OK") << c.what;
        EXPECT_EQ(response_body(response), c.expected) << c.what;
        // The length is compared with that of the file nginx served, not with the expected body,
        // which shows that the loop is turned off without adding or removing a byte. The answer
        // sent as text/html is left out of this check.
        if (c.path != "/anim/page.html") {
            EXPECT_EQ(header_value(head_of(response), "Content-Length"), std::to_string(c.body.size())) << c.what;
        }
    }
    // The log is read after the end of the proxy, when its records are complete.
    ASSERT_NE(vesk.stop(), -1);
    // The whole list is compared, so this also proves that the six answers passed unchanged left
    // no record.
    EXPECT_EQ(crunch_records(read_file(vesk.log_dir() + "/crunch.log")),
              (std::vector<std::vector<std::string>>{{"user            = 127.0.0.1", "filter          = Animations",
                                                      "resource        = " + nginx.url("/anim/animated.gif"),
                                                      "referrer        = http://www.site.test/a/page.html"}}));
}

// The sites www.site.test, img.site.test, ads.test and other.test answer from the fixtures and
// pages below. Each case has a section of its own, chosen by its page (the Referer for
// pictures, the URL for pages) and its own directory of pictures, so that no block list entry
// of one case answers another.
class ImagesThroughTheProxy : public testing::Test {
protected:
    static std::string filters() {
        // Shared by the page sections that list a whole host; the different include of each keeps
        // them apart.
        const std::string ads = "src_include = ads.test\r\n";
        // Most sections are bound to one directory of pages. "Same site kept" takes every page, so
        // its src_include is what limits it to /k/. The pairs for exact size and for ratio differ
        // in one number, so that one of each pair matches and the other just fails.
        return section("Image Filter", "Listed pictures", "include = www.site.test/r/\r\nsrc_include = img.site.test/r/\r\n") +
               section("Image Filter", "Replaced pictures",
                       "include = www.site.test/replace/\r\nsrc_include = img.site.test/replace/\r\n"
                       "action = replace:http://other.test/blank.gif\r\n") +
               section("Image Filter", "Same site kept",
                       "include = *\r\nkeep_same_domain = true\r\nsrc_include = img.site.test/k/\r\n") +
               section("Image Filter", "Any bytes", "include = www.site.test/w/\r\nsrc_include = img.site.test/w/\r\n") +
               section("Image Filter", "Exact 100x100",
                       "include = www.site.test/exact/\r\nsrc_include = img.site.test/exact/\r\nsize_match = exact\r\n"
                       "size = 100x100\r\n") +
               section("Image Filter", "Exact 100x101",
                       "include = www.site.test/exact101/\r\nsrc_include = img.site.test/exact101/\r\n"
                       "size_match = exact\r\nsize = 100x101\r\n") +
               section("Image Filter", "Minimum 2x2",
                       "include = www.site.test/min/\r\nsrc_include = img.site.test/min/\r\nsize_match = min\r\n"
                       "min_size = 2x2\r\n") +
               section("Image Filter", "Page delete", "include = www.site.test/p/delete/\r\n" + ads) +
               section("Image Filter", "Page replace",
                       "include = www.site.test/p/replace/\r\naction = replace:http://other.test/still.gif\r\n" + ads) +
               section("Image Filter", "Page same site",
                       "include = www.site.test/p/same/\r\nkeep_same_domain = true\r\nsrc_include = *\r\n") +
               section("Image Filter", "Ratio 7.8",
                       "include = www.site.test/p/ratio78/\r\nsize_match = min\r\nmin_size = 400x50\r\n"
                       "min_ratio = 7.8\r\n" + ads) +
               section("Image Filter", "Ratio 7.81",
                       "include = www.site.test/p/ratio781/\r\nsize_match = min\r\nmin_size = 400x50\r\n"
                       "min_ratio = 7.81\r\n" + ads) +
               section("Image Filter", "Maps kept",
                       "include = www.site.test/m/\r\nkeep_maps = true\r\nsrc_include = ads.test/m/\r\n");
    }

    static std::map<std::string, Resource> resources() {
        std::map<std::string, Resource> served;
        // Some of these are expected to be redirected and yet exist here, so that a proxy which
        // wrongly passes one gets a real picture and a clear 200, not a 404 that could have other
        // causes.
        for (const char* url : {"http://img.site.test/r/gif/ad.gif", "http://img.site.test/r/swf/movie.swf",
                                "http://img.site.test/k/1/a.gif", "http://img.site.test/m/map/a.gif",
                                "http://ads.test/m/spared/a.gif", "http://ads.test/m/other/a.gif"}) {
            served[url] = {"image/gif", image_fixture("still.gif")};
        }
        // Same host as the listed pictures but outside /r/, so it shows that the path of
        // src_include counts.
        served["http://img.site.test/r4/ok.gif"] = {"image/gif", image_fixture("still.gif")};
        served["http://img.site.test/w/picture.png"] = {"image/png", image_fixture("picture.png")};
        // The same JPEG is served under two directories, one for the section with its true size of
        // 100x100 and one for 100x101.
        served["http://img.site.test/exact/baseline.jpg"] = {"image/jpeg", image_fixture("baseline.jpg")};
        served["http://img.site.test/exact/p/progressive.jpg"] = {"image/jpeg", image_fixture("progressive.jpg")};
        served["http://img.site.test/exact101/baseline.jpg"] = {"image/jpeg", image_fixture("baseline.jpg")};
        served["http://img.site.test/min/picture.png"] = {"image/png", image_fixture("picture.png")};
        for (const auto& [url, page] : pages()) served[url] = {"text/html", page};
        // Kept out of pages() because it has a test of its own: fetching it changes how later
        // pictures are treated.
        served["http://www.site.test/m/map.html"] = {
            "text/html", "<img src=\"http://ads.test/m/map.gif\" usemap=\"#m\"><map name=m></map>"};
        return served;
    }

    // The directory after /p/ picks the section for each page. The script page has one script
    // listed by its src and one that merely names a listed URL in its text. The flash page nests
    // an embed in an object, and the listed address stands on the inner one alone.
    static std::map<std::string, std::string> pages() {
        return {
            {"http://www.site.test/p/delete/img.html",
             "<p><img src=\"http://ads.test/a.gif\" alt=ad></p>"
             "<a href=\"http://ads.test/go\"><img src=\"/pic.jpg\" width=88></a>"},
            {"http://www.site.test/p/delete/frame.html", "<iframe src=\"http://ads.test/frame\" width=300></iframe>"},
            {"http://www.site.test/p/delete/script.html",
             "<p>a</p><script src=\"http://ads.test/ad.js\">document.write('x');</script><p>b</p>"
             "<script>var banner = \"http://ads.test/b.gif\";</script>"},
            {"http://www.site.test/p/replace/flash.html",
             "<object classid=\"clsid:D27CDB6E-AE6D-11cf-96B8-444553540000\" width=468 height=60>"
             "<param name=quality value=high><embed src=\"http://ads.test/m.swf\"></embed></object><p>after</p>"},
            {"http://www.site.test/p/same/img.html",
             "<img src=\"http://img.site.test/a.gif\"><img src=\"http://ads.test/b.gif\">"},
            {"http://www.site.test/p/ratio78/img.html", "<img src=\"http://ads.test/b.gif\" width=468 height=60>"},
            {"http://www.site.test/p/ratio781/img.html", "<img src=\"http://ads.test/b.gif\" width=468 height=60>"},
        };
    }

    void SetUp() override {
        vesk_.add_config("crunch_log = true");
        // Points at the web root in the source tree, so link.gif comes from there and can be
        // compared with the file itself.
        vesk_.add_config(std::string("http_root_dir = ") + VESK_SOURCE_DIR + "/httproot");
        // The sections have to be in place before start(), as do the settings above.
        ASSERT_TRUE(route_to_sites(vesk_, sites_, filters()));
        ASSERT_TRUE(vesk_.start()) << vesk_.process().stderr_text();
    }

    // The answer of the sites to a request: the resource of its URL, else 404.
    static std::string answer(const std::map<std::string, Resource>& resources, const SiteRequest& request) {
        // A proxied request carries the whole URL as its target, so host and path are matched
        // together and the same path on two hosts stays apart.
        auto found = resources.find(request.target);
        if (found == resources.end()) return "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n";
        return ok_response(found->second.type, found->second.body);
    }

    // Searches everything the sites have seen since the fixture was made, so a URL asked for twice
    // in one test could not be told apart; each case uses a URL of its own.
    bool sites_were_asked_for(const std::string& url) {
        for (const SiteRequest& request : sites_.requests()) {
            if (request.target == url) return true;
        }
        return false;
    }

    // The proxy's own URL of a name.
    std::string own(const std::string& name) const { return "http://127.0.0.1:" + std::to_string(vesk_.port()) + "/" + name; }

    // Declared before sites_, whose handler reads it through this: it is filled before a request
    // can arrive and outlives the server. It is const, so no answer can change the next one.
    const std::map<std::string, Resource> resources_ = resources();
    SiteOrigin sites_{[this](const SiteRequest& request) { return answer(resources_, request); }};
    VeskInstance vesk_;
};

// The picture requests of the table, in order: each is either redirected (with the Location
// given) or passed from the origin with the fixture's exact bytes.
TEST_F(ImagesThroughTheProxy, ListedPicturesAreRedirectedByTheirRequestOrTheirBytes) {
    const std::string still = image_fixture("still.gif");
    const std::string page = "http://www.site.test/r/page.html";
    // A redirect with reaches_origin false was decided from the request, by the name or by a
    // replace action. With true, the answer had to come first, as for the .png and the JPEGs whose
    // size is in their bytes. The rows under /k/ vary the Referer alone: same site, other site and
    // none, and only the first spares the picture.
    struct Case {
        const char* what;
        std::string url;
        std::string referer;
        // The Location of a 302; empty when the picture passes.
        std::string location;
        std::string body;
        // Whether the origin was asked for it.
        bool reaches_origin;
    } cases[] = {
        {"a listed .gif", "http://img.site.test/r/gif/ad.gif", page, own("null.gif"), "", false},
        {"a listed .swf", "http://img.site.test/r/swf/movie.swf", page, own("null.swf"), "", false},
        {"an unlisted picture of a listed page", "http://img.site.test/r4/ok.gif", page, "", still, true},
        {"a replacement", "http://img.site.test/replace/ad.gif", "http://www.site.test/replace/page.html",
         "http://other.test/blank.gif", "", false},
        {"a same-site picture is kept", "http://img.site.test/k/1/a.gif", "http://www.site.test/k/page.html", "", still,
         true},
        {"another site's page", "http://img.site.test/k/2/a.gif", "http://other.test/page.html", own("null.gif"), "",
         false},
        {"a request without Referer is never same-site", "http://img.site.test/k/3/a.gif", "", own("null.gif"), "",
         false},
        {"a .png by its bytes, after the origin answered", "http://img.site.test/w/picture.png",
         "http://www.site.test/w/page.html", own("null.gif"), "", true},
        {"exact mode takes the 100x100 JPEG", "http://img.site.test/exact/baseline.jpg",
         "http://www.site.test/exact/page.html", own("null.gif"), "", true},
        {"and the progressive one", "http://img.site.test/exact/p/progressive.jpg",
         "http://www.site.test/exact/page.html", own("null.gif"), "", true},
        {"exact mode with 100x101 passes it", "http://img.site.test/exact101/baseline.jpg",
         "http://www.site.test/exact101/page.html", "", image_fixture("baseline.jpg"), true},
        {"a PNG passes any size test", "http://img.site.test/min/picture.png", "http://www.site.test/min/page.html", "",
         image_fixture("picture.png"), true},
    };
    for (const Case& c : cases) {
        std::string response = get(vesk_, c.url, c.referer);
        // An empty location means that the picture should pass, so its bytes are compared;
        // otherwise the address in the redirect is what counts.
        if (c.location.empty()) {
            EXPECT_EQ(status_line(response), "HTTP/1.1 200 OK") << c.what;
            EXPECT_EQ(response_body(response), c.body) << c.what;
        } else {
            EXPECT_EQ(status_line(response), "HTTP/1.1 302 Moved") << c.what << "\n" << response;
            EXPECT_EQ(header_value(head_of(response), "Location"), c.location) << c.what;
        }
        // Asked after the answer has arrived, when a forwarded request must already be in the
        // sites' record.
        EXPECT_EQ(sites_were_asked_for(c.url), c.reaches_origin) << c.what;
    }
}

TEST_F(ImagesThroughTheProxy, PagesLoseTheirListedPicturesFramesMoviesAndScripts) {
    // A deleted picture keeps its tag with a new src and a size of 1 by 1. Its alt text survives,
    // which is the difference to deleted_img, while an old width such as 88 is dropped.
    const std::string null_img = "<img src=\"" + own("null.gif") + "\" alt=ad width=\"1\" height=\"1\" border=\"0\">";
    const std::string deleted_img = "<img src=\"" + own("null.gif") + "\" width=\"1\" height=\"1\" border=\"0\">";
    // The picture pic.jpg is not on the list, but its link leads to a listed host, so it goes too,
    // and link.gif is added before the link closes. A script with a listed src vanishes whole; one
    // that only names such a URL is emptied. For the ratio, 468 / 60 is exactly 7.8: a minimum of
    // 7.8 takes the picture, 7.81 leaves it.
    const std::map<std::string, std::string> expected{
        {"http://www.site.test/p/delete/img.html",
         "<p>" + null_img + "</p><a href=\"http://ads.test/go\">" + deleted_img + "<img src=\"" + own("link.gif") +
             "\" border=0></a>"},
        {"http://www.site.test/p/delete/frame.html",
         "<iframe src=\"" + own("null.html") + "\" frameborder=\"0\"></iframe>"},
        {"http://www.site.test/p/delete/script.html", "<p>a</p><p>b</p><script></script>"},
        {"http://www.site.test/p/replace/flash.html", "<img src=\"http://other.test/still.gif\"><p>after</p>"},
        {"http://www.site.test/p/same/img.html", "<img src=\"http://img.site.test/a.gif\">" + deleted_img},
        {"http://www.site.test/p/ratio78/img.html", deleted_img},
        {"http://www.site.test/p/ratio781/img.html", "<img src=\"http://ads.test/b.gif\" width=468 height=60>"},
    };
    // No Referer is sent, since a page is matched by its own URL.
    for (const auto& [url, page] : expected) {
        std::string response = get(vesk_, url, "");
        EXPECT_EQ(status_line(response), "HTTP/1.1 200 OK") << url;
        EXPECT_EQ(response_body(response), page) << url;
    }
    // The stand-ins the pages now name are the proxy's own: link.gif from its web root.
    std::string link = get(vesk_, own("link.gif"), "");
    EXPECT_EQ(status_line(link), "HTTP/1.1 200 OK");
    // Compares the bytes, so an error page sent with status 200 would not pass for the picture.
    EXPECT_EQ(response_body(link), read_file(std::string(VESK_SOURCE_DIR) + "/httproot/link.gif"));
    for (const char* name : {"null.gif", "null.html"}) {
        EXPECT_EQ(status_line(get(vesk_, own(name), "")), "HTTP/1.1 200 OK") << name;
    }
}

// Once a page with an image map was seen, the pictures it asks for are spared by the request
// and raw stages; pictures of other pages are not.
TEST_F(ImagesThroughTheProxy, AMapPageSparesThePicturesItAsksForLater) {
    // Must be fetched before the pictures: the proxy learns from its content that it holds a map.
    // Its own picture is on the list as well and still stays as it was.
    const std::string map_page = "http://www.site.test/m/map.html";
    std::string page = get(vesk_, map_page, "");
    EXPECT_EQ(response_body(page), "<img src=\"http://ads.test/m/map.gif\" usemap=\"#m\"><map name=m></map>");

    std::string spared = get(vesk_, "http://ads.test/m/spared/a.gif", map_page);
    EXPECT_EQ(status_line(spared), "HTTP/1.1 200 OK");
    EXPECT_EQ(response_body(spared), image_fixture("still.gif"));
    // Same section, same listed host and same bytes behind the URL as the spared one; what differs
    // is the Referer, a page that was never fetched. So the 302 shows that the exception belongs
    // to the page with the map and not to the whole directory.
    std::string other = get(vesk_, "http://ads.test/m/other/a.gif", "http://www.site.test/m/other.html");
    EXPECT_EQ(status_line(other), "HTTP/1.1 302 Moved");
    EXPECT_EQ(header_value(head_of(other), "Location"), own("null.gif"));
}

}  // namespace
}  // namespace vesk::test
