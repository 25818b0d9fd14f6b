// QelResourceQueue: the resources waiting for one evaluation (a correlation's or a procedure's),
// each at most once, taken out lowest creation sequence first, so the evaluation order is the
// same on every run whatever the addresses. Membership is one bit per creation sequence, in
// pages of 4,096 sequences allocated while they hold a member: inserting, erasing and testing
// are a bit operation at a computed place, and the front is the lowest set bit at or after a
// lower bound kept on every insert. The resource of a sequence is found through
// QelResourceSequences, so a queued resource that went meanwhile (its sequence no longer
// resolves) is dropped when it reaches the front and never read.
// Threads: none of its own (the engine lock).
// Invariants: iv_uCount is the number of set bits; iv_uPages is iv_pages.size(); every page
// present holds at least one; no member's sequence is below iv_uLowest.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

class QelResource;

// The live resources by creation sequence (sequences are never reused), in pages of 512 entries
// allocated while they hold a resource. A resource enters when it is made and leaves when it
// is destroyed.
class QelResourceSequences {
 public:
  static void enter(QelResource* r);
  static void leave(const QelResource* r);
  // The resource made with that sequence, null when it is gone (or never was).
  static QelResource* resolve(uint64_t sequence);
};

class QelResourceQueue {
 public:
  QelResourceQueue() = default;
  QelResourceQueue(const QelResourceQueue&) = delete;
  QelResourceQueue& operator=(const QelResourceQueue&) = delete;
  ~QelResourceQueue();

  // False when the resource is queued already.
  bool insert(QelResource* r);
  // False when it was not queued.
  bool erase(const QelResource* r);
  // Asked for every correlation of a rank at every resource drained: inline, defined after
  // QelResource (qel_resource.h).
  inline bool contains(const QelResource* r) const;
  bool containsSequence(uint64_t s) const {
    const Page* page = pageOf(s);
    return page && (page->words[(s >> 6) & (kWords - 1)] >> (s & 63)) & 1;
  }
  // The queued resource of the lowest sequence, null when none is queued.
  QelResource* front();
  // The queued resource next after r in sequence order, null when there is none (or it went).
  QelResource* after(const QelResource* r) const;
  bool empty() const { return iv_uCount == 0; }
  std::size_t size() const { return iv_uCount; }
  void clear();
  // The queued resources, lowest sequence first.
  std::vector<QelResource*> inOrder() const;

 private:
  static constexpr unsigned kPageShift = 12;
  static constexpr std::size_t kWords = (std::size_t(1) << kPageShift) / 64;
  struct Page {
    uint64_t words[kWords];
    unsigned uCount;
  };
  Page* pageOf(uint64_t sequence) const {
    // A page before the first wraps round to a large index: one test covers both ends.
    const uint64_t i = (sequence >> kPageShift) - iv_uFirstPage;
    if (i >= iv_uPages) return nullptr;
    return iv_pages[std::size_t(i)];
  }
  Page* addPage(uint64_t sequence);
  void dropPage(std::size_t index);
  bool clearBit(uint64_t sequence);
  // The lowest member's sequence at or after `from`; the queue must not be empty.
  uint64_t lowestFrom(uint64_t from) const;

  std::vector<Page*> iv_pages;  // index: page number - iv_uFirstPage; null while it holds none
  std::size_t iv_uPages = 0;    // iv_pages.size(), read by every lookup without the vector's ends
  uint64_t iv_uFirstPage = 0;
  uint64_t iv_uLowest = ~uint64_t(0);
  std::size_t iv_uCount = 0;
  Page* iv_pSpare = nullptr;  // one empty page kept, so a queue that fills and drains does not allocate
};
