// Node policies of the key sets: where a tree kind's nodes come from.
//
//   QelGlobPoolKeySetNodeOps   blocks of a global part's pools (Admin, Schedule, Structure)
//   QelThrdPoolKeySetNodeOps   blocks of the request part's pools
//   QelGlobHeapKeySetNodeOps   the system heap (for the sets the memory parts themselves depend
//                              on, the storage regions and the p-code maps): a leaf is one array,
//                              the inner nodes come from the tree's own arena
//                              (qel_btree_node_arena.h), packed apart from the leaves
// A pool leaf is one block of the leaf size from the allocator bound to (part, size, leaves per
// segment), an inner node likewise. None of these trees is loaded from a descriptor or reported
// to persistence: their load and update hooks are absent. Only the heap inner nodes use the tree
// argument.
// Threads: under the engine lock only, like the pools.
#pragma once

#include "engine/base/qel_btree_node_arena.h"
#include "engine/base/qel_btree_ops.h"
#include "engine/base/qel_pool_allocator.h"

// The absent hooks shared by the policies of this file.
struct QelKeySetNodeOpsNoHooks {
  static constexpr QelBTree::LoadNodeFunc loadOuterNode = nullptr;
  static constexpr QelBTree::LoadNodeFunc loadInnerNode = nullptr;
  static constexpr QelBTree::HandleNodeUpdateFunc handleOuterNodeUpdate = nullptr;
  static constexpr QelBTree::HandleNodeUpdateFunc handleInnerNodeUpdate = nullptr;
};

template <class T, template <class, unsigned, unsigned> class Allocator, class Part,
          unsigned LeavesPerSegment, unsigned InnerPerSegment, int OuterOrder, int InnerOrder>
struct QelPoolKeySetNodeOps : QelBTreeDefs<T, T, OuterOrder, InnerOrder>, QelKeySetNodeOpsNoHooks {
  using Defs = QelBTreeDefs<T, T, OuterOrder, InnerOrder>;
  using OuterAllocator = Allocator<Part, Defs::OUTER_NODE_SIZE, LeavesPerSegment>;
  using InnerAllocator = Allocator<Part, Defs::INNER_NODE_SIZE, InnerPerSegment>;

  static QelBTree::Node* allocOuterNode(QelBTree*) {
    return static_cast<QelBTree::Node*>(OuterAllocator::allocBlock());
  }
  static QelBTree::Node* allocInnerNode(QelBTree*) {
    return static_cast<QelBTree::Node*>(InnerAllocator::allocBlock());
  }
  static void freeOuterNode(QelBTree::Node* pNode, QelBTree*) { OuterAllocator::freeBlock(pNode); }
  static void freeInnerNode(QelBTree::Node* pNode, QelBTree*) { InnerAllocator::freeBlock(pNode); }
};

template <class T, class Part, unsigned LeavesPerSegment, unsigned InnerPerSegment,
          int OuterOrder, int InnerOrder>
struct QelGlobPoolKeySetNodeOps
    : QelPoolKeySetNodeOps<T, QelGlobPoolAllocator, Part, LeavesPerSegment, InnerPerSegment,
                           OuterOrder, InnerOrder> {
  static_assert(!std::is_same_v<Part, QelPart::Request>, "a global part");
};

template <class T, class Part, unsigned LeavesPerSegment, unsigned InnerPerSegment,
          int OuterOrder, int InnerOrder>
struct QelThrdPoolKeySetNodeOps
    : QelPoolKeySetNodeOps<T, QelThrdPoolAllocator, Part, LeavesPerSegment, InnerPerSegment,
                           OuterOrder, InnerOrder> {};

template <class T, int OuterOrder, int InnerOrder>
struct QelGlobHeapKeySetNodeOps : QelBTreeDefs<T, T, OuterOrder, InnerOrder>,
                                  QelKeySetNodeOpsNoHooks {
  using Defs = QelBTreeDefs<T, T, OuterOrder, InnerOrder>;
  static QelBTree::Node* allocOuterNode(QelBTree*) { return allocArray(Defs::OUTER_NODE_SIZE); }
  static QelBTree::Node* allocInnerNode(QelBTree* pBTree) {
    return QelBTreeNodeArena::allocNode(pBTree, Defs::INNER_NODE_SIZE);
  }
  static void freeOuterNode(QelBTree::Node* pNode, QelBTree*) { freeArray(pNode); }
  static void freeInnerNode(QelBTree::Node* pNode, QelBTree* pBTree) {
    if (pNode != nullptr) QelBTreeNodeArena::freeNode(pNode, pBTree);
  }

 private:
  // Arrays of pointer-aligned words, so links and word elements are aligned.
  static QelBTree::Node* allocArray(int nBytes) {
    return reinterpret_cast<QelBTree::Node*>(new QelWord[(nBytes + sizeof(QelWord) - 1) / sizeof(QelWord)]);
  }
  static void freeArray(QelBTree::Node* pNode) {
    if (pNode != nullptr) delete[] reinterpret_cast<QelWord*>(pNode);
  }
};
