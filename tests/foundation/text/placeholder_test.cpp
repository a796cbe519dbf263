/*
 * Always passes, showing only that the test program builds and runs.
 */
#include <gtest/gtest.h>
TEST(Build, Works) { EXPECT_TRUE(true); }
