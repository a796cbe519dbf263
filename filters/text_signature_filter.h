#pragma once

#include <memory>
#include <string>

#include "filtering/signature_filter.h"

namespace vesk {

class RequestContext;

// The "Text Signature Filter" type: removes every table or div element of a page whose text
// holds one of the filter's signatures early on. Touched only under the FilterManager's lock,
// as every Filter.
class TextSignatureFilter : public SignatureFilter {
public:
    TextSignatureFilter() = default;

    std::string type_name() const override;
    std::unique_ptr<Filter> clone() const override;
    // An object for a page whose URL the lists take; null otherwise.
    std::unique_ptr<HtmlFilter> make_html_filter(RequestContext* context) const override;

private:
    TextSignatureFilter(const TextSignatureFilter& other) = default;
};

// The per-request object of a Text Signature Filter. A table or div start tag makes it read the
// element ahead; the element is replaced by an empty text when a signature stands in one of its
// first kMaxTexts text tokens, before any text longer than kMaxTextLength and before a nested
// table or div starts. Otherwise the element passes whole, its tokens read ahead unchanged.
// Used by the request's worker thread.
class TextSignatureHtmlFilter : public SignatureHtmlFilter {
public:
    static constexpr int kMaxTexts = 50;
    static constexpr size_t kMaxTextLength = 80;

    using SignatureHtmlFilter::SignatureHtmlFilter;

    bool next_token(std::unique_ptr<HtmlToken>& token) override;

private:
    // Reads the block that the start tag in the token opens, queued; gives an empty text in
    // its place when its text holds a signature, else the start tag again.
    bool read_block(std::unique_ptr<HtmlToken>& token);
};

// A new Text Signature Filter with its construction values; null when memory runs out.
std::unique_ptr<Filter> new_text_signature_filter();

}  // namespace vesk
