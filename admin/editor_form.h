#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace vesk {

class QueryParams;

// What the filter and proxy mapping editors read from their query and forms alike. Any thread.

// The index an editor's "no" names among count items: "*" the last (count - 1), otherwise the
// number it reads as (0 when empty or unreadable). May lie outside the list.
int32_t editor_index(const std::string& text, size_t count);

// Whether a "raw" or "raw_view" value selects the raw view: its number is not 0.
bool editor_raw_view(const std::string& text);

// The index as the hidden fields and redirects carry it: "%u" of its low 32 bits.
std::string editor_index_text(int64_t index);

// The posted "cmd", trimmed and lower-cased ("" when absent).
std::string form_command(const QueryParams& form);

// Whether the index lies inside a list of count items.
bool index_in_list(int64_t index, size_t count);

// The address of an editor showing an item: "/" + page + "?no=" + number + "&raw=" + view.
std::string editor_location(std::string_view page, const std::string& number, const std::string& view);

// The pixel width of an editor's list column, 8 pixels per character of the longest name:
// min(widest, max(narrowest, 8 x longest) + margin).
int editor_list_width(size_t longest_name, int narrowest, int margin, int widest);

}  // namespace vesk
