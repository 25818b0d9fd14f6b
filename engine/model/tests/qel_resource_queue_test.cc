// The evaluation queue (creation order, membership), the variable index (lookups across growth
// and backward-shift deletion) and the handle map of the triggers' readers, each against a plain
// ordered model under random changes.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <vector>

#include "engine/base/qel_address_set.h"
#include "engine/core/qel_structure.h"
#include "engine/model/qel_handle_map.h"
#include "engine/model/qel_resource.h"
#include "engine/model/qel_resource_queue.h"
#include "engine/model/qel_variable_index.h"

namespace {

class PlainResource : public QelResource {
 public:
  struct F : QelResource::Factory {
    F() : QelResource::Factory("Resource") {}
    void deleteResource(QelResource* r) override { delete r; }
  };
  static F cv_factory;
  PlainResource() : QelResource(static_cast<QelConfig::Source*>(nullptr)) {}
  QelConfig::Object::Factory* getConfigObjectFactory() const override { return &cv_factory; }
  void handlePersistentUpdate() override {}
};
PlainResource::F PlainResource::cv_factory;

class ResourceQueueTest : public ::testing::Test {
 protected:
  QelPart::Structure part;
  QelPart::Request request;
  QelStructure structure;
  // Resources in creation order.
  std::vector<std::unique_ptr<PlainResource>> make(int n) {
    std::vector<std::unique_ptr<PlainResource>> out;
    for (int i = 0; i < n; ++i) out.push_back(std::make_unique<PlainResource>());
    return out;
  }
};

TEST_F(ResourceQueueTest, TakesResourcesInCreationOrderWhateverTheInsertionOrder) {
  auto rs = make(5);
  QelResourceQueue q;
  for (int i : {3, 0, 4, 1}) EXPECT_TRUE(q.insert(rs[i].get()));
  EXPECT_FALSE(q.insert(rs[3].get()));
  EXPECT_EQ(q.size(), 4u);
  EXPECT_FALSE(q.contains(rs[2].get()));
  EXPECT_EQ(q.inOrder(), (std::vector<QelResource*>{rs[0].get(), rs[1].get(), rs[3].get(), rs[4].get()}));
  // Erased and queued again: one entry, at its place in creation order.
  EXPECT_TRUE(q.erase(rs[0].get()));
  EXPECT_FALSE(q.erase(rs[0].get()));
  EXPECT_EQ(q.front(), rs[1].get());
  EXPECT_TRUE(q.insert(rs[0].get()));
  std::vector<QelResource*> taken;
  while (QelResource* r = q.front()) {
    taken.push_back(r);
    q.erase(r);
  }
  EXPECT_EQ(taken, (std::vector<QelResource*>{rs[0].get(), rs[1].get(), rs[3].get(), rs[4].get()}));
  EXPECT_TRUE(q.empty());
  EXPECT_EQ(q.front(), nullptr);
}

// Random inserts, erases and takes on a few thousand resources, checked after every step
// against a set ordered by sequence (tables grow, shrink when emptied and are rebuilt).
TEST_F(ResourceQueueTest, AgreesWithAnOrderedSetUnderRandomChanges) {
  auto rs = make(3000);
  struct BySequence {
    bool operator()(const QelResource* a, const QelResource* b) const { return a->getSequence() < b->getSequence(); }
  };
  std::set<QelResource*, BySequence> model;
  QelResourceQueue q;
  std::mt19937 rng(7);
  for (int step = 0; step < 60000; ++step) {
    QelResource* r = rs[rng() % rs.size()].get();
    switch (rng() % 4) {
      case 0:
      case 1: EXPECT_EQ(q.insert(r), model.insert(r).second); break;
      case 2: EXPECT_EQ(q.erase(r), model.erase(r) == 1); break;
      default:
        if (QelResource* f = q.front()) {
          ASSERT_EQ(f, *model.begin());
          q.erase(f);
          model.erase(f);
        } else {
          ASSERT_TRUE(model.empty());
        }
    }
    ASSERT_EQ(q.size(), model.size());
    ASSERT_EQ(q.contains(r), model.count(r) == 1);
    if (step % 7919 == 0) { ASSERT_EQ(q.inOrder(), std::vector<QelResource*>(model.begin(), model.end())); }
    if (step == 30000) {
      q.clear();
      model.clear();
    }
  }
}

// A resource that leaves while queued and a later one: the queue keeps only live members.
TEST_F(ResourceQueueTest, AResourceGoneWhileErasedLeavesNoTrace) {
  QelResourceQueue q;
  auto first = std::make_unique<PlainResource>();
  auto second = std::make_unique<PlainResource>();
  q.insert(second.get());
  q.insert(first.get());
  q.erase(first.get());
  first.reset();
  auto third = std::make_unique<PlainResource>();  // may reuse the freed address
  q.insert(third.get());
  EXPECT_EQ(q.front(), second.get());
  q.erase(second.get());
  EXPECT_EQ(q.front(), third.get());
  EXPECT_EQ(q.size(), 1u);
}

// Members on pages far apart (a lower page added in front of the first), and a resource
// destroyed while still queued: it is never handed out, and the queue drains to empty.
TEST_F(ResourceQueueTest, KeepsOrderAcrossPagesAndDropsAResourceGoneWhileQueued) {
  auto rs = make(20000);
  QelResourceQueue q;
  for (int i : {19999, 12000, 8191, 4096, 4095, 0}) EXPECT_TRUE(q.insert(rs[i].get()));
  EXPECT_TRUE(q.contains(rs[8191].get()));
  EXPECT_FALSE(q.contains(rs[8192].get()));
  EXPECT_EQ(q.inOrder(), (std::vector<QelResource*>{rs[0].get(), rs[4095].get(), rs[4096].get(), rs[8191].get(),
                                                    rs[12000].get(), rs[19999].get()}));
  rs[4096].reset();  // gone without leaving the queue
  std::vector<QelResource*> taken;
  while (QelResource* r = q.front()) {
    taken.push_back(r);
    EXPECT_TRUE(q.erase(r));
  }
  EXPECT_EQ(taken, (std::vector<QelResource*>{rs[0].get(), rs[4095].get(), rs[8191].get(), rs[12000].get(),
                                              rs[19999].get()}));
  EXPECT_TRUE(q.empty());
  EXPECT_TRUE(q.insert(rs[5].get()));  // reused after draining
  EXPECT_EQ(q.front(), rs[5].get());
}

// Membership of sequences before, inside, between and past the pages held, as the pages are
// added at either end and given back: a lookup must not read a page it has not got (one before
// the first one held wraps round to a large index) nor miss one it has.
TEST_F(ResourceQueueTest, MembershipAcrossThePageRangeAsItGrowsAndEmpties) {
  auto all = make(6 * 4096);
  // Indexed from the first resource whose sequence starts a page.
  const std::size_t base = (4096 - all[0]->getSequence() % 4096) % 4096;
  auto rs = [&](int i) -> std::unique_ptr<PlainResource>& { return all[base + std::size_t(i)]; };
  QelResourceQueue q;
  const std::vector<int> probes{0, 1, 4095, 4096, 4097, 8191, 8192, 12287, 12288, 16383, 16384, 5 * 4096 - 1};
  std::set<int> members;
  auto agrees = [&](const char* when) {
    for (int i : probes) EXPECT_EQ(q.contains(rs(i).get()), members.count(i) == 1) << when << " at " << i;
  };
  agrees("empty");
  // A middle page first, then pages added before it and after it, with a gap page between.
  for (int i : {8192, 8193, 0, 16384, 4095}) {
    EXPECT_TRUE(q.insert(rs(i).get()));
    members.insert(i);
    agrees("after an insert");
  }
  // Emptying a page at either end and in the middle, then the whole queue, and filling it again.
  for (int i : {0, 16384, 8192, 8193, 4095}) {
    EXPECT_TRUE(q.erase(rs(i).get()));
    members.erase(i);
    agrees("after an erase");
  }
  EXPECT_TRUE(q.empty());
  EXPECT_TRUE(q.insert(rs(12288).get()));
  members.insert(12288);
  agrees("filled again");
}

// Several indexes at once (as the resources of a structure): those taking the same names in the
// same order share one layout, one turning elsewhere branches off, and each agrees with a map
// through adds, changes, removals and releases (text, number and persistent mark of each).
// Keys come and go in random order over a table that grows and empties: every removal's
// backward shift must leave each remaining key reachable from its home slot, with its value.
TEST(HandleMapTest, AgreesWithAMapUnderRandomChanges) {
  QelPart::Structure part;
  QelPart::Request request;
  QelStructure structure;
  std::vector<QelImmStr> names;
  for (int i = 0; i < 700; ++i) names.emplace_back(("k" + std::to_string(i)).c_str(), structure.dictionary());
  using Handle = QelImmStr::Handle;
  QelHandleMap<std::vector<int>> map;
  std::map<Handle*, std::vector<int>> model;
  std::mt19937 rng(5);
  for (int step = 0; step < 80000; ++step) {
    // Phases of mostly adding, then mostly removing, so the table fills, grows and drains.
    const bool adding = (step / 10000) % 2 == 0 ? rng() % 4 != 0 : rng() % 4 == 0;
    Handle* h = names[rng() % names.size()].getHandle();
    if (adding) {
      map[h].push_back(step);
      model[h].push_back(step);
    } else {
      ASSERT_EQ(map.erase(h), model.erase(h) == 1);
    }
    ASSERT_EQ(map.size(), model.size());
    if (step % 97 == 0) {
      for (const QelImmStr& n : names) {
        const std::vector<int>* v = map.find(n.getHandle());
        const auto it = model.find(n.getHandle());
        ASSERT_EQ(v != nullptr, it != model.end());
        if (v) {
          ASSERT_EQ(*v, it->second);
        }
      }
    }
  }
  EXPECT_EQ(map.find(nullptr), nullptr);
  EXPECT_FALSE(map.erase(nullptr));
}

// The address set against a std::set under growth and draining, with a swap midway (the loop
// check swaps the set out and back in) and the members listed now and then.
TEST(AddressSetTest, AgreesWithASet) {
  std::vector<int> objects(900);
  QelAddressSet<int> set, other;
  std::set<int*> model, otherModel;
  std::mt19937 rng(11);
  for (int step = 0; step < 60000; ++step) {
    const bool adding = (step / 8000) % 2 == 0 ? rng() % 4 != 0 : rng() % 4 == 0;
    int* p = &objects[rng() % objects.size()];
    if (adding) {
      ASSERT_EQ(set.insert(p), model.insert(p).second);
    } else {
      ASSERT_EQ(set.erase(p), model.erase(p) == 1);
    }
    ASSERT_EQ(set.size(), model.size());
    if (step % 20011 == 0) {
      set.swap(other);
      model.swap(otherModel);
    }
    if (step % 89 == 0) {
      std::vector<int*> members = set.members();
      std::sort(members.begin(), members.end());
      ASSERT_EQ(members, std::vector<int*>(model.begin(), model.end()));
      for (int& o : objects) ASSERT_EQ(set.contains(&o), model.count(&o) == 1);
      ASSERT_EQ(other.size(), otherModel.size());
    }
  }
  EXPECT_FALSE(set.insert(nullptr));
  EXPECT_FALSE(set.contains(nullptr));
  EXPECT_FALSE(set.erase(nullptr));
}

TEST(VariableIndexTest, IndexesSharingLayoutsAgreeWithMaps) {
  QelPart::Structure part;
  QelPart::Request request;
  QelStructure structure;
  std::vector<QelImmStr> names;
  for (int i = 0; i < 300; ++i) names.emplace_back(("v" + std::to_string(i)).c_str(), structure.dictionary());
  auto key = [&](std::size_t k) { return names[k].getHandle(); };
  using Handle = QelImmStr::Handle;
  using Cell = QelVariableCell;
  auto same = [](const Cell& a, const Cell& b) { return a.text == b.text && a.number == b.number && a.mark == b.mark; };
  const std::size_t layoutsBefore = QelVariableLayout::numberOfLayouts();
  {
    constexpr int kIndexes = 6;
    std::vector<QelVariableIndex> indexes(kIndexes);
    std::vector<std::map<Handle*, Cell>> models(kIndexes);
    // One kind: the same 100 names in the same order; each index of it shares the first's layout.
    // The first grows its cells by a quarter; the later ones at once to where the first got.
    for (int x = 0; x < 3; ++x) {
      for (std::size_t k = 0; k < 100; ++k) {
        indexes[x].emplace(key(k), unsigned(k) + 1, key(k + 1));
        models[x][key(k)] = Cell{key(k + 1), unsigned(k) + 1, 0};
      }
    }
    EXPECT_TRUE(indexes[0].sharesLayoutWith(indexes[1]));
    EXPECT_TRUE(indexes[0].sharesLayoutWith(indexes[2]));
    EXPECT_LE(indexes[0].cellCount(), 100u * 5 / 4 + 8);
    EXPECT_LE(indexes[1].cellCount(), 104u);
    // Then every index takes random steps, index 3 and above over names in other orders.
    std::mt19937 rng(11);
    for (int step = 0; step < 60000; ++step) {
      const int x = int(rng() % kIndexes);
      auto& index = indexes[x];
      auto& model = models[x];
      if (rng() % 5000 == 0) {
        for (auto& [h, c] : model) index.erase(index.find(h));
        index.release();
        model.clear();
        ASSERT_EQ(index.cellCount(), 0u);
        continue;
      }
      const std::size_t k = x < 3 ? rng() % 120 : 299 - rng() % (60 * x - 120);
      Handle* h = key(k);
      const uint32_t at = index.find(h);
      ASSERT_EQ(at != QelVariableIndex::npos, model.count(h) == 1);
      if (at == QelVariableIndex::npos) {
        ASSERT_EQ(index.number(h), 0u);
        // A number alone, a text alone (number 0) or both.
        const unsigned number = unsigned(rng() % 3);
        Handle* text = number == 0 || rng() % 2 ? key(rng() % 300) : nullptr;
        const uint32_t mark = rng() % 2 ? uint32_t(rng()) | 1 : 0;
        const uint32_t added = index.emplace(h, number, text, mark);
        ASSERT_EQ(index.find(h), added);
        model[h] = Cell{text, number, mark};
      } else if (const unsigned r = rng() % 4; r == 0) {
        const unsigned number = unsigned(rng()) | 1;
        Handle* text = rng() % 2 ? key(rng() % 300) : nullptr;
        index.set(at, number, text);
        model[h].number = number;
        model[h].text = text;
      } else if (r == 1) {
        const uint32_t mark = uint32_t(rng());
        index.setMark(at, mark);
        model[h].mark = mark;
      } else {
        ASSERT_TRUE(same(index.at(at), model[h]));
        ASSERT_EQ(index.number(h), model[h].number);
        ASSERT_EQ(index.keyAt(at), h);
        index.erase(at);
        model.erase(h);
      }
      ASSERT_EQ(index.size(), model.size());
    }
    for (int x = 0; x < kIndexes; ++x) {
      std::map<Handle*, Cell> seen;
      indexes[x].forEach([&](Handle* h, uint32_t at) { seen[h] = indexes[x].at(at); });
      ASSERT_EQ(seen.size(), models[x].size());
      for (const auto& [h, c] : models[x]) EXPECT_TRUE(seen.count(h) && same(seen[h], c));
      const auto ordered = indexes[x].inTextOrder();
      ASSERT_EQ(ordered.size(), models[x].size());
      for (std::size_t i = 1; i < ordered.size(); ++i) EXPECT_TRUE(QelHandleTextLess()(ordered[i - 1].first, ordered[i].first));
      for (const auto& [h, c] : ordered) EXPECT_TRUE(same(c, models[x][h]));
      EXPECT_EQ(indexes[x].find(nullptr), QelVariableIndex::npos);
    }
  }
  // The layouts go with the last index on them.
  EXPECT_EQ(QelVariableLayout::numberOfLayouts(), layoutsBefore);
}

// Resources of a kind holding the same values keep no cells of their own: a name's first
// distinct values are shared cells of the layout, and only values past those are kept apart (a
// value set back to a shared one, or a variable gone and taken again, shares again).
TEST(VariableIndexTest, OnlyValuesPastTheSharedOnesAreKeptApart) {
  QelPart::Structure part;
  QelPart::Request request;
  QelStructure structure;
  std::vector<QelImmStr> names;
  for (int i = 0; i < 150; ++i) names.emplace_back(("w" + std::to_string(i)).c_str(), structure.dictionary());
  auto key = [&](int k) { return names[k].getHandle(); };
  constexpr unsigned kShared = QelVariableIndex::kSharedPerName;
  std::vector<QelVariableIndex> indexes(kShared + 3);
  for (auto& index : indexes) {
    for (int k = 0; k < 150; ++k) index.emplace(key(k), unsigned(k) + 1, k % 2 ? key(k) : nullptr);
  }
  auto own = [&] {
    std::size_t n = 0;
    for (const auto& index : indexes) n += index.cellCount();
    return n;
  };
  EXPECT_EQ(own(), 0u);
  // The first value of w130 and kShared - 1 others are shared; the last four stand apart.
  for (unsigned x = 0; x < indexes.size(); ++x) indexes[x].set(indexes[x].find(key(130)), 1000 + x, nullptr);
  EXPECT_EQ(own(), 4u);
  for (unsigned x = 0; x < indexes.size(); ++x) EXPECT_EQ(indexes[x].number(key(130)), 1000 + x);
  QelVariableIndex& last = indexes.back();
  last.set(last.find(key(130)), 131, nullptr);
  EXPECT_EQ(own(), 3u);
  EXPECT_EQ(last.number(key(130)), 131u);
  // A mark, a variable gone and taken again: the others keep what they had.
  last.setMark(last.find(key(3)), 9);
  last.erase(last.find(key(64)));
  EXPECT_EQ(last.find(key(64)), QelVariableIndex::npos);
  EXPECT_EQ(last.number(key(64)), 0u);
  EXPECT_EQ(indexes[0].number(key(64)), 65u);
  EXPECT_EQ(indexes[0].at(indexes[0].find(key(3))).mark, 0u);
  EXPECT_EQ(last.at(last.find(key(3))).mark, 9u);
  last.emplace(key(64), 65, nullptr);
  EXPECT_EQ(own(), 3u);
  EXPECT_EQ(last.size(), 150u);
}

// A resource turning onto a branch of its layout made before keeps what it held: a value the
// layout shared when the branch was made is the branch's too, and one it shared only later is
// found again on the branch, which may have given that cell's number to another value meanwhile.
TEST(VariableIndexTest, ResourcesTakingABranchLaterKeepTheirValues) {
  QelPart::Structure part;
  QelPart::Request request;
  QelStructure structure;
  std::vector<QelImmStr> names;
  for (const char* n : {"x0", "x1", "x2", "x3"}) names.emplace_back(n, structure.dictionary());
  auto key = [&](int k) { return names[k].getHandle(); };
  constexpr int kIndexes = 6;
  std::vector<QelVariableIndex> indexes(kIndexes);
  // Each index: its value of x0 on the layout x0, x1; then x2 (the branch) or x1.
  const struct {
    unsigned x0;  // first
    int next;     // then this name, of value 7
    unsigned later;  // then x0 set to this on the branch (0: not)
  } kSteps[] = {
      {1, 1, 0},  // the layout x0, x1 (x0's first shared value: 1)
      {1, 2, 3},  // the branch x0, x2, made with x0's value 1; on it, x0 takes 3 as its second
      {2, 1, 0},  // x0's second value on the layout: 2, after the branch was made
      {2, 2, 0},  // onto the branch holding 2: not the branch's second value (3)
      {1, 2, 0},  // onto the branch holding 1, the value the branch was made with
      {4, 2, 0},  // onto the branch holding a value it never had
  };
  for (int x = 0; x < kIndexes; ++x) {
    indexes[x].emplace(key(0), kSteps[x].x0, nullptr);
    indexes[x].emplace(key(kSteps[x].next), 7, nullptr);
    if (kSteps[x].later) indexes[x].set(indexes[x].find(key(0)), kSteps[x].later, nullptr);
    // A name past the branching, so every index goes on.
    indexes[x].emplace(key(3), unsigned(x) + 10, nullptr);
  }
  EXPECT_TRUE(indexes[0].sharesLayoutWith(indexes[2]));
  for (int x : {3, 4, 5}) EXPECT_TRUE(indexes[1].sharesLayoutWith(indexes[x])) << x;
  for (int x = 0; x < kIndexes; ++x) {
    const unsigned x0 = kSteps[x].later ? kSteps[x].later : kSteps[x].x0;
    EXPECT_EQ(indexes[x].number(key(0)), x0) << x;
    EXPECT_EQ(indexes[x].number(key(kSteps[x].next)), 7u) << x;
    EXPECT_EQ(indexes[x].number(key(3)), unsigned(x) + 10) << x;
    EXPECT_EQ(indexes[x].cellCount(), 0u) << x;
  }
}

// A resource whose values no shared cell holds keeps them all apart, past what 8-bit codes name:
// its codes widen on the way (a name being added among them) and every value stays where it was;
// values shared again and names taken again are kept as before.
TEST(VariableIndexTest, OwnCellsPastEightBitCodesKeepEveryValue) {
  QelPart::Structure part;
  QelPart::Request request;
  QelStructure structure;
  constexpr int kNames = 400;
  std::vector<QelImmStr> names;
  for (int i = 0; i < kNames; ++i) names.emplace_back(("o" + std::to_string(i)).c_str(), structure.dictionary());
  auto key = [&](int k) { return names[k].getHandle(); };
  constexpr unsigned kShared = QelVariableIndex::kSharedPerName;
  std::vector<QelVariableIndex> indexes(kShared + 1);
  // The first kShared indexes take every name's shared cells; the last holds other values.
  for (unsigned x = 0; x <= kShared; ++x) {
    for (int k = 0; k < kNames; ++k) indexes[x].emplace(key(k), 1000 * x + unsigned(k) + 1, k % 3 ? key(k) : nullptr);
  }
  QelVariableIndex& last = indexes.back();
  EXPECT_EQ(last.cellCount(), std::size_t(kNames));
  std::map<int, unsigned> model;
  for (int k = 0; k < kNames; ++k) model[k] = 1000 * kShared + unsigned(k) + 1;
  auto check = [&](const char* when) {
    ASSERT_EQ(last.size(), model.size()) << when;
    for (int k = 0; k < kNames; ++k) {
      const uint32_t at = last.find(key(k));
      ASSERT_EQ(at != QelVariableIndex::npos, model.count(k) == 1) << when << " " << k;
      if (at == QelVariableIndex::npos) continue;
      EXPECT_EQ(last.at(at).number, model[k]) << when << " " << k;
      EXPECT_EQ(last.at(at).text, k % 3 ? key(k) : nullptr) << when << " " << k;
      EXPECT_EQ(last.keyAt(at), key(k));
    }
    for (unsigned x = 0; x < kShared; ++x) EXPECT_EQ(indexes[x].number(key(kNames - 1)), 1000 * x + kNames) << when;
  };
  check("apart");
  // Every third value back to a shared one, every seventh name gone, then taken again.
  for (int k = 0; k < kNames; k += 3) {
    last.set(last.find(key(k)), unsigned(k) + 1, k % 3 ? key(k) : nullptr);
    model[k] = unsigned(k) + 1;
  }
  for (int k = 1; k < kNames; k += 7) {
    last.erase(last.find(key(k)));
    model.erase(k);
  }
  check("shared and gone");
  EXPECT_LT(last.cellCount(), std::size_t(kNames) * 3 / 4);  // the values shared again gave theirs back
  for (int k = 1; k < kNames; k += 7) {
    last.emplace(key(k), 7 + unsigned(k), k % 3 ? key(k) : nullptr);
    model[k] = 7 + unsigned(k);
  }
  check("taken again");
}

// A resource taking ever new names, a few at a time, keeps cells and layouts in proportion to
// the variables it holds, not to the names it ever had; what it holds survives the compactions.
TEST(VariableIndexTest, EverNewNamesLeaveNoTrail) {
  QelPart::Structure part;
  QelPart::Request request;
  QelStructure structure;
  const std::size_t layoutsBefore = QelVariableLayout::numberOfLayouts();
  QelVariableIndex index;
  // Every name stays interned (its address is not given to the next one).
  std::vector<QelImmStr> names;
  for (int i = 0; i < 5000; ++i) names.emplace_back(("n" + std::to_string(i)).c_str(), structure.dictionary());
  for (int i = 0; i < 5000; ++i) {
    index.emplace(names[i].getHandle(), unsigned(i) + 1, names[i / 2].getHandle(), uint32_t(i));
    if (i >= 4) index.erase(index.find(names[i - 4].getHandle()));
    ASSERT_EQ(index.size(), std::size_t(std::min(i + 1, 4)));
    ASSERT_LE(index.cellCount(), 48u);
    ASSERT_LE(QelVariableLayout::numberOfLayouts(), layoutsBefore + 2);
  }
  for (int i = 4996; i < 5000; ++i) {
    const uint32_t at = index.find(names[i].getHandle());
    ASSERT_NE(at, QelVariableIndex::npos);
    EXPECT_EQ(index.at(at).number, unsigned(i) + 1);
    EXPECT_EQ(index.at(at).text, names[i / 2].getHandle());
    EXPECT_EQ(index.at(at).mark, uint32_t(i));
  }
  EXPECT_EQ(index.find(names[4995].getHandle()), QelVariableIndex::npos);
}

}  // namespace
