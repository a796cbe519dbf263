/*
 * Keeps one position that reads and writes share, so reading back what was just written needs a
 * seek to the start first.
 */
#include "foundation/io/string_stream.h"

#include <algorithm>
#include <cstring>

namespace vesk {

size_t StringStream::read(void* buffer, size_t count) {
    // A seek may have left the position beyond the end; this test keeps the subtraction below from
    // wrapping.
    if (position_ >= text_.size()) return 0;
    size_t n = std::min(count, text_.size() - position_);
    std::memcpy(buffer, text_.data() + position_, n);
    position_ += n;
    return n;
}

size_t StringStream::write(const void* buffer, size_t count) {
    if (count == 0) return 0;
    // With 3 bytes of text, position 5 and count 2, the text grows to 7 and bytes 3 and 4 become
    // zero.
    if (position_ + count > text_.size()) text_.resize(position_ + count, '\0');
    std::memcpy(text_.data() + position_, buffer, count);
    position_ += count;
    return count;
}

int64_t StringStream::seek(int64_t offset, int origin) {
    int64_t base;
    switch (origin) {
        case kSeekBegin: base = 0; break;
        case kSeekCurrent: base = static_cast<int64_t>(position_); break;
        case kSeekEnd: base = static_cast<int64_t>(text_.size()); break;
        default: return static_cast<int64_t>(position_);
    }
    position_ = static_cast<size_t>(std::max<int64_t>(0, base + offset));
    return static_cast<int64_t>(position_);
}

void StringStream::close() {
    text_.clear();
    position_ = 0;
}

}  // namespace vesk
