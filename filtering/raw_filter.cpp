/*
 * Holds the head of a body in buffer_ until decide has looked at it. on_start fills the buffer and
 * calls decide; read_filtered then hands the bytes out from read_pos_, frees them and passes later
 * reads to the source.
 */
#include "filtering/raw_filter.h"

#include <algorithm>
#include <cstring>

namespace vesk {

namespace {

constexpr size_t kFillPiece = 4096;

}  // namespace

RawFilter::RawFilter(const Filter* filter, RequestContext* owner, uint32_t limit)
    : StreamFilter(filter, owner), limit_(limit) {}

void RawFilter::block() {
    buffer_.clear();
    // Keeps read_filtered from going back to the source.
    at_end_ = true;
    StreamFilter::block();
}

bool RawFilter::unget() {
    if (state() != kStreamStarted || read_pos_ == 0) return false;
    --read_pos_;
    return true;
}

void RawFilter::on_start() {
    read_pos_ = 0;
    at_end_ = true;
    Stream* from = source();
    if (!from) return;
    at_end_ = false;
    char piece[kFillPiece];
    while (buffer_.size() < limit_) {
        // Caps the last piece so the buffer never outgrows the limit: 5000 is filled as at most
        // 4096, then 904.
        size_t want = std::min(kFillPiece, static_cast<size_t>(limit_) - buffer_.size());
        size_t got = from->read(piece, want);
        if (got == 0) {
            at_end_ = true;
            break;
        }
        buffer_.append(piece, got);
    }
    decide();
}

size_t RawFilter::read_filtered(void* buffer, size_t count) {
    if (state() == kStreamStarted) {
        if (read_pos_ < buffer_.size()) {
            size_t n = std::min(count, buffer_.size() - read_pos_);
            std::memcpy(buffer, buffer_.data() + read_pos_, n);
            read_pos_ += n;
            return n;
        }
        // Swapping with an empty string gives the memory back; clear would usually keep it.
        std::string().swap(buffer_);
        read_pos_ = 0;
        finish();
    }
    if (at_end_ || !source()) return 0;
    size_t got = source()->read(buffer, count);
    if (got == 0) at_end_ = true;
    return got;
}

void RawFilter::decide() {}

}  // namespace vesk
