#include "foundation/runtime/small_block_allocator.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <vector>

namespace {

// One allocator shared by every thread of a run, ready before the first one starts.
vesk::SmallBlockAllocator& shared_allocator() {
    static auto* allocator = [] {
        auto* made = new vesk::SmallBlockAllocator;
        made->init();
        return made;
    }();
    return *allocator;
}

// A burst of small blocks taken and handed back, as short strings and nodes are.
void BM_SmallBlocks(benchmark::State& state) {
    auto size = static_cast<size_t>(state.range(0));
    vesk::SmallBlockAllocator& allocator = shared_allocator();
    std::vector<void*> blocks(16);
    for (auto _ : state) {
        for (void*& p : blocks) p = allocator.allocate(size);
        benchmark::DoNotOptimize(blocks.data());
        for (void* p : blocks) allocator.free(p);
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(blocks.size()));
}
BENCHMARK(BM_SmallBlocks)->Arg(24)->Arg(200)->ThreadRange(1, 8);

// The program's own path: operator new and delete, through each thread's block cache.
void BM_OperatorNew(benchmark::State& state) {
    auto size = static_cast<size_t>(state.range(0));
    std::vector<void*> blocks(16);
    for (auto _ : state) {
        for (void*& p : blocks) p = vesk::operator_new(size);
        benchmark::DoNotOptimize(blocks.data());
        for (void* p : blocks) vesk::operator_delete(p);
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(blocks.size()));
}
BENCHMARK(BM_OperatorNew)->Arg(24)->Arg(200)->ThreadRange(1, 8)->UseRealTime();

void BM_Malloc(benchmark::State& state) {
    auto size = static_cast<size_t>(state.range(0));
    std::vector<void*> blocks(16);
    for (auto _ : state) {
        for (void*& p : blocks) p = std::malloc(size);
        benchmark::DoNotOptimize(blocks.data());
        for (void* p : blocks) std::free(p);
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(blocks.size()));
}
BENCHMARK(BM_Malloc)->Arg(24)->Arg(200)->ThreadRange(1, 8);

}  // namespace
