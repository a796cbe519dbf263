#pragma once

#include "server/admin_request.h"

namespace vesk {

class QueryParams;
class Whitelist;
struct RuntimeSettings;

// The pages of two small settings: the Whitelist Editor with its handler (the URLs that are
// never filtered) and the Toggle form with its handler (the filtering and forwarding
// switches). They change the shared objects at once; the configuration watcher writes the
// whitelist file and toggle.cfg afterwards. The request body has been consumed (into `form`
// for the handlers) and administrator access checked before a page runs. Any worker thread,
// several at once.
class SwitchPages {
public:
    // The whitelist and settings outlive the pages.
    SwitchPages(Whitelist& whitelist, RuntimeSettings& settings) : whitelist_(whitelist), settings_(settings) {}

    // The framed form of the include and exclude lists.
    AdminOutcome whitelist_editor(AdminRequest& request);
    // "apply" replaces both lists by the posted texts; redirects to "/" (or the manual).
    AdminOutcome update_whitelist(AdminRequest& request, const QueryParams& form);
    // The framed form of the two switches.
    AdminOutcome toggle(AdminRequest& request);
    // "apply" sets each switch from its posted box (absent: off); redirects to "/" (or the
    // manual).
    AdminOutcome toggle_update(AdminRequest& request, const QueryParams& form);

private:
    Whitelist& whitelist_;
    RuntimeSettings& settings_;
};

}  // namespace vesk
