// The inner-node arena of heap trees: slots never overlap as blocks are added, freed nodes are
// handed out again before the arena grows, the arena goes with the last inner node, and copies
// of a set own arenas of their own.

#include <algorithm>
#include <cstdint>
#include <random>
#include <set>
#include <vector>

#include <gtest/gtest.h>

#include "engine/base/qel_typed_sets.h"
#include "engine/base/tests/qel_btree_check.h"

namespace {

using Word = std::uintptr_t;
template <int LO, int IO>
using HeapSet = QelGlobHeapPtrSet<Word, LO, IO>;

int collectInner(QelBTree::Node* n, int scope, void* p, QelBTree*) {
  if (scope == QelBTree::INNER) static_cast<std::vector<char*>*>(p)->push_back(reinterpret_cast<char*>(n));
  return 1;
}

// Inner nodes lie at least a node apart, and the room beyond them is below what they use.
template <class Set>
void expectPacked(Set& s) {
  std::vector<char*> inner;
  s.allNodesDo(collectInner, &inner);
  std::sort(inner.begin(), inner.end());
  const int size = s.ops().nNodeSize[QelBTree::INNER];
  for (std::size_t i = 1; i < inner.size(); ++i) ASSERT_GE(inner[i] - inner[i - 1], size) << i;
  const std::size_t capacity = QelBTreeNodeArena::capacity(s);
  EXPECT_GE(capacity, inner.size());
  EXPECT_LE(capacity, 2 * inner.size() + 2);
}

template <class Set>
void growPastBlocks(Word n) {
  Set s;
  std::mt19937_64 rng(5);
  std::set<Word> want;
  for (Word i = 0; i < n; ++i) {
    const Word k = rng();
    if (want.insert(k).second) s.add(k);
  }
  std::vector<Word> got;
  typename Set::Cursor c(s);
  for (c.setToFirst(); c.isValid(); c.setToNext()) got.push_back(c.element());
  EXPECT_EQ(got, std::vector<Word>(want.begin(), want.end()));
  // Well past the largest block size, so blocks of that size are in use.
  ASSERT_GT(s.numberOfNodes(QelBTree::INNER) * std::size_t(s.ops().nNodeSize[QelBTree::INNER]),
            3 * QelBTreeNodeArena::cuMaxBlockBytes / 2);
  expectPacked(s);
}

TEST(QelBTreeNodeArena, GrowsPastManyBlocksWithoutOverlap) {
  growPastBlocks<HeapSet<8, 4>>(500000);
}

// Random removals and additions: while the tree never holds more inner nodes than the arena has
// room for, the arena does not grow (freed nodes come back first), and the tree stays right.
TEST(QelBTreeNodeArena, ReusesFreedNodesBeforeGrowing) {
  HeapSet<4, 4> s;
  std::set<Word> want;
  std::mt19937_64 rng(11);
  for (int i = 0; i < 3000; ++i) {
    const Word k = rng() % 6000;
    if (want.insert(k).second) s.add(k);
  }
  const std::size_t capacity = QelBTreeNodeArena::capacity(s);
  while (want.size() > 1500) {
    auto at = want.lower_bound(rng() % 6000);
    const Word k = at != want.end() ? *at : *want.begin();
    want.erase(k);
    s.remove(k, int(rng() % 2));
  }
  bool exceeded = false;
  for (int step = 0; step < 20000; ++step) {
    const Word k = rng() % 6000;
    if (want.erase(k) != 0) {
      s.remove(k, int(rng() % 2));
    } else if (want.size() < 1500) {
      want.insert(k);
      s.add(k);
    }
    exceeded = exceeded || s.numberOfNodes(QelBTree::INNER) > capacity;
    if (!exceeded) {
      ASSERT_EQ(QelBTreeNodeArena::capacity(s), capacity) << step;
    }
  }
  EXPECT_FALSE(exceeded);
  const qel_test::TreeFacts f = qel_test::expectSound(s);
  EXPECT_EQ(f.inOrder, std::vector<std::uint64_t>(want.begin(), want.end()));
  expectPacked(s);
}

// The arena goes with the last inner node, whether the tree shrinks to a leaf or is emptied,
// and a new one serves the tree when it grows again.
TEST(QelBTreeNodeArena, GoesWithTheLastInnerNode) {
  HeapSet<8, 4> s;
  EXPECT_EQ(QelBTreeNodeArena::capacity(s), 0u);
  for (int round = 0; round < 3; ++round) {
    for (Word k = 1; k <= 500; ++k) s.add(k);
    EXPECT_GT(QelBTreeNodeArena::capacity(s), 0u);
    if (round == 1) {
      s.removeAll();
    } else {
      for (Word k = 1; k <= 500; ++k) s.remove(k);
    }
    EXPECT_EQ(s.rootLevel(), 0);
    EXPECT_EQ(QelBTreeNodeArena::capacity(s), 0u) << round;
    qel_test::expectSound(s);
  }
}

// A copy builds its own tree in its own arena: it stays whole when the source changes or goes.
TEST(QelBTreeNodeArena, CopiesOwnTheirNodes) {
  auto* source = new HeapSet<8, 4>;
  for (Word k = 1; k <= 2000; ++k) source->add(k * 7919 % 10007);
  HeapSet<8, 4> copy(*source);
  HeapSet<8, 4> assigned;
  for (Word k = 1; k <= 300; ++k) assigned.add(k);
  assigned = *source;
  const std::vector<std::uint64_t> want = qel_test::expectSound(*source).inOrder;
  for (Word k = 1; k <= 2000; k += 2) source->remove(k * 7919 % 10007);
  delete source;
  for (auto* s : {&copy, &assigned}) {
    EXPECT_EQ(qel_test::expectSound(*s).inOrder, want);
    expectPacked(*s);
    for (Word k = 20000; k < 21000; ++k) s->add(k);
    EXPECT_EQ(qel_test::expectSound(*s).inOrder.size(), want.size() + 1000);
  }
}

}  // namespace
