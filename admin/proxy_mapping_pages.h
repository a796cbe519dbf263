#pragma once

#include <string>

#include "server/admin_request.h"

namespace vesk {

class ProxyManager;
class QueryParams;
struct RuntimeSettings;

// The pages that edit the ordered list of proxy mappings: the Proxy Mapping Editor (the list
// and one mapping, as its form or its raw proxies.cfg record), its form handler and the page
// that appends a mapping. Changes go through the ProxyManager, which saves proxies.cfg; each
// page holds the manager's lock while it reads or changes the list and builds its answer,
// writes the file and sends the answer after releasing it. The request body has been consumed
// (into `form` for the handler) and administrator access checked before a page runs. Any
// worker thread, several at once.
class ProxyMappingPages {
public:
    // The manager and settings outlive the pages.
    ProxyMappingPages(ProxyManager& manager, RuntimeSettings& settings) : manager_(manager), settings_(settings) {}

    // "/proxies?no=N&raw=R": the framed editor; no mapping is shown for an index outside the
    // list ("*" is the last).
    AdminOutcome proxy_mapping_editor(AdminRequest& request);
    // Applies the posted form to the mapping it names, then carries out "cmd" and redirects.
    AdminOutcome update_proxy_mapping(AdminRequest& request, QueryParams& form);
    // Appends a mapping under a new name, turns forwarding on and redirects to it.
    AdminOutcome add_proxy_mapping(AdminRequest& request);

private:
    // Carries out the command on the mapping named in the form; gives the redirect target.
    std::string run_command(const QueryParams& form);

    ProxyManager& manager_;
    RuntimeSettings& settings_;
};

}  // namespace vesk
