/*
 * Answers three plain pages about the proxy's own use: who the user is taken for, the logout, and
 * the notice about other schemes. The main page goes through the shared frame, the other two are
 * sent bare, and all three return close whatever the send reports. Logging out is the one that
 * changes state, in the login cache and in the settings' user list, before its answer goes out.
 */
#include "admin/main_pages.h"

#include <string>

#include "admin/page_frame.h"
#include "foundation/web/html_form.h"
#include "server/login_cache.h"
#include "server/request_context.h"
#include "server/runtime_settings.h"

namespace vesk {

AdminOutcome MainPages::main_page(AdminRequest& request) {
    std::string user = request.user();
    const std::string address = request.client_address();
    std::string content = "<h3>Main Page</h3>\r\nYou are logged in as &ldquo;<b>";
    content.append(user.empty() ? "Unknown User" : html_escape(user)).append("</b>&rdquo;");
    // A user known just by address has that address as the user text, so it is not shown twice.
    if (user != address) content.append(" from <b>").append(html_escape(address)).append("</b>");
    content.append(".<br>\r\nClick here to <a href=\"/logout\">logout</a>.<br><br>");
    send_framed_page(request, content, "");
    return AdminOutcome::close;
}

AdminOutcome MainPages::logout(AdminRequest& request) {
    const std::string user = request.user();
    // Both records are keyed by the same user text that main_page shows.
    logins_.erase(user);
    settings_.user_list.mark_logged_out(user);
    request.send_page("<h3>Logging out</h3>\r\n<b>Please close <i>all</i> browser windows</b> (your browser "
                      "caches authentication information).\r\nIt matters only if user authentication is required. "
                      "For more details see <a href=\"doc/config.html#user\">documentation</a>.",
                      "text/html");
    return AdminOutcome::close;
}

AdminOutcome MainPages::scheme_not_supported(AdminRequest& request) {
    // Made absolute on the proxy's own address, since the browser may have asked for another host
    // and a relative link would resolve there.
    const std::string manual = absolute_on(settings_.own_address_text, "/doc/install.html#setup_blowser");
    request.send_page("<h3>Unsupported protocol</h3>\r\n<p>Only HTTP, HTTPS, and FTP protocols are currently "
                      "supported.<br>Please configure your browser to use Vesk only for supported protocols.<p>See "
                      "<a href=\"" + html_escape(manual) + "\">the manual</a>.",
                      "text/html");
    return AdminOutcome::close;
}

}  // namespace vesk
