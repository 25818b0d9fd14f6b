// Typed block allocators of the memory parts: QelGlobPoolAllocator (a global part) and
// QelThrdPoolAllocator (the request part), each bound at compile time to a part kind, a block
// size and the blocks it contributes per pool segment, through one static descriptor that
// registers itself, during static initialisation, at the head of its part kind's list.
// Constructing a part of the kind binds every descriptor to that part's pools (qel_mem_alloc.h).
// Threads: engine-lock thread only. Allocating while no part of the kind lives (or, for the
// request kind, while no request allocation table is installed) is outside the contract.
#pragma once

#include "engine/base/qel_mem_alloc.h"
#include "engine/base/qel_part.h"

// The descriptor list of one global part kind, created on first use.
template <class Part>
class QelGlobMemAllocDescriptor {
 public:
  static QelGlobMemAllocDescriptor& getInstance() {
    static QelGlobMemAllocDescriptor instance;
    return instance;
  }
  QelMemAlloc::GlobDescriptor*& getBlockAllocatorDescriptorList() {
    return iv_pBlockAllocatorDescriptorList;
  }

 private:
  QelMemAlloc::GlobDescriptor* iv_pBlockAllocatorDescriptorList = nullptr;
};

// The descriptor list of the request part kind, created on first use.
template <class Part>
class QelThrdMemAllocDescriptor {
 public:
  static QelThrdMemAllocDescriptor& getInstance() {
    static QelThrdMemAllocDescriptor instance;
    return instance;
  }
  QelMemAlloc::ThrdDescriptor*& getBlockAllocatorDescriptorList() {
    return iv_pBlockAllocatorDescriptorList;
  }

 private:
  QelMemAlloc::ThrdDescriptor* iv_pBlockAllocatorDescriptorList = nullptr;
};

// Block sizes on this 64-bit build: a free block must hold two pointers, and blocks stay
// pointer-aligned, so a requested size is rounded up to a multiple of 8, at least 16.
constexpr unsigned qelPoolBlockSize(std::size_t size) {
  return unsigned(size < 16 ? 16 : (size + 7) & ~std::size_t(7));
}

template <class Part, unsigned BlockSize, unsigned BlocksPerSegment>
class QelGlobPoolAllocator {
 public:
  static void* allocBlock() { return cv_descriptor->allocBlock(); }
  static void freeBlock(void* block) { cv_descriptor->freeBlock(block); }
  // Used blocks of the pool this allocator draws from (shared by size within the part).
  static unsigned blocksInUse() {
    return cv_descriptor.operator->() ? cv_descriptor->numberOfBlocksUsed() : 0;
  }
  static QelMemAlloc::GlobDescriptor cv_descriptor;
};

template <class Part, unsigned BlockSize, unsigned BlocksPerSegment>
QelMemAlloc::GlobDescriptor QelGlobPoolAllocator<Part, BlockSize, BlocksPerSegment>::cv_descriptor(
    BlocksPerSegment, qelPoolBlockSize(BlockSize),
    QelGlobMemAllocDescriptor<Part>::getInstance().getBlockAllocatorDescriptorList());

template <class Part, unsigned BlockSize, unsigned BlocksPerSegment>
class QelThrdPoolAllocator {
 public:
  static void* allocBlock() { return cv_descriptor->allocBlock(); }
  static void freeBlock(void* block) { cv_descriptor->freeBlock(block); }
  static unsigned blocksInUse() {
    return QelMemAlloc::currentThrdAllocInfo() ? cv_descriptor->numberOfBlocksUsed() : 0;
  }
  static QelMemAlloc::ThrdDescriptor cv_descriptor;
};

template <class Part, unsigned BlockSize, unsigned BlocksPerSegment>
QelMemAlloc::ThrdDescriptor QelThrdPoolAllocator<Part, BlockSize, BlocksPerSegment>::cv_descriptor(
    BlocksPerSegment, qelPoolBlockSize(BlockSize),
    QelThrdMemAllocDescriptor<Part>::getInstance().getBlockAllocatorDescriptorList());
