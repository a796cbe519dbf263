#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "foundation/io/stream.h"

namespace vesk {

// A stream over a byte string in memory. Writing past the end grows the text, filling a gap
// left by a seek beyond the end with zero bytes. One thread at a time.
class StringStream : public Stream {
public:
    // Copies text; the position starts at 0.
    explicit StringStream(std::string_view text = {}) : text_(text) {}

    size_t read(void* buffer, size_t count) override;
    size_t write(const void* buffer, size_t count) override;
    // Origins other than begin, current and end leave the position; a position before the
    // start is held at 0.
    int64_t seek(int64_t offset, int origin) override;
    int64_t size() override { return static_cast<int64_t>(text_.size()); }
    // Empties the text and sets the position to 0.
    void close() override;

    // The whole text, whatever the position.
    const std::string& text() const { return text_; }

private:
    std::string text_;
    size_t position_ = 0;
};

}  // namespace vesk
