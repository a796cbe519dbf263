#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "filtering/filter.h"
#include "filtering/http_filter.h"
#include "foundation/runtime/copy_on_write.h"

namespace vesk {

class HttpRequest;
class RandomValues;
class RequestContext;
class Stream;

// What a header rule does to its header.
constexpr int32_t kHeaderLeave = 0;
constexpr int32_t kHeaderDelete = 1;
constexpr int32_t kHeaderReplace = 2;
constexpr int32_t kHeaderRandom = 3;

// The longest part of a rule line read after the header name, and of its value.
constexpr size_t kHeaderRuleTextLimit = 999;

// One rule of a Request Header Filter: a header name (matched ignoring case), the action and,
// for replace, the value. A value type.
struct HeaderRule {
    // "name:action" or "name:action:value": the name trimmed, the action word, the value (which
    // may hold ':') trimmed; the text after the name and the value are cut to
    // kHeaderRuleTextLimit. Without ':' or with an unknown action word the rule is leave.
    static HeaderRule parse(std::string_view text);
    // header + ":" + the action word, + ":" + value when there is one.
    std::string text() const;

    std::string header;
    int32_t action = kHeaderLeave;
    std::string value;
};

// "leave", "delete", "replace", "random"; "" for any other action.
std::string header_action_text(int32_t action);
// The word lower-cased: "delete" or "remove", "leave" or "allow", "replace", "random" or
// "randomize"; anything else gives the default.
int32_t parse_header_action(std::string_view word, int32_t default_action);
// Why the rule must not be used, or "" when it may: a name that is no HTTP token, a value with
// a control byte (which could end the header line), or a header that frames the request body
// (its body is read by the head as filtered, so the rest would be read as the next request).
std::string header_rule_fault(const HeaderRule& rule);

// The "Request Header Filter" type: deletes, sets or randomises headers of the requests whose
// URL its lists take, before they go to the server; a Referer of the requested site is left
// alone. Touched only under the FilterManager's lock, as every Filter.
class RequestHeaderFilter : public Filter {
public:
    RequestHeaderFilter() = default;

    std::string type_name() const override;
    std::unique_ptr<Filter> clone() const override;
    // The common reset, then no rules.
    void reset_settings() override;
    // An object for a request whose URL the lists take; null otherwise.
    std::unique_ptr<HttpRequestFilter> make_http_request_filter(RequestContext* context) const override;
    // The common form, then the "Header filters" text area of one rule per line.
    std::string render_settings_form() const override;
    // The common keys, then "header" (one rule) and "header_list" (one rule per line). A rule
    // whose action is leave or whose header is empty is dropped; one with a fault
    // (header_rule_fault) is dropped with a WARNING.
    bool parse_setting(const std::string& key, const std::string& value) override;
    // The common lines, then one "header" line per rule.
    void save_settings(Stream& stream) const override;

    const std::vector<HeaderRule>& rules() const { return rules_.get(); }
    std::shared_ptr<const std::vector<HeaderRule>> share_rules() const { return rules_.share(); }

private:
    RequestHeaderFilter(const RequestHeaderFilter& other) = default;

    void add_rule(std::string_view text);

    CopyOnWrite<std::vector<HeaderRule>> rules_;
};

// The per-request object of a Request Header Filter: applies the rules in order to the request
// head. Sets "x-forwarded-for-changed" when it deletes X-Forwarded-For, or sets it for a host
// other than "intranet", so that the request handler leaves the header as the rule made it.
// Used by the request's worker thread.
class RequestHeaderRequestFilter : public HttpRequestFilter {
public:
    RequestHeaderRequestFilter(const RequestHeaderFilter& filter, RequestContext* owner);

    void process(HttpRequest& request) override;

private:
    bool is_own_host_referer(const HttpRequest& request, const HeaderRule& rule) const;
    void delete_header(HttpRequest& request, const std::string& header);
    void randomize_header(HttpRequest& request, bool present, const std::string& header);
    void set_header(HttpRequest& request, bool present, const std::string& header, const std::string& value);

    std::shared_ptr<const std::vector<HeaderRule>> rules_;
    RandomValues& random_;
};

// A new Request Header Filter with its construction values; null when memory runs out.
std::unique_ptr<Filter> new_request_header_filter();

}  // namespace vesk
