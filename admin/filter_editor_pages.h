#pragma once

#include "server/admin_request.h"

namespace vesk {

class FilterManager;
class QueryParams;
struct RuntimeSettings;

// The pages that edit the ordered list of configured filters: the Filter Editor (the list and
// one filter, as its type's form or as its raw filters.cfg section), its form handler, the
// New Filter form and its handler. Changes go through the FilterManager, which marks itself
// modified; the configuration watcher writes filters.cfg. Each page holds the manager's lock
// while it reads or changes the list and builds its answer, and sends the answer after
// releasing it, so that no request waits for a slow client to build its chains. The request
// body has been consumed (into `form` for the handlers) and administrator access checked
// before a page runs. Any worker thread, several at once.
class FilterEditorPages {
public:
    // The manager and settings outlive the pages.
    FilterEditorPages(FilterManager& manager, RuntimeSettings& settings) : manager_(manager), settings_(settings) {}

    // "/filters?no=N&raw=R": the framed editor; no filter is shown for an index outside the
    // list ("*" is the last).
    AdminOutcome filter_editor(AdminRequest& request);
    // Applies the posted form to the filter it names, then carries out "cmd" and redirects.
    AdminOutcome update_filter(AdminRequest& request, QueryParams& form);
    // The framed New Filter form with the types registered now.
    AdminOutcome new_filter(AdminRequest& request);
    // Makes a filter of the posted type and name, then redirects.
    AdminOutcome add_filter(AdminRequest& request, QueryParams& form);

private:
    // Carries out the command on the filter named in the form; gives the redirect target.
    std::string run_command(const QueryParams& form);

    FilterManager& manager_;
    RuntimeSettings& settings_;
};

}  // namespace vesk
