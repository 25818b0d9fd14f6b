/*
 * Climbs from the first leaf of a saved tree to its root and descends into the other subtrees of
 * each parent on the way, throwing at the first mismatch. Each node passes through one visit step,
 * which resolves it, bounds its element count and adds to per-scope totals. The totals are
 * compared with the descriptor last, when the whole tree has been walked.
 */
#include "engine/store/qel_persistent_tree_check.h"

#include <cstring>
#include <unordered_set>

#include "engine/store/qel_persistent_media.h"

namespace QelPersistent {

namespace {

// Far above any real tree (an order of 32 reaches 2^32 elements in 7 levels).
constexpr int MAX_ROOT_LEVEL = 24;

class TreeChecker {
 public:
  TreeChecker(const QelBTree::Ops& ops, ResolveNodeFunc resolve, void* param)
      : iv_ops(ops), iv_resolve(resolve), iv_param(param) {}

  void run(const QelBTree::Descriptor& d) {
    const int rootLevel = d.nRootLevel;
    // The upper limit also bounds the recursion depth of child().
    if (rootLevel < 0 || rootLevel > MAX_ROOT_LEVEL) fail("tree level");
    QelBTree::Node* cur = visit(d.pFirstNode, 0);
    for (int level = 1; level <= rootLevel; ++level) {
      // The climb must follow the leftmost spine. Child 0 of each parent is then the subtree
      // already walked, so the loop below starts at 1.
      if (cur->nChild != 0 || cur->nNumOfElems < 1) fail("tree spine");
      QelBTree::Node* parent = visit(cur->pParent, level);
      if (parent->nNumOfElems < 1) fail("tree node");
      for (int i = 1; i <= parent->nNumOfElems; ++i) child(parent, i, level - 1);
      cur = parent;
    }
    if (cur->nChild != rootLevel) fail("tree root");
    for (int s = QelBTree::INNER; s <= QelBTree::OUTER; ++s) {
      if (iv_uNodes[s] != d.uNumOfNodes[s] || iv_uElems[s] != d.uNumOfElems[s]) fail("tree counts");
    }
  }

 private:
  [[noreturn]] static void fail(const char* what) {
    throw Storage::MediaAccess::LoadError(QelDataVector::rsnPersistentStateImagePartIsNotValid, what);
  }

  QelBTree::Node* visit(QelBTree::Node* stored, int level) {
    const int scope = level > 0 ? QelBTree::INNER : QelBTree::OUTER;
    QelBTree::Node* n = iv_resolve(stored, scope, iv_param);
    // The set holds resolved addresses, so a shared subtree or a cycle ends the walk at its second
    // visit.
    if (n == nullptr || !iv_seen.insert(n).second) fail("tree node reference");
    if (n->nNumOfElems < 0 || n->nNumOfElems > iv_ops.nOrder[scope]) fail("tree node size");
    ++iv_uNodes[scope];
    iv_uElems[scope] += unsigned(n->nNumOfElems);
    return n;
  }

  QelBTree::Node* link(QelBTree::Node* n, int i) const {
    QelBTree::Node* l;
    std::memcpy(&l, reinterpret_cast<char*>(n) + iv_ops.nLinkOffset + i * QelBTree::LINK_SIZE, sizeof l);
    return l;
  }

  // Child i of an inner node, and its subtree in pre-order.
  void child(QelBTree::Node* parent, int i, int level) {
    QelBTree::Node* c = visit(link(parent, i), level);
    if (c->nChild != i || c->nNumOfElems < 1) fail("tree child");
    if (level == 0) return;
    // An inner node with 3 elements has 4 links, 0 to 3.
    for (int k = 0; k <= c->nNumOfElems; ++k) child(c, k, level - 1);
  }

  const QelBTree::Ops& iv_ops;
  ResolveNodeFunc iv_resolve;
  void* iv_param;
  std::unordered_set<QelBTree::Node*> iv_seen;
  unsigned iv_uNodes[2] = {0, 0};
  unsigned iv_uElems[2] = {0, 0};
};

}  // namespace

void checkStoredTree(const QelBTree::Ops& ops, const QelBTree::Descriptor& descriptor,
                     ResolveNodeFunc resolve, void* param) {
  TreeChecker(ops, resolve, param).run(descriptor);
}

}  // namespace QelPersistent
