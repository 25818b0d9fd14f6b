// QelSnapshot: a copy of a few pointers taken before walking them, for walks whose callbacks
// may change the collection the pointers came from. Up to N stay inside the object (no
// allocation); more go to the heap.
// Threads: none of its own.
#pragma once

#include <algorithm>
#include <cstddef>
#include <vector>

template <class T, std::size_t N = 16>
class QelSnapshot {
 public:
  void push_back(T* p) {
    if (iv_uCount < N) {
      iv_inline[iv_uCount++] = p;
      return;
    }
    if (iv_more.empty()) iv_more.assign(iv_inline, iv_inline + N);
    iv_more.push_back(p);
    ++iv_uCount;
  }
  // Takes the pointers of [first, last) after those taken already, allocating at most once.
  void append(T* const* first, T* const* last) {
    const std::size_t n = std::size_t(last - first);
    if (iv_uCount + n <= N) {
      std::copy(first, last, iv_inline + iv_uCount);
    } else {
      if (iv_more.empty()) {
        iv_more.reserve(iv_uCount + n);
        iv_more.assign(iv_inline, iv_inline + iv_uCount);
      }
      iv_more.insert(iv_more.end(), first, last);
    }
    iv_uCount += n;
  }
  T* const* begin() const { return iv_uCount <= N ? iv_inline : iv_more.data(); }
  T* const* end() const { return begin() + iv_uCount; }
  std::size_t size() const { return iv_uCount; }

 private:
  T* iv_inline[N];
  std::vector<T*> iv_more;
  std::size_t iv_uCount = 0;
};
