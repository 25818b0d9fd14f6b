// Test support: structural check of a QelBTree and shape helpers.
// checkTree verifies ordering, fill bounds, parent links and indexes, leaf depth, edge nodes,
// counters, and that cursor walks forward and back agree with the in-order sequence.
#pragma once

#include <cstdint>
#include <cstring>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/base/qel_btree.h"

namespace qel_test {

// Reads the sort key of an element slot (word elements by default).
using KeyOf = std::function<std::uint64_t(const void*)>;

// Copies the bytes instead of casting, so the slot needs no particular alignment; keys compare as
// unsigned 64-bit values.
inline std::uint64_t wordKey(const void* p) {
  std::uint64_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// What one pass over the tree gathers; the two-entry arrays are indexed by scope, QelBTree::INNER
// or QelBTree::OUTER.
struct TreeFacts {
  std::vector<std::uint64_t> inOrder;
  std::vector<int> leafCounts;  // left to right
  unsigned elems[2] = {0, 0};
  unsigned nodes[2] = {0, 0};
};

// Walks the nodes once by their links, then holds the tree's own counters, edge nodes and cursors
// against what that walk found. It keeps a reference, so the tree must outlive the checker and
// stay unchanged during a check.
class TreeChecker {
 public:
  TreeChecker(const QelBTree& t, KeyOf key) : t_(t), key_(std::move(key)) {}

  // Returns "" when sound, else the first fault found.
  std::string check(TreeFacts* facts = nullptr) {
    TreeFacts f;
    QelBTree::Node* root = t_.edgeNode(QelBTree::ROOT);
    // In the root nChild holds the tree's level, 0 for a lone leaf; in other nodes it is the index
    // in the parent, so visit is handed the level instead of reading it.
    const int rootLevel = root->nChild;
    if (root->pParent != nullptr) return "root has a parent";
    if (rootLevel < 0) return "negative root level";
    if (rootLevel > 0 && root->nNumOfElems < 1) return "empty inner root";
    firstLeaf_ = lastLeaf_ = nullptr;
    std::string err = visit(root, rootLevel, true, f);
    if (!err.empty()) return err;
    for (size_t i = 1; i < f.inOrder.size(); ++i) {
      // Strictly ascending, so equal keys count as a fault too.
      if (!(f.inOrder[i - 1] < f.inOrder[i])) return "in-order not ascending at " + std::to_string(i);
    }
    for (int s = 0; s < 2; ++s) {
      if (f.elems[s] != t_.numberOfElementsIn(s)) return "element counter of scope " + std::to_string(s);
      if (f.nodes[s] != t_.numberOfNodes(s)) return "node counter of scope " + std::to_string(s);
    }
    if (firstLeaf_ != t_.edgeNode(QelBTree::FIRST)) return "FIRST is not the leftmost leaf";
    if (lastLeaf_ != t_.edgeNode(QelBTree::LAST)) return "LAST is not the rightmost leaf";
    if (f.inOrder.empty() != t_.isEmpty()) return "isEmpty disagrees";
    err = checkWalks(f.inOrder);
    if (!err.empty()) return err;
    // Filled in only for a sound tree; after a fault the caller's facts stay untouched.
    if (facts) *facts = f;
    return "";
  }

 private:
  std::string visit(QelBTree::Node* n, int level, bool isRoot, TreeFacts& f) {
    const int scope = level > 0 ? QelBTree::INNER : QelBTree::OUTER;
    const int order = t_.ops().nOrder[scope];
    const int count = n->nNumOfElems;
    if (count > order) return "node over its order";
    // One element is the least allowed here, so sparsely filled nodes pass.
    if (!isRoot && count < 1) return "empty node below the root";
    ++f.nodes[scope];
    f.elems[scope] += count;
    if (level == 0) {
      if (!firstLeaf_) firstLeaf_ = n;
      lastLeaf_ = n;
      f.leafCounts.push_back(count);
      for (int i = 0; i < count; ++i) f.inOrder.push_back(key_(t_.elem(n, i)));
      return "";
    }
    // A node with n elements has n + 1 children. With two elements the order is child 0, element
    // 0, child 1, element 1, child 2, which yields the keys in order.
    for (int i = 0; i <= count; ++i) {
      QelBTree::Node* c = t_.link(n, i);
      if (c->pParent != n) return "child's parent link is wrong";
      if (c->nChild != i) return "child's index is wrong";
      std::string err = visit(c, level - 1, false, f);
      if (!err.empty()) return err;
      if (i < count) f.inOrder.push_back(key_(t_.elem(n, i)));
    }
    return "";
  }

  std::string checkWalks(const std::vector<std::uint64_t>& want) {
    QelBTree::Cursor c(t_);
    std::vector<std::uint64_t> got;
    for (bool ok = c.setToFirst(); ok; ok = c.setToNext()) {
      // Stops a walk that loops: with 3 keys wanted, a fourth is still taken and the next step
      // gives up.
      if (got.size() > want.size()) return "forward walk does not end";
      got.push_back(key_(c.element()));
    }
    if (c.isValid()) return "forward walk ends valid";
    if (got != want) return "forward walk differs from in-order";
    got.clear();
    for (bool ok = c.setToLast(); ok; ok = c.setToPrev()) {
      if (got.size() > want.size()) return "backward walk does not end";
      got.insert(got.begin(), key_(c.element()));
    }
    if (c.isValid()) return "backward walk ends valid";
    if (got != want) return "backward walk differs from in-order";
    return "";
  }

  const QelBTree& t_;
  KeyOf key_;
  QelBTree::Node* firstLeaf_ = nullptr;
  QelBTree::Node* lastLeaf_ = nullptr;
};

// A fault fails the test without ending it, and the facts returned are then empty.
inline TreeFacts expectSound(const QelBTree& t, KeyOf key = wordKey) {
  TreeFacts f;
  std::string err = TreeChecker(t, std::move(key)).check(&f);
  EXPECT_EQ(err, "");
  return f;
}

}  // namespace qel_test
