#pragma once

// The fields a browser submits from a form of the proxy's pages, for tests and fuzz targets that
// play a page's form back to it.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "foundation/io/string_stream.h"
#include "foundation/text/text_util.h"
#include "foundation/web/html_references.h"
#include "foundation/web/html_tokenizer.h"
#include "foundation/web/query_params.h"
#include "foundation/web/url_coding.h"

namespace vesk::test {

using Fields = std::vector<std::pair<std::string, std::string>>;

// What a browser submits from the form's HTML: text, hidden and password inputs with their
// values, checked check boxes and radio buttons (their value, else "on"), each text area's text
// without the line break that opens it, and each select's selected option (else its first).
inline Fields submitted_fields(const std::string& html) {
    Fields fields;
    StringStream source(html);
    HtmlTokenizer tokenizer(source);
    std::unique_ptr<HtmlToken> token;
    std::string text_area;  // the name of the open text area, if any
    std::string text_area_text;
    std::string select;  // the name of the open select, if any
    std::string first_option;
    bool option_chosen = false;
    while (tokenizer.next_token(token)) {
        const HtmlTag* tag = as_tag(token.get());
        if (!tag) {
            if (!text_area.empty()) text_area_text += token->to_string();
            continue;
        }
        const std::string name = tag->lower_name();
        auto attribute = [&](std::string_view key) { return decode_character_references(tag->get_attribute(key)); };
        if (name == "textarea" && tag->is_opening()) {
            text_area = attribute("name");
            text_area_text.clear();
        } else if (name == "textarea" && !text_area.empty()) {
            std::string value = decode_character_references(text_area_text);
            if (text_starts_with(value, "\r\n")) {
                value.erase(0, 2);
            } else if (text_starts_with(value, "\n")) {
                value.erase(0, 1);
            }
            fields.emplace_back(text_area, value);
            text_area.clear();
        } else if (name == "input" && tag->has_attribute("name")) {
            const std::string type = to_lower(attribute("type"));
            if (type == "submit" || type == "button" || type == "reset" || type == "image") continue;
            if ((type == "checkbox" || type == "radio") && !tag->has_attribute("checked")) continue;
            std::string value = tag->has_attribute("value") ? attribute("value") : std::string();
            if ((type == "checkbox" || type == "radio") && !tag->has_attribute("value")) value = "on";
            fields.emplace_back(attribute("name"), value);
        } else if (name == "select" && tag->is_opening()) {
            select = attribute("name");
            first_option.clear();
            option_chosen = false;
        } else if (name == "option" && !select.empty()) {
            const std::string value = attribute("value");
            if (first_option.empty()) first_option = value;
            if (tag->has_attribute("selected") && !option_chosen) {
                fields.emplace_back(select, value);
                option_chosen = true;
            }
        } else if (name == "select" && !select.empty()) {
            if (!option_chosen) fields.emplace_back(select, first_option);
            select.clear();
        }
    }
    return fields;
}

// The fields as the urlencoded body of the POST, read as the editor's page reads it.
inline QueryParams posted(const Fields& fields) {
    std::string body;
    for (const auto& [name, value] : fields) {
        if (!body.empty()) body += '&';
        body += form_encode(name) + "=" + form_encode(value);
    }
    QueryParams form;
    form.parse(body);
    return form;
}

}  // namespace vesk::test
