#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "foundation/io/chained_stream.h"

namespace vesk {

// The buffer size every configuration and data file is read and written with.
constexpr size_t kDefaultBufferSize = 4096;

// A read or write buffer over an inner stream; it switches between reading and writing on
// demand, keeping the inner stream at the logical position. error_code and error_text are
// the inner stream's; size gives 0. One thread at a time.
class BufferedStream : public ChainedStream {
public:
    // The buffer size is cut into 16..16384 bytes. With owns set the buffered stream deletes
    // inner when it is destroyed; otherwise inner must outlive it.
    BufferedStream(Stream* inner, bool owns, size_t buffer_size = kDefaultBufferSize);
    // Flushes (bytes that cannot be written are lost), then releases inner when owned.
    ~BufferedStream() override;

    // Gives less than count only at the end of the inner stream or on its error.
    size_t read(void* buffer, size_t count) override;
    // Gives the count taken; less than count when the inner stream stops taking bytes.
    size_t write(const void* buffer, size_t count) override;
    // Writes out or drops pending bytes first, then seeks the inner stream.
    int64_t seek(int64_t offset, int origin) override;
    // False in write mode or at the start of the buffer.
    bool unget() override;
    // In write mode writes the buffer and flushes the inner stream; in read mode drops the
    // unread bytes without moving the inner stream back.
    bool flush() override;
    // flush, then closes the inner stream.
    void close() override;
    // Scans the buffer in place; a last line without a line end counts when it is not empty.
    bool read_line(std::string& line) override;
    // What read_line_bounded found.
    enum class BoundedLine {
        ok,        // a line was read
        lone_cr,   // a line was read, ended by a CR without an LF after it
        end,       // the stream ended or failed before a line end
        too_long,  // the line grew past the limit; the bytes scanned are consumed
    };
    // read_line for text from outside: the line never holds more than limit bytes, and
    // nothing after its line end is consumed. consumed gets the bytes taken, line end
    // included. A last line without a line end counts when it is not empty and the inner
    // stream reports no error.
    BoundedLine read_line_bounded(std::string& line, size_t limit, size_t& consumed);
    int error_code() override { return forward_error_code(); }
    std::string error_text(int code) override { return forward_error_text(code); }

    size_t buffer_size() const { return buffer_size_; }
    // Bytes read ahead from the inner stream that no read has taken yet (0 while writing);
    // a read of at most this many bytes is served from the buffer without waiting.
    size_t unread_count() const { return writing_ ? 0 : end_ - cursor_; }

private:
    bool fill();
    bool flush_buffer();
    bool sync(bool force);
    bool enter_read_mode();
    void enter_write_mode();

    std::unique_ptr<char[]> buffer_;
    size_t buffer_size_;
    size_t cursor_ = 0;  // next byte to read, or next free byte when writing
    size_t end_ = 0;     // end of the valid bytes, or of the buffer when writing
    bool writing_ = false;
};

}  // namespace vesk
