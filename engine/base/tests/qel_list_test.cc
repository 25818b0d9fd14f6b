/*
 * Tests lists and sequences whose links sit in base classes of the elements themselves. An element
 * has one set of links per tag, so adding it to another list of the same tag moves it, while a
 * list of another tag is unaffected. The list tests change a list and then hand it to a shared
 * helper, which compares the whole of it with the expected order. Elements and lists may be
 * destroyed in either order, and the tests check that links are undone in both cases.
 */
#include <vector>

#include <gtest/gtest.h>

#include "engine/base/qel_list.h"
#include "engine/base/qel_seq.h"

namespace {

// The tags carry no data; as distinct types they give Item two different Element bases, one for
// each list it can be in.
struct TagA {};
struct TagB {};

// An object in two lists at once, as engine objects are.
struct Item : QelListFor<TagA, Item>::Element, QelListFor<TagB, Item>::Element {
  explicit Item(int v) : value(v) {}
  int value;
};
using ListA = QelListFor<TagA, Item>;
using ListB = QelListFor<TagB, Item>;

// Walks both directions and checks links, ownership and the count against the expected order.
void expectList(const ListA& list, const std::vector<int>& want) {
  std::vector<int> fwd;
  ListA::Cursor c(list);
  for (c.setToFirst(); c.isValid(); c.setToNext()) {
    EXPECT_TRUE(list.contains(c.element()));
    fwd.push_back(c.element()->value);
  }
  EXPECT_EQ(fwd, want);
  std::vector<int> back;
  // Follows the backward links from the tail and puts each value in front, so intact links give
  // the same order as the forward walk. The qualified call returns the untyped link, which
  // fromLink turns back into an Item.
  for (QelList::Element* e = list.QelList::getLastElement(); e; e = e->getListPrevElement()) {
    back.insert(back.begin(), ListA::fromLink(e)->value);
  }
  EXPECT_EQ(back, want);
  EXPECT_EQ(list.numberOfElements(), want.size());
  EXPECT_EQ(list.isEmpty(), want.empty());
  if (!want.empty()) {
    EXPECT_EQ(list.getFirstElement()->value, want.front());
    EXPECT_EQ(list.getLastElement()->value, want.back());
    // The outer links of both ends have to be null, or a walk would run past the list.
    EXPECT_EQ(ListA::toLink(list.getFirstElement())->getListPrevElement(), nullptr);
    EXPECT_EQ(ListA::toLink(list.getLastElement())->getListNextElement(), nullptr);
  } else {
    EXPECT_EQ(list.getFirstElement(), nullptr);
    EXPECT_EQ(list.getLastElement(), nullptr);
  }
}

TEST(QelList, AddsAndWalksInBothDirections) {
  Item a(1), b(2), c(3);
  ListA list;
  expectList(list, {});
  list.add(&b);
  list.addAsFirst(&a);
  list.addAsLast(&c);
  expectList(list, {1, 2, 3});
  // Item has two Element bases, so the call has to name the one that is meant.
  EXPECT_EQ(a.ListA::Element::getList(), &list);
}

TEST(QelList, AddMovesElementBetweenAndWithinLists) {
  Item a(1), b(2), c(3), d(4);
  ListA one, two;
  for (Item* i : {&a, &b, &c}) one.add(i);
  two.add(&d);
  two.add(&b);  // linked in another list: moves, neighbours are joined
  expectList(one, {1, 3});
  expectList(two, {4, 2});
  one.add(&c);  // already the tail: unchanged (would corrupt the list if applied literally)
  expectList(one, {1, 3});
  one.addAsFirst(&a);  // already the head
  expectList(one, {1, 3});
  one.add(&a);  // in the same list, not the tail: moves to the tail
  expectList(one, {3, 1});
  one.addAsFirst(&a);
  expectList(one, {1, 3});
}

TEST(QelList, AddBeforeAndAfterLinkBothDirections) {
  Item a(1), b(2), c(3), x(9), y(8);
  ListA list;
  for (Item* i : {&a, &b, &c}) list.add(i);
  // The argument is the element that moves: x goes in front of b, and b stays where it is.
  ListA::toLink(&b)->addBefore(ListA::toLink(&x));
  expectList(list, {1, 9, 2, 3});
  ListA::toLink(&b)->addAfter(ListA::toLink(&y));
  expectList(list, {1, 9, 2, 8, 3});
  // Next to itself, or to where it already is: nothing changes.
  ListA::toLink(&b)->addBefore(ListA::toLink(&b));
  ListA::toLink(&b)->addAfter(ListA::toLink(&b));
  ListA::toLink(&b)->addBefore(ListA::toLink(&x));
  ListA::toLink(&b)->addAfter(ListA::toLink(&y));
  expectList(list, {1, 9, 2, 8, 3});
  ListA::toLink(&a)->addBefore(ListA::toLink(&c));  // move the tail to the head
  expectList(list, {3, 1, 9, 2, 8});
  // The element moved and its target are neighbours here, so unlinking and linking again touch the
  // same pointers.
  ListA::toLink(&a)->addAfter(ListA::toLink(&c));  // move the head behind its successor
  expectList(list, {1, 3, 9, 2, 8});
}

TEST(QelList, RemoveAndDestructionUnlink) {
  Item a(1), c(3);
  ListA list, other;
  list.add(&a);
  {
    Item b(2);
    list.add(&b);
    list.add(&c);
    // A refused remove must leave b linked where it is, which the next check confirms.
    EXPECT_FALSE(other.remove(&b));  // not in that list
    expectList(list, {1, 2, 3});
  }  // b unlinks itself
  expectList(list, {1, 3});
  EXPECT_TRUE(list.remove(&a));
  EXPECT_FALSE(list.remove(&a));
  EXPECT_FALSE(ListA::toLink(&a)->isInList());
  expectList(list, {3});
  EXPECT_TRUE(list.remove(&c));
  expectList(list, {});
}

TEST(QelList, RemoveAtLeavesCursorOnUnlinkedElement) {
  Item a(1), b(2);
  ListA list;
  list.add(&a);
  list.add(&b);
  ListA::Cursor c(list);
  ASSERT_TRUE(c.setToFirst());
  EXPECT_TRUE(list.removeAt(c));
  // The cursor still points at a, but a has no links any more, so setToNext fails. A loop that
  // removes has to position the cursor again before it goes on.
  EXPECT_EQ(c.element(), &a);
  EXPECT_FALSE(c.setToNext());
  EXPECT_TRUE(c.setToLast());
  EXPECT_EQ(c.element(), &b);
}

TEST(QelList, ListsOfOneElementAreIndependent) {
  Item a(1), b(2);
  ListA la;
  ListB lb;
  la.add(&a);
  la.add(&b);
  lb.add(&b);
  // Added in the opposite order, so that links mixed up between the two tags would show in the
  // results.
  lb.add(&a);
  expectList(la, {1, 2});
  EXPECT_EQ(lb.getFirstElement(), &b);
  EXPECT_EQ(lb.getLastElement(), &a);
  lb.removeAll();
  expectList(la, {1, 2});
  EXPECT_TRUE(lb.isEmpty());
  EXPECT_FALSE(b.ListB::Element::isInList());
}

TEST(QelList, DestroyedListLeavesElementsUnlinked) {
  Item a(1);
  {
    ListA list;
    list.add(&a);
  }
  // a outlives the list, so the list has to unlink it on destruction; otherwise a would still
  // refer to a list that is gone.
  EXPECT_FALSE(a.ListA::Element::isInList());
  EXPECT_EQ(ListA::toLink(&a)->getListNextElement(), nullptr);
}

struct Rec : QelSeqFor<TagA, Rec>::Element {
  explicit Rec(int v) : value(v) {}
  int value;
};
using Seq = QelSeqFor<TagA, Rec>;

TEST(QelSeq, QueueOrderAndEmptyCases) {
  Seq seq;
  EXPECT_FALSE(seq.removeFirst());
  // Declared after seq and therefore destroyed before it, which is why the test empties seq at its
  // end.
  Rec a(1), b(2), c(3);
  seq.add(&b);
  seq.add(&c);
  seq.addAsFirst(&a);
  std::vector<int> got;
  for (Rec* r = seq.getFirstElement(); r; r = r->getSeqNextElement()) got.push_back(r->value);
  EXPECT_EQ(got, (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(seq.numberOfElements(), 3u);
  EXPECT_EQ(seq.QelSeq::getLastElement(), Seq::toLink(&c));
  EXPECT_TRUE(seq.removeFirst());
  EXPECT_EQ(seq.getFirstElement(), &b);
  seq.removeAll();
  EXPECT_TRUE(seq.isEmpty());
  // a had been removed before; adding it again shows that a removed element can be used once more.
  seq.add(&a);
  EXPECT_TRUE(seq.removeFirst());  // one element: head and tail both null afterwards
  EXPECT_EQ(seq.getFirstElement(), nullptr);
  EXPECT_EQ(seq.QelSeq::getLastElement(), nullptr);
  // The add has to set the head as well as the tail. With a stale tail, c would be linked behind
  // the removed a and the head would stay null.
  seq.add(&c);
  EXPECT_EQ(seq.getFirstElement(), &c);
  EXPECT_EQ(c.getSeqNextElement(), nullptr);
  seq.removeAll();
}

}  // namespace
