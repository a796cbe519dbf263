/*
 * Answers requests to the proxy itself by their path alone.
 */
#include "server/admin_seam.h"

#include <string>

#include "foundation/text/text_util.h"
#include "foundation/web/content_kind.h"
#include "foundation/web/url.h"

namespace vesk {

AdminOutcome StandInPages::dispatch(AdminRequest& request) {
    const std::string& path = request.url().path();
    if (text_starts_with(path, "/null.")) {
        // send_page leaves the request body unread, so it is dropped first; serve_local_file does
        // that itself.
        request.discard_body();
        return request.send_page("", mime_of_path(path));
    }
    return request.serve_local_file();
}

LocalPages& stand_in_pages() {
    static StandInPages pages;
    return pages;
}

}  // namespace vesk
