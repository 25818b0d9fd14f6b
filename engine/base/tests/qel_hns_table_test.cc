// The flat form of a small name space (QelHNSTable) against the tree form (QelHNS): the same random
// steps on both must give the same answers, the same walks, the same dump and the same order of
// removal.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "engine/base/qel_hns.h"
#include "engine/base/qel_hns_table.h"

namespace {

// Declared ahead because the tree template takes the object type as a parameter, while that type's
// base class is nested in the resulting template instance.
struct TreeObj;
using Tree = QelHNS<TreeObj, QelPart::Structure, 8, 4, 4, 4>;
struct TreeObj : Tree::Object {
  const QelImmStr& getPathId() const override { return id; }
  void addedToHNS(QelImmStr::Handle* h) override { id.setHandle(h); }
  void removedFromHNS() override { id.setToNull(); }
  QelImmStr id;
  // The step that created the object. The two forms hold different objects, so this number is what
  // identifies a matching pair.
  int n = 0;
};

// Needs no base class and no virtual functions: the table is a template over this type and uses
// the two hooks as plain members.
struct FlatObj {
  void addedToHNS(QelImmStr::Handle* h) { id.setHandle(h); }
  void removedFromHNS() { id.setToNull(); }
  QelImmStr id;
  int n = 0;
};
using Flat = QelHNSTable<FlatObj, QelPart::Structure>;

// Prints "-" for a null string, to tell it from the empty path.
std::string text(const QelImmStr& s) { return s.isNull() ? "-" : s.getText().c_str(); }

// Every object (path and number) in walk order, then every directory with its own objects and its
// sub-directories, as one text.
std::string walk(Tree::RootDir& root) {
  std::string out;
  root.allObjectsDo(
      [](Tree::Object* o, void* p) {
        *static_cast<std::string*>(p) += text(o->getPathId()) + "#" + std::to_string(static_cast<TreeObj*>(o)->n) + ";";
        return true;
      },
      &out, 0);
  // A std::function, since the lambda calls itself for sub-directories. With object 5 at "u/1" as
  // the sole content, the whole text is "u/1#5;|:|u:5,": the object list, the root with no name
  // and no objects, then directory u with its object.
  std::function<void(const Tree::Dir*)> dir = [&](const Tree::Dir* d) {
    out += "|" + std::string(d->getParent() ? d->getPathId().getText().c_str() : "") + ":";
    QelListFor<Tree::Dir, Tree::Object>::Cursor o(d->getObjects());
    for (o.setToFirst(); o.isValid(); o.setToNext()) out += std::to_string(static_cast<TreeObj*>(o.element())->n) + ",";
    QelListFor<Tree::Dir, Tree::Dir>::Cursor s(d->getSubDirs());
    for (s.setToFirst(); s.isValid(); s.setToNext()) dir(s.element());
  };
  dir(&root);
  return out;
}

// Has to write exactly the same format as the tree's walk, as the two texts are compared directly.
std::string walk(const Flat& table) {
  std::string out;
  for (FlatObj* o : table.root().allObjects()) out += text(o->id) + "#" + std::to_string(o->n) + ";";
  std::function<void(Flat::Dir)> dir = [&](Flat::Dir d) {
    out += "|" + std::string(d.getPathHandle() ? d.getPathText().c_str() : "") + ":";
    d.forEachObject([&](FlatObj* o) { out += std::to_string(o->n) + ","; });
    d.forEachSubDir(dir);
  };
  dir(table.root());
  return out;
}

std::string pathOf(std::mt19937& rng) {
  // The empty last part is out of reach for the first draw (% 8) but not for later ones (% 9). So
  // "u" followed by "" and "1" gives the malformed "u//1", and an empty final part gives a
  // trailing slash.
  static const char* const parts[] = {"Selects", "1", "2", "RunsOn", "Subscribe", "u", "bind", "HasMember", ""};
  std::string p = parts[rng() % 8];
  for (unsigned depth = rng() % 4; depth > 0; --depth) p += std::string("/") + parts[rng() % 9];
  if (rng() % 40 == 0) p.insert(p.begin(), '/');
  return p;
}

TEST(QelHNSTableTest, AgreesWithTheTreeFormOverRandomSteps) {
  QelPart::Structure structure;
  const unsigned before = structure.numberOfEntries();
  auto* dictionary = QelGlobDictionary<QelPart::Structure>::current;
  // Fixed seeds repeat the same steps on every run, and the trace below names seed, step and path
  // of a failure.
  for (unsigned seed : {3u, 11u, 29u}) {
    std::mt19937 rng(seed);
    Tree::RootDir tree;
    Flat flat;
    std::vector<std::unique_ptr<TreeObj>> treeObjs;
    std::vector<std::unique_ptr<FlatObj>> flatObjs;
    for (int step = 0; step < 3000; ++step) {
      const std::string path = pathOf(rng);
      const char* c = path.c_str();
      SCOPED_TRACE(std::to_string(seed) + "/" + std::to_string(step) + " " + path);
      // Three cases in seven add, two remove and two look up, so the name spaces tend to fill up.
      switch (rng() % 7) {
        case 0:
        case 1:
        case 2: {
          treeObjs.emplace_back(new TreeObj);
          flatObjs.emplace_back(new FlatObj);
          treeObjs.back()->n = flatObjs.back()->n = step;
          const bool a = tree.add(c, treeObjs.back().get()) != nullptr;
          // Entered by text or by the path's handle.
          QelImmStr h(c, dictionary);
          // `h` lives until the end of the case, which keeps the handle valid throughout the call.
          const bool b = rng() % 2 ? flat.add(h.getHandle(), flatObjs.back().get()) : flat.add(c, flatObjs.back().get());
          ASSERT_EQ(a, b);
          break;
        }
        case 3:
        case 4: ASSERT_EQ(tree.remove(c), flat.remove(c)); break;
        default: {
          QelImmStr::Handle* known = dictionary->locateHandle(c);
          TreeObj* t = tree.locate(c);
          FlatObj* f = flat.locate(c);
          // -1 stands for not found; step numbers start at 0, so it cannot be mistaken for an
          // object.
          ASSERT_EQ(t ? t->n : -1, f ? f->n : -1);
          ASSERT_EQ(flat.locateObjectOf(known), f);
          if (f) {
            ASSERT_EQ(text(f->id), path);
          }
          Tree::Dir* td = tree.locateDir(c);
          Flat::Dir fd = flat.locateDir(c);
          ASSERT_EQ(td != nullptr, bool(fd));
          ASSERT_EQ(bool(flat.locateDirOf(known)), bool(fd));
          // A path counts as held whether it names an object, a directory or both.
          ASSERT_EQ(flat.holds(known), t || td);
          if (fd) {
            ASSERT_EQ(std::string(fd.getPathText().c_str()), path);
            std::string a, b;
            td->allObjectsDo(
                [](Tree::Object* o, void* p) {
                  *static_cast<std::string*>(p) += std::to_string(static_cast<TreeObj*>(o)->n) + ",";
                  return true;
                },
                &a, 0);
            for (FlatObj* o : fd.allObjects()) b += std::to_string(o->n) + ",";
            ASSERT_EQ(a, b);
          }
          break;
        }
      }
      ASSERT_EQ(tree.getNumberOfObjects(), flat.getNumberOfObjects());
      // Comparing the complete walks after every step pins a difference to the step that caused
      // it.
      ASSERT_EQ(walk(tree), walk(flat));
    }
    std::ostringstream a, b;
    tree.dump(a, [](Tree::Object* o, std::ostream& os) { os << "#" << static_cast<TreeObj*>(o)->n; });
    flat.dump(b, [](FlatObj* o, std::ostream& os) { os << "#" << o->n; });
    EXPECT_EQ(a.str(), b.str());
    // Everything out at once, in the same order; the objects left the name space first.
    std::string ta, fa;
    // Both name spaces have to be emptied before this round ends: the object vectors are declared
    // after them and so are destroyed first. The callback only records, as the unique_ptrs own the
    // objects.
    tree.removeAll([](Tree::Object*, void*) { return Tree::trRemoveAndDelete; }, [](Tree::Object* o, void* p) {
      *static_cast<std::string*>(p) += text(o->getPathId()) + std::to_string(static_cast<TreeObj*>(o)->n) + ",";
    }, &ta);
    // The first callback runs while the object still has its path, the second after removedFromHNS
    // has nulled it. Entries in `fa` therefore read like "-12,"; a path in place of the dash would
    // mean the order was wrong.
    flat.removeAll([](FlatObj* o) { EXPECT_FALSE(o->id.isNull()); },
                   [&](FlatObj* o) { fa += text(o->id) + std::to_string(o->n) + ","; });
    EXPECT_EQ(ta, fa);
    EXPECT_EQ(flat.getNumberOfObjects(), 0u);
    // Directories that were created on the way to an object go with the last object below them.
    EXPECT_FALSE(flat.locateDir("Subscribe"));
  }
  EXPECT_EQ(structure.numberOfEntries(), before);  // every interned path was given back
}

}  // namespace
