// Block-size allocators of the persistent storage. QelPersistentStorageAllocator<N> serves blocks
// of N bytes from the current storage's region of that size; its static region descriptor puts N
// on the list of block sizes during static initialisation, so the storage acquires a region for
// every size in use when it is built. QelPersistentStorageRegion<T>::Element is the empty base of
// a persistent record type T: new/delete take and give back a block of T's size, handleUpdate
// queues the block's segment.
// Threads: engine-lock thread only; a storage must be alive while blocks are used.
#pragma once

#include <cstddef>

#include "engine/store/qel_persistent_storage.h"

// Block sizes stay pointer-aligned and hold at least a free-list record.
constexpr unsigned qelPersistentBlockSize(std::size_t size) {
  return unsigned(size < 16 ? 16 : (size + 7) & ~std::size_t(7));
}

template <unsigned N>
class QelPersistentStorageAllocator {
  static_assert(N == qelPersistentBlockSize(N), "a storage block size");

 public:
  static void* allocBlock() { return cv_descriptor->allocBlock(); }
  static void freeBlock(void* block) { cv_descriptor->freeBlock(block); }
  static void handleBlockUpdate(const void* block) {
    cv_descriptor->getStorage()->handleSegmentUpdate(block);
  }
  static QelPersistent::Storage::Region* region() { return cv_descriptor.region(); }

  static QelPersistent::Storage::Region::Descriptor cv_descriptor;
};

template <unsigned N>
QelPersistent::Storage::Region::Descriptor QelPersistentStorageAllocator<N>::cv_descriptor(
    N, QelPersistent::Storage::Region::Descriptor::getList());

template <class T>
class QelPersistentStorageRegion {
 public:
  // Named where T is complete (T derives from Element).
  template <class U = T>
  using Allocator = QelPersistentStorageAllocator<qelPersistentBlockSize(sizeof(U))>;

  class Element {
   public:
    static void* operator new(std::size_t) { return Allocator<>::allocBlock(); }
    static void operator delete(void* block) { Allocator<>::freeBlock(block); }
    void handleUpdate() const { Allocator<>::handleBlockUpdate(this); }
  };
};
