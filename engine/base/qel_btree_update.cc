// Insertion and removal of QelBTree, with their rebalancing. Every existing node is reported to
// the node-update hook before its contents change (persistent trees mark it for the next save);
// new nodes and nodes about to be released are not reported.

#include "engine/base/qel_btree.h"

// ---------------------------------------------------------------------------------------------
// Node primitives. nLevel is the level of the edited node: 0 = leaf (no links). Every child whose
// link moves is reported first and keeps nChild/pParent right.

void QelBTree::expandNode(Node* pNode, int nElem, int nNumOfElems, int nLevel, int nIncElemLink) {
  // Opens a gap of nNumOfElems at nElem; the caller makes sure there is room. nIncElemLink tells
  // whether link nElem moves too. With 3 elements, nElem 1 and one new element, 0 moves links 3
  // and 2 to 4 and 3 and leaves link 2 for the caller to fill.
  const int count = pNode->nNumOfElems;
  if (nLevel > 0) {
    const int from = nElem + (nIncElemLink ? 0 : 1);
    // Runs downwards so that no link is overwritten before it has moved.
    for (int i = count; i >= from; --i) {
      Node* child = link(pNode, i);
      handleNodeUpdate(child, nLevel - 1);
      child->nChild += nNumOfElems;
      link(pNode, i + nNumOfElems) = child;
    }
  }
  iv_ops->funcMoveElems(elem(pNode, nElem + nNumOfElems), elem(pNode, nElem), count - nElem, this);
  pNode->nNumOfElems = count + nNumOfElems;
}

void QelBTree::reduceNode(Node* pNode, int nElem, int nNumOfElems, int nLevel, int nExcElemLink) {
  const int count = pNode->nNumOfElems;
  if (nLevel > 0) {
    // With nExcElemLink 1, link nElem stays and the ones after it are dropped; with 0, dropping
    // starts at link nElem. Removing element 1 of 3 with 1 drops link 2 and moves link 3 into its
    // place.
    const int firstDropped = nElem + (nExcElemLink ? 1 : 0);
    for (int i = firstDropped + nNumOfElems; i <= count; ++i) {
      Node* child = link(pNode, i);
      handleNodeUpdate(child, nLevel - 1);
      child->nChild -= nNumOfElems;
      link(pNode, i - nNumOfElems) = child;
    }
  }
  iv_ops->funcMoveElems(elem(pNode, nElem), elem(pNode, nElem + nNumOfElems),
                        count - nElem - nNumOfElems, this);
  pNode->nNumOfElems = count - nNumOfElems;
}

void QelBTree::nodeCopy(Node* pSrc, Node* pDst, int nSrcElem, int nDstElem, int nNumOfElems,
                        int nLevel) {
  iv_ops->funcMoveElems(elem(pDst, nDstElem), elem(pSrc, nSrcElem), nNumOfElems, this);
  if (nLevel > 0) {
    // n elements carry n + 1 links, so a copy of zero elements still hands over one child. The
    // source keeps its old count and links until the caller corrects them.
    for (int i = 0; i <= nNumOfElems; ++i) {
      Node* child = link(pSrc, nSrcElem + i);
      handleNodeUpdate(child, nLevel - 1);
      child->pParent = pDst;
      child->nChild = nDstElem + i;
      link(pDst, nDstElem + i) = child;
    }
  }
}

// Rotates n elements from pSrc into its adjacent sibling pDst through their separator.
void QelBTree::nodeMove(Node* pParent, Node* pSrc, Node* pDst, int nMoveDir, int nNumOfElems,
                        int nLevel) {
  const int n = nNumOfElems;
  if (nMoveDir) {
    // pDst is the left sibling. If it has 2 elements and n = 2, the separator lands at index 2,
    // pSrc[0] at 3, and pSrc[1] becomes the separator. The separator must go down before it is
    // overwritten, and pSrc shrinks only afterwards because that shifts its elements.
    const int sep = pDst->nChild;
    const int dstCount = pDst->nNumOfElems;
    nodeCopy(pSrc, pDst, 0, dstCount + 1, n - 1, nLevel);
    moveElem(pDst, dstCount, pParent, sep);
    moveElem(pParent, sep, pSrc, n - 1);
    reduceNode(pSrc, 0, n, nLevel, 0);
    pDst->nNumOfElems = dstCount + n;
  } else {
    const int sep = pSrc->nChild;
    const int srcCount = pSrc->nNumOfElems;
    // pDst is the right sibling and first shifts everything, link 0 included. From a pSrc of 6
    // with n = 2, element 5 goes to pDst[0], the separator to pDst[1], and element 4 moves up.
    expandNode(pDst, 0, n, nLevel, 1);
    nodeCopy(pSrc, pDst, srcCount - n + 1, 0, n - 1, nLevel);
    pSrc->nNumOfElems = srcCount - n;
    moveElem(pDst, n - 1, pParent, sep);
    moveElem(pParent, sep, pSrc, srcCount - n);
  }
}

// ---------------------------------------------------------------------------------------------
// Splits

QelBTree::Node* QelBTree::split2Way(Node* pNode, Node* pParent, int& nElem, int nLevel) {
  const int nScope = nLevel > 0 ? INNER : OUTER;
  Node* m = allocNode(nScope);
  // The middle element moves up: of 16 elements, 8 stay, 7 go to m and element 8 goes to the
  // parent, which must have room for it.
  const int h = pNode->nNumOfElems / 2;
  const int r = pNode->nNumOfElems - h - 1;
  const int k = pNode->nChild;
  m->pParent = pParent;
  m->nChild = k + 1;
  m->nNumOfElems = r;
  handleNodeUpdate(pNode, nLevel);
  nodeCopy(pNode, m, h + 1, 0, r, nLevel);
  handleNodeUpdate(pParent, nLevel + 1);
  expandNode(pParent, k, 1, nLevel + 1, 0);
  moveElem(pParent, k, pNode, h);
  link(pParent, k + 1) = m;
  pNode->nNumOfElems = h;
  if (nLevel == 0) {
    if (pNode == iv_pEdgeNode[LAST]) iv_pEdgeNode[LAST] = m;
    // A leaf element became a separator, so it changes from the outer to the inner count.
    // Splitting an inner node changes neither.
    ++iv_uNumOfElems[INNER];
    --iv_uNumOfElems[OUTER];
  }
  // Position h stays left, as an append just before the new separator; with h = 8, position 12
  // becomes 3 in m.
  if (nElem > h) {
    nElem -= h + 1;
    return m;
  }
  return pNode;
}

// Turns the adjacent pair (A, B) into three nodes A, X, B about two-thirds full.
QelBTree::Node* QelBTree::split3Way(Node* pLsb, Node* pRsb, Node* pPar, int& nElem, int nLevel,
                                    int nMoveDir) {
  const int nScope = nLevel > 0 ? INNER : OUTER;
  const int o = iv_ops->nOrder[nScope];
  const int t = 2 * o;
  // For order 16, a = 5 and b = 4, so two full nodes and their separator, 33 elements, become 11,
  // 10 and 10 plus two separators.
  const int a = (t - 1) / 6;
  const int b = t / 3 - a - 1;
  const int c = pLsb->nNumOfElems - b - 1;
  const int k = pRsb->nChild;
  Node* x = allocNode(nScope);
  x->nChild = k;
  x->pParent = pLsb->pParent;
  x->nNumOfElems = a + b + 1;
  handleNodeUpdate(pPar, nLevel + 1);
  handleNodeUpdate(pLsb, nLevel);
  handleNodeUpdate(pRsb, nLevel);
  nodeCopy(pLsb, x, c + 1, 0, b, nLevel);
  nodeCopy(pRsb, x, 0, b + 1, a, nLevel);
  expandNode(pPar, k, 1, nLevel + 1, 1);
  moveElem(x, b, pPar, k - 1);
  moveElem(pPar, k - 1, pLsb, c);
  moveElem(pPar, k, pRsb, a);
  link(pPar, k) = x;
  pLsb->nNumOfElems = c;
  reduceNode(pRsb, 0, a + 1, nLevel, 0);
  if (nLevel == 0) {
    ++iv_uNumOfElems[INNER];
    --iv_uNumOfElems[OUTER];
  }
  if (nMoveDir) {
    // The position was in pRsb, whose first a elements now follow b + 1 others in x. With a = 5
    // and b = 4, position 2 gives p = -4 and becomes 7.
    const int p = nElem - a - 1;
    if (p < 0) {
      nElem = a + b + 1 + p + 1;
      return x;
    }
    nElem = p;
    return pRsb;
  }
  if (nElem > c) {
    nElem -= c + 1;
    return x;
  }
  return pLsb;
}

// ---------------------------------------------------------------------------------------------
// Insertion

// Makes room in a full node for an insertion; leaves the node that takes it in pNode.
class QelBTree::DrillDownFunctor {
 public:
  DrillDownFunctor(QelBTree* pBTree, Node* pFullNode, int fSeqOrder, int nLevel)
      : pNode(pFullNode), nLevel(nLevel), pBTree(pBTree), fSeqOrder(fSeqOrder) {}

  // Returns the insertion index for pNode as it stands afterwards, which may be a different node
  // than at the start.
  int drillDown(int nElem);

  Node* pNode;
  int nChild = 0;
  int nLevel;
  QelBTree* pBTree;
  Node* pParent = nullptr;
  Node* pSibNode = nullptr;
  Node* pLsbNode = nullptr;
  Node* pRsbNode = nullptr;
  int nMoveDir = 0;
  int fSeqOrder;
  int nNumOfMoveElems = 0;

 private:
  int moveToSibling(int nElem);
};

int QelBTree::DrillDownFunctor::drillDown(int nElem) {
  QelBTree& t = *pBTree;
  if (nLevel == t.rootLevel()) {
    // A root always splits two-way.
    Node* p = t.allocNode(INNER);
    // A root has no place in a parent, so nChild holds its level; rebalance keeps this rule when
    // the tree loses a level.
    p->nChild = nLevel + 1;
    p->pParent = nullptr;
    p->nNumOfElems = 0;
    t.link(p, 0) = pNode;
    t.handleNodeUpdate(pNode, nLevel);
    pNode->pParent = p;
    pNode->nChild = 0;
    pNode = t.split2Way(pNode, p, nElem, nLevel);
    t.iv_pEdgeNode[ROOT] = p;
    return nElem;
  }
  pParent = pNode->pParent;
  nChild = pNode->nChild;
  for (;;) {
    const int pc = pParent->nNumOfElems;
    Node* left = nChild > 0 ? t.link(pParent, nChild - 1) : nullptr;
    Node* right = nChild < pc ? t.link(pParent, nChild + 1) : nullptr;
    if (left != nullptr && (right == nullptr || left->nNumOfElems <= right->nNumOfElems)) {
      pSibNode = left;
      nMoveDir = 1;
      pLsbNode = left;
      pRsbNode = pNode;
    } else {
      pSibNode = right;
      nMoveDir = 0;
      pLsbNode = pNode;
      pRsbNode = right;
    }
    nNumOfMoveElems = pNode->nNumOfElems - pSibNode->nNumOfElems;
    // A difference of 1 does not help at the edge: with 16 and 15 elements and position 0, the one
    // moved element fills the left sibling and the insertion would follow it there.
    const bool atEdge = nMoveDir ? nElem == 0 : nElem == pNode->nNumOfElems;
    if (nNumOfMoveElems > 0 && !(nNumOfMoveElems == 1 && atEdge)) return moveToSibling(nElem);
    if (pc < t.iv_ops->nOrder[INNER]) {
      if (fSeqOrder) {
        pNode = t.split2Way(pNode, pParent, nElem, nLevel);
      } else {
        pNode = t.split3Way(pLsbNode, pRsbNode, pParent, nElem, nLevel, nMoveDir);
      }
      return nElem;
    }
    // The parent is full too: make room for the separator one level up first.
    DrillDownFunctor up(pBTree, pParent, fSeqOrder, nLevel + 1);
    // The child index goes up like an insertion position and comes back as pNode's index in its
    // possibly new parent. Its neighbours may have changed, so the loop chooses again, now with
    // room in the parent.
    nChild = up.drillDown(nChild);
    pParent = up.pNode;
  }
}

int QelBTree::DrillDownFunctor::moveToSibling(int nElem) {
  QelBTree& t = *pBTree;
  t.handleNodeUpdate(pParent, nLevel + 1);
  t.handleNodeUpdate(pNode, nLevel);
  t.handleNodeUpdate(pSibNode, nLevel);
  // Half the difference, rounded up: 16 against 11 moves 3.
  const int m = (nNumOfMoveElems - 1) / 2 + 1;
  nNumOfMoveElems = m;
  t.nodeMove(pParent, pNode, pSibNode, nMoveDir, m, nLevel);
  if (nMoveDir) {
    const int p = nElem - m;
    if (p < 0) {
      // The sibling's count already includes the moved elements: for a sibling that had 10, m = 3
      // and position 1, this is 13 - 2 + 1 = 12.
      nElem = pSibNode->nNumOfElems + p + 1;
      pNode = pSibNode;
    } else {
      nElem = p;
    }
  } else if (nElem > pNode->nNumOfElems) {
    nElem -= pNode->nNumOfElems + 1;
    pNode = pSibNode;
  }
  return nElem;
}

void QelBTree::addAt(const void* pElem, Cursor& cursor, int fSeqOrder) {
  Node* n = cursor.iv_pNode;
  int pos = cursor.iv_nElem;
  if (n->nNumOfElems == iv_ops->nOrder[OUTER]) {
    DrillDownFunctor d(this, n, fSeqOrder, 0);
    pos = d.drillDown(pos);
    n = d.pNode;
  } else {
    handleNodeUpdate(n, 0);
  }
  expandNode(n, pos, 1, 0, 0);
  iv_ops->funcCopyElem(elem(n, pos), pElem, this);
  ++iv_uNumOfElems[OUTER];
  cursor.iv_pNode = n;
  cursor.iv_nElem = pos;
  cursor.iv_nLevel = 0;
  cursor.iv_state = Cursor::ELEMENT_FOUND;
}

// ---------------------------------------------------------------------------------------------
// Removal

void QelBTree::removeAt(Cursor& cursor, int fNoBalance) {
  Node* n = cursor.iv_pNode;
  int i = cursor.iv_nElem;
  if (cursor.iv_nLevel > 0) {
    // Replace the inner element by its in-order predecessor and remove that from its leaf.
    Node* inner = n;
    int level = cursor.iv_nLevel;
    // The predecessor is the last element of the rightmost leaf under link i. Only that leaf loses
    // an element, so the outer count drops even when an inner element is removed.
    n = link(n, i);
    while (--level > 0) n = link(n, n->nNumOfElems);
    handleNodeUpdate(inner, cursor.iv_nLevel);
    moveElem(inner, i, n, n->nNumOfElems - 1);
    i = n->nNumOfElems - 1;
  }
  handleNodeUpdate(n, 0);
  reduceNode(n, i, 1, 0, 0);
  --iv_uNumOfElems[OUTER];
  cursor.iv_state = Cursor::INVALID;
  rebalance(n, fNoBalance);
}

void QelBTree::rebalance(Node* q, int fNoBalance) {
  // A leaf that is the root never enters the loop and may stay empty.
  for (int level = 0; level < rootLevel(); ++level) {
    const int nScope = level > 0 ? INNER : OUTER;
    Node* p = q->pParent;
    const int k = q->nChild;
    Node* left = k > 0 ? link(p, k - 1) : nullptr;
    Node* right = k < p->nNumOfElems ? link(p, k + 1) : nullptr;
    Node* smaller;
    Node* larger;
    if (left == nullptr || right == nullptr) {
      smaller = larger = left != nullptr ? left : right;
    } else if (left->nNumOfElems <= right->nNumOfElems) {
      smaller = left;
      larger = right;
    } else {
      smaller = right;
      larger = left;
    }
    const int n = q->nNumOfElems;
    if (fNoBalance && n > 0) return;
    // The separator joins a merge, hence the 1: for order 16, nodes of 7 and 8 fit into one, nodes
    // of 8 and 8 do not.
    if (n + smaller->nNumOfElems + 1 > iv_ops->nOrder[nScope]) {
      // Even out with the larger neighbour; this never goes upward.
      Node* f = n > larger->nNumOfElems ? q : larger;
      Node* g = f == q ? larger : q;
      // 14 against 3 moves 5 and leaves 9 and 8; a difference below 2 moves nothing.
      const int m = (f->nNumOfElems - g->nNumOfElems) / 2;
      if (m == 0) return;
      handleNodeUpdate(p, level + 1);
      handleNodeUpdate(f, level);
      handleNodeUpdate(g, level);
      nodeMove(p, f, g, g->nChild < f->nChild, m, level);
      return;
    }
    // Merge: the node with fewer elements is emptied into the other (on a tie, into q).
    Node* e = n < smaller->nNumOfElems ? q : smaller;
    Node* v = e == q ? smaller : q;
    const bool eRight = e->nChild > v->nChild;
    handleNodeUpdate(v, level);
    int sep;
    if (eRight) {
      sep = v->nChild;
      const int vCount = v->nNumOfElems;
      nodeCopy(e, v, 0, vCount + 1, e->nNumOfElems, level);
      moveElem(v, vCount, p, sep);
      v->nNumOfElems = vCount + e->nNumOfElems + 1;
    } else {
      sep = e->nChild;
      const int eCount = e->nNumOfElems;
      // Makes room in front of v for e and the separator, and raises v's count as well, so this
      // branch does not set it.
      expandNode(v, 0, eCount + 1, level, 1);
      nodeCopy(e, v, 0, 0, eCount, level);
      moveElem(v, eCount, p, sep);
    }
    // The parent is reported before it loses the separator, unless it is the root about to go.
    const bool collapse = p == iv_pEdgeNode[ROOT] && p->nNumOfElems == 1;
    if (!collapse) handleNodeUpdate(p, level + 1);
    // The link to e goes with the separator: it lies right of it when eRight, otherwise left. This
    // must precede the release of e.
    reduceNode(p, sep, 1, level + 1, eRight ? 1 : 0);
    if (level == 0) {
      --iv_uNumOfElems[INNER];
      ++iv_uNumOfElems[OUTER];
    }
    freeNode(e, nScope);
    if (level == 0) {
      if (e == iv_pEdgeNode[FIRST]) iv_pEdgeNode[FIRST] = v;
      if (e == iv_pEdgeNode[LAST]) iv_pEdgeNode[LAST] = v;
    }
    if (collapse) {
      freeNode(p, INNER);
      iv_pEdgeNode[ROOT] = v;
      v->nChild = level;
      v->pParent = nullptr;
      return;
    }
    if (fNoBalance && p->nNumOfElems > 0) return;
    // The parent has lost an element, so it is compared with its own neighbours next.
    q = p;
  }
}
