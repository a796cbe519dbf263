#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "filtering/filter.h"
#include "filtering/html_filter.h"

namespace vesk {

class HtmlTag;
class RequestContext;
class Stream;

// The "Script Filter" type: takes active content out of HTML pages. Its switches delete
// script, applet and object elements with everything inside them; with scripts deleted, the
// event handlers of every other tag go too, and links and click handlers that only open a
// window become plain links. Touched only under the FilterManager's lock, as every Filter.
class ScriptFilter : public Filter {
public:
    // The construction values of a Filter, the three switches on.
    ScriptFilter();
    ~ScriptFilter() override;

    std::string type_name() const override;
    std::unique_ptr<Filter> clone() const override;
    // The common reset; the three switches off.
    void reset_settings() override;
    // An object for a page whose URL the lists take; null otherwise.
    std::unique_ptr<HtmlFilter> make_html_filter(RequestContext* context) const override;
    // The common form, then a check box per switch.
    std::string render_settings_form() const override;
    // The common keys, then "eat_scripts", "eat_applets" and "eat_objects" (also without the
    // final "s"), each a boolean whose unknown words read as off.
    bool parse_setting(const std::string& key, const std::string& value) override;
    // The common lines, then the three switches.
    void save_settings(Stream& stream) const override;

    bool eat_applets() const { return eat_applets_; }
    bool eat_objects() const { return eat_objects_; }
    bool eat_scripts() const { return eat_scripts_; }

private:
    ScriptFilter(const ScriptFilter& other) = default;

    bool eat_applets_ = true;
    bool eat_objects_ = true;
    bool eat_scripts_ = true;
};

// The per-request object of a ScriptFilter over one page: counts the nesting of script, applet
// and object elements across the page and drops every token inside an element whose switch is
// on; outside scripts, with eat_scripts on, it cleans the attributes of every start tag. Used
// by the request's worker thread.
class ScriptHtmlFilter : public HtmlFilter {
public:
    ScriptHtmlFilter(const ScriptFilter& filter, RequestContext* owner);

    // The next token that survives; false at the end of the page.
    bool next_token(std::unique_ptr<HtmlToken>& token) override;

private:
    // Counts the element in (depth is its counter, null for one that is not eaten) and takes
    // the script attributes off a tag outside an eaten script.
    void open_element(HtmlTag& tag, int32_t* depth);
    // The depth counter of a script, applet or object tag; null for other names.
    int32_t* depth_of(std::string_view lower_name);
    bool eats(std::string_view lower_name) const;
    void clean_attributes(HtmlTag& tag);

    bool eat_applets_;
    bool eat_objects_;
    bool eat_scripts_;
    int32_t applet_depth_ = 0;
    int32_t object_depth_ = 0;
    int32_t script_depth_ = 0;
};

// Takes the scripts out of one tag's attributes, as a ScriptHtmlFilter with eat_scripts on
// does outside scripts: a link or click handler that only opens a window becomes a plain link
// or a plain window.open/window.location handler, a harmless call stays, other handlers go
// (onload and onunload stay when they hold "vesk_"). No value taken from the page is written
// where it could become code: a rebuilt handler whose URL or window name would end its string
// is removed instead. A tag without handlers or a "javascript:" link is left without a single
// allocation.
void remove_tag_scripts(HtmlTag& tag);

// A new ScriptFilter with its construction values; null when memory runs out. The caller owns it.
std::unique_ptr<Filter> new_script_filter();

}  // namespace vesk
