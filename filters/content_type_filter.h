#pragma once

#include <memory>
#include <string>

#include "filtering/filter.h"
#include "filtering/filter_action.h"
#include "filtering/html_filter.h"
#include "filtering/http_filter.h"
#include "foundation/web/content_type_set.h"
#include "foundation/web/url_matcher.h"

namespace vesk {

class HtmlTag;
class HttpRequest;
class HttpResponse;
class RequestContext;
class Url;

// The "Content Type Filter" type: blocks resources by their content type: requests whose URL
// names a listed kind, responses whose Content-Type is listed, and, in the pages of the listed
// sites, references to listed images, scripts and Flash movies, which are pointed at harmless
// objects or removed from the page. Touched only under the FilterManager's lock, as every
// Filter.
class ContentTypeFilter : public Filter {
public:
    // The construction values of a Filter; disconnect, no content types.
    ContentTypeFilter();
    ~ContentTypeFilter() override;

    std::string type_name() const override;
    std::unique_ptr<Filter> clone() const override;
    // The common reset; disconnect, no content types.
    void reset_settings() override;
    // Objects for a request whose URL the lists take.
    std::unique_ptr<HttpRequestFilter> make_http_request_filter(RequestContext* context) const override;
    std::unique_ptr<HttpResponseFilter> make_http_response_filter(RequestContext* context) const override;
    // An object for a page whose site (http and the registrable domain of its host) the lists
    // take.
    std::unique_ptr<HtmlFilter> make_html_filter(RequestContext* context) const override;
    // The common form, the content types and the action.
    std::string render_settings_form() const override;
    // The common keys, "action", "redirect_to" and "content_type" (also "content-type" and
    // "content_type_list", adding up).
    bool parse_setting(const std::string& key, const std::string& value) override;
    // The common lines, the action and one "content_type" line per pattern.
    void save_settings(Stream& stream) const override;

    const ContentTypeSet& content_types() const { return content_types_; }
    const FilterAction& action() const { return action_; }

private:
    ContentTypeFilter(const ContentTypeFilter& other) = default;

    FilterAction action_;
    ContentTypeSet content_types_;
};

// On the request head: applies the action when the URL's content class is listed.
class ContentTypeRequestFilter : public HttpRequestFilter {
public:
    ContentTypeRequestFilter(const ContentTypeFilter& filter, RequestContext* owner);

    void process(HttpRequest& request) override;

private:
    FilterAction action_;
    ContentTypeSet content_types_;
};

// On the response head: applies the action when the response's content type is listed.
class ContentTypeResponseFilter : public HttpResponseFilter {
public:
    ContentTypeResponseFilter(const ContentTypeFilter& filter, RequestContext* owner);

    void process(HttpResponse& response) override;

private:
    FilterAction action_;
    ContentTypeSet content_types_;
};

// On a page: an img of a listed image kind gets the proxy's null.gif (or the image the action
// redirects to), a listed javascript src is pointed at the redirect's script or its start tag
// removed, and a listed Flash object is removed from its start to its end tag (or its movie
// pointed at the redirect's movie), as long as the element ends within 29 tokens. A reference
// counts when, made absolute against the page, the filter's lists take it. Never blocks the
// page; the changes are logged as crunch records.
class ContentTypeHtmlFilter : public HtmlFilter {
public:
    // Tokens after an object's start tag that are looked through for its end.
    static constexpr int kObjectWindow = 29;

    ContentTypeHtmlFilter(const ContentTypeFilter& filter, RequestContext* owner);

    bool next_token(std::unique_ptr<HtmlToken>& token) override;

private:
    // Each gives false when it removed the token (the caller then goes on with the next one).
    bool rewrite_image(HtmlTag& tag);
    bool rewrite_script(HtmlTag& tag);
    // The object element starting with the tag: queued, and the first token of the queue given
    // out; false when the whole element was removed.
    bool rewrite_flash(std::unique_ptr<HtmlToken>& token);
    // Sets the attribute to the name made absolute and logs the change.
    void point_at(HtmlTag& tag, std::string_view attribute, const std::string& name);
    // The reference made absolute against the page passes the filter's lists.
    bool listed(const std::string& reference);
    bool listed(Url& reference);

    FilterAction action_;
    ContentTypeSet content_types_;
    UrlMatcher lists_;
};

// A new Content Type Filter with its construction values; null when memory runs out. The
// caller owns it.
std::unique_ptr<Filter> new_content_type_filter();

}  // namespace vesk
