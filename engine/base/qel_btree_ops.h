// Composition of a B-tree kind's operations record from three policies: the key operations
// (qel_key_ops.h), the element operations (QelKeySetElemOps) and a node policy (qel_node_ops.h,
// or the persistence layer's own). QelBTreeKeySetOps<...>::cv_ops is the one constant record of a
// tree kind, shared by all its trees.
//
// A node policy supplies, as static members:
//   OUTER_ORDER, INNER_ORDER                      leaf and inner order
//   Node* allocOuterNode(QelBTree*), allocInnerNode(QelBTree*)   (or constexpr null)
//   freeOuterNode(Node*, QelBTree*), freeInnerNode(...)          (or constexpr null)
//   loadOuterNode(Node*, QelBTree*), loadInnerNode(...)          (or constexpr null)
//   handleOuterNodeUpdate(Node*, QelBTree*), handleInnerNodeUpdate(...)  (or constexpr null)
// Threads: constant data and stateless functions.
#pragma once

#include <cstring>
#include <type_traits>

#include "engine/base/qel_btree.h"
#include "engine/base/qel_key_ops.h"

// Sizes of one tree shape. A node is the 16-byte header, the elements and, for inner nodes,
// (inner order + 1) pointer-sized links.
template <class Key, class Elem, int OuterOrder, int InnerOrder>
struct QelBTreeDefs {
  static constexpr int OUTER_ORDER = OuterOrder;
  static constexpr int INNER_ORDER = InnerOrder;
  static constexpr int KEY_SIZE = sizeof(Key);
  static constexpr int ELEM_SIZE = sizeof(Elem);
  static constexpr int LINK_OFFSET = QelBTree::NODE_HEADER_SIZE + ELEM_SIZE * INNER_ORDER;
  static constexpr int OUTER_NODE_SIZE = QelBTree::NODE_HEADER_SIZE + ELEM_SIZE * OUTER_ORDER;
  static constexpr int INNER_NODE_SIZE = LINK_OFFSET + QelBTree::LINK_SIZE * (INNER_ORDER + 1);
  static_assert(OUTER_ORDER >= 4 && INNER_ORDER >= 4, "splits and merges need order 4 or more");
  static_assert(LINK_OFFSET % alignof(QelBTree::Node*) == 0, "links must be aligned");
};

// A shape whose inner order is the largest that fits an inner node into the leaf size, so both
// node kinds take NODE_SIZE bytes (one block size for a persistent map's nodes).
template <class Elem, int OuterOrder>
struct QelBTreeDefsForOuterOrder {
  static constexpr int ELEM_SIZE = sizeof(Elem);
  static constexpr int NODE_SIZE = QelBTree::NODE_HEADER_SIZE + ELEM_SIZE * OuterOrder;
  static constexpr int INNER_ORDER =
      (NODE_SIZE - QelBTree::NODE_HEADER_SIZE - QelBTree::LINK_SIZE) / (ELEM_SIZE + QelBTree::LINK_SIZE);
  using Defs = QelBTreeDefs<Elem, Elem, OuterOrder, INNER_ORDER>;
  static_assert(Defs::INNER_NODE_SIZE <= NODE_SIZE);
};

// Elements are plain values copied bitwise.
template <class T>
struct QelKeySetElemOps {
  static_assert(std::is_trivially_copyable_v<T>);
  using Element = T;
  static constexpr int ELEM_SIZE = sizeof(T);
  static void copyElem(void* pDstElem, const void* pSrcElem, QelBTree*) {
    std::memcpy(pDstElem, pSrcElem, sizeof(T));
  }
  static void moveElem(void* pDstElem, const void* pSrcElem, QelBTree*) {
    std::memcpy(pDstElem, pSrcElem, sizeof(T));
  }
  static void moveElems(void* pDstElem, const void* pSrcElem, int nNumOfElems, QelBTree*) {
    std::memmove(pDstElem, pSrcElem, sizeof(T) * static_cast<unsigned>(nNumOfElems));
  }
};

// The search of one key kind: the tree's binary search with this kind's compare inlined, or, for
// kinds whose keys are words (KeyOps::wordOf), the branch-free word search where it pays (for
// trees of small nodes that a core's second-level cache holds, the one that counts over every
// slot of the orders; for word sets of nodes of 4 to 32 slots, the vector search where the
// processor has it, at every size past the first-level cache).
template <class KeyOps, int OuterOrder, int InnerOrder>
struct QelBTreeFindPos {
  using Key = typename QelKeyOpsTraits<KeyOps>::Key;
  using Element = typename QelKeyOpsTraits<KeyOps>::Element;
  // Word elements that are their own keys, in nodes of a multiple of 4 slots up to 32
  // (QelBTree::findVectorWordPos: 16/4 and 32/8 measured faster with it, 64/8 slower).
  static constexpr bool cfVectorSearch =
      std::is_same_v<Element, QelWord> && requires { requires KeyOps::cfElementIsWord; } &&
      OuterOrder % 4 == 0 && OuterOrder <= 32 && InnerOrder % 4 == 0 && InnerOrder <= 32;
  static int findPos(const void* pKey, QelBTree::Cursor* pCursor) {
#ifdef ZQ_QEL_BTREE_VECTOR_SEARCH
    // The vector search is a tail call and every other way one more call, so this entry saves no
    // registers on the way that large trees take.
    if constexpr (cfVectorSearch) {
      if (pCursor->iv_pBTree->usesWordSearch(sizeof(Element)) && qel_btree_detail::cvVectorWordSearch) {
        return QelBTree::findVectorWordPos<OuterOrder, InnerOrder>(qelToWord(*static_cast<const Key*>(pKey)),
                                                                   pCursor);
      }
      return findScalarPos(pKey, pCursor);
    }
#endif
    return findScalarPos(pKey, pCursor);
  }

 private:
  [[gnu::noinline]] static int findScalarPos(const void* pKey, QelBTree::Cursor* pCursor) {
    if constexpr (requires(const Element& e) { KeyOps::wordOf(e); }) {
      if (pCursor->iv_pBTree->usesWordSearch(sizeof(Element))) {
        const QelWord key = qelToWord(*static_cast<const Key*>(pKey));
        auto wordOf = [](const Element& e) { return KeyOps::wordOf(e); };
        if constexpr (OuterOrder <= QelBTree::cuCountedElems && InnerOrder <= QelBTree::cuCountedElems) {
          if (pCursor->iv_pBTree->fitsSecondLevelCache(sizeof(Element))) {
            return QelBTree::findNarrowWordPos<Element, OuterOrder, InnerOrder>(key, pCursor, wordOf);
          }
        }
        return QelBTree::findWordPos<Element>(key, pCursor, wordOf);
      }
    }
    return QelBTree::findPos<Element>(pKey, pCursor, [](const void* k, const Element& e) {
      return KeyOps::compare(*static_cast<const Key*>(k), e);
    });
  }
};

template <class KeyOps, class ElemOps, class NodeOps>
struct QelBTreeKeySetOps {
  using Defs = QelBTreeDefs<typename QelKeyOpsTraits<KeyOps>::Key, typename ElemOps::Element,
                            NodeOps::OUTER_ORDER, NodeOps::INNER_ORDER>;
  static_assert(std::is_same_v<typename ElemOps::Element, typename QelKeyOpsTraits<KeyOps>::Element>,
                "the key operations compare the stored element type");

  static constexpr QelBTree::Ops cv_ops = {
      Defs::ELEM_SIZE,
      {Defs::INNER_ORDER, Defs::OUTER_ORDER},
      Defs::LINK_OFFSET,
      {Defs::INNER_NODE_SIZE, Defs::OUTER_NODE_SIZE},
      &QelBTreeFindPos<KeyOps, Defs::OUTER_ORDER, Defs::INNER_ORDER>::findPos,
      &ElemOps::copyElem,
      &ElemOps::moveElem,
      &ElemOps::moveElems,
      {NodeOps::allocInnerNode, NodeOps::allocOuterNode},
      {NodeOps::freeInnerNode, NodeOps::freeOuterNode},
      {NodeOps::loadInnerNode, NodeOps::loadOuterNode},
      {NodeOps::handleInnerNodeUpdate, NodeOps::handleOuterNodeUpdate},
  };
};
