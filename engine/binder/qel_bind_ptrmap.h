// BindPtrMap: a map from record addresses to small trivially copyable values, for the binder's
// membership questions (is this resource in the problem, was it visited on this walk); BindVec,
// a growable array of such values. Open
// addressing with linear probing; the slots come from the binder's counted heap, and a refused
// allocation shows as a null result, never as an exception. Only membership is answered: nothing
// is ever walked in address order, so addresses decide no numbering.
// Threads: as the binder (one binding run at a time).
// Invariants: null keys are never stored (a null key marks an empty slot); at most half of the
// slots are used.
#pragma once

#include <cstdint>
#include <type_traits>

#include "engine/binder/qel_bind_memory.h"

template <class V>
class BindPtrMap {
  static_assert(std::is_trivially_copyable_v<V>);

 public:
  BindPtrMap() = default;
  ~BindPtrMap() { binder_heap_free(iv_slots); }
  BindPtrMap(const BindPtrMap&) = delete;
  BindPtrMap& operator=(const BindPtrMap&) = delete;

  V* find(const void* key) const {
    if (!key || !iv_slots) return nullptr;
    for (uint32_t i = home(key);; i = (i + 1) & iv_mask) {
      if (iv_slots[i].key == key) return &iv_slots[i].value;
      if (!iv_slots[i].key) return nullptr;
    }
  }

  // The value of the key, made (value-initialised) when absent; null for a null key or when the
  // slots cannot grow.
  V* insert(const void* key) {
    if (!key) return nullptr;
    if (V* v = find(key)) return v;
    if ((iv_count + 1) * 2 > capacity() && !grow()) return nullptr;
    uint32_t i = home(key);
    while (iv_slots[i].key) i = (i + 1) & iv_mask;
    iv_slots[i].key = key;
    iv_slots[i].value = V{};
    ++iv_count;
    return &iv_slots[i].value;
  }

  void erase(const void* key) {
    if (!key || !iv_slots) return;
    uint32_t i = home(key);
    while (iv_slots[i].key != key) {
      if (!iv_slots[i].key) return;
      i = (i + 1) & iv_mask;
    }
    // Backward shift: later entries of the probe run move up into the hole when their home
    // position does not lie between the hole and themselves.
    for (uint32_t j = (i + 1) & iv_mask; iv_slots[j].key; j = (j + 1) & iv_mask) {
      const uint32_t k = home(iv_slots[j].key);
      const bool stays = i <= j ? (i < k && k <= j) : (i < k || k <= j);
      if (stays) continue;
      iv_slots[i] = iv_slots[j];
      i = j;
    }
    iv_slots[i].key = nullptr;
    --iv_count;
  }

  uint32_t size() const { return iv_count; }
  // Every value back to its initial state; the keys stay.
  void resetValues() {
    for (uint32_t i = 0; i < capacity(); ++i) iv_slots[i].value = V{};
  }

  // Marks the key visited in walk `epoch`: true when it already was (or when no slot can be had,
  // so that a walk that runs out of memory still ends).
  bool visit(const void* key, uint32_t epoch) {
    static_assert(std::is_same_v<V, uint32_t>);
    V* v = insert(key);
    if (!v || *v == epoch) return true;
    *v = epoch;
    return false;
  }

 private:
  struct Slot {
    const void* key;
    V value;
  };

  uint32_t capacity() const { return iv_slots ? iv_mask + 1 : 0; }
  // Fibonacci hashing: the top bits of the product.
  uint32_t home(const void* key) const {
    const uint64_t h = uint64_t(reinterpret_cast<uintptr_t>(key)) * 0x9E3779B97F4A7C15ull;
    return uint32_t(h >> iv_shift);
  }
  bool grow() {
    const uint32_t size = iv_slots ? capacity() * 2 : 16;
    auto* slots = static_cast<Slot*>(binder_heap_calloc(size, sizeof(Slot)));
    if (!slots) return false;
    Slot* old = iv_slots;
    const uint32_t oldSize = capacity();
    iv_slots = slots;
    iv_mask = size - 1;
    iv_shift = 64 - uint32_t(__builtin_ctz(size));
    for (uint32_t i = 0; i < oldSize; ++i) {
      if (!old[i].key) continue;
      uint32_t j = home(old[i].key);
      while (iv_slots[j].key) j = (j + 1) & iv_mask;
      iv_slots[j] = old[i];
    }
    binder_heap_free(old);
    return true;
  }

  Slot* iv_slots = nullptr;
  uint32_t iv_mask = 0;
  uint32_t iv_shift = 64;
  uint32_t iv_count = 0;
};

// BindVec: a growable array of trivially copyable values on the binder's counted heap; push
// reports a refused allocation as false.
template <class T>
class BindVec {
  static_assert(std::is_trivially_copyable_v<T>);

 public:
  BindVec() = default;
  ~BindVec() { binder_heap_free(iv_data); }
  BindVec(const BindVec&) = delete;
  BindVec& operator=(const BindVec&) = delete;

  bool push(const T& v) {
    if (iv_size == iv_capacity) {
      const uint32_t capacity = iv_capacity ? iv_capacity * 2 : 16;
      auto* data = static_cast<T*>(binder_heap_alloc(std::size_t(capacity) * sizeof(T)));
      if (!data) return false;
      for (uint32_t i = 0; i < iv_size; ++i) data[i] = iv_data[i];
      binder_heap_free(iv_data);
      iv_data = data;
      iv_capacity = capacity;
    }
    iv_data[iv_size++] = v;
    return true;
  }
  // n copies of the value (the previous contents are dropped).
  bool assign(uint32_t n, const T& value) {
    clear();
    for (uint32_t i = 0; i < n; ++i) {
      if (!push(value)) return false;
    }
    return true;
  }
  T pop() { return iv_data[--iv_size]; }
  T* begin() { return iv_data; }
  T* end() { return iv_data + iv_size; }
  T& back() { return iv_data[iv_size - 1]; }
  T& operator[](uint32_t i) { return iv_data[i]; }
  const T& operator[](uint32_t i) const { return iv_data[i]; }
  uint32_t size() const { return iv_size; }
  bool empty() const { return iv_size == 0; }
  void clear() { iv_size = 0; }

 private:
  T* iv_data = nullptr;
  uint32_t iv_size = 0;
  uint32_t iv_capacity = 0;
};
