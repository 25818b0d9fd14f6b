// QelChunkedVector<T, ChunkSize>: a sequence that only grows at its end (and is cleared whole),
// read in order or by index, for long record lists: the first ChunkSize elements are an
// ordinary vector (a short list costs what a vector does, plus one pointer), every further
// ChunkSize elements a block of their own that never moves. A long list so holds at most one
// block of unused room (a vector up to as much again as it holds) and never copies itself to
// grow (a vector holds its old and new storage at once while it does).
// Threads: none of its own.
// Invariants: the vector is full (ChunkSize elements) whenever a block exists; every block but
// the last is full; size() counts the vector's elements and the blocks' used ones.
#pragma once

#include <cstddef>
#include <iterator>
#include <memory>
#include <vector>

template <class T, std::size_t ChunkSize = 4096>
class QelChunkedVector {
  static_assert((ChunkSize & (ChunkSize - 1)) == 0, "the chunk size is a power of two");

 public:
  template <class C, class V>
  class Iter {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = T;
    using difference_type = std::ptrdiff_t;
    using pointer = V*;
    using reference = V&;
    Iter(C* c, std::size_t at) : iv_pColl(c), iv_uAt(at) {}
    V& operator*() const { return (*iv_pColl)[iv_uAt]; }
    V* operator->() const { return &(*iv_pColl)[iv_uAt]; }
    Iter& operator++() {
      ++iv_uAt;
      return *this;
    }
    bool operator==(const Iter& o) const { return iv_uAt == o.iv_uAt; }
    bool operator!=(const Iter& o) const { return iv_uAt != o.iv_uAt; }

   private:
    C* iv_pColl;
    std::size_t iv_uAt;
  };
  using iterator = Iter<QelChunkedVector, T>;
  using const_iterator = Iter<const QelChunkedVector, const T>;

  QelChunkedVector() = default;
  QelChunkedVector(const QelChunkedVector&) = delete;
  QelChunkedVector& operator=(const QelChunkedVector&) = delete;

  std::size_t size() const { return iv_first.size() + (iv_pMore ? iv_pMore->used : 0); }
  bool empty() const { return iv_first.empty(); }

  void push_back(const T& v) {
    if (iv_first.size() < ChunkSize) {
      iv_first.push_back(v);
      return;
    }
    if (!iv_pMore) iv_pMore = std::make_unique<More>();
    More& m = *iv_pMore;
    if (m.used % ChunkSize == 0) m.blocks.push_back(std::make_unique<T[]>(ChunkSize));
    m.blocks.back()[m.used % ChunkSize] = v;
    ++m.used;
  }

  T& operator[](std::size_t i) {
    if (i < ChunkSize) return iv_first[i];
    i -= ChunkSize;
    return iv_pMore->blocks[i / ChunkSize][i % ChunkSize];
  }
  const T& operator[](std::size_t i) const { return const_cast<QelChunkedVector&>(*this)[i]; }
  T& back() { return (*this)[size() - 1]; }
  const T& back() const { return (*this)[size() - 1]; }

  iterator begin() { return iterator(this, 0); }
  iterator end() { return iterator(this, size()); }
  const_iterator begin() const { return const_iterator(this, 0); }
  const_iterator end() const { return const_iterator(this, size()); }

  void swap(QelChunkedVector& other) noexcept {
    iv_first.swap(other.iv_first);
    iv_pMore.swap(other.iv_pMore);
  }
  void clear() {
    iv_first.clear();
    iv_first.shrink_to_fit();
    iv_pMore.reset();
  }

 private:
  struct More {
    std::vector<std::unique_ptr<T[]>> blocks;
    std::size_t used = 0;
  };
  std::vector<T> iv_first;
  std::unique_ptr<More> iv_pMore;
};
