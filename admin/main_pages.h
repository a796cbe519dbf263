#pragma once

#include "server/admin_request.h"

namespace vesk {

class LoginCache;
struct RuntimeSettings;

// The pages every user of the proxy may see: the main page (who the proxy takes the user
// for), the logout page and the notice for other schemes than http and ftp. Each ends the
// connection after its answer, so that a browser that logged out must connect again. The
// request body has been consumed and the ordinary access check passed before they run.
// Any worker thread, several at once.
class MainPages {
public:
    // The settings and logins the pages use outlive them.
    MainPages(RuntimeSettings& settings, LoginCache& logins) : settings_(settings), logins_(logins) {}

    // The framed main page with the escaped user (and the client address when the user is a
    // name); close.
    AdminOutcome main_page(AdminRequest& request);
    // Forgets the user's login and marks the user logged out, then a bare page; close.
    AdminOutcome logout(AdminRequest& request);
    // A bare page pointing at the manual's setup section; close.
    AdminOutcome scheme_not_supported(AdminRequest& request);

private:
    RuntimeSettings& settings_;
    LoginCache& logins_;
};

}  // namespace vesk
