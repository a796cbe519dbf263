#pragma once

#include <cstddef>
#include <memory>
#include <vector>

#include "filtering/stream_filter.h"

namespace vesk {

// The stream stages of one body, in list order: each child reads the one before it, the first
// reads the chain's source, and the chain's Stream side gives what the last child gives. The
// chain takes over the result and target of the first child, in list order, that blocks or
// redirects, at start and after every read; once blocked it reads as the end of data with
// kFilterBlockedError. Made without a filter and without an owner; used by one worker thread.
class RawFilterChain : public StreamFilter {
public:
    RawFilterChain();
    ~RawFilterChain() override;

    // Wires the child to the last child's Stream side (or to the chain's source) and appends
    // it; the chain owns it from now on. Null is ignored.
    virtual void add_child(std::unique_ptr<StreamFilter> child);
    // Keeps the source (not owned) and gives it to the first child.
    void set_source(Stream* source) override;
    // True when any child may change the body's length.
    bool changes_length() const override;

    bool empty() const { return children_.empty(); }
    size_t child_count() const { return children_.size(); }

protected:
    // Starts the children in list order until one blocks or redirects.
    void on_start() override;
    // Reads the last child (the source without children) and takes over the first result.
    size_t read_filtered(void* buffer, size_t count) override;

private:
    void take_first_result();

    std::vector<std::unique_ptr<StreamFilter>> children_;
};

}  // namespace vesk
