// Tokenizes any input and checks that the tokens give back exactly the bytes read and that
// every tag finds each of its own attributes again.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "foundation/io/string_stream.h"
#include "foundation/web/html_tokenizer.h"

using namespace vesk;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    StringStream source(input);
    HtmlTokenizer tokenizer(source);
    std::string output;
    std::unique_ptr<HtmlToken> token;
    // Only an empty raw text consumes nothing, and the end tag after it does.
    for (size_t tokens = 0; tokenizer.next_token(token); ++tokens) {
        if (tokens > 2 * size + 2) std::abort();
        output += token->to_string();
        if (token->kind() != kHtmlTagToken) continue;
        auto& tag = static_cast<HtmlTag&>(*token);
        for (const auto& attribute : tag.attribute_order()) {
            if (!tag.has_attribute(attribute->name)) std::abort();
        }
        // Writing a changed tag from its parts must not fail either.
        tag.set_attribute("data-fuzz", "a b", 0);
        if (tag.get_attribute("DATA-FUZZ") != "a b" || tag.to_string().empty()) std::abort();
        tag.remove_attribute("data-fuzz");
        if (tag.has_attribute("data-fuzz")) std::abort();
    }
    if (output != input) std::abort();
    if (tokenizer.position() != static_cast<uint32_t>(size)) std::abort();
    return 0;
}
