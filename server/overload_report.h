#pragma once

#include <cstdint>

namespace vesk {

// The ERROR line for connections that the handler pool dropped while it was overloaded. A
// flood of drops must not push the log history out, so the line is written at most once a
// second, each time with the number of connections dropped since the line before:
// "Overloaded; consider increasing max_threads (57 connections dropped)". One thread at a
// time (the client waiter's).
class OverloadReport {
public:
    using TickSource = uint32_t (*)();

    // ticks gives milliseconds (the system tick count when null).
    explicit OverloadReport(TickSource ticks = nullptr);

    // Counts one dropped connection; writes the line at once unless one was written less
    // than a second ago.
    void count_drop();
    // Writes the line for the drops counted since the last one once a second has passed
    // since that one.
    void flush_due();
    // Milliseconds until flush_due has a line to write (0: now); -1 when no drop waits.
    int32_t ms_until_due();

private:
    uint32_t now() const;
    void write_line();

    TickSource ticks_;
    // Drops not yet in a line, and when the last line was written.
    uint32_t pending_ = 0;
    uint32_t last_line_ = 0;
    bool written_ = false;
};

}  // namespace vesk
