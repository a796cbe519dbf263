/*
 * Cuts table and div elements whose text matches a signature. A start tag of either kind sends
 * next_token into read_block, which peeks at the tokens that follow and moves them into a queue. A
 * match followed by the element's end empties the queue and yields an empty text; any other
 * outcome, the end of the page included, hands back the start tag.
 */
#include "filters/text_signature_filter.h"

#include <new>

#include "filters/registration.h"
#include "foundation/web/url.h"
#include "server/request_context.h"

namespace vesk {

namespace {

bool is_table_or_div(std::string_view lower_name) { return lower_name == "table" || lower_name == "div"; }

}  // namespace

std::string TextSignatureFilter::type_name() const { return "Text Signature Filter"; }

std::unique_ptr<Filter> TextSignatureFilter::clone() const {
    return std::unique_ptr<Filter>(new (std::nothrow) TextSignatureFilter(*this));
}

std::unique_ptr<HtmlFilter> TextSignatureFilter::make_html_filter(RequestContext* context) const {
    if (!url_lists().applies(context->request_url())) return nullptr;
    return std::make_unique<TextSignatureHtmlFilter>(*this, context);
}

bool TextSignatureHtmlFilter::next_token(std::unique_ptr<HtmlToken>& token) {
    if (!pull_token(token)) return false;
    const HtmlTag* start = as_tag(token.get());
    if (!start || start->tag_kind() != kStartTag || !is_table_or_div(start->lower_name())) return true;
    return read_block(token);
}

bool TextSignatureHtmlFilter::read_block(std::unique_ptr<HtmlToken>& token) {
    const HtmlTag& start = static_cast<const HtmlTag&>(*token);
    const std::string name = start.lower_name();
    deleted_ = start.to_string();
    queue_back(std::move(token));
    int depth = 1;
    int texts = 0;
    bool found = false;
    while (HtmlToken* next = peek_token()) {
        if (next->kind() == kHtmlTextToken) {
            const std::string& text = static_cast<const HtmlText*>(next)->text;
            // A 50th text of 80 bytes is still searched; a 51st text or one of 81 bytes ends the
            // reading, also after a match, and the element passes.
            if (++texts > kMaxTexts || text.size() > kMaxTextLength) break;
            if (!found) found = signatures().find_in_string(text, match_);
        } else if (const HtmlTag* tag = as_tag(next); tag && is_table_or_div(tag->lower_name())) {
            // The nested tag was only peeked at, so it is not queued with the outer element and
            // can start a block of its own.
            if (tag->is_opening() && !found) break;
            if (tag->lower_name() == name) {
                if (tag->is_opening()) ++depth;
                if (tag->is_closing()) --depth;
            }
            if (depth == 0) {
                std::unique_ptr<HtmlToken> end;
                pull_token(end);
                if (!found) {
                    queue_back(std::move(end));
                    break;
                }
                clear_queue();
                log_match();
                // The start tag was moved out of the token, so it needs new content; returning
                // false instead would tell the caller that the page has ended.
                token = make_empty_text_token();
                return true;
            }
        }
        std::unique_ptr<HtmlToken> taken;
        pull_token(taken);
        queue_back(std::move(taken));
    }
    pop_queued(token);
    return true;
}

std::unique_ptr<Filter> new_text_signature_filter() {
    return std::unique_ptr<Filter>(new (std::nothrow) TextSignatureFilter());
}

const FilterTypeRegistrar register_text_signature_filter("Text Signature Filter", new_text_signature_filter);

}  // namespace vesk
