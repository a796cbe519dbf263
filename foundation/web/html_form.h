#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// Writers of the HTML that the proxy's own pages are made of. Texts shown in a page are
// escaped; field names and element ids are written unchanged. Any thread may call them; the
// element-id counter is shared without a lock (ids only tie a label to its field in one page).

namespace vesk {

// The text up to its first NUL byte, with '"', '&', '\'', '<' and '>' as "&quot;", "&amp;",
// "&apos;", "&lt;" and "&gt;".
std::string html_escape(std::string_view text);

// "<label for=\"id\">" + escaped text + "</label> ".
std::string html_label(std::string_view text, std::string_view id);

// Raises the process-wide counter (modulo 1000) and gives "%0.99s_%03d" of the name and the
// counter.
std::string html_unique_id(std::string_view name);

// A checkbox input followed by its label.
std::string html_checkbox(std::string_view label, std::string_view name, std::string_view value,
                          bool selected);

// A radio input followed by its label.
std::string html_radio(std::string_view label, std::string_view name, std::string_view value,
                       bool selected);

// A text input with its label (none when the label is empty), in two table cells when
// in_table is set.
std::string html_text_input(std::string_view label, std::string_view name,
                            std::string_view value, int32_t size, bool in_table);

// A hidden input.
std::string html_hidden(std::string_view name, std::string_view value);

// A submit button; the title attribute only when the title is not empty.
std::string html_submit(std::string_view name, std::string_view value, std::string_view title);

// A labelled text area; rows 0 sizes it to the text's lines (2 to 8 rows).
std::string html_textarea(std::string_view label, std::string_view name, std::string_view text,
                          int32_t rows, int32_t cols);

}  // namespace vesk
