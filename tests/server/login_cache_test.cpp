#include "server/login_cache.h"

#include <gtest/gtest.h>

#include <string>

namespace vesk {
namespace {

// The cache's clock: a fixed moment that the tests move on.
DateTime fake_now;
DateTime read_fake_clock() { return fake_now; }

class LoginCacheTest : public ::testing::Test {
protected:
    LoginCacheTest() { fake_now = DateTime(2026, 3, 10, 12, 0, 0); }
    void advance(int32_t seconds) { fake_now.add_seconds(seconds); }

    LoginCache cache_{read_fake_clock};
};

TEST_F(LoginCacheTest, LoginLivesWhileItIsUsedWithinTheTimeout) {
    cache_.set_timeout(60);
    cache_.add("anna", "10.0.0.7");
    advance(59);
    EXPECT_TRUE(cache_.validate("anna"));
    // Each use refreshes the time.
    advance(59);
    EXPECT_TRUE(cache_.validate("anna"));
    advance(60);
    EXPECT_FALSE(cache_.validate("anna"));
    // The too old entry is gone.
    EXPECT_EQ(cache_.size(), 0u);
    EXPECT_FALSE(cache_.validate("bob"));
}

TEST_F(LoginCacheTest, FindByAddressGivesTheOneRecentLogin) {
    cache_.set_timeout(60);
    cache_.add("anna", "10.0.0.7");
    cache_.add("bob", "10.0.0.8");
    std::string name;
    ASSERT_TRUE(cache_.find_by_address("10.0.0.7", name));
    EXPECT_EQ(name, "anna");
    EXPECT_FALSE(cache_.find_by_address("10.0.0.70", name));

    // A second login from the same address: neither is found by address.
    cache_.add("carl", "10.0.0.7");
    EXPECT_FALSE(cache_.find_by_address("10.0.0.7", name));
    // A login moves with its name: re-adding anna elsewhere leaves carl alone at .7.
    cache_.add("anna", "10.0.0.9");
    ASSERT_TRUE(cache_.find_by_address("10.0.0.7", name));
    EXPECT_EQ(name, "carl");

    advance(60);
    EXPECT_FALSE(cache_.find_by_address("10.0.0.8", name));
    EXPECT_FALSE(cache_.validate("bob"));
}

TEST_F(LoginCacheTest, FindByAddressRefreshesTheLogin) {
    cache_.set_timeout(60);
    cache_.add("anna", "10.0.0.7");
    std::string name;
    advance(50);
    ASSERT_TRUE(cache_.find_by_address("10.0.0.7", name));
    advance(50);
    EXPECT_TRUE(cache_.validate("anna"));
}

TEST_F(LoginCacheTest, ZeroTimeoutRemembersNothingAndEmptiesTheTable) {
    cache_.set_timeout(60);
    cache_.add("anna", "10.0.0.7");
    cache_.set_timeout(0);
    cache_.add("bob", "10.0.0.8");
    EXPECT_EQ(cache_.size(), 0u);
    EXPECT_FALSE(cache_.validate("bob"));
}

TEST_F(LoginCacheTest, EveryEightHundredthInsertionPurgesExpiredEntries) {
    cache_.set_timeout(60);
    cache_.add("old", "10.0.0.1");
    advance(60);
    for (int i = 1; i < 799; ++i) cache_.add("young", "10.0.0.2");
    // 799 insertions: nothing purged yet, the old entry is only found too late.
    EXPECT_EQ(cache_.size(), 2u);
    cache_.add("young", "10.0.0.2");
    EXPECT_EQ(cache_.size(), 1u);
    EXPECT_TRUE(cache_.validate("young"));

    // The count starts again after a purge, and after a clear.
    cache_.add("old2", "10.0.0.3");
    advance(60);
    for (int i = 0; i < 798; ++i) cache_.add("young", "10.0.0.2");
    EXPECT_EQ(cache_.size(), 2u);
    cache_.clear();
    EXPECT_EQ(cache_.size(), 0u);
    cache_.add("old3", "10.0.0.3");
    advance(60);
    for (int i = 0; i < 798; ++i) cache_.add("young", "10.0.0.2");
    EXPECT_EQ(cache_.size(), 2u);
}

TEST_F(LoginCacheTest, EraseAndClear) {
    cache_.add("anna", "10.0.0.7");
    cache_.add("bob", "10.0.0.8");
    cache_.erase("anna");
    EXPECT_FALSE(cache_.validate("anna"));
    EXPECT_TRUE(cache_.validate("bob"));
    cache_.clear();
    EXPECT_FALSE(cache_.validate("bob"));
}

TEST(LoginCacheDefaults, BuiltWithAnHourAndTheProcessWideOneIsShared) {
    LoginCache cache;
    EXPECT_EQ(cache.timeout(), 3600);
    cache.add("anna", "10.0.0.7");
    EXPECT_TRUE(cache.validate("anna"));
    EXPECT_EQ(&login_cache(), &login_cache());
}

}  // namespace
}  // namespace vesk
