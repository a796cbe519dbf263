/*
 * Lets a page open windows only as a result of what the user does. PopupFilter holds the option
 * and gives each request whose URL matches a PopupHtmlFilter, whose next_token puts in the script
 * built by popup_killer_script and sends handler text through rewrite_popup_handler. The two
 * halves are tied together by name: rewritten handlers call wo_on, wo_off, window.do_open and
 * window.do_modeless, which the script text defines, so a name changed on one side must change on
 * the other. The flags inserted_ and done_ carry the progress through the page from one token to
 * the next.
 */
#include "filters/popup_filter.h"

#include <new>

#include "filtering/js_scanner.h"
#include "filters/registration.h"
#include "foundation/text/text_util.h"
#include "foundation/web/html_form.h"
#include "foundation/web/html_token.h"
#include "foundation/web/url.h"
#include "server/request_context.h"

namespace vesk {

namespace {

// How a page's own copy of the script begins: that of a filter named "Popup Killer".
constexpr std::string_view kOwnScriptMarker = "\r\n<!-- Popup Killer -->\r\n";
// A page's own script that asks for the window frames to be fixed says so.
constexpr std::string_view kUnfixedScriptMark = "wo_fix=false";
constexpr size_t kScriptNameLength = 50;

// The order of the assignments near the end matters: window.open_original must take the browser's
// function before window.open is overwritten, or the original could no longer be reached. A
// blocked call returns a String object, not null. The targets _self, _top and _parent pass without
// the flag, as they load into a frame that is already there. The text stops in the middle of a
// function name, which popup_killer_script completes.
constexpr std::string_view kScriptHead =
    "<script language=\"JavaScript\">\r\n"
    "<!--\r\n"
    "function dummy(a,b,c) { return true; }\n"
    "window.onerror = dummy;\r\n"
    "//\r\n"
    "var wo_enable=false;\r\n"
    "function wo_on() { wo_enable=true }\r\n"
    "function wo_off(x) { wo_enable=false; return x }\r\n"
    "//\r\n"
    "function open_with_features(url,name,parm) {\r\n"
    "  if (parm>'') parm+=',resizable=1,toolbar=1,menubar=1,scrollbars=1,location=1,status=1';\r\n"
    "  return window.open_original(url,name,parm);\r\n"
    "}\r\n"
    "function open_no_popups(url,name,parm) {\r\n"
    "  var w = (wo_enable||(name=='_self')||(name=='_top')||(name=='_parent')) ? window.do_open(url,name,parm) : "
    "new String('X');\r\n"
    "  // wo_enable=false;\r\n"
    "  return w;\r\n"
    "}\r\n"
    "window.open_original=window.open;\r\n"
    "window.open=open_no_popups;\r\n"
    "window.do_open=open_";
// Dialogs get the same treatment, with ':' in place of '=' in the feature text, but no target name
// lets a call through without the flag.
constexpr std::string_view kScriptMiddle =
    ";\r\n"
    "//\r\n"
    "function modeless_with_features(url,arg,parm) {\r\n"
    "  if (parm>'') parm+=',resizable:1,scroll:1,status:1';\r\n"
    "  return window.modeless_original(url,arg,parm);\r\n"
    "}\r\n"
    "function modeless_no_popups(url,arg,parm) {\r\n"
    "  var w = wo_enable ? window.do_modeless(url,arg,parm) : new String('X');\r\n"
    "  // wo_enable=false;\r\n"
    "  return w;\r\n"
    "}\r\n"
    "window.modeless_original=window.showModelessDialog;\r\n"
    "window.showModelessDialog=modeless_no_popups;\r\n"
    "window.do_modeless=modeless_";
// The function dummy registers nothing and returns true, so handlers that a page adds through
// window.attachEvent after this script do not run.
constexpr std::string_view kScriptTail =
    ";\r\n"
    "//\r\n"
    "window.attachEvent=dummy;\r\n"
    "//-->\r\n"
    "</script>\r\n"
    "\r\n";

// Written in lower case, since is_clickable_element compares them with the lower-cased tag name.
constexpr std::string_view kClickableElements[] = {"area", "button", "div", "iframe", "img",  "select",
                                                   "span", "tbody",  "td",  "tr",     "table"};

// The attribute's value with its calls made under the popup flag.
void rewrite_attribute(HtmlTag& tag, std::string_view attribute) {
    // The handler passed in is a view of the tag's own attribute, so the result is gathered in a
    // separate string. The tag is written only after the scan has finished, and not at all when no
    // call was found.
    std::string rewritten;
    if (rewrite_popup_handler(tag.attribute_view(attribute), rewritten)) {
        tag.set_attribute_escaped(attribute, rewritten);
    }
}

}  // namespace

std::string popup_killer_script(std::string_view filter_name, bool fix_popups) {
    // One word completes both function names: with the option on, the script reads
    // window.do_open=open_with_features and window.do_modeless=modeless_with_features, otherwise
    // open_original and modeless_original.
    const std::string_view opener = fix_popups ? "with_features" : "original";
    std::string script = "\r\n<!-- ";
    // The cut comes before the pairs are broken up, so the blanks put in can make the name longer
    // than kScriptNameLength again.
    script.append(separate_pairs(filter_name.substr(0, kScriptNameLength), '-', '-'));
    script.append(" -->\r\n");
    script.append(kScriptHead).append(opener).append(kScriptMiddle).append(opener).append(kScriptTail);
    return script;
}

// Looks for a name followed by "(" in one pass over the tokens. The state ready waits for a name,
// after_name decides by the next token whether it is called, and in_call runs on to the closing
// parenthesis of a wrapped call. So "open('a')" becomes "window.do_open('a')", and "f(g(1))"
// becomes "(wo_on(),wo_off(f(g(1))))". On false, the caller's string is left as it was.
bool rewrite_popup_handler(std::string_view handler, std::string& rewritten) {
    if (handler.empty()) return false;
    enum class State { ready, after_name, in_call };
    JsScanner scanner(handler, false);
    JsToken token;
    State state = State::ready;
    std::string name;
    size_t name_start = 0;
    size_t name_length = 0;
    int depth = 0;
    bool changed = false;
    while (scanner.next_token(token)) {
        switch (state) {
            case State::ready:
                if (token.is_identifier()) {
                    name = token.text;
                    name_start = token.start;
                    name_length = token.end - token.start;
                    state = State::after_name;
                } else if (token.is_punct(".")) {
                    // The name after a lone "." is a member of what came before, not a call to
                    // look at. At the end of the text the next read fails again and ends the loop.
                    scanner.next_token(token);
                }
                break;
            case State::after_name:
                state = State::ready;
                if (!token.is_punct("(")) break;
                changed = true;
                if (js_is_open_name(name)) {
                    // Only the name is replaced, with no wrapping, because window.do_open does not
                    // ask for the flag. The state is ready again, so calls among the arguments are
                    // looked at in their own right.
                    scanner.replace(name_start, name_length, "window.do_open");
                } else if (js_is_show_modeless_dialog_name(name)) {
                    scanner.replace(name_start, name_length, "window.do_modeless");
                } else {
                    // In the new text wo_on() sets the flag, the comma operator then has the call
                    // evaluated, and wo_off clears the flag and returns the call's result, so the
                    // expression keeps its value. Calls among the arguments run while the flag is
                    // set and are not rewritten.
                    scanner.replace(name_start, 0, "(wo_on(),wo_off(");
                    // The "(" just read is the first one open.
                    depth = 1;
                    state = State::in_call;
                }
                break;
            case State::in_call:
                if (token.is_punct("(")) {
                    ++depth;
                } else if (token.is_punct(")") && --depth == 0) {
                    // The first parenthesis closes the call itself, the second wo_off and the
                    // third the outer group.
                    scanner.replace(token.start, 1, ")))");
                    state = State::ready;
                }
                break;
        }
    }
    if (changed) rewritten = scanner.source();
    return changed;
}

bool is_clickable_element(const HtmlTag& tag) {
    const std::string_view name = tag.lower_name();
    if (name == "input") {
        // HTML treats an input without a type as a text field, so it does not count as clickable.
        if (!tag.has_attribute("type")) return false;
        std::string_view type = tag.attribute_view("type");
        return type != "text" && type != "password";
    }
    for (std::string_view clickable : kClickableElements) {
        if (name == clickable) return true;
    }
    return false;
}

PopupFilter::PopupFilter() = default;

PopupFilter::~PopupFilter() = default;

std::string PopupFilter::type_name() const { return "Popup Filter"; }

std::unique_ptr<Filter> PopupFilter::clone() const {
    // Plain new is needed here, as std::make_unique could not reach the private copy constructor.
    return std::unique_ptr<Filter>(new (std::nothrow) PopupFilter(*this));
}

void PopupFilter::reset_settings() {
    Filter::reset_settings();
    // Differs from a new filter, which has the option on. Browsers send nothing for an unchecked
    // box, so a form applied after a reset leaves the option off.
    fix_popups_ = false;
}

std::unique_ptr<HtmlFilter> PopupFilter::make_html_filter(RequestContext* context) const {
    if (!url_lists().applies(context->request_url())) return nullptr;
    return std::make_unique<PopupHtmlFilter>(*this, context);
}

std::string PopupFilter::render_settings_form() const {
    std::string html = Filter::render_settings_form();
    // The field name is also the key that parse_setting reads and save_settings writes; the three
    // have to stay the same.
    html.append(html_checkbox("Fix window attributes (resizable, menu, navbar, scrollbars)", "fix_popups", "true",
                              fix_popups_));
    html.append("<br>\r\n");
    return html;
}

bool PopupFilter::parse_setting(const std::string& key, const std::string& value) {
    if (Filter::parse_setting(key, value)) return true;
    if (key != "fix_popups") return false;
    fix_popups_ = parse_bool(value, false);
    return true;
}

void PopupFilter::save_settings(Stream& stream) const {
    Filter::save_settings(stream);
    write_setting_bool(stream, "fix_popups", fix_popups_);
}

// The option is copied here, so the worker thread need not read the filter's own field later,
// outside the manager's lock.
PopupHtmlFilter::PopupHtmlFilter(const PopupFilter& filter, RequestContext* owner)
    : HtmlFilter(&filter, owner), fix_popups_(filter.fix_popups()) {}

bool PopupHtmlFilter::next_token(std::unique_ptr<HtmlToken>& token) {
    if (!pull_token(token)) return false;
    if (done_) return true;
    if (token->kind() == kHtmlTextToken) {
        const std::string& text = static_cast<HtmlText&>(*token).text;
        // Only text that comes before this object's own insertion can stop it; after that the
        // marker is no longer looked for.
        if (inserted_ || !text_starts_with(text, kOwnScriptMarker)) return true;
        done_ = true;
        // The page's text token is replaced whole, and only when this filter fixes windows while
        // the page's script says that it does not.
        if (fix_popups_ && text_contains(text, kUnfixedScriptMark)) token = script_token();
        return true;
    }
    HtmlTag* tag = as_tag(token.get());
    if (!tag || !tag->is_opening()) return true;
    const std::string_view name = tag->lower_name();
    // Other opening tags that come ahead of the first body or script tag are rewritten too,
    // although the script is not in yet.
    if (!inserted_ && (name == "body" || name == "script")) {
        insert_script(token);
    } else {
        rewrite_handlers(*tag);
    }
    return true;
}

void PopupHtmlFilter::insert_script(std::unique_ptr<HtmlToken>& token) {
    // The tag follows the script out of the queue, as it came.
    queue_back(std::move(token));
    // The move above has to come first: assigning to the token while it still owned the tag would
    // destroy the tag.
    token = script_token();
    inserted_ = true;
    log_action("comment", "Inserted popup fixing code", "", "");
}

void PopupHtmlFilter::rewrite_handlers(HtmlTag& tag) {
    const std::string_view name = tag.lower_name();
    // The attributes of this tag whose calls go under the popup flag; on most tags none is there.
    std::string_view handlers[2];
    if (name == "a") {
        std::string_view href = tag.attribute_view("href");
        // The two placeholder links contain no call and are passed over. For other script links
        // the whole URL is rewritten: "javascript:show(1)" becomes
        // "javascript:(wo_on(),wo_off(show(1)))".
        if (href != "#" && !text_equals_nocase(href, "javascript:;") && is_javascript_url(href)) handlers[0] = "href";
        handlers[1] = "onclick";
    } else if (is_clickable_element(tag)) {
        handlers[0] = "onclick";
        // A choice in a list is the user's doing as much as a click.
        if (name == "select") handlers[1] = "onchange";
    } else if (name == "form") {
        handlers[0] = "onsubmit";
    } else if (name == "body") {
        // Under the flag this handler could open a window as the page is left, so it is removed
        // instead of rewritten.
        if (tag.has_attribute("onunload")) change_tag(tag, [&tag] { tag.remove_attribute("onunload"); });
        return;
    }
    auto present = [&tag](std::string_view handler) {
        // An unused slot of handlers holds an empty name, which is turned down before the tag is
        // asked for it.
        return !handler.empty() && !tag.attribute_view(handler).empty();
    };
    // Tags with nothing to rewrite leave here, without going through change_tag.
    if (!present(handlers[0]) && !present(handlers[1])) return;
    change_tag(tag, [&] {
        for (std::string_view handler : handlers) {
            if (present(handler)) rewrite_attribute(tag, handler);
        }
    });
}

std::unique_ptr<HtmlToken> PopupHtmlFilter::script_token() const {
    // The second line of the script carries this filter's name, so a filter named "Popup Killer"
    // produces text that begins exactly with kOwnScriptMarker.
    return std::make_unique<HtmlText>(popup_killer_script(filter_name(), fix_popups_));
}

std::unique_ptr<Filter> new_popup_filter() { return std::unique_ptr<Filter>(new (std::nothrow) PopupFilter()); }

const FilterTypeRegistrar register_popup_filter("Popup Filter", new_popup_filter);

}  // namespace vesk
