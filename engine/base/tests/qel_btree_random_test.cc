// Randomised insert/remove/search sequences for every tree kind and order in use, checked against
// std::set with a structural check after each operation.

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

// 16-byte records by value, as the persistence maps hold them.
struct Rec {
  std::uint64_t key;
  std::uint64_t payload;
};
struct RecKeyOps {
  static const std::uint64_t& getKey(const Rec& r) { return r.key; }
  static int compare(const std::uint64_t& k, const Rec& r) { return k < r.key ? -1 : (k > r.key ? 1 : 0); }
};
// The same records searched as words (the persistence maps' kind); bulk runs exceed the size
// from which the word search is taken. In the narrow shape a node spans up to three lines.
struct RecWordKeyOps : RecKeyOps {
  static QelWord wordOf(const Rec& r) { return r.key; }
};

template <class S, bool IsRecord = false>
struct Kind {
  using Set = S;
  static Word make(std::uint64_t k) { return k; }
  static std::uint64_t keyOfCursor(const typename S::Cursor& c) { return c.element(); }
};
template <class S>
struct Kind<S, true> {
  using Set = S;
  static Rec make(std::uint64_t k) { return Rec{k, ~k}; }
  static std::uint64_t keyOfCursor(const typename S::Cursor& c) {
    EXPECT_EQ(c.element().payload, ~c.element().key);
    return c.element().key;
  }
};

template <class K>
class QelBTreeRandom : public ::testing::Test {
 protected:
  using Set = typename K::Set;

  void verify() {
    qel_test::TreeFacts f = qel_test::expectSound(set_);
    ASSERT_EQ(f.inOrder, std::vector<std::uint64_t>(ref_.begin(), ref_.end()));
    ASSERT_EQ(set_.numberOfElements(), ref_.size());
  }

  void insert(std::uint64_t k) {
    typename Set::Cursor c(set_);
    const bool there = set_.locateElementWithKey(k, c);
    ASSERT_EQ(there, ref_.count(k) == 1);
    if (there) return;
    set_.addAt(K::make(k), c, seqOrder_);
    ASSERT_TRUE(c.isValid());
    ASSERT_EQ(K::keyOfCursor(c), k);  // the cursor designates the added element
    ref_.insert(k);
  }

  void erase(std::uint64_t k, int fNoBalance) {
    ASSERT_EQ(set_.remove(K::make(k), fNoBalance), static_cast<int>(ref_.erase(k)));
  }

  void search(std::uint64_t k) {
    typename Set::Cursor c(set_);
    const bool found = set_.locateElementWithKey(k, c);
    ASSERT_EQ(found, ref_.count(k) == 1);
    auto above = ref_.upper_bound(k);
    auto below = ref_.lower_bound(k);
    if (found) {
      // Also from an inner node: the neighbours are the in-order ones.
      typename Set::Cursor n = c;
      if (above == ref_.end()) {
        ASSERT_FALSE(n.setToNext());
      } else {
        ASSERT_TRUE(n.setToNext());
        ASSERT_EQ(K::keyOfCursor(n), *above);
      }
      typename Set::Cursor p = c;
      if (below == ref_.begin()) {
        ASSERT_FALSE(p.setToPrev());
      } else {
        ASSERT_TRUE(p.setToPrev());
        ASSERT_EQ(K::keyOfCursor(p), *std::prev(below));
      }
    }
    typename Set::Cursor g(set_);
    ASSERT_EQ(set_.locateElementWithGreaterKey(k, g), above != ref_.end());
    if (above != ref_.end()) ASSERT_EQ(K::keyOfCursor(g), *above);
    else ASSERT_FALSE(g.isValid());
    typename Set::Cursor l(set_);
    ASSERT_EQ(set_.locateElementWithLessKey(k, l), below != ref_.begin());
    if (below != ref_.begin()) ASSERT_EQ(K::keyOfCursor(l), *std::prev(below));
    else ASSERT_FALSE(l.isValid());
  }

  // Mixed operations on a small key range, checked after every step.
  void mixed(unsigned seed, int fNoBalance) {
    std::mt19937 rng(seed);
    const int outer = set_.ops().nOrder[QelBTree::OUTER];
    const std::uint64_t range = 6 * outer + 20;
    for (int step = 0; step < 2500; ++step) {
      const std::uint64_t k = rng() % range * 2 + 1;
      switch (rng() % 8) {
        case 0: case 1: case 2: case 3: insert(k); break;
        case 4: case 5: erase(k, fNoBalance); break;
        default: search(k - rng() % 3); break;
      }
      if (HasFatalFailure()) return;
      verify();
      if (HasFatalFailure()) return;
    }
  }

  // Enough keys for three levels and past the size from which word keys take the word search,
  // then removal of all in random order.
  void bulk(unsigned seed, int fNoBalance) {
    std::mt19937 rng(seed);
    const int outer = set_.ops().nOrder[QelBTree::OUTER];
    const int inner = set_.ops().nOrder[QelBTree::INNER];
    const int n = std::max(outer * inner * 2, int(QelBTree::cuCachedNodesBytes / sizeof(std::uint64_t))) + 300;
    std::vector<std::uint64_t> keys(n);
    for (int i = 0; i < n; ++i) keys[i] = static_cast<std::uint64_t>(i) * 7 + 3;
    std::shuffle(keys.begin(), keys.end(), rng);
    const int every = n / 16;
    for (int i = 0; i < n; ++i) {
      insert(keys[i]);
      if (i % every == 0) verify();
      if (HasFatalFailure()) return;
    }
    verify();
    EXPECT_GE(set_.rootLevel(), 2);
    std::shuffle(keys.begin(), keys.end(), rng);
    for (int i = 0; i < n; ++i) {
      erase(keys[i], fNoBalance);
      if (i % every == 0) verify();
      if (i % 97 == 0) search(keys[i]);
      if (HasFatalFailure()) return;
    }
    verify();
    EXPECT_TRUE(set_.isEmpty());
    EXPECT_EQ(set_.rootLevel(), 0);
    EXPECT_EQ(set_.numberOfNodes(QelBTree::OUTER), 1u);
    EXPECT_EQ(set_.numberOfNodes(QelBTree::INNER), 0u);
    EXPECT_EQ(set_.edgeNode(QelBTree::FIRST), set_.edgeNode(QelBTree::ROOT));
    EXPECT_EQ(set_.edgeNode(QelBTree::LAST), set_.edgeNode(QelBTree::ROOT));
  }

  Set set_;
  std::set<std::uint64_t> ref_;
  int seqOrder_ = 0;
};

using Kinds = ::testing::Types<
    Kind<QelGlobHeapPtrSet<Word, 4, 4>>, Kind<QelGlobHeapPtrSet<Word, 8, 4>>,
    Kind<QelGlobHeapPtrSet<Word, 16, 4>>, Kind<QelGlobHeapPtrSet<Word, 32, 4>>,
    Kind<QelGlobHeapPtrSet<Word, 32, 8>>, Kind<QelGlobHeapPtrSet<Word, 64, 4>>,
    Kind<QelGlobHeapPtrSet<Word, 64, 8>>, Kind<QelGlobHeapPtrSet<Word, 64, 32>>,
    Kind<QelGlobHeapPtrSet<Word, 128, 32>>, Kind<QelGlobHeapPtrSet<Word, 128, 64>>,
    Kind<QelGlobPoolPtrSet<Word, QelPart::Structure, 64, 16, 8, 4>>,
    Kind<QelThrdPoolPtrSet<Word, QelPart::Request, 64, 8, 16, 4>>,
    Kind<QelKeySet<RecKeyOps, QelGlobHeapKeySetNodeOps<Rec, 128, 85>>, true>,
    Kind<QelKeySet<RecKeyOps, QelGlobHeapKeySetNodeOps<Rec, 64, 32>>, true>,
    Kind<QelKeySet<RecWordKeyOps, QelGlobHeapKeySetNodeOps<Rec, 128, 85>>, true>,
    Kind<QelKeySet<RecWordKeyOps, QelGlobHeapKeySetNodeOps<Rec, 8, 4>>, true>>;
TYPED_TEST_SUITE(QelBTreeRandom, Kinds);

TYPED_TEST(QelBTreeRandom, MixedOperationsBalanced) { this->mixed(11, 0); }
TYPED_TEST(QelBTreeRandom, MixedOperationsNoBalance) { this->mixed(23, 1); }
TYPED_TEST(QelBTreeRandom, MixedOperationsSequentialSplits) {
  this->seqOrder_ = 1;
  this->mixed(37, 0);
}
TYPED_TEST(QelBTreeRandom, BulkBalanced) { this->bulk(5, 0); }
TYPED_TEST(QelBTreeRandom, BulkNoBalance) { this->bulk(7, 1); }

// Word sets past the size from which the word search is taken, keys over the whole unsigned range
// (both sides of the top bit, 0 and the largest): every search, of a present key or of one
// between, leaves the cursor where the plain counted search over the same tree leaves it.
template <class S>
class QelWordSearch : public ::testing::Test {};
using WordKinds = ::testing::Types<QelGlobHeapPtrSet<Word, 4, 4>, QelGlobHeapPtrSet<Word, 8, 4>,
                                   QelGlobHeapPtrSet<Word, 4, 8>, QelGlobHeapPtrSet<Word, 8, 8>,
                                   QelGlobHeapPtrSet<Word, 16, 4>, QelGlobHeapPtrSet<Word, 32, 8>,
                                   QelGlobHeapPtrSet<Word, 32, 32>, QelGlobHeapPtrSet<Word, 64, 8>>;
TYPED_TEST_SUITE(QelWordSearch, WordKinds);

TYPED_TEST(QelWordSearch, SameCursorAsTheCountedSearch) {
  TypeParam s;
  std::mt19937_64 rng(3);
  std::set<Word> keys = {0, 1, ~Word{0}, ~Word{0} - 1, Word{1} << 63, (Word{1} << 63) - 1};
  const std::size_t n = 3 * QelBTree::cuCachedNodesBytes / sizeof(Word);
  while (keys.size() < n) keys.insert(rng());
  std::vector<Word> order(keys.begin(), keys.end());
  std::shuffle(order.begin(), order.end(), rng);
  for (Word k : order) s.add(k);
  ASSERT_TRUE(s.usesWordSearch(sizeof(Word)));
  auto wordOf = [](const Word& w) { return w; };
  auto expectSame = [&](Word k) {
    typename TypeParam::Cursor got(s);
    typename TypeParam::Cursor want(s);
    const int found = s.locateElementWithKey(k, got);
    ASSERT_EQ(found, QelBTree::findWordPos<Word>(k, &want, wordOf)) << k;
    ASSERT_EQ(found, int(keys.count(k))) << k;
    EXPECT_EQ(got.iv_state, want.iv_state) << k;
    EXPECT_EQ(got.iv_pNode, want.iv_pNode) << k;
    EXPECT_EQ(got.iv_nElem, want.iv_nElem) << k;
    EXPECT_EQ(got.iv_nLevel, want.iv_nLevel) << k;
  };
  Word previous = 0;
  for (Word k : keys) {
    expectSame(k);
    if (k - previous > 1) expectSame(previous + (k - previous) / 2);
    if (k > 0) expectSame(k - 1);
    if (k < ~Word{0}) expectSame(k + 1);
    if (this->HasFailure()) return;
    previous = k;
  }
}

}  // namespace
