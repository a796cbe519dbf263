/*
 * Small helpers that turn an editor's query and form texts into an index, a view and a command,
 * and build the address that leads back to the same item.
 */
#include "admin/editor_form.h"

#include <algorithm>

#include "foundation/text/text_util.h"
#include "foundation/web/query_params.h"

namespace vesk {

int32_t editor_index(const std::string& text, size_t count) {
    // An empty list gives -1, which index_in_list rejects.
    if (text == "*") return static_cast<int32_t>(count) - 1;
    return to_int(text, 0);
}

bool editor_raw_view(const std::string& text) { return to_int(text, 0) != 0; }

// The cast wraps a negative index: -1 becomes "4294967295".
std::string editor_index_text(int64_t index) { return format_uint(static_cast<uint32_t>(index)); }

std::string form_command(const QueryParams& form) { return to_lower(trim(form.get("cmd", ""))); }

bool index_in_list(int64_t index, size_t count) { return index >= 0 && index < static_cast<int64_t>(count); }

std::string editor_location(std::string_view page, const std::string& number, const std::string& view) {
    std::string location = "/";
    // Nothing is escaped here, so callers may end view with a fragment such as "1#submit".
    location.append(page).append("?no=").append(number).append("&raw=").append(view);
    return location;
}

int editor_list_width(size_t longest_name, int narrowest, int margin, int widest) {
    constexpr int kPixelsPerChar = 8;
    // A name past the widest width cannot widen the list further; the clamp keeps the product small.
    const int characters = static_cast<int>(std::min<size_t>(longest_name, static_cast<size_t>(widest)));
    return std::min(widest, std::max(narrowest, characters * kPixelsPerChar) + margin);
}

}  // namespace vesk
