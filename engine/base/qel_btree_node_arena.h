// QelBTreeNodeArena: the inner nodes of one heap tree, carved from a few blocks of its own.
//
// Every level of a search but the last reads an inner node, so where inner nodes lie decides how
// many lines and pages a search touches: taken one by one from the system heap they end up strewn
// among the leaves, here they are packed side by side, and a tree's upper levels share lines and
// pages. The arena hangs off its tree (QelBTree::nodeMemory), is made with the tree's first inner
// node and released with its last one (a tree that shrinks back to one leaf holds none). Blocks
// double the arena's room each time, from two nodes up to cuMaxBlockBytes, so the room not yet
// used stays below what is in use; a freed node goes on a list and is the next one handed out.
// Threads: none of its own; a tree's arena is used under its tree's one thread at a time.
// Invariants: every slot is in exactly one of: a live node, the free list, the unused room of the
// newest block; slots are nodeBytes (rounded up to a word) apart.
#pragma once

#include <cstddef>

#include "engine/base/qel_btree.h"

class QelBTreeNodeArena {
 public:
  static constexpr std::size_t cuMaxBlockBytes = std::size_t(1) << 20;

  // A node of nNodeBytes for pBTree; every call for one tree passes the same size.
  static QelBTree::Node* allocNode(QelBTree* pBTree, int nNodeBytes);
  // Gives back a node from allocNode of the same tree, after the tree counted it off: with the
  // tree's last inner node the arena goes.
  static void freeNode(QelBTree::Node* pNode, QelBTree* pBTree);
  // Node slots in the blocks of pBTree's arena (0 without one).
  static std::size_t capacity(const QelBTree& tree);

 private:
  struct Block {
    Block* pNext;
  };
  static QelBTreeNodeArena* create(std::size_t uSlotBytes);
  void grow();

  std::size_t iv_uSlotBytes;
  std::size_t iv_uCapacity;
  void* iv_pFree = nullptr;  // freed slots, linked through their first word
  char* iv_pNext;            // the unused room of the newest block
  char* iv_pEnd;
  Block* iv_pBlocks = nullptr;  // the blocks after the first, which follows this header
};
