/*
 * Takes active content out of a page while its tokens stream through. ScriptFilter holds three
 * switches and, for each page its URL lists take, makes a ScriptHtmlFilter with copies of them.
 * That object's next_token keeps one depth counter each for script, applet and object elements,
 * and holds back tokens while a counter with its switch on is above zero. Start tags outside
 * scripts go through remove_tag_scripts when scripts are deleted; it repairs the link first, then
 * the click handler, then removes the remaining listed handlers.
 */
#include "filters/script_filter.h"

#include <new>
#include <string_view>

#include "filtering/js_scanner.h"
#include "filters/registration.h"
#include "foundation/text/text_util.h"
#include "foundation/web/html_form.h"
#include "foundation/web/html_references.h"
#include "foundation/web/html_token.h"
#include "foundation/web/url.h"
#include "server/request_context.h"

namespace vesk {

namespace {

// Handlers that go whatever they hold; onclick, onload and onunload are looked at first.
constexpr std::string_view kRemovedHandlers[] = {
    "ondblclick", "onmousedown", "onmouseup", "onmouseover", "onmousemove", "onmouseout", "onfocus",  "onblur",
    "onkeypress", "onkeydown",   "onkeyup",   "onsubmit",    "onreset",     "onselect",   "onchange", "onresize"};

// onload and onunload handlers that hold this stay: the proxy's own page code uses it.
constexpr std::string_view kOwnHandlerMark = "vesk_";

// Must know every handler that remove_tag_scripts takes off: a tag whose only handler is missing
// here would be passed over. The "on" test is a quick way out and loses nothing, since each name
// compared below starts with it.
bool is_cleaned_handler(std::string_view key) {
    if (!key.starts_with("on")) return false;
    if (key == "onclick" || key == "onload" || key == "onunload") return true;
    for (std::string_view handler : kRemovedHandlers) {
        if (key == handler) return true;
    }
    return false;
}

// Whether remove_tag_scripts has anything to look at; reads the tag without copying.
bool has_script_attributes(const HtmlTag& tag) {
    // A "javascript:" href counts on "a" tags alone, because fix_link changes no other tag.
    bool link = std::string_view(tag.lower_name()) == "a";
    for (const auto& attribute : tag.attribute_order()) {
        if (is_cleaned_handler(attribute->key)) return true;
        if (link && attribute->key == "href" && is_javascript_url(attribute->value)) return true;
    }
    return false;
}

// A page literal that would end the quoted JavaScript string it is put into, or the handler
// with it, once the browser has decoded the attribute.
bool would_end_literal(std::string_view literal) {
    // The browser decodes references before it parses the handler, so the raw text is not enough:
    // "a&#39;b" shows no quote until it is decoded to "a'b".
    const std::string seen = decode_character_references(literal);
    // A backslash is in the set because at the end of the value it would escape the closing quote;
    // a bare line break ends a string literal in error.
    return seen.find_first_of("'\"\\<\r\n") != std::string::npos;
}

// A target the page gave itself wins over the window name found in the call.
void set_target(HtmlTag& tag, const std::string& window_name, const std::string& target) {
    if (!window_name.empty() && target.empty()) tag.set_attribute_escaped("target", window_name);
}

// A link whose href or click handler only opens a window gets that window's URL as its href.
void fix_link(HtmlTag& tag) {
    if (tag.lower_name() != "a") return;
    // The three values are copied before the first edit, so every decision below rests on the tag
    // as it arrived, even after href or onclick has changed.
    const std::string href = tag.get_attribute("href");
    const std::string onclick = tag.get_attribute("onclick");
    const std::string target = tag.get_attribute("target");
    OpenCall call;
    if (is_javascript_url(href)) {
        // The href is tried before the click handler. If it yields a URL, the old onclick goes as
        // well, so that it cannot act in place of the new link; if not, onclick is left for
        // fix_onclick.
        if (find_open_call_in_javascript_url(href, call)) {
            tag.set_attribute_escaped("href", call.url);
            if (!onclick.empty()) tag.remove_attribute("onclick");
            set_target(tag, call.window_name, target);
        } else if (!is_harmless_handler(href)) {
            tag.remove_attribute("href");
        }
    } else if (!onclick.empty() && find_open_call_in_script(onclick, call)) {
        // For example, href="#" with a click handler that opens 'p.html' in window 'w' becomes
        // href="p.html" target="w", with no handler left for fix_onclick to see.
        tag.set_attribute_escaped("href", call.url);
        tag.remove_attribute("onclick");
        set_target(tag, call.window_name, target);
    }
}

// A click handler that opens a window is rebuilt to open just that; a harmless one stays;
// any other goes.
void fix_onclick(HtmlTag& tag) {
    // On links this sees just what fix_link left: handlers without an open call, or those beside a
    // "javascript:" href that had none. Rebuilding a call therefore matters mainly for other
    // elements, such as buttons.
    const std::string onclick = tag.get_attribute("onclick");
    if (onclick.empty()) return;
    OpenCall call;
    if (!find_open_call_in_script(onclick, call)) {
        if (!is_harmless_handler(onclick)) tag.remove_attribute("onclick");
        return;
    }
    // Both values are about to be put between single quotes below, so this test has to come before
    // either handler is built.
    if (would_end_literal(call.url) || would_end_literal(call.window_name)) {
        tag.remove_attribute("onclick");
        return;
    }
    // A call of "popup" with URL 'a.html' and no window name holds "pop" and becomes
    // window.open('a.html','',''). With a function name holding neither word and no window name,
    // it becomes window.location='a.html'.
    const bool opens_window = text_contains(call.function_name, "pop") || text_contains(call.function_name, "win") ||
                              !call.window_name.empty();
    if (opens_window) {
        tag.set_attribute_escaped("onclick",
                                  "window.open('" + call.url + "','" + call.window_name + "','');return false;");
    } else {
        tag.set_attribute_escaped("onclick", "window.location='" + call.url + "';return false;");
    }
}

void remove_unless_own(HtmlTag& tag, std::string_view handler) {
    if (!text_contains(tag.attribute_view(handler), kOwnHandlerMark)) tag.remove_attribute(handler);
}

}  // namespace

ScriptFilter::ScriptFilter() = default;

ScriptFilter::~ScriptFilter() = default;

std::string ScriptFilter::type_name() const { return "Script Filter"; }

std::unique_ptr<Filter> ScriptFilter::clone() const {
    // The copy constructor is private, so std::make_unique could not call it; a plain new inside
    // the class can.
    return std::unique_ptr<Filter>(new (std::nothrow) ScriptFilter(*this));
}

// Construction leaves the switches on, a reset turns them off. Settings parsed after a reset
// therefore need to name only the switches that are on, which suits a form: browsers send nothing
// for an unticked check box.
void ScriptFilter::reset_settings() {
    Filter::reset_settings();
    eat_applets_ = false;
    eat_objects_ = false;
    eat_scripts_ = false;
}

std::unique_ptr<HtmlFilter> ScriptFilter::make_html_filter(RequestContext* context) const {
    if (!url_lists().applies(context->request_url())) return nullptr;
    return std::make_unique<ScriptHtmlFilter>(*this, context);
}

std::string ScriptFilter::render_settings_form() const {
    std::string html = Filter::render_settings_form();
    // The field names are keys that parse_setting accepts, and "true" is the value a ticked box
    // sends for it to read.
    html.append(html_checkbox("Delete <script> elements and events", "eat_scripts", "true", eat_scripts_));
    html.append("<br>\r\n");
    html.append(html_checkbox("Delete <applet> elements", "eat_applets", "true", eat_applets_));
    html.append("<br>\r\n");
    html.append(html_checkbox("Delete <object> elements", "eat_objects", "true", eat_objects_));
    html.append("<br>\r\n");
    return html;
}

bool ScriptFilter::parse_setting(const std::string& key, const std::string& value) {
    // The base class sees the key first, so a key it accepts never reaches the switches.
    if (Filter::parse_setting(key, value)) return true;
    bool* setting = nullptr;
    if (key == "eat_applets" || key == "eat_applet") setting = &eat_applets_;
    if (key == "eat_scripts" || key == "eat_script") setting = &eat_scripts_;
    if (key == "eat_objects" || key == "eat_object") setting = &eat_objects_;
    if (!setting) return false;
    *setting = parse_bool(value, false);
    return true;
}

void ScriptFilter::save_settings(Stream& stream) const {
    Filter::save_settings(stream);
    write_setting_bool(stream, "eat_scripts", eat_scripts_);
    write_setting_bool(stream, "eat_applets", eat_applets_);
    write_setting_bool(stream, "eat_objects", eat_objects_);
}

// The switches are copied, so the page is filtered by one set from start to end, whatever happens
// to the filter's own switches meanwhile.
ScriptHtmlFilter::ScriptHtmlFilter(const ScriptFilter& filter, RequestContext* owner)
    : HtmlFilter(&filter, owner),
      eat_applets_(filter.eat_applets()),
      eat_objects_(filter.eat_objects()),
      eat_scripts_(filter.eat_scripts()) {}

// Start tags are counted before the drop test and end tags after it, so both go with their
// element. In "<script>x</script>y" the depth is 1 for the start tag, x and the end tag, which are
// all dropped; it then falls to 0 and y is returned.
bool ScriptHtmlFilter::next_token(std::unique_ptr<HtmlToken>& token) {
    while (pull_token(token)) {
        int32_t* depth = nullptr;
        HtmlTag* tag = as_tag(token.get());
        if (tag) {
            depth = depth_of(tag->lower_name());
            if (tag->is_opening()) open_element(*tag, depth);
        }
        // The counters run whether or not their switch is on; the switch only decides if a nonzero
        // depth drops the token.
        const bool drop = (eat_applets_ && applet_depth_ != 0) || (eat_objects_ && object_depth_ != 0) ||
                          (eat_scripts_ && script_depth_ != 0);
        // An end tag without its start tag leaves the depth at 0, so that it cannot make the
        // next element pass uneaten.
        if (tag && tag->is_closing() && depth && *depth > 0) --*depth;
        if (!drop) return true;
        drop_token(token);
    }
    return false;
}

void ScriptHtmlFilter::open_element(HtmlTag& tag, int32_t* depth) {
    if (depth) {
        // Logged at depth 0 only, so nested elements of the same name make one entry, for the
        // outermost.
        if (*depth == 0 && eats(tag.lower_name())) log_action("deleted", tag.to_string(), "", "");
        ++*depth;
    }
    // Tested after the counting above: a script start tag already has depth 1 here and is not
    // cleaned, as it is about to be dropped.
    if (eat_scripts_ && script_depth_ == 0) clean_attributes(tag);
}

int32_t* ScriptHtmlFilter::depth_of(std::string_view lower_name) {
    if (lower_name == "script") return &script_depth_;
    if (lower_name == "applet") return &applet_depth_;
    if (lower_name == "object") return &object_depth_;
    return nullptr;
}

bool ScriptHtmlFilter::eats(std::string_view lower_name) const {
    if (lower_name == "script") return eat_scripts_;
    if (lower_name == "applet") return eat_applets_;
    return lower_name == "object" && eat_objects_;
}

void ScriptHtmlFilter::clean_attributes(HtmlTag& tag) {
    // The test comes first so that change_tag is entered only for a tag with something to clean.
    if (has_script_attributes(tag)) change_tag(tag, [&tag] { remove_tag_scripts(tag); });
}

void remove_tag_scripts(HtmlTag& tag) {
    if (!has_script_attributes(tag)) return;
    // The link comes before the click handler: fix_link needs the original onclick to find the
    // URL, and fix_onclick may rewrite or remove it.
    fix_link(tag);
    fix_onclick(tag);
    remove_unless_own(tag, "onload");
    remove_unless_own(tag, "onunload");
    // onload and onunload are not in this list; in it, they would go even when they hold the mark.
    for (std::string_view handler : kRemovedHandlers) tag.remove_attribute(handler);
}

std::unique_ptr<Filter> new_script_filter() { return std::unique_ptr<Filter>(new (std::nothrow) ScriptFilter()); }

const FilterTypeRegistrar register_script_filter("Script Filter", new_script_filter);

}  // namespace vesk
