#include "engine/base/qel_pool_node_alloc.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <utility>
#include <vector>

#include "engine/base/qel_mem_part.h"

namespace {

// A tree node of the standard library here: four words (colour and three links), then the value.
template <class Value>
using NodePool = QelGlobPoolAllocator<QelPart::Structure, unsigned(4 * sizeof(void*) + sizeof(Value)), 256>;

// Each entry of a tree is one block of the part's pool, whatever the container (a copy takes
// blocks of its own); erasing gives the blocks back, and the entries walk as with the system heap.
TEST(QelPoolNodeAlloc, EachTreeNodeIsOnePoolBlockGivenBackOnErase) {
  int keys[8];
  using Pair = std::pair<int* const, int*>;
  using Multi = std::multimap<int*, int*, std::less<int*>, QelPoolNodeAlloc<Pair, QelPart::Structure>>;
  using Set = std::set<int*, std::less<int*>, QelPoolNodeAlloc<int*, QelPart::Structure>>;
  const unsigned pairsBase = NodePool<Pair>::blocksInUse();
  const unsigned setBase = NodePool<int*>::blocksInUse();
  {
    Multi multi;
    Set set;
    std::multimap<int*, int*> model;
    for (int round = 0; round < 3; ++round) {
      for (int i = 7; i >= 0; --i) {
        multi.emplace(&keys[i], &keys[(i + round) % 8]);
        model.emplace(&keys[i], &keys[(i + round) % 8]);
        set.insert(&keys[i]);
      }
    }
    EXPECT_EQ(NodePool<Pair>::blocksInUse(), pairsBase + 24);
    EXPECT_EQ(NodePool<int*>::blocksInUse(), setBase + 8);
    using Entries = std::vector<std::pair<int*, int*>>;
    EXPECT_EQ(Entries(multi.begin(), multi.end()), Entries(model.begin(), model.end()));
    {
      const Multi copy(multi);
      EXPECT_EQ(NodePool<Pair>::blocksInUse(), pairsBase + 48);
    }
    EXPECT_EQ(NodePool<Pair>::blocksInUse(), pairsBase + 24);
    multi.erase(&keys[3]);
    set.erase(&keys[3]);
    EXPECT_EQ(NodePool<Pair>::blocksInUse(), pairsBase + 21);
    EXPECT_EQ(NodePool<int*>::blocksInUse(), setBase + 7);
  }
  EXPECT_EQ(NodePool<Pair>::blocksInUse(), pairsBase);
  EXPECT_EQ(NodePool<int*>::blocksInUse(), setBase);
}

}  // namespace
