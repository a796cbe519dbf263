/*
 * Shows the proxy mapping editor and carries out what its forms post. The editor writes the
 * mapping's name, position and view into hidden fields; update_proxy_mapping gets them back,
 * applies the fields first and then lets run_command act and choose where to redirect. The name
 * says which mapping is changed, the position mainly which one is shown next. Adding a mapping
 * turns the forwarding switch on and deleting the last one turns it off.
 */
#include "admin/proxy_mapping_pages.h"

#include <string>

#include "admin/editor_form.h"
#include "admin/page_frame.h"
#include "admin/proxy_mapping_list.h"
#include "foundation/io/string_stream.h"
#include "foundation/runtime/critical_section.h"
#include "foundation/text/text_util.h"
#include "foundation/web/html_form.h"
#include "foundation/web/query_params.h"
#include "foundation/web/url.h"
#include "server/proxy_manager.h"
#include "server/runtime_settings.h"

namespace vesk {
namespace {

constexpr const char* kEditorPage = "proxies";

// The editor's pane of one mapping: its hidden fields, the buttons, and its form or raw record.
std::string mapping_pane(const ProxyMapping& mapping, int32_t index, bool raw) {
    std::string pane;
    // run_command finds the mapping by this name, not by its number.
    append_line(html_hidden("name", mapping.name()), pane);
    append_line(html_hidden("mapping_no", editor_index_text(index)), pane);
    // Tells the handler which view to return to after the command.
    pane.append(html_hidden("raw_view", raw ? "1" : "0"));
    pane.append("\r\n<table border=0 bgcolor=#EEEEEE width=100%>\r\n<tr>\r\n<td width=300>\r\n<b>");
    pane.append(html_escape(mapping.name())).append("</b></td>\r\n<td align=\"right\" valign=\"top\">\r\n");
    // The buttons share the field name "cmd", so the label of the one pressed is the command.
    for (const char* move : {"<<", " < ", " > ", ">>"}) pane.append(html_submit("cmd", move, ""));
    pane.append("</td>\r\n<tr>\r\n</table>\r\n<br>\r\n");
    // The raw view shows the record as ProxyMapping::write gives it, and posts it back as
    // "raw_text".
    if (raw) {
        StringStream record;
        mapping.write(record);
        pane.append(html_textarea("", "raw_text", record.text(), 20, 52)).append("<br>\r\n");
    } else {
        pane.append(mapping.editor_html());
    }
    pane.append("<br>\r\n<a name=\"submit\">\r\n");
    for (const char* command : {"Apply", "Clone", "Delete"}) append_line(html_submit("cmd", command, ""), pane);
    // Offers the view that is not shown now.
    pane.append(html_submit("cmd", raw ? "Form" : "Raw", "")).append("&nbsp;&nbsp; \r\n");
    append_line(html_submit("cmd", "Help", ""), pane);
    return pane;
}

}  // namespace

AdminOutcome ProxyMappingPages::proxy_mapping_editor(AdminRequest& request) {
    const Url& url = request.url();
    std::string content;
    {
        // Held until the content is complete, since mappings and the pane's mapping are references
        // into the manager's list. The list helpers called below take the lock again, which its
        // re-entrance allows. The page is sent after the block, so a slow browser does not hold up
        // other users of the list.
        ScopedLock guard(manager_.lock());
        const auto& mappings = manager_.mappings();
        const int32_t index = editor_index(url.query_value("no", ""), mappings.size());
        const bool raw = editor_raw_view(url.query_value("raw", ""));
        content = "<h3>Proxy Mapping Editor</h3>\r\n<table border=0 cellspacing=0 cellpadding=0>\r\n<tr>\r\n"
                  "<td valign=\"top\" width=" + format_int(proxy_mapping_list_width(manager_)) + ">\r\n";
        content.append(proxy_mapping_list_html(manager_, index, raw));
        content.append("<br>\r\n<form method=\"post\" action=\"/add-proxy-mapping\">\r\n"
                       "<input type=\"submit\" value=\"Add Mapping\">\r\n</form></td>\r\n<td width=10>\r\n"
                       "&nbsp;&nbsp;\r\n</td>\r\n<td valign=\"top\" bgcolor=#F8F8F8>\r\n"
                       "<form method=\"post\" action=\"/update-proxy-mapping\">\r\n");
        // With an empty list or a position outside it the form stays empty, while the links and
        // the "Add Mapping" button remain.
        if (index_in_list(index, mappings.size())) {
            content.append(mapping_pane(mappings[static_cast<size_t>(index)], index, raw));
        }
        content.append("</form>\r\n</td>\r\n</tr>\r\n<table>\r\n");
    }
    return send_framed_page(request, content, "proxies");
}

AdminOutcome ProxyMappingPages::update_proxy_mapping(AdminRequest& request, QueryParams& form) {
    std::string location;
    {
        ProxyEdit edit(manager_);
        // Must come before run_command, which reads the name from the form after a rename. It runs
        // for every command, so pressing a move button also applies the edited fields.
        manager_.apply_form(form);
        location = run_command(form);
    }
    return request.send_redirect(location);
}

std::string ProxyMappingPages::run_command(const QueryParams& form) {
    // Used for the moves and the redirect; a missing number counts as the first mapping.
    const int64_t index = to_int(form.get("mapping_no", ""), 0);
    // The comparisons below expect lower case and no blanks around the move signs.
    const std::string cmd = form_command(form);
    const std::string view = editor_raw_view(form.get("raw_view", "")) ? "1" : "0";
    // A rename by the form has put the new name here.
    const std::string name = form.get("name", "");
    // The position to show next; the branches below change it when the mapping shown should be
    // another.
    std::string number = editor_index_text(index);
    // The manager refuses a position outside the list, so a move there changes nothing.
    const auto move_to = [this, &name](int64_t position) {
        // A negative position is stopped here, before the cast would turn it into a huge one: "<"
        // on the first mapping asks for -1 and leaves the number at 0.
        return position >= 0 && manager_.move_mapping(name, static_cast<size_t>(position));
    };
    // The fields were applied before this call, so just the redirect is left. "#submit" is the
    // anchor above the pane's buttons, where the browser then scrolls.
    if (cmd == "save" || cmd == "apply") return editor_location(kEditorPage, number, view) + "#submit";
    if (cmd == "raw") return editor_location(kEditorPage, number, "1#submit");
    if (cmd == "form") return editor_location(kEditorPage, number, "0#submit");
    if (cmd == "help") return "/doc/proxy-mapping-editor.html";
    if (cmd == "delete") {
        manager_.delete_mapping(name);
        const int64_t left = static_cast<int64_t>(manager_.mappings().size());
        // The number stays, and so shows the following mapping, unless the last was deleted: with
        // number 2 of three, two are left and the number becomes 1.
        if (index != 0 && index >= left) number = editor_index_text(index - 1);
        // Keeps forwarding from staying switched on with an empty list.
        if (left == 0) settings_.forwarding_switch.store(false);
    } else if (cmd == "clone") {
        manager_.duplicate_mapping(name);
        // "*" stands for the last mapping of the list.
        number = "*";
    } else if (cmd == "<") {
        if (move_to(index - 1)) number = editor_index_text(index - 1);
    } else if (cmd == ">") {
        if (move_to(index + 1)) number = editor_index_text(index + 1);
    } else if (cmd == "<<") {
        move_to(0);
        number = "0";
    } else if (cmd == ">>") {
        // With four mappings this asks for position 3; when the move is refused, the number stays
        // as posted.
        if (move_to(static_cast<int64_t>(manager_.mappings().size()) - 1)) number = "*";
    }
    return editor_location(kEditorPage, number, view);
}

AdminOutcome ProxyMappingPages::add_proxy_mapping(AdminRequest& request) {
    {
        // The block ends the edit before the switch is set and the answer is sent.
        ProxyEdit edit(manager_);
        manager_.add_mapping("");
    }
    settings_.forwarding_switch.store(true);
    return request.send_redirect("/proxies?no=*");
}

}  // namespace vesk
