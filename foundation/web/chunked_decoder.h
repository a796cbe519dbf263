#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "foundation/io/pass_through_stream.h"

namespace vesk {

// Decodes a body in the chunked transfer coding from the stream below (which it does not
// own): chunk-size lines (hexadecimal, extensions after ';' ignored), the data, the CR LF
// after it, the last chunk "0" and a trailer of header lines up to an empty line, which is
// skipped. A body that breaks off or breaks the framing gives what came and then reports
// kBodyTruncatedError or kBadChunkError. One thread at a time.
class ChunkedDecoder : public PassThroughStream {
public:
    // inner must outlive the decoder.
    explicit ChunkedDecoder(Stream* inner);

    // Some bytes of the current chunk (at most count); 0 at the end of the body or on error.
    size_t read(void* buffer, size_t count) override;
    // The decoder's own code when it has one, else the inner stream's.
    int error_code() override;
    std::string error_text(int code) override;
    // Stores a code of the decoder's own (a non-zero one also ends the body).
    bool set_error(int code) override;

    // True once the last chunk and its trailer were read.
    bool complete() const { return complete_; }

private:
    bool start_chunk();
    bool read_trailer();
    void fail(int code);

    uint64_t remaining_ = 0;  // bytes left in the current chunk
    bool ended_ = false;
    bool complete_ = false;
    int error_ = 0;
};

}  // namespace vesk
