#pragma once

#include <string>
#include <string_view>
#include <utility>

namespace vesk {

// Kinds of a FilterAction.
constexpr int kActionDisconnect = 0;
constexpr int kActionRedirect = 1;

// "disconnect" for 0, "redirect" for 1, "" for any other kind.
std::string action_kind_text(int kind);
// The kind a text names: lower-cased, a start of "discon" gives 0 and of "redir" gives 1;
// anything else the default.
int action_kind_from_text(std::string_view text, int default_kind);

// What a blocking filter does with a resource it catches: drop the connection (kind 0) or
// send the browser to a target (kind 1). A plain value; no locking.
struct FilterAction {
    FilterAction() = default;
    FilterAction(int kind, std::string target) : kind(kind), target(std::move(target)) {}

    // Replaces both fields.
    void set(int kind, std::string target);
    // action_kind_text of the kind, then ":" and the target when the target is not empty.
    std::string text() const;
    // Reads the text form: the trimmed text split at its first ':' into the kind (default
    // disconnect) and the trimmed target; without ':' the target is emptied. Gives *this.
    FilterAction& set_text(std::string_view text);
    // A new action read as set_text reads.
    static FilterAction parse(std::string_view text);
    // Takes the two settings lines of a filter's action: "action" (set_text) and
    // "redirect_to" (the target only); false for any other key.
    bool parse_setting(std::string_view key, std::string_view value);

    int kind = kActionDisconnect;
    std::string target;
};

// The action part of a filter's editor form: a label for the field, the radio buttons
// "Disconnect" and "Redirect to" named field_name, and the text field "redirect_to" with the
// target.
std::string render_action_chooser(std::string_view label, std::string_view field_name,
                                  const FilterAction& action);

}  // namespace vesk
