#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>

namespace vesk {

// Serves requests of up to 256 bytes from four fixed arenas of 32, 64, 128 and
// 256 byte blocks, and everything else (and what the arenas cannot serve) from
// malloc. The program's global operator new and delete come here, except in
// sanitizer builds, where the sanitizer keeps its own. All operations are
// thread-safe.
class SmallBlockAllocator {
public:
    static constexpr uint32_t kReady = 0xbacadafa;
    static constexpr uint32_t kShutDown = 0x45352505;
    static constexpr size_t kClasses = 4;
    static constexpr size_t kArenaSize = 32768;
    static constexpr size_t kLargestBlock = 256;

    // Zero state: until init, every request goes to malloc.
    constexpr SmallBlockAllocator() = default;
    SmallBlockAllocator(const SmallBlockAllocator&) = delete;
    SmallBlockAllocator& operator=(const SmallBlockAllocator&) = delete;

    // Links every arena's blocks into its free list and makes the allocator ready.
    // Called once, before the allocator is shared.
    void init();
    // From now on requests go to malloc, arena blocks handed back are dropped and
    // other blocks are still given to free.
    void shutdown();

    // A block of at least n bytes, aligned for any type; null only when malloc
    // fails. The caller frees it with free() of this allocator.
    void* allocate(size_t n);
    // Takes back a block from allocate (null is ignored).
    void free(void* p);

    // Whether p lies inside the arenas.
    bool owns(const void* p) const;
    uint32_t state() const { return state_.load(std::memory_order_acquire); }

private:
    std::atomic<uint32_t> state_{0};
    // Plain mutexes: they need no allocation and stay usable by threads still
    // running at exit, after shutdown.
    std::mutex locks_[kClasses];
    void* heads_[kClasses] = {};
    alignas(64) unsigned char arenas_[kClasses * kArenaSize] = {};
};

// The number of doublings of 32 needed to reach n: 0 up to 32, 1 up to 64,
// 2 up to 128, 3 up to 256.
size_t size_class_index(size_t n);

// allocate on the process-wide allocator.
void* operator_new(size_t n);
// free on the process-wide allocator.
void operator_delete(void* p);

}  // namespace vesk
