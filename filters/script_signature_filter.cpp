/*
 * Empties scripts whose text holds a signature, by reading ahead. When next_token meets a script
 * start tag, read_script moves what follows into the queue before that tag is returned, so the
 * queued tokens come out behind it. On a match the queue is cleared and the end tag alone is put
 * back; otherwise the tokens stay queued in page order. A noscript element after an emptied script
 * is read and cleared through the same queue.
 */
#include "filters/script_signature_filter.h"

#include <new>

#include "filters/registration.h"
#include "foundation/web/url.h"
#include "server/request_context.h"

namespace vesk {

std::string ScriptSignatureFilter::type_name() const { return "Script Signature Filter"; }

std::unique_ptr<Filter> ScriptSignatureFilter::clone() const {
    return std::unique_ptr<Filter>(new (std::nothrow) ScriptSignatureFilter(*this));
}

std::unique_ptr<HtmlFilter> ScriptSignatureFilter::make_html_filter(RequestContext* context) const {
    if (!url_lists().applies(context->request_url())) return nullptr;
    return std::make_unique<ScriptSignatureHtmlFilter>(*this, context);
}

void ScriptSignatureHtmlFilter::read_ahead() {
    std::unique_ptr<HtmlToken> token;
    if (pull_token(token)) queue_back(std::move(token));
}

bool ScriptSignatureHtmlFilter::next_token(std::unique_ptr<HtmlToken>& token) {
    if (!pull_token(token)) return false;
    const HtmlTag* start = as_tag(token.get());
    // Only a true start tag begins a read; the tag stays owned by token, so the reference is valid
    // throughout read_script.
    if (start && start->tag_kind() == kStartTag && start->lower_name() == "script") read_script(*start);
    return true;
}

void ScriptSignatureHtmlFilter::read_script(const HtmlTag& start) {
    deleted_ = start.to_string();
    bool found = false;
    std::unique_ptr<HtmlToken> closing;
    // Peeking leaves a tag that stops the loop unpulled, so a nested script start tag is later
    // read as a script of its own.
    while (HtmlToken* next = peek_token()) {
        if (const HtmlTag* tag = as_tag(next)) {
            if (tag->lower_name() != "script" || tag->tag_kind() == kStartTag) break;
            if (tag->tag_kind() == kEmptyTag) {
                read_ahead();
            } else {
                // The end tag is held apart from the queue, so that clear_queue below takes the
                // text alone.
                pull_token(closing);
            }
            break;
        }
        if (!found && next->kind() == kHtmlTextToken) {
            found = signatures().find_in_string(static_cast<const HtmlText*>(next)->text, match_);
        }
        read_ahead();
    }
    // Both are needed: a script whose text matched but whose end tag was not reached keeps its
    // text.
    if (closing && found) {
        clear_queue();
        log_match();
        // Runs after clear_queue because it fills the same queue, and before queue_front so that
        // it cannot clear the script's end tag. With a matching script followed by
        // "<noscript>a</noscript>b", what comes out is the start tag, the end tag and b.
        remove_adjoining_noscript();
        queue_front(std::move(closing));
    } else {
        queue_back(std::move(closing));
    }
}

void ScriptSignatureHtmlFilter::remove_adjoining_noscript() {
    HtmlToken* next = peek_token();
    if (next && next->kind() == kHtmlTextToken) {
        // The text is only queued here: it survives if no noscript follows, and goes with the
        // element if one is deleted.
        read_ahead();
        next = peek_token();
    }
    const HtmlTag* tag = as_tag(next);
    if (!tag || tag->tag_kind() != kStartTag || tag->lower_name() != "noscript") return;
    read_ahead();
    for (;;) {
        next = peek_token();
        if (!next) return;
        tag = as_tag(next);
        if (tag && tag->lower_name() == "noscript") break;
        read_ahead();
    }
    // A second noscript start tag also ends the search; everything read so far then stays queued.
    if (tag->tag_kind() != kEndTag) return;
    std::unique_ptr<HtmlToken> end;
    pull_token(end);
    clear_queue();
}

std::unique_ptr<Filter> new_script_signature_filter() {
    return std::unique_ptr<Filter>(new (std::nothrow) ScriptSignatureFilter());
}

const FilterTypeRegistrar register_script_signature_filter("Script Signature Filter", new_script_signature_filter);

}  // namespace vesk
