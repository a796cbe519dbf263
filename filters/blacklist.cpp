/*
 * Applies a configured action to requests whose URL the filter's lists take. The URL is tested
 * once, in make_http_request_filter, and a match yields a per-request object that carries the
 * action and applies it when the request head is processed. Settings go through the base class
 * first, then through the action.
 */
#include "filters/blacklist.h"

#include <new>

#include "filters/registration.h"
#include "foundation/web/url.h"
#include "server/request_context.h"

namespace vesk {

Blacklist::Blacklist() = default;

Blacklist::~Blacklist() = default;

std::string Blacklist::type_name() const { return "Blacklist"; }

std::unique_ptr<Filter> Blacklist::clone() const { return std::unique_ptr<Filter>(new (std::nothrow) Blacklist(*this)); }

void Blacklist::reset_settings() {
    Filter::reset_settings();
    action_ = FilterAction();
}

std::unique_ptr<HttpRequestFilter> Blacklist::make_http_request_filter(RequestContext* context) const {
    if (!url_lists().applies(context->request_url())) return nullptr;
    return std::make_unique<BlacklistRequestFilter>(*this, context);
}

std::string Blacklist::render_settings_form() const {
    return Filter::render_settings_form() + render_action_chooser("Block mode", "action", action_);
}

bool Blacklist::parse_setting(const std::string& key, const std::string& value) {
    // The action sees a key only when the base has not taken it.
    return Filter::parse_setting(key, value) || action_.parse_setting(key, value);
}

void Blacklist::save_settings(Stream& stream) const {
    Filter::save_settings(stream);
    write_setting(stream, "action", action_.text());
}

// The action is copied here, so the worker thread never reads the filter's own, which may change
// under the manager's lock.
BlacklistRequestFilter::BlacklistRequestFilter(const Blacklist& filter, RequestContext* owner)
    : HttpRequestFilter(&filter, owner), action_(filter.action()) {}

// The head is not looked at, because this object exists only for a URL that already matched.
void BlacklistRequestFilter::process(HttpRequest&) { apply(action_); }

std::unique_ptr<Filter> new_blacklist() { return std::unique_ptr<Filter>(new (std::nothrow) Blacklist()); }

const FilterTypeRegistrar register_blacklist("Blacklist", new_blacklist);

}  // namespace vesk
