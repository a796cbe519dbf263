#pragma once

#include <memory>
#include <string_view>

#include "foundation/web/html_token.h"

namespace vesk {

// The tokens that a thread deleted, emptied but with the storage of their texts and attributes,
// given out again as the thread's next new tokens: a page's tokens then share a few
// allocations instead of making and freeing their own. Each thread has a pool of its own, of a
// bounded size, freed when the thread ends; a token may be deleted on another thread than the
// one that made it. Under AddressSanitizer and ThreadSanitizer nothing is kept, so that a
// token used after its deletion is still caught.
class HtmlTokenPool {
public:
    HtmlTokenPool() = delete;

    // An empty text, owned by the caller.
    static std::unique_ptr<HtmlText> make_text();
    // An empty closed comment, owned by the caller.
    static std::unique_ptr<HtmlComment> make_comment();
    // A tag without attributes named as HtmlTag(name, end) names it, owned by the caller.
    static std::unique_ptr<HtmlTag> make_tag(std::string_view name, bool end);

    // Takes a token that is being deleted; true when the pool keeps it, false when the caller
    // destroys it (a full pool, a thread that is ending, a token holding much storage).
    static bool keep(HtmlToken* token);
};

}  // namespace vesk
