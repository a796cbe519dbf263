#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "foundation/io/pass_through_stream.h"

namespace vesk {

// Reads a body of a known length from the stream below (which it does not own), or, with a
// negative length, everything until that stream ends. A limited body that ends early gives
// what came and then reports kBodyTruncatedError. One thread at a time.
class ContentLengthReader : public PassThroughStream {
public:
    // length: the body's byte count; negative for no limit. inner must outlive the reader.
    ContentLengthReader(Stream* inner, int64_t length);

    // At most count bytes of what is left; 0 at the end of the body or on error.
    size_t read(void* buffer, size_t count) override;
    // The reader's own code when it has one, else the inner stream's.
    int error_code() override;
    std::string error_text(int code) override;
    // Stores a code of the reader's own (a non-zero one also ends the body).
    bool set_error(int code) override;

    // Bytes still to come; negative for no limit.
    int64_t remaining() const { return remaining_; }

private:
    int64_t remaining_;
    bool ended_ = false;
    int error_ = 0;
};

}  // namespace vesk
