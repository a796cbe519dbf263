#pragma once

#include <string>
#include <string_view>

#include "server/admin_request.h"

namespace vesk {

// The frame of the proxy's own pages: head, style, logo, version line and the menu, around a
// page's content. A page names itself to the frame ("" the main page, "filters", "proxies",
// ...) so that its menu entry is marked. Any thread.

// One menu entry: a bullet and the link to target ("/" for an empty one) with the escaped
// label, red when the target equals the page name.
std::string admin_menu_link(std::string_view target, std::string_view label, std::string_view page_name);

// The whole HTML page: the frame with the content (HTML, unchanged) in its right column.
std::string framed_page(std::string_view content, std::string_view page_name);

// Sends framed_page as a 200 "text/html" page through the door: next_request when it went out,
// close otherwise. Consumes nothing of the request body; the page has done that first.
AdminOutcome send_framed_page(AdminRequest& request, std::string_view content, std::string_view page_name);

// Appends the text and CR LF to out.
void append_line(std::string_view text, std::string& out);

}  // namespace vesk
