/*
 * Checks an allocator that serves requests up to 256 bytes from four arenas of fixed-size blocks
 * and the rest from malloc. Malloc also steps in before init, when a size class has run out, and
 * after shutdown. In these tests owns tells which of the two served a block, and free has to
 * accept both kinds. The fixture calls init before a test; the tests then drain classes, look for
 * overlaps, and hammer one allocator from several threads.
 */
#include "foundation/runtime/small_block_allocator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>
#include <set>
#include <thread>
#include <vector>

namespace vesk {
namespace {

// Blocks per class and their sizes.
constexpr size_t kBlocks[] = {1024, 512, 256, 128};
// Paired by index with the block counts above, and both must match the allocator's own tables. In
// each class count times size is 32 KB: 1024 * 32 = 128 * 256 = 32768.
constexpr size_t kSizes[] = {32, 64, 128, 256};

class SmallBlockAllocatorTest : public ::testing::Test {
protected:
    void SetUp() override { allocator->init(); }

    // Takes every block of class `index`; each must lie in the arenas and be distinct.
    std::vector<void*> drain(size_t index) {
        // Nothing is checked here; callers that care test ownership and distinctness. The class is
        // empty afterwards, and the caller has to give the blocks back.
        std::vector<void*> blocks;
        for (size_t i = 0; i < kBlocks[index]; ++i) blocks.push_back(allocator->allocate(kSizes[index]));
        return blocks;
    }

    std::unique_ptr<SmallBlockAllocator> allocator = std::make_unique<SmallBlockAllocator>();
};

// Class i holds requests up to 32 << i bytes, so 33 is the first size of class 1 and 129 the first
// of class 3. A request for 0 bytes counts as the smallest class.
TEST(SizeClassIndexTest, DoublingsOf32) {
    const std::pair<size_t, size_t> cases[] = {{0, 0},   {1, 0},   {32, 0},  {33, 1},  {64, 1},
                                               {65, 2},  {128, 2}, {129, 3}, {256, 3}};
    for (auto [n, index] : cases) EXPECT_EQ(size_class_index(n), index) << n;
}

TEST(SmallBlockAllocatorBeforeInitTest, ServesEverythingFromMalloc) {
    auto allocator = std::make_unique<SmallBlockAllocator>();
    EXPECT_EQ(allocator->state(), 0u);
    // 16 bytes would fit the smallest class, but without init there are no arena blocks to hand
    // out. The free below has to recognise the malloc block in the same state.
    void* p = allocator->allocate(16);
    ASSERT_NE(p, nullptr);
    EXPECT_FALSE(allocator->owns(p));
    allocator->free(p);
}

TEST_F(SmallBlockAllocatorTest, SmallRequestsComeFromTheArenasLargeOnesFromMalloc) {
    EXPECT_EQ(allocator->state(), SmallBlockAllocator::kReady);
    void* zero = allocator->allocate(0);
    // 256 is the last size an arena serves and 257 the first that goes to malloc.
    void* largest = allocator->allocate(256);
    void* large = allocator->allocate(257);
    EXPECT_TRUE(allocator->owns(zero)) << "0 bytes get a 32-byte block";
    EXPECT_TRUE(allocator->owns(largest));
    EXPECT_FALSE(allocator->owns(large));
    for (void* p : {zero, largest, large}) allocator->free(p);
}

TEST_F(SmallBlockAllocatorTest, EveryClassHandsOutDistinctAlignedBlocksThatDoNotOverlap) {
    for (size_t index = 0; index < 4; ++index) {
        std::vector<void*> blocks = drain(index);
        std::set<void*> distinct(blocks.begin(), blocks.end());
        EXPECT_EQ(distinct.size(), kBlocks[index]);
        for (size_t i = 0; i < blocks.size(); ++i) {
            ASSERT_TRUE(allocator->owns(blocks[i])) << "class " << index << " block " << i;
            EXPECT_EQ(reinterpret_cast<uintptr_t>(blocks[i]) % alignof(std::max_align_t), 0u);
            // Fills the whole class before any block is checked, so an overlap would leave a later
            // block's value in an earlier one. The value repeats after 256 blocks, but direct
            // neighbours differ.
            std::memset(blocks[i], static_cast<int>(i & 0xff), kSizes[index]);
        }
        for (size_t i = 0; i < blocks.size(); ++i) {
            auto* bytes = static_cast<unsigned char*>(blocks[i]);
            ASSERT_TRUE(std::all_of(bytes, bytes + kSizes[index], [&](unsigned char b) { return b == (i & 0xff); }))
                << "class " << index << " block " << i << " was overwritten by a neighbour";
        }
        for (void* p : blocks) allocator->free(p);
    }
}

TEST_F(SmallBlockAllocatorTest, AnEmptyClassFallsBackToMallocUntilABlockIsFreed) {
    std::vector<void*> blocks = drain(0);
    void* overflow = allocator->allocate(32);
    EXPECT_FALSE(allocator->owns(overflow));
    void* other_class = allocator->allocate(40);
    EXPECT_TRUE(allocator->owns(other_class)) << "the other classes are untouched";
    allocator->free(blocks[500]);
    // A request for 1 byte belongs to the same class, whose one free block is the block just
    // returned. The result needs no variable: it is blocks[500] again, freed once by the loop
    // below.
    EXPECT_EQ(allocator->allocate(1), blocks[500]) << "the block freed last is reused first";
    allocator->free(overflow);
    allocator->free(other_class);
    for (void* p : blocks) allocator->free(p);
}

TEST_F(SmallBlockAllocatorTest, OwnsEndsAtTheLastArena) {
    // The last class lies at the end of the arenas and the first at their start, so draining both
    // exposes the outermost blocks.
    std::vector<void*> blocks = drain(3);
    auto* highest = static_cast<unsigned char*>(*std::max_element(blocks.begin(), blocks.end()));
    // Any address inside a block counts as owned, not just its start: the last byte is at offset
    // 255.
    EXPECT_TRUE(allocator->owns(highest + 255));
    EXPECT_FALSE(allocator->owns(highest + 256)) << "just past the last arena";
    std::vector<void*> first = drain(0);
    auto* lowest = static_cast<unsigned char*>(*std::min_element(first.begin(), first.end()));
    EXPECT_FALSE(allocator->owns(lowest - 1));
    for (void* p : blocks) allocator->free(p);
    for (void* p : first) allocator->free(p);
}

TEST_F(SmallBlockAllocatorTest, AfterShutdownArenaBlocksAreDroppedAndMallocBlocksFreed) {
    void* arena_block = allocator->allocate(20);
    void* malloc_block = allocator->allocate(1000);
    ASSERT_TRUE(allocator->owns(arena_block));
    allocator->shutdown();
    EXPECT_EQ(allocator->state(), SmallBlockAllocator::kShutDown);
    // Does nothing with the block, since the arenas take none back after shutdown. The allocator
    // still has to tell arena from malloc addresses here, or the next call would leak its block.
    allocator->free(arena_block);
    allocator->free(malloc_block);  // a leak here would show under the sanitizers
    void* after = allocator->allocate(20);
    EXPECT_FALSE(allocator->owns(after)) << "no arena block is handed out after shutdown";
    allocator->free(after);
}

TEST_F(SmallBlockAllocatorTest, ThreadsNeverShareABlock) {
    constexpr int kThreads = 8;
    std::atomic<bool> clash{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            std::vector<std::pair<unsigned char*, size_t>> held;
            for (int round = 0; round < 3000; ++round) {
                // Sizes spread over 0 to 299, so arena and malloc blocks are mixed: for thread 0,
                // round 1 asks for 37 bytes and round 7 for 259.
                size_t n = static_cast<size_t>((round * 37 + t * 11) % 300);
                auto* p = static_cast<unsigned char*>(allocator->allocate(n));
                // Each thread writes its own value from 1 to 8. A block handed to two threads at
                // once would show the other's value when it is checked before its release.
                std::memset(p, t + 1, n);
                held.emplace_back(p, n);
                // Two rounds in three keep their block, so the store grows to 40 and then frees
                // one block per round, oldest first. Blocks thus stay in use across many
                // allocations of the other threads.
                if (held.size() > 40 || round % 3 == 0) {
                    auto [q, size] = held.front();
                    held.erase(held.begin());
                    if (!std::all_of(q, q + size, [&](unsigned char b) { return b == t + 1; })) clash = true;
                    allocator->free(q);
                }
            }
            for (auto [q, size] : held) {
                if (!std::all_of(q, q + size, [&](unsigned char b) { return b == t + 1; })) clash = true;
                allocator->free(q);
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_FALSE(clash.load());
}

TEST(OperatorNewTest, ServesAndTakesBackBlocksOfEverySize) {
    // Covers sizes on both sides of the 256-byte limit. Even 0 bytes must give a pointer that can
    // be deleted, and deleting null is allowed.
    for (size_t n : {size_t{0}, size_t{8}, size_t{100}, size_t{256}, size_t{4096}}) {
        void* p = operator_new(n);
        ASSERT_NE(p, nullptr) << n;
        std::memset(p, 0x5a, n);
        operator_delete(p);
    }
    operator_delete(nullptr);
}

}  // namespace
}  // namespace vesk
