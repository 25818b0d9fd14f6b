/*
 * Sets up, tears down, walks and reloads the tree, and moves cursors through it in key order. The
 * edge pointers (first leaf, last leaf, root) are the entry points, and the tree's height is read
 * from the root's nChild. Everything else moves by pParent and nChild upward and by the links
 * downward, without a stack, so these must agree at every step. One walk serves both allNodesDo
 * and loading from a descriptor; its visitor decides how a reference is resolved.
 */
#include "engine/base/qel_btree.h"

// ---------------------------------------------------------------------------------------------
// Construction, set-up and tear-down

QelBTree::QelBTree(const Ops& ops) : iv_ops(&ops), iv_pEdgeNode{}, iv_uNumOfElems{}, iv_uNumOfNodes{} {
  setup(true);
}

QelBTree::QelBTree(const Ops& ops, const Descriptor* pDescriptor)
    : iv_ops(&ops), iv_pEdgeNode{}, iv_uNumOfElems{}, iv_uNumOfNodes{} {
  setupFromDescriptor(pDescriptor);
}

void QelBTree::setup(bool fNewRoot) {
  // The counts are cleared before allocNode, which counts the new leaf itself; a kept root is not
  // allocated again, so its 1 is set by hand.
  iv_uNumOfElems[INNER] = iv_uNumOfElems[OUTER] = 0;
  iv_uNumOfNodes[INNER] = iv_uNumOfNodes[OUTER] = 0;
  Node* n;
  if (fNewRoot) {
    n = allocNode(OUTER);
  } else {
    n = iv_pEdgeNode[ROOT];
    iv_uNumOfNodes[OUTER] = 1;
  }
  // The root's nChild is the root level, so 0 also marks this root as a leaf.
  n->nChild = 0;
  n->pParent = nullptr;
  n->nNumOfElems = 0;
  iv_pEdgeNode[FIRST] = iv_pEdgeNode[LAST] = iv_pEdgeNode[ROOT] = n;
}

void QelBTree::cleanup(bool fDeleteRoot) {
  const int nRootLevel = rootLevel();
  Node* n = iv_pEdgeNode[FIRST];
  int level = 0;
  // Post-order: a node goes when the walk leaves it upward.
  while (level < nRootLevel) {
    // Parent and index are read first, because the node may be gone after freeNode.
    Node* p = n->pParent;
    int c = n->nChild;
    freeNode(n, level > 0 ? INNER : OUTER);
    if (c < p->nNumOfElems) {
      n = link(p, c + 1);
      while (level > 0) {
        n = link(n, 0);
        --level;
      }
    } else {
      n = p;
      ++level;
    }
  }
  if (fDeleteRoot) {
    freeNode(n, nRootLevel > 0 ? INNER : OUTER);
  } else if (nRootLevel > 0) {
    // An inner root cannot become the empty leaf, so it is released and a leaf allocated; a leaf
    // root is reused in place.
    freeNode(n, INNER);
    setup(true);
  } else {
    setup(false);
  }
}

// The walk of allNodesDo, shared with the set-up from a descriptor. The visitor resolves the
// parent of a left-spine node (parentOf) and a child link (childOf), and visits each node once.
template <class Visitor>
int QelBTree::walk(Node* pFirst, int nRootLevel, Visitor& visitor) {
  // d is the level of n, and up the lowest left-spine level not yet visited. With a root over two
  // leaves the order is leaf 0, root, leaf 1; the climb from leaf 1 then finds c equal to the
  // root's one element, goes on, and ends at d == nRootLevel.
  int d = 0;
  int up = 1;
  Node* n = pFirst;
  if (!visitor.visit(n, OUTER)) return 0;
  for (;;) {
    if (d == nRootLevel) return visitor.done(n);
    ++d;
    int c = n->nChild;
    int from;
    // A first child of a later subtree also has c == 0, but its parent was visited on the way
    // down; only at d == up is the parent new. Link 1 then exists, since an inner node holds at
    // least one element.
    if (c == 0 && d == up) {
      n = visitor.parentOf(n);
      if (!visitor.visit(n, INNER)) return 0;
      ++up;
      from = 0;
    } else {
      n = n->pParent;
      if (c == n->nNumOfElems) continue;
      from = c;
    }
    n = visitor.childOf(n, from + 1, --d);
    if (!visitor.visit(n, d > 0 ? INNER : OUTER)) return 0;
    while (d > 0) {
      n = visitor.childOf(n, 0, --d);
      if (!visitor.visit(n, d > 0 ? INNER : OUTER)) return 0;
    }
  }
}

namespace {

struct IterVisitor {
  QelBTree* tree;
  QelBTree::IterFunc func;
  void* param;
  int visit(QelBTree::Node* n, int scope) { return func(n, scope, param, tree); }
  QelBTree::Node* parentOf(QelBTree::Node* n) { return n->pParent; }
  QelBTree::Node* childOf(QelBTree::Node* n, int i, int) { return tree->link(n, i); }
  int done(QelBTree::Node*) { return 1; }
};

}  // namespace

// The walk reads the node's nChild, pParent and links after the callback returns, so the callback
// must not free or move it.
int QelBTree::allNodesDo(IterFunc iterFunc, void* pParam) {
  IterVisitor v{this, iterFunc, pParam};
  return walk(iv_pEdgeNode[FIRST], rootLevel(), v);
}

// Loads each node once through the load hook of its scope and stores the live reference back
// where the stored one was.
struct QelBTreeLoadVisitor {
  QelBTree* tree;
  QelBTree::Node** edges;
  int visit(QelBTree::Node* n, int scope) {
    // Leaves are visited from left to right, so the last one stored here is the tree's last leaf.
    if (scope == QelBTree::OUTER) edges[QelBTree::LAST] = n;
    return 1;
  }
  QelBTree::Node* parentOf(QelBTree::Node* n) {
    QelBTree::Node* p = load(n->pParent, QelBTree::INNER);
    // The climb came from child 0, which is already loaded; its stored link is overwritten with
    // the live address instead of being loaded a second time.
    tree->link(p, 0) = n;
    return p;
  }
  QelBTree::Node* childOf(QelBTree::Node* n, int i, int childLevel) {
    QelBTree::Node* c = load(tree->link(n, i), childLevel > 0 ? QelBTree::INNER : QelBTree::OUTER);
    c->pParent = n;
    return c;
  }
  int done(QelBTree::Node* root) {
    edges[QelBTree::ROOT] = root;
    return 1;
  }
  QelBTree::Node* load(QelBTree::Node*& stored, int scope) {
    stored = tree->ops().funcLoadNode[scope](stored, tree);
    return stored;
  }
};

void QelBTree::setupFromDescriptor(const Descriptor* pDescriptor) {
  for (int s = INNER; s <= OUTER; ++s) {
    iv_uNumOfElems[s] = pDescriptor->uNumOfElems[s];
    iv_uNumOfNodes[s] = pDescriptor->uNumOfNodes[s];
  }
  // A local copy takes the live address that loadNode writes back, so the descriptor keeps its
  // stored form.
  Node* stored = pDescriptor->pFirstNode;
  iv_pEdgeNode[FIRST] = loadNode(stored, OUTER);
  QelBTreeLoadVisitor v{this, iv_pEdgeNode};
  // The level comes from the descriptor because rootLevel() needs the root, which is known only
  // when the walk ends.
  walk(iv_pEdgeNode[FIRST], pDescriptor->nRootLevel, v);
}

QelBTree::Descriptor* QelBTree::setupDescriptor(Descriptor* pDescriptor,
                                                RemapNodePtrFunc remapNodePtrFunc) const {
  Node* first = iv_pEdgeNode[FIRST];
  // The first leaf is enough to find every node again: the walk reaches the root through the
  // pParent references.
  pDescriptor->pFirstNode = remapNodePtrFunc != nullptr ? remapNodePtrFunc(first) : first;
  pDescriptor->nRootLevel = rootLevel();
  for (int s = INNER; s <= OUTER; ++s) {
    pDescriptor->uNumOfElems[s] = iv_uNumOfElems[s];
    pDescriptor->uNumOfNodes[s] = iv_uNumOfNodes[s];
  }
  pDescriptor->uReserved = 0;
  return pDescriptor;
}

void QelBTree::remapNode(Node* pNode, int nScope, RemapNodeFunc remapFunc) const {
  remapFunc(elem(pNode, 0), &pNode->pParent, nScope == INNER ? &link(pNode, 0) : nullptr,
            pNode->nNumOfElems);
}

// ---------------------------------------------------------------------------------------------
// Cursor movement and neighbour searches

bool QelBTree::Cursor::setToFirst() {
  iv_pNode = iv_pBTree->iv_pEdgeNode[FIRST];
  if (iv_pNode->nNumOfElems > 0) {
    iv_nElem = 0;
    iv_nLevel = 0;
    iv_state = ELEMENT_FOUND;
    return true;
  }
  iv_state = INVALID;
  return false;
}

bool QelBTree::Cursor::setToLast() {
  iv_pNode = iv_pBTree->iv_pEdgeNode[LAST];
  if (iv_pNode->nNumOfElems > 0) {
    iv_nElem = iv_pNode->nNumOfElems - 1;
    iv_nLevel = 0;
    iv_state = ELEMENT_FOUND;
    return true;
  }
  iv_state = INVALID;
  return false;
}

bool QelBTree::Cursor::setToNextNode() {
  // Without this test the climb below would run past the root. It also catches an empty tree and a
  // failed search that ended behind the last element.
  if (iv_pNode == iv_pBTree->iv_pEdgeNode[LAST] && iv_nElem + 1 >= iv_pNode->nNumOfElems) {
    iv_state = INVALID;
    return false;
  }
  if (iv_nLevel > 0) {
    // The successor of inner element i is the first element of the leftmost leaf under link i + 1.
    ++iv_nElem;
    while (iv_nLevel > 1) {
      iv_pNode = iv_pBTree->link(iv_pNode, iv_nElem);
      iv_nElem = 0;
      --iv_nLevel;
    }
    // Into the leaf at link iv_nElem: the next two leaves of the parent are asked for now, so a
    // walk waits for memory at most once per parent rather than once per leaf.
    Node* parent = iv_pNode;
    const int last = parent->nNumOfElems;
    if (iv_nElem + 1 <= last) __builtin_prefetch(iv_pBTree->link(parent, iv_nElem + 1));
    if (iv_nElem + 2 <= last) __builtin_prefetch(iv_pBTree->link(parent, iv_nElem + 2));
    if (iv_nElem + 3 <= last) __builtin_prefetch(iv_pBTree->link(parent, iv_nElem + 3));
    iv_pNode = iv_pBTree->link(parent, iv_nElem);
    iv_nElem = 0;
    iv_nLevel = 0;
  } else {
    ++iv_nElem;
    // Element nChild of the parent is the next one after the whole child. If the child hangs on
    // the last link, that index equals the parent's count and the climb goes on.
    while (iv_nElem >= iv_pNode->nNumOfElems) {
      iv_nElem = iv_pNode->nChild;
      iv_pNode = iv_pNode->pParent;
      ++iv_nLevel;
    }
  }
  return true;
}

bool QelBTree::Cursor::setToPrev() {
  if (iv_pNode == iv_pBTree->iv_pEdgeNode[FIRST] && iv_nElem == 0) {
    iv_state = INVALID;
    return false;
  }
  if (iv_nLevel > 0) {
    do {
      iv_pNode = iv_pBTree->link(iv_pNode, iv_nElem);
      // In an inner node the count is the index of the last link; in the leaf it is one past the
      // last element, hence the decrement after the loop.
      iv_nElem = iv_pNode->nNumOfElems;
    } while (--iv_nLevel > 0);
    --iv_nElem;
  } else if (--iv_nElem < 0) {
    do {
      iv_nElem = iv_pNode->nChild;
      iv_pNode = iv_pNode->pParent;
      ++iv_nLevel;
    } while (iv_nElem == 0);
    // The parent's element before link c is c - 1; a child on link 0 has none, so the loop climbed
    // on.
    --iv_nElem;
  }
  return true;
}

int QelBTree::locateElementWithGreaterKey(const void* pKey, Cursor& cursor) const {
  if (locateElementWithKey(pKey, cursor)) return cursor.setToNext();
  // A failed search stops in a leaf at the first greater element: in 10 20 30, key 25 gives
  // position 2, already on 30. Only behind the leaf's last element must the cursor move.
  if (cursor.iv_nElem < cursor.iv_pNode->nNumOfElems) {
    cursor.iv_state = Cursor::ELEMENT_FOUND;
    return 1;
  }
  if (cursor.setToNext()) {
    cursor.iv_state = Cursor::ELEMENT_FOUND;
    return 1;
  }
  return 0;
}

int QelBTree::locateElementWithLessKey(const void* pKey, Cursor& cursor) const {
  if (locateElementWithKey(pKey, cursor)) return cursor.setToPrev();
  // The element before the insert position is the greatest smaller one: for 25 in 10 20 30,
  // position 2 steps back to 20. The move keeps POSITION_FOUND, so the state is set here.
  if (cursor.setToPrev()) {
    cursor.iv_state = Cursor::ELEMENT_FOUND;
    return 1;
  }
  return 0;
}
