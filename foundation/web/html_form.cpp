/*
 * Builds the pieces of HTML forms as strings. A labelled field draws one id from html_unique_id
 * and uses it both in its label and in its input, which ties the two together. Labels, values and
 * titles pass through html_escape on their way into the markup. The id counter is the only state
 * kept between calls.
 */
#include "foundation/web/html_form.h"

#include <algorithm>
#include <atomic>
#include <cstdio>

#include "foundation/text/text_util.h"

namespace vesk {

namespace {

// Shared by every page builder without a lock: two pages built at once may draw the same
// id, which only matters within one page. Atomic only so that the race is a defined one.
std::atomic<int32_t> element_id_counter{0};

// Radio buttons of one group share a name, so each label has to point at an id of its own.
std::string choice_input(std::string_view type, std::string_view label, std::string_view name,
                         std::string_view value, bool selected) {
    std::string id = html_unique_id(name);
    std::string html = "<input name=\"";
    html.append(name).append("\" id=\"").append(id).append("\" type=\"").append(type);
    html.append("\" value=\"").append(html_escape(value)).append("\"");
    if (selected) html.append(" checked");
    html.append(">").append(html_label(label, id));
    return html;
}

}  // namespace

std::string html_escape(std::string_view text) {
    // Text ends at the first NUL; without one, find gives npos and the whole text is kept.
    text = text.substr(0, text.find('\0'));
    std::string escaped;
    escaped.reserve(text.size());
    // A single pass over the input, so the '&' of an entity just written is not escaped again:
    // "a<b" becomes "a&lt;b".
    for (char c : text) {
        switch (c) {
        case '"': escaped.append("&quot;"); break;
        case '&': escaped.append("&amp;"); break;
        case '\'': escaped.append("&apos;"); break;
        case '<': escaped.append("&lt;"); break;
        case '>': escaped.append("&gt;"); break;
        default: escaped.push_back(c); break;
        }
    }
    return escaped;
}

std::string html_label(std::string_view text, std::string_view id) {
    std::string html = "<label for=\"";
    html.append(id).append("\">").append(html_escape(text)).append("</label> ");
    return html;
}

std::string html_unique_id(std::string_view name) {
    // Runs from 0 to 999 and then starts over, which keeps the suffix at three digits. The first
    // id drawn ends in "_001", and the longest suffix needs 5 of the 8 bytes in number.
    int32_t counter = (element_id_counter.load(std::memory_order_relaxed) + 1) % 1000;
    element_id_counter.store(counter, std::memory_order_relaxed);
    char number[8];
    std::snprintf(number, sizeof number, "_%03d", static_cast<int>(counter));
    // A long name is cut, so an id has at most 99 + 4 = 103 bytes.
    std::string id(name.substr(0, 99));
    id.append(number);
    return id;
}

std::string html_checkbox(std::string_view label, std::string_view name, std::string_view value,
                          bool selected) {
    return choice_input("checkbox", label, name, value, selected);
}

std::string html_radio(std::string_view label, std::string_view name, std::string_view value,
                       bool selected) {
    return choice_input("radio", label, name, value, selected);
}

std::string html_text_input(std::string_view label, std::string_view name,
                            std::string_view value, int32_t size, bool in_table) {
    std::string id = html_unique_id(name);
    std::string html;
    if (in_table) html.append("<td>");
    if (!label.empty()) html.append(html_label(label, id)).append("&nbsp; ");
    // Written even when the label is empty, so each field fills two cells and the columns of the
    // table stay aligned.
    if (in_table) html.append("</td><td>");
    html.append("<input type=\"text\" name=\"").append(name).append("\"");
    // Only a label refers to the id, so a field without one leaves it out, though the counter has
    // moved on.
    if (!label.empty()) html.append(" id=\"").append(id).append("\"");
    if (!value.empty()) html.append(" value=\"").append(html_escape(value)).append("\"");
    html.append(" size=").append(format_int(size)).append(">");
    if (in_table) html.append("</td>");
    return html;
}

std::string html_hidden(std::string_view name, std::string_view value) {
    std::string html = "<input name=\"";
    html.append(name).append("\" type=\"hidden\" value=\"").append(html_escape(value));
    html.append("\">");
    return html;
}

std::string html_submit(std::string_view name, std::string_view value, std::string_view title) {
    std::string html = "<input name=\"";
    html.append(name).append("\" type=\"submit\" value=\"").append(html_escape(value));
    html.append("\"");
    if (!title.empty()) html.append(" title=\"").append(html_escape(title)).append("\"");
    html.append(">");
    return html;
}

std::string html_textarea(std::string_view label, std::string_view name, std::string_view text,
                          int32_t rows, int32_t cols) {
    std::string id = html_unique_id(name);
    // Zero asks for a height that fits the text: its line count held between 1 and 7, plus one
    // spare row. Three lines give 4 rows, twenty give 8, and an empty text gives 2.
    if (rows == 0) {
        int32_t lines = 0;
        std::string line;
        size_t position = 0;
        while (next_line(text, line, position)) ++lines;
        rows = std::clamp(lines, 1, 7) + 1;
    }
    std::string html;
    if (!label.empty()) {
        std::string with_colon(label);
        with_colon.append(":");
        html.append(html_label(with_colon, id)).append("<br>\r\n");
    }
    html.append("<textarea name=\"").append(name).append("\"");
    if (!label.empty()) html.append(" id=\"").append(id).append("\"");
    html.append(" rows=").append(format_int(rows)).append(" cols=").append(format_int(cols));
    // HTML parsers drop one line break right after the opening tag. Writing one here keeps a blank
    // first line of the text itself from being lost.
    html.append(">\r\n").append(html_escape(text)).append("</textarea>");
    return html;
}

}  // namespace vesk
