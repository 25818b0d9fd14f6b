// Shapes at the boundaries: splits, moves to a neighbour, merges, root growth and collapse,
// searches at the edges, the node walk and the set-up from a saved descriptor.

#include <cstdint>
#include <cstring>
#include <map>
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

// Reads element i of the root as a word key. The root must hold more than i elements, so callers
// asking for element 0 need a tree that is not empty.
Word rootElem(const QelBTree& t, int i) {
  return qel_test::wordKey(t.elem(t.edgeNode(QelBTree::ROOT), i));
}

// Each call walks the whole tree through expectSound, so a test that only asks for the counts gets
// the structural check as well.
std::vector<int> leafCounts(const QelBTree& t) { return qel_test::expectSound(t).leafCounts; }

// A root with two leaves of the given counts (each at least half the order): keys 1000, 1010, ...
// ascending until the root splits, then more keys below the least (into A) and above the
// greatest (into B).
template <class Set>
void makeTwoLeaves(Set& s, int a, int b) {
  // k climbs from here while low falls from 999, so the two runs never meet and no key is added
  // twice.
  Word k = 1000;
  while (s.rootLevel() == 0) s.add(k += 10);
  // A is filled before B. Each loop adds one key and counts again, stopping as soon as its leaf
  // has the wanted count, so even a full leaf (16 of 16) is reached without the further key that
  // would split it.
  Word low = 999;
  while (leafCounts(s)[0] < a) s.add(low--);
  while (leafCounts(s)[1] < b) s.add(k += 10);
  // A failed ASSERT leaves only this helper; the calling test carries on with whatever shape was
  // built.
  ASSERT_EQ(leafCounts(s), (std::vector<int>{a, b}));
}

// A failed key search still yields a usable cursor, the place where the key would be inserted,
// here position 0 of the root leaf. The other failed moves and searches have no such place and
// leave the cursor INVALID.
TEST(QelBTree, EmptyTree) {
  HeapSet<16, 4> s;
  QelBTree::Cursor c(s);
  EXPECT_FALSE(s.locateElementWithKey(5, c));
  EXPECT_EQ(c.iv_state, QelBTree::Cursor::POSITION_FOUND);
  EXPECT_EQ(c.iv_pNode, s.edgeNode(QelBTree::ROOT));
  EXPECT_EQ(c.iv_nElem, 0);
  EXPECT_FALSE(c.setToFirst());
  EXPECT_EQ(c.iv_state, QelBTree::Cursor::INVALID);
  EXPECT_FALSE(c.setToLast());
  EXPECT_FALSE(s.locateElementWithGreaterKey(5, c));
  EXPECT_FALSE(s.locateElementWithLessKey(5, c));
  EXPECT_EQ(c.iv_state, QelBTree::Cursor::INVALID);
  EXPECT_TRUE(s.isEmpty());
  EXPECT_EQ(s.numberOfNodes(QelBTree::OUTER), 1u);
  EXPECT_EQ(s.numberOfNodes(QelBTree::INNER), 0u);
}

TEST(QelBTree, SearchBeyondTheEnds) {
  HeapSet<8, 4> s;
  for (Word k = 10; k <= 400; k += 10) s.add(k);
  HeapSet<8, 4>::Cursor c(s);
  EXPECT_FALSE(s.locateElementWithKey(1, c));
  EXPECT_EQ(c.iv_pNode, s.edgeNode(QelBTree::FIRST));
  EXPECT_EQ(c.iv_nElem, 0);
  EXPECT_FALSE(s.locateElementWithLessKey(1, c));
  EXPECT_EQ(c.iv_state, QelBTree::Cursor::INVALID);
  // A key past the greatest gets the position after the last element of the last leaf, so iv_nElem
  // equals the count there and designates no element.
  EXPECT_FALSE(s.locateElementWithKey(1000, c));
  EXPECT_EQ(c.iv_pNode, s.edgeNode(QelBTree::LAST));
  EXPECT_EQ(c.iv_nElem, s.edgeNode(QelBTree::LAST)->nNumOfElems);
  EXPECT_FALSE(s.locateElementWithGreaterKey(1000, c));
  // 400 is itself the greatest key, and the search wants a strictly greater one, so it fails just
  // as it does for 1000.
  EXPECT_FALSE(s.locateElementWithGreaterKey(400, c));
  ASSERT_TRUE(s.locateElementWithGreaterKey(395, c));
  EXPECT_EQ(c.element(), 400u);
}

TEST(QelBTree, KeyOfAnInnerElementIsFoundThere) {
  HeapSet<8, 4> s;
  for (Word k = 10; k <= 400; k += 10) s.add(k);
  ASSERT_GE(s.rootLevel(), 1);
  const Word key = rootElem(s, 0);
  HeapSet<8, 4>::Cursor c(s);
  ASSERT_TRUE(s.locateElementWithKey(key, c));
  EXPECT_EQ(c.iv_nLevel, s.rootLevel());
  EXPECT_EQ(c.iv_pNode, s.edgeNode(QelBTree::ROOT));
  // Steps are taken on copies so that c stays on the root element. The in-order neighbours of an
  // inner element lie in leaves, hence level 0 and, with keys 10 apart, key + 10 and key - 10.
  auto next = c;
  ASSERT_TRUE(next.setToNext());
  EXPECT_EQ(next.element(), key + 10);
  EXPECT_EQ(next.iv_nLevel, 0);
  auto prev = c;
  ASSERT_TRUE(prev.setToPrev());
  EXPECT_EQ(prev.element(), key - 10);
  EXPECT_EQ(prev.iv_nLevel, 0);
  ASSERT_TRUE(s.locateElementWithGreaterKey(key, c));
  EXPECT_EQ(c.element(), key + 10);
}

TEST(QelBTree, FullRootLeafSplitsTwoWay) {
  HeapSet<16, 4> s;
  for (Word k = 1; k <= 16; ++k) s.add(k * 10);
  // Remembered to show that the split keeps the old leaf as the left half and puts a new root
  // above it.
  QelBTree::Node* old = s.edgeNode(QelBTree::ROOT);
  // The full leaf holds 10 to 160. It keeps 10 to 80, 90 goes up into the new root, and 100 to 160
  // go to the new leaf, which then takes 170. That leaves 16 elements in leaves and 1 in the root.
  s.add(170);
  EXPECT_EQ(s.rootLevel(), 1);
  EXPECT_EQ(s.edgeNode(QelBTree::ROOT)->nNumOfElems, 1);
  EXPECT_EQ(rootElem(s, 0), 90u);
  EXPECT_EQ(leafCounts(s), (std::vector<int>{8, 8}));  // 8 and 7, then the new one
  EXPECT_EQ(s.edgeNode(QelBTree::FIRST), old);
  EXPECT_NE(s.edgeNode(QelBTree::LAST), old);
  EXPECT_EQ(s.numberOfElementsIn(QelBTree::INNER), 1u);
  EXPECT_EQ(s.numberOfElementsIn(QelBTree::OUTER), 16u);
  EXPECT_EQ(s.numberOfNodes(QelBTree::INNER), 1u);
  EXPECT_EQ(s.numberOfNodes(QelBTree::OUTER), 2u);
}

TEST(QelBTree, FullLeafMovesToNeighbourWithRoom) {
  HeapSet<16, 4> s;
  // Shifting 2 elements turns 13 and 16 into 15 and 14, and the new key then brings the right leaf
  // to 15. The leaf count must stay the same, since a split would also have made room.
  makeTwoLeaves(s, 13, 16);
  const unsigned leaves = s.numberOfNodes(QelBTree::OUTER);
  s.add(100000);  // end of the full right leaf; its left neighbour holds 3 fewer: 2 move
  EXPECT_EQ(leafCounts(s), (std::vector<int>{15, 15}));
  EXPECT_EQ(s.numberOfNodes(QelBTree::OUTER), leaves);
}

TEST(QelBTree, OneFewerAtTheEdgeSplitsInsteadOfMoving) {
  for (int seq = 0; seq <= 1; ++seq) {
    SCOPED_TRACE(seq);
    HeapSet<16, 4> s;
    makeTwoLeaves(s, 15, 16);
    // The keys made above the separator are multiples of 10, so sep + 1 is free and sorts before
    // everything in the right leaf.
    const Word sep = rootElem(s, 0);
    QelBTree::Cursor c(s);
    ASSERT_FALSE(s.locateElementWithKey(sep + 1, c));
    ASSERT_EQ(c.iv_nElem, 0);  // position 0 of the last child, next to its left neighbour
    s.addAt(sep + 1, c, seq);
    // Three-way: A keeps 10, X gets 10 and the new key, B 10. Two-way: B keeps 8, M gets 7.
    EXPECT_EQ(leafCounts(s), seq ? (std::vector<int>{15, 9, 7}) : (std::vector<int>{10, 11, 10}));
  }
}

TEST(QelBTree, TwoFullLeavesSplitThreeWay) {
  HeapSet<16, 4> s;
  // Two full leaves and their separator are 33 elements. Two of them become separators, and the
  // other 31 are dealt out as 11, 10 and 10 before the new greatest key joins the last leaf.
  makeTwoLeaves(s, 16, 16);
  s.add(100000);
  EXPECT_EQ(leafCounts(s), (std::vector<int>{11, 10, 11}));
  EXPECT_EQ(s.edgeNode(QelBTree::ROOT)->nNumOfElems, 2);
}

// Adds ascending keys until a third leaf appears and returns the counts at that moment. With
// fSeqOrder set, the third leaf comes from a two-way split of the last one instead.
template <int O>
std::vector<int> firstThreeWaySplit(int fSeqOrder) {
  HeapSet<O, 4> s;
  Word k = 0;
  while (s.numberOfNodes(QelBTree::OUTER) < 3) {
    QelBTree::Cursor c(s);
    k += 10;
    // EXPECT is used because ASSERT returns without a value and so cannot stand in a function that
    // returns a vector.
    EXPECT_FALSE(s.locateElementWithKey(k, c));
    s.addAt(k, c, fSeqOrder);
  }
  return leafCounts(s);
}

TEST(QelBTree, ThreeWaySplitCountsPerOrder) {
  // (A, X, B) after splitting two full leaves; ascending keys then put the new one into B.
  EXPECT_EQ(firstThreeWaySplit<4>(0), (std::vector<int>{3, 2, 3}));
  // For order 8: 8 + 1 + 8 is 17 elements, less two separators leaves 15, so 5, 5 and 5; the new
  // key makes the last one 6.
  EXPECT_EQ(firstThreeWaySplit<8>(0), (std::vector<int>{5, 5, 6}));
  EXPECT_EQ(firstThreeWaySplit<16>(0), (std::vector<int>{11, 10, 11}));
  EXPECT_EQ(firstThreeWaySplit<32>(0), (std::vector<int>{21, 21, 22}));
  EXPECT_EQ(firstThreeWaySplit<64>(0), (std::vector<int>{43, 42, 43}));
  EXPECT_EQ(firstThreeWaySplit<85>(0), (std::vector<int>{57, 56, 57}));
  EXPECT_EQ(firstThreeWaySplit<128>(0), (std::vector<int>{85, 85, 86}));
  // Sequential order: the full last leaf splits on its own (o/2 and o - o/2 - 1, plus the new).
  EXPECT_EQ(firstThreeWaySplit<16>(1), (std::vector<int>{16, 8, 8}));
  // With an odd order both halves are equal: 85 / 2 is 42, one element goes up, 42 remain, and the
  // new key makes 43.
  EXPECT_EQ(firstThreeWaySplit<85>(1), (std::vector<int>{85, 42, 43}));
}

TEST(QelBTree, FullPathUpToTheRootGrowsTheTree) {
  HeapSet<4, 4> s;
  Word k = 0;
  int level = 0;
  while (level < 3) {
    QelBTree::Cursor c(s);
    k += 10;
    ASSERT_FALSE(s.locateElementWithKey(k, c));
    s.addAt(k, c, 0);
    ASSERT_TRUE(c.isValid());
    // The cursor has to designate the new element even when the insertion split nodes all the way
    // up and moved it elsewhere. The untyped cursor hands out a plain pointer, hence the cast.
    ASSERT_EQ(*static_cast<Word*>(c.element()), k);
    if (s.rootLevel() != level) {
      // One insertion may add one level at most, however many nodes on the path were full.
      EXPECT_EQ(s.rootLevel(), level + 1);
      level = s.rootLevel();
      qel_test::expectSound(s);
    }
  }
  // The loop ends on the very insertion that grew the tree, so the root is new and holds just the
  // one separator.
  EXPECT_EQ(s.edgeNode(QelBTree::ROOT)->nNumOfElems, 1);
}

TEST(QelBTree, RemovingAnInnerElementTakesItsPredecessor) {
  HeapSet<8, 4> s;
  for (Word k = 10; k <= 300; k += 10) s.add(k);
  const Word key = rootElem(s, 0);
  std::vector<std::uint64_t> want = qel_test::expectSound(s).inOrder;
  std::erase(want, key);
  QelBTree::Cursor c(s);
  ASSERT_TRUE(s.locateElementWithKey(key, c));
  // Makes sure that the removal below starts in an inner node, where the slot separates two
  // children and has to be refilled, not just dropped.
  ASSERT_GT(c.iv_nLevel, 0);
  s.removeAt(c, 0);
  // The removal invalidates the cursor, so a caller must search again before using it.
  EXPECT_EQ(c.iv_state, QelBTree::Cursor::INVALID);
  EXPECT_EQ(qel_test::expectSound(s).inOrder, want);
}

TEST(QelBTree, MergeThatEmptiesTheRootCollapsesIt) {
  HeapSet<8, 4> s;
  for (Word k = 10; k <= 90; k += 10) s.add(k);
  ASSERT_EQ(leafCounts(s), (std::vector<int>{4, 4}));
  // Leaves of 4 and 3 with the separator 50 make 8 elements, exactly one full leaf. The merge
  // takes the root's only element, so the merged leaf becomes the root.
  s.remove(90);
  EXPECT_EQ(s.rootLevel(), 0);
  EXPECT_EQ(leafCounts(s), (std::vector<int>{8}));
  EXPECT_EQ(s.edgeNode(QelBTree::ROOT)->pParent, nullptr);
  EXPECT_EQ(s.edgeNode(QelBTree::FIRST), s.edgeNode(QelBTree::ROOT));
  EXPECT_EQ(s.numberOfNodes(QelBTree::INNER), 0u);
  EXPECT_EQ(s.numberOfElementsIn(QelBTree::INNER), 0u);
}

TEST(QelBTree, RemovalWithoutBalanceTouchesOnlyEmptiedLeaves) {
  HeapSet<8, 4> s;
  for (Word k = 1; k <= 120; ++k) s.add(k * 10);
  // Removing in ascending order means that each key comes out of the first leaf for as long as
  // that leaf has elements.
  for (Word k = 1; k <= 120; ++k) {
    std::vector<int> before = leafCounts(s);
    ASSERT_EQ(s.remove(k * 10, 1), 1);
    std::vector<int> after = leafCounts(s);
    // While the first leaf keeps at least one element, only its own count may drop, even below
    // half the order. The step that empties it may change the shape, so it is left to the
    // structural check.
    if (before[0] > 1) {
      before[0] -= 1;
      ASSERT_EQ(after, before) << "at key " << k * 10;
    }
  }
  EXPECT_TRUE(s.isEmpty());
  EXPECT_EQ(s.rootLevel(), 0);
}

TEST(QelBTree, BalancedRemovalEvensOutThenMerges) {
  HeapSet<8, 4> s;
  makeTwoLeaves(s, 8, 8);
  // Elements always leave from the last leaf. When the counts would differ by 2, as in 8 and 6,
  // one moves across, giving 7 and 7. From 4 and 4 the next removal leaves 4 and 3, which merge
  // with the separator into 8.
  const std::vector<std::vector<int>> want = {{8, 7}, {7, 7}, {7, 6}, {6, 6}, {6, 5},
                                              {5, 5}, {5, 4}, {4, 4}, {8}};
  for (const auto& counts : want) {
    HeapSet<8, 4>::Cursor c(s);
    ASSERT_TRUE(c.setToLast());
    s.removeAt(c, 0);
    EXPECT_EQ(leafCounts(s), counts);
  }
  EXPECT_EQ(s.rootLevel(), 0);
}

TEST(QelBTree, RemoveAllLeavesOneEmptyLeaf) {
  HeapSet<4, 4> s;
  for (Word k = 1; k <= 300; ++k) s.add(k);
  ASSERT_GE(s.rootLevel(), 3);
  s.removeAll();
  qel_test::expectSound(s);
  EXPECT_EQ(s.rootLevel(), 0);
  EXPECT_EQ(s.numberOfNodes(QelBTree::OUTER), 1u);
  EXPECT_EQ(s.numberOfNodes(QelBTree::INNER), 0u);
  EXPECT_EQ(s.numberOfElements(), 0u);
  s.add(7);  // still usable
  EXPECT_TRUE(s.contains(7));
}

struct Visit {
  QelBTree::Node* node;
  int scope;
};

// The result steers the walk: 1 goes on to the next node, 0 ends it.
int record(QelBTree::Node* n, int scope, void* param, QelBTree*) {
  static_cast<std::vector<Visit>*>(param)->push_back({n, scope});
  return 1;
}

// A node with n elements has n + 1 children, hence the inclusive bound.
void preorder(const QelBTree& t, QelBTree::Node* n, int level, std::vector<Visit>& out) {
  out.push_back({n, level > 0 ? QelBTree::INNER : QelBTree::OUTER});
  if (level == 0) return;
  for (int i = 0; i <= n->nNumOfElems; ++i) preorder(t, t.link(n, i), level - 1, out);
}

TEST(QelBTree, AllNodesDoVisitsSpineThenSubtreesInPreOrder) {
  HeapSet<4, 4> s;
  // 3 and 401 share no factor, so these 200 keys are distinct though they do not arrive in order.
  for (Word k = 1; k <= 200; ++k) s.add(k * 3 % 401);
  ASSERT_GE(s.rootLevel(), 3);
  std::vector<Visit> want;
  QelBTree::Node* n = s.edgeNode(QelBTree::FIRST);
  // Climbs from the first leaf to the root by parent links. Child 0 of each inner node is the
  // spine node listed just before it, so the subtrees start at child 1.
  for (int level = 0; level <= s.rootLevel(); ++level, n = n->pParent) {
    want.push_back({n, level > 0 ? QelBTree::INNER : QelBTree::OUTER});
    for (int i = 1; level > 0 && i <= n->nNumOfElems; ++i) preorder(s, s.link(n, i), level - 1, want);
  }
  std::vector<Visit> got;
  EXPECT_EQ(s.allNodesDo(record, &got), 1);
  ASSERT_EQ(got.size(), want.size());
  ASSERT_EQ(got.size(), s.numberOfNodes(QelBTree::INNER) + s.numberOfNodes(QelBTree::OUTER));
  for (size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i].node, want[i].node) << i;
    EXPECT_EQ(got[i].scope, want[i].scope) << i;
  }
}

TEST(QelBTree, AllNodesDoOnOneLeafAndEarlyStop) {
  HeapSet<8, 4> s;
  std::vector<Visit> got;
  EXPECT_EQ(s.allNodesDo(record, &got), 1);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].scope, QelBTree::OUTER);
  for (Word k = 1; k <= 100; ++k) s.add(k);
  int calls = 0;
  auto stop = [](QelBTree::Node*, int, void* p, QelBTree*) {
    ++*static_cast<int*>(p);
    return 0;
  };
  EXPECT_EQ(s.allNodesDo(stop, &calls), 0);
  EXPECT_EQ(calls, 1);
}

// A saved image: every node copied, with parent and child references rewritten to node numbers
// (number + 1, so that null stays null), as the persistence layer stores them.
struct Image {
  std::map<QelBTree::Node*, std::uintptr_t> number;
  std::vector<std::vector<char>> nodes;
  std::vector<int> scopes;
};
// The load hook gets no parameter for a context, so the image is reached through this global,
// which has to be set before saving, remapping or loading.
Image* gImage = nullptr;
std::map<QelBTree::Node*, int> gLoaded;  // live node -> scope, for the free hook

// The result is a number in pointer form and must not be dereferenced. at() throws for a node that
// has no number yet, so the whole tree must be saved before any reference is rewritten.
QelBTree::Node* stored(QelBTree::Node* live) {
  return reinterpret_cast<QelBTree::Node*>(gImage->number.at(live) + 1);
}

// The root has no parent and a leaf passes no child array; both are left alone.
void remapRefs(void*, QelBTree::Node** ppParent, QelBTree::Node** ppChilds, int nNumOfElems) {
  if (*ppParent != nullptr) *ppParent = stored(*ppParent);
  for (int i = 0; ppChilds != nullptr && i <= nNumOfElems; ++i) ppChilds[i] = stored(ppChilds[i]);
}

int saveNode(QelBTree::Node* n, int scope, void*, QelBTree* t) {
  // The number is taken before the copy is appended, so it equals the copy's index in nodes and
  // scopes.
  gImage->number[n] = gImage->nodes.size();
  gImage->scopes.push_back(scope);
  gImage->nodes.emplace_back(reinterpret_cast<char*>(n),
                             reinterpret_cast<char*>(n) + t->ops().nNodeSize[scope]);
  return 1;
}

template <int Scope>
QelBTree::Node* loadNode(QelBTree::Node* storedRef, QelBTree* t) {
  const auto& bytes = gImage->nodes.at(reinterpret_cast<std::uintptr_t>(storedRef) - 1);
  EXPECT_EQ(static_cast<int>(bytes.size()), t->ops().nNodeSize[Scope]);
  // Allocated as words to give the node word alignment; the extra word covers a size that is not a
  // multiple of the word size. The free hook must delete it as the same type.
  auto* n = reinterpret_cast<QelBTree::Node*>(new QelWord[bytes.size() / sizeof(QelWord) + 1]);
  std::memcpy(n, bytes.data(), bytes.size());
  gLoaded[n] = Scope;
  return n;
}

void freeLoaded(QelBTree::Node* n, QelBTree*) {
  // An unknown or already released node fails here, before the delete is reached.
  ASSERT_EQ(gLoaded.erase(n), 1u);
  delete[] reinterpret_cast<QelWord*>(n);
}

TEST(QelBTree, SetUpFromSavedDescriptor) {
  using Set = HeapSet<4, 4>;
  Set s;
  for (Word k = 1; k <= 250; ++k) s.add(k * 7 % 1009);
  ASSERT_GE(s.rootLevel(), 3);
  const qel_test::TreeFacts orig = qel_test::expectSound(s);

  Image image;
  gImage = &image;
  ASSERT_EQ(s.allNodesDo(saveNode, nullptr), 1);
  // Rewrite the references of each copy in place, through the tree's remap entry.
  for (size_t i = 0; i < image.nodes.size(); ++i) {
    // This needs a second pass: the walk meets the first leaf before its parent, so a parent's
    // number is not known when the leaf is copied.
    s.remapNode(reinterpret_cast<QelBTree::Node*>(image.nodes[i].data()), image.scopes[i], remapRefs);
  }
  QelBTree::Descriptor d{};
  s.setupDescriptor(&d, stored);
  EXPECT_EQ(d.nRootLevel, s.rootLevel());

  static QelBTree::Ops loadedOps = Set::Ops::cv_ops;
  loadedOps.funcLoadNode[QelBTree::INNER] = loadNode<QelBTree::INNER>;
  loadedOps.funcLoadNode[QelBTree::OUTER] = loadNode<QelBTree::OUTER>;
  loadedOps.funcFreeNode[QelBTree::INNER] = freeLoaded;
  loadedOps.funcFreeNode[QelBTree::OUTER] = freeLoaded;
  // Without alloc hooks the set-up has to get its nodes from the load hook alone.
  loadedOps.funcAllocNode[QelBTree::INNER] = nullptr;
  loadedOps.funcAllocNode[QelBTree::OUTER] = nullptr;
  {
    QelBTree loaded(loadedOps, &d);
    EXPECT_EQ(gLoaded.size(), image.nodes.size());  // every node loaded exactly once
    const qel_test::TreeFacts got = qel_test::expectSound(loaded);
    EXPECT_EQ(got.inOrder, orig.inOrder);
    EXPECT_EQ(got.leafCounts, orig.leafCounts);
    EXPECT_EQ(loaded.rootLevel(), s.rootLevel());
    for (int sc = 0; sc < 2; ++sc) {
      EXPECT_EQ(loaded.numberOfNodes(sc), s.numberOfNodes(sc));
      EXPECT_EQ(loaded.numberOfElementsIn(sc), s.numberOfElementsIn(sc));
    }
  }
  EXPECT_TRUE(gLoaded.empty());  // the destructor released every loaded node
  // image is local to this test, so the global must not keep pointing to it.
  gImage = nullptr;
}

}  // namespace

// Without a remap the descriptor and nodes hold live pointers, so the reference is already the
// node.
QelBTree::Node* loadInPlace(QelBTree::Node* n, QelBTree*) { return n; }

TEST(QelBTree, SetUpInPlaceFromDescriptorWithoutRemap) {
  using Set = HeapSet<8, 4>;
  Set s;
  for (Word k = 1; k <= 500; ++k) s.add(k * 13 % 1021);
  QelBTree::Descriptor d{};
  s.setupDescriptor(&d, nullptr);
  EXPECT_EQ(d.pFirstNode, s.edgeNode(QelBTree::FIRST));
  static QelBTree::Ops ops = Set::Ops::cv_ops;
  ops.funcLoadNode[QelBTree::INNER] = ops.funcLoadNode[QelBTree::OUTER] = loadInPlace;
  ops.funcFreeNode[QelBTree::INNER] = ops.funcFreeNode[QelBTree::OUTER] = nullptr;  // s owns them
  // Both trees now stand on the same nodes, which works here because neither is changed
  // afterwards.
  QelBTree same(ops, &d);
  for (int e : {QelBTree::FIRST, QelBTree::LAST, QelBTree::ROOT}) EXPECT_EQ(same.edgeNode(e), s.edgeNode(e));
  EXPECT_EQ(qel_test::expectSound(same).inOrder, qel_test::expectSound(s).inOrder);
}

// Persistence relies on every changed node being reported before it changes: check, for random
// operations, that each node whose bytes changed was reported or is new.
namespace report {

using Heap = QelGlobHeapKeySetNodeOps<Word, 4, 4>;
std::set<QelBTree::Node*> gReported;
std::set<QelBTree::Node*> gAllocated;

using Snapshot = std::map<QelBTree::Node*, std::vector<char>>;
Snapshot* gBefore = nullptr;
int gChangedBeforeReport = 0;

// The first report of a node must come while it still holds what it held before the operation.
void onUpdate(QelBTree::Node* n, QelBTree*) {
  // The insert comes first so that each report is recorded, even if the comparison is skipped.
  // Repeat reports are skipped because the node may rightly have changed since the first; nodes
  // new in this operation have no earlier content to compare.
  if (!gReported.insert(n).second || gAllocated.count(n) || !gBefore->count(n)) return;
  const std::vector<char>& was = (*gBefore)[n];
  if (std::memcmp(was.data(), n, was.size()) != 0) ++gChangedBeforeReport;
}
template <int Scope>
QelBTree::Node* alloc(QelBTree* t) {
  QelBTree::Node* n = Scope == QelBTree::INNER ? Heap::allocInnerNode(t) : Heap::allocOuterNode(t);
  // Noted by address, since a node freed and allocated again within one operation could otherwise
  // be taken for the old one in the snapshot.
  gAllocated.insert(n);
  return n;
}

int snap(QelBTree::Node* n, int scope, void* p, QelBTree* t) {
  const char* b = reinterpret_cast<const char*>(n);
  (*static_cast<Snapshot*>(p))[n].assign(b, b + t->ops().nNodeSize[scope]);
  return 1;
}

}  // namespace report

TEST(QelBTree, EveryChangedNodeIsReportedFirst) {
  static QelBTree::Ops ops = HeapSet<4, 4>::Ops::cv_ops;
  ops.funcHandleNodeUpdate[QelBTree::INNER] = report::onUpdate;
  ops.funcHandleNodeUpdate[QelBTree::OUTER] = report::onUpdate;
  ops.funcAllocNode[QelBTree::INNER] = report::alloc<QelBTree::INNER>;
  ops.funcAllocNode[QelBTree::OUTER] = report::alloc<QelBTree::OUTER>;
  QelBTreeKeySet<QelSetKeyOps<Word>> s(ops);
  std::mt19937 rng(3);
  for (int step = 0; step < 4000; ++step) {
    report::Snapshot before, after;
    s.allNodesDo(report::snap, &before);
    report::gReported.clear();
    report::gAllocated.clear();
    // onUpdate dereferences this, so it is set before the operation. The snapshot lives for one
    // step only.
    report::gBefore = &before;
    const Word k = rng() % 300;
    if (rng() % 3 != 0) {
      if (!s.contains(k)) s.add(k);
    } else {
      // Mixes removals with and without balancing, so both paths must report their changes.
      s.remove(k, static_cast<int>(rng() % 2));
    }
    s.allNodesDo(report::snap, &after);
    for (const auto& [node, bytes] : after) {
      // The count test must precede before[node], which would otherwise add an empty entry for an
      // unknown node. Nodes freed by the operation are not in after and are not checked.
      if (report::gAllocated.count(node) || !before.count(node) || before[node] == bytes) continue;
      ASSERT_TRUE(report::gReported.count(node)) << "step " << step << ": changed node not reported";
    }
    ASSERT_EQ(report::gChangedBeforeReport, 0) << "step " << step;
  }
}
