#pragma once

#include <memory>
#include <string>

#include "filtering/signature_filter.h"

namespace vesk {

class RequestContext;

// The "Script Signature Filter" type: empties every script element of a page whose text holds
// one of the filter's signatures, together with a noscript element right after it. Touched only
// under the FilterManager's lock, as every Filter.
class ScriptSignatureFilter : public SignatureFilter {
public:
    ScriptSignatureFilter() = default;

    std::string type_name() const override;
    std::unique_ptr<Filter> clone() const override;
    // An object for a page whose URL the lists take; null otherwise.
    std::unique_ptr<HtmlFilter> make_html_filter(RequestContext* context) const override;

private:
    ScriptSignatureFilter(const ScriptSignatureFilter& other) = default;
};

// The per-request object of a Script Signature Filter. A script start tag makes it read the
// script ahead up to its end tag; when a text in between holds a signature, the script keeps
// its start and end tag and loses its text. It stops early, leaving the script as it is, at any
// other tag, a nested script start tag or an empty script tag. Used by the request's worker
// thread.
class ScriptSignatureHtmlFilter : public SignatureHtmlFilter {
public:
    using SignatureHtmlFilter::SignatureHtmlFilter;

    bool next_token(std::unique_ptr<HtmlToken>& token) override;

private:
    // Reads the script that the start tag opens into the queue, without its text and end
    // tag when the text holds a signature.
    void read_script(const HtmlTag& start);
    // After an emptied script: a noscript element, with at most one text token before it,
    // is deleted when its end tag is found; the tokens read ahead are queued otherwise.
    void remove_adjoining_noscript();
    // Pulls the next token into the queue.
    void read_ahead();
};

// A new Script Signature Filter with its construction values; null when memory runs out.
std::unique_ptr<Filter> new_script_signature_filter();

}  // namespace vesk
