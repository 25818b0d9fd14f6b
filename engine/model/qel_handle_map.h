// QelHandleMap<V>: a map from interned-name handles to values, kept in one flat table (open
// addressing, linear probing, the address hashed by a multiplication), for the lookups a
// variable change makes on every trigger it reaches: one multiply and a probe or two in a
// contiguous table, where a node-based hash map divides by its bucket count and follows a
// chain of nodes.
// A value lives in its slot of the table (QelOpenTable): a reference or pointer to it holds until
// the next insertion or removal.
// Threads: none of its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>

#include "engine/base/qel_imm_str.h"
#include "engine/base/qel_open_table.h"

template <class V>
class QelHandleMap {
 public:
  using Handle = QelImmStr::Handle;

  // The value of the key, null when absent.
  V* find(const Handle* key) {
    if (!key) return nullptr;
    Slot* s = iv_table.find(hashOf(key), [key](const Slot& s) { return s.key == key; });
    return s ? &s->value : nullptr;
  }

  // The value of the key, made (value-initialized) when absent; the key must not be null.
  V& operator[](Handle* key) {
    if (V* v = find(key)) return *v;
    return iv_table.insert(Slot{key, V{}}).value;
  }

  // Removes the key and its value; false when absent.
  bool erase(const Handle* key) {
    return key && iv_table.erase(hashOf(key), [key](const Slot& s) { return s.key == key; });
  }

  std::size_t size() const { return iv_table.size(); }
  bool empty() const { return iv_table.size() == 0; }

 private:
  struct Slot {
    Handle* key = nullptr;
    V value{};
  };
  static std::size_t hashOf(const Handle* key) { return qelAddressHash(key); }
  struct Traits {
    static bool used(const Slot& s) { return s.key != nullptr; }
    static std::size_t hashOf(const Slot& s) { return QelHandleMap::hashOf(s.key); }
  };
  QelOpenTable<Slot, Traits> iv_table;
};
