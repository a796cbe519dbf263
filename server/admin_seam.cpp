#include "server/admin_seam.h"

#include <string>

#include "foundation/text/text_util.h"
#include "foundation/web/content_kind.h"
#include "foundation/web/url.h"
#include "server/request_handler.h"

namespace vesk {

void dispatch_admin_request(RequestHandler& handler) {
    const std::string& path = handler.request_url().path();
    if (text_starts_with(path, "/null.")) {
        handler.finish_local_page("", mime_of_path(path));
        return;
    }
    handler.serve_local_file();
}

}  // namespace vesk
