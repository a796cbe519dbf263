#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "foundation/io/pass_through_stream.h"
#include "foundation/text/stopwatch.h"

namespace vesk {

class TcpStream;

// The error code of a read refused because the time for a whole request head ran out.
constexpr int kHeadDeadlineError = 65510;

// The client connection as the request reader sees it. While armed, all reads together must
// end within a time limit, so that a client trickling a head byte by byte cannot hold a worker
// for longer than the client time-out; each read waits at most for the time that is left.
// Otherwise it passes reads through. One thread at a time (the handler's worker).
class HeadDeadlineStream : public PassThroughStream {
public:
    // socket is not owned and must outlive the stream.
    explicit HeadDeadlineStream(TcpStream* socket);

    // From now on, reads end once ms milliseconds have passed (counted from this call).
    void arm(uint32_t ms);
    // Reads wait as the socket's own time-out says again.
    void disarm();
    // True when the last armed time ran out.
    bool expired() const { return expired_; }
    // Bytes read since arm.
    size_t bytes_since_arm() const { return bytes_since_arm_; }

    size_t read(void* buffer, size_t count) override;
    // kHeadDeadlineError once the time ran out, else the socket's code.
    int error_code() override;
    std::string error_text(int code) override;

private:
    TcpStream* socket_;
    Stopwatch watch_;
    uint32_t limit_ms_ = 0;
    bool armed_ = false;
    bool expired_ = false;
    size_t bytes_since_arm_ = 0;
};

}  // namespace vesk
