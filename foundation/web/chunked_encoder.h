#pragma once

#include <cstddef>
#include <string>

#include "foundation/io/pass_through_stream.h"

namespace vesk {

// Writes a body in the chunked transfer coding to the stream below (which it does not own).
// Data is collected until 256 bytes are waiting, then sent as one chunk; destroying the
// encoder sends what waits, the last chunk and the empty trailer, and flushes the stream
// below. Write failures show in the inner stream's error code. One thread at a time.
class ChunkedEncoder : public PassThroughStream {
public:
    static constexpr std::size_t kThreshold = 256;

    // inner must outlive the encoder.
    explicit ChunkedEncoder(Stream* inner);
    // Ends the body.
    ~ChunkedEncoder() override;

    // Takes all count bytes; sends a chunk of everything waiting once kThreshold is reached.
    size_t write(const void* buffer, size_t count) override;
    // Sends what waits as a chunk (the inner stream is not flushed); true.
    bool flush() override;

private:
    void emit_chunk();

    std::string buffer_;
};

}  // namespace vesk
