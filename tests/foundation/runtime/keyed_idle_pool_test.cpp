/*
 * Checks KeyedIdlePool through a small subclass that makes its inner steps public, so that a test
 * can age, take and remove items directly. Time is moved by hand: advance() adds to the pool's
 * tick count, from which idle times are measured, while the periodic sweep runs on a TimerService
 * that reads a fake clock. The two are separate here, since the sweep override only counts its
 * calls and leaves the ticks alone. Removed items are handed back to the caller as owners, which
 * lets the tests check which ones went and in what order.
 */
#include "foundation/runtime/keyed_idle_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "foundation/runtime/timer_service.h"

namespace vesk {
namespace {

struct Item {
    int id;
    bool wanted = true;
};

// The timer service is given a plain function as its clock, so the time it reads has to live
// outside the test.
std::atomic<uint32_t> fake_now{0};
uint32_t fake_ticks() { return fake_now.load(); }

// The smallest pool on the base: its steps open to the test, a sweep that only counts.
class ItemPool : public KeyedIdlePool<Item> {
public:
    static constexpr uint32_t kSweepPeriodMs = 300;

    explicit ItemPool(TimerService* timers = nullptr) : KeyedIdlePool(timers, kSweepPeriodMs) {}
    // Must happen in this destructor: sweep() is an override of this class, and a job running
    // after this part is gone could no longer reach it.
    ~ItemPool() { stop_sweeping(); }
    void sweep() override { ++sweeps; }

    using KeyedIdlePool::advance;
    using KeyedIdlePool::keep;
    using KeyedIdlePool::remove_all;
    using KeyedIdlePool::remove_expired;
    using KeyedIdlePool::reset_ticks;
    using KeyedIdlePool::stop_sweeping;
    using KeyedIdlePool::take_oldest;

    int sweeps = 0;
};

using Owned = ItemPool::Owned;

Owned item(int id, bool wanted = true) { return std::make_unique<Item>(Item{id, wanted}); }

// The ids of the items, in order.
std::vector<int> ids(const std::vector<Owned>& items) {
    std::vector<int> result;
    for (const auto& i : items) result.push_back(i->id);
    return result;
}

// The id of an item; -1 for none.
int id_of(const Owned& i) { return i ? i->id : -1; }

// The idle ticks that a sweep sees for each item, by id; removes nothing.
std::map<int, uint32_t> idle_ticks(ItemPool& pool) {
    std::map<int, uint32_t> ages;
    // Answering false keeps the item, so looking changes nothing. Ids must differ within a pool,
    // or one age would overwrite another.
    pool.remove_expired([&](uint32_t age, Item& i) {
        ages[i.id] = age;
        return false;
    });
    return ages;
}

TEST(KeyedIdlePoolTest, HandsOutTheOldestItemOfTheKeyFirst) {
    ItemPool pool;
    pool.keep("a", item(1));
    pool.keep("a", item(2));
    pool.keep("b", item(3));
    pool.keep("a", item(4));
    EXPECT_EQ(pool.size(), 4u);

    std::vector<int> taken;
    // One take more than "a" has items: the fourth gives none and leaves item 3 under "b" alone.
    for (int i = 0; i < 4; ++i) taken.push_back(id_of(pool.take_oldest("a")));
    EXPECT_EQ(taken, (std::vector<int>{1, 2, 4, -1}));
    EXPECT_EQ(id_of(pool.take_oldest("")), -1);
    EXPECT_EQ(id_of(pool.take_oldest("b")), 3);
    EXPECT_EQ(pool.size(), 0u);
}

TEST(KeyedIdlePoolTest, ItemsTheCallerDoesNotWantStayInTheirPlace) {
    ItemPool pool;
    pool.keep("k", item(1, false));
    pool.keep("k", item(2));
    pool.keep("k", item(3, false));
    pool.keep("k", item(4));
    auto wanted = [](const Item& i) { return i.wanted; };
    EXPECT_EQ(id_of(pool.take_oldest("k", wanted)), 2);
    EXPECT_EQ(id_of(pool.take_oldest("k", wanted)), 4);
    EXPECT_EQ(id_of(pool.take_oldest("k", wanted)), -1);
    EXPECT_EQ(pool.size(), 2u);
    // Without a condition the older of the two skipped items comes out, so being passed over did
    // not change its place.
    EXPECT_EQ(id_of(pool.take_oldest("k")), 1);
}

TEST(KeyedIdlePoolTest, ASweepSeesEachItemsIdleTicksAndRemovesTheExpired) {
    ItemPool pool;
    pool.keep("b", item(1));
    pool.advance(5);
    pool.keep("a", item(2));
    pool.keep("b", item(3, false));
    pool.advance(3);
    // Item 1 was kept at tick 0 and is 8 ticks idle; items 2 and 3 were kept at tick 5 and are 3
    // ticks idle.
    EXPECT_EQ(idle_ticks(pool), (std::map<int, uint32_t>{{1, 8}, {2, 3}, {3, 3}}));
    // Item 1 goes for its age (8 > 4), item 3 because it is not wanted, though only 3 ticks idle;
    // item 2 stays.
    auto removed = pool.remove_expired([](uint32_t age, Item& i) { return age > 4 || !i.wanted; });
    EXPECT_EQ(ids(removed), (std::vector<int>{1, 3}));
    EXPECT_EQ(pool.size(), 1u);
    EXPECT_EQ(pool.ticks(), 8u);

    // The idle time is counted across the wrap of the tick count.
    ItemPool wrapping;
    // The count stands two steps before its wrap to 0 when the item is kept; four more ticks bring
    // it to 2, and the unsigned difference is still 4.
    wrapping.advance(UINT32_MAX - 1);
    wrapping.keep("k", item(5));
    wrapping.advance(4);
    EXPECT_EQ(idle_ticks(wrapping), (std::map<int, uint32_t>{{5, 4}}));
}

TEST(KeyedIdlePoolTest, RemoveAllEmptiesThePoolAndTicksCountFromZeroAfterAReset) {
    ItemPool pool;
    pool.keep("b", item(1));
    pool.keep("a", item(2));
    pool.advance(10);
    // The order follows the keys, "a" before "b", and not the order of keeping. The tick count is
    // left as it was until reset_ticks().
    EXPECT_EQ(ids(pool.remove_all()), (std::vector<int>{2, 1}));
    EXPECT_EQ(pool.size(), 0u);
    EXPECT_EQ(pool.ticks(), 10u);
    pool.reset_ticks();
    EXPECT_EQ(pool.ticks(), 0u);
    pool.keep("a", item(3));
    pool.advance(2);
    EXPECT_EQ(idle_ticks(pool), (std::map<int, uint32_t>{{3, 2}}));
}

TEST(KeyedIdlePoolTest, TheSweepJobIsScheduledOnceAndRunsEveryPeriodUntilStopped) {
    TimerService timers(fake_ticks, false);
    // Declared after the timer service, so the pool is destroyed first and can still take its job
    // off the service.
    ItemPool pool(&timers);
    EXPECT_EQ(timers.pending(), 0u);
    pool.start();
    pool.start();
    EXPECT_EQ(timers.pending(), 1u);
    for (int i = 0; i < 2; ++i) {
        // One full period passes before each tick(); two sweeps show that the job is repeated and
        // not run just once.
        fake_now += ItemPool::kSweepPeriodMs;
        EXPECT_TRUE(timers.tick());
    }
    EXPECT_EQ(pool.sweeps, 2);
    pool.stop_sweeping();
    EXPECT_EQ(timers.pending(), 0u);
    // Starting again after a stop is allowed. This job is still pending at the end, and the pool's
    // destructor removes it.
    pool.start();
    EXPECT_EQ(timers.pending(), 1u);
}

}  // namespace
}  // namespace vesk
