#pragma once

// A millisecond stopwatch on the system tick count, and sleeping. A Stopwatch is a
// plain value used by one thread at a time.

#include <cstdint>

namespace vesk {

// The 32-bit value unchanged, taken as unsigned: tick differences are compared as
// unsigned numbers so that a wrap of the tick count is harmless.
inline uint32_t as_unsigned(int32_t value) { return static_cast<uint32_t>(value); }
inline uint32_t as_unsigned(uint32_t value) { return value; }

class Stopwatch {
public:
    using TickSource = uint32_t (*)();

    // Sets the running flag, then resets. A test may give its own tick source;
    // by default it is the system tick count.
    explicit Stopwatch(bool running = true, TickSource ticks = nullptr);

    // Total 0, start at the current tick count.
    void reset();
    // Adds the ticks since the start (unsigned 32-bit) to the total; restarts there.
    void update();
    // When running, updates first; the total in milliseconds.
    uint32_t elapsed();

private:
    uint32_t current() const;

    uint32_t start_ = 0;
    uint32_t total_ = 0;
    bool running_ = true;
    TickSource ticks_ = nullptr;
};

// Sleeps the calling thread for that many milliseconds.
void sleep_ms(uint32_t ms);

}  // namespace vesk
