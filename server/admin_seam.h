#pragma once

namespace vesk {

class RequestHandler;

// Serves a request addressed to the proxy itself while the administration pages are not
// built: a "/null." name gets an empty body of the type its extension names, any other path
// the file of the web root (the 404 error page when there is none). Sets the handler's next
// state. Called on the request's worker thread.
void dispatch_admin_request(RequestHandler& handler);

}  // namespace vesk
