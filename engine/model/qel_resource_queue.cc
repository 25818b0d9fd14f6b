#include "engine/model/qel_resource_queue.h"

#include <algorithm>

#include "engine/model/qel_resource.h"

namespace {
// Min-heap on the sequence: std::*_heap keep the greatest first.
struct Later {
  template <class E>
  bool operator()(const E& a, const E& b) const {
    return a.uSequence > b.uSequence;
  }
};
// Tables and heaps beyond this many slots are given back once the queue is empty.
constexpr std::size_t kKeptCapacity = 256;
}  // namespace

std::size_t QelResourceQueue::home(const QelResource* r) const {
  // Fibonacci hashing: the product's top bits.
  return std::size_t((uint64_t(reinterpret_cast<uintptr_t>(r)) * 0x9E3779B97F4A7C15ull) >> iv_uShift);
}

std::size_t QelResourceQueue::slotOf(const QelResource* r) const {
  if (iv_table.empty() || !r) return kNone;
  for (std::size_t i = home(r);; i = (i + 1) & (iv_table.size() - 1)) {
    if (iv_table[i] == r) return i;
    if (!iv_table[i]) return kNone;
  }
}

void QelResourceQueue::grow() {
  std::vector<QelResource*> old;
  old.swap(iv_table);
  iv_table.assign(old.empty() ? 16 : old.size() * 2, nullptr);
  iv_uShift = 64 - unsigned(__builtin_ctzll(iv_table.size()));
  for (QelResource* r : old) {
    if (!r) continue;
    std::size_t i = home(r);
    while (iv_table[i]) i = (i + 1) & (iv_table.size() - 1);
    iv_table[i] = r;
  }
}

bool QelResourceQueue::insert(QelResource* r) {
  if (!r || contains(r)) return false;
  if ((iv_uCount + 1) * 4 > iv_table.size() * 3) grow();
  std::size_t i = home(r);
  while (iv_table[i]) i = (i + 1) & (iv_table.size() - 1);
  iv_table[i] = r;
  ++iv_uCount;
  iv_heap.push_back({r->getSequence(), r});
  std::push_heap(iv_heap.begin(), iv_heap.end(), Later());
  return true;
}

bool QelResourceQueue::erase(const QelResource* r) {
  std::size_t i = slotOf(r);
  if (i == kNone) return false;
  // Backward-shift deletion keeps every probe chain unbroken.
  const std::size_t mask = iv_table.size() - 1;
  for (std::size_t j = (i + 1) & mask; iv_table[j]; j = (j + 1) & mask) {
    const std::size_t h = home(iv_table[j]);
    // Move j into the hole unless its home lies cyclically in (i, j].
    if (((j - h) & mask) >= ((j - i) & mask)) {
      iv_table[i] = iv_table[j];
      i = j;
    }
  }
  iv_table[i] = nullptr;
  if (--iv_uCount == 0) {
    emptied();
  } else if (iv_heap.size() > 2 * iv_uCount + 32) {
    rebuildHeap();
  }
  return true;
}

bool QelResourceQueue::isLive(const Entry& e) const {
  return contains(e.pResource) && e.pResource->getSequence() == e.uSequence;
}

QelResource* QelResourceQueue::front() {
  while (!iv_heap.empty() && !isLive(iv_heap.front())) {
    std::pop_heap(iv_heap.begin(), iv_heap.end(), Later());
    iv_heap.pop_back();
  }
  return iv_heap.empty() ? nullptr : iv_heap.front().pResource;
}

void QelResourceQueue::rebuildHeap() {
  iv_heap.clear();
  for (QelResource* r : iv_table) {
    if (r) iv_heap.push_back({r->getSequence(), r});
  }
  std::make_heap(iv_heap.begin(), iv_heap.end(), Later());
}

void QelResourceQueue::clear() {
  std::fill(iv_table.begin(), iv_table.end(), nullptr);
  iv_uCount = 0;
  emptied();
}

void QelResourceQueue::emptied() {
  if (iv_table.size() > kKeptCapacity) {
    std::vector<QelResource*>().swap(iv_table);
    std::vector<Entry>().swap(iv_heap);
  } else {
    iv_heap.clear();
  }
}

std::vector<QelResource*> QelResourceQueue::inOrder() const {
  std::vector<Entry> live;
  for (QelResource* r : iv_table) {
    if (r) live.push_back({r->getSequence(), r});
  }
  std::sort(live.begin(), live.end(), [](const Entry& a, const Entry& b) { return a.uSequence < b.uSequence; });
  std::vector<QelResource*> out;
  out.reserve(live.size());
  for (const Entry& e : live) out.push_back(e.pResource);
  return out;
}
