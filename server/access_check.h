#pragma once

#include <string>

#include "server/ip_access_list.h"
#include "server/login_cache.h"
#include "server/user_list.h"

namespace vesk {

class HttpRequest;

// The lists an access decision consults: in the proxy those of the request handler's settings
// and services; in tests lists of their own.
struct AccessRules {
    const IpAccessList& client_list;
    const IpAccessList& admin_list;
    UserList& users;
    LoginCache& logins;
};

// One request as the access check sees it.
struct AccessSubject {
    const HttpRequest& request;
    // The peer's dotted IPv4 address, without a port.
    const std::string& client_address;
    // The request addresses the proxy itself (its credentials then come from
    // "Authorization", else from "Proxy-Authorization").
    bool local;
    // The request's user: the client address text until a login names the user.
    std::string& user;
};

// How the request handler answers a decision.
enum class AccessVerdict {
    // Go on with the request.
    granted,
    // Drop the request body, send the error page 403 without detail, state "Done".
    denied,
    // Drop the request body, send the login request (401 for a local request, else 407),
    // state "Reading request headers" so that the client may repeat the request.
    login_required,
};

// The access decision and the login check of one request against the rules. Built on the
// request's worker thread for one decision; holds references only.
class AccessCheck {
public:
    AccessCheck(const AccessRules& rules, AccessSubject& subject) : rules_(rules), subject_(subject) {}

    // The Basic credentials of the request. True when there are any: the name (also
    // written into the subject's user) and the password, neither trimmed nor lower-cased.
    bool read_credentials(std::string& name, std::string& password);

    // The login check at the level (kAccessLevelUse or kAccessLevelAdmin): true when the
    // request's user is logged in, or when no users are configured (the user then stays
    // the client address text). A wrong password logs ERROR "Login failed from " + address.
    bool authenticate(int level);

    // The whole decision at the level. Refusals by address log ERROR "Denied access to " or
    // "Denied administrative access to " + address. Only an explicit allow entry of the
    // administrator list lets an address pass without the client list.
    AccessVerdict check_access(int level);

private:
    const AccessRules& rules_;
    AccessSubject& subject_;
};

}  // namespace vesk
