/*
 * Supplies the base behaviour of a request's annotations and the rules that turn addresses, paths
 * and content types into decisions. url_addresses_proxy tries the cheap text comparisons first,
 * then resolves the host and asks reaches_own_listener whether the address ends at the proxy's own
 * socket. The other functions work on text alone: web-root file names, absolute URLs and the
 * content class of a response.
 */
#include "server/request_context.h"

#include "foundation/io/path.h"
#include "foundation/io/resolver.h"
#include "foundation/web/url.h"

namespace vesk {

namespace {

// The first byte of every loopback address, and the loopback address a connection to 0.0.0.0 goes to.
constexpr uint8_t kLoopbackNet = 127;
const Ipv4Address kLoopback{{127, 0, 0, 1}};

bool is_local_address(const Ipv4Address& address, const LocalAddressRule& rule) {
    for (const Ipv4Address& local : rule.local_addresses) {
        if (local == address) return true;
    }
    return false;
}

}  // namespace

RequestContext::~RequestContext() = default;

ContentKind RequestContext::content_class() { return kContentAny; }

std::string RequestContext::content_type_text() { return response_content_type(); }

std::string RequestContext::category() { return category_; }

void RequestContext::set_category(const std::string& name) { category_ = name; }

int32_t RequestContext::get_int() { return file_type_; }

void RequestContext::set_int(int32_t value) { file_type_ = value; }

void RequestContext::set_value(const std::string& name, const std::string& value) { values_[name] = value; }

bool RequestContext::has_value(const std::string& name) const { return values_.count(name) != 0; }

bool url_addresses_proxy(const Url& url, const LocalAddressRule& rule) {
    const std::string& host = url.host();
    if (host.empty()) return true;
    if (host == rule.pseudo_domain) return true;
    // From here on only the listening port counts: with the proxy on 8080, localhost:8080 is local
    // and localhost:80 is not. This also spares a name lookup for URLs on other ports.
    if (url.port() != rule.bound.port) return false;
    if (host == "127.0.0.1" || host == "localhost" || host == rule.bound.host) return true;
    Ipv4Address address;
    // A host that cannot be resolved is treated as a foreign one.
    if (resolve_host(host, true, address) != 0) return false;
    return is_local_address(address, rule) || reaches_own_listener(address, url.port(), rule);
}

bool reaches_own_listener(const Ipv4Address& address, int32_t port, const LocalAddressRule& rule) {
    if (port != rule.bound.port) return false;
    Ipv4Address bound;
    if (resolve_host(rule.bound.host.empty() ? "*" : rule.bound.host, true, bound) != 0) return false;
    const Ipv4Address any;
    if (bound == any) return address == any || address.bytes[0] == kLoopbackNet || is_local_address(address, rule);
    return address == bound || (address == any && bound == kLoopback);
}

bool reaches_own_listener(const Address& address, const LocalAddressRule& rule) {
    Ipv4Address resolved;
    return resolve_host(address.host, true, resolved) == 0 && reaches_own_listener(resolved, address.port, rule);
}

std::string web_root_file(const std::string& web_root, const std::string& path) {
    std::string name;
    if (path.empty() || path == "/") {
        name = "index.html";
    } else if (path[0] == '/') {
        name = path.substr(1);
    } else {
        name = path;
    }
    return join_path(web_root, name);
}

std::string absolute_on(const std::string& own_address, const std::string& text) {
    if (text.find("://") != std::string::npos) return text;
    if (!text.empty() && text[0] == '/') return "http://" + own_address + text;
    return "http://" + own_address + "/" + text;
}

bool content_class_from_response(std::string_view content_type, ContentKind& kind, std::string& text) {
    // Without a ';' find gives npos and the whole text is kept; "Text/HTML; charset=utf-8" becomes
    // "text/html".
    std::string mime = to_lower(content_type.substr(0, content_type.find(';')));
    // A plain text answer is a weak hint: it fills an open class but never replaces one found from
    // the URL, while another known type does.
    if (mime == "text/plain") {
        if (kind != kContentAny) return false;
        kind = kContentPlainText;
        text = mime;
        return true;
    }
    if (mime.empty()) return false;
    ContentKind found = content_kind_of_mime(mime);
    if (found == kContentAny) return false;
    kind = found;
    text = mime;
    return true;
}

}  // namespace vesk
