#pragma once

#include <string>
#include <string_view>

namespace vesk {

class FilterManager;

// The widgets of the filter editor pages. Those given a FilterManager take its lock for their
// whole loop (it is re-entrant, so a page that holds it may call them); any thread.

// The status picture of one filter: red when disabled, green when enabled and active, yellow
// when enabled but outside its schedule.
std::string filter_status_bullet(bool enabled, bool active);

// The link of one filter in the list, its escaped name red and bold when selected.
std::string filter_list_link(int index, std::string_view name, bool selected, bool raw);

// The table of all configured filters in list order, each with its status picture and link.
std::string filter_list_html(FilterManager& manager, int selected, bool raw);

// The pixel width of the list column: min(370, max(150, 8 x the longest name) + 50).
int filter_list_width(FilterManager& manager);

// The row of "cmd" submit buttons of the Filter Editor, "Form" or "Raw" as the view asks.
std::string filter_button_bar(bool raw);

// The manual's page of a filter type: "doc/" + the type name lower-cased with blanks as "-" +
// ".html" ("doc/content-type-filter.html").
std::string filter_type_manual_page(std::string_view type_name);

// One "type" radio button per registered filter type, in the registry's order.
std::string filter_type_radios(FilterManager& manager);

}  // namespace vesk
