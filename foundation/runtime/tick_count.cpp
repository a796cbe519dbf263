/*
 * Turns the monotonic clock into a wrapping 32-bit millisecond count that wall-clock changes do
 * not disturb.
 */
#include "foundation/runtime/tick_count.h"

#include <time.h>

namespace vesk {

uint32_t tick_count() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    uint64_t ms = static_cast<uint64_t>(now.tv_sec) * 1000u + static_cast<uint64_t>(now.tv_nsec) / 1000000u;
    return static_cast<uint32_t>(ms);
}

}  // namespace vesk
