#pragma once

#include <memory>

#include "foundation/web/html_token.h"

namespace vesk {

// Something that gives HTML tokens one at a time: the tokenizer, or a stage of the HTML filter
// chain. Used by one thread at a time.
class HtmlTokenSource {
public:
    HtmlTokenSource() = default;
    HtmlTokenSource(const HtmlTokenSource&) = delete;
    HtmlTokenSource& operator=(const HtmlTokenSource&) = delete;
    virtual ~HtmlTokenSource() = default;

    // True with the next token in `token` (now the caller's); false, leaving `token` empty,
    // at the end. The base gives false.
    virtual bool next_token(std::unique_ptr<HtmlToken>& token) {
        token.reset();
        return false;
    }
};

}  // namespace vesk
