#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace vesk {

// A text that is read and edited at a place that moves through it, as a rewriting scan does:
// the unused room (the gap) sits where the last edit was, so an edit costs the bytes between it
// and the last one plus the bytes it inserts. Edits made in ascending order over a text of n
// bytes cost O(n + inserted bytes) together. A plain value used by one thread.
class GapBuffer {
public:
    GapBuffer() = default;
    explicit GapBuffer(std::string_view text);

    size_t size() const { return buffer_.size() - (gap_end_ - gap_start_); }
    // The byte at index, which must be below size().
    char at(size_t index) const { return index < gap_start_ ? buffer_[index] : buffer_[index + gap_end_ - gap_start_]; }
    // Replaces count bytes at start by text; a span that reaches past the end is cut there (a
    // start past the end appends). text must not point into this buffer.
    void replace(size_t start, size_t count, std::string_view text);
    // The bytes from start, at most count of them (cut at the end, as replace cuts).
    std::string substr(size_t start, size_t count) const;
    // The whole text.
    std::string text() const { return substr(0, size()); }

private:
    void move_gap(size_t to);
    void widen_gap(size_t needed);

    std::string buffer_;
    size_t gap_start_ = 0;
    size_t gap_end_ = 0;
};

}  // namespace vesk
