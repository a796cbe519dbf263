/*
 * Feeds one running proxy with broken saved data, odd form values, shell syntax in URLs and
 * awkward file names, then checks its answers and what it left on disk. SetUp writes the junk form
 * cache before the first start, so the proxy has to read it. The single test goes through the
 * three filter types in turn on the same process, and it ends the proxy before looking at the
 * directories and the saved cache. The order of its steps matters, because learned values and
 * grabbed files pile up.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/net.h"
#include "tests/support/site_origin.h"
#include "tests/support/temp_dir.h"
#include "tests/support/vesk_instance.h"

namespace vesk::test {
namespace {

// Without a value attribute, so a page that comes back equal to this text was not filled.
const char kForm[] = "<form action=/go><input name=q></form>";

// A form cache file of junk: broken lines, lines without ":", a NUL, a very long line,
// binary bytes, and one good record.
std::string junk_form_cache() {
    // These broken lines stand under form.html, the page the test asks for later, so a value
    // wrongly taken from them would show in its form.
    std::string text = "user = 127.0.0.1\r\npage = www.site.test/form.html\r\nwhat = nocolon\r\nwhat\r\n= =\r\n";
    // The length is given because the text holds a NUL, at which a plain C string would end: 8
    // characters, the NUL, 17 more and the line break make 28.
    text += std::string("what = q\0x:nul in the name\r\n", 28);
    text += "time = 9999-99-99 99:99:99\r\nwhat = q:too late\r\n";
    text += "page = " + std::string(100000, 'p') + "\r\nwhat = q:long\r\n";
    // Each byte value once, in rising order, so NUL and a lone LF and CR are among them.
    for (int i = 0; i < 256; ++i) text += static_cast<char>(i);
    // The first line break ends the binary line, so that the good record starts on a line of its
    // own.
    text += "\r\nuser = 127.0.0.1\r\npage = www.site.test/kept.html\r\nwhat = q:kept\r\n";
    return text;
}

// One proxy with all three types, a junk form cache, a temporary directory whose path holds a
// blank and a quote, and a grabber directory inside a folder that must stay as it is.
class HostileInput : public ::testing::Test {
protected:
    HostileInput()
        : sites_([](const SiteRequest& request) {
              // The first match decides, and a URL that fits none of the three is a picture; the
              // /grab/ paths rely on that.
              if (request.target.find("/ext/") != std::string::npos) return ok_response("text/plain", "body");
              if (request.target.find("/go") != std::string::npos) return ok_response("text/plain", "sent");
              if (request.target.find(".html") != std::string::npos) return ok_response("text/html", kForm);
              return ok_response("image/png", "picture");
          }) {}

    // Everything here happens before start(), the cache file above all. Of the grabber's path only
    // the outer folder is made; the folder inside it is left to the proxy.
    void SetUp() override {
        ASSERT_TRUE(std::filesystem::create_directories(outer_));
        ASSERT_TRUE(std::filesystem::create_directories(temp_root_));
        ASSERT_TRUE(std::filesystem::create_directories(proxy_.data_dir()));
        ASSERT_TRUE(write_file(proxy_.data_dir() + "/formcache", junk_form_cache()));
        proxy_.add_environment("TMPDIR=" + temp_root_);
        // The external command turns "body" into "BODY", so a capital answer proves that the
        // command ran and its output was used. The grabber covers the whole site but takes image
        // types alone.
        ASSERT_TRUE(route_to_sites(proxy_, sites_,
                                   "type = Form Filler\r\nname = Forms\r\nenabled = true\r\ninclude = *\r\nauto = true\r\n\r\n"
            "type = External Filter\r\nname = Upper\r\nenabled = true\r\ninclude = www.site.test/ext/\r\n"
            "command = tr a-z A-Z\r\n\r\n"
            "type = Media Grabber\r\nname = Grab\r\nenabled = true\r\ninclude = www.site.test\r\n"
            "directory = " + grabbed_ + "\r\ncontent_type = image/*\r\n\r\n"));
        ASSERT_TRUE(proxy_.start()) << proxy_.process().stderr_text();
    }

    std::string send_raw(const std::string& request) {
        Connection c;
        EXPECT_TRUE(c.connect(proxy_.port()));
        EXPECT_TRUE(c.send(request));
        return c.receive_response(30000);
    }
    std::string send(const std::string& target) {
        return send_raw("GET " + target + " HTTP/1.1\r\nHost: www.site.test\r\n\r\n");
    }
    // This and post() only build the text of a request, so that the table of the test can hold it;
    // send_raw() sends it.
    static std::string get(const std::string& path, const std::string& referer) {
        return "GET http://www.site.test" + path + " HTTP/1.1\r\nHost: www.site.test\r\nReferer: " + referer + "\r\n\r\n";
    }
    static std::string post(const std::string& path, const std::string& referer, const std::string& body) {
        return "POST http://www.site.test" + path + " HTTP/1.1\r\nHost: www.site.test\r\nReferer: " + referer +
               "\r\nContent-Type: application/x-www-form-urlencoded\r\nContent-Length: " + std::to_string(body.size()) +
               "\r\n\r\n" + body;
    }
    std::string form_page() { return message_body(send("http://www.site.test/form.html")); }

    // Members are initialised in this order, and the paths below are built from dir_ and from each
    // other, so dir_ has to come first and grabbed_ after outer_.
    TempDir dir_;
    std::string outer_ = dir_.file("outer");
    std::string grabbed_ = outer_ + "/grabbed";
    std::string temp_root_ = dir_.file("temp with ' quote");
    // The file that the shell syntax in the URLs would create if a shell ever ran it.
    std::string marker_ = dir_.file("X");
    SiteOrigin sites_;
    VeskInstance proxy_;
};

TEST_F(HostileInput, NeverCrashesHangsWritesOutsideOrOverwrites) {
    // This record stands last in the junk, so the reader must have got past everything before it.
    EXPECT_EQ(message_body(send("http://www.site.test/kept.html")), "<form action=/go><input name=q value=\"kept\"></form>")
        << "the good record of the junk file";
    EXPECT_EQ(form_page(), kForm) << "nothing of the junk was taken for the form page";

    // Gives q=first&p0=v and so on up to &p9999=v, nearly 79,000 bytes. As a query it is refused
    // with 400, as a posted body it is accepted, and q is learned from it.
    std::string many = "q=first";
    for (int i = 0; i < 10000; ++i) many += "&p" + std::to_string(i) + "=v";
    // The rows share one page and run in order. Those that must teach nothing come first, while
    // the form is still empty, since a learned value would stay and hide their result. The last
    // row then replaces the value of the row before it. The first row's value would decode to a
    // line break and a "what" line of the cache file's own form.
    const struct {
        const char* what;
        std::string request;
        // The status line of the answer and the form page's value afterwards ("" for none).
        const char* status;
        std::string value;
    } learning[] = {
        {"CR LF in a value", get("/go?q=a%0D%0Awhat%20=%20q:forged", "http://www.site.test/form.html"),
         "HTTP/1.1 200 OK", ""},
        {"NUL in a value", get("/go?q=a%00b", "http://www.site.test/form.html"), "HTTP/1.1 200 OK", ""},
        {"CR LF in the referring page", get("/go?q=x", "http://www.site.test/form.html%0D%0A"), "HTTP/1.1 200 OK", ""},
        {"10,000 parameters in a query", get("/go?" + many, "http://www.site.test/form.html"),
         "HTTP/1.1 400 Bad Request", ""},
        {"quotes and markup", get("/go?q=%22%3E%3Cscript%3Ealert(%27x%27)%3C/script%3E", "http://www.site.test/form.html"),
         "HTTP/1.1 200 OK", "&quot;&gt;&lt;script&gt;alert(&apos;x&apos;)&lt;/script&gt;"},
        {"10,000 parameters in a posted form", post("/go", "http://www.site.test/form.html", many), "HTTP/1.1 200 OK",
         "first"},
    };
    for (const auto& c : learning) {
        SCOPED_TRACE(c.what);
        std::string response = send_raw(c.request);
        EXPECT_EQ(response.substr(0, response.find("\r\n")), c.status);
        // Values are given as they appear in the page, with quotes and angle brackets already
        // escaped.
        std::string expected = c.value.empty() ? std::string(kForm)
                                               : "<form action=/go><input name=q value=\"" + c.value + "\"></form>";
        EXPECT_EQ(form_page(), expected);
    }

    // Shell syntax in a URL reaches no shell.
    for (const std::string& path : {"/ext/$(touch%20" + marker_ + ")", "/ext/%60touch%20" + marker_ + "%60",
                                    "/ext/a;touch%20" + marker_, "/ext/a%3Btouch%20" + marker_})
        EXPECT_EQ(message_body(send("http://www.site.test" + path)), "BODY") << path;

    // Grabbed names stay inside the directory, are never hidden and never replace a file.
    const std::string long_name(300, 'n');
    // The second .bashrc asks for a name that is taken by then. The two spellings of the accented
    // name, percent-encoded and raw, are the same bytes once decoded.
    const std::vector<std::string> grabbed_paths = {"/grab/..",           "/grab/%2e%2e",           "/grab/.bashrc",
                                                    "/grab/a%2Fb",        "/grab/" + long_name + ".png",
                                                    "/grab/caf%C3%A9.png", "/grab/caf\xc3\xa9.png", "/grab/.bashrc"};
    for (const std::string& path : grabbed_paths)
        EXPECT_EQ(message_body(send("http://www.site.test" + path)), "picture") << path;

    EXPECT_EQ(message_body(send("http://www.site.test/ext/still-there")), "BODY") << "the proxy still serves";
    ASSERT_NE(proxy_.stop(), -1) << "the proxy did not end";

    // Checked after the proxy has ended, so that a command started late would have had its chance
    // too.
    EXPECT_FALSE(std::filesystem::exists(marker_));
    // A path with ".." or an encoded slash that had been followed would have left a second name
    // here.
    EXPECT_EQ(names_in(outer_), std::set<std::string>{"grabbed"});
    std::set<std::string> names = names_in(grabbed_);
    for (const std::string& name : names) {
        EXPECT_NE(name[0], '.') << name;
        EXPECT_LE(name.size(), 200u) << name;
        EXPECT_TRUE(std::regex_match(name, std::regex("[A-Za-z0-9._-]+"))) << name;
        // Each file holds the whole picture, so a clash of names did not mix or cut two copies.
        EXPECT_EQ(read_file(grabbed_ + "/" + name), "picture") << name;
    }
    EXPECT_TRUE(names.count("_bashrc") == 1 && names.count("_bashrc-1") == 1) << "the second copy took a free name";
    // The name of 300 letters is cut so that its ending survives: 196 letters and the 4 characters
    // of ".png" make the limit of 200.
    EXPECT_EQ(names.count(std::string(196, 'n') + ".png"), 1u);
    // The accented letter is two bytes in UTF-8, and each becomes an underscore. The sum is 2 only
    // if both names exist.
    EXPECT_EQ(names.count("caf__.png") + names.count("caf__-1.png"), 2u);

    // Only lines of the file's own form were written, and nothing forged.
    std::string saved = read_file(proxy_.data_dir() + "/formcache");
    size_t at = 0;
    for (size_t end; (end = saved.find("\r\n", at)) != std::string::npos; at = end + 2) {
        const std::string line = saved.substr(at, end - at);
        // All four keys are 7 characters long with their " = ", so one cut serves for each.
        const std::string key = line.substr(0, 7);
        EXPECT_TRUE(key == "user = " || key == "page = " || key == "time = " || key == "what = ") << line.substr(0, 80);
        // The length of 3 keeps the NUL in the set. A line cannot hold the full line break, at
        // which it was split, but it could hold one half of it.
        EXPECT_EQ(line.find_first_of(std::string("\r\n\0", 3)), std::string::npos) << line.substr(0, 80);
    }
    // The loop leaves at just after the last line break, so a cut last line would make it smaller
    // than the size.
    EXPECT_EQ(at, saved.size()) << "the file ends with a whole line";
    EXPECT_EQ(saved.find("forged"), std::string::npos);
    EXPECT_NE(saved.find("what = q:kept\r\n"), std::string::npos);
}

}  // namespace
}  // namespace vesk::test
