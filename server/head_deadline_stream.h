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

// The client connection as the request reader sees it. Bytes that arrived before the reader
// asked for them (read ahead while the connection waited for its request) are given first,
// without waiting, then the socket's. While armed, all reads together must end within a time
// limit, so that a client trickling a head byte by byte cannot hold a worker for longer than
// the client time-out; each read waits at most for the time that is left. Otherwise it passes
// reads through. One thread at a time (whoever holds the connection).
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

    // Puts bytes in front of those read ahead already; reads give them next.
    void give_read_ahead(std::string bytes);
    // Moves the read-ahead bytes that no read has taken yet out of the stream.
    std::string take_read_ahead();
    size_t read_ahead_count() const { return read_ahead_.size() - read_ahead_at_; }

    size_t read(void* buffer, size_t count) override;
    // kHeadDeadlineError once the time ran out, else the socket's code.
    int error_code() override;
    std::string error_text(int code) override;

private:
    size_t read_from_socket(void* buffer, size_t count);

    TcpStream* socket_;
    Stopwatch watch_;
    uint32_t limit_ms_ = 0;
    bool armed_ = false;
    bool expired_ = false;
    size_t bytes_since_arm_ = 0;
    std::string read_ahead_;
    size_t read_ahead_at_ = 0;
};

}  // namespace vesk
