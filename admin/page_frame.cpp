/*
 * Wraps a page's content in the fixed layout with the menu on the left and sends it. framed_page
 * joins the top, one piece for every kMenu entry, the middle, the content and the bottom;
 * admin_menu_link makes the links. Nothing here keeps state between calls. The content is inserted
 * as HTML, so the page that built it has to have escaped its texts.
 */
#include "admin/page_frame.h"

#include "foundation/web/html_form.h"

namespace vesk {
namespace {

// The menu in its order; an entry without a label is a line break.
struct MenuEntry {
    // Null marks a line break, and the target is then null too.
    const char* label;
    // Serves as the link and as the name that a page passes to have its entry marked.
    const char* target;
};

// The targets are relative: on "/proxies" the target "filters" leads to "/filters". The label
// plays no part in the marking, so the page named "proxies" turns "forwarding" red.
constexpr MenuEntry kMenu[] = {
    {"home", ""},           {"manual", "doc/index.html"},
    {nullptr, nullptr},     {"toggle", "toggle"},
    {"filters", "filters"}, {"whitelist", "whitelist"},
    {"forwarding", "proxies"}, {"reports", "reports"},
    {nullptr, nullptr},     {"search", "search.html"},
    {nullptr, nullptr},     {"logout", "logout"},
};

constexpr const char* kFrameTop =
    "<html>\r\n<head>\r\n<title>Vesk: Filtering HTTP Proxy</title>\r\n"
    "<link rel=\"stylesheet\" type=\"text/css\" href=\"doc/style.css\"/>\r\n"
    "<style type=\"text/css\">\r\n<!--\r\n"
    "a:link {color: navy; text-decoration: none;}\r\n"
    "a:visited {color: navy; text-decoration: none;}\r\n"
    "a:hover {color: blue; text-decoration: none;}\r\n"
    "a:active {color: navy; text-decoration: none;}\r\n"
    "a:focus {color: navy; text-decoration: none;}\r\n"
    "body {margin: 0;}\r\n"
    "--!>\r\n</style>\r\n"
    "</head>\r\n<body>\r\n"
    "<table border=0 cellpadding=0 cellspacing=0 bgcolor=white height=100% width=100%>\r\n"
    "<tr valign=\"top\">\r\n<td width=180>\r\n<br>\r\n<center>\r\n"
    "<img src=\"vesk.jpg\" alt=\"Vesk: Filtering HTTP Proxy\"><br>\r\n"
    "<b><font face=arial color=#909090 size=-1>Version&nbsp;1.7.8</font>\r\n<br><br>\r\n"
    "<table cellpadding=20 style=\"{width:80%;border:outset 1px;background:#FFF8E0;font-weight:bold;}\">"
    "<tr><td>\r\n";

// Ends the menu's box and column and opens the cell of the right column, so the content has to
// follow directly.
constexpr const char* kFrameMiddle =
    "</td></tr></table>\r\n</center>\r\n</b>\r\n<br>\r\n</td>\r\n<td>\r\n"
    "<table border=0 cellpadding=13 cellspacing=0 height=100% width=100%>\r\n"
    "<tr valign=\"top\">\r\n<td>\r\n";

constexpr const char* kFrameBottom =
    "<td>\r\n</tr>\r\n</table>\r\n</td>\r\n</tr>\r\n</table>\r\n</body>\r\n</html>\r\n";

}  // namespace

std::string admin_menu_link(std::string_view target, std::string_view label, std::string_view page_name) {
    // The main page passes "", which equals the target of "home"; a name that no target equals
    // leaves the whole menu unmarked.
    const bool marked = target == page_name;
    std::string html = "&bull;&nbsp;&nbsp;<a href=\"";
    // An empty href would lead back to the current page, so the empty target is written as "/".
    html.append(target.empty() ? "/" : target).append("\"><font face=\"Arial\" size=3>");
    if (marked) html.append("<font color=red>");
    html.append(html_escape(label));
    if (marked) html.append("</font>");
    html.append("</font></a><br>\r\n");
    return html;
}

std::string framed_page(std::string_view content, std::string_view page_name) {
    std::string page = kFrameTop;
    for (const MenuEntry& entry : kMenu) {
        // Tested before the link is made, because a string_view must not be built from a null
        // pointer.
        if (entry.label == nullptr) {
            page.append("<br>\r\n");
        } else {
            page.append(admin_menu_link(entry.target, entry.label, page_name));
        }
    }
    page.append(kFrameMiddle).append(content).append(kFrameBottom);
    return page;
}

AdminOutcome send_framed_page(AdminRequest& request, std::string_view content, std::string_view page_name) {
    return request.send_page(framed_page(content, page_name), "text/html");
}

void append_line(std::string_view text, std::string& out) { out.append(text).append("\r\n"); }

}  // namespace vesk
