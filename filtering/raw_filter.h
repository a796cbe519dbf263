#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "filtering/stream_filter.h"

namespace vesk {

// A stream stage that holds back the first `limit` bytes of its source (or the whole shorter
// body) and lets decide look at them before anything passes: decide may block, redirect or
// apply an action, or change the held bytes. After the held bytes the body streams straight
// from the source.
class RawFilter : public StreamFilter {
public:
    RawFilter(const Filter* filter, RequestContext* owner, uint32_t limit);

    // Drops the held bytes, then blocks as every stream stage does.
    void block() override;
    // Steps back one byte within the held bytes; false otherwise.
    bool unget() override;

protected:
    // Fills the buffer from the source (pieces of at most 4096 bytes), then decide.
    void on_start() override;
    // The held bytes first, then the source.
    size_t read_filtered(void* buffer, size_t count) override;
    // Looks at buffer(); the base does nothing.
    virtual void decide();

    std::string& buffer() { return buffer_; }
    uint32_t limit() const { return limit_; }
    // True when the source ended while the buffer was filled, or the stage was blocked.
    bool at_end() const { return at_end_; }

private:
    std::string buffer_;
    uint32_t limit_;
    bool at_end_ = false;
    size_t read_pos_ = 0;
};

}  // namespace vesk
