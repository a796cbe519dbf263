/*
 * Serves reads from two sources: first the bytes read ahead, then the socket, where all reads made
 * while armed share one time limit. read picks the source and read_from_socket does the timing. A
 * limit that ran out shows as a read of 0 bytes with expired_ set, which error_code turns into
 * kHeadDeadlineError until arm is called again.
 */
#include "server/head_deadline_stream.h"

#include <algorithm>
#include <cstring>

#include "foundation/io/tcp_stream.h"

namespace vesk {

HeadDeadlineStream::HeadDeadlineStream(TcpStream* socket) : PassThroughStream(socket, false), socket_(socket) {}

void HeadDeadlineStream::arm(uint32_t ms) {
    watch_.reset();
    limit_ms_ = ms;
    armed_ = true;
    expired_ = false;
    bytes_since_arm_ = 0;
}

void HeadDeadlineStream::disarm() { armed_ = false; }

void HeadDeadlineStream::give_read_ahead(std::string bytes) {
    // Only the part not yet read is kept, behind the new bytes.
    bytes.append(read_ahead_, read_ahead_at_);
    read_ahead_ = std::move(bytes);
    read_ahead_at_ = 0;
}

std::string HeadDeadlineStream::take_read_ahead() {
    std::string rest = read_ahead_.substr(read_ahead_at_);
    read_ahead_.clear();
    read_ahead_at_ = 0;
    return rest;
}

size_t HeadDeadlineStream::read(void* buffer, size_t count) {
    if (read_ahead_count() == 0) return read_from_socket(buffer, count);
    size_t n = std::min(count, read_ahead_count());
    std::memcpy(buffer, read_ahead_.data() + read_ahead_at_, n);
    read_ahead_at_ += n;
    if (read_ahead_at_ == read_ahead_.size()) {
        read_ahead_.clear();
        read_ahead_at_ = 0;
    }
    bytes_since_arm_ += n;
    return n;
}

size_t HeadDeadlineStream::read_from_socket(void* buffer, size_t count) {
    if (!armed_) return forward_read(buffer, count);
    uint32_t spent = watch_.elapsed();
    if (spent >= limit_ms_) {
        expired_ = true;
        return 0;
    }
    int32_t left = static_cast<int32_t>(limit_ms_ - spent);
    int32_t own_timeout = socket_->read_timeout();
    // The shorter wait wins, and a negative time-out counts as longer than the limit. With 1000 ms
    // left, a socket time-out of 5000 becomes 1000 for this one read and is then restored.
    if (own_timeout < 0 || own_timeout > left) socket_->set_read_timeout(left);
    size_t got = forward_read(buffer, count);
    socket_->set_read_timeout(own_timeout);
    bytes_since_arm_ += got;
    if (got == 0 && watch_.elapsed() >= limit_ms_) expired_ = true;
    return got;
}

int HeadDeadlineStream::error_code() { return expired_ ? kHeadDeadlineError : forward_error_code(); }

std::string HeadDeadlineStream::error_text(int code) {
    if (code == kHeadDeadlineError) return "Request head not received in time";
    return forward_error_text(code);
}

}  // namespace vesk
