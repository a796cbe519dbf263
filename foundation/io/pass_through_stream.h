#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "foundation/io/chained_stream.h"

namespace vesk {

// A stream that hands read, write, seek, unget, flush, close, error_code and error_text to
// its inner stream unchanged; the plain HTTP body writer and the base of wrappers that
// replace only some operations. One thread at a time.
class PassThroughStream : public ChainedStream {
public:
    // With owns set inner is deleted with this stream; otherwise it must outlive it.
    PassThroughStream(Stream* inner, bool owns) : ChainedStream(inner, owns) {}

    size_t read(void* buffer, size_t count) override { return forward_read(buffer, count); }
    size_t write(const void* buffer, size_t count) override { return forward_write(buffer, count); }
    int64_t seek(int64_t offset, int origin) override { return forward_seek(offset, origin); }
    bool unget() override { return forward_unget(); }
    bool flush() override { return forward_flush(); }
    void close() override { forward_close(); }
    int error_code() override { return forward_error_code(); }
    std::string error_text(int code) override { return forward_error_text(code); }
};

}  // namespace vesk
