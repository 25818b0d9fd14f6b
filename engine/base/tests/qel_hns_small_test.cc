// The Small form of the name space (sorted arrays for the root's sets) against the B-tree form:
// the same random steps on both must give the same answers and the same walks.
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "engine/base/qel_hns.h"

namespace {

template <bool Small>
struct Form {
  struct Obj;
  using HNS = QelHNS<Obj, QelPart::Structure, 8, 4, 4, 4, Small>;
  struct Obj : HNS::Object {
    const QelImmStr& getPathId() const override { return id; }
    void addedToHNS(QelImmStr::Handle* h) override { id.setHandle(h); }
    // Like a resource, it forgets its path when it leaves.
    void removedFromHNS() override { id.setToNull(); }
    QelImmStr id;
  };

  // Every object path in walk order, and every directory path, as one text.
  static std::string walk(typename HNS::RootDir& root) {
    std::string out;
    root.allObjectsDo(
        [](typename HNS::Object* o, void* p) {
          *static_cast<std::string*>(p) += std::string(o->getPathId().getText().c_str()) + ";";
          return true;
        },
        &out, 0);
    out += "|";
    root.allSubDirsDo(
        [](typename HNS::Dir* d, void* p) {
          *static_cast<std::string*>(p) += std::string(d->getPathId().getText().c_str()) + ";";
          return true;
        },
        &out, 0);
    return out;
  }
};

struct Pair {
  Form<false>::HNS::RootDir big;
  Form<true>::HNS::RootDir small;
  std::vector<std::unique_ptr<Form<false>::Obj>> bigObjs;
  std::vector<std::unique_ptr<Form<true>::Obj>> smallObjs;
};

std::string pathOf(std::mt19937& rng) {
  static const char* const parts[] = {"Selects", "1", "2", "3", "RunsOn", "Subscribe", "u", "c", "HasMember"};
  std::string p = parts[rng() % 9];
  for (unsigned depth = rng() % 3; depth > 0; --depth) p += std::string("/") + parts[rng() % 9];
  return p;
}

TEST(QelHNSSmallTest, AgreesWithTheTreeFormOverRandomSteps) {
  QelPart::Structure structure;
  QelPart::Request request;
  const unsigned before = structure.numberOfEntries();
  std::mt19937 rng(5);
  {
    Pair p;
    for (int step = 0; step < 4000; ++step) {
      const std::string path = pathOf(rng);
      const char* c = path.c_str();
      SCOPED_TRACE(std::to_string(step) + " " + path);
      switch (rng() % 6) {
        case 0:
        case 1: {
          p.bigObjs.emplace_back(new Form<false>::Obj);
          p.smallObjs.emplace_back(new Form<true>::Obj);
          const bool a = p.big.add(c, p.bigObjs.back().get()) != nullptr;
          // Entered by text or by the path's handle (one part below the root goes straight in).
          QelImmStr h(c, QelGlobDictionary<QelPart::Structure>::current);
          const bool b = (rng() % 2 ? p.small.add(h.getHandle(), p.smallObjs.back().get())
                                    : p.small.add(c, p.smallObjs.back().get())) != nullptr;
          ASSERT_EQ(a, b);
          break;
        }
        case 2: ASSERT_EQ(p.big.remove(c), p.small.remove(c)); break;
        case 3: {
          // Found by text and by handle, objects and directories alike; the root's inline
          // lookups by handle agree.
          ASSERT_EQ(p.big.locate(c) != nullptr, p.small.locate(c) != nullptr);
          QelImmStr::Handle* known = QelGlobDictionary<QelPart::Structure>::current->locateHandle(c);
          ASSERT_EQ(p.small.locateObjectOf(known), p.small.locate(c));
          ASSERT_EQ(p.small.locateDirOf(known), p.small.locateDir(c));
          ASSERT_EQ(p.big.locateObjectOf(known), p.big.locate(c));
          if (auto* o = p.small.locate(c)) {
            ASSERT_EQ(p.small.locate(o->getPathId().getHandle()), o);
            ASSERT_EQ(static_cast<Form<true>::Obj*>(o)->id.getText(), path.c_str());
          }
          auto* d = p.small.locateDir(c);
          ASSERT_EQ(p.big.locateDir(c) != nullptr, d != nullptr);
          if (d) {
            ASSERT_EQ(p.small.locateDir(d->getPathId().getHandle()), d);
          }
          break;
        }
        case 4: p.big.add(c, nullptr), p.small.add(c, nullptr); break;
        default:
          if (rng() % 50 == 0) {
            // Everything under a directory taken out at once.
            auto* bd = p.big.locateDir(c);
            auto* sd = p.small.locateDir(c);
            ASSERT_EQ(bd != nullptr, sd != nullptr);
            if (bd) {
              bd->removeAll(nullptr, nullptr, nullptr);
              sd->removeAll(nullptr, nullptr, nullptr);
            }
          }
          break;
      }
      ASSERT_EQ(p.big.getNumberOfObjects(), p.small.getNumberOfObjects());
      ASSERT_EQ(Form<false>::walk(p.big), Form<true>::walk(p.small));
    }
    Form<true>::HNS::CollOfObjects all;
    EXPECT_EQ(p.small.addAllObjects(all), p.small.getNumberOfObjects());
    p.small.removeAll(nullptr, nullptr, nullptr);
    p.big.removeAll(nullptr, nullptr, nullptr);
    EXPECT_EQ(p.small.globalCollOfObjs(), nullptr);
    EXPECT_EQ(p.small.globalCollOfDirs(), nullptr);
  }
  EXPECT_EQ(structure.numberOfEntries(), before);  // every interned path was given back
}

}  // namespace
