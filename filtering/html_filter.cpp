#include "filtering/html_filter.h"

namespace vesk {

HtmlFilter::HtmlFilter(const Filter* filter, RequestContext* owner) : FilterInstance(filter, owner) {}

HtmlFilter::~HtmlFilter() = default;

void HtmlFilter::set_source(HtmlTokenSource* source) {
    source_ = source;
    auto* side = dynamic_cast<TokenSide*>(source);
    source_stage_ = side ? side->filter() : nullptr;
}

bool HtmlFilter::next_token(std::unique_ptr<HtmlToken>& token) {
    return pull_token(token);
}

bool HtmlFilter::pull_from_source(std::unique_ptr<HtmlToken>& token) {
    return source_ && source_->next_token(token);
}

HtmlToken* HtmlFilter::peek_token() {
    if (result() == kFilterResultBlocked || !source_) return nullptr;
    if (!held_token_ && !source_token(held_token_)) return nullptr;
    return held_token_.get();
}

void HtmlFilter::queue_back(std::unique_ptr<HtmlToken> token) {
    if (token) queue_.push_back(std::move(token));
}

void HtmlFilter::queue_front(std::unique_ptr<HtmlToken> token) {
    if (token) queue_.push_front(std::move(token));
}

void HtmlFilter::change_tag(HtmlTag& tag, const std::function<void()>& change) {
    if (!logging()) {
        change();
        return;
    }
    std::string before = tag.to_string();
    change();
    std::string after = tag.to_string();
    if (after != before) log_action("changed", before, "to", after);
}

}  // namespace vesk
