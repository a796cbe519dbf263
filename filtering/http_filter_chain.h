#pragma once

#include <cstddef>
#include <memory>
#include <vector>

#include "filtering/http_filter.h"

namespace vesk {

// The shape both HTTP chains share: a per-request object of the kind it chains, owning its
// children in list order. process runs them on the same head until the first one that blocks
// or redirects, whose result and target the chain takes over; the children after it do not see
// the head. Made without a filter and without an owner; used by one worker thread.
template <typename Child, typename Message>
class HttpFilterChain : public Child {
public:
    HttpFilterChain() : Child(nullptr, nullptr) {}

    // Appends a child; the chain owns it from now on. Null is ignored.
    void add_child(std::unique_ptr<Child> child) {
        if (child) children_.push_back(std::move(child));
    }

    void process(Message& message) override {
        for (auto& child : children_) {
            if (this->result() != kFilterResultNone) break;
            child->process(message);
            this->copy_result(*child);
        }
    }

    bool empty() const { return children_.empty(); }
    size_t child_count() const { return children_.size(); }

private:
    std::vector<std::unique_ptr<Child>> children_;
};

class HttpRequest;
class HttpResponse;

// The chain of the request head's filters.
class HttpRequestFilterChain : public HttpFilterChain<HttpRequestFilter, HttpRequest> {};

// The chain of the response head's filters.
class HttpResponseFilterChain : public HttpFilterChain<HttpResponseFilter, HttpResponse> {};

}  // namespace vesk
