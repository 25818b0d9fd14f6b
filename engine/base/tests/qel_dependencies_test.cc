/*
 * Runs dependents through a registry keyed by name handle. Breaking a target calls back each
 * dependent, which leaves the target's registry and waits in the fixture's `broken` registry under
 * the target's name; restoring from there sends it back to a new target of that name. The fixture
 * also keeps the interned names alive, so handles stay usable for a whole test. The later tests
 * turn to the pointer collection and its cursors, above all to removal or deletion during a walk.
 */
#include "engine/base/qel_dependencies.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "engine/base/qel_mem_part.h"

namespace {

struct Target;
struct Dep;
using Registry = QelDependencies<QelPart::Structure, Target, Dep>;

struct Target {
  Registry deps;  // the target's own registry
  QelImmStr name;
};

// A well-behaved dependent: on break it leaves the target's registry and waits in the broken
// registry under the target's name; on restore the reverse.
struct Dep : QelDependentOn<Target> {
  Dep(Registry* broken, QelImmStr::Handle* var) : broken(broken), var(var) {}
  void breakDependency(Target* t) override {
    ++breaks;
    if (selfish) return;
    // The one-argument remove takes this dependent out of every entry of the target, whatever name
    // it was entered under; `var` alone decides where restoring puts it back.
    t->deps.remove(this);
    broken->add(t->name.getHandle(), this);
  }
  void restoreDependency(Target* t) override {
    ++restores;
    if (selfish) return;
    broken->remove(t->name.getHandle(), this);
    t->deps.add(var, this);
  }
  // Not owned, and dereferenced in both callbacks unless `selfish` is set, so it must outlive any
  // break or restore.
  Registry* broken;
  QelImmStr::Handle* var;
  int breaks = 0;
  int restores = 0;
  bool selfish = false;  // does not take itself out
};

class QelDependenciesTest : public ::testing::Test {
 protected:
  // Interning makes equal texts share one handle, so name("v") called twice addresses the same
  // registry entry. Storing the string in `names` keeps that handle referenced until the fixture
  // goes.
  QelImmStr::Handle* name(const char* t) {
    names.emplace_back(t, &structure);
    return names.back().getHandle();
  }
  // Declared first so that it is destroyed last: the strings in `names` are interned in it.
  QelPart::Structure structure;
  std::vector<QelImmStr> names;
  Registry broken;
};

TEST_F(QelDependenciesTest, AddTwiceRemoveOnce) {
  Registry r;
  Dep d(&broken, nullptr);
  EXPECT_TRUE(r.isEmpty());
  r.add(name("v"), &d);
  r.add(name("v"), &d);
  // The second add changes nothing, which is why a single remove below empties the entry and makes
  // it vanish from the registry.
  EXPECT_EQ(r.locate(name("v"))->getCollOfDependents().numberOfElements(), 1u);
  EXPECT_TRUE(r.remove(name("v"), &d));
  EXPECT_TRUE(r.isEmpty());
  EXPECT_FALSE(r.remove(name("v"), &d));
  EXPECT_EQ(r.locate(name("v")), nullptr);
}

TEST_F(QelDependenciesTest, RemoveEverywhere) {
  Registry r;
  Dep d(&broken, nullptr), other(&broken, nullptr);
  r.add(name("v1"), &d);
  r.add(name("v2"), &d);
  r.add(nullptr, &d);  // the target as a whole: an entry of its own
  EXPECT_EQ(r.numberOfEntries(), 3u);
  r.remove(&d);
  EXPECT_TRUE(r.isEmpty());
  r.remove(&other);  // on an empty registry
  EXPECT_TRUE(r.isEmpty());
}

TEST_F(QelDependenciesTest, RemoveEverywhereDropsOnlyTheEmptiedEntries) {
  Registry r;
  Dep x(&broken, nullptr), y(&broken, nullptr);
  std::vector<QelImmStr::Handle*> ordered;
  for (const char* t : {"n0", "n1", "n2", "n3", "n4", "n5"}) ordered.push_back(name(t));
  std::sort(ordered.begin(), ordered.end());  // entries are ordered by handle address
  // x sits alone in three neighbouring entries, 1 to 3, so all of them empty in a row. A removal
  // that skipped the entry after an erased one would leave one of them behind. Entries 0, 4 and 5
  // also hold y and must stay, hence the count of 3.
  for (int i = 1; i <= 3; ++i) r.add(ordered[i], &x);
  for (int i : {0, 4, 5}) {
    r.add(ordered[i], &y);
    r.add(ordered[i], &x);
  }
  r.remove(&x);
  EXPECT_EQ(r.numberOfEntries(), 3u);
  for (int i : {0, 4, 5}) {
    ASSERT_NE(r.locate(ordered[i]), nullptr);
    EXPECT_TRUE(r.locate(ordered[i])->contains(&y));
    EXPECT_FALSE(r.locate(ordered[i])->contains(&x));
  }
  for (int i = 1; i <= 3; ++i) EXPECT_EQ(r.locate(ordered[i]), nullptr);
}

TEST_F(QelDependenciesTest, BreakAllThenRestore) {
  auto target = std::make_unique<Target>();
  target->name = QelImmStr("res/A", &structure);
  QelImmStr::Handle* v1 = name("v1");
  QelImmStr::Handle* v2 = name("v2");
  Dep a(&broken, v1), b(&broken, v1), c(&broken, v2);
  target->deps.add(v1, &a);
  target->deps.add(v1, &b);
  target->deps.add(v2, &c);
  target->deps.breakAll(target.get());
  EXPECT_EQ(a.breaks + b.breaks + c.breaks, 3);
  EXPECT_EQ(a.breaks, 1);
  EXPECT_TRUE(target->deps.isEmpty());
  ASSERT_NE(broken.locate(target->name.getHandle()), nullptr);
  // Two names in the target become one entry here, because the key is now the target's name: a and
  // b from v1 and c from v2 make 3.
  EXPECT_EQ(broken.locate(target->name.getHandle())->getCollOfDependents().numberOfElements(), 3u);

  // A new target of the same name: every waiting dependent comes back, the entry vanishes.
  auto again = std::make_unique<Target>();
  // Copying the name gives the new target the same handle, and the handle is what the waiting
  // dependents are filed under.
  again->name = target->name;
  broken.restore(again.get(), again->name.getHandle());
  EXPECT_EQ(a.restores + b.restores + c.restores, 3);
  EXPECT_TRUE(broken.isEmpty());
  EXPECT_TRUE(again->deps.locate(v1)->contains(&a));
  EXPECT_TRUE(again->deps.locate(v2)->contains(&c));
  broken.restore(again.get(), name("nobody waits"));  // nothing happens
  Registry::Cursor cursor(again->deps.locate(v1));
  int n = 0;
  for (bool v = cursor.setToFirst(); v; v = cursor.setToNext()) ++n;
  EXPECT_EQ(n, 2);
}

// A dependent that stays where it is must not make the walk run forever.
TEST_F(QelDependenciesTest, WalksEndEvenIfADependentStays) {
  Target t;
  t.name = QelImmStr("res/B", &structure);
  Dep stuck(&broken, nullptr);
  stuck.selfish = true;
  t.deps.add(name("v"), &stuck);
  t.deps.add(name("w"), &stuck);
  t.deps.breakAll(&t);
  EXPECT_TRUE(t.deps.isEmpty());
  // One call for each of the entries v and w. The registry empties itself even though the
  // dependent never leaves.
  EXPECT_EQ(stuck.breaks, 2);
  broken.add(t.name.getHandle(), &stuck);
  broken.restore(&t, t.name.getHandle());
  EXPECT_EQ(stuck.restores, 1);
  EXPECT_TRUE(broken.isEmpty());
}

// Returning true lets the iteration go on; returning false, as `refuse` does, ends it and becomes
// the result of iterateDependencies.
bool collect(QelImmStr::Handle* h, void* param) {
  static_cast<std::vector<QelImmStr::Handle*>*>(param)->push_back(h);
  return true;
}
bool refuse(QelImmStr::Handle*, void*) { return false; }

TEST_F(QelDependenciesTest, IterateDependencies) {
  Registry r;
  Dep d(&broken, nullptr), other(&broken, nullptr);
  std::vector<QelImmStr::Handle*> seen;
  // With no entry to report, `refuse` is not called and the result stays true.
  EXPECT_TRUE(r.iterateDependencies(refuse, &d, nullptr));
  r.add(name("a"), &d);
  r.add(name("b"), &other);
  r.add(name("c"), &d);
  EXPECT_TRUE(r.iterateDependencies(collect, &d, &seen));
  // Only the handles under which d is entered are reported: a and c, not b.
  EXPECT_EQ(seen.size(), 2u);
  EXPECT_FALSE(r.iterateDependencies(refuse, &d, nullptr));
}

TEST_F(QelDependenciesTest, DestructionTellsNobody) {
  Dep d(&broken, nullptr);
  {
    // The inner scope ends the registry while d is still alive, so a stray callback would show up
    // in its counter.
    Registry r;
    r.add(name("a"), &d);
    r.add(name("b"), &d);
  }
  EXPECT_EQ(d.breaks, 0);
}

// --- lazily allocated collections --------------------------------------------------------------

struct Elem {
  int value;
};
using Coll = QelDynamicPtrColl<QelPart::Structure, Elem>;

TEST_F(QelDependenciesTest, DynamicCollAllocatesOnlyWhileFilled) {
  Coll c;
  Elem e{1};
  EXPECT_TRUE(c.isEmpty());
  // Cursors must cope with a collection that has never been filled, and further down with one that
  // has been emptied again.
  Coll::RemoveCursor none(c);
  EXPECT_FALSE(none.setToFirst());
  c.add(&e);
  c.add(&e);
  EXPECT_EQ(c.numberOfElements(), 1u);
  EXPECT_TRUE(c.contains(&e));
  EXPECT_TRUE(c.remove(&e));
  EXPECT_TRUE(c.isEmpty());
  EXPECT_FALSE(c.remove(&e));
  Coll::Cursor plain(c);
  EXPECT_FALSE(plain.setToFirst());
}

TEST_F(QelDependenciesTest, RemoveCursorVisitsEachOnceInAddressOrder) {
  Coll c;
  Elem es[5];
  for (auto& e : {4, 1, 3, 0, 2}) c.add(&es[e]);
  std::vector<Elem*> visited;
  {
    Coll::RemoveCursor rc(c);
    // The walk asks for the first element again after each removal, so it ends only when the
    // collection is empty. Elements go in as 4, 1, 3, 0, 2 and come out in array order, since
    // array addresses ascend.
    while (rc.setToFirst()) {
      visited.push_back(rc.element());
      c.remove(rc.element());
    }
  }
  EXPECT_EQ(visited, (std::vector<Elem*>{&es[0], &es[1], &es[2], &es[3], &es[4]}));
  EXPECT_TRUE(c.isEmpty());
}

TEST_F(QelDependenciesTest, RemoveCursorSurvivesItsCollection) {
  struct Owner {
    Coll coll;
  };
  auto* owner = new Owner;
  Elem a, b;
  owner->coll.add(&a);
  owner->coll.add(&b);
  int handled = 0;
  Coll::RemoveCursor rc(owner->coll);
  // The second setToFirst runs after the collection is gone. The cursor has to know this and
  // return false, so only one element is handled although b was never removed.
  while (rc.setToFirst()) {
    ++handled;
    delete owner;  // the handling destroys the collection's owner
  }
  EXPECT_EQ(handled, 1);
  EXPECT_TRUE(rc.collectionDeleted());
  QelNotification note(42, "a", nullptr, "c");
  note.send();
}

}  // namespace
