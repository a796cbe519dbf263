#pragma once

#include "server/admin_request.h"

namespace vesk {

// Serves requests addressed to the proxy itself while the administration pages are not built:
// a "/null." name gets an empty body of the type its extension names, any other path the file
// of the web root (the 404 error page when there is none).
class StandInPages : public LocalPages {
public:
    AdminOutcome dispatch(AdminRequest& request) override;
};

// The stand-in that the process-wide services hold until the program installs its pages.
LocalPages& stand_in_pages();

}  // namespace vesk
