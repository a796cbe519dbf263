/*
 * Decides from a request's Origin or Referer text whether it was made by one of the proxy's own
 * pages. request_source picks the one header that counts, and names_admin_address splits its text
 * into host and port and compares them with the rule. Text that does not parse counts as foreign.
 */
#include "admin/cross_site_check.h"

#include "foundation/io/ipv4_address.h"
#include "foundation/text/text_util.h"
#include "foundation/web/http_request.h"

namespace vesk {
namespace {

constexpr std::string_view kHttpPrefix = "http://";
constexpr int32_t kHttpPort = 80;
// Five digits reach at most 99999, so the sum in read_port cannot overflow.
constexpr size_t kLongestPort = 5;

// The port of a ":digits" text after the host; false for anything else.
bool read_port(std::string_view text, int32_t& port) {
    if (text.empty()) {
        port = kHttpPort;
        return true;
    }
    if (text[0] != ':' || text.size() < 2 || text.size() > kLongestPort + 1) return false;
    int32_t value = 0;
    for (char c : text.substr(1)) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + (c - '0');
    }
    port = value;
    return true;
}

}  // namespace

bool names_admin_address(std::string_view text, const LocalAddressRule& rule) {
    if (!text_starts_with_nocase(text, kHttpPrefix)) return false;
    std::string_view rest = text.substr(kHttpPrefix.size());
    std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
    // Browsers never send credentials here; a text that holds some is not trusted.
    if (authority.find('@') != std::string_view::npos) return false;
    const size_t colon = authority.find(':');
    const std::string host = to_lower(authority.substr(0, colon));
    int32_t port = 0;
    if (host.empty() || !read_port(colon == std::string_view::npos ? "" : authority.substr(colon), port)) {
        return false;
    }
    // The host is lower-cased but the pseudo domain is compared as it stands, so it matches only
    // when held in lower case.
    if (host == rule.pseudo_domain) return true;
    if (port != rule.bound.port) return false;
    if (host == "127.0.0.1" || host == "localhost" || host == to_lower(rule.bound.host)) return true;
    for (const Ipv4Address& local : rule.local_addresses) {
        if (host == ipv4_text(local)) return true;
    }
    return false;
}

RequestSource request_source(const HttpRequest& request, const LocalAddressRule& rule) {
    RequestSource source;
    for (const char* name : {"Origin", "Referer"}) {
        if (!request.find_header(name)) continue;
        source.header = name;
        source.value = request.header(name);
        source.own = names_admin_address(source.value, rule);
        // The first header present decides alone: a foreign Origin is not outweighed by a Referer
        // that would pass.
        break;
    }
    return source;
}

}  // namespace vesk
