#include "admin/editor_form.h"

#include "foundation/text/text_util.h"
#include "foundation/web/query_params.h"

namespace vesk {

int32_t editor_index(const std::string& text, size_t count) {
    if (text == "*") return static_cast<int32_t>(count) - 1;
    return to_int(text, 0);
}

bool editor_raw_view(const std::string& text) { return to_int(text, 0) != 0; }

std::string editor_index_text(int32_t index) { return format_uint(static_cast<uint32_t>(index)); }

std::string form_command(const QueryParams& form) { return to_lower(trim(form.get("cmd", ""))); }

bool index_in_list(int64_t index, size_t count) { return index >= 0 && index < static_cast<int64_t>(count); }

}  // namespace vesk
