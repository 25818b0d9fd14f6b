// Class pools: a class T says in which memory part its objects live, and how many a pool
// segment holds, by deriving from QelGlobClassPool<Part, T, N>::Element (a global part) or
// QelThrdClassPool<QelPart::Request, T, N>::Element (the request part).
//
// operator new ignores the size asked for and takes one block of sizeof(T) from the part's pool;
// a class derived from T with another size must not be created through it. There are no array
// forms: arrays come from the system heap.
// Threads: engine-lock thread only; a part of the kind must be alive while objects exist.
#pragma once

#include <cstddef>

#include "engine/base/qel_pool_allocator.h"

template <class Part, class T, unsigned BlocksPerSegment>
class QelGlobClassPool {
 public:

  class Element {
   public:
    static void* operator new(std::size_t) { return QelGlobClassPool::allocBlock(); }
    static void operator delete(void* block) { QelGlobClassPool::freeBlock(block); }
  };

  // Out of line so that sizeof(T) is taken where T is complete.
  static void* allocBlock() {
    return QelGlobPoolAllocator<Part, unsigned(sizeof(T)), BlocksPerSegment>::allocBlock();
  }
  static void freeBlock(void* block) {
    QelGlobPoolAllocator<Part, unsigned(sizeof(T)), BlocksPerSegment>::freeBlock(block);
  }
};

template <class Part, class T, unsigned BlocksPerSegment>
class QelThrdClassPool {
 public:
  class Element {
   public:
    static void* operator new(std::size_t) { return QelThrdClassPool::allocBlock(); }
    static void operator delete(void* block) { QelThrdClassPool::freeBlock(block); }
  };

  static void* allocBlock() {
    return QelThrdPoolAllocator<Part, unsigned(sizeof(T)), BlocksPerSegment>::allocBlock();
  }
  static void freeBlock(void* block) {
    QelThrdPoolAllocator<Part, unsigned(sizeof(T)), BlocksPerSegment>::freeBlock(block);
  }
};
