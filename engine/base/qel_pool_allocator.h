// Typed block allocators of the memory parts: QelGlobPoolAllocator (a global part) and
// QelThrdPoolAllocator (the request part), each bound at compile time to a part kind, a block
// size and the blocks it contributes per pool segment.
//
// Until the block pools of the memory parts exist, both take their blocks straight from the
// system heap; the interface (static allocBlock/freeBlock) is the one the pools keep, so the
// pool-backed key sets do not change when the pools arrive. blocksInUse() counts the blocks this
// allocator has handed out and not taken back.
// Threads: under the engine lock only (the counter is not atomic).
#pragma once

#include <new>
#include <type_traits>

#include "engine/base/qel_part.h"

template <class Part, unsigned BlockSize, unsigned BlocksPerSegment>
class QelGlobPoolAllocator {
 public:
  static constexpr unsigned BLOCK_SIZE = BlockSize;
  static constexpr unsigned BLOCKS_PER_SEGMENT = BlocksPerSegment;

  static void* allocBlock() {
    void* p = ::operator new(BlockSize);
    ++cv_uBlocksInUse;
    return p;
  }
  static void freeBlock(void* pBlock) {
    if (pBlock == nullptr) return;
    --cv_uBlocksInUse;
    ::operator delete(pBlock);
  }
  static unsigned blocksInUse() { return cv_uBlocksInUse; }

 private:
  static inline unsigned cv_uBlocksInUse = 0;
};

template <class Part, unsigned BlockSize, unsigned BlocksPerSegment>
class QelThrdPoolAllocator : public QelGlobPoolAllocator<QelPart::Request, BlockSize,
                                                         BlocksPerSegment> {
  static_assert(std::is_same_v<Part, QelPart::Request>, "the request part only");
};
