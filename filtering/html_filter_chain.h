#pragma once

#include <cstddef>
#include <deque>
#include <memory>

#include "filtering/html_filter.h"

namespace vesk {

// The HTML stages of one response, in list order: each child pulls from the one before it,
// the first from the chain's source, and the chain gives out what the last child gives. The
// chain takes over no result: a child that blocks ends the stream of tokens (and has written
// its block list entry and crunch record itself), and the chain's verdict is then abort, so
// that the reader knows the page was cut off rather than ended. Made without a filter and
// without an owner; used by one worker thread.
class HtmlFilterChain : public HtmlFilter {
public:
    HtmlFilterChain();
    ~HtmlFilterChain() override;

    // Wires the child to the last child's token side (or to the chain's source) and appends
    // it; the chain owns it from now on. Null is ignored.
    void add_child(std::unique_ptr<HtmlFilter> child);
    // Keeps the source and gives it to the first child.
    void set_source(HtmlTokenSource* source) override;
    // The last child's next token (its queued tokens first); without children the source's.
    bool next_token(std::unique_ptr<HtmlToken>& token) override;

    // Abort when some child blocked, so that the page the chain gave out is incomplete;
    // otherwise go on (a redirect of an HTML stage cannot reach the client any more).
    FilterVerdict verdict() const override;
    bool empty() const { return children_.empty(); }
    size_t child_count() const { return children_.size(); }

private:
    std::deque<std::unique_ptr<HtmlFilter>> children_;
};

}  // namespace vesk
