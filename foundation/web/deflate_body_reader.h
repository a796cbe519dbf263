#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "foundation/io/stream.h"

namespace vesk {

class InflateReader;

// Inflates a "deflate" body, which servers send either with a zlib header or as raw
// deflate data: the first two bytes tell which, and the inflater is chosen on the first
// read. It owns the stream below. Errors are the inflater's. One thread at a time.
class DeflateBodyReader : public Stream {
public:
    // Takes ownership of inner.
    explicit DeflateBodyReader(Stream* inner);
    ~DeflateBodyReader() override;

    // The inflated bytes, at most count; 0 at the end or on error.
    size_t read(void* buffer, size_t count) override;
    int64_t size() override { return 0; }
    bool unget() override { return false; }
    int error_code() override;
    std::string error_text(int code) override;

    // True when the first two bytes form a zlib header.
    static bool is_zlib_header(unsigned char first, unsigned char second);

private:
    void start();

    std::unique_ptr<Stream> inner_;
    std::unique_ptr<Stream> replay_;  // the sniffed bytes, then inner_
    std::unique_ptr<InflateReader> inflater_;
    bool started_ = false;
};

}  // namespace vesk
