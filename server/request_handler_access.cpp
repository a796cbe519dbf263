/*
 * Decides whether the current request may proceed at a given level, and answers the client itself
 * when it may not. A refusal also yields the outcome that says what becomes of the connection.
 */
#include "server/access_check.h"
#include "server/login_cache.h"
#include "server/request_handler.h"
#include "server/runtime_settings.h"

namespace vesk {

AccessRules RequestHandler::access_rules() {
    return AccessRules{settings_.client_ip_list, settings_.admin_ip_list, settings_.user_list,
                       *services_.login_cache};
}

bool RequestHandler::admit(int32_t level, AdminOutcome& refusal) {
    AccessSubject subject{request_, client_address_.host, local_, user_};
    AccessVerdict verdict = AccessCheck(access_rules(), subject).check_access(level);
    if (verdict == AccessVerdict::granted) return true;
    // Drained before the reply, so that after a login request the client reader stands at the next
    // head.
    discard_request_body();
    if (verdict == AccessVerdict::denied) {
        send_error_page(403, "");
        refusal = AdminOutcome::close;
    } else {
        // The client may repeat the request with credentials on the same connection.
        send_login_request();
        refusal = AdminOutcome::next_request;
    }
    return false;
}

bool RequestHandler::check_access(int32_t level) {
    // Set only when admit returns false.
    AdminOutcome refusal;
    if (admit(level, refusal)) return true;
    follow(refusal);
    return false;
}

}  // namespace vesk
