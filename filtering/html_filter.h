#pragma once

#include <deque>
#include <functional>
#include <memory>

#include "filtering/filter_instance.h"
#include "foundation/web/html_token.h"
#include "foundation/web/html_token_source.h"

namespace vesk {

// A stage of the HTML token pipeline. It pulls tokens from its source (the previous stage or
// the tokenizer) and gives its own output through its token side, which the next stage (or
// the request handler) reads: tokens the stage queued come out first, then what next_token
// produces. A stage that blocks ends its output. Used by one worker thread.
class HtmlFilter : public FilterInstance {
public:
    HtmlFilter(const Filter* filter, RequestContext* owner);
    ~HtmlFilter() override;

    // Remembers where the stage reads its tokens; not owned.
    virtual void set_source(HtmlTokenSource* source);
    // The stage's next output token (the caller's); false at the end. The base passes the
    // source's tokens on unchanged (pull_token). A type overrides it to change the stream.
    virtual bool next_token(std::unique_ptr<HtmlToken>& token);

    // The first queued token when there is one, else next_token.
    bool source_next(std::unique_ptr<HtmlToken>& token) {
        if (pop_queued(token)) return true;
        return next_token(token);
    }
    // The token side that the next stage reads; its next_token is source_next. Lives as
    // long as this stage.
    HtmlTokenSource& token_side() { return token_side_; }

    HtmlTokenSource* source() const { return source_; }

    // Makes the change to the tag; when the filter logs and the tag's text changed, a "changed"
    // record of the text before and the text after ("to").
    void change_tag(HtmlTag& tag, const std::function<void()>& change);

protected:
    // The held token, else the source's next one; false once blocked, without a source or
    // at the source's end.
    bool pull_token(std::unique_ptr<HtmlToken>& token) {
        token.reset();
        if (result() == kFilterResultBlocked) return false;
        // Most tokens come straight from the stage before; a source that is no stage is
        // asked out of line, so that every stage's pass-through stays short.
        if (!held_token_) {
            if (source_stage_) return source_stage_->source_next(token);
        } else if (source_) {
            token = std::move(held_token_);
            return true;
        }
        return pull_from_source(token);
    }
    // The next token without taking it (the next pull gives it); null once blocked, without a
    // source or at the source's end. The token stays owned by the stage.
    HtmlToken* peek_token();
    // Deletes the token and clears the pointer.
    static void drop_token(std::unique_ptr<HtmlToken>& token) { token.reset(); }
    // Queue a token (nothing for null) to come out before the stage's normal output.
    void queue_back(std::unique_ptr<HtmlToken> token);
    void queue_front(std::unique_ptr<HtmlToken> token);
    // Takes the first queued token; false when the queue is empty.
    bool pop_queued(std::unique_ptr<HtmlToken>& token) {
        if (queue_.empty()) return false;
        token = std::move(queue_.front());
        queue_.pop_front();
        return true;
    }
    void clear_queue() { queue_.clear(); }

private:
    // The next token of a source that is no stage; false without a source.
    bool pull_from_source(std::unique_ptr<HtmlToken>& token);

    class TokenSide : public HtmlTokenSource {
    public:
        explicit TokenSide(HtmlFilter* filter) : filter_(filter) {}
        bool next_token(std::unique_ptr<HtmlToken>& token) override { return filter_->source_next(token); }
        HtmlFilter* filter() const { return filter_; }

    private:
        HtmlFilter* filter_;
    };

    // The source's next token; a previous stage is asked directly rather than through its
    // token side, which saves an indirect call per stage and token.
    bool source_token(std::unique_ptr<HtmlToken>& token) {
        return source_stage_ ? source_stage_->source_next(token) : source_->next_token(token);
    }

    HtmlTokenSource* source_ = nullptr;
    // The stage whose token side source_ is; null when the source is no stage's.
    HtmlFilter* source_stage_ = nullptr;
    std::unique_ptr<HtmlToken> held_token_;
    std::deque<std::unique_ptr<HtmlToken>> queue_;
    TokenSide token_side_{this};
};

}  // namespace vesk
