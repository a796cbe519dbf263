#include "foundation/runtime/small_block_allocator.h"

#include <cstdlib>
#include <new>
#include <type_traits>

namespace vesk {

namespace {

// The process-wide allocator is built at compile time (all zero: requests go to
// malloc) and made ready by the first static initialiser; it is never destroyed,
// so threads still running at exit always find valid locks.
constinit SmallBlockAllocator global_allocator;
static_assert(std::is_trivially_destructible_v<std::mutex>,
              "the allocator's locks must outlive every exit-time destructor");

struct AllocatorLifetime {
    AllocatorLifetime() { global_allocator.init(); }
    ~AllocatorLifetime() { global_allocator.shutdown(); }
};

// Among the first initialisers and the last exit-time destructors of the program.
__attribute__((init_priority(101))) AllocatorLifetime allocator_lifetime;

void*& link_of(void* block) { return *static_cast<void**>(block); }

}  // namespace

size_t size_class_index(size_t n) {
    size_t index = 0;
    for (size_t size = 32; size < n; size <<= 1) ++index;
    return index;
}

void SmallBlockAllocator::init() {
    for (size_t i = 0; i < kClasses; ++i) {
        size_t block_size = size_t{32} << i;
        size_t blocks = size_t{1024} >> i;
        unsigned char* arena = arenas_ + i * kArenaSize;
        for (size_t b = 0; b + 1 < blocks; ++b) link_of(arena + b * block_size) = arena + (b + 1) * block_size;
        link_of(arena + (blocks - 1) * block_size) = nullptr;
        heads_[i] = arena;
    }
    state_.store(kReady, std::memory_order_release);
}

void SmallBlockAllocator::shutdown() { state_.store(kShutDown, std::memory_order_release); }

void* SmallBlockAllocator::allocate(size_t n) {
    if (n <= kLargestBlock && state() == kReady) {
        size_t index = size_class_index(n);
        std::lock_guard<std::mutex> guard(locks_[index]);
        if (void* block = heads_[index]) {
            heads_[index] = link_of(block);
            return block;
        }
    }
    return std::malloc(n == 0 ? 1 : n);
}

void SmallBlockAllocator::free(void* p) {
    if (!owns(p)) {
        std::free(p);
        return;
    }
    if (state() != kReady) return;
    auto index = static_cast<size_t>(static_cast<unsigned char*>(p) - arenas_) >> 15;
    std::lock_guard<std::mutex> guard(locks_[index]);
    link_of(p) = heads_[index];
    heads_[index] = p;
}

bool SmallBlockAllocator::owns(const void* p) const {
    auto address = reinterpret_cast<uintptr_t>(p);
    auto start = reinterpret_cast<uintptr_t>(arenas_);
    return address >= start && address < start + sizeof(arenas_);
}

void* operator_new(size_t n) { return global_allocator.allocate(n); }

void operator_delete(void* p) { global_allocator.free(p); }

}  // namespace vesk

// The global operators come to the allocator, except under AddressSanitizer,
// which must see every allocation itself.
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VESK_KEEP_SYSTEM_NEW 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define VESK_KEEP_SYSTEM_NEW 1
#endif

#if !defined(VESK_KEEP_SYSTEM_NEW)

namespace {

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
void operator delete(void* p, std::align_val_t) noexcept { vesk::operator_delete(p); }
void operator delete[](void* p, std::align_val_t) noexcept { vesk::operator_delete(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { vesk::operator_delete(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { vesk::operator_delete(p); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept { vesk::operator_delete(p); }
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept { vesk::operator_delete(p); }

#endif
