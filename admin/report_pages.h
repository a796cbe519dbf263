#pragma once

#include "server/admin_request.h"

namespace vesk {

class TrafficLogger;
struct RuntimeSettings;

// The traffic report pages: the Traffic Reports form, which GETs "/report" with its fields,
// and the report itself, streamed in chunks while its template runs over the daily traffic
// files. The request body has been consumed and administrator access checked before a page
// runs. Any worker thread, several at once.
class ReportPages {
public:
    // The settings (the template directory) and the traffic logger (the data directory)
    // outlive the pages.
    ReportPages(RuntimeSettings& settings, TrafficLogger& traffic) : settings_(settings), traffic_(traffic) {}

    // The framed form, showing the choices of the page's own query.
    AdminOutcome reports_form(AdminRequest& request);
    // The report of the query's "id" (compared exactly): a chunked 200 page, empty when its
    // template is missing; the 404 page for any other id.
    AdminOutcome report(AdminRequest& request);

private:
    RuntimeSettings& settings_;
    TrafficLogger& traffic_;
};

}  // namespace vesk
