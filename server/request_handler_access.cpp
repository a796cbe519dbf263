#include "server/access_check.h"
#include "server/login_cache.h"
#include "server/request_handler.h"
#include "server/runtime_settings.h"

namespace vesk {

AccessRules RequestHandler::access_rules() {
    return AccessRules{settings_.client_ip_list, settings_.admin_ip_list, settings_.user_list,
                       *services_.login_cache};
}

bool RequestHandler::read_credentials(std::string& name, std::string& password) {
    AccessSubject subject{request_, client_address_.host, local_, user_};
    return AccessCheck(access_rules(), subject).read_credentials(name, password);
}

bool RequestHandler::authenticate(int32_t level) {
    AccessSubject subject{request_, client_address_.host, local_, user_};
    return AccessCheck(access_rules(), subject).authenticate(level);
}

bool RequestHandler::check_access(int32_t level) {
    AccessSubject subject{request_, client_address_.host, local_, user_};
    AccessVerdict verdict = AccessCheck(access_rules(), subject).check_access(level);
    if (verdict == AccessVerdict::granted) return true;
    discard_request_body();
    if (verdict == AccessVerdict::denied) {
        send_error_page(403, "");
        set_state(kDone);
    } else {
        // The client may repeat the request with credentials on the same connection.
        send_login_request();
        set_state(kReadingRequestHeaders);
    }
    return false;
}

}  // namespace vesk
