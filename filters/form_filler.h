#pragma once

#include <map>
#include <memory>
#include <string>

#include "filtering/filter.h"
#include "filtering/html_filter.h"
#include "filtering/http_filter.h"
#include "filtering/raw_filter.h"
#include "foundation/web/url.h"

namespace vesk {

class FormCache;
class HtmlTag;
class HttpRequest;
class RequestContext;
class Stream;

// The "Form Filler" filter type: fills the form fields of pages with values configured as
// static entries or, with auto-learning on, with the values the user sent from the same page
// before. Values are learned from a request's query and from urlencoded POST bodies, for the
// page that sent them (the Referer), and only for fields that the page was seen to have; a
// learned value is filled only into that page for that user. Touched only under the
// FilterManager's lock, as every Filter.
class FormFiller : public Filter {
public:
    // The construction values of a Filter, auto-learning off, no static entries.
    FormFiller();
    ~FormFiller() override;

    std::string type_name() const override;
    std::unique_ptr<Filter> clone() const override;
    // The common reset; auto-learning off, no static entries.
    void reset_settings() override;
    // Learns the query of a request whose Referer the lists take; null without a query.
    std::unique_ptr<HttpRequestFilter> make_http_request_filter(RequestContext* context) const override;
    // Fills the page when the lists take its URL.
    std::unique_ptr<HtmlFilter> make_html_filter(RequestContext* context) const override;
    // Learns a urlencoded request body whose Referer the lists take.
    std::unique_ptr<RawFilter> make_raw_request_filter(RequestContext* context) const override;
    // The common form, the "Auto-learn" box and the "Static entries" text area.
    std::string render_settings_form() const override;
    // The common keys, then "auto" (a boolean), "field" (name:value, the name trimmed and
    // lower-cased, replacing an entry of that name) and "field_list" (one field per line;
    // false, so that the editor's text does not count toward the content hash).
    bool parse_setting(const std::string& key, const std::string& value) override;
    // The common lines, "auto", then one "field = name:value" per entry in name order.
    void save_settings(Stream& stream) const override;

    bool auto_learn() const { return auto_learn_; }
    const std::map<std::string, std::string>& entries() const { return entries_; }

private:
    FormFiller(const FormFiller& other) = default;
    void add_entry(const std::string& text);

    bool auto_learn_ = false;
    std::map<std::string, std::string> entries_;
};

// Teaches the form cache the query of a request, for the page that sent it. The request is not
// changed. Used by the request's worker thread.
class FormFillerRequestFilter : public HttpRequestFilter {
public:
    FormFillerRequestFilter(const FormFiller& filter, RequestContext* owner);

    void process(HttpRequest& request) override;
};

// Teaches the form cache the pairs of a urlencoded request body, from its first 4096 bytes, for
// the page that sent it; a pair cut at that end is not learned. The body passes unchanged.
// Used by the request's worker thread.
class FormFillerRawRequestFilter : public RawFilter {
public:
    FormFillerRawRequestFilter(const FormFiller& filter, RequestContext* owner);

protected:
    void decide() override;
};

// Fills text and password inputs, radio groups and select lists of one page: a static entry
// first (matched by the field name in any case), else, with auto-learning on, the value learned
// for this page and user (matched exactly). Password inputs take static entries only. Every
// value is HTML-escaped as it is written, and the crunch record of a filled password shows
// "********". Registers the page's text inputs, radio groups and selects with the form cache.
// Used by the request's worker thread.
class FormFillerHtmlFilter : public HtmlFilter {
public:
    FormFillerHtmlFilter(const FormFiller& filter, RequestContext* owner);

    bool next_token(std::unique_ptr<HtmlToken>& token) override;

    // The static entry of the field; false when there is none or it is empty.
    bool static_value(const std::string& field, std::string& value) const;
    // With auto-learning on, the value learned for the field on this page; false otherwise.
    bool learned_value(const std::string& field, std::string& value) const;
    // The static value, else the learned value.
    bool value_for(const std::string& field, std::string& value) const;

private:
    void look_at(HtmlTag& tag);
    void open_select(HtmlTag& tag);
    void fill_input(HtmlTag& tag);
    void choose_radio(HtmlTag& tag, const std::string& field, const std::string& own_value);
    void choose_option(HtmlTag& tag);
    // Sets or clears the no-value flag attribute so that it is present exactly when `on`.
    void set_flag(HtmlTag& tag, const char* flag, bool on);
    void set_value(HtmlTag& tag, const std::string& value, bool secret);
    void register_field(const std::string& field);

    FormCache* cache_;
    std::string user_;
    Url page_;
    bool auto_learn_;
    std::map<std::string, std::string> entries_;
    int form_depth_ = 0;
    int select_depth_ = 0;
    bool select_fill_ = false;
    std::string select_name_;
    std::string select_value_;
};

// A new FormFiller with its construction values; null when memory runs out. The caller owns it.
std::unique_ptr<Filter> new_form_filler();

}  // namespace vesk
