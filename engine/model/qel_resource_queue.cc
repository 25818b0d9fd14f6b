/*
 * Keeps sets of resources ordered by sequence number, as bitmaps instead of lists of pointers.
 * QelResourceSequences is the process-wide table from a number to its resource, and a
 * QelResourceQueue stores one bit per queued number in pages that are allocated on demand. Reading
 * a queue finds the next set bit and resolves it through the table, so a resource has to be
 * entered there to be returned. A resource that left the table while queued resolves to null;
 * front clears such bits and inOrder passes over them.
 */
#include "engine/model/qel_resource_queue.h"

#include <cstring>

#include "engine/model/qel_resource.h"

// --- QelResourceSequences ---

namespace {
// A page covers 512 numbers: sequence 1000 is in page 1 (1000 >> 9) at slot 488 (1000 & 511).
constexpr unsigned kSequencePageShift = 9;
constexpr std::size_t kSequencePageSize = std::size_t(1) << kSequencePageShift;
struct SequencePage {
  QelResource* resources[kSequencePageSize] = {};
  unsigned uCount = 0;
};
// Indexed by sequence >> kSequencePageShift; a page is given back once its last resource left.
std::vector<std::unique_ptr<SequencePage>>& sequencePages() {
  static std::vector<std::unique_ptr<SequencePage>> pages;
  return pages;
}
}  // namespace

void QelResourceSequences::enter(QelResource* r) {
  const uint64_t s = r->getSequence();
  auto& pages = sequencePages();
  const std::size_t p = std::size_t(s >> kSequencePageShift);
  if (p >= pages.size()) pages.resize(p + 1);
  if (!pages[p]) pages[p] = std::make_unique<SequencePage>();
  SequencePage& page = *pages[p];
  QelResource*& slot = page.resources[s & (kSequencePageSize - 1)];
  // uCount counts filled slots, so replacing a resource under the same number must not raise it;
  // otherwise the page would never be given back.
  if (!slot) ++page.uCount;
  slot = r;
}

void QelResourceSequences::leave(const QelResource* r) {
  const uint64_t s = r->getSequence();
  auto& pages = sequencePages();
  const std::size_t p = std::size_t(s >> kSequencePageShift);
  if (p >= pages.size() || !pages[p]) return;
  QelResource*& slot = pages[p]->resources[s & (kSequencePageSize - 1)];
  // The number may by now belong to another resource, which has to stay.
  if (slot != r) return;
  slot = nullptr;
  if (--pages[p]->uCount == 0) pages[p].reset();
}

QelResource* QelResourceSequences::resolve(uint64_t s) {
  const auto& pages = sequencePages();
  const std::size_t p = std::size_t(s >> kSequencePageShift);
  if (p >= pages.size() || !pages[p]) return nullptr;
  return pages[p]->resources[s & (kSequencePageSize - 1)];
}

// --- QelResourceQueue ---

QelResourceQueue::~QelResourceQueue() {
  for (Page* p : iv_pages) delete p;
  delete iv_pSpare;
}

QelResourceQueue::Page* QelResourceQueue::addPage(uint64_t sequence) {
  const uint64_t p = sequence >> kPageShift;
  if (iv_pages.empty()) {
    iv_uFirstPage = p;
    iv_pages.push_back(nullptr);
  } else if (p < iv_uFirstPage) {
    // Growing at the front shifts the existing pages. With first page 5 and a new page 3, two null
    // slots go in front, the first page becomes 3 and old page 5 is at index 2.
    iv_pages.insert(iv_pages.begin(), std::size_t(iv_uFirstPage - p), nullptr);
    iv_uFirstPage = p;
  } else if (p - iv_uFirstPage >= iv_pages.size()) {
    iv_pages.resize(std::size_t(p - iv_uFirstPage + 1), nullptr);
  }
  iv_uPages = iv_pages.size();
  Page*& slot = iv_pages[std::size_t(p - iv_uFirstPage)];
  if (!slot) {
    if (iv_pSpare) {
      slot = iv_pSpare;
      iv_pSpare = nullptr;
    } else {
      slot = new Page;
    }
    // A spare page can still carry bits, because clear() drops pages without emptying them.
    std::memset(slot->words, 0, sizeof slot->words);
    slot->uCount = 0;
  }
  return slot;
}

void QelResourceQueue::dropPage(std::size_t index) {
  Page* p = iv_pages[index];
  // The slot stays as null instead of being erased, so the other pages keep their index relative
  // to iv_uFirstPage.
  iv_pages[index] = nullptr;
  if (iv_pSpare) {
    delete p;
  } else {
    iv_pSpare = p;
  }
}

bool QelResourceQueue::insert(QelResource* r) {
  if (!r) return false;
  const uint64_t s = r->getSequence();
  Page* page = pageOf(s);
  if (!page) page = addPage(s);
  uint64_t& word = page->words[(s >> 6) & (kWords - 1)];
  // The low six bits pick the bit and the next ones the word: 130 & 63 is 2 and 130 >> 6 is 2.
  const uint64_t bit = uint64_t(1) << (s & 63);
  if (word & bit) return false;
  word |= bit;
  ++page->uCount;
  ++iv_uCount;
  // iv_uLowest is a lower bound for the search, not always a member: clearBit leaves it where it
  // is while other members remain.
  if (s < iv_uLowest) iv_uLowest = s;
  return true;
}

bool QelResourceQueue::clearBit(uint64_t s) {
  Page* page = pageOf(s);
  if (!page) return false;
  uint64_t& word = page->words[(s >> 6) & (kWords - 1)];
  const uint64_t bit = uint64_t(1) << (s & 63);
  if (!(word & bit)) return false;
  word &= ~bit;
  if (--page->uCount == 0) dropPage(std::size_t((s >> kPageShift) - iv_uFirstPage));
  // The last member resets the whole queue, so the next insert can start its page list at any
  // sequence.
  if (--iv_uCount == 0) clear();
  return true;
}

bool QelResourceQueue::erase(const QelResource* r) { return r && clearBit(r->getSequence()); }

uint64_t QelResourceQueue::lowestFrom(uint64_t from) const {
  std::size_t p = 0, w = 0;
  uint64_t mask = ~uint64_t(0);
  if ((from >> kPageShift) >= iv_uFirstPage) {
    p = std::size_t((from >> kPageShift) - iv_uFirstPage);
    w = std::size_t((from >> 6) & (kWords - 1));
    // Hides the bits below the start in the first word only: from 130 masks off bits 0 and 1. The
    // loops reset the mask to all ones for each later word and page.
    mask = ~uint64_t(0) << (from & 63);
  }
  for (; p < iv_pages.size(); ++p, w = 0, mask = ~uint64_t(0)) {
    const Page* page = iv_pages[p];
    if (!page) continue;
    for (; w < kWords; ++w, mask = ~uint64_t(0)) {
      if (const uint64_t bits = page->words[w] & mask) {
        return ((iv_uFirstPage + p) << kPageShift) + (uint64_t(w) << 6) + uint64_t(__builtin_ctzll(bits));
      }
    }
  }
  return ~uint64_t(0);  // not reached while the count is right
}

QelResource* QelResourceQueue::front() {
  while (iv_uCount) {
    const uint64_t s = lowestFrom(iv_uLowest);
    // Nothing queued is below s, so the next search can start here.
    iv_uLowest = s;
    if (QelResource* r = QelResourceSequences::resolve(s)) return r;
    clearBit(s);  // its resource went while queued
  }
  return nullptr;
}

QelResource* QelResourceQueue::after(const QelResource* r) const {
  if (!r || iv_uCount == 0) return nullptr;
  // Only the sequence of r is used, so r itself need not be queued any more.
  const uint64_t s = lowestFrom(r->getSequence() + 1);
  return s == ~uint64_t(0) ? nullptr : QelResourceSequences::resolve(s);
}

void QelResourceQueue::clear() {
  for (std::size_t i = 0; i < iv_pages.size(); ++i) {
    if (iv_pages[i]) dropPage(i);
  }
  // A long page list (members far apart) is given back; a short one is kept for the next fill.
  if (iv_pages.capacity() > 64) {
    std::vector<Page*>().swap(iv_pages);
  } else {
    iv_pages.clear();
  }
  iv_uPages = 0;
  iv_uFirstPage = 0;
  iv_uLowest = ~uint64_t(0);
  iv_uCount = 0;
}

std::vector<QelResource*> QelResourceQueue::inOrder() const {
  std::vector<QelResource*> out;
  out.reserve(iv_uCount);
  for (std::size_t p = 0; p < iv_pages.size(); ++p) {
    const Page* page = iv_pages[p];
    if (!page) continue;
    for (std::size_t w = 0; w < kWords; ++w) {
      // bits & (bits - 1) drops the lowest set bit: 1010 in binary yields bit 1, then bit 3, which
      // gives ascending order.
      for (uint64_t bits = page->words[w]; bits; bits &= bits - 1) {
        const uint64_t s = ((iv_uFirstPage + p) << kPageShift) + (uint64_t(w) << 6) + uint64_t(__builtin_ctzll(bits));
        if (QelResource* r = QelResourceSequences::resolve(s)) out.push_back(r);
      }
    }
  }
  return out;
}
