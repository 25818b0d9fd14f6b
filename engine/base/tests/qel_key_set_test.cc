// Key sets and the typed sets: map operations, copies, id and address orders, node memory.

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "engine/base/qel_typed_sets.h"
#include "engine/base/tests/qel_btree_check.h"

namespace {

// Stand-ins for an interned id and an object found by it: the handle's address is the key.
struct Handle {
  const char* text;
};
struct Id {
  Handle* h;
  Handle* getHandle() const { return h; }
};
struct Obj {
  Id id;
  int tag;
  const Id& getId() const { return id; }
};
// getKey returns a reference into the object, so a tag must not change while its object is in a
// set. compare takes the key first and compares without subtracting, so no pair of ints can
// overflow: key 3 against tag 5 gives -1.
struct TagKeyOps {  // keyed by a number read from the object
  static const int& getKey(Obj* const& o) { return o->tag; }
  static int compare(const int& k, Obj* const& o) { return k < o->tag ? -1 : (k > o->tag ? 1 : 0); }
};

using ById = QelGlobPoolPtrKeySet<QelObjectCollByIdKeyOps<Obj>, QelPart::Structure, 64, 16, 8, 4>;
using ByTag = QelGlobHeapPtrKeySet<TagKeyOps, 32, 8>;
using ObjSet = QelThrdPoolPtrSet<Obj*, QelPart::Request, 64, 32, 128, 64>;
using NumSet = QelGlobHeapPtrSet<unsigned int, 128, 32>;

// Gives the soundness check a number to order by. The slot arrives untyped, hence the memcpy; the
// tags used with it aren't negative, so widening them to unsigned keeps their order.
std::uint64_t tagKey(const void* slot) {
  Obj* o;
  std::memcpy(&o, slot, sizeof o);
  return static_cast<std::uint64_t>(o->tag);
}

template <class Set>
std::vector<int> tags(const Set& s) {
  std::vector<int> out;
  typename Set::Cursor c(s);
  for (c.setToFirst(); c.isValid(); c.setToNext()) out.push_back(c.element()->tag);
  return out;
}

TEST(QelKeySet, EmptySet) {
  ByTag s;
  Obj a{{nullptr}, 1};
  ByTag::Cursor c(s);
  EXPECT_TRUE(s.isEmpty());
  EXPECT_EQ(s.numberOfElements(), 0u);
  EXPECT_FALSE(c.setToFirst());
  EXPECT_FALSE(s.contains(&a));
  EXPECT_EQ(s.remove(&a), 0);
  EXPECT_FALSE(s.locateElementWithGreaterKey(1, c));
  // A failed search in an empty set has no neighbour to stop at, so the cursor ends up INVALID.
  EXPECT_EQ(c.iv_state, QelBTree::Cursor::INVALID);
  EXPECT_FALSE(s.locateElementWithLessKey(1, c));
  EXPECT_EQ(c.iv_state, QelBTree::Cursor::INVALID);
}

TEST(QelKeySet, AddInAnyOrderWalksAscendingAndNeighbourSearches) {
  std::vector<Obj> objs;
  // 37 and 300 have no common factor, so the remainders run through 0 to 299 once each, in
  // scattered order; i = 10 gives 70 * 2 = 140. The vector is filled before the first add because
  // the set keeps pointers into it.
  for (int i = 0; i < 300; ++i) objs.push_back(Obj{{nullptr}, (i * 37) % 300 * 2});
  ByTag s;
  for (Obj& o : objs) EXPECT_TRUE(s.add(&o));
  EXPECT_EQ(s.numberOfElements(), 300u);
  std::vector<int> want;
  for (int i = 0; i < 300; ++i) want.push_back(i * 2);
  EXPECT_EQ(tags(s), want);
  ByTag::Cursor c(s);
  EXPECT_FALSE(s.locateElementWithGreaterKey(598, c));  // the last key
  ASSERT_TRUE(s.locateElementWithGreaterKey(101, c));  // between two keys
  EXPECT_EQ(c.element()->tag, 102);
  ASSERT_TRUE(s.locateElementWithLessKey(101, c));
  EXPECT_EQ(c.element()->tag, 100);
  // Walk that removes: the cursor is INVALID afterwards and must be positioned again.
  int removed = 0;
  for (c.setToFirst(); c.isValid();) {
    if (c.element()->tag % 4 == 0) {
      s.removeAt(c, 0);
      EXPECT_FALSE(c.isValid());
      ++removed;
      // The nth removal takes tag 4n - 4, so this searches from the key just removed and lands on
      // its successor. The second removal takes tag 4, the key is 2 * 4 - 4 = 4, and the walk goes
      // on at 6.
      s.locateElementWithGreaterKey(removed * 4 - 4, c);
    } else {
      c.setToNext();
    }
  }
  EXPECT_EQ(removed, 150);
  EXPECT_EQ(s.numberOfElements(), 150u);
  qel_test::expectSound(s, tagKey);
}

TEST(QelKeySet, DuplicateKeyIsRefused) {
  Obj a{{nullptr}, 5}, b{{nullptr}, 5};
  ByTag s;
  EXPECT_TRUE(s.add(&a));
  // In a debug build the statement has to die with this message, which happens in a child process;
  // with NDEBUG it runs here and add has to return false. The checks below hold in both cases, as
  // the set keeps its one element.
  EXPECT_DEBUG_DEATH(EXPECT_FALSE(s.add(&b)), "duplicate key");
  EXPECT_EQ(s.numberOfElements(), 1u);
  ByTag::Cursor c(s);
  ASSERT_TRUE(s.locateElementWithKey(5, c));
  EXPECT_EQ(c.element(), &a);
}

TEST(QelKeySet, FindOrCreateUsesOneSearch) {
  Obj a{{nullptr}, 5};
  ByTag s;
  ByTag::Cursor c(s);
  ASSERT_FALSE(s.locateElementWithKey(5, c));
  // The failed search left the cursor at the place where key 5 belongs, so addAt needs no second
  // search. The set must not change between the two calls.
  s.addAt(&a, c);
  EXPECT_EQ(c.element(), &a);
  ASSERT_TRUE(s.locate(&a, c));  // toggle: found, so remove at the same cursor
  s.removeAt(c, 0);
  EXPECT_TRUE(s.isEmpty());
}

TEST(QelKeySet, ByIdRemovesAndContainsByIdentifierNotObject) {
  Handle h1{"b"}, h2{"a"};
  Obj x{{&h1}, 1}, sameId{{&h1}, 2}, other{{&h2}, 3};
  ById s;
  s.add(&x);
  s.add(&other);
  EXPECT_TRUE(s.contains(&sameId));  // another object with the same id
  EXPECT_TRUE(s.containsElementWithKey(&h1));
  // sameId was never added, but it shares h1 with x, so x is the element taken out.
  EXPECT_EQ(s.remove(&sameId), 1);
  EXPECT_FALSE(s.contains(&x));
  EXPECT_EQ(s.numberOfElements(), 1u);
}

TEST(QelKeySet, ByIdOrdersByHandleAddressNotText) {
  Handle hs[3] = {{"zebra"}, {"mango"}, {"apple"}};  // ascending addresses, descending texts
  // Each tag is the index of the object's handle in hs, so a walk by address gives 0, 1, 2; a walk
  // by text would give 2, 1, 0.
  Obj objs[3] = {{{&hs[2]}, 2}, {{&hs[0]}, 0}, {{&hs[1]}, 1}};
  ById s;
  for (Obj& o : objs) s.add(&o);
  EXPECT_EQ(tags(s), (std::vector<int>{0, 1, 2}));
}

TEST(QelKeySet, PointerSetContainsOnlyTheVeryPointer) {
  Obj a{{nullptr}, 1}, b{{nullptr}, 1};
  ObjSet s;
  s.add(&a);
  EXPECT_TRUE(s.contains(&a));
  // b has the same contents as a, but in this set the pointer itself is the key.
  EXPECT_FALSE(s.contains(&b));
}

TEST(QelKeySet, AddressesAcrossTheMiddleOrderUnsigned) {
  // Never dereferenced: a pointer set only compares addresses.
  const std::vector<QelWord> words = {0x10, ~QelWord{0} - 7, (QelWord{1} << 63) + 16,
                                      (QelWord{1} << 63) - 16, QelWord{1} << 31, 0};
  QelGlobPoolPtrSet<Obj*, QelPart::Structure, 64, 8, 64, 8> s;
  for (QelWord w : words) s.add(reinterpret_cast<Obj*>(w));
  std::vector<QelWord> got;
  decltype(s)::Cursor c(s);
  for (c.setToFirst(); c.isValid(); c.setToNext()) got.push_back(reinterpret_cast<QelWord>(c.element()));
  std::vector<QelWord> want = words;
  // The expected order is 0, 0x10, 2^31, 2^63 - 16, 2^63 + 16, 2^64 - 8. A signed comparison would
  // see the last two as negative and put them first.
  std::sort(want.begin(), want.end());
  EXPECT_EQ(got, want);
  for (QelWord w : words) EXPECT_TRUE(s.contains(reinterpret_cast<Obj*>(w)));
}

TEST(QelKeySet, NumberSetHoldsZeroAndTheLargestValue) {
  NumSet s;
  s.add(UINT_MAX);
  s.add(7);
  s.add(0);
  std::vector<unsigned> got;
  NumSet::Cursor c(s);
  for (c.setToFirst(); c.isValid(); c.setToNext()) got.push_back(c.element());
  // 0 and UINT_MAX are ordinary elements: the set reserves no value to mean an empty slot.
  EXPECT_EQ(got, (std::vector<unsigned>{0, 7, UINT_MAX}));
  EXPECT_EQ(s.remove(7), 1);
  EXPECT_EQ(s.remove(7), 0);
}

TEST(QelKeySet, AddFromKeepsOwnElementsForPresentKeys) {
  std::vector<Obj> mine, theirs;
  for (int i = 0; i < 40; ++i) mine.push_back(Obj{{nullptr}, i * 2});
  for (int i = 0; i < 60; ++i) theirs.push_back(Obj{{nullptr}, i});
  ByTag a, b;
  for (Obj& o : mine) a.add(&o);
  for (Obj& o : theirs) b.add(&o);
  a.addFrom(b);
  EXPECT_EQ(a.numberOfElements(), 70u);  // 40 even keys of its own, 30 odd ones gained
  EXPECT_EQ(b.numberOfElements(), 60u);
  ByTag::Cursor c(a);
  ASSERT_TRUE(a.locateElementWithKey(10, c));
  // Key 10 is in both sets, and a keeps its own object: mine[5] has tag 5 * 2 = 10. Key 11 came
  // from b, so a now points into theirs as well.
  EXPECT_EQ(c.element(), &mine[5]);
  ASSERT_TRUE(a.locateElementWithKey(11, c));
  EXPECT_EQ(c.element(), &theirs[11]);
  qel_test::expectSound(a, tagKey);
}

using Alloc = QelThrdPoolAllocator<QelPart::Request, QelBTreeDefs<QelWord, QelWord, 128, 64>::OUTER_NODE_SIZE, 64>;

TEST(QelKeySet, CopyAndAssignUseNodesOfTheirOwn) {
  // The count belongs to the allocator type and covers whatever sets use it, so the test measures
  // the difference from here.
  const unsigned base = Alloc::blocksInUse();
  ObjSet empty;
  ObjSet emptyCopy(empty);
  EXPECT_TRUE(emptyCopy.isEmpty());
  // Even an empty set owns a leaf as its root; the copy needs its own, as two sets with one root
  // would both release it.
  EXPECT_NE(emptyCopy.edgeNode(QelBTree::ROOT), empty.edgeNode(QelBTree::ROOT));
  EXPECT_EQ(Alloc::blocksInUse(), base + 2);

  std::vector<Obj> objs(100);
  ObjSet big;
  for (Obj& o : objs) big.add(&o);
  ObjSet copy(big);
  EXPECT_EQ(copy.numberOfElements(), 100u);
  EXPECT_NE(copy.edgeNode(QelBTree::FIRST), big.edgeNode(QelBTree::FIRST));
  EXPECT_EQ(qel_test::expectSound(copy).inOrder, qel_test::expectSound(big).inOrder);

  ObjSet three;
  for (int i = 0; i < 3; ++i) three.add(&objs[i * 10]);
  // The target already has nodes for 100 elements; none of those elements may remain after the
  // assignment.
  copy = three;  // a set of 3 assigned to a set of 100
  EXPECT_EQ(copy.numberOfElements(), 3u);
  EXPECT_EQ(qel_test::expectSound(copy).inOrder, qel_test::expectSound(three).inOrder);
}

TEST(QelTypedSets, NewSetHoldsOneLeafOfItsPolicysMemory) {
  using Leaf = QelGlobPoolAllocator<QelPart::Structure, 16 + 8 * 8, 64>;
  using Inner = QelGlobPoolAllocator<QelPart::Structure, 16 + 8 * 4 + 8 * 5, 16>;
  const unsigned leaves = Leaf::blocksInUse();
  {
    ById s;
    EXPECT_EQ(Leaf::blocksInUse(), leaves + 1);
    EXPECT_EQ(s.numberOfNodes(QelBTree::OUTER), 1u);
    // A leaf takes 16 bytes plus 8 entries of 8, which is 80. An inner node takes 16 plus 4 keys
    // and 5 children of 8 bytes each, which is 88. The allocator types above have to use the same
    // sizes to count the same blocks.
    EXPECT_EQ(ById::Ops::cv_ops.nNodeSize[QelBTree::OUTER], 80);
    EXPECT_EQ(ById::Ops::cv_ops.nNodeSize[QelBTree::INNER], 88);
    std::vector<Handle> hs(50);
    std::vector<Obj> objs;
    for (Handle& h : hs) objs.push_back(Obj{{&h}, 0});
    for (Obj& o : objs) s.add(&o);
    EXPECT_EQ(Leaf::blocksInUse(), leaves + s.numberOfNodes(QelBTree::OUTER));
    // Compared without a starting value, so this holds only while no other set has inner nodes
    // from this allocator.
    EXPECT_EQ(Inner::blocksInUse(), s.numberOfNodes(QelBTree::INNER));
  }
  EXPECT_EQ(Leaf::blocksInUse(), leaves);
  EXPECT_EQ(Inner::blocksInUse(), 0u);
}

TEST(QelTypedSets, SetsOfOneTypeShareARecordOthersHaveTheirOwn) {
  using InStructure = QelGlobPoolPtrSet<Handle*, QelPart::Structure, 64, 16, 8, 4>;
  using InRequest = QelThrdPoolPtrSet<Handle*, QelPart::Request, 64, 8, 16, 4>;
  InStructure a, b;
  InRequest r;
  EXPECT_EQ(&a.ops(), &b.ops());
  // The two records have different types, so their addresses are compared as plain pointers.
  EXPECT_NE(static_cast<const void*>(&a.ops()), static_cast<const void*>(&r.ops()));
  EXPECT_EQ(a.ops().nOrder[QelBTree::OUTER], 8);
  EXPECT_EQ(r.ops().nOrder[QelBTree::OUTER], 16);
  Handle h{"x"};
  a.add(&h);  // elements move between sets only by add
  r.add(&h);
  EXPECT_TRUE(r.contains(&h));
}

TEST(QelTypedSets, HeapPolicyFreesNullAsNothing) {
  QelGlobHeapKeySetNodeOps<QelWord, 128, 32>::freeOuterNode(nullptr, nullptr);
  QelGlobHeapKeySetNodeOps<QelWord, 128, 32>::freeInnerNode(nullptr, nullptr);
  // An inner node has one child more than it has keys: 16 + 256 + 264 = 536 bytes.
  EXPECT_EQ((QelBTreeDefs<QelWord, QelWord, 128, 32>::INNER_NODE_SIZE), 16 + 8 * 32 + 8 * 33);
}

TEST(QelTypedSets, EqualSizedNodeShapes) {
  struct Entry16 {
    void* a;
    std::uint64_t b;
  };
  using Map = QelBTreeDefsForOuterOrder<Entry16, 128>;  // 16-byte entries keep inner order 85
  EXPECT_EQ(Map::INNER_ORDER, 85);
  EXPECT_EQ(Map::NODE_SIZE, 16 + 16 * 128);
  // 85 entries of 16 bytes and 86 children of 8 make 16 + 1360 + 688 = 2064, exactly the leaf's 16
  // + 16 * 128.
  EXPECT_EQ(Map::Defs::INNER_NODE_SIZE, Map::NODE_SIZE);
  // With 8-byte entries the leaf has 1040 bytes. 63 keys and 64 children need 1032, while 64 keys
  // and 65 children would need 1048.
  EXPECT_EQ((QelBTreeDefsForOuterOrder<QelWord, 128>::INNER_ORDER), 63);
}

}  // namespace
