/*
 * Serves a tree's inner nodes from the free list first, then from the unused end of the newest
 * block, and grows when both are empty. allocNode makes the arena on the first request and keeps
 * its pointer in the tree's nodeMemory slot. freeNode clears that slot once the inner node count
 * is zero, so a later request starts a new arena.
 */
#include "engine/base/qel_btree_node_arena.h"

#include <new>

namespace {
constexpr std::size_t cuFirstSlots = 2;
constexpr std::size_t roundToWord(std::size_t n) {
  return (n + sizeof(void*) - 1) & ~(sizeof(void*) - 1);
}
}  // namespace

// The header and the first block are one allocation: a tree that needs one inner node asks the
// heap once, as it did for the node alone.
QelBTreeNodeArena* QelBTreeNodeArena::create(std::size_t uSlotBytes) {
  const std::size_t header = roundToWord(sizeof(QelBTreeNodeArena));
  char* raw = static_cast<char*>(::operator new(header + cuFirstSlots * uSlotBytes));
  auto* a = new (raw) QelBTreeNodeArena;
  a->iv_uSlotBytes = uSlotBytes;
  a->iv_uCapacity = cuFirstSlots;
  a->iv_pNext = raw + header;
  a->iv_pEnd = a->iv_pNext + cuFirstSlots * uSlotBytes;
  return a;
}

void QelBTreeNodeArena::grow() {
  const std::size_t header = roundToWord(sizeof(Block));
  std::size_t slots = iv_uCapacity;
  // Adding as many slots as there already are doubles the room: 2, 4, 8 and so on. With 256-byte
  // slots the cap holds a block to 4096 slots, and later blocks add 4096 each.
  if (slots * iv_uSlotBytes > cuMaxBlockBytes) slots = cuMaxBlockBytes / iv_uSlotBytes;
  char* raw = static_cast<char*>(::operator new(header + slots * iv_uSlotBytes));
  auto* b = reinterpret_cast<Block*>(raw);
  b->pNext = iv_pBlocks;
  iv_pBlocks = b;
  iv_uCapacity += slots;
  iv_pNext = raw + header;
  iv_pEnd = iv_pNext + slots * iv_uSlotBytes;
}

QelBTree::Node* QelBTreeNodeArena::allocNode(QelBTree* pBTree, int nNodeBytes) {
  auto*& a = reinterpret_cast<QelBTreeNodeArena*&>(pBTree->nodeMemory());
  if (a == nullptr) a = create(roundToWord(std::size_t(nNodeBytes)));
  void* slot;
  if (a->iv_pFree != nullptr) {
    slot = a->iv_pFree;
    // The link is read before the slot is handed out, because the node's contents will overwrite
    // it.
    a->iv_pFree = *static_cast<void**>(slot);
  } else {
    if (a->iv_pNext == a->iv_pEnd) a->grow();
    slot = a->iv_pNext;
    a->iv_pNext += a->iv_uSlotBytes;
  }
  return static_cast<QelBTree::Node*>(slot);
}

void QelBTreeNodeArena::freeNode(QelBTree::Node* pNode, QelBTree* pBTree) {
  auto*& a = reinterpret_cast<QelBTreeNodeArena*&>(pBTree->nodeMemory());
  if (pBTree->numberOfNodes(QelBTree::INNER) > 0) {
    *reinterpret_cast<void**>(pNode) = a->iv_pFree;
    a->iv_pFree = pNode;
    return;
  }
  for (Block* b = a->iv_pBlocks; b != nullptr;) {
    // Read before the delete, which takes the link with it.
    Block* next = b->pNext;
    ::operator delete(b);
    b = next;
  }
  a->~QelBTreeNodeArena();
  ::operator delete(a);
  a = nullptr;
}

std::size_t QelBTreeNodeArena::capacity(const QelBTree& tree) {
  const auto* a = static_cast<const QelBTreeNodeArena*>(const_cast<QelBTree&>(tree).nodeMemory());
  return a != nullptr ? a->iv_uCapacity : 0;
}
