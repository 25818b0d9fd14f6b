// The evaluation queue (creation order, membership) and the variable index (lookups across
// growth and backward-shift deletion), each against a plain ordered model under random changes.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <vector>

#include "engine/core/qel_structure.h"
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

TEST(VariableIndexTest, AgreesWithAMapAcrossGrowthAndDeletion) {
  QelPart::Structure part;
  QelPart::Request request;
  QelStructure structure;
  std::vector<QelImmStr> names;
  for (int i = 0; i < 400; ++i) names.emplace_back(("v" + std::to_string(i)).c_str(), structure.dictionary());
  QelVariableIndex<int> index;
  std::map<QelImmStr::Handle*, int*> model;
  std::vector<int> values(names.size());
  std::mt19937 rng(11);
  std::size_t peak = 0, slotsAtChurn = 0;
  for (int step = 0; step < 40000; ++step) {
    if (step == 20000) slotsAtChurn = index.slotCount();
    const std::size_t k = rng() % (step < 20000 ? names.size() : 60);
    QelImmStr::Handle* key = names[k].getHandle();
    auto it = index.find(key);
    ASSERT_EQ(it != index.end(), model.count(key) == 1);
    if (it == index.end()) {
      index.emplace(key, &values[k], unsigned(k) + 1);
      model[key] = &values[k];
    } else {
      ASSERT_EQ(index.valueAt(it), model[key]);
      ASSERT_EQ(index.number(key), unsigned(k) + 1);  // the number moved with its slot
      index.erase(it);
      model.erase(key);
    }
    ASSERT_EQ(index.size(), model.size());
    // The table is never much larger than the most entries it held: growth by a quarter.
    peak = std::max(peak, model.size());
    ASSERT_LE(index.slotCount(), std::max<std::size_t>(64, peak * 16 / 13 * 5 / 4 + 16));
  }
  // Erasing and adding among fewer keys reuses the value cells given back: no growth.
  EXPECT_EQ(index.slotCount(), slotsAtChurn);
  for (auto& [key, value] : model) {
    auto it = index.find(key);
    ASSERT_NE(it, index.end());
    EXPECT_EQ(index.valueAt(it), value);
  }
  const auto ordered = index.inTextOrder();
  ASSERT_EQ(ordered.size(), model.size());
  for (std::size_t i = 1; i < ordered.size(); ++i) EXPECT_TRUE(QelHandleTextLess()(ordered[i - 1].first, ordered[i].first));
  EXPECT_EQ(index.find(nullptr), index.end());
  // Emptied and released, the index starts again from a small table.
  for (auto& [key, value] : model) index.erase(index.find(key));
  index.release();
  EXPECT_EQ(index.slotCount(), 0u);
  EXPECT_EQ(index.find(names[0].getHandle()), index.end());
  index.emplace(names[0].getHandle(), &values[0], 7);
  EXPECT_EQ(index.number(names[0].getHandle()), 7u);
  EXPECT_EQ(index.value(names[0].getHandle()), &values[0]);
  EXPECT_LE(index.slotCount(), 16u);
}

}  // namespace
