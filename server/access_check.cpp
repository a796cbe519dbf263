#include "server/access_check.h"

#include "foundation/runtime/log_proxy.h"
#include "foundation/text/text_util.h"
#include "foundation/web/http_request.h"

namespace vesk {

namespace {

// The realm of this proxy's own login challenge, with its quotes.
constexpr const char* kQuotedRealm = "\"Proxy Authentication\"";

}  // namespace

bool AccessCheck::read_credentials(std::string& name, std::string& password) {
    std::string value = subject_.request.header(subject_.local ? "Authorization" : "Proxy-Authorization");
    if (!subject_.local) {
        // A value that names this proxy's realm carries the credentials after its first
        // ';'; a value for any other realm is not meant for this proxy.
        if (text_contains_nocase(value, kQuotedRealm)) {
            size_t semicolon = value.find(';');
            if (semicolon == std::string::npos) return false;
            value.erase(0, semicolon + 1);
        } else if (text_contains_nocase(value, "realm")) {
            return false;
        }
    }
    size_t blank = value.find(' ');
    if (blank == std::string::npos) return false;
    if (!text_equals_nocase(std::string_view(value).substr(0, blank), "basic")) return false;
    std::string decoded = base64_decode(trim(std::string_view(value).substr(blank + 1)));
    size_t colon = decoded.find(':');
    if (colon == std::string::npos) return false;
    name = decoded.substr(0, colon);
    password = decoded.substr(colon + 1);
    subject_.user = name;
    return true;
}

bool AccessCheck::authenticate(int level) {
    if (rules_.users.is_empty()) return true;
    const std::string& address = subject_.client_address;

    std::string name;
    std::string password;
    if (read_credentials(name, password)) {
        // A logout makes the next use of the old credentials fail once, so that the
        // browser asks for the login again.
        if (rules_.users.is_logged_out(name)) return false;
        if (rules_.users.check_password(name, password, level)) {
            rules_.logins.add(name, address);
            return true;
        }
        rules_.logins.erase(name);
        log_error("Login failed from " + address);
        return false;
    }

    UserEntry bound;
    if (rules_.users.find_by_address(address, bound) && (bound.admin ? 1 : 0) >= level &&
        (!bound.has_password() || rules_.logins.validate(bound.name))) {
        subject_.user = bound.name;
        rules_.logins.add(bound.name, address);
        return true;
    }
    if (level == kAccessLevelUse && rules_.logins.find_by_address(address, name)) {
        subject_.user = name;
        return !rules_.users.is_logged_out(name);
    }
    return false;
}

AccessVerdict AccessCheck::check_access(int level) {
    const std::string& address = subject_.client_address;
    // The client list applies to every address that the administrator list does not
    // explicitly allow, also when the administrator list is empty.
    if (!rules_.admin_list.explicitly_allows(address) && !rules_.client_list.is_allowed(address)) {
        log_error("Denied access to " + address);
        return AccessVerdict::denied;
    }
    if (level == kAccessLevelUse || rules_.admin_list.is_allowed(address))
        return authenticate(level) ? AccessVerdict::granted : AccessVerdict::login_required;
    log_error("Denied administrative access to " + address);
    return AccessVerdict::denied;
}

}  // namespace vesk
