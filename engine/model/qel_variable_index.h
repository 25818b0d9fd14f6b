// QelVariableIndex: a resource's variables keyed by the address of their name's handle, in a
// vector sorted by that address, so a lookup is a binary search over pointers instead of a
// walk of text comparisons. The caller keys every entry with the handle of the name in one
// dictionary (one handle per text there), so an address lookup finds what a text lookup would.
// Where the variables are shown or walked, `inTextOrder` gives them in name order.
// Threads: none of its own (the engine lock).
// Invariants: entries sorted by key address, keys unique and non-null.
#pragma once

#include <algorithm>
#include <functional>
#include <utility>
#include <vector>

#include "engine/base/qel_imm_str.h"

template <class V>
class QelVariableIndex {
 public:
  using Handle = QelImmStr::Handle;
  using Entry = std::pair<Handle*, V*>;
  using iterator = typename std::vector<Entry>::iterator;

  iterator begin() { return iv_entries.begin(); }
  iterator end() { return iv_entries.end(); }
  bool empty() const { return iv_entries.empty(); }
  std::size_t size() const { return iv_entries.size(); }

  iterator find(Handle* key) {
    iterator it = lowerBound(key);
    return it != iv_entries.end() && it->first == key ? it : iv_entries.end();
  }
  // Adds the entry; the key must not be there yet.
  void emplace(Handle* key, V* value) {
    // A resource carries some fifty variables once the logic deck ran on it: one allocation
    // instead of one per doubling.
    if (iv_entries.capacity() == 0) iv_entries.reserve(kInitialCapacity);
    iv_entries.insert(lowerBound(key), Entry(key, value));
  }
  void erase(iterator it) { iv_entries.erase(it); }

  std::vector<Entry> inTextOrder() const {
    std::vector<Entry> out(iv_entries);
    std::sort(out.begin(), out.end(), [](const Entry& a, const Entry& b) { return QelHandleTextLess()(a.first, b.first); });
    return out;
  }

 private:
  iterator lowerBound(Handle* key) {
    return std::lower_bound(iv_entries.begin(), iv_entries.end(), key,
                            [](const Entry& e, Handle* k) { return std::less<Handle*>()(e.first, k); });
  }

  static constexpr std::size_t kInitialCapacity = 64;
  std::vector<Entry> iv_entries;
};
