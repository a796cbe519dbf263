#pragma once

#include <string>
#include <string_view>

#include "server/request_context.h"

namespace vesk {

class HttpRequest;

// Whether the text of an Origin or Referer header names one of the proxy's own pages: scheme
// http and a host that is, as text, the pseudo domain (on any port) or, on the bound port,
// "127.0.0.1", "localhost", the bound host or the dotted text of a local address. No name is
// resolved, so a name that a foreign DNS server points at this machine never passes; "null"
// and any text without an http authority do not either. Any thread.
bool names_admin_address(std::string_view text, const LocalAddressRule& rule);

// What the request's Origin (or, when it has none, its Referer) says of where it was made.
struct RequestSource {
    // The header that decides ("Origin" or "Referer"); empty when the request has neither.
    std::string header;
    // Its value.
    std::string value;
    // No deciding header, or one that names the proxy's own pages.
    bool own = true;
};

// The source of a request to the proxy's pages, so that a page of another site cannot
// change a setting through the user's browser. Any thread.
RequestSource request_source(const HttpRequest& request, const LocalAddressRule& rule);

}  // namespace vesk
