#pragma once

#include <cstddef>

#include "foundation/io/pass_through_stream.h"

namespace vesk {

// A writer's door to a connection that can be shut for good: once cut, writes and flushes
// stop at the gate. A body writer opened over it can then be destroyed without its closing
// bytes (the last chunk of a chunked body) reaching the peer, so that a body that could not
// be passed whole never looks complete. One thread at a time.
class BodyGate : public PassThroughStream {
public:
    // inner is not owned and must outlive the gate.
    explicit BodyGate(Stream* inner) : PassThroughStream(inner, false) {}

    size_t write(const void* buffer, size_t count) override { return cut_ ? 0 : forward_write(buffer, count); }
    bool flush() override { return !cut_ && forward_flush(); }

    // Shuts the gate; nothing written afterwards passes.
    void cut() { cut_ = true; }

private:
    bool cut_ = false;
};

}  // namespace vesk
