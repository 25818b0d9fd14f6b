/*
 * Puts objects into the tree-shaped name space by path and checks lookup, wildcard search, walks,
 * selective removal, the dump text and teardown. Objects count the calls to their entering and
 * leaving hooks, and the number of interned strings shows whether paths are given back. The name
 * space does not own its objects, so each test takes them out, or resets the root, before they are
 * destroyed. A derived fixture starts with four objects at different depths.
 */
#include "engine/base/qel_hns.h"

#include <gtest/gtest.h>

#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct TObj;
using HNS = QelHNS<TObj, QelPart::Structure, 8, 4, 4, 4>;

struct TObj : HNS::Object {
  // Resource-like objects forget their path when they leave; relationship-like ones keep it.
  explicit TObj(bool forgets = false) : forgets(forgets) {}
  const QelImmStr& getPathId() const override { return id; }
  void addedToHNS(QelImmStr::Handle* h) override {
    id.setHandle(h);
    ++added;
  }
  void removedFromHNS() override {
    ++removed;
    if (forgets) id.setToNull();
  }
  std::string path() const { return id.getText().c_str(); }
  bool forgets;
  QelImmStr id;
  int added = 0;
  int removed = 0;
};

class QelHNSTest : public ::testing::Test {
 protected:
  // The root goes while `structure` still exists, because its directories hold paths interned
  // there.
  ~QelHNSTest() override { root.reset(); }
  HNS::RootDir& ns() { return *root; }
  unsigned entries() { return structure.numberOfEntries(); }

  QelPart::Structure structure;
  QelPart::Request request;
  std::unique_ptr<HNS::RootDir> root = std::make_unique<HNS::RootDir>();
};

TEST_F(QelHNSTest, EnterLocateRemove) {
  const unsigned before = entries();
  TObj o;
  // Creates the directories a and a/b on the way and returns the one that received the object,
  // a/b.
  HNS::Dir* dir = ns().add("a/b/c", &o);
  ASSERT_NE(dir, nullptr);
  EXPECT_EQ(o.path(), "a/b/c");
  EXPECT_EQ(o.added, 1);
  EXPECT_EQ(ns().locate("a/b/c"), &o);
  EXPECT_EQ(ns().locate(o.id.getHandle()), &o);
  EXPECT_EQ(ns().locateDir("a/b"), dir);
  EXPECT_EQ(dir->getPathId().getText(), "a/b");
  // Lookup in a directory takes a path relative to that directory, not to the root.
  EXPECT_EQ(ns().locateDir("a")->locate("b/c"), &o);
  EXPECT_EQ(ns().locate("/a/b/c"), nullptr);
  EXPECT_EQ(ns().locate("a/b"), nullptr);
  EXPECT_EQ(ns().getNumberOfObjects(), 1u);
  EXPECT_TRUE(ns().remove("a/b/c"));
  EXPECT_EQ(o.removed, 1);
  EXPECT_EQ(ns().getNumberOfObjects(), 0u);
  // Removing the last object also took away the directories made for it; an empty global
  // collection is reported as null.
  EXPECT_EQ(ns().globalCollOfDirs(), nullptr);
  EXPECT_EQ(ns().globalCollOfObjs(), nullptr);
  EXPECT_TRUE(ns().getSubDirs().isEmpty());
  EXPECT_FALSE(ns().remove("a/b/c"));
  // This object keeps its path after leaving, so it must let go before the entries are counted.
  o.id.setToNull();
  EXPECT_EQ(entries(), before);  // every interned path was given back
}

TEST_F(QelHNSTest, MalformedPathsLeaveNothingBehind) {
  TObj o;
  for (const char* bad : {"/a", "a//b", "x/y//", "//"}) {
    // The empty part in "a//b" comes after a valid one, so a failing add must also leave no
    // directory a behind.
    EXPECT_EQ(ns().add(bad, &o), nullptr) << bad;
    EXPECT_EQ(ns().globalCollOfDirs(), nullptr) << bad;
    EXPECT_FALSE(ns().remove(bad)) << bad;
  }
  EXPECT_EQ(o.added, 0);
  // A failed add below an existing empty directory keeps that directory.
  HNS::Dir* keep = ns().add("k", nullptr);
  ASSERT_NE(keep, nullptr);
  EXPECT_EQ(keep->add("/z", &o), nullptr);
  EXPECT_EQ(ns().locateDir("k"), keep);
}

TEST_F(QelHNSTest, TrailingDelimiterAndEmptyPath) {
  TObj slash, empty;
  // Only the last part may be empty: the object lands in directory a, under the path "a/".
  HNS::Dir* a = ns().add("a/", &slash);
  EXPECT_EQ(slash.path(), "a/");
  EXPECT_EQ(a, ns().locateDir("a"));
  // An empty path puts the object straight into the root, which add returns as the directory.
  EXPECT_EQ(ns().add("", &empty), &ns());
  EXPECT_EQ(empty.path(), "");
  EXPECT_EQ(ns().locate(""), &empty);
  EXPECT_EQ(ns().getNumberOfObjects(), 2u);
  root.reset();  // before the objects go
}

TEST_F(QelHNSTest, SecondObjectReplacesTheFirst) {
  // With `forgets` set, the first object drops its path while the second is being entered under
  // the same one, so the path has to survive that moment.
  for (bool forgets : {false, true}) {
    TObj first(forgets), second(forgets);
    ns().add("r/x", &first);
    ns().add("r/x", &second);
    EXPECT_EQ(first.removed, 1);
    EXPECT_FALSE(first.isInList());
    EXPECT_EQ(ns().locate("r/x"), &second);
    EXPECT_EQ(ns().getNumberOfObjects(), 1u);
    EXPECT_EQ(ns().locateDir("r")->getObjects().numberOfElements(), 1u);
    // Both objects are local to this round, so the second one must leave before they are
    // destroyed.
    EXPECT_TRUE(ns().remove("r/x"));
  }
}

class QelHNSFindTest : public QelHNSTest {
 protected:
  QelHNSFindTest() {
    for (const char* p : {"x", "a/b", "a/c", "a/d/e"}) {
      objs.emplace_back(new TObj);
      ns().add(p, objs.back().get());
    }
  }
  // Needed in addition to the base destructor, which runs only after `objs` has been destroyed; by
  // then the tree would point to dead objects.
  ~QelHNSFindTest() override { root.reset(); }
  std::vector<std::unique_ptr<TObj>> objs;
};

TEST_F(QelHNSFindTest, Wildcards) {
  struct Case { const char* pattern; unsigned count; } cases[] = {
      {"*", 4}, {"a/*", 3}, {"*/e", 0}, {"*/*", 3}, {"z/*", 0}, {"a/b", 1}, {"a/d/*", 1},
      {"x*", 0}, {"a/d/e", 1}, {"a", 0}};
  for (const auto& c : cases) {
    HNS::CollOfObjects result;
    EXPECT_EQ(ns().find(result, c.pattern, 1), c.count) << c.pattern;
    EXPECT_EQ(result.numberOfElements(), c.count) << c.pattern;
  }
  TObj named;
  ns().add("a", &named);
  HNS::CollOfObjects result;
  // The object named a counts as well as the three below the directory of that name.
  EXPECT_EQ(ns().find(result, "a/*", 1), 4u);
  EXPECT_TRUE(result.contains(&named));
  EXPECT_TRUE(ns().remove("a"));
}

TEST_F(QelHNSFindTest, FindAddsOnceAndRemoves) {
  HNS::CollOfObjects result;
  EXPECT_EQ(ns().find(result, "a/*", 1), 3u);
  // The last argument selects adding (1) or taking out (0). The result counts matches, not
  // changes, so the repeated search still returns 3.
  EXPECT_EQ(ns().find(result, "a/*", 1), 3u);
  EXPECT_EQ(result.numberOfElements(), 3u);
  EXPECT_EQ(ns().find(result, "a/d/*", 0), 1u);
  EXPECT_EQ(result.numberOfElements(), 2u);
  EXPECT_EQ(ns().find(result, "a/d/*", 0), 1u);  // counted though not in the set any more
  // Unlike find, this counts only what is new to the set: x and a/d/e, as a/b and a/c are already
  // in it.
  EXPECT_EQ(ns().addAllObjects(result), 2u);
  EXPECT_EQ(ns().addAllObjects(result), 0u);
  HNS::CollOfObjects copy(result);
  EXPECT_EQ(copy.numberOfElements(), 4u);
}

bool record(HNS::Object* o, void* param) {
  auto* seen = static_cast<std::vector<std::string>*>(param);
  seen->push_back(static_cast<TObj*>(o)->path());
  // Returning true continues the walk. The tests here record far fewer than 99 objects, so this
  // callback never stops it.
  return seen->size() != 99;
}
bool stopAtSecond(HNS::Object* o, void* param) {
  record(o, param);
  return static_cast<std::vector<std::string>*>(param)->size() < 2;
}
bool recordDir(HNS::Dir* d, void* param) {
  static_cast<std::vector<std::string>*>(param)->push_back(d->getPathId().getText().c_str());
  return true;
}

TEST_F(QelHNSFindTest, Iteration) {
  std::vector<std::string> seen;
  EXPECT_TRUE(ns().allObjectsDo(record, &seen, 0));
  // A directory's own objects come before those of its sub-directories.
  EXPECT_EQ(seen, (std::vector<std::string>{"x", "a/b", "a/c", "a/d/e"}));
  seen.clear();
  // The last argument limits the depth: 0 means no limit, 1 only the directory's own level.
  EXPECT_TRUE(ns().locateDir("a")->allObjectsDo(record, &seen, 1));
  EXPECT_EQ(seen, (std::vector<std::string>{"a/b", "a/c"}));
  seen.clear();
  EXPECT_FALSE(ns().allObjectsDo(stopAtSecond, &seen, 0));
  EXPECT_EQ(seen.size(), 2u);
  seen.clear();
  ns().add("a/f/g", nullptr);
  EXPECT_TRUE(ns().allSubDirsDo(recordDir, &seen, 0));
  EXPECT_EQ(seen, (std::vector<std::string>{"a", "a/d", "a/f", "a/f/g"}));
  seen.clear();
  EXPECT_TRUE(ns().allSubDirsDo(recordDir, &seen, 1));
  EXPECT_EQ(seen, (std::vector<std::string>{"a"}));
  // Here the argument works the other way round from the walks: 0 counts only the root's own
  // object x, 1 includes everything below.
  EXPECT_EQ(ns().calcNumOfObjects(0), 1u);
  EXPECT_EQ(ns().calcNumOfObjects(1), 4u);
  IString prefix;
  // The built path ends in a delimiter, ready for a name to be appended; the root yields an empty
  // one.
  EXPECT_EQ(ns().locateDir("a/d")->buildPath(prefix), "a/d/");
  EXPECT_EQ(ns().buildPath(prefix), "");
}

HNS::TestRemove leaveC(HNS::Object* o, void*) {
  return static_cast<TObj*>(o)->path() == "a/c" ? HNS::trLeave : HNS::trRemoveAndDelete;
}
HNS::TestRemove removeAndDelete(HNS::Object*, void*) { return HNS::trRemoveAndDelete; }
HNS::TestRemove cancelAtC(HNS::Object* o, void*) {
  return static_cast<TObj*>(o)->path() == "a/c" ? HNS::trCancel : HNS::trRemove;
}
// Only counts and releases the path; the objects themselves belong to `objs`.
void countDelete(HNS::Object* o, void* param) {
  ++*static_cast<int*>(param);
  static_cast<TObj*>(o)->id.setToNull();
}

TEST_F(QelHNSFindTest, RemoveAll) {
  int deleted = 0;
  EXPECT_TRUE(ns().removeAll(leaveC, countDelete, &deleted));
  // x, a/b and a/d/e are handed over while a/c stays. Directory a survives because it still holds
  // a/c, but a/d is empty and goes.
  EXPECT_EQ(deleted, 3);
  EXPECT_EQ(ns().getNumberOfObjects(), 1u);
  EXPECT_NE(ns().locateDir("a"), nullptr);
  EXPECT_EQ(ns().locateDir("a/d"), nullptr);
  EXPECT_TRUE(ns().removeAll(removeAndDelete, countDelete, &deleted));
  EXPECT_EQ(deleted, 4);
  EXPECT_EQ(ns().globalCollOfDirs(), nullptr);
  EXPECT_EQ(ns().globalCollOfObjs(), nullptr);
}

TEST_F(QelHNSFindTest, RemoveAllCancels) {
  // The walk order is x, a/b, a/c, a/d/e. Cancelling at a/c does not bring back the two already
  // removed and leaves the rest untouched.
  EXPECT_FALSE(ns().removeAll(cancelAtC, nullptr, nullptr));
  EXPECT_EQ(ns().locate("x"), nullptr);
  EXPECT_EQ(ns().locate("a/b"), nullptr);
  EXPECT_NE(ns().locate("a/c"), nullptr);
  EXPECT_NE(ns().locate("a/d/e"), nullptr);
}

void addMark(HNS::Object*, std::ostream& os) { os << "!"; }

TEST_F(QelHNSTest, DumpFormat) {
  std::ostringstream empty;
  ns().dump(empty);
  // The number in brackets is the count of objects; below the header comes one line per directory,
  // indented by one blank per level.
  EXPECT_EQ(empty.str(), "\n--begin----- HNS DUMP --------[ 0 ] --\n/\n--end------- HNS DUMP --------\n");
  TObj x, b, c;
  ns().add("x", &x);
  ns().add("a/b", &b);
  ns().add("a/c", &c);
  std::ostringstream os;
  ns().dump(os);
  EXPECT_EQ(os.str(),
            "\n"
            "--begin----- HNS DUMP --------[ 3 ] --\n"
            "/ [ x ]\n"
            " a [ a/b,a/c ]\n"
            "--end------- HNS DUMP --------\n");
  std::ostringstream marked;
  // A dump started at a sub-directory counts only its own subtree and begins without indentation.
  // The extra function writes directly after each object's path.
  ns().locateDir("a")->dump(marked, addMark);
  EXPECT_EQ(marked.str(),
            "\n--begin----- HNS DUMP --------[ 2 ] --\na [ a/b!,a/c! ]\n--end------- HNS DUMP --------\n");
  // The three objects are locals and would otherwise be destroyed before the fixture's root.
  root.reset();
}

TEST_F(QelHNSTest, DestroyingTheRootTakesEverythingOut) {
  const unsigned before = entries();
  std::vector<std::unique_ptr<TObj>> objs;
  std::mt19937 rng(11);
  for (int i = 0; i < 500; ++i) {
    objs.emplace_back(new TObj);
    // The running number makes each path unique, so no add replaces an earlier object; at most 7 *
    // 5 = 35 directories share the 500 objects.
    std::string p = "d" + std::to_string(rng() % 7) + "/e" + std::to_string(rng() % 5) + "/o" +
                    std::to_string(i);
    ASSERT_NE(ns().add(p.c_str(), objs.back().get()), nullptr);
  }
  EXPECT_EQ(ns().getNumberOfObjects(), 500u);
  for (int i = 0; i < 500; i += 2) {
    std::string p = objs[i]->path();
    EXPECT_TRUE(ns().remove(p.c_str()));
  }
  EXPECT_EQ(ns().getNumberOfObjects(), 250u);
  root.reset();
  for (auto& o : objs) {
    // Exactly one notification each, whether the object was removed by path (even indexes) or by
    // the root's destruction (odd ones).
    EXPECT_EQ(o->removed, 1);
    o->id.setToNull();
  }
  EXPECT_EQ(entries(), before);
}

}  // namespace
