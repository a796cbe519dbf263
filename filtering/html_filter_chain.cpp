#include "filtering/html_filter_chain.h"

namespace vesk {

HtmlFilterChain::HtmlFilterChain() : HtmlFilter(nullptr, nullptr) {}

HtmlFilterChain::~HtmlFilterChain() = default;

void HtmlFilterChain::add_child(std::unique_ptr<HtmlFilter> child) {
    if (!child) return;
    child->set_source(children_.empty() ? source() : &children_.back()->token_side());
    children_.push_back(std::move(child));
}

void HtmlFilterChain::set_source(HtmlTokenSource* source) {
    HtmlFilter::set_source(source);
    if (!children_.empty()) children_.front()->set_source(source);
}

bool HtmlFilterChain::next_token(std::unique_ptr<HtmlToken>& token) {
    if (children_.empty()) return pull_token(token);
    return children_.back()->source_next(token);
}

FilterVerdict HtmlFilterChain::verdict() const {
    for (const auto& child : children_) {
        if (child->result() == kFilterResultBlocked) return FilterVerdict::abort();
    }
    return FilterVerdict::go_on();
}

}  // namespace vesk
