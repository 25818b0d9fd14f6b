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

// Fibonacci hashing (the product's top bits): dense runs of sequences would cluster on their
// low bits.
std::size_t QelResourceQueue::home(uint64_t sequence) const {
  return std::size_t((sequence * 0x9E3779B97F4A7C15ull) >> iv_uShift);
}

std::size_t QelResourceQueue::slotOf(uint64_t sequence, const QelResource* r) const {
  if (iv_table.empty() || !r) return kNone;
  for (std::size_t i = home(sequence);; i = (i + 1) & (iv_table.size() - 1)) {
    if (iv_table[i].pResource == r && iv_table[i].uSequence == sequence) return i;
    if (!iv_table[i].pResource) return kNone;
  }
}

bool QelResourceQueue::contains(const QelResource* r) const { return r && slotOf(r->getSequence(), r) != kNone; }

void QelResourceQueue::place(const Entry& e) {
  std::size_t i = home(e.uSequence);
  while (iv_table[i].pResource) i = (i + 1) & (iv_table.size() - 1);
  iv_table[i] = e;
}

void QelResourceQueue::grow() {
  std::vector<Entry> old;
  old.swap(iv_table);
  iv_table.assign(old.empty() ? 16 : old.size() * 2, Entry{0, nullptr});
  iv_uShift = 64 - unsigned(__builtin_ctzll(iv_table.size()));
  for (const Entry& e : old) {
    if (e.pResource) place(e);
  }
}

bool QelResourceQueue::insert(QelResource* r) {
  if (!r) return false;
  if ((iv_uCount + 1) * 4 > iv_table.size() * 3) grow();
  // One probe both tests membership and finds the free slot the entry goes to.
  const Entry e{r->getSequence(), r};
  std::size_t i = home(e.uSequence);
  for (; iv_table[i].pResource; i = (i + 1) & (iv_table.size() - 1)) {
    if (iv_table[i].pResource == r && iv_table[i].uSequence == e.uSequence) return false;
  }
  iv_table[i] = e;
  ++iv_uCount;
  iv_heap.push_back(e);
  std::push_heap(iv_heap.begin(), iv_heap.end(), Later());
  return true;
}

bool QelResourceQueue::erase(const QelResource* r) {
  std::size_t i = r ? slotOf(r->getSequence(), r) : kNone;
  if (i == kNone) return false;
  // Backward-shift deletion keeps every probe chain unbroken.
  const std::size_t mask = iv_table.size() - 1;
  for (std::size_t j = (i + 1) & mask; iv_table[j].pResource; j = (j + 1) & mask) {
    const std::size_t h = home(iv_table[j].uSequence);
    // Move j into the hole unless its home lies cyclically in (i, j].
    if (((j - h) & mask) >= ((j - i) & mask)) {
      iv_table[i] = iv_table[j];
      i = j;
    }
  }
  iv_table[i] = Entry{0, nullptr};
  // The front taken out (an evaluation's usual step) leaves the heap at once, so the heap keeps
  // no entry that left and the next front needs no membership test.
  if (!iv_heap.empty() && iv_heap.front().pResource == r && iv_heap.front().uSequence == r->getSequence()) {
    std::pop_heap(iv_heap.begin(), iv_heap.end(), Later());
    iv_heap.pop_back();
  }
  if (--iv_uCount == 0) {
    emptied();
  } else if (iv_heap.size() > 2 * iv_uCount + 32) {
    rebuildHeap();
  }
  return true;
}

// A heap entry counts while the table holds its resource under its sequence (a resource gone
// meanwhile is never read: its address may belong to another one by now).
bool QelResourceQueue::isLive(const Entry& e) const { return slotOf(e.uSequence, e.pResource) != kNone; }

QelResource* QelResourceQueue::front() {
  // As many entries as members: every entry is a member's own.
  while (iv_heap.size() != iv_uCount && !isLive(iv_heap.front())) {
    std::pop_heap(iv_heap.begin(), iv_heap.end(), Later());
    iv_heap.pop_back();
  }
  return iv_heap.empty() ? nullptr : iv_heap.front().pResource;
}

void QelResourceQueue::rebuildHeap() {
  iv_heap.clear();
  for (const Entry& e : iv_table) {
    if (e.pResource) iv_heap.push_back(e);
  }
  std::make_heap(iv_heap.begin(), iv_heap.end(), Later());
}

void QelResourceQueue::clear() {
  std::fill(iv_table.begin(), iv_table.end(), Entry{0, nullptr});
  iv_uCount = 0;
  emptied();
}

void QelResourceQueue::emptied() {
  if (iv_table.size() > kKeptCapacity) {
    std::vector<Entry>().swap(iv_table);
    std::vector<Entry>().swap(iv_heap);
  } else {
    iv_heap.clear();
  }
}

std::vector<QelResource*> QelResourceQueue::inOrder() const {
  std::vector<Entry> live;
  for (const Entry& e : iv_table) {
    if (e.pResource) live.push_back(e);
  }
  std::sort(live.begin(), live.end(), [](const Entry& a, const Entry& b) { return a.uSequence < b.uSequence; });
  std::vector<QelResource*> out;
  out.reserve(live.size());
  for (const Entry& e : live) out.push_back(e.pResource);
  return out;
}
