#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "foundation/io/stream.h"

namespace vesk {

// Base of every stream that wraps another one (buffers, compression, HTTP body codecs). It
// keeps the Stream defaults in every operation; subclasses override the operations they want
// and pass them on with the forward_* helpers. Not built on its own.
class ChainedStream : public Stream {
public:
    // Deletes the inner stream when this stream owns it.
    ~ChainedStream() override;

    // The wrapped stream; never null while this stream lives.
    Stream* inner() const { return inner_; }

protected:
    // inner must not be null. With owns set this stream deletes inner when it is destroyed;
    // otherwise the caller keeps inner alive for this stream's whole life.
    ChainedStream(Stream* inner, bool owns);

    size_t forward_read(void* buffer, size_t count) { return inner_->read(buffer, count); }
    size_t forward_write(const void* buffer, size_t count) { return inner_->write(buffer, count); }
    int64_t forward_seek(int64_t offset, int origin) { return inner_->seek(offset, origin); }
    bool forward_unget() { return inner_->unget(); }
    bool forward_flush() { return inner_->flush(); }
    void forward_close() { inner_->close(); }
    int forward_error_code() { return inner_->error_code(); }
    std::string forward_error_text(int code) { return inner_->error_text(code); }

private:
    Stream* inner_;
    bool owns_;
};

}  // namespace vesk
