// Any input as a urlencoded form that a page sent and as the page served again: the first
// part (up to a NUL byte) is learned for the page, the rest is the page. Filling changes only
// attributes: the filled page reads back as the same tokens, tags of the same names in the
// same order, so no learned value can end an attribute or a tag early. Bytes that the
// tokenizer takes for a sign of binary data are kept out of the learned values.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "foundation/io/string_stream.h"
#include "foundation/web/html_token.h"
#include "foundation/web/html_tokenizer.h"
#include "tests/support/filter_harness.h"

using namespace vesk;

namespace {

const char kPage[] = "http://www.site.test/form.html";

// Each token's kind, and a tag's name and kind.
std::vector<std::string> shape_of(const std::string& html) {
    StringStream source(html);
    HtmlTokenizer tokenizer(source);
    std::vector<std::string> shape;
    std::unique_ptr<HtmlToken> token;
    while (tokenizer.next_token(token)) {
        std::string item = std::to_string(token->kind());
        if (token->kind() == kHtmlTagToken) {
            const HtmlTag& tag = static_cast<const HtmlTag&>(*token);
            item += tag.lower_name() + std::to_string(tag.tag_kind());
        }
        shape.push_back(item);
    }
    return shape;
}

// The form without bytes below 9, nor the "%0N" escapes (N from 0 to 8) that decode to them;
// taken out until none is left, since removing one can join the bytes around it into another.
std::string without_low_bytes(std::string form) {
    for (;;) {
        std::string kept;
        for (size_t i = 0; i < form.size(); ++i) {
            if (static_cast<unsigned char>(form[i]) < 9) continue;
            if (form[i] == '%' && i + 2 < form.size() && form[i + 1] == '0' && form[i + 2] >= '0' &&
                form[i + 2] <= '8') {
                i += 2;
                continue;
            }
            kept += form[i];
        }
        if (kept.size() == form.size()) return kept;
        form = std::move(kept);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static test::FilterHarness harness(
        "type = Form Filler\r\nname = Forms\r\nenabled = true\r\ninclude = *\r\nauto = true\r\n"
        "field = static:\"><b x='y'>&\r\n\r\n");
    const std::string input(reinterpret_cast<const char*>(data), size);
    const size_t split = input.find('\0');
    // A byte below 9 early in a page makes the tokenizer read it as unparsed text, which a
    // filled value could bring in; such bytes are kept out of what is learned, written as
    // they are or percent-encoded.
    const std::string form = without_low_bytes(input.substr(0, split));
    const std::string page = split == std::string::npos ? input : input.substr(split + 1);

    // The page registers its fields, the form teaches them, the page is served filled.
    harness.run_html(kPage, page);
    harness.run_request_with_body(std::string("POST http://www.site.test/go HTTP/1.1\r\nReferer: ") + kPage +
                                      "\r\nContent-Type: application/x-www-form-urlencoded\r\n\r\n",
                                  form);
    const std::string filled = harness.run_html(kPage, page).body;
    if (shape_of(filled) != shape_of(page)) {
        std::fprintf(stderr, "page:\n%s\nfilled:\n%s\n", page.c_str(), filled.c_str());
        std::abort();
    }
    // What one run learned does not pile up over the runs.
    harness.form_cache().close();
    return 0;
}
