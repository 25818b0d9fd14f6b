#include "engine/base/qel_small_map.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <utility>
#include <vector>

namespace {

// Keys are addresses in one array, ordered by the value they point to, highest first: the map
// must walk in its Less order, not by address.
struct ByValueDown {
  bool operator()(const int* a, const int* b) const { return *a > *b; }
};
using Small = QelSmallMap<const int*, int, ByValueDown>;
using Model = std::map<const int*, int, ByValueDown>;

int kKeys[64];

void expectSame(const Small& small, const Model& model) {
  ASSERT_EQ(small.size(), model.size());
  ASSERT_EQ(small.empty(), model.empty());
  std::vector<std::pair<const int*, int>> walked, expected(model.begin(), model.end());
  for (const auto& [k, v] : small) walked.emplace_back(k, v);
  ASSERT_EQ(walked, expected);
  // A tree while more than one entry is held, none once empty.
  if (model.size() > 1) {
    ASSERT_TRUE(small.isSpread());
  } else if (model.empty()) {
    ASSERT_FALSE(small.isSpread());
  }
}

class SmallMapTest : public ::testing::Test {
 protected:
  SmallMapTest() {
    for (int i = 0; i < 64; ++i) kKeys[i] = (i * 37) % 64;  // values 0..63, addresses in another order
  }
};

// Steps: +k adds key k with value k*10 (again: keeps the first value), -k erases key k (when
// present), through the moves between the entry inside and the tree.
TEST_F(SmallMapTest, StepsAgreeWithAMap) {
  const std::vector<std::vector<int>> cases = {
      {+1, -1, +2},                    // one in, out, another in
      {+1, +1, +2, -1, -2, +3},        // a duplicate keeps its value; back to empty, then one inside
      {+5, +3, +9, -3, -9, -5, +7},    // tree emptied entry by entry, then one inside again
      {+4, +6, -6, +8, -4, -8},        // a tree down to one entry stays a tree until empty
      {+2, -7, -2, -2},                // erasing what is not there changes nothing
  };
  for (std::size_t c = 0; c < cases.size(); ++c) {
    SCOPED_TRACE("case " + std::to_string(c));
    Small small;
    Model model;
    for (int step : cases[c]) {
      const int* key = &kKeys[step > 0 ? step : -step];
      if (step > 0) {
        ASSERT_EQ(small.emplace(key, step * 10 + int(small.size())), model.emplace(key, step * 10 + int(model.size())).second);
      } else {
        auto it = small.find(key);
        ASSERT_EQ(it != small.end(), model.count(key) == 1);
        if (it != small.end()) {
          ASSERT_EQ(it->first, key);
          small.erase(it);
          model.erase(key);
        }
      }
      expectSame(small, model);
    }
  }
}

// A few entries sit in an array (added in any order, walked in order), one more than the array
// holds makes a tree, and the tree stays while entries are erased until none is left.
TEST_F(SmallMapTest, AFewEntriesAreAnArrayAndManyATree) {
  Small small;
  Model model;
  const int most = int(Small::kMostInArray);
  for (int i = 0; i <= most; ++i) {
    const int* key = &kKeys[(i * 7) % 64];
    ASSERT_TRUE(small.emplace(key, i));
    model.emplace(key, i);
    ASSERT_FALSE(small.emplace(key, -1)) << "a key there keeps its value";
    expectSame(small, model);
    ASSERT_EQ(small.isTree(), i == most) << i;
  }
  while (!model.empty()) {
    small.erase(small.find(model.begin()->first));
    model.erase(model.begin());
    expectSame(small, model);
    ASSERT_EQ(small.isTree(), !model.empty());
  }
  ASSERT_FALSE(small.isSpread());
}

TEST_F(SmallMapTest, RandomStepsAgreeWithAMap) {
  std::mt19937 rng(5);
  Small small;
  Model model;
  for (int step = 0; step < 20000; ++step) {
    // Mostly one or two entries, now and then many (a node's links).
    const int range = step % 2000 < 1500 ? 3 : 64;
    const int* key = &kKeys[rng() % range];
    switch (rng() % 4) {
      case 0:
      case 1:
        ASSERT_EQ(small.emplace(key, step), model.emplace(key, step).second);
        break;
      case 2: {
        auto it = small.find(key);
        ASSERT_EQ(it != small.end(), model.count(key) == 1);
        if (it != small.end()) {
          ASSERT_EQ(it->second, model[key]);
          small.erase(it);
          model.erase(key);
        }
        break;
      }
      default: {
        auto it = small.upper_bound(key);
        auto expected = model.upper_bound(key);
        ASSERT_EQ(it == small.end(), expected == model.end());
        if (expected != model.end()) {
          ASSERT_EQ(it->first, expected->first);
        }
        const Small& view = small;
        ASSERT_EQ(view.find(key) == view.end(), model.count(key) == 0);
        break;
      }
    }
    if (step % 97 == 0) expectSame(small, model);
  }
  expectSame(small, model);
}

}  // namespace
