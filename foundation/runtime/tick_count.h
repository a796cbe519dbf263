#pragma once

#include <cstdint>

namespace vesk {

// Milliseconds of the monotonic clock, cut to unsigned 32 bits: the value wraps
// about every 49.7 days, so only differences (unsigned) are meaningful.
// Any thread may call it.
uint32_t tick_count();

}  // namespace vesk
