/*
 * Shares one array between reading and writing, with cursor_ and end_ changing their meaning when
 * writing_ flips. Reads drain the array and refill it when cursor_ meets end_; writes fill it and
 * hand it to the inner stream when it is full. A switch of direction or a seek goes through sync,
 * which brings the inner stream to the logical position by seeking back over unread bytes or
 * writing out pending ones. The two line readers scan the array directly.
 */
#include "foundation/io/buffered_stream.h"

#include <algorithm>
#include <cstring>

namespace vesk {

namespace {

constexpr size_t kMinBufferSize = 16;
constexpr size_t kMaxBufferSize = 16384;

}  // namespace

BufferedStream::BufferedStream(Stream* inner, bool owns, size_t buffer_size)
    : ChainedStream(inner, owns),
      buffer_size_(std::clamp(buffer_size, kMinBufferSize, kMaxBufferSize)) {
    // Allocated in the body because buffer_ is declared before buffer_size_, so an initializer
    // would run while the size is still unset.
    buffer_ = std::make_unique<char[]>(buffer_size_);
}

// The flush has to happen here, while the inner stream still exists; the base destructor may
// delete it next.
BufferedStream::~BufferedStream() { flush(); }

bool BufferedStream::fill() {
    cursor_ = 0;
    end_ = forward_read(buffer_.get(), buffer_size_);
    return forward_error_code() == 0;
}

bool BufferedStream::flush_buffer() {
    size_t done = 0;
    while (done < cursor_) {
        size_t wrote = forward_write(buffer_.get() + done, cursor_ - done);
        if (wrote == 0) {
            // Moves the unwritten rest to the front so that a later attempt goes on where this one
            // stopped: with 10 bytes pending and 6 taken, the last 4 move to the start and cursor_
            // becomes 4.
            std::memmove(buffer_.get(), buffer_.get() + done, cursor_ - done);
            cursor_ -= done;
            return false;
        }
        done += wrote;
    }
    cursor_ = 0;
    return true;
}

bool BufferedStream::sync(bool force) {
    if (!writing_) {
        // The inner stream is ahead by the unread bytes: with end_ 100 and cursor_ 30 it goes back
        // 70.
        if (cursor_ < end_) forward_seek(-static_cast<int64_t>(end_ - cursor_), kSeekCurrent);
        cursor_ = end_ = 0;
        return true;
    }
    if (flush_buffer()) return true;
    if (!force) return false;
    // Keep the inner position where the logical one is, as if the lost bytes were written.
    forward_seek(static_cast<int64_t>(cursor_), kSeekCurrent);
    cursor_ = 0;
    return true;
}

bool BufferedStream::enter_read_mode() {
    if (!writing_) return true;
    if (!sync(false)) return false;
    // After a write sync leaves end_ at the buffer size; without this reset, old array bytes would
    // be read as data.
    cursor_ = end_ = 0;
    writing_ = false;
    return true;
}

void BufferedStream::enter_write_mode() {
    if (writing_) return;
    sync(false);
    cursor_ = 0;
    end_ = buffer_size_;
    writing_ = true;
}

size_t BufferedStream::read(void* buffer, size_t count) {
    if (!enter_read_mode()) return 0;
    char* out = static_cast<char*>(buffer);
    size_t copied = 0;
    while (copied < count) {
        if (cursor_ == end_) {
            fill();
            if (end_ == 0) break;
        }
        size_t n = std::min(count - copied, end_ - cursor_);
        std::memcpy(out + copied, buffer_.get() + cursor_, n);
        cursor_ += n;
        copied += n;
    }
    return copied;
}

size_t BufferedStream::write(const void* buffer, size_t count) {
    enter_write_mode();
    const char* in = static_cast<const char*>(buffer);
    size_t taken = 0;
    while (taken < count) {
        if (cursor_ == end_) {
            flush_buffer();
            // A partial write makes room even though flush_buffer gives false, so only a buffer
            // that is still full ends the loop.
            if (cursor_ == end_) break;
        }
        size_t n = std::min(count - taken, end_ - cursor_);
        std::memcpy(buffer_.get() + cursor_, in + taken, n);
        cursor_ += n;
        taken += n;
    }
    return taken;
}

int64_t BufferedStream::seek(int64_t offset, int origin) {
    sync(true);
    return forward_seek(offset, origin);
}

bool BufferedStream::unget() {
    if (writing_ || cursor_ == 0) return false;
    --cursor_;
    return true;
}

bool BufferedStream::flush() {
    if (!writing_) {
        cursor_ = end_ = 0;
        return true;
    }
    bool written = flush_buffer();
    bool flushed = forward_flush();
    return written && flushed;
}

void BufferedStream::close() {
    flush();
    forward_close();
}

bool BufferedStream::read_line(std::string& line) {
    if (!enter_read_mode()) return false;
    line.clear();
    for (;;) {
        if (cursor_ == end_) {
            fill();
            if (end_ == 0) return !line.empty();
        }
        const char* start = buffer_.get() + cursor_;
        const char* stop = buffer_.get() + end_;
        const char* p = start;
        while (p != stop && *p != '\n' && *p != '\r') ++p;
        line.append(start, p);
        cursor_ = static_cast<size_t>(p - buffer_.get());
        if (p == stop) continue;
        ++cursor_;
        if (*p == '\r') {
            // The LF of a CR LF pair may not have been read yet; without this refill it would show
            // up as an extra empty line.
            if (cursor_ == end_) fill();
            if (cursor_ < end_ && buffer_[cursor_] == '\n') ++cursor_;
        }
        return true;
    }
}

BufferedStream::BoundedLine BufferedStream::read_line_bounded(std::string& line, size_t limit,
                                                              size_t& consumed) {
    line.clear();
    consumed = 0;
    if (!enter_read_mode()) return BoundedLine::end;
    for (;;) {
        if (cursor_ == end_) {
            fill();
            if (end_ == 0) return !line.empty() && forward_error_code() == 0 ? BoundedLine::ok : BoundedLine::end;
        }
        const char* start = buffer_.get() + cursor_;
        const char* stop = buffer_.get() + end_;
        // Counts what earlier passes already put into line, so the limit holds across refills.
        const size_t room = limit - line.size();
        const char* scan_stop = static_cast<size_t>(stop - start) > room ? start + room : stop;
        const char* p = start;
        while (p != scan_stop && *p != '\n' && *p != '\r') ++p;
        line.append(start, p);
        consumed += static_cast<size_t>(p - start);
        cursor_ = static_cast<size_t>(p - buffer_.get());
        if (p == stop) continue;
        ++cursor_;
        ++consumed;
        // With limit 4, "abcd" and an LF stops at the LF and gives ok with consumed 5; "abcde"
        // stops at the 'e', which is consumed but not added to line.
        if (*p != '\n' && *p != '\r') return BoundedLine::too_long;
        if (*p == '\r') {
            if (cursor_ == end_) fill();
            if (cursor_ >= end_ || buffer_[cursor_] != '\n') return BoundedLine::lone_cr;
            ++cursor_;
            ++consumed;
        }
        return BoundedLine::ok;
    }
}

}  // namespace vesk
