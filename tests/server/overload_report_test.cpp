#include "server/overload_report.h"

#include <gtest/gtest.h>

#include <cstdint>

#include "tests/server/server_test_log.h"

namespace vesk {
namespace {

uint32_t fake_now = 0;
uint32_t fake_ticks() { return fake_now; }

const char* const kLine = "ERROR: Overloaded; consider increasing max_threads";

TEST(OverloadReport, WritesAtMostOnceASecondWithTheDropsSinceTheLastLine) {
    test::CapturedLog log;
    // Close to the wrap of the tick count, which must not matter.
    fake_now = UINT32_MAX - 300;
    OverloadReport report(fake_ticks);
    EXPECT_EQ(report.ms_until_due(), -1);
    report.flush_due();
    EXPECT_TRUE(log.lines().empty()) << "nothing dropped, nothing to say";

    report.count_drop();
    EXPECT_TRUE(log.has(std::string(kLine) + " (1 connection dropped)"));
    for (int i = 0; i < 57; ++i) {
        fake_now += 10;
        report.count_drop();
    }
    EXPECT_EQ(log.lines().size(), 1u) << "the drops of the same second wait";
    EXPECT_EQ(report.ms_until_due(), 1000 - 570);

    fake_now += 429;
    report.flush_due();
    EXPECT_EQ(log.lines().size(), 1u);
    fake_now += 1;
    EXPECT_EQ(report.ms_until_due(), 0);
    report.flush_due();
    EXPECT_TRUE(log.has(std::string(kLine) + " (57 connections dropped)"));
    EXPECT_EQ(report.ms_until_due(), -1);

    // A drop a second or more after the last line is written at once.
    fake_now += 5000;
    report.count_drop();
    EXPECT_EQ(log.count(std::string(kLine) + " (1 connection dropped)"), 2);
    EXPECT_EQ(log.lines().size(), 3u);
}

}  // namespace
}  // namespace vesk
