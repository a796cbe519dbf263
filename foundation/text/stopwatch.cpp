/*
 * Adds up tick differences while running; when stopped, elapsed returns the total untouched.
 */
#include "foundation/text/stopwatch.h"

#include <chrono>
#include <thread>

#include "foundation/runtime/tick_count.h"

namespace vesk {

Stopwatch::Stopwatch(bool running, TickSource ticks) : running_(running), ticks_(ticks) {
    reset();
}

uint32_t Stopwatch::current() const {
    return ticks_ ? ticks_() : tick_count();
}

void Stopwatch::reset() {
    total_ = 0;
    start_ = current();
}

void Stopwatch::update() {
    uint32_t ticks = current();
    // Unsigned subtraction survives a wrap: from 0xFFFFFFF0 to 0x10 it gives 32. A gap of 2^32
    // ticks or more loses its full turns.
    total_ += ticks - start_;
    start_ = ticks;
}

uint32_t Stopwatch::elapsed() {
    if (running_) update();
    return total_;
}

void sleep_ms(uint32_t ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

}  // namespace vesk
