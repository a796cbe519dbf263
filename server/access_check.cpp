#include "server/access_check.h"

#include "foundation/runtime/log_proxy.h"
#include "foundation/text/text_util.h"
#include "foundation/web/http_request.h"

namespace vesk {

namespace {

// The realm of this proxy's own login challenge, with its quotes.
constexpr const char* kQuotedRealm = "\"Proxy Authentication\"";

}  // namespace

bool read_credentials(AccessSubject& subject, std::string& name, std::string& password) {
    std::string value = subject.request.header(subject.local ? "Authorization" : "Proxy-Authorization");
    if (!subject.local) {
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
    subject.user = name;
    return true;
}

bool authenticate(const AccessRules& rules, AccessSubject& subject, int level) {
    if (rules.users.is_empty()) return true;
    const std::string& address = subject.client_address;

    std::string name;
    std::string password;
    if (read_credentials(subject, name, password)) {
        // A logout makes the next use of the old credentials fail once, so that the
        // browser asks for the login again.
        if (rules.users.is_logged_out(name)) return false;
        if (rules.users.check_password(name, password, level)) {
            rules.logins.add(name, address);
            return true;
        }
        rules.logins.erase(name);
        log_error("Login failed from " + address);
        return false;
    }

    UserEntry bound;
    if (rules.users.find_by_address(address, bound) && (bound.admin ? 1 : 0) >= level &&
        (!bound.has_password() || rules.logins.validate(bound.name))) {
        subject.user = bound.name;
        rules.logins.add(bound.name, address);
        return true;
    }
    if (level == kAccessLevelUse && rules.logins.find_by_address(address, name)) {
        subject.user = name;
        return !rules.users.is_logged_out(name);
    }
    return false;
}

AccessVerdict check_access(const AccessRules& rules, AccessSubject& subject, int level) {
    const std::string& address = subject.client_address;
    // The client list applies to every address that the administrator list does not
    // explicitly allow, also when the administrator list is empty.
    if (!rules.admin_list.explicitly_allows(address) && !rules.client_list.is_allowed(address)) {
        log_error("Denied access to " + address);
        return AccessVerdict::denied;
    }
    if (level == kAccessLevelUse || rules.admin_list.is_allowed(address))
        return authenticate(rules, subject, level) ? AccessVerdict::granted : AccessVerdict::login_required;
    log_error("Denied administrative access to " + address);
    return AccessVerdict::denied;
}

}  // namespace vesk
