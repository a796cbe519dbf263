/*
 * Holds the settings side of a signature list and hands that list to the objects that scan pages.
 * The saved "string" lines and the form's text area are both written from the entries in list
 * order, and both come back through SignatureList::add. Reading goes through get(), while every
 * change goes through edit() or reset().
 */
#include "filtering/signature_filter.h"

#include "foundation/io/stream.h"
#include "foundation/text/text_util.h"
#include "foundation/web/html_form.h"

namespace vesk {

void SignatureFilter::reset_settings() {
    Filter::reset_settings();
    signatures_.reset();
}

std::string SignatureFilter::render_settings_form() const {
    std::string text;
    const SignatureList& list = signatures_.get();
    for (size_t i = 0; i < list.size(); ++i) text.append(list.entry_text(i)).append("\r\n");
    std::string html = Filter::render_settings_form();
    html.append(html_textarea("Strings", "string_list", text, 0, 52));
    html.append("<br>\r\n");
    return html;
}

bool SignatureFilter::parse_setting(const std::string& key, const std::string& value) {
    // The common keys are tried first, so a key the base takes never reaches the list.
    if (Filter::parse_setting(key, value)) return true;
    if (key == "string") {
        signatures_.edit().add(value);
        return true;
    }
    if (key == "string_list") {
        // The lines are appended to the entries already held; only reset_settings empties the
        // list. A blank line trims to nothing and is dropped by add.
        SignatureList& list = signatures_.edit();
        std::string line;
        size_t position = 0;
        while (next_line(value, line, position)) list.add(trim(line));
        return true;
    }
    return false;
}

void SignatureFilter::save_settings(Stream& stream) const {
    Filter::save_settings(stream);
    const SignatureList& list = signatures_.get();
    for (size_t i = 0; i < list.size(); ++i) write_setting(stream, "string", list.entry_text(i));
}

SignatureHtmlFilter::SignatureHtmlFilter(const SignatureFilter& filter, RequestContext* owner)
    : HtmlFilter(&filter, owner), signatures_(filter.share_signatures()) {}

void SignatureHtmlFilter::log_match() { log_action("deleted", deleted_, "match", match_); }

std::unique_ptr<HtmlToken> make_empty_text_token() { return std::make_unique<HtmlText>(std::string()); }

}  // namespace vesk
