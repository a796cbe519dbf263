#include "foundation/web/html_token_pool.h"

#include <cstddef>

namespace vesk {

namespace {

// The sanitizers must see every token freed, so that a use after deletion is reported.
#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define VESK_NO_TOKEN_POOL 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define VESK_NO_TOKEN_POOL 1
#endif

#if defined(VESK_NO_TOKEN_POOL)
constexpr bool kPooling = false;
#else
constexpr bool kPooling = true;
#endif

// Tokens of each kind a thread keeps: more than the filters ever hold back at once.
constexpr size_t kKeptTokens = 64;
// A text or comment holding more storage than this is freed rather than kept.
constexpr size_t kKeptTextCapacity = 4096;

template <typename Token>
struct KeptTokens {
    Token* tokens[kKeptTokens];
    size_t count;
};

// Trivially destructible, so that it is usable at any moment of a thread's life; the release
// below frees what it holds when the thread ends.
struct ThreadTokens {
    KeptTokens<HtmlText> texts;
    KeptTokens<HtmlComment> comments;
    KeptTokens<HtmlTag> tags;
    bool closed;
};
constinit thread_local ThreadTokens thread_tokens{};

template <typename Token>
void release(KeptTokens<Token>& kept) {
    while (kept.count > 0) delete kept.tokens[--kept.count];
}

struct ThreadTokensRelease {
    ~ThreadTokensRelease() {
        // Closed first, so that the deletions below (and any later one) really free.
        thread_tokens.closed = true;
        release(thread_tokens.texts);
        release(thread_tokens.comments);
        release(thread_tokens.tags);
    }
};
thread_local ThreadTokensRelease thread_tokens_release;

template <typename Token>
Token* take(KeptTokens<Token>& kept) {
    return kept.count > 0 ? kept.tokens[--kept.count] : nullptr;
}

template <typename Token>
bool put(KeptTokens<Token>& kept, Token* token) {
    if (kept.count == kKeptTokens) return false;
    kept.tokens[kept.count++] = token;
    return true;
}

bool keeps_little(const std::string& text) { return text.capacity() <= kKeptTextCapacity; }

}  // namespace

std::unique_ptr<HtmlText> HtmlTokenPool::make_text() {
    if (HtmlText* text = take(thread_tokens.texts)) return std::unique_ptr<HtmlText>(text);
    return std::make_unique<HtmlText>(std::string());
}

std::unique_ptr<HtmlComment> HtmlTokenPool::make_comment() {
    if (HtmlComment* comment = take(thread_tokens.comments)) return std::unique_ptr<HtmlComment>(comment);
    return std::make_unique<HtmlComment>(std::string());
}

std::unique_ptr<HtmlTag> HtmlTokenPool::make_tag(std::string_view name, bool end) {
    HtmlTag* tag = take(thread_tokens.tags);
    if (!tag) return std::make_unique<HtmlTag>(name, end);
    tag->start(name, end);
    return std::unique_ptr<HtmlTag>(tag);
}

bool HtmlTokenPool::keep(HtmlToken* token) {
    ThreadTokens& pool = thread_tokens;
    if (!kPooling || pool.closed) return false;
    (void)&thread_tokens_release;  // registers the release at the thread's end
    switch (token->kind()) {
        case kHtmlTextToken: {
            auto* text = static_cast<HtmlText*>(token);
            if (!keeps_little(text->text) || !put(pool.texts, text)) return false;
            text->text.clear();
            return true;
        }
        case kHtmlCommentToken: {
            auto* comment = static_cast<HtmlComment*>(token);
            if (!keeps_little(comment->text) || !put(pool.comments, comment)) return false;
            comment->text.clear();
            comment->closed_ = true;
            return true;
        }
        default: {
            auto* tag = static_cast<HtmlTag*>(token);
            if (!put(pool.tags, tag)) return false;
            tag->clear_for_reuse();
            return true;
        }
    }
}

}  // namespace vesk
