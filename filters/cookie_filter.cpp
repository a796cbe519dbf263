/*
 * Keeps cookies away, or makes them last only for the browser session, in message heads, pages and
 * script files. A CookieFilter holds the mode and, once the URL lists take a request, hands out a
 * small object that does the work on that one exchange. The head objects edit the Cookie and
 * Set-Cookie values; the page and script objects both call rewrite_document_cookie(), which picks
 * one of two JsScanner passes by mode. Each object copies the mode when it is made and does not
 * ask the filter for it again. Header values are masked before they are logged.
 */
#include "filters/cookie_filter.h"

#include <new>

#include "filtering/filter_instance.h"
#include "filtering/js_scanner.h"
#include "filters/registration.h"
#include "foundation/io/path.h"
#include "foundation/text/text_util.h"
#include "foundation/web/html_form.h"
#include "foundation/web/html_token.h"
#include "foundation/web/http_request.h"
#include "foundation/web/http_response.h"
#include "foundation/web/url.h"
#include "server/request_context.h"

namespace vesk {

namespace {

constexpr std::string_view kDocumentCookie = "document.cookie";
// The trailing dot keeps longer names out: document.cookie.length is a use of the cookie,
// document.cookieJar is not.
constexpr std::string_view kDocumentCookieMember = "document.cookie.";
// Cookie values are session secrets: records name a cookie, never its value.
constexpr std::string_view kMaskedValue = "********";

// Where an assigned expression ends, unless a "+" before it carries it on.
bool is_expression_end(const JsToken& token) {
    return token.is_punct("\n") || token.is_punct(";") || token.is_punct(",") || token.is_punct("}") ||
           token.is_punct("{");
}

void log_change(FilterInstance* log_to, const std::string& from, const std::string& to) {
    if (log_to) log_to->log_action("changed", from, "to", to);
}

// Delete mode: a write to document.cookie lands in a property nobody reads, a read gives "".
bool disable_document_cookie(JsScanner& scanner, const std::string& name, FilterInstance* log_to) {
    const std::string comment = "/* " + name + " deleted \"document.cookie\" */ ";
    const std::string read_form = comment + "(\"\")";
    const std::string write_form = comment + "document.vesk_null_cookie";
    JsToken token;
    JsToken ahead;
    bool changed = false;
    while (scanner.next_token(token)) {
        if (!token.is_identifier()) continue;
        const std::string* form = &read_form;
        // Only these 15 characters are replaced, so document.cookie.length keeps its tail and
        // becomes ("").length behind the inserted comment.
        size_t length = kDocumentCookie.size();
        if (token.text == kDocumentCookie) {
            // An assignment, not a comparison; the tokens read ahead are not looked at again.
            if (scanner.next_token(ahead) && ahead.is_punct("=") && scanner.next_token(ahead) && !ahead.is_punct("=")) {
                // A single "=" makes it a write: document.cookie = "a=1" becomes
                // document.vesk_null_cookie = "a=1". In document.cookie == x a second "=" follows,
                // and the read form stays.
                form = &write_form;
            }
        } else if (!text_starts_with(token.text, kDocumentCookieMember)) {
            continue;
        }
        scanner.replace(token.start, length, *form);
        log_change(log_to, std::string(kDocumentCookie), *form);
        changed = true;
    }
    return changed;
}

// Session mode: the expression assigned to document.cookie loses its expires attribute when
// the script runs. Reads are left alone.
bool expire_document_cookie(JsScanner& scanner, const std::string& name, FilterInstance* log_to) {
    const std::string wrap_end = ").replace(/[Ee]xpires=[^;]*;?/, \"\") /* " + name + " inserted replace() */";
    JsToken token;
    bool changed = false;
    while (scanner.next_token(token)) {
        // The name must match exactly here, since assigning to a member of document.cookie does
        // not set a cookie.
        if (!token.is_identifier() || token.text != kDocumentCookie) continue;
        if (!scanner.next_token(token) || !token.is_punct("=")) continue;
        bool more = scanner.next_token(token);
        while (more && token.is_punct("\n")) more = scanner.next_token(token);
        // A second "=" means a comparison, and an expression that ends before it starts leaves
        // nothing to wrap.
        if (!more || token.is_punct("=") || is_expression_end(token)) continue;
        const size_t start = token.start;
        // Moves on only with tokens that are neither "+" nor a terminator, so the terminator stays
        // outside the parentheses.
        size_t end = token.end;
        // Ended by "+": the expression goes on past a terminator, so that a concatenation may
        // continue on the next line. The end of the text always closes it.
        bool incomplete = false;
        while (scanner.next_token(token)) {
            if (is_expression_end(token)) {
                if (!incomplete) break;
            } else if (token.is_punct("+")) {
                // With "a=1" + at the end of a line and "; path=/" on the next, the flag is set at
                // the "+", so the line break does not stop the loop; the second string then clears
                // the flag and moves end.
                incomplete = true;
            } else {
                end = token.end;
                incomplete = false;
            }
        }
        // Taken before the insertions, while start and end still fit the unwrapped text.
        const std::string old_text = scanner.source_text(start, end - start);
        scanner.replace(start, 0, "(");
        // The "(" just inserted moved the expression by one, hence end + 1. In document.cookie = x
        // the x runs from 18 to 19, so "(" goes in at 18 and the tail at 20, giving
        // document.cookie = (x).replace(...).
        scanner.replace(end + 1, 0, wrap_end);
        log_change(log_to, old_text, "(" + old_text + wrap_end);
        changed = true;
    }
    return changed;
}

// Logs every value of the header, masked, and removes the header.
void remove_cookie_header(FilterInstance& filter, HttpMessage& message, std::string_view header, bool set_cookie) {
    HeaderNode* node = message.find_header(header);
    if (!node) return;
    // Logging comes first, because remove_header() takes away the header whose values are read
    // here.
    for (const std::string& value : node->values) {
        filter.log_action("deleted header", node->name + ": " + mask_cookie_values(value, set_cookie), "", "");
    }
    message.remove_header(header);
}

}  // namespace

int32_t parse_cookie_action(std::string_view value) {
    // An unknown or misspelt value falls to the stricter mode.
    return text_equals_nocase(value, "session") ? kCookieSession : kCookieDelete;
}

bool strip_cookie_expires(std::string& value, const DateTime& present) {
    // Attribute names ignore case, so the search runs on a lower-case copy. The offsets found in
    // it are used on value, which relies on both having the same length.
    const std::string lower = to_lower(value);
    const size_t size = lower.size();
    // The attributes follow the cookie's own pair, whose name may be "expires" too.
    size_t start = lower.find(';');
    if (start == std::string::npos) return false;
    ++start;
    for (;;) {
        while (start < size && lower[start] == ' ') ++start;
        // Eight characters are the least that can hold the name and an "=". start never passes
        // size, so the subtraction cannot wrap around.
        if (size - start >= 8 && lower.compare(start, 7, "expires") == 0) {
            size_t equals = start + 7;
            while (equals < size && lower[equals] == ' ') ++equals;
            // A name that merely begins with expires, such as expiresat=1, fails here, and the
            // search goes on behind the next ';'.
            if (equals < size && lower[equals] == '=') break;
        }
        size_t semicolon = lower.find(';', start);
        if (semicolon == std::string::npos) return false;
        start = semicolon + 1;
    }
    size_t semicolon = lower.find(';', start);
    // In id=7; expires=x; path=/ the attribute starts at 6 and end is 16, just past its ';'. As x
    // is no date it is erased, which leaves two blanks between id=7; and path=/.
    const size_t end = semicolon == std::string::npos ? size : semicolon + 1;
    // A date that cannot be read, or whose year is 0, does not count as past, so its attribute is
    // removed.
    DateTime date;
    // The attribute's name stands where a weekday would, so only a date without one is read.
    if (parse_datetime(std::string_view(lower).substr(start, end - start), date) && date.year != 0 &&
        compare_datetimes(date, present) <= 0) {
        return false;
    }
    value.erase(start, end - start);
    return true;
}

bool rewrite_document_cookie(std::string& text, int32_t action, std::string_view filter_name, FilterInstance* log_to) {
    // Every use is an identifier holding these bytes, so a text without them needs no scan.
    if (text.find(kDocumentCookie) == std::string::npos) return false;
    const std::string name = separate_pairs(filter_name, '*', '/');
    const bool session = action == kCookieSession;
    JsScanner scanner(text, session);
    bool changed =
        session ? expire_document_cookie(scanner, name, log_to) : disable_document_cookie(scanner, name, log_to);
    if (changed) text = scanner.source();
    return changed;
}

// Goes from ';' to ';' and cuts each pair behind its first "=", so a=b=c shows only a= and the
// mask. For a Cookie header a=1; b=2 becomes a=********; b=********, while a Set-Cookie value
// id=7; path=/ becomes id=********; path=/.
std::string mask_cookie_values(std::string_view value, bool set_cookie) {
    std::string masked;
    size_t start = 0;
    for (;;) {
        size_t end = value.find(';', start);
        if (end == std::string_view::npos) end = value.size();
        std::string_view pair = value.substr(start, end - start);
        size_t equals = pair.find('=');
        size_t name_start = pair.find_first_not_of(' ');
        if (equals != std::string_view::npos) {
            masked.append(pair.substr(0, equals + 1)).append(kMaskedValue);
        } else if (name_start != std::string_view::npos) {
            // Without an "=" the text may itself be the secret, so only its leading blanks are
            // kept. An empty or blank pair is copied as it is.
            masked.append(pair.substr(0, name_start)).append(kMaskedValue);
        } else {
            masked.append(pair);
        }
        // After a trailing ';' the loop runs once more with start equal to the size; find() and
        // substr() both accept that, and the empty pair ends the loop.
        if (end == value.size()) break;
        if (set_cookie) {
            // The attributes after the cookie (path, domain, expiry) are no secret.
            masked.append(value.substr(end));
            break;
        }
        masked += ';';
        start = end + 1;
    }
    return masked;
}

CookieFilter::CookieFilter() { set_unique(true); }

CookieFilter::~CookieFilter() = default;

std::string CookieFilter::type_name() const { return "Cookie Filter"; }

std::unique_ptr<Filter> CookieFilter::clone() const {
    // The copy constructor is private, so std::make_unique could not reach it. The nothrow form
    // gives null when memory runs out.
    return std::unique_ptr<Filter>(new (std::nothrow) CookieFilter(*this));
}

void CookieFilter::reset_settings() {
    Filter::reset_settings();
    action_ = kCookieDelete;
}

std::unique_ptr<HttpRequestFilter> CookieFilter::make_http_request_filter(RequestContext* context) const {
    if (!url_lists().applies(context->request_url())) return nullptr;
    return std::make_unique<CookieRequestFilter>(*this, context);
}

std::unique_ptr<HttpResponseFilter> CookieFilter::make_http_response_filter(RequestContext* context) const {
    if (!url_lists().applies(context->request_url())) return nullptr;
    return std::make_unique<CookieResponseFilter>(*this, context);
}

std::unique_ptr<HtmlFilter> CookieFilter::make_html_filter(RequestContext* context) const {
    if (!url_lists().applies(context->request_url())) return nullptr;
    return std::make_unique<CookieHtmlFilter>(*this, context);
}

std::unique_ptr<StreamFilter> CookieFilter::make_raw_filter(RequestContext* context) const {
    // Either sign is enough: a path ending in .js counts even when the Content-Type does not
    // mention javascript.
    bool script = text_contains(context->response_content_type(), "javascript") ||
                  has_extension(context->request_url().path(), "js");
    // A script file is judged by the page that loads it.
    if (!script || !url_lists().applies(context->referrer_url())) return nullptr;
    return std::make_unique<CookieScriptRawFilter>(*this, context);
}

std::string CookieFilter::render_settings_form() const {
    std::string html = Filter::render_settings_form();
    html.append("Cookie block mode:<br>\r\n");
    // The button values are the words parse_setting() takes for the "action" key.
    html.append(html_radio("Session (cookies deleted when all browser windows are closed)", "action", "session",
                           action_ == kCookieSession));
    html.append("<br>\r\n");
    html.append(html_radio("Delete", "action", "delete", action_ == kCookieDelete));
    html.append("<br>\r\n");
    return html;
}

bool CookieFilter::parse_setting(const std::string& key, const std::string& value) {
    // The base class goes first, so a key it accepts never gets here. False means that neither of
    // the two knows the key.
    if (Filter::parse_setting(key, value)) return true;
    if (key != "action") return false;
    action_ = parse_cookie_action(value);
    return true;
}

void CookieFilter::save_settings(Stream& stream) const {
    Filter::save_settings(stream);
    // Uses the words parse_cookie_action() reads, so a saved mode loads as the same mode.
    write_setting(stream, "action", action_ == kCookieSession ? "session" : "delete");
}

// The mode is copied because process() runs on the worker thread, while the CookieFilter may be
// touched only under the manager's lock.
CookieRequestFilter::CookieRequestFilter(const CookieFilter& filter, RequestContext* owner)
    : HttpRequestFilter(&filter, owner), action_(filter.action()) {}

void CookieRequestFilter::process(HttpRequest& request) {
    // Session mode has nothing to strip here: a Cookie header carries names and values but no
    // expiry.
    if (action_ == kCookieDelete) remove_cookie_header(*this, request, "Cookie", false);
}

CookieResponseFilter::CookieResponseFilter(const CookieFilter& filter, RequestContext* owner)
    : HttpResponseFilter(&filter, owner), action_(filter.action()) {}

void CookieResponseFilter::process(HttpResponse& response) {
    if (action_ == kCookieDelete) {
        remove_cookie_header(*this, response, "Set-Cookie", true);
        return;
    }
    HeaderNode* node = response.find_header("Set-Cookie");
    if (!node) return;
    // Read once, so that all values of the header are compared with the same moment. Without an
    // owner there is no service clock, and now() is used.
    const DateTime present = owner() ? owner()->filter_services().clock() : now();
    for (std::string& value : node->values) {
        // strip_cookie_expires() edits the header's value in place, so the old text must be kept
        // for the record.
        const std::string old_value = value;
        if (!strip_cookie_expires(value, present)) continue;
        log_action("changed", node->name + ": " + mask_cookie_values(old_value, true), "to",
                   node->name + ": " + mask_cookie_values(value, true));
    }
}

CookieHtmlFilter::CookieHtmlFilter(const CookieFilter& filter, RequestContext* owner)
    : HtmlFilter(&filter, owner), action_(filter.action()) {}

bool CookieHtmlFilter::next_token(std::unique_ptr<HtmlToken>& token) {
    if (!pull_token(token)) return false;
    if (const HtmlTag* tag = as_tag(token.get())) {
        if (std::string_view(tag->lower_name()) == "script") {
            // The two tests are independent: a tag that is both opening and closing raises the
            // depth and lowers it again.
            if (tag->is_opening()) ++script_depth_;
            // An end tag without its start tag leaves the depth at 0, so that the next script
            // is still rewritten.
            if (tag->is_closing() && script_depth_ > 0) --script_depth_;
        }
        return true;
    }
    // The depth lives on between calls: a script start tag takes it from 0 to 1, the text tokens
    // that follow are rewritten one by one, and the end tag brings it back to 0. The kind test is
    // what makes the cast to HtmlText valid.
    if (script_depth_ > 0 && token->kind() == kHtmlTextToken) {
        rewrite_document_cookie(static_cast<HtmlText&>(*token).text, action_, filter_name(), this);
    }
    return true;
}

CookieScriptRawFilter::CookieScriptRawFilter(const CookieFilter& filter, RequestContext* owner)
    : RawFilter(&filter, owner, kRewrittenBytes), action_(filter.action()) {}

// Does not look at the buffer, so the answer is the same for a script in which nothing gets
// rewritten.
bool CookieScriptRawFilter::changes_length() const { return true; }

// The result can be dropped, since the rewrite edits buffer() in place and leaves it alone when
// nothing matches.
void CookieScriptRawFilter::decide() { rewrite_document_cookie(buffer(), action_, filter_name(), this); }

std::unique_ptr<Filter> new_cookie_filter() { return std::unique_ptr<Filter>(new (std::nothrow) CookieFilter()); }

// Constructed during static initialisation. The string is the one type_name() returns; keep the
// two the same.
const FilterTypeRegistrar register_cookie_filter("Cookie Filter", new_cookie_filter);

}  // namespace vesk
