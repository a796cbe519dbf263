/*
 * Links body stages so that each reads from the one before, and takes over the first child result
 * other than kFilterResultNone as its own. Children must be added in processing order.
 */
#include "filtering/raw_filter_chain.h"

namespace vesk {

RawFilterChain::RawFilterChain() : StreamFilter(nullptr, nullptr) {}

RawFilterChain::~RawFilterChain() = default;

void RawFilterChain::add_child(std::unique_ptr<StreamFilter> child) {
    if (!child) return;
    Stream* previous = children_.empty() ? source() : children_.back().get();
    child->set_source(previous);
    children_.push_back(std::move(child));
}

void RawFilterChain::set_source(Stream* source) {
    StreamFilter::set_source(source);
    // The other children stay wired to their predecessors.
    if (!children_.empty()) children_.front()->set_source(source);
}

bool RawFilterChain::changes_length() const {
    for (const auto& child : children_) {
        if (child->changes_length()) return true;
    }
    return false;
}

void RawFilterChain::on_start() {
    for (const auto& child : children_) {
        // Tested before each start, so children after the deciding one are not started here.
        if (result() != kFilterResultNone) break;
        child->start();
        copy_result(*child);
    }
}

size_t RawFilterChain::read_filtered(void* buffer, size_t count) {
    if (children_.empty()) return source() ? source()->read(buffer, count) : 0;
    size_t got = children_.back()->read(buffer, count);
    // A child may block during this very read; taking its result first lets the next line withhold
    // the bytes just read.
    take_first_result();
    return result() == kFilterResultBlocked ? 0 : got;
}

void RawFilterChain::take_first_result() {
    for (const auto& child : children_) {
        if (result() != kFilterResultNone) break;
        copy_result(*child);
    }
}

}  // namespace vesk
