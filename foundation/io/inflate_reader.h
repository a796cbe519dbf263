#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "foundation/io/chained_stream.h"

namespace vesk {

// Decompresses what it reads from its inner stream: gzip or zlib data (the header is
// detected), or raw deflate data. Only reading is supported; seek and tell are the inner
// stream's, size gives 0. One thread at a time.
class InflateReader : public ChainedStream {
public:
    // raw: the data is raw deflate without a header. With owns set inner is deleted with
    // the reader; otherwise it must outlive it. Nothing is read until the first read.
    InflateReader(Stream* inner, bool owns, bool raw);
    ~InflateReader() override;

    // Gives the bytes produced, as soon as buffer is full or the compressed stream ends;
    // 0 at the end or after an error. The inner stream must end where the compressed data
    // does. Data that stops early, bytes after the end of the compressed data and corrupt
    // data each give what could be decompressed, then 0 with a negative zlib code (the rest
    // of the inner stream is read and dropped); an inner read error becomes the error code.
    // An inner stream without any byte is an empty body: 0 with error 0.
    size_t read(void* buffer, size_t count) override;
    size_t write(const void*, size_t) override { return 0; }
    int64_t seek(int64_t offset, int origin) override { return forward_seek(offset, origin); }
    int64_t size() override { return 0; }
    bool unget() override { return false; }
    bool flush() override { return true; }
    void close() override {}
    // 0, a negative zlib code, or the inner stream's error code.
    int error_code() override;
    // "Zlib: " and zlib's message for negative codes; others are the inner stream's texts.
    std::string error_text(int code) override;
    bool set_error(int) override { return true; }

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace vesk
