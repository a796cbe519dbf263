#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "filtering/filter_services.h"
#include "foundation/io/address.h"
#include "foundation/io/ipv4_address.h"
#include "foundation/text/text_util.h"
#include "foundation/web/content_kind.h"

namespace vesk {

class Url;

// What the per-request filter objects and the administration pages see of the request they
// serve, the services the filter objects report to, and the three annotations they may write:
// the content category, the request's file type and a table of named values. The request
// handler is the one implementation. A context belongs to the worker thread of its request and
// takes no lock.
class RequestContext {
public:
    // `services` are where the request's filter objects report their actions.
    explicit RequestContext(const FilterServices& services = process_filter_services()) : services_(services) {}
    RequestContext(const RequestContext&) = delete;
    RequestContext& operator=(const RequestContext&) = delete;
    virtual ~RequestContext();

    // The request's URL, completed from its Host header.
    virtual Url& request_url() = 0;
    // The URL of the request's "Referer" header; an empty Url when there is none.
    virtual Url& referrer_url() = 0;
    // The request's user: the client address text until a login names the user.
    virtual std::string user() = 0;
    // The first "Content-Type" of the request, "" when absent.
    virtual std::string request_content_type() = 0;
    // The first "Content-Type" of the response, "" when absent.
    virtual std::string response_content_type() = 0;
    // The content class of the request (from the URL, then from the response); the base 0.
    virtual ContentKind content_class();
    // The MIME text that goes with the content class; the base gives response_content_type().
    virtual std::string content_type_text();
    // Whether the URL addresses the proxy itself.
    virtual bool is_local(const Url& url) = 0;
    // The text made absolute on the proxy's own address ("://" in it: unchanged).
    virtual std::string absolute_url(const std::string& text) = 0;
    // The web-root file of a local URL; "" for a URL that is not local.
    virtual std::string local_path(const Url& url) = 0;
    // The stored content category, "" when none.
    virtual std::string category();
    // Stores the category; the base only stores it.
    virtual void set_category(const std::string& name);
    // The stored file type (a FileType value).
    virtual int32_t get_int();
    // Stores the file type.
    virtual void set_int(int32_t value);

    // Creates the named value or replaces its value.
    void set_value(const std::string& name, const std::string& value);
    // True when a value of that name exists, whatever the value.
    bool has_value(const std::string& name) const;

    // The block list and crunch log of this request's filter objects.
    const FilterServices& filter_services() const { return services_; }

protected:
    // Forgets every named value; the handler calls it when a new request starts, so that what
    // a filter noted for one request never applies to the next one on the same connection.
    void clear_values() { values_.clear(); }

    int32_t file_type_ = 0;
    std::string category_;

private:
    FilterServices services_;
    std::unordered_map<std::string, std::string, StringHash> values_;
};

// The settings by which a URL is told to address the proxy itself.
struct LocalAddressRule {
    std::string pseudo_domain;                    // a host of this name is local on any port
    Address bound;                                // the listening host and port
    std::vector<Ipv4Address> local_addresses;     // the machine's own addresses
};

// Whether the URL addresses the proxy under the rule: no host; the pseudo domain on any port;
// on the bound port "127.0.0.1", "localhost", the bound host, or (resolving names) one of the
// local addresses or an address that reaches the listening socket (reaches_own_listener).
// Any thread; may resolve a host name.
bool url_addresses_proxy(const Url& url, const LocalAddressRule& rule);

// Whether a connection to the address and port would reach the proxy's own listening socket:
// on the bound port, when bound to every address (empty host, "*" or "0.0.0.0"), 0.0.0.0, any
// loopback address (127.0.0.0/8) or a local address; when bound to one address, that address,
// and 0.0.0.0 when it is 127.0.0.1 (where the system sends a connection to 0.0.0.0). Any
// thread; a bound host name is resolved.
bool reaches_own_listener(const Ipv4Address& address, int32_t port, const LocalAddressRule& rule);
// The same for an address whose host is resolved first (names looked up); false when it
// cannot be resolved.
bool reaches_own_listener(const Address& address, const LocalAddressRule& rule);

// The file below web_root for the path of a local URL: "" and "/" give "index.html", any other
// path loses one leading "/". Any thread.
std::string web_root_file(const std::string& web_root, const std::string& path);

// The text made absolute on own_address: "://" in it leaves it unchanged, a leading "/" gives
// "http://" + own_address + text, anything else "http://" + own_address + "/" + text.
std::string absolute_on(const std::string& own_address, const std::string& text);

// The content class and its text after a response's Content-Type: cut at ';' and lower-cased;
// "text/plain" applies only while the class is still 0; any other known type replaces them.
// True when class and text changed.
bool content_class_from_response(std::string_view content_type, ContentKind& kind, std::string& text);

}  // namespace vesk
