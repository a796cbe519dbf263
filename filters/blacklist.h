#pragma once

#include <memory>
#include <string>

#include "filtering/filter.h"
#include "filtering/filter_action.h"
#include "filtering/http_filter.h"

namespace vesk {

class HttpRequest;
class RequestContext;
class Stream;

// The "Blacklist" filter type: every request whose URL passes the filter's URL lists is blocked
// or redirected, as its action says, before anything is sent to a server. Touched only under
// the FilterManager's lock, as every Filter.
class Blacklist : public Filter {
public:
    // The construction values of a Filter, action disconnect without a target.
    Blacklist();
    ~Blacklist() override;

    std::string type_name() const override;
    std::unique_ptr<Filter> clone() const override;
    // The common reset; the action back to disconnect without a target.
    void reset_settings() override;
    // An object for a request whose URL the lists take; null otherwise.
    std::unique_ptr<HttpRequestFilter> make_http_request_filter(RequestContext* context) const override;
    // The common form, then the "Block mode" chooser of the action.
    std::string render_settings_form() const override;
    // The common keys, then "action" (the action's text form) and "redirect_to" (the target).
    bool parse_setting(const std::string& key, const std::string& value) override;
    // The common lines, then "action = " + the action's text form.
    void save_settings(Stream& stream) const override;

    const FilterAction& action() const { return action_; }

private:
    Blacklist(const Blacklist& other) = default;

    FilterAction action_;
};

// The per-request object of a Blacklist: applies a copy of the filter's action to every request
// head it sees. Used by the request's worker thread.
class BlacklistRequestFilter : public HttpRequestFilter {
public:
    BlacklistRequestFilter(const Blacklist& filter, RequestContext* owner);

    void process(HttpRequest& request) override;

private:
    FilterAction action_;
};

// A new Blacklist with its construction values; null when memory runs out. The caller owns it.
std::unique_ptr<Filter> new_blacklist();

}  // namespace vesk
