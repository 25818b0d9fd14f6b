// QelAddressSet<T>: a set of object addresses in one flat table (QelOpenTable, the address hashed
// by a multiplication): an insertion writes a slot, where a node-based set allocates a node and
// rehashes through scattered nodes. Membership is by address alone, so an address whose object
// is gone may still be tested and removed; it is never read through.
// Threads: none of its own.
#pragma once

#include <cstddef>
#include <vector>

#include "engine/base/qel_open_table.h"

template <class T>
class QelAddressSet {
 public:
  // False when the address was in already (or is null).
  bool insert(T* p) {
    if (!p || contains(p)) return false;
    iv_table.insert(Slot{p});
    return true;
  }
  // False when it was not in.
  bool erase(const T* p) {
    return p && iv_table.erase(qelAddressHash(p), [p](const Slot& s) { return s.p == p; });
  }
  bool contains(const T* p) const {
    return p && iv_table.find(qelAddressHash(p), [p](const Slot& s) { return s.p == p; }) != nullptr;
  }
  std::size_t size() const { return iv_table.size(); }
  bool empty() const { return iv_table.size() == 0; }
  void clear() { iv_table.clear(); }
  void swap(QelAddressSet& other) noexcept { iv_table.swap(other.iv_table); }
  // The members, in no particular order.
  std::vector<T*> members() const {
    std::vector<T*> out;
    out.reserve(iv_table.size());
    iv_table.forEach([&out](const Slot& s) { out.push_back(s.p); });
    return out;
  }

 private:
  struct Slot {
    T* p = nullptr;
  };
  struct Traits {
    static bool used(const Slot& s) { return s.p != nullptr; }
    static std::size_t hashOf(const Slot& s) { return qelAddressHash(s.p); }
  };
  QelOpenTable<Slot, Traits> iv_table;
};
