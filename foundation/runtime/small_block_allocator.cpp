/*
 * Serves the program's operator new and delete in layers. A request of up to 256 bytes comes from
 * the calling thread's cache, which is refilled in batches from the shared, spin-locked free list
 * of its size class; larger requests, and those that find the list empty, go to malloc. A free
 * looks only at the address: arena blocks return to the cache and from there to the lists, and
 * anything else goes to std::free. Cache and lists are used only while the state is kReady, so
 * calls before init and after shutdown are still answered.
 */
#include "foundation/runtime/small_block_allocator.h"

#include <cstdlib>
#include <mutex>
#include <new>
#include <type_traits>

namespace vesk {

namespace {

// The process-wide allocator is built at compile time (all zero: requests go to
// malloc) and made ready by the first static initialiser; it is never destroyed,
// so threads still running at exit always find valid locks.
constinit SmallBlockAllocator global_allocator;
static_assert(std::is_trivially_destructible_v<SmallBlockAllocator>,
              "the allocator must outlive every exit-time destructor");

struct AllocatorLifetime {
    AllocatorLifetime() { global_allocator.init(); }
    ~AllocatorLifetime() { global_allocator.shutdown(); }
};

// Among the first initialisers and the last exit-time destructors of the program.
__attribute__((init_priority(101))) AllocatorLifetime allocator_lifetime;

// A free block holds the pointer to the next free block in its own first bytes, so the lists need
// no memory of their own. The owner may overwrite the link once the block is handed out.
void*& link_of(void* block) { return *static_cast<void**>(block); }

}  // namespace

// For n = 100 the size goes 32, 64, 128, which gives index 2; n = 0 gives 0. Above kLargestBlock
// the result is past the last class, so callers check the size first.
size_t size_class_index(size_t n) {
    size_t index = 0;
    for (size_t size = 32; size < n; size <<= 1) ++index;
    return index;
}

void SmallBlockAllocator::init() {
    for (size_t i = 0; i < kClasses; ++i) {
        size_t block_size = size_t{32} << i;
        // Halving the number of blocks as their size doubles fills each arena exactly: 1024 blocks
        // of 32 bytes or 128 of 256 are both 32768 bytes, which is kArenaSize.
        size_t blocks = size_t{1024} >> i;
        unsigned char* arena = arenas_ + i * kArenaSize;
        for (size_t b = 0; b + 1 < blocks; ++b) link_of(arena + b * block_size) = arena + (b + 1) * block_size;
        link_of(arena + (blocks - 1) * block_size) = nullptr;
        heads_[i].store(arena, std::memory_order_relaxed);
    }
    // The release store pairs with the acquire load in state(): a thread that sees kReady also
    // sees the lists linked above.
    state_.store(kReady, std::memory_order_release);
}

void SmallBlockAllocator::shutdown() { state_.store(kShutDown, std::memory_order_release); }

void* SmallBlockAllocator::allocate(size_t n) {
    if (n <= kLargestBlock && state() == kReady) {
        size_t index = size_class_index(n);
        if (heads_[index].load(std::memory_order_relaxed) != nullptr) {
            std::lock_guard<SpinLock> guard(locks_[index]);
            // Read again under the lock, since another thread may have taken the last block after
            // the unlocked look.
            if (void* block = heads_[index].load(std::memory_order_relaxed)) {
                heads_[index].store(link_of(block), std::memory_order_relaxed);
                return block;
            }
        }
    }
    // malloc(0) may give null, which callers would take for a failure, so one byte is asked for
    // instead.
    return std::malloc(n == 0 ? 1 : n);
}

void SmallBlockAllocator::free(void* p) {
    // Null lies outside the arenas too and ends in std::free, which ignores it.
    if (!owns(p)) {
        std::free(p);
        return;
    }
    if (state() != kReady) return;
    size_t index = class_of(p);
    std::lock_guard<SpinLock> guard(locks_[index]);
    link_of(p) = heads_[index].load(std::memory_order_relaxed);
    heads_[index].store(p, std::memory_order_relaxed);
}

bool SmallBlockAllocator::owns(const void* p) const {
    auto address = reinterpret_cast<uintptr_t>(p);
    auto start = reinterpret_cast<uintptr_t>(arenas_);
    return address >= start && address < start + sizeof(arenas_);
}

// One lock covers the whole batch. The result may be less than count when the list runs out, and
// only that many entries of blocks are written.
size_t SmallBlockAllocator::take_blocks(size_t index, void** blocks, size_t count) {
    if (state() != kReady || heads_[index].load(std::memory_order_relaxed) == nullptr) return 0;
    std::lock_guard<SpinLock> guard(locks_[index]);
    size_t taken = 0;
    while (taken < count) {
        void* block = heads_[index].load(std::memory_order_relaxed);
        if (!block) break;
        heads_[index].store(link_of(block), std::memory_order_relaxed);
        blocks[taken++] = block;
    }
    return taken;
}

void SmallBlockAllocator::return_blocks(size_t index, void* const* blocks, size_t count) {
    // The flusher calls this for every class, even those with nothing cached; a zero count then
    // costs no lock.
    if (state() != kReady || count == 0) return;
    std::lock_guard<SpinLock> guard(locks_[index]);
    for (size_t i = 0; i < count; ++i) {
        link_of(blocks[i]) = heads_[index].load(std::memory_order_relaxed);
        heads_[index].store(blocks[i], std::memory_order_relaxed);
    }
}

size_t SmallBlockAllocator::class_of(const void* p) const {
    // The shift by 15 divides by 32768 and must change together with kArenaSize. An offset of
    // 70000 gives 2, the arena of 128-byte blocks. The result means something only for an address
    // that owns() accepts.
    return static_cast<size_t>(static_cast<const unsigned char*>(p) - arenas_) >> 15;
}

namespace {

// Blocks a thread keeps per class; a full cache hands half back to the shared list.
constexpr size_t kCachedBlocks = 32;
// Blocks taken from the shared list at once when a thread's cache of a class is empty.
constexpr size_t kRefillBlocks = 16;

// Trivially destructible, so that it needs no exit-time registration of its own and
// is usable at any moment of a thread's life.
struct ThreadBlockCache {
    // Each row is a stack: its first counts[index] entries are free blocks that belong to this
    // thread alone, so they are used without a lock.
    void* blocks[SmallBlockAllocator::kClasses][kCachedBlocks];
    size_t counts[SmallBlockAllocator::kClasses];
    bool closed;
};
constinit thread_local ThreadBlockCache thread_cache{};

// Hands a thread's cached blocks back when the thread ends; later frees on that thread
// (by other exit-time destructors) go straight to the shared lists.
struct ThreadCacheFlusher {
    ~ThreadCacheFlusher() {
        for (size_t index = 0; index < SmallBlockAllocator::kClasses; ++index) {
            global_allocator.return_blocks(index, thread_cache.blocks[index], thread_cache.counts[index]);
            thread_cache.counts[index] = 0;
        }
        // Once the flusher has run, nothing would hand cached blocks back, so this flag makes
        // operator_new and operator_delete pass the cache by.
        thread_cache.closed = true;
    }
};
thread_local ThreadCacheFlusher thread_cache_flusher;

}  // namespace

void* operator_new(size_t n) {
    if (n > SmallBlockAllocator::kLargestBlock || global_allocator.state() != SmallBlockAllocator::kReady ||
        thread_cache.closed) {
        return global_allocator.allocate(n);
    }
    size_t index = size_class_index(n);
    size_t& count = thread_cache.counts[index];
    if (count == 0) {
        (void)&thread_cache_flusher;  // registers the hand-back at thread exit
        // Refilling to 16 of 32 places leaves room for 16 frees before the cache is full.
        count = global_allocator.take_blocks(index, thread_cache.blocks[index], kRefillBlocks);
        // A malloc block needs no mark: its address is outside the arenas, so operator_delete
        // sends it to std::free.
        if (count == 0) return std::malloc(n == 0 ? 1 : n);
    }
    return thread_cache.blocks[index][--count];
}

// The class comes from the address, so no size is needed. A block allocated by another thread
// simply joins this thread's cache.
void operator_delete(void* p) {
    if (!global_allocator.owns(p) || global_allocator.state() != SmallBlockAllocator::kReady || thread_cache.closed) {
        global_allocator.free(p);
        return;
    }
    size_t index = global_allocator.class_of(p);
    size_t& count = thread_cache.counts[index];
    // At 32 blocks, entries 16 to 31 go back and p becomes entry 16. Keeping half means that frees
    // and allocations alternating around the limit do not take the class lock each time.
    if (count == kCachedBlocks) {
        count = kCachedBlocks / 2;
        global_allocator.return_blocks(index, thread_cache.blocks[index] + count, kCachedBlocks - count);
    }
    (void)&thread_cache_flusher;
    // The flusher is touched on this path as well because a thread may free blocks without ever
    // having refilled its cache, and must still hand them back when it ends.
    thread_cache.blocks[index][count++] = p;
}

}  // namespace vesk

// The global operators come to the allocator, except under AddressSanitizer and
// ThreadSanitizer, which must see every allocation themselves.
#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define VESK_KEEP_SYSTEM_NEW 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define VESK_KEEP_SYSTEM_NEW 1
#endif

#if !defined(VESK_KEEP_SYSTEM_NEW)

namespace {

// Keeps trying as long as a new-handler is installed, since the handler may release memory; the
// loop ends with a block, with bad_alloc when there is no handler, or with whatever the handler
// throws.
void* allocate_or_throw(std::size_t n) {
    for (;;) {
        if (void* p = vesk::operator_new(n)) return p;
        std::new_handler handler = std::get_new_handler();
        if (!handler) throw std::bad_alloc();
        handler();
    }
}

void* allocate_aligned(std::size_t n, std::align_val_t alignment) {
    std::size_t align = static_cast<std::size_t>(alignment);
    // posix_memalign accepts only powers of two that are multiples of the pointer size, so a
    // smaller alignment such as 4 is raised to it.
    if (align < sizeof(void*)) align = sizeof(void*);
    void* p = nullptr;
    if (posix_memalign(&p, align, n == 0 ? 1 : n) != 0) return nullptr;
    return p;
}

void* allocate_aligned_or_throw(std::size_t n, std::align_val_t alignment) {
    for (;;) {
        if (void* p = allocate_aligned(n, alignment)) return p;
        std::new_handler handler = std::get_new_handler();
        if (!handler) throw std::bad_alloc();
        handler();
    }
}

}  // namespace

void* operator new(std::size_t n) { return allocate_or_throw(n); }
void* operator new[](std::size_t n) { return allocate_or_throw(n); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept { return vesk::operator_new(n); }
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept { return vesk::operator_new(n); }
void* operator new(std::size_t n, std::align_val_t a) { return allocate_aligned_or_throw(n, a); }
void* operator new[](std::size_t n, std::align_val_t a) { return allocate_aligned_or_throw(n, a); }
void* operator new(std::size_t n, std::align_val_t a, const std::nothrow_t&) noexcept { return allocate_aligned(n, a); }
void* operator new[](std::size_t n, std::align_val_t a, const std::nothrow_t&) noexcept { return allocate_aligned(n, a); }

void operator delete(void* p) noexcept { vesk::operator_delete(p); }
void operator delete[](void* p) noexcept { vesk::operator_delete(p); }
void operator delete(void* p, std::size_t) noexcept { vesk::operator_delete(p); }
void operator delete[](void* p, std::size_t) noexcept { vesk::operator_delete(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { vesk::operator_delete(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { vesk::operator_delete(p); }
// Aligned blocks come from posix_memalign and never lie in the arenas, so the common path passes
// them to std::free, and the alignment can be ignored.
void operator delete(void* p, std::align_val_t) noexcept { vesk::operator_delete(p); }
void operator delete[](void* p, std::align_val_t) noexcept { vesk::operator_delete(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { vesk::operator_delete(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { vesk::operator_delete(p); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept { vesk::operator_delete(p); }
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept { vesk::operator_delete(p); }

#endif
