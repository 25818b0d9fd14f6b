// QelPoolNodeAlloc: an allocator for node-based standard containers (std::set, std::map and
// their multi forms) whose nodes are blocks of their exact size from the pools of the part of
// kind `Part`, without the system heap's header and rounding on each node. Anything but a single
// node (no such container asks for more) comes from the system heap.
// Threads: engine-lock thread only; a part of the kind lives while the container holds a node.
#pragma once

#include <cstddef>
#include <memory>

#include "engine/base/qel_pool_allocator.h"

template <class U, class Part>
struct QelPoolNodeAlloc {
  using value_type = U;
  QelPoolNodeAlloc() = default;
  template <class V>
  QelPoolNodeAlloc(const QelPoolNodeAlloc<V, Part>&) {}
  U* allocate(std::size_t n) {
    if (n != 1) return std::allocator<U>().allocate(n);
    return static_cast<U*>(QelGlobPoolAllocator<Part, unsigned(sizeof(U)), 256>::allocBlock());
  }
  void deallocate(U* p, std::size_t n) {
    if (n != 1) return std::allocator<U>().deallocate(p, n);
    QelGlobPoolAllocator<Part, unsigned(sizeof(U)), 256>::freeBlock(p);
  }
  template <class V>
  bool operator==(const QelPoolNodeAlloc<V, Part>&) const { return true; }
};
