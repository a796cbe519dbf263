/*
 * Edits a text in one string that holds an unused gap between gap_start_ and gap_end_. An edit
 * moves the gap to its place, swallows the replaced bytes into it and copies the new ones over its
 * front. Reads skip the gap, so indexes given by callers count text bytes only.
 */
#include "foundation/text/gap_buffer.h"

#include <algorithm>
#include <cstring>

namespace vesk {

namespace {

// Room kept free beyond what an insertion needs, so that a run of insertions grows the
// buffer a logarithmic number of times.
constexpr size_t kMinimumGap = 64;

}  // namespace

GapBuffer::GapBuffer(std::string_view text) : buffer_(text), gap_start_(text.size()), gap_end_(text.size()) {}

void GapBuffer::replace(size_t start, size_t count, std::string_view text) {
    start = std::min(start, size());
    count = std::min(count, size() - start);
    move_gap(start);
    // Deleting only widens the gap. For "hello", replace(1, 3, "XY") leaves "h", a gap of 3 and
    // "o"; writing "XY" then gives "hXYo".
    gap_end_ += count;
    if (text.size() > gap_end_ - gap_start_) widen_gap(text.size());
    std::memcpy(&buffer_[gap_start_], text.data(), text.size());
    gap_start_ += text.size();
}

std::string GapBuffer::substr(size_t start, size_t count) const {
    start = std::min(start, size());
    count = std::min(count, size() - start);
    std::string result;
    result.reserve(count);
    size_t end = start + count;
    // A span across the gap is joined from two pieces; the second is shifted by the gap's width.
    if (start < gap_start_) result.append(buffer_, start, std::min(end, gap_start_) - start);
    if (end > gap_start_) {
        size_t from = std::max(start, gap_start_);
        result.append(buffer_, from + gap_end_ - gap_start_, end - from);
    }
    return result;
}

void GapBuffer::move_gap(size_t to) {
    if (to < gap_start_) {
        size_t moved = gap_start_ - to;
        // Source and destination can overlap, which memmove allows and memcpy does not.
        std::memmove(&buffer_[gap_end_ - moved], &buffer_[to], moved);
        gap_start_ -= moved;
        gap_end_ -= moved;
    } else if (to > gap_start_) {
        size_t moved = to - gap_start_;
        std::memmove(&buffer_[gap_start_], &buffer_[gap_end_], moved);
        gap_start_ += moved;
        gap_end_ += moved;
    }
}

void GapBuffer::widen_gap(size_t needed) {
    size_t after = buffer_.size() - gap_end_;
    // At least doubles the room: 2 bytes of text needing 1 get a gap of 65, and 1000 needing 10
    // get 1020.
    size_t gap = needed + std::max(kMinimumGap, size() + needed);
    std::string wider(gap_start_ + gap + after, '\0');
    std::memcpy(wider.data(), buffer_.data(), gap_start_);
    std::memcpy(wider.data() + gap_start_ + gap, buffer_.data() + gap_end_, after);
    buffer_.swap(wider);
    gap_end_ = gap_start_ + gap;
}

}  // namespace vesk
