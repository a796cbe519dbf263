/*
 * Builds the filter editor pages and carries out what their forms post. filter_editor writes
 * hidden fields and buttons that come back to update_filter, which applies the posted settings,
 * runs the command and redirects to the editor, so the result is shown by a fresh GET. add_filter
 * does the same for the form of new_filter. The handlers share the manager's ordered list, guarded
 * by its lock, and the filtering switch in the settings, which follows the list when it becomes
 * empty or gets its first filter.
 */
#include "admin/filter_editor_pages.h"

#include <string>

#include "admin/editor_form.h"
#include "admin/filter_list.h"
#include "admin/page_frame.h"
#include "filtering/filter_manager.h"
#include "foundation/io/string_stream.h"
#include "foundation/runtime/critical_section.h"
#include "foundation/text/text_util.h"
#include "foundation/web/html_form.h"
#include "foundation/web/query_params.h"
#include "foundation/web/url.h"
#include "server/runtime_settings.h"

namespace vesk {
namespace {

constexpr const char* kEditorPage = "filters";

// Closes the "Add filter" form and the left column, then opens the right column with its table and
// title cell. filter_editor writes the tags before and after it, so a change to the nesting here
// must be matched there.
constexpr const char* kLegend =
    "</form><br>\r\n<font face=Arial size=\"-1\"><b>Legend</b>:<br>\r\n"
    "<img src=\"bullet-red.png\" alt=\"\"> Disabled<br>\r\n"
    "<img src=\"bullet-green.png\" alt=\"\"> Enabled<br>\r\n"
    "<img src=\"bullet-yellow.png\" alt=\"\"> Currently inactive (time condition)<br>\r\n"
    "</font><br></td>\r\n<td>&nbsp;</td>\r\n<td valign=\"top\">\r\n"
    "<table border=0 cellspacing=2 cellpadding=5>\r\n<tr>\r\n<td bgcolor=#EEEEEE>\r\n"
    "<div style=\"{font-family: Arial; font-weight: bold; font-size: 90%}\">\r\n";

// The editor's pane of one filter: its hidden fields, the buttons, and its form or raw text.
std::string filter_pane(const Filter& filter, int32_t index, bool raw) {
    std::string pane;
    append_line(html_hidden("name", filter.name()), pane);
    append_line(html_hidden("type", filter.type_name()), pane);
    append_line(html_hidden("filter_no", editor_index_text(index)), pane);
    append_line(html_hidden("raw_view", raw ? "1" : "0"), pane);
    pane.append(filter_button_bar(raw)).append("<br><br>\r\n");
    if (raw) {
        StringStream section;
        filter.save(section);
        pane.append(html_textarea("", "raw_text", section.text(), 20, 52)).append("<br>\r\n");
    } else {
        pane.append(filter.render_settings_form());
    }
    // The anchor is where redirects ending in "#submit" land, so that the browser returns to the
    // lower buttons after a save or a change of view.
    pane.append("<br>\r\n<a name=\"submit\">\r\n").append(filter_button_bar(raw)).append("\r\n");
    return pane;
}

}  // namespace

AdminOutcome FilterEditorPages::filter_editor(AdminRequest& request) {
    const Url& url = request.url();
    std::string content;
    {
        // The filter pointer is used only under this lock; all that the page needs of it is copied
        // into content before the block ends.
        ScopedLock guard(manager_.lock());
        const int32_t index = editor_index(url.query_value("no", ""), manager_.count());
        const bool raw = editor_raw_view(url.query_value("raw", ""));
        // With no filter the title and the form stay empty, but the tags around them are still
        // written, so the page keeps its layout.
        const Filter* filter = manager_.filter_at(index);
        content = "<h3>Filter Editor</h3>\r\n<table border=0 cellspacing=0 cellpadding=0>\r\n<tr>\r\n"
                  "<td valign=\"top\" width=" + format_int(filter_list_width(manager_)) + ">\r\n";
        content.append(filter_list_html(manager_, index, raw));
        content.append("<br>\r\n<form method=\"post\" action=\"/new-filter\">\r\n");
        content.append(html_submit("cmd", "Add filter", "Add a new filter")).append(kLegend);
        if (filter) content.append(html_escape(filter->name()));
        content.append(": <i>");
        if (filter) content.append(html_escape(filter->type_name()));
        content.append("</i>\r\n</div>\r\n</td>\r\n</tr>\r\n<tr>\r\n<td bgcolor=#F8F8F8>\r\n"
                       "<form method=\"post\" action=\"/update-filter\">\r\n");
        if (filter) content.append(filter_pane(*filter, index, raw));
        content.append("</form>\r\n</td>\r\n</tr>\r\n</table>\r\n</td>\r\n</tr>\r\n<table>\r\n");
    }
    return send_framed_page(request, content, "filters");
}

AdminOutcome FilterEditorPages::update_filter(AdminRequest& request, QueryParams& form) {
    std::string location;
    {
        ScopedLock guard(manager_.lock());
        // Runs before the command, so Clone or a move works on the filter as just edited, and a
        // renamed filter is found under its new name. One lock spans both steps, so no other
        // request can change the list in between.
        manager_.apply_form(form);
        location = run_command(form);
    }
    return request.send_redirect(location);
}

// Changes find their filter by name; the posted index serves for the neighbouring position and for
// the item the redirect shows. Called with the manager's lock held.
std::string FilterEditorPages::run_command(const QueryParams& form) {
    const int64_t index = to_int(form.get("filter_no", ""), 0);
    const std::string cmd = form_command(form);
    // Reduced to "0" or "1", so the posted text itself does not enter the redirect address.
    const std::string view = editor_raw_view(form.get("raw_view", "")) ? "1" : "0";
    // A rename by the form has put the new name here.
    const std::string name = form.get("name", "");
    std::string number = editor_index_text(index);
    const int64_t count = static_cast<int64_t>(manager_.count());
    if (cmd == "save" || cmd == "apply") return editor_location(kEditorPage, number, view) + "#submit";
    // The view carries the fragment along, giving "/filters?no=2&raw=1#submit".
    if (text_contains(cmd, "raw")) return editor_location(kEditorPage, number, "1#submit");
    if (text_contains(cmd, "form")) return editor_location(kEditorPage, number, "0#submit");
    if (text_contains(cmd, "delete")) {
        manager_.remove(name);
        // Counted again because count dates from before the removal. The filter after the removed
        // one takes over its index, so the number changes only at the end of the list: removing
        // index 2 of 3 leaves 2 filters and shows index 1, while removing index 0 still shows
        // index 0.
        const int64_t left = static_cast<int64_t>(manager_.count());
        if (index != 0 && index >= left) number = editor_index_text(index - 1);
        // With the last filter gone, filtering is switched off; add_filter switches it on again
        // with the first new one.
        if (left == 0) settings_.filtering_switch.store(false);
    } else if (text_contains(cmd, "clone")) {
        // The "*" makes the redirect show the last filter; if the clone fails, the number stays
        // and the same filter is shown again.
        if (manager_.clone(name)) number = "*";
    } else if (cmd == "<") {
        // form_command trims the text, so the button " < " arrives as "<". The first filter cannot
        // move up: nothing changes and the editor shows it again.
        if (index > 0) {
            manager_.move(name, static_cast<int>(index - 1));
            number = editor_index_text(index - 1);
        }
    } else if (cmd == ">") {
        // With 3 filters, index 1 moves to 2, while index 2 is already last and stays.
        if (index < count - 1) {
            manager_.move(name, static_cast<int>(index + 1));
            number = editor_index_text(index + 1);
        }
    } else if (cmd == "<<") {
        manager_.move(name, 0);
        number = "0";
    } else if (cmd == ">>") {
        if (manager_.move(name, static_cast<int>(count - 1))) number = "*";
    } else if (cmd == "help") {
        // Only a stale or hand-made form asks for help without a filter: it gets the editor.
        if (const Filter* filter = manager_.filter_at(static_cast<int>(index))) {
            // The manual page comes as a relative path, so the leading slash is added here.
            return "/" + filter_type_manual_page(filter->type_name());
        }
    }
    return editor_location(kEditorPage, number, view);
}

// Takes no lock itself; filter_type_radios does so while it reads the types. The "Cancel" button
// needs no code of its own, as add_filter answers any command but "add" and "help" with the plain
// list.
AdminOutcome FilterEditorPages::new_filter(AdminRequest& request) {
    std::string content = "<h3>New Filter</h3>\r\n<form action=\"/add-filter\" method=\"post\">\r\n"
                          "<b>Filter class:</b><br>\r\n";
    content.append(filter_type_radios(manager_));
    content.append("<br>\r\n<b>").append(html_label("Filter name", "name")).append("</b>:<br>\r\n");
    content.append(html_text_input("", "name", "", 40, false)).append("<br><br>\r\n");
    content.append(html_submit("cmd", "Add", "")).append(html_submit("cmd", "Cancel", "")).append("&nbsp;&nbsp;");
    content.append(html_submit("cmd", "Help", "")).append("</form>\r\n");
    return send_framed_page(request, content, "new-filter");
}

AdminOutcome FilterEditorPages::add_filter(AdminRequest& request, QueryParams& form) {
    const std::string cmd = form_command(form);
    std::string location = "/filters";
    if (cmd == "add") {
        ScopedLock guard(manager_.lock());
        if (manager_.create_named(form.get("type", ""), form.get("name", ""))) {
            // A count of 1 right after the creation means the list was empty before. Later
            // additions leave the switch as it is, so filtering that was turned off stays off.
            if (manager_.count() == 1) settings_.filtering_switch.store(true);
            location = "/filters?no=*";
        }
    } else if (cmd == "help") {
        location = "/doc/add-filter-form.html";
    }
    return request.send_redirect(location);
}

}  // namespace vesk
