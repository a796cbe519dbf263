#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "filtering/filter.h"
#include "filtering/html_filter.h"

namespace vesk {

class HtmlTag;
class RequestContext;
class Stream;

// The "Popup Filter" type: pages open windows only when the user clicks. It puts a script
// before the first body or script tag of a page that lets window.open and
// window.showModelessDialog open a window only while a flag is set, and rewrites the handlers
// of links, clickable elements and forms so that each of their calls runs with the flag set.
// fix_popups gives windows the user opens their normal browser frame back. Touched only under
// the FilterManager's lock, as every Filter.
class PopupFilter : public Filter {
public:
    // The construction values of a Filter, fix_popups on.
    PopupFilter();
    ~PopupFilter() override;

    std::string type_name() const override;
    std::unique_ptr<Filter> clone() const override;
    // The common reset; fix_popups off.
    void reset_settings() override;
    // An object for a page whose URL the lists take; null otherwise.
    std::unique_ptr<HtmlFilter> make_html_filter(RequestContext* context) const override;
    // The common form, then the fix_popups check box.
    std::string render_settings_form() const override;
    // The common keys, then "fix_popups" (a boolean; unknown words read as off).
    bool parse_setting(const std::string& key, const std::string& value) override;
    // The common lines, then "fix_popups".
    void save_settings(Stream& stream) const override;

    bool fix_popups() const { return fix_popups_; }

private:
    PopupFilter(const PopupFilter& other) = default;

    bool fix_popups_ = true;
};

// The per-request object of a PopupFilter over one page: inserts the popup-fixing script once
// and rewrites the handlers of the tags after it; a page that already carries such a script
// (one that begins with the comment line of a filter named "Popup Killer") is left alone from
// there on. Used by the request's worker thread.
class PopupHtmlFilter : public HtmlFilter {
public:
    PopupHtmlFilter(const PopupFilter& filter, RequestContext* owner);

    bool next_token(std::unique_ptr<HtmlToken>& token) override;

private:
    void rewrite_handlers(HtmlTag& tag);
    // Gives the popup script in place of the token, which comes out next.
    void insert_script(std::unique_ptr<HtmlToken>& token);
    std::unique_ptr<HtmlToken> script_token() const;

    bool fix_popups_;
    bool inserted_ = false;
    bool done_ = false;
};

// The popup-fixing script of a filter: 41 lines, each ended by CR LF but the fifth (LF alone),
// the first and the last empty; the filter name (cut to 50 bytes, "--" broken up with a blank
// so that it cannot end the comment it stands in) on the second, and "with_features" (fix_popups
// on) or "original" as the functions that really open windows.
std::string popup_killer_script(std::string_view filter_name, bool fix_popups);

// An event handler or "javascript:" URL with every call made under the popup flag: a call of
// open or showModelessDialog (or a name ending so) goes to window.do_open or
// window.do_modeless, any other call f(...) becomes (wo_on(),wo_off(f(...))). True with the
// new text when anything was rewritten. Linear in the handler's length and what it inserts.
bool rewrite_popup_handler(std::string_view handler, std::string& rewritten);

// Whether the tag is one whose onclick the Popup Filter rewrites besides links: an input whose
// type (case-sensitive) is present and neither "text" nor "password"; area, button, div,
// iframe, img, select, span, tbody, td, tr and table.
bool is_clickable_element(const HtmlTag& tag);

// A new PopupFilter with its construction values; null when memory runs out. The caller owns it.
std::unique_ptr<Filter> new_popup_filter();

}  // namespace vesk
