/*
 * Folds dropped connections into a rate-limited error line. count_drop adds to the pending count,
 * and both it and flush_due let ms_until_due decide whether write_line may run, which then resets
 * the count.
 */
#include "server/overload_report.h"

#include <string>

#include "foundation/runtime/log_proxy.h"
#include "foundation/runtime/tick_count.h"

namespace vesk {

namespace {

constexpr uint32_t kLinePeriodMs = 1000;

}  // namespace

OverloadReport::OverloadReport(TickSource ticks) : ticks_(ticks) {}

uint32_t OverloadReport::now() const { return ticks_ ? ticks_() : tick_count(); }

void OverloadReport::count_drop() {
    ++pending_;
    flush_due();
}

void OverloadReport::flush_due() {
    if (ms_until_due() == 0) write_line();
}

int32_t OverloadReport::ms_until_due() {
    if (pending_ == 0) return -1;
    if (!written_) return 0;
    // Unsigned subtraction stays right when the tick counter wraps: from 0xFFFFFF00 to 0x100 is
    // 512 ms, leaving 488.
    const uint32_t since = now() - last_line_;
    return since >= kLinePeriodMs ? 0 : static_cast<int32_t>(kLinePeriodMs - since);
}

void OverloadReport::write_line() {
    log_error("Overloaded; consider increasing max_threads (" + std::to_string(pending_) +
              (pending_ == 1 ? " connection dropped)" : " connections dropped)"));
    pending_ = 0;
    last_line_ = now();
    written_ = true;
}

}  // namespace vesk
