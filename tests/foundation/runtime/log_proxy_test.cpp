#include "foundation/runtime/log_proxy.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "foundation/runtime/thread.h"

namespace vesk {
namespace {

// Keeps the finished lines it is given, at the level it is set to.
class RecordingLog : public Log {
public:
    explicit RecordingLog(int level) { set_level(level); }
    void write(const std::string& line) override { lines.push_back(line); }
    std::vector<std::string> lines;
};

// A proxy of the test's own that starts, as global_log does, on a NullLog it does not own.
class HeldLinesTest : public ::testing::Test {
protected:
    NullLog initial_;
    LogProxy proxy_{&initial_};
};

TEST_F(HeldLinesTest, LinesBeforeTheFirstTargetReachItInOrderAtItsLevel) {
    proxy_.hold_lines_until_target();
    proxy_.log(kLogDebug, "Loading main configuration from vesk.cfg");
    proxy_.log(kLogError, "Unknown parameter: bind_too");
    std::string other_thread_id;
    std::thread other([&] {
        other_thread_id = current_thread_id_text();
        proxy_.log(kLogWarning, "from another thread");
    });
    other.join();
    proxy_.log(kLogInfo, "last held");

    auto* target = new RecordingLog(kLogInfo);
    proxy_.set_target(target);
    proxy_.log(kLogInfo, "straight");
    ASSERT_EQ(target->lines.size(), 4u);
    EXPECT_TRUE(target->lines[0].ends_with(" " + current_thread_id_text() + " ERROR: Unknown parameter: bind_too"))
        << target->lines[0];
    // Formatted when given: the thread is the one that logged it.
    EXPECT_TRUE(target->lines[1].ends_with(" " + other_thread_id + " WARNING: from another thread"))
        << target->lines[1];
    EXPECT_TRUE(target->lines[2].ends_with(" INFO: last held")) << target->lines[2];
    EXPECT_TRUE(target->lines[3].ends_with(" INFO: straight")) << target->lines[3];
}

TEST_F(HeldLinesTest, AVerboseTargetGetsTheHeldDebugLines) {
    proxy_.hold_lines_until_target();
    proxy_.log(kLogDebug, "debug");
    auto* verbose = new RecordingLog(kLogDebug);
    proxy_.set_target(verbose);
    ASSERT_EQ(verbose->lines.size(), 1u);
    EXPECT_TRUE(verbose->lines[0].ends_with(" DEBUG: debug"));
}

TEST_F(HeldLinesTest, OnceATargetIsInstalledLinesGoStraightToIt) {
    auto* first = new RecordingLog(kLogInfo);
    proxy_.set_target(first);
    // A reload reads the configuration while the old main log is still the target.
    proxy_.hold_lines_until_target();
    proxy_.log(kLogError, "Unknown parameter: bind_too");
    ASSERT_EQ(first->lines.size(), 1u);
    EXPECT_TRUE(first->lines[0].ends_with(" ERROR: Unknown parameter: bind_too"));

    auto* second = new RecordingLog(kLogInfo);
    proxy_.set_target(second);
    EXPECT_TRUE(second->lines.empty()) << "nothing was held for the next target";
}

TEST_F(HeldLinesTest, WithoutHoldingLinesBeforeTheFirstTargetAreLost) {
    proxy_.log(kLogError, "before anything");
    auto* target = new RecordingLog(kLogInfo);
    proxy_.set_target(target);
    EXPECT_TRUE(target->lines.empty());
}

}  // namespace
}  // namespace vesk
