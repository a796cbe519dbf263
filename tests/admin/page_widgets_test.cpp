/*
 * Checks the HTML pieces that the proxy's own pages are put together from: the frame with its
 * menu, the filter and proxy mapping lists, the button bar, and the picture bytes. Most
 * expectations compare exact markup, so a changed blank, attribute or CR LF fails here. The filter
 * tests fill a FilterManager from configuration text through the fixture's load, which holds the
 * manager's lock while it reads; the mapping test adds names to a ProxyManager directly. The
 * functions are then called and their return values examined, with no connection involved.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "admin/builtin_pictures.h"
#include "admin/filter_list.h"
#include "admin/page_frame.h"
#include "admin/proxy_mapping_list.h"
#include "filtering/filter_manager.h"
#include "filters/registration.h"
#include "foundation/io/string_stream.h"
#include "foundation/runtime/timer_service.h"
#include "server/proxy_manager.h"

namespace vesk {
namespace {

// The labels of the menu that the frame of a page marks red.
std::vector<std::string> marked_labels(const std::string& page) {
    std::vector<std::string> labels;
    const std::string mark = "<font color=red>";
    // The search goes on one character past the last hit, so a second mark is found too. Without a
    // mark the vector stays empty, which is what the cases "new-filter" and "/" expect.
    for (size_t at = page.find(mark); at != std::string::npos; at = page.find(mark, at + 1)) {
        const size_t start = at + mark.size();
        // The label runs up to the next '<', so "<font color=red>toggle</font>" gives "toggle".
        labels.push_back(page.substr(start, page.find('<', start) - start));
    }
    return labels;
}

// The page name selects the entry and need not equal its label: "proxies" marks "forwarding" and
// "" marks "home". The name "/" marks nothing, although it is the link of the home entry.
TEST(PageFrame, MarksTheMenuEntryOfThePageOnly) {
    const struct {
        const char* page;
        std::vector<std::string> marked;
    } cases[] = {
        {"", {"home"}},           {"filters", {"filters"}},   {"proxies", {"forwarding"}},
        {"toggle", {"toggle"}},   {"whitelist", {"whitelist"}}, {"reports", {"reports"}},
        {"new-filter", {}},       {"/", {}},                  {"doc/index.html", {"manual"}},
    };
    for (const auto& c : cases) EXPECT_EQ(marked_labels(framed_page("x", c.page)), c.marked) << c.page;
}

TEST(PageFrame, WrapsTheContentBetweenTheMenuAndTheEnd) {
    const std::string page = framed_page("<p>content</p>", "toggle");
    // With position 0, rfind can match only at the very start, so this is a test for a prefix.
    EXPECT_EQ(page.rfind("<html>\r\n<head>\r\n<title>Vesk: Filtering HTTP Proxy</title>\r\n", 0), 0u);
    EXPECT_NE(page.find("&bull;&nbsp;&nbsp;<a href=\"/\"><font face=\"Arial\" size=3>home</font></a><br>\r\n"
                        "&bull;&nbsp;&nbsp;<a href=\"doc/index.html\"><font face=\"Arial\" size=3>manual</font></a>"
                        "<br>\r\n<br>\r\n&bull;&nbsp;&nbsp;<a href=\"toggle\"><font face=\"Arial\" size=3><font "
                        "color=red>toggle</font></font></a><br>\r\n"),
              std::string::npos);
    EXPECT_NE(page.find("<a href=\"search.html\"><font face=\"Arial\" size=3>search</font></a><br>\r\n<br>\r\n"
                        "&bull;&nbsp;&nbsp;<a href=\"logout\"><font face=\"Arial\" size=3>logout</font></a><br>\r\n"
                        "</td></tr></table>\r\n"),
              std::string::npos);
    // The tail includes the content itself, so the comparison also proves that nothing comes
    // between the content and the closing cells.
    const std::string tail = "<tr valign=\"top\">\r\n<td>\r\n<p>content</p><td>\r\n</tr>\r\n</table>\r\n</td>\r\n"
                             "</tr>\r\n</table>\r\n</body>\r\n</html>\r\n";
    EXPECT_EQ(page.substr(page.size() - tail.size()), tail);
    // The label is escaped, "<x>" becoming "&lt;x&gt;", while the link "a&b" goes into the address
    // as it is. The label is red because the page in the last argument is the one linked to.
    EXPECT_EQ(admin_menu_link("a&b", "<x>", "a&b"),
              "&bull;&nbsp;&nbsp;<a href=\"a&b\"><font face=\"Arial\" size=3><font color=red>&lt;x&gt;</font></font>"
              "</a><br>\r\n");
    std::string out = "a";
    append_line("b", out);
    EXPECT_EQ(out, "ab\r\n");
}

TEST(FilterWidgets, StatusPictureLinkAndButtons) {
    // A disabled filter gets the red bullet whatever the second flag says. That flag counts for an
    // enabled filter, which is green when active and yellow outside its day/time range.
    EXPECT_EQ(filter_status_bullet(false, true), "<img border=0 align=\"bottom\" src=\"bullet-red.png\" alt=\"Disabled\">");
    EXPECT_EQ(filter_status_bullet(false, false), filter_status_bullet(false, true));
    EXPECT_EQ(filter_status_bullet(true, true), "<img border=0 align=\"bottom\" src=\"bullet-green.png\" alt=\"Enabled\">");
    EXPECT_EQ(filter_status_bullet(true, false),
              "<img border=0 align=\"bottom\" src=\"bullet-yellow.png\" alt=\"Currently inactive due to specified "
              "day/time range\">");
    // The filter's index becomes "no" in the address and its name is escaped. With both flags set,
    // the second link gains raw=1 and the red bold name.
    EXPECT_EQ(filter_list_link(3, "a<b", false, false), "<a href=\"/filters?no=3\">a&lt;b</a><br>");
    EXPECT_EQ(filter_list_link(0, "Ads", true, true), "<a href=\"/filters?no=0&raw=1\"><font color=red><b>Ads</b></font></a><br>");
    // The argument tells the current mode and the bar offers the other one: "Raw" in form mode,
    // "Form" in raw mode. Both ends of the bar are checked by position, the buttons between them
    // by presence.
    const std::string form_bar = filter_button_bar(false);
    EXPECT_EQ(form_bar.rfind("<input name=\"cmd\" type=\"submit\" value=\"Apply\" title=\"Save changes\">\r\n<input "
                             "name=\"cmd\" type=\"submit\" value=\"Clone\" title=\"Make a copy of this filter\">\r\n",
                             0),
              0u);
    EXPECT_NE(form_bar.find("value=\"Raw\" title=\"Switch to raw mode\">\r\n"), std::string::npos);
    // A browser decodes the entity before it submits the button, so the cmd that comes back is " <
    // " with its blanks.
    EXPECT_NE(form_bar.find("value=\" &lt; \" title=\"Move this filter up\">\r\n"), std::string::npos);
    EXPECT_TRUE(form_bar.ends_with("value=\"&gt;&gt;\" title=\"Move this filter to the bottom of the list\">\r\n"
                                   "<input name=\"cmd\" type=\"submit\" value=\"Help\">\r\n"));
    EXPECT_NE(filter_button_bar(true).find("value=\"Form\" title=\"Switch to form mode\">\r\n"), std::string::npos);
    EXPECT_EQ(filter_type_manual_page("Content Type Filter"), "doc/content-type-filter.html");
}

// A filter manager holding filters with the given names.
class FilterListTest : public testing::Test {
protected:
    // The types are registered before a test body runs, so that load can name one in its sections
    // and filter_type_radios has types to list.
    FilterListTest() { register_all_filter_types(manager_); }

    void load(const std::vector<std::string>& names) {
        std::string text;
        // Each name becomes a section of its own, closed by an empty line. No names give an empty
        // text.
        for (const std::string& name : names) text += "type = Blacklist\r\nname = " + name + "\r\n\r\n";
        ScopedLock guard(manager_.lock());
        StringStream stream(text);
        manager_.read(stream);
    }

    FilterManager manager_;
};

// One manager serves these cases in turn, with longest names of 0, 3, 25, 40 and 50 characters.
// The width starts at 200, is 250 for 25 characters, and is 370 for both 40 and 50.
TEST_F(FilterListTest, TheListIsWideEnoughForTheLongestName) {
    const struct {
        std::vector<std::string> names;
        int width;
    } cases[] = {
        {{}, 200},
        {{"Ads"}, 200},
        {{"Ads", std::string(25, 'n')}, 250},
        {{std::string(40, 'n')}, 370},
        {{std::string(50, 'n'), "x"}, 370},
    };
    for (const auto& c : cases) {
        load(c.names);
        EXPECT_EQ(filter_list_width(manager_), c.width) << c.names.size();
    }
}

TEST_F(FilterListTest, TheListShowsEveryFilterWithItsStatus) {
    load({"On", "Off <x>"});
    {
        // The inner block releases the lock before filter_list_html is called.
        ScopedLock guard(manager_.lock());
        // The sections that load writes say nothing about being enabled, and the second filter
        // shows as disabled, so the first is switched on here to get a green bullet.
        manager_.filter_at(0)->set_enabled(true);
    }
    // The second argument is the index of the selected filter: row 1 has the red bold name, row 0
    // a plain link.
    EXPECT_EQ(filter_list_html(manager_, 1, false),
              "<table border=0 cellspacing=0 cellpadding=0 width=99%>\r\n"
              "<tr valign=\"top\"><td><img border=0 align=\"bottom\" src=\"bullet-green.png\" alt=\"Enabled\">&nbsp;"
              "</td><td><a href=\"/filters?no=0\">On</a><br></td></tr>\r\n"
              "<tr valign=\"top\"><td><img border=0 align=\"bottom\" src=\"bullet-red.png\" alt=\"Disabled\">&nbsp;"
              "</td><td><a href=\"/filters?no=1\"><font color=red><b>Off &lt;x&gt;</b></font></a><br></td></tr>\r\n"
              "</table>\r\n");
    const std::string radios = filter_type_radios(manager_);
    // The search text stops after "type_", which leaves the rest of the generated id open.
    EXPECT_NE(radios.find("\" type=\"radio\" value=\"Blacklist\"><label for=\"type_"), std::string::npos);
    EXPECT_NE(radios.find("\">Blacklist</label> <br>\r\n"), std::string::npos);
}

// A clock that stands still, so no time passes for the timer service during the test.
uint32_t frozen_clock() { return 0; }

TEST(ProxyMappingWidgets, TheListIsWideEnoughForTheLongestName) {
    // The manager keeps to this service through a pointer, so the service is declared first and
    // destroyed last.
    TimerService timers(frozen_clock, false);
    ProxyManager manager(&timers);
    // An empty list is already 250 wide; names of 30 and 60 characters widen it to 270 and 400.
    EXPECT_EQ(proxy_mapping_list_width(manager), 250);
    EXPECT_EQ(proxy_mapping_count(manager), 0u);
    manager.add_mapping(std::string(30, 'm'));
    EXPECT_EQ(proxy_mapping_list_width(manager), 270);
    manager.add_mapping(std::string(60, 'm'));
    EXPECT_EQ(proxy_mapping_list_width(manager), 400);
    EXPECT_EQ(proxy_mapping_count(manager), 2u);
    // The two links set one flag each: the last one adds raw=1, the one before it makes the name
    // red and bold.
    EXPECT_EQ(proxy_mapping_link(2, "a&b", false, true), "<a href=\"/proxies?no=2&raw=1\"><font color=black>a&amp;b</font></a>&nbsp;");
    EXPECT_EQ(proxy_mapping_link(0, "x", true, false), "<a href=\"/proxies?no=0\"><b><font color=red>x</font></b></a>&nbsp;");
}

TEST(BuiltinPictures, TheNullAnswersAndTheFolderPicture) {
    EXPECT_EQ(null_image_bytes().size(), 43u);
    EXPECT_EQ(null_image_bytes().rfind("GIF89a\x01\x00\x01\x00", 0), 0u);
    EXPECT_EQ(null_image_bytes().back(), ';');
    EXPECT_EQ(null_movie_bytes().size(), 30u);
    // The fifth byte, 0x1e, is the low byte of the length in a Flash file header: 30, the size
    // expected above.
    EXPECT_EQ(null_movie_bytes().rfind("FWS\x04\x1e", 0), 0u);
    const std::string& folder = folder_picture_bytes();
    // GIF89a, 17 x 14, a global table of 256 colours, then the control extension and one image.
    EXPECT_EQ(folder.substr(0, 11), std::string("GIF89a\x11\x00\x0e\x00\xf7", 11));
    // The offset is 6 bytes of signature, 7 of screen descriptor and 256 colours of 3 bytes. The
    // control extension takes 8 bytes, so the image separator 0x2c follows at 8 more.
    EXPECT_EQ(folder.substr(13 + 768, 3), "\x21\xf9\x04");
    EXPECT_EQ(folder[13 + 768 + 8], '\x2c');
    EXPECT_EQ(folder.back(), ';');
}

}  // namespace
}  // namespace vesk
