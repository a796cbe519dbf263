/*
 * Drives Stopwatch with a tick source the tests set by hand, so exact times can be expected
 * without waiting; one test uses the real clock. The first constructor argument chooses between
 * reading the clock in elapsed and counting only on update.
 */
#include "foundation/text/stopwatch.h"

#include <gtest/gtest.h>

namespace vesk {
namespace {

// Shared by the tests, so each one sets it before building its watch, which takes its start from
// it.
uint32_t fake_ticks = 0;
uint32_t read_fake_ticks() { return fake_ticks; }

TEST(StopwatchTests, CountsAcrossAWrapOfTheTickCount) {
    fake_ticks = 0xFFFFFF00u;
    Stopwatch watch(true, read_fake_ticks);
    EXPECT_EQ(watch.elapsed(), 0u);
    fake_ticks += 0x80;
    EXPECT_EQ(watch.elapsed(), 0x80u);
    fake_ticks += 0x180;  // now past 2^32: 0x00000100
    EXPECT_EQ(fake_ticks, 0x100u);
    // Unsigned subtraction gives the true distance over the wrap: 0x100 - 0xFFFFFF00 is 0x200
    // modulo 2^32.
    EXPECT_EQ(watch.elapsed(), 0x200u);
    watch.reset();
    fake_ticks += 5;
    EXPECT_EQ(watch.elapsed(), 5u);
}

TEST(StopwatchTests, StoppedWatchCountsOnlyOnUpdate) {
    fake_ticks = 1000;
    Stopwatch watch(false, read_fake_ticks);
    fake_ticks += 250;
    EXPECT_EQ(watch.elapsed(), 0u);
    watch.update();
    EXPECT_EQ(watch.elapsed(), 250u);
    fake_ticks += 100;
    EXPECT_EQ(watch.elapsed(), 250u);
    watch.update();
    fake_ticks += 50;
    watch.update();
    // Updates add up: 250, then 100, then 50.
    EXPECT_EQ(watch.elapsed(), 400u);
}

TEST(StopwatchTests, SystemTicksAdvanceAtLeastTheSleptTime) {
    Stopwatch watch;
    sleep_ms(30);
    // The sleep lasts at least 30 ms; the tick count is cut to whole milliseconds.
    EXPECT_GE(watch.elapsed(), 29u);
}

TEST(StopwatchTests, TickDifferencesCompareAsUnsigned) {
    int32_t later = INT32_MIN;  // 0x80000000, just past 0x7FFFFFFF
    int32_t earlier = INT32_MAX;
    // Subtracting the signed values directly would overflow, which is undefined; as unsigned,
    // 0x80000000 - 0x7FFFFFFF is 1.
    EXPECT_EQ(as_unsigned(later) - as_unsigned(earlier), 1u);
    EXPECT_EQ(as_unsigned(-1), 0xFFFFFFFFu);
}

}  // namespace
}  // namespace vesk
