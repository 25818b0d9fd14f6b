// The engine's block pools against malloc/free and the standard library's pool resources, for
// engine-sized objects (16, 48, 104 and 232 bytes, 512 per pool segment). Three patterns over
// 10,000 objects: allocate all then free all in allocation order, the same with the frees in
// random order, and a steady churn that frees and allocates one random object at a time.

#include <cstdlib>
#include <memory_resource>
#include <random>
#include <vector>

#include <benchmark/benchmark.h>

#include "engine/base/qel_mem_part.h"

namespace {

class BenchPart : public QelGlobPartFor<BenchPart> {
 public:
  // Pool blocks can only be had while a part of this kind is alive, so each pattern builds one as
  // its first local; it is then destroyed last, after every block has gone back.
  BenchPart() : QelGlobPartFor("Bench", 0) {}
};

constexpr int kObjects = 10000;

// The order is a permutation built on the first call, so walking it frees each block exactly once.
// The fixed seed gives every allocator and size the same sequence.
const std::vector<int>& shuffled() {
  static std::vector<int> order = [] {
    std::vector<int> v(kObjects);
    for (int i = 0; i < kObjects; ++i) v[i] = i;
    std::shuffle(v.begin(), v.end(), std::mt19937(5));
    return v;
  }();
  return order;
}

template <unsigned Size>
struct Pool {
  using Alloc = QelGlobPoolAllocator<BenchPart, Size, 512>;
  void* get() { return Alloc::allocBlock(); }
  void put(void* p) { Alloc::freeBlock(p); }
};

template <unsigned Size>
struct Malloc {
  void* get() { return std::malloc(Size); }
  void put(void* p) { std::free(p); }
};

template <unsigned Size>
struct PmrPool {
  // Chunks stay in the resource until it is destroyed, so later iterations reuse them. The 4096
  // limit keeps every measured size within the pooled range, and deallocate must be given the same
  // size and alignment as allocate.
  std::pmr::unsynchronized_pool_resource resource{
      std::pmr::pool_options{512, 4096}, std::pmr::new_delete_resource()};
  void* get() { return resource.allocate(Size, 8); }
  void put(void* p) { resource.deallocate(p, Size, 8); }
};

template <unsigned Size>
struct PmrSyncPool {
  std::pmr::synchronized_pool_resource resource{
      std::pmr::pool_options{512, 4096}, std::pmr::new_delete_resource()};
  void* get() { return resource.allocate(Size, 8); }
  void put(void* p) { resource.deallocate(p, Size, 8); }
};

template <class A>
void allocFreeInOrder(benchmark::State& state) {
  BenchPart part;
  A a;
  std::vector<void*> p(kObjects);
  for (auto _ : state) {
    for (auto& x : p) x = a.get();
    for (auto& x : p) a.put(x);
    benchmark::ClobberMemory();
  }
  // One item is one get with its put: an iteration counts as 10,000, not 20,000.
  state.SetItemsProcessed(state.iterations() * kObjects);
}

template <class A>
void allocFreeRandom(benchmark::State& state) {
  BenchPart part;
  A a;
  std::vector<void*> p(kObjects);
  const auto& order = shuffled();
  for (auto _ : state) {
    for (auto& x : p) x = a.get();
    for (int i : order) a.put(p[i]);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kObjects);
}

template <class A>
void churn(benchmark::State& state) {
  BenchPart part;
  A a;
  std::vector<void*> p(kObjects);
  // Filling here and draining after the loop keep both out of the measured time. Inside the loop
  // the number of live blocks only moves between 10,000 and 9,999.
  for (auto& x : p) x = a.get();
  const auto& order = shuffled();
  for (auto _ : state) {
    for (int i : order) {
      a.put(p[i]);
      p[i] = a.get();
    }
    benchmark::ClobberMemory();
  }
  for (auto& x : p) a.put(x);
  state.SetItemsProcessed(state.iterations() * kObjects);
}

// Each use registers four benchmarks, named for example churn/pool/16. The last line has no
// semicolon, so the use must supply it.
#define ZQ_ALLOC_BENCH(Pattern, Size)                  \
  BENCHMARK(Pattern<Pool<Size>>)->Name(#Pattern "/pool/" #Size);       \
  BENCHMARK(Pattern<Malloc<Size>>)->Name(#Pattern "/malloc/" #Size);   \
  BENCHMARK(Pattern<PmrPool<Size>>)->Name(#Pattern "/pmr_unsync/" #Size); \
  BENCHMARK(Pattern<PmrSyncPool<Size>>)->Name(#Pattern "/pmr_sync/" #Size)

ZQ_ALLOC_BENCH(allocFreeInOrder, 16);
ZQ_ALLOC_BENCH(allocFreeInOrder, 48);
ZQ_ALLOC_BENCH(allocFreeInOrder, 104);
ZQ_ALLOC_BENCH(allocFreeInOrder, 232);
ZQ_ALLOC_BENCH(allocFreeRandom, 16);
ZQ_ALLOC_BENCH(allocFreeRandom, 48);
ZQ_ALLOC_BENCH(allocFreeRandom, 104);
ZQ_ALLOC_BENCH(allocFreeRandom, 232);
ZQ_ALLOC_BENCH(churn, 16);
ZQ_ALLOC_BENCH(churn, 48);
ZQ_ALLOC_BENCH(churn, 104);
ZQ_ALLOC_BENCH(churn, 232);

}  // namespace
