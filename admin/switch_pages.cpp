/*
 * Shows and applies the whitelist texts and the two traffic switches. Each form page fills its
 * fields from the live shared object, and its handler reads back the same field names and stores
 * the result in that object, so a name changed on one side must change on the other. Both handlers
 * act on the form's command first: help leads to the manual and changes nothing, apply stores, and
 * any other command just returns to the start page.
 */
#include "admin/switch_pages.h"

#include <string>

#include "admin/editor_form.h"
#include "admin/page_frame.h"
#include "foundation/text/text_util.h"
#include "foundation/web/html_form.h"
#include "foundation/web/query_params.h"
#include "foundation/web/whitelist.h"
#include "server/runtime_settings.h"

namespace vesk {

AdminOutcome SwitchPages::whitelist_editor(AdminRequest& request) {
    std::string content = "<h3>Whitelist Editor</h3>\r\n<form action=\"/update-whitelist\" method=\"post\">\r\n";
    // The current text is sent in full because the handler replaces the list as a whole instead of
    // merging changes.
    content.append(html_textarea("URLs and URL templates to be exempted from filtering", "include_list",
                                 whitelist_.include_text(), 0, 52));
    content.append("<br><br>\r\n");
    content.append(html_textarea("Exception URLs which will still be filtered", "exclude_list",
                                 whitelist_.exclude_text(), 0, 52));
    content.append("<br><br>\r\n").append(html_submit("cmd", "Apply", "Save changes")).append(" ");
    content.append(html_submit("cmd", "Help", "")).append("\r\n</form>\r\n");
    return send_framed_page(request, content, "whitelist");
}

AdminOutcome SwitchPages::update_whitelist(AdminRequest& request, const QueryParams& form) {
    const std::string cmd = form_command(form);
    if (cmd == "help") return request.send_redirect("/doc/whitelist.html");
    if (cmd == "apply") {
        // A field missing from the post reads as the empty text, so apply then empties that list.
        whitelist_.set_include_text(form.get("include_list", ""));
        whitelist_.set_exclude_text(form.get("exclude_list", ""));
    }
    // Answering the post with a redirect means that reloading the resulting page does not send the
    // form again.
    return request.send_redirect("/");
}

AdminOutcome SwitchPages::toggle(AdminRequest& request) {
    std::string content = "<h3>Toggle</h3>\r\n<form action=\"toggle-update\" method=\"post\">\r\n";
    // The box posts the text true when checked, which parse_bool reads in the handler.
    content.append(html_checkbox("Filtering", "filtering", "true", settings_.filtering_switch.load()));
    content.append("<br>\r\n");
    content.append(html_checkbox("Forwarding", "forwarding", "true", settings_.forwarding_switch.load()));
    content.append("<br><br>\r\n").append(html_submit("cmd", "Apply", "")).append("&nbsp;\r\n");
    content.append(html_submit("cmd", "Help", "")).append("</form>\r\n");
    return send_framed_page(request, content, "toggle");
}

AdminOutcome SwitchPages::toggle_update(AdminRequest& request, const QueryParams& form) {
    const std::string cmd = form_command(form);
    if (cmd == "help") return request.send_redirect("/doc/toggle-form.html");
    if (cmd == "apply") {
        // A box left unchecked sends nothing, which turns its switch off.
        settings_.filtering_switch.store(parse_bool(form.get("filtering", ""), false));
        settings_.forwarding_switch.store(parse_bool(form.get("forwarding", ""), false));
    }
    return request.send_redirect("/");
}

}  // namespace vesk
