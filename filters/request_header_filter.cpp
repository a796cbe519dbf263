/*
 * Changes the head of a request by a list of rules. While settings are read, each rule line goes
 * through HeaderRule::parse and header_rule_fault, and add_rule keeps only rules that do something
 * and pass the check. For a request whose URL matches, a RequestHeaderRequestFilter takes a shared
 * reference to the list, and process applies it in order. Referer and X-Forwarded-For are treated
 * apart from other headers on the way.
 */
#include "filters/request_header_filter.h"

#include <new>

#include "filters/registration.h"
#include "foundation/runtime/log.h"
#include "foundation/runtime/log_proxy.h"
#include "foundation/text/random_values.h"
#include "foundation/text/text_util.h"
#include "foundation/web/host_names.h"
#include "foundation/web/html_form.h"
#include "foundation/web/http_request.h"
#include "foundation/web/url.h"
#include "server/request_context.h"

namespace vesk {

namespace {

// The ranges are spelled out for ASCII, so the answer does not depend on the locale, and blanks,
// ':' and bytes from 0x80 up are turned down.
bool is_token_char(char c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
    return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

bool is_control_byte(char c) {
    // Where char is signed, a byte from 0x80 up is negative and would count as less than 0x20; the
    // cast keeps such bytes allowed.
    unsigned char byte = static_cast<unsigned char>(c);
    return (byte < 0x20 && byte != '\t') || byte == 0x7F;
}

bool is_forwarded_for(std::string_view header) { return text_equals_nocase(header, "X-Forwarded-For"); }

}  // namespace

// For example, "User-Agent: replace : Foo:1.0" gives the header "User-Agent", the action replace
// and the value "Foo:1.0", as only the first two colons divide the text. Text without a colon
// leaves the header empty, so add_rule drops it.
HeaderRule HeaderRule::parse(std::string_view text) {
    HeaderRule rule;
    size_t colon = text.find(':');
    if (colon == std::string_view::npos) return rule;
    rule.header = trim(text.substr(0, colon));
    // The limit covers the action word and its colon as well: after "replace:" at most 991 bytes
    // are left for the value.
    std::string rest = trim(text.substr(colon + 1, kHeaderRuleTextLimit));
    size_t value_colon = rest.find(':');
    if (value_colon != std::string::npos) {
        // The value must be taken before rest is cut down to the action word, since it is read out
        // of rest.
        rule.value = trim(std::string_view(rest).substr(value_colon + 1, kHeaderRuleTextLimit));
        rest = trim(std::string_view(rest).substr(0, value_colon));
    }
    rule.action = parse_header_action(rest, kHeaderLeave);
    // With this, "X-Test:delete:abc" is kept and saved as "X-Test:delete".
    if (rule.action != kHeaderReplace) rule.value.clear();
    return rule;
}

// Gives a line that parse reads back as the same rule. A replace rule with an empty value becomes
// "name:replace", without a second colon.
std::string HeaderRule::text() const {
    std::string text = header + ":" + header_action_text(action);
    if (!value.empty()) text += ":" + value;
    return text;
}

std::string header_action_text(int32_t action) {
    switch (action) {
        case kHeaderLeave: return "leave";
        case kHeaderDelete: return "delete";
        case kHeaderReplace: return "replace";
        case kHeaderRandom: return "random";
        default: return "";
    }
}

int32_t parse_header_action(std::string_view word, int32_t default_action) {
    std::string lower = to_lower(word);
    if (lower == "delete" || lower == "remove") return kHeaderDelete;
    if (lower == "leave" || lower == "allow") return kHeaderLeave;
    if (lower == "replace") return kHeaderReplace;
    if (lower == "random" || lower == "randomize") return kHeaderRandom;
    return default_action;
}

std::string header_rule_fault(const HeaderRule& rule) {
    // Tested apart, because the loop below finds nothing wrong with an empty name.
    if (rule.header.empty()) return "the name is empty";
    for (char c : rule.header) {
        if (!is_token_char(c)) return "the name is not a header name";
    }
    for (char c : rule.value) {
        if (is_control_byte(c)) return "the value holds a control byte";
    }
    if (text_equals_nocase(rule.header, "Content-Length") || text_equals_nocase(rule.header, "Transfer-Encoding")) {
        return "the header frames the request body";
    }
    return "";
}

std::string RequestHeaderFilter::type_name() const { return "Request Header Filter"; }

std::unique_ptr<Filter> RequestHeaderFilter::clone() const {
    return std::unique_ptr<Filter>(new (std::nothrow) RequestHeaderFilter(*this));
}

void RequestHeaderFilter::reset_settings() {
    Filter::reset_settings();
    rules_.reset();
}

std::unique_ptr<HttpRequestFilter> RequestHeaderFilter::make_http_request_filter(RequestContext* context) const {
    if (!url_lists().applies(context->request_url())) return nullptr;
    return std::make_unique<RequestHeaderRequestFilter>(*this, context);
}

std::string RequestHeaderFilter::render_settings_form() const {
    std::string text;
    // Each rule takes one line, the form in which the "header_list" key reads them back.
    for (const HeaderRule& rule : rules_.get()) text.append(rule.text()).append("\r\n");
    std::string html = Filter::render_settings_form();
    html.append(html_textarea("Header filters", "header_list", text, 0, 52));
    html.append("<br>\r\n");
    return html;
}

void RequestHeaderFilter::add_rule(std::string_view text) {
    HeaderRule rule = HeaderRule::parse(text);
    // Blank lines, text without a colon and unknown action words all end here without a warning.
    // This comes before the fault check, so only a rule that would have changed something is
    // reported.
    if (rule.header.empty() || rule.action == kHeaderLeave) return;
    std::string fault = header_rule_fault(rule);
    if (!fault.empty()) {
        global_log.log(kLogWarning, "Header rule for \"" + rule.header + "\" dropped: " + fault);
        return;
    }
    rules_.edit().push_back(std::move(rule));
}

// A known key gives true even when its rule was dropped. Rules are added to those already there,
// so reading the same list twice without a reset between doubles them.
bool RequestHeaderFilter::parse_setting(const std::string& key, const std::string& value) {
    if (Filter::parse_setting(key, value)) return true;
    if (key == "header") {
        add_rule(value);
        return true;
    }
    if (key == "header_list") {
        std::string line;
        size_t position = 0;
        while (next_line(value, line, position)) add_rule(line);
        return true;
    }
    return false;
}

void RequestHeaderFilter::save_settings(Stream& stream) const {
    Filter::save_settings(stream);
    // One line per rule keeps their order, which matters because process applies them one after
    // the other.
    for (const HeaderRule& rule : rules_.get()) write_setting(stream, "header", rule.text());
}

// The shared pointer keeps the list alive for as long as this object exists, whatever happens to
// the filter's settings meanwhile. The random source is only referred to and must outlive this
// object.
RequestHeaderRequestFilter::RequestHeaderRequestFilter(const RequestHeaderFilter& filter, RequestContext* owner)
    : HttpRequestFilter(&filter, owner), rules_(filter.share_rules()),
      random_(*owner->filter_services().random_values) {}

void RequestHeaderRequestFilter::process(HttpRequest& request) {
    for (const HeaderRule& rule : *rules_) {
        // Looked up anew for each rule, since an earlier rule may have added or removed the
        // header: after a delete, a replace of the same header is logged as added.
        bool present = request.find_header(rule.header) != nullptr;
        // The test comes before the action, so it holds for delete, replace and random alike.
        if (is_own_host_referer(request, rule)) continue;
        switch (rule.action) {
            case kHeaderDelete:
                // An absent header is neither logged as deleted nor marked as changed.
                if (present) delete_header(request, rule.header);
                break;
            case kHeaderReplace:
                set_header(request, present, rule.header, rule.value);
                break;
            case kHeaderRandom:
                randomize_header(request, present, rule.header);
                break;
        }
    }
}

bool RequestHeaderRequestFilter::is_own_host_referer(const HttpRequest& request, const HeaderRule& rule) const {
    if (!text_equals_nocase(rule.header, "Referer")) return false;
    const HeaderNode* referer = request.find_header("Referer");
    // Without a Referer there is nothing to protect, so a replace rule can still add one.
    if (!referer || referer->values.empty()) return false;
    return same_site(Url(referer->value(0), true).host(), owner()->request_url().host());
}

void RequestHeaderRequestFilter::delete_header(HttpRequest& request, const std::string& header) {
    log_action("deleted header", header, "", "");
    request.remove_header(header);
    if (is_forwarded_for(header)) owner()->set_value("x-forwarded-for-changed", "true");
}

// Referer and User-Agent are changed only when the request already has them. X-Forwarded-For and
// other headers are added when absent: "X-Test:random" gives every matching request an X-Test
// header.
void RequestHeaderRequestFilter::randomize_header(HttpRequest& request, bool present, const std::string& header) {
    if (is_forwarded_for(header)) {
        set_header(request, present, header, random_.ip());
    } else if (text_equals_nocase(header, "Referer")) {
        if (present) set_header(request, present, header, random_.url());
    } else if (text_equals_nocase(header, "User-Agent")) {
        if (present) set_header(request, present, header, random_.user_agent());
    } else {
        set_header(request, present, header, random_.word(3, 16));
    }
}

void RequestHeaderRequestFilter::set_header(HttpRequest& request, bool present, const std::string& header,
                                            const std::string& value) {
    // The flag present only chooses the wording of the log entry; the call below is the same in
    // both cases.
    log_action(present ? "changed header" : "added header", header, "value", value);
    request.set_header(header, value);
    if (is_forwarded_for(header) && owner()->request_url().host() != "intranet") {
        owner()->set_value("x-forwarded-for-changed", "true");
    }
}

std::unique_ptr<Filter> new_request_header_filter() {
    return std::unique_ptr<Filter>(new (std::nothrow) RequestHeaderFilter());
}

// Built during static initialisation, which registers the type; the object itself is not used
// afterwards. The name is the one type_name() returns.
const FilterTypeRegistrar register_request_header_filter("Request Header Filter", new_request_header_filter);

}  // namespace vesk
