/*
 * Makes the HTML pieces of the filter editor: the list with status bullets and links, its column
 * width, the button bar, and the type choices of the New Filter form. The functions that read the
 * manager take its lock themselves. The editor calls two of them with that lock already held, so
 * the lock must let the same thread enter again.
 */
#include "admin/filter_list.h"

#include <algorithm>
#include <cstdio>

#include "admin/editor_form.h"
#include "filtering/filter_manager.h"
#include "foundation/runtime/critical_section.h"
#include "foundation/text/text_util.h"
#include "foundation/web/html_form.h"

namespace vesk {
namespace {

// The list's narrowest content, margin and widest width.
constexpr int kNarrowestContent = 150;
constexpr int kMargin = 50;
constexpr int kWidest = 370;

// The value is both the caption and the text posted as "cmd". FilterEditorPages::run_command
// matches it after trimming and lower-casing, so a new caption needs a change there as well.
struct FilterButton {
    const char* value;
    const char* title;
};

}  // namespace

// The active flag counts only for an enabled filter; a disabled one is red either way.
std::string filter_status_bullet(bool enabled, bool active) {
    const char* picture = "bullet-red.png";
    const char* text = "Disabled";
    if (enabled && active) {
        picture = "bullet-green.png";
        text = "Enabled";
    } else if (enabled) {
        picture = "bullet-yellow.png";
        text = "Currently inactive due to specified day/time range";
    }
    // The longest result, for the inactive state, takes about 110 characters; snprintf would cut
    // off a text that outgrew the buffer.
    char html[192];
    std::snprintf(html, sizeof html, "<img border=0 align=\"bottom\" src=\"%s\" alt=\"%s\">", picture, text);
    return html;
}

std::string filter_list_link(int index, std::string_view name, bool selected, bool raw) {
    std::string html = "<a href=\"/filters?no=" + format_int(index);
    // Carries the raw view along, so that picking another filter does not switch back to the form.
    if (raw) html.append("&raw=1");
    html.append("\">");
    if (selected) html.append("<font color=red><b>");
    html.append(html_escape(name));
    if (selected) html.append("</b></font>");
    html.append("</a><br>");
    return html;
}

std::string filter_list_html(FilterManager& manager, int selected, bool raw) {
    ScopedLock guard(manager.lock());
    std::string html = "<table border=0 cellspacing=0 cellpadding=0 width=99%>\r\n";
    const int count = static_cast<int>(manager.count());
    for (int index = 0; index < count; ++index) {
        // The lock keeps the count true during the loop, so each index below it still names a
        // filter.
        const Filter& filter = *manager.filter_at(index);
        html.append("<tr valign=\"top\"><td>");
        html.append(filter_status_bullet(filter.enabled(), filter.enabled() && filter.active()));
        html.append("&nbsp;</td><td>");
        html.append(filter_list_link(index, filter.name(), index == selected, raw));
        html.append("</td></tr>\r\n");
    }
    html.append("</table>\r\n");
    return html;
}

// A longest name of 10 characters gives 150 + 50 = 200 pixels, one of 20 gives 160 + 50 = 210, and
// from 40 on the width stays at 370.
int filter_list_width(FilterManager& manager) {
    ScopedLock guard(manager.lock());
    size_t longest = 0;
    const int count = static_cast<int>(manager.count());
    for (int index = 0; index < count; ++index) longest = std::max(longest, manager.filter_at(index)->name().size());
    return editor_list_width(longest, kNarrowestContent, kMargin, kWidest);
}

std::string filter_button_bar(bool raw) {
    const FilterButton buttons[] = {
        {"Apply", "Save changes"},
        {"Clone", "Make a copy of this filter"},
        {"Delete", "Delete this filter"},
        raw ? FilterButton{"Form", "Switch to form mode"} : FilterButton{"Raw", "Switch to raw mode"},
        {"<<", "Move this filter to the top of the list"},
        {" < ", "Move this filter up"},
        {" > ", "Move this filter down"},
        {">>", "Move this filter to the bottom of the list"},
        {"Help", ""},
    };
    std::string html;
    for (const FilterButton& button : buttons) html.append(html_submit("cmd", button.value, button.title)).append("\r\n");
    return html;
}

// A type named "Some Type" gives "doc/some-type.html", without a leading slash.
std::string filter_type_manual_page(std::string_view type_name) {
    std::string page = to_lower(type_name);
    std::replace(page.begin(), page.end(), ' ', '-');
    return "doc/" + page + ".html";
}

std::string filter_type_radios(FilterManager& manager) {
    ScopedLock guard(manager.lock());
    std::string html;
    const int count = static_cast<int>(manager.type_count());
    for (int n = 0; n < count; ++n) {
        // The type name is both the label and the posted "type", which add_filter hands to
        // create_named.
        const std::string type = manager.type_name_at(n);
        html.append(html_radio(type, "type", type, false)).append("<br>\r\n");
    }
    return html;
}

}  // namespace vesk
