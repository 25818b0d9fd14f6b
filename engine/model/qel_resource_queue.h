// QelResourceQueue: the resources waiting for one evaluation (a correlation's or a procedure's),
// each at most once, taken out lowest creation sequence first, so the evaluation order is the
// same on every run whatever the addresses. No allocation per entry: a binary heap of
// (sequence, resource) beside an open-addressing membership table on the sequence, both vectors.
// Erasing the front takes its heap entry too; erasing another member only leaves the membership
// table: heap entries whose resource left (or whose address now belongs to another resource)
// are dropped when they reach the top, and the heap is rebuilt when such entries outnumber the
// live ones. While the heap holds no such entry the front is read without a membership test.
// Threads: none of its own (the engine lock).
// Invariants: every member has a heap entry with its sequence; the table holds each member once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

class QelResource;

class QelResourceQueue {
 public:
  // False when the resource is queued already.
  bool insert(QelResource* r);
  // False when it was not queued.
  bool erase(const QelResource* r);
  bool contains(const QelResource* r) const;
  // The queued resource of the lowest sequence, null when none is queued.
  QelResource* front();
  bool empty() const { return iv_uCount == 0; }
  std::size_t size() const { return iv_uCount; }
  void clear();
  // The queued resources, lowest sequence first.
  std::vector<QelResource*> inOrder() const;

 private:
  struct Entry {
    uint64_t uSequence;
    QelResource* pResource;
  };
  static constexpr std::size_t kNone = ~std::size_t(0);
  std::size_t slotOf(uint64_t sequence, const QelResource* r) const;
  std::size_t home(uint64_t sequence) const;
  void place(const Entry& e);
  void grow();
  void rebuildHeap();
  // The table is all free: the heap goes, and large vectors with it.
  void emptied();
  bool isLive(const Entry& e) const;

  std::vector<Entry> iv_heap;
  std::vector<Entry> iv_table;  // power-of-two size or empty; a null resource marks a free slot
  std::size_t iv_uCount = 0;
  unsigned iv_uShift = 64;  // 64 - log2 of the table size
};
