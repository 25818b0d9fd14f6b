#include "engine/base/qel_small_ptr_set.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <utility>
#include <vector>

#include "engine/base/qel_mem_part.h"

namespace {

// Objects carry their key: the address of a number, ordered by the number, highest first (the set
// must walk in its Less order, not by address). Two objects share each key, so that taking out
// the one not held is seen.
struct Item {
  const int* key;
};
struct KeyOfItem {
  const int* operator()(const Item* i) const { return i->key; }
};
struct ByValueDown {
  bool operator()(const int* a, const int* b) const { return *a > *b; }
};
using Set = QelSmallPtrSet<Item, KeyOfItem, ByValueDown, QelPart::Structure>;
using Model = std::map<const int*, Item*, ByValueDown>;

int gKeys[64];
Item gItems[2][64];

class SmallPtrSetTest : public ::testing::Test {
 protected:
  SmallPtrSetTest() {
    for (int i = 0; i < 64; ++i) {
      gKeys[i] = (i * 37) % 64;  // values 0..63, addresses in another order
      gItems[0][i].key = gItems[1][i].key = &gKeys[i];
    }
  }
  static void expectSame(const Set& set, const Model& model) {
    ASSERT_EQ(set.size(), model.size());
    ASSERT_EQ(set.empty(), model.empty());
    ASSERT_EQ(set.front(), model.empty() ? nullptr : model.begin()->second);
    std::vector<std::pair<const int*, Item*>> walked, expected(model.begin(), model.end());
    for (const auto& [k, o] : set) walked.emplace_back(k, o);
    ASSERT_EQ(walked, expected);
    // A block apart while more than one object is held, none once empty.
    if (model.size() > 1) {
      ASSERT_TRUE(set.isSpread());
    } else if (model.empty()) {
      ASSERT_FALSE(set.isSpread());
    }
  }
};

// A few objects sit in an array (added in any order, walked in order), one more than the array
// holds makes a tree, the tree stays while objects are taken out until none is left; a second
// object of a key is refused, and taking it out changes nothing.
TEST_F(SmallPtrSetTest, AFewObjectsAreAnArrayAndManyATree) {
  Set set;
  Model model;
  const int most = int(Set::kMostInArray);
  for (int i = 0; i <= most; ++i) {
    const int k = (i * 7) % 64;
    ASSERT_TRUE(set.emplace(&gItems[0][k]));
    model.emplace(&gKeys[k], &gItems[0][k]);
    ASSERT_FALSE(set.emplace(&gItems[1][k])) << "an object of the key there stays";
    ASSERT_FALSE(set.erase(&gItems[1][k]));
    ASSERT_NO_FATAL_FAILURE(expectSame(set, model));
    ASSERT_EQ(set.isTree(), i == most) << i;
  }
  while (!model.empty()) {
    ASSERT_TRUE(set.erase(model.begin()->second));
    model.erase(model.begin());
    ASSERT_NO_FATAL_FAILURE(expectSame(set, model));
    ASSERT_EQ(set.isTree(), !model.empty());
  }
  ASSERT_FALSE(set.isSpread());
}

TEST_F(SmallPtrSetTest, RandomStepsAgreeWithAMap) {
  for (const unsigned seed : {5u, 11u, 23u}) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(seed);
    Set set;
    Model model;
    for (int step = 0; step < 20000; ++step) {
      // Mostly one or two objects, now and then many (a node's links).
      const int range = step % 2000 < 1500 ? 3 : 64;
      const int k = int(rng() % range);
      Item* item = &gItems[rng() % 2][k];
      switch (rng() % 4) {
        case 0:
          ASSERT_EQ(set.emplace(item), model.emplace(item->key, item).second);
          break;
        case 1: {
          // The place of the key, then the object added there when none was found.
          const Set::Place at = set.place(item->key);
          auto held = model.find(item->key);
          ASSERT_EQ(at.found, held == model.end() ? nullptr : held->second);
          if (!at.found) {
            set.emplaceAt(at, item);
            model.emplace(item->key, item);
          }
          break;
        }
        case 2: {
          auto it = model.find(item->key);
          const bool held = it != model.end() && it->second == item;
          ASSERT_EQ(set.erase(item), held);
          if (held) model.erase(it);
          break;
        }
        default: {
          auto it = set.upper_bound(item->key);
          auto expected = model.upper_bound(item->key);
          ASSERT_EQ(it == set.end(), expected == model.end());
          if (expected != model.end()) {
            ASSERT_EQ(it->first, expected->first);
            ASSERT_EQ(it->second, expected->second);
          }
          auto found = model.find(item->key);
          ASSERT_EQ(set.locate(item->key), found == model.end() ? nullptr : found->second);
          break;
        }
      }
      if (step % 97 == 0) {
        ASSERT_NO_FATAL_FAILURE(expectSame(set, model));
      }
    }
    ASSERT_NO_FATAL_FAILURE(expectSame(set, model));
  }
}

// A walk that takes out or adds objects as it goes continues by key from the one it visited, and
// so sees every object held from start to end once, in order (a relationship's walk of its links).
TEST_F(SmallPtrSetTest, AWalkByKeyThroughChangesSeesEachObjectOnce) {
  for (const int n : {1, 2, 5, 16, 17, 40}) {
    SCOPED_TRACE("objects " + std::to_string(n));
    Set set;
    for (int i = 0; i < n; ++i) set.emplace(&gItems[0][i]);
    std::vector<int> seen;
    for (auto it = set.begin(); it != set.end();) {
      const int* key = it->first;
      seen.push_back(*key);
      set.erase(it->second);                                   // the visited one goes,
      if (*key % 3 == 0) set.emplace(&gItems[0][40 + *key % 24]);  // now and then one comes
      it = set.upper_bound(key);
    }
    for (std::size_t i = 1; i < seen.size(); ++i) ASSERT_GT(seen[i - 1], seen[i]);
    for (int i = 0; i < n; ++i) ASSERT_NE(std::find(seen.begin(), seen.end(), gKeys[i]), seen.end()) << i;
  }
}

}  // namespace
