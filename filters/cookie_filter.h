#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "filtering/filter.h"
#include "filtering/html_filter.h"
#include "filtering/http_filter.h"
#include "filtering/raw_filter.h"
#include "foundation/text/date_time.h"

namespace vesk {

class FilterInstance;
class HttpRequest;
class HttpResponse;
class RequestContext;
class Stream;

// Cookie Filter modes (CookieFilter::action).
constexpr int32_t kCookieSession = 0;
constexpr int32_t kCookieDelete = 1;

// The "Cookie Filter" type, the one unique type: only the first Cookie Filter that applies to
// a request takes part in each of its chains. In delete mode Cookie and Set-Cookie heads are
// removed and every use of document.cookie in scripts (inline and in script files) is
// disabled; in session mode cookies lose their expiry date in heads and in script assignments,
// so that the browser forgets them when it closes. Touched only under the FilterManager's
// lock, as every Filter.
class CookieFilter : public Filter {
public:
    // The construction values of a Filter, unique, delete mode.
    CookieFilter();
    ~CookieFilter() override;

    std::string type_name() const override;
    std::unique_ptr<Filter> clone() const override;
    // The common reset (unique stays); delete mode.
    void reset_settings() override;
    // A head, page or script object for a request whose URL the lists take; null otherwise.
    std::unique_ptr<HttpRequestFilter> make_http_request_filter(RequestContext* context) const override;
    std::unique_ptr<HttpResponseFilter> make_http_response_filter(RequestContext* context) const override;
    std::unique_ptr<HtmlFilter> make_html_filter(RequestContext* context) const override;
    // A CookieScriptRawFilter for a script (a Content-Type holding "javascript" or a path
    // ending in ".js") whose Referer URL the lists take; null otherwise.
    std::unique_ptr<StreamFilter> make_raw_filter(RequestContext* context) const override;
    // The common form, then the two mode radio buttons.
    std::string render_settings_form() const override;
    // The common keys, then "action" (parse_cookie_action).
    bool parse_setting(const std::string& key, const std::string& value) override;
    // The common lines, then "action" as "session" or "delete".
    void save_settings(Stream& stream) const override;

    int32_t action() const { return action_; }

private:
    CookieFilter(const CookieFilter& other) = default;

    int32_t action_ = kCookieDelete;
};

// Removes every Cookie header of a request in delete mode, one crunch record per value; in
// session mode it leaves the head alone. Used by the request's worker thread.
class CookieRequestFilter : public HttpRequestFilter {
public:
    CookieRequestFilter(const CookieFilter& filter, RequestContext* owner);

    void process(HttpRequest& request) override;

private:
    int32_t action_;
};

// Removes every Set-Cookie header of a response in delete mode; in session mode it strips the
// expiry from each Set-Cookie value in place, keeping their order. Used by the request's
// worker thread.
class CookieResponseFilter : public HttpResponseFilter {
public:
    CookieResponseFilter(const CookieFilter& filter, RequestContext* owner);

    void process(HttpResponse& response) override;

private:
    int32_t action_;
};

// Rewrites the uses of document.cookie in the text inside a page's script elements; text
// outside them passes unchanged. Used by the request's worker thread.
class CookieHtmlFilter : public HtmlFilter {
public:
    CookieHtmlFilter(const CookieFilter& filter, RequestContext* owner);

    bool next_token(std::unique_ptr<HtmlToken>& token) override;

private:
    int32_t action_;
    int32_t script_depth_ = 0;
};

// Rewrites the uses of document.cookie in the first 32768 bytes of a script file; the rest
// passes unchanged. The rewrite changes the body's length, so the response goes out without
// its Content-Length. Used by the request's worker thread.
class CookieScriptRawFilter : public RawFilter {
public:
    static constexpr uint32_t kRewrittenBytes = 0x8000;

    CookieScriptRawFilter(const CookieFilter& filter, RequestContext* owner);

    bool changes_length() const override;

protected:
    void decide() override;

private:
    int32_t action_;
};

// "delete" and "remove" (any case) give delete mode, "session" session mode, anything else
// delete mode.
int32_t parse_cookie_action(std::string_view value);

// Takes the first expires attribute (after the cookie's own name=value pair) out of a
// Set-Cookie value, through the ';' after it, unless its date (without a weekday, as
// parse_datetime reads it) is not later than present: an expiry in the past deletes the
// cookie, and keeps doing so. True when the value changed.
bool strip_cookie_expires(std::string& value, const DateTime& present);

// Disables (delete mode) or makes session-only (session mode) every use of document.cookie in
// a script text, in place: in delete mode a write goes to document.vesk_null_cookie and a read
// gives ""; in session mode an assigned expression gets its expires attribute removed at run
// time. The comments it inserts name the filter ("*/" broken up with a blank). Each rewrite is
// logged through log_to unless it is null. True when the text changed. Linear in the text's
// length and what it inserts.
bool rewrite_document_cookie(std::string& text, int32_t action, std::string_view filter_name,
                             FilterInstance* log_to = nullptr);

// A Cookie value (every pair) or a Set-Cookie value (its first pair) with each cookie's value
// written as "********", for records that name cookies without giving their secrets away.
std::string mask_cookie_values(std::string_view value, bool set_cookie);

// A new CookieFilter with its construction values; null when memory runs out. The caller owns it.
std::unique_ptr<Filter> new_cookie_filter();

}  // namespace vesk
