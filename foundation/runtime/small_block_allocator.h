#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <thread>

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

    // Moves up to count blocks of class index from its list into blocks; gives how
    // many it moved (0 when the list is empty or the allocator is not ready).
    size_t take_blocks(size_t index, void** blocks, size_t count);
    // Puts count arena blocks of class index back on its list (dropped after shutdown).
    void return_blocks(size_t index, void* const* blocks, size_t count);

    // Whether p lies inside the arenas.
    bool owns(const void* p) const;
    // The class of an arena block.
    size_t class_of(const void* p) const;
    uint32_t state() const { return state_.load(std::memory_order_acquire); }

private:
    // A list operation holds its lock for a few instructions, so a short spin beats a
    // sleeping mutex by far when many threads allocate at once. The lock needs no
    // allocation and no destruction, so threads still running at exit can use it.
    class SpinLock {
    public:
        void lock() {
            while (held_.exchange(true, std::memory_order_acquire)) {
                while (held_.load(std::memory_order_relaxed)) std::this_thread::yield();
            }
        }
        void unlock() { held_.store(false, std::memory_order_release); }

    private:
        std::atomic<bool> held_{false};
    };

    std::atomic<uint32_t> state_{0};
    SpinLock locks_[kClasses];
    // Written under the class's lock; read without it only to skip an empty list.
    std::atomic<void*> heads_[kClasses] = {};
    alignas(64) unsigned char arenas_[kClasses * kArenaSize] = {};
};

// The number of doublings of 32 needed to reach n: 0 up to 32, 1 up to 64,
// 2 up to 128, 3 up to 256.
size_t size_class_index(size_t n);

// allocate on the process-wide allocator, through a small cache of blocks kept by
// each thread, so that threads allocating at once do not fight over the class locks.
void* operator_new(size_t n);
// free on the process-wide allocator, through the calling thread's cache. A thread
// hands its cached blocks back to the shared lists when it ends.
void operator_delete(void* p);

}  // namespace vesk
