/*
 * Converts a blocking action between its kind and target, its one-line text form, its settings
 * lines and its editor fields. Reading is lenient: an unrecognised kind becomes a disconnect, so
 * set_text has no failure result.
 */
#include "filtering/filter_action.h"

#include "foundation/text/text_util.h"
#include "foundation/web/html_form.h"

namespace vesk {

std::string action_kind_text(int kind) {
    switch (kind) {
    case kActionDisconnect: return "disconnect";
    case kActionRedirect: return "redirect";
    default: return "";
    }
}

int action_kind_from_text(std::string_view text, int default_kind) {
    if (text_starts_with_nocase(text, "discon")) return kActionDisconnect;
    if (text_starts_with_nocase(text, "redir")) return kActionRedirect;
    return default_kind;
}

void FilterAction::set(int new_kind, std::string new_target) {
    kind = new_kind;
    target = std::move(new_target);
}

// A redirect to "null.gif" gives "redirect:null.gif", and a disconnect without a target gives just
// "disconnect". set_text reads both back unchanged.
std::string FilterAction::text() const {
    std::string result = action_kind_text(kind);
    if (!target.empty()) result.append(":").append(target);
    return result;
}

FilterAction& FilterAction::set_text(std::string_view text) {
    std::string trimmed = trim(text);
    // Only the first colon separates, so a target may contain more of them: " Redir : a:b " gives
    // a redirect to "a:b".
    size_t colon = trimmed.find(':');
    if (colon == std::string::npos) {
        kind = action_kind_from_text(trimmed, kActionDisconnect);
        target.clear();
    } else {
        kind = action_kind_from_text(trim(std::string_view(trimmed).substr(0, colon)), kActionDisconnect);
        target = trim(std::string_view(trimmed).substr(colon + 1));
    }
    return *this;
}

FilterAction FilterAction::parse(std::string_view text) {
    FilterAction action;
    action.set_text(text);
    return action;
}

// "action" replaces the target too, emptying it when the value has no colon. "redirect_to" must
// therefore come after "action", or its target is lost.
bool FilterAction::parse_setting(std::string_view key, std::string_view value) {
    if (key == "action") {
        set_text(value);
    } else if (key == "redirect_to") {
        target = value;
    } else {
        return false;
    }
    return true;
}

// The radio buttons precede the text field, and browsers submit fields in that order, which is the
// order parse_setting needs.
std::string render_action_chooser(std::string_view label, std::string_view field_name,
                                  const FilterAction& action) {
    std::string html = html_label(std::string(label) + ":", field_name);
    html.append("<br>\r\n");
    html.append(html_radio("Disconnect", field_name, "disconnect", action.kind == kActionDisconnect));
    html.append("<br>\r\n");
    html.append(html_radio("Redirect to", field_name, "redirect", action.kind == kActionRedirect));
    html.append(html_text_input("", "redirect_to", action.target, 25, false));
    html.append("<br>\r\n");
    return html;
}

}  // namespace vesk
