/*
 * Gathers written bytes in buffer_ and sends them framed; write, flush and the destructor share
 * emit_chunk, which leaves the buffer empty.
 */
#include "foundation/web/chunked_encoder.h"

#include <cstdio>

namespace vesk {

ChunkedEncoder::ChunkedEncoder(Stream* inner) : PassThroughStream(inner, false) {}

ChunkedEncoder::~ChunkedEncoder() {
    // An empty buffer must not reach emit_chunk: its size line would be "0", which ends the body.
    if (!buffer_.empty()) emit_chunk();
    inner()->write_line("0");
    inner()->write_line("");
    forward_flush();
}

size_t ChunkedEncoder::write(const void* buffer, size_t count) {
    buffer_.append(static_cast<const char*>(buffer), count);
    if (buffer_.size() >= kThreshold) emit_chunk();
    return count;
}

bool ChunkedEncoder::flush() {
    if (!buffer_.empty()) emit_chunk();
    return true;
}

void ChunkedEncoder::emit_chunk() {
    char size_line[24];
    // Hexadecimal without a prefix, so 300 waiting bytes give "12C".
    std::snprintf(size_line, sizeof size_line, "%llX", static_cast<unsigned long long>(buffer_.size()));
    inner()->write_line(size_line);
    // A short write would cut the chunk against its size line, so the rest is sent too.
    size_t sent = 0;
    while (sent < buffer_.size()) {
        size_t taken = forward_write(buffer_.data() + sent, buffer_.size() - sent);
        if (taken == 0) break;
        sent += taken;
    }
    inner()->write_line("");
    buffer_.clear();
}

}  // namespace vesk
