#include "engine/core/qel_structure_history.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/base/qel_install_root.h"
#include "engine/dv/qel_dv_file_writer.h"
#include "engine/dv/qel_out_msg.h"
#include "engine/dv/qel_trace.h"
#include "engine/model/qel_handle_map.h"
#include "engine/store/qel_persistent_slots.h"
#include "engine/store/qel_persistent_storage.h"

const char* const QelStructure::History::cv_szFileName = "wihist.dvs";

namespace {

using DV = QelDataVector;

const char* const kTakeoverFootprint = "QELL6289I Takeover processing";
const std::set<QelResource*> kNoResourceMarker;

const QelDvTableDescriptorData& historyTableDescriptor() {
  static const QelDvTableDescriptorData d(QelStructure::History::cuTableId, 0x80000602,
                                          {0x8010, 0x8020, 0x8030, 0x8040, 0x8050, 0x8061},
                                          {0x1011, 0x8071});
  return d;
}

}  // namespace

const std::set<QelResource*>* const QelStructure::cpNoResourceOnly = &kNoResourceMarker;

namespace {
// The history store takes its slot at start-up.
QelPersistent::QelPersistentStoreSlot<QelPersistentStore<QelStructure::History>> gHistorySlot{
    QelStructure::History::STORE_SLOT};
// Saved records name dictionary entries: the texts histories keep become entries before a save.
const bool gHistoryTextsInternedBeforeSaves = [] {
  QelPersistent::Storage::setBeforeSaveStep([] {
    if (QelStructure::current) QelStructure::current->internHistoryTexts();
  });
  return true;
}();
}  // namespace

void QelStructure::History::setupPersistentDescriptor(PersistentDescriptor* d) const {
  d->uToken = iv_uToken;
  d->uBegDate = iv_tmBeg.getDate();
  d->uBegTime = iv_tmBeg.getTime();
  d->uEndDate = iv_tmEnd.getDate();
  d->uEndTime = iv_tmEnd.getTime();
  d->hFootprint = iv_strFootprint.getPersistentHandle();
  QelPersistentDescriptorSection<PersistentDescriptor::Record, 8>::SetupCursor c(d->recordsSection);
  for (const auto& [id, message] : records()) {
    *c.addElement() = {QelImmStr::getPersistentHandle(id), QelImmStr::getPersistentHandle(message)};
  }
}

QelStructure::History* QelStructure::History::Factory::restoreObject(const PersistentDescriptor* d) {
  QelStructure* s = QelStructure::current;
  if (!s || d->uToken == 0) return nullptr;
  QelImmStr::Dictionary* dict = s->dictionary();
  auto* h = new History(QelTime::Stamp(d->uBegDate, d->uBegTime), d->uToken,
                        d->hFootprint ? dict->locateHandle(d->hFootprint) : nullptr);
  h->iv_tmEnd = QelTime::Stamp(d->uEndDate, d->uEndTime);
  using Section = QelPersistentDescriptorSection<PersistentDescriptor::Record, 8>;
  for (Section::RestoreCursor c(d->recordsSection); c.isValid(); c.setToNext()) {
    QelImmStr::Handle* message = c.element()->hHistoryMsgId ? dict->locateHandle(c.element()->hHistoryMsgId) : nullptr;
    // A record whose message the image does not hold is dropped.
    if (!message) continue;
    h->add(c.element()->hResourceId ? dict->locateHandle(c.element()->hResourceId) : nullptr, message);
  }
  s->addOrReplaceHistory(h);
  return h;
}

// --- QelStructure::History ------------------------------------------------------------------

bool QelStructure::History::IdLess::operator()(Handle* a, Handle* b) const {
  if (!a || !b) return !a && b;
  return std::strcmp(QelImmStr::getText(a).c_str(), QelImmStr::getText(b).c_str()) < 0;
}

QelStructure::History::History(const QelTime::Stamp& begin, unsigned token, Handle* footprint)
    : iv_tmBeg(begin), iv_uToken(token), iv_strFootprint(footprint) {}

QelStructure::History::~History() {
  // In id order, as they always went: each gives its records' usages back, then its id's.
  {
    const Places places = placesByHistory();
    for (ResourceHistory* rh : inIdOrder()) {
      for (uint32_t k = places.first[rh->iv_uIndex]; k < places.first[rh->iv_uIndex + 1]; ++k) {
        QelImmStr::releaseHandle(handleOf(messageAt(places.at[k])));
      }
      rh->iv_strId.setHandle(nullptr);
    }
  }
  iv_collOfRuns.clear();
  iv_collOfTextRecords.clear();
  iv_collOfEntryRecords.clear();
  iv_textRecordBits.clear();
  iv_collOfResourceHistoriesByIndex.clear();
  iv_idSlots.clear();
  if (QelStructure::current) QelStructure::current->removeHistory(this);
}

uint32_t QelStructure::History::idHash(Handle* resourceId) {
  // Up to the NUL, as IdLess compares.
  uint64_t h = 0x9E3779B97F4A7C15ull;
  for (const char* c = QelImmStr::getText(resourceId).c_str(); *c; ++c) h = (h ^ uint8_t(*c)) * 0x100000001B3ull;
  return uint32_t(h ^ (h >> 32));
}

QelStructure::History::ResourceHistory& QelStructure::History::resourceHistory(Handle* resourceId) {
  auto& all = iv_collOfResourceHistoriesByIndex;
  auto make = [&]() -> ResourceHistory& {
    ResourceHistory& rh = all.emplace_back();
    rh.iv_strId.setHandle(resourceId);
    rh.iv_uIndex = uint32_t(all.size() - 1);
    return rh;
  };
  if (!resourceId) {
    if (!iv_uNoResourceIndex1) {
      make();
      iv_uNoResourceIndex1 = uint32_t(all.size());
    }
    return all[iv_uNoResourceIndex1 - 1];
  }
  const uint32_t hash = idHash(resourceId);
  const char* text = QelImmStr::getText(resourceId).c_str();
  const IdSlot* s = iv_idSlots.find(hash, [&](const IdSlot& s) {
    if (s.uHash != hash) return false;
    Handle* id = all[s.uIndex1 - 1].iv_strId.getHandle();
    return id == resourceId || std::strcmp(QelImmStr::getText(id).c_str(), text) == 0;
  });
  if (s) return all[s->uIndex1 - 1];
  ResourceHistory& rh = make();
  iv_idSlots.insert(IdSlot{hash, uint32_t(all.size())});
  return rh;
}

std::vector<QelStructure::History::ResourceHistory*> QelStructure::History::inIdOrder() const {
  std::vector<ResourceHistory*> all;
  all.reserve(iv_collOfResourceHistoriesByIndex.size());
  for (const ResourceHistory& rh : iv_collOfResourceHistoriesByIndex) all.push_back(const_cast<ResourceHistory*>(&rh));
  std::sort(all.begin(), all.end(), [](const ResourceHistory* a, const ResourceHistory* b) {
    return IdLess()(a->iv_strId.getHandle(), b->iv_strId.getHandle());
  });
  return all;
}

QelStructure::History::Places QelStructure::History::placesByHistory() const {
  Places places;
  places.first.assign(iv_collOfResourceHistoriesByIndex.size() + 1, 0);
  for (const ResourceHistory& rh : iv_collOfResourceHistoriesByIndex) places.first[rh.iv_uIndex + 1] = rh.iv_uCount;
  for (std::size_t i = 1; i < places.first.size(); ++i) places.first[i] += places.first[i - 1];
  places.at.resize(iv_uNumOfRecords);
  std::vector<uint32_t> next(places.first.begin(), places.first.end() - 1);
  Reader reader;
  for (const Run& run : iv_collOfRuns) {
    for (uint32_t k = 0; k < run.uCount; ++k) places.at[next[run.uIndex]++] = nextPlace(reader);
  }
  return places;
}

void QelStructure::History::add(Handle* resourceId, Handle* message) {
  QelImmStr::incUsage(message);
  append(resourceId, reinterpret_cast<Message>(message));
}

void QelStructure::History::addText(Handle* resourceId, std::string_view message) {
  const std::uint64_t id = iv_texts.intern(message);
  if (id <= UINT32_MAX) return append(resourceId, (Message(id) << 1) | 1);
  // When the own texts can take no more, a record's text is a dictionary entry (its usage is taken).
  if (!QelStructure::current) throw std::length_error("history texts too large");
  append(resourceId, reinterpret_cast<Message>(QelStructure::current->dictionary()->acquireHandle(
                         QelImmStr::String(message.data(), unsigned(message.size())))));
}

void QelStructure::History::append(Handle* resourceId, Message message) {
  // Runs of records of one resource (the binder's lines: of none) skip the search by text.
  if (!iv_pLastResourceHistory || iv_pLastResourceId != resourceId) {
    iv_pLastResourceHistory = &resourceHistory(resourceId);
    iv_pLastResourceId = resourceId;
  }
  ResourceHistory* rh = iv_pLastResourceHistory;
  // A place keeps 31 bits of position.
  if (iv_uNumOfRecords >= kTextPlace - 1) throw std::length_error("too many history records");
  ++rh->iv_uCount;
  const std::size_t i = iv_uNumOfRecords;
  if (i % 64 == 0) iv_textRecordBits.push_back(0);
  if (isText(message)) {
    iv_textRecordBits[i / 64] |= std::uint64_t(1) << (i % 64);
    iv_collOfTextRecords.push_back(uint32_t(message >> 1));
  } else {
    iv_collOfEntryRecords.push_back(handleOf(message));
  }
  if (iv_collOfRuns.empty() || iv_collOfRuns.back().uIndex != rh->iv_uIndex || iv_collOfRuns.back().uCount == ~uint32_t(0)) {
    iv_collOfRuns.push_back(Run{rh->iv_uIndex, 0});
  }
  ++iv_collOfRuns.back().uCount;
  ++iv_uNumOfRecords;
  if (QelStructure::current) QelStructure::current->countNewHistoryRecord();
  handlePersistentUpdate();
}

std::string_view QelStructure::History::textOf(Message m) const {
  if (isText(m)) return iv_texts.text(m >> 1);
  const IString& text = QelImmStr::getText(handleOf(m));
  return std::string_view(text.c_str(), QelImmStr::getTextLength(handleOf(m)));
}

void QelStructure::History::internTexts() {
  if (!iv_texts.numberOfTexts()) return;
  QelImmStr::Dictionary* dict = QelStructure::current->dictionary();
  std::vector<Handle*> entries(iv_texts.numberOfTexts(), nullptr);
  const Places places = placesByHistory();
  for (ResourceHistory* rh : inIdOrder()) {
    for (uint32_t k = places.first[rh->iv_uIndex]; k < places.first[rh->iv_uIndex + 1]; ++k) {
      const Message m = messageAt(places.at[k]);
      if (!isText(m)) continue;
      const std::string_view text = iv_texts.text(m >> 1);
      Handle*& h = entries[iv_texts.number(m >> 1)];
      if (!h) h = dict->acquireHandle(QelImmStr::String(text.data(), unsigned(text.size())));
      else QelImmStr::incUsage(h);
    }
  }
  // Each entry holds one usage per record now: the first acquisition's included. Every record
  // goes to the entry list, in recording order.
  QelChunkedVector<Handle*> all;
  Reader reader;
  for (std::size_t n = 0; n < iv_uNumOfRecords; ++n) {
    const Message m = messageAt(nextPlace(reader));
    all.push_back(isText(m) ? entries[iv_texts.number(m >> 1)] : handleOf(m));
  }
  iv_collOfEntryRecords.swap(all);
  iv_collOfTextRecords.clear();
  for (std::uint64_t& bits : iv_textRecordBits) bits = 0;
  iv_texts.clear();
}

void QelStructure::History::recordEnd() {
  iv_tmEnd.setToCurrentGMT();
  // A closed history is read, not added to: what finds its texts again is not kept for it.
  iv_texts.releaseLookup();
  handlePersistentUpdate();
}

void QelStructure::History::setFootprint(const char* footprint) {
  iv_strFootprint.setText(footprint, QelStructure::current->dictionary());
  handlePersistentUpdate();
}

template <class F>
void QelStructure::History::forEachRecord(F fn) const {
  Reader reader;
  for (const Run& run : iv_collOfRuns) {
    const ResourceHistory& rh = iv_collOfResourceHistoriesByIndex[run.uIndex];
    for (uint32_t k = 0; k < run.uCount; ++k) fn(rh, messageAt(nextPlace(reader)));
  }
}

std::vector<std::pair<QelImmStr::Handle*, QelImmStr::Handle*>> QelStructure::History::records() const {
  std::vector<std::pair<Handle*, Handle*>> out;
  out.reserve(iv_uNumOfRecords);
  QelImmStr::Dictionary* dict = QelStructure::current ? QelStructure::current->dictionary() : nullptr;
  forEachRecord([&](const ResourceHistory& rh, Message m) {
    Handle* message = handleOf(m);
    if (isText(m) && dict) {
      const std::string_view text = textOf(m);
      message = dict->locateHandle(QelImmStr::String(text.data(), unsigned(text.size())));
    }
    out.emplace_back(rh.iv_strId.getHandle(), message);
  });
  return out;
}

bool QelStructure::History::passes(const ResourceHistory& rh, const std::set<QelResource*>* resources) const {
  if (!resources) return true;
  if (resources == QelStructure::cpNoResourceOnly) return rh.iv_strId.getHandle() == nullptr;
  QelResource* r = QelStructure::current->locateResource(rh.iv_strId.getHandle());
  return r && resources->count(r);
}

void QelStructure::History::addAttributeRow(DV::OutMsgTable* table) const {
  table->addRow();
  table->setData(0x8010, nullptr, iv_uToken);
  table->setData(0x8020, nullptr, iv_tmBeg.getDate());
  table->setData(0x8030, nullptr, iv_tmBeg.getTime());
  table->setData(0x8040, nullptr, iv_tmEnd.getDate());
  table->setData(0x8050, nullptr, iv_tmEnd.getTime());
  table->setData(0x8061, nullptr, iv_strFootprint.getHandle());
}

// The entry a table is given for a message: a dictionary entry as it is; an own text as the
// structure dictionary's entry of that text when there is one (the entry other cells may name,
// as when the text was recorded as that entry), else as a text of the table's own dictionary.
// Each own text is looked up once per query.
class QelStructure::History::TableTexts {
 public:
  TableTexts(const History& history, DV::OutMsgTable* table)
      : iv_history(history), iv_table(table), iv_entries(history.iv_texts.numberOfTexts(), nullptr),
        iv_pDictionary(QelStructure::current ? QelStructure::current->dictionary() : nullptr) {}

  void set(unsigned columnId, Message m) {
    if (!isText(m)) return iv_table->setData(columnId, nullptr, handleOf(m));
    const std::uint64_t id = m >> 1;
    Handle*& entry = iv_entries[iv_history.iv_texts.number(id)];
    if (entry) return iv_table->setData(columnId, nullptr, entry);
    const std::string_view text = iv_history.iv_texts.text(id);
    Handle* own = iv_pDictionary ? iv_pDictionary->locateHandle(QelImmStr::String(text.data(), unsigned(text.size())))
                                 : nullptr;
    if (own) {
      entry = own;
      iv_table->setData(columnId, nullptr, own);
    } else {
      iv_table->setData(columnId, nullptr, text.data(), &entry);
    }
  }

 private:
  const History& iv_history;
  DV::OutMsgTable* iv_table;
  std::vector<Handle*> iv_entries;
  QelImmStr::Dictionary* iv_pDictionary;
};

void QelStructure::History::query(DV::OutMsgTable* table, const std::set<QelResource*>* resources) const {
  switch (table->getScopeId()) {
    case 0x80000603:
      addAttributeRow(table);
      break;
    case 0x80000602: {
      // Without a filter the row comes at once; with one, only before its first passing record.
      bool rowAdded = false;
      if (!resources) addAttributeRow(table), rowAdded = true;
      TableTexts texts(*this, table);
      forEachRecord([&](const ResourceHistory& rh, Message m) {
        if (!passes(rh, resources)) return;
        if (!rowAdded) addAttributeRow(table), rowAdded = true;
        table->addBlock(0x1011, nullptr);
        table->setData(0x1011, nullptr, rh.iv_strId.getHandle());
        texts.set(0x8071, m);
      });
      break;
    }
    case 0x80000601: {
      TableTexts texts(*this, table);
      const Places places = placesByHistory();
      for (const ResourceHistory* rh : inIdOrder()) {
        if (!passes(*rh, resources)) continue;
        addAttributeRow(table);
        table->setData(0x1011, nullptr, rh->iv_strId.getHandle());
        for (uint32_t k = places.first[rh->iv_uIndex]; k < places.first[rh->iv_uIndex + 1]; ++k) {
          table->addBlock(0x8071, nullptr);
          texts.set(0x8071, messageAt(places.at[k]));
        }
      }
      break;
    }
    default:
      break;
  }
}

// The history alone as the default work-item query answers it to no input (major vector
// 0x80001): one table, its attribute row with a block per record, then the dictionary, whose
// entries are numbered in order of first use as the output message numbers them. Written in
// pieces: only the entry numbers and the list of texts are held, in lists that grow by blocks
// (they are written at the end of a work item, the largest moment of a large one).
bool QelStructure::History::writeFile(const std::string& path) const {
  QelDvFileWriter out(path);
  if (!out.ok()) return false;
  out.prefixAndHeader(DV::mvManagerRequest);

  // Entry numbers: 0 is null; texts the structure dictionary holds are numbered as its entries.
  QelImmStr::Dictionary* dict = QelStructure::current ? QelStructure::current->dictionary() : nullptr;
  QelChunkedVector<Message> entries;   // by number - 1
  QelChunkedVector<unsigned> lengths;  // of the entries' texts (an own text is read back once here)
  QelHandleMap<unsigned> byHandle;  // from 1 (0: none yet)
  std::vector<unsigned> byOwnText(iv_texts.numberOfTexts(), 0);
  auto numberOfHandle = [&](Handle* h) -> unsigned {
    if (!h) return 0;
    unsigned& n = byHandle[h];
    if (!n) {
      entries.push_back(reinterpret_cast<Message>(h));
      lengths.push_back(QelImmStr::getTextLength(h));
      n = unsigned(entries.size());
    }
    return n;
  };
  auto numberOf = [&](Message m) -> unsigned {
    if (!isText(m)) return numberOfHandle(handleOf(m));
    unsigned& n = byOwnText[iv_texts.number(m >> 1)];
    if (n) return n;
    const std::string_view text = iv_texts.text(m >> 1);
    if (Handle* h = dict ? dict->locateHandle(QelImmStr::String(text.data(), unsigned(text.size()))) : nullptr) {
      return n = numberOfHandle(h);
    }
    entries.push_back(m);
    lengths.push_back(unsigned(text.size()));
    return n = unsigned(entries.size());
  };

  const DV::TableDescriptor* d = historyTableDescriptor().get();
  const unsigned nF = d->uNumOfFixedColumns, nB = d->getNumOfBlockColumns();
  if (nF != 6 || nB != 2) return false;  // the row and blocks below are written for these
  const std::size_t blocks = iv_uNumOfRecords;
  const std::size_t tableSize = 32 + 8 * nF + 4 * nB + 4 * (nF + 1) + 4 * nB * blocks;
  if (tableSize > 0xFFFFFFFFu) return false;
  out.word(unsigned(tableSize));
  out.word(DV::svTable);
  out.word(DV::TableDescriptor::sizeFor(nF, nB));
  out.word(cuTableId);
  out.word(d->uScopeId);
  out.word(1);  // rows
  out.word(nF);
  for (unsigned i = 0; i < nF; ++i) {
    out.word(d->fixedColumns()[i].uColumnId);
    out.word(0);  // no qualifier
  }
  out.word(nB);
  for (unsigned j = 0; j < nB; ++j) out.word(d->blockColumnIds()[j]);
  // The attribute row (as addAttributeRow fills it), then a block per record.
  const unsigned row[6] = {iv_uToken, iv_tmBeg.getDate(), iv_tmBeg.getTime(), iv_tmEnd.getDate(), iv_tmEnd.getTime(),
                           numberOfHandle(iv_strFootprint.getHandle())};
  out.write(row, sizeof row);
  out.word(unsigned(blocks));
  // Per resource history: its id's number once given (all ones: not yet).
  std::vector<unsigned> idNumbers(iv_collOfResourceHistoriesByIndex.size(), ~0u);
  forEachRecord([&](const ResourceHistory& rh, Message m) {
    unsigned& id = idNumbers[rh.iv_uIndex];
    if (id == ~0u) id = numberOfHandle(rh.iv_strId.getHandle());
    out.word(id);
    out.word(numberOf(m));
  });

  // The dictionary: frame, count, (offset, length) per entry, then the texts, each with its NUL.
  const unsigned count = unsigned(entries.size() + 1);
  std::size_t dictSize = 21;
  for (unsigned length : lengths) dictSize += length + 9;
  dictSize = (dictSize + 3) & ~std::size_t(3);
  if (dictSize > 0xFFFFFFFFu) return false;
  out.word(unsigned(dictSize));
  out.word(DV::svDictionary);
  out.word(count);
  out.word(0);
  out.word(0);
  unsigned offset = 1;
  for (unsigned length : lengths) {
    out.word(offset);
    out.word(length);
    offset += length + 1;
  }
  out.write("", 1);
  for (Message m : entries) {
    if (isText(m)) {
      iv_texts.forEachWord(m >> 1, [&](std::string_view word) { out.write(word.data(), word.size()); });
      out.write("", 1);
    } else {
      const std::string_view text = textOf(m);
      out.write(text.data(), text.size() + 1);  // an entry's text ends in a NUL
    }
  }
  out.padToWord();
  return out.commit();
}

int QelStructure::History::forEachResourceHistoryMsg(QelResource* r, HistoryCallback callback, void* param) const {
  const char* footprint = iv_strFootprint.isNull() ? nullptr : QelImmStr::getText(iv_strFootprint.getHandle()).c_str();
  // At most one resource history has an id that names the resource: no order to keep.
  for (const ResourceHistory& rh : iv_collOfResourceHistoriesByIndex) {
    if (QelStructure::current->locateResource(rh.iv_strId.getHandle()) != r) continue;
    Reader reader;
    for (const Run& run : iv_collOfRuns) {
      if (run.uIndex != rh.iv_uIndex) {
        for (uint32_t k = 0; k < run.uCount; ++k) nextPlace(reader);
        continue;
      }
      for (uint32_t k = 0; k < run.uCount; ++k) {
        // Own texts and entries' texts alike end in a NUL.
        if (!callback(iv_uToken, iv_tmBeg.getDate(), iv_tmBeg.getTime(), iv_tmEnd.getDate(), iv_tmEnd.getTime(),
                      footprint, textOf(messageAt(nextPlace(reader))).data(), param)) {
          return 0;
        }
      }
    }
  }
  return 1;
}

// --- history operations of the structure ------------------------------------------------------

bool QelStructure::HistoryKeyLess::operator()(const std::pair<QelTime::Stamp, unsigned>& a,
                                              const std::pair<QelTime::Stamp, unsigned>& b) const {
  if (a.first < b.first) return true;
  if (b.first < a.first) return false;
  return a.second < b.second;
}

unsigned QelStructure::TokenPool::take() {
  if (iv_collOfFree.empty()) return ++iv_uMax;
  auto first = iv_collOfFree.extract(iv_collOfFree.begin());
  const unsigned t = first.key();
  if (t != first.mapped()) {
    first.key() = t + 1;
    iv_collOfFree.insert(std::move(first));
  }
  return t;
}

void QelStructure::TokenPool::claim(unsigned token) {
  if (token > iv_uMax) {
    if (token > iv_uMax + 1) iv_collOfFree.emplace(iv_uMax + 1, token - 1);
    iv_uMax = token;
    return;
  }
  auto it = iv_collOfFree.upper_bound(token);
  if (it == iv_collOfFree.begin() || (--it)->second < token) return;  // already in use
  const unsigned first = it->first;
  const unsigned last = it->second;
  iv_collOfFree.erase(it);
  if (first < token) iv_collOfFree.emplace(first, token - 1);
  if (token < last) iv_collOfFree.emplace(token + 1, last);
}

void QelStructure::TokenPool::give(unsigned token) {
  if (token == 0 || token > iv_uMax) return;
  unsigned first = token;
  unsigned last = token;
  auto next = iv_collOfFree.upper_bound(token);
  if (next != iv_collOfFree.begin()) {
    auto prev = std::prev(next);
    if (prev->second >= token) return;  // already free
    if (prev->second == token - 1) {
      first = prev->first;
      iv_collOfFree.erase(prev);
    }
  }
  if (next != iv_collOfFree.end() && next->first == token + 1) {
    last = next->second;
    iv_collOfFree.erase(next);
  }
  // Free tokens reaching the highest one in use lower it instead.
  if (last == iv_uMax) {
    iv_uMax = first - 1;
  } else {
    iv_collOfFree.emplace(first, last);
  }
}

QelStructure::History* QelStructure::openHistory() {
  QelTime::Stamp begin;
  Handle* footprint = nullptr;
  QelImmStr footprintText;
  if (iv_pCurrentContext) {
    // A work item whose start was not recorded is stamped now: a history line keeps its time.
    begin = getStartTime();
    if (const char* f = iv_pCurrentContext->getFootprint()) {
      footprintText.setText(f, dictionary());
      footprint = footprintText.getHandle();
    }
  } else {
    begin.setToCurrentGMT();
    QelPersistent::Storage* storage = QelPersistent::CurrentStorage::current;
    if (storage && storage->isDoingRestore()) {
      footprintText.setText(kTakeoverFootprint, dictionary());
      footprint = footprintText.getHandle();
    }
  }
  const unsigned token = iv_collOfHistoryTokens[begin].take();
  auto* h = new History(begin, token, footprint);
  iv_collOfHistories[{begin, token}] = h;
  iv_pCurrentHistory = h;
  return h;
}

void QelStructure::addOrReplaceHistory(History* h) {
  auto key = std::make_pair(h->getBegin(), h->getToken());
  auto it = iv_collOfHistories.find(key);
  if (it != iv_collOfHistories.end() && it->second != h) {
    History* old = it->second;
    iv_uNumOfHistoryRecords -= std::min(iv_uNumOfHistoryRecords, old->numberOfRecords());
    delete old;
  }
  iv_collOfHistoryTokens[h->getBegin()].claim(h->getToken());
  iv_collOfHistories[key] = h;
}

void QelStructure::removeHistory(History* h) {
  auto it = iv_collOfHistories.find({h->getBegin(), h->getToken()});
  if (it == iv_collOfHistories.end() || it->second != h) return;
  iv_collOfHistories.erase(it);
  auto pool = iv_collOfHistoryTokens.find(h->getBegin());
  if (pool != iv_collOfHistoryTokens.end()) {
    pool->second.give(h->getToken());
    if (pool->second.iv_uMax == 0) iv_collOfHistoryTokens.erase(pool);
  }
  if (iv_pCurrentHistory == h) iv_pCurrentHistory = nullptr;
}

void QelStructure::cleanupHistories() {
  while (!iv_collOfHistories.empty()) delete iv_collOfHistories.begin()->second;
  iv_pCurrentHistory = nullptr;
  iv_uNumOfHistoryRecords = 0;
}

// A message given as text is kept as the history's own text: it costs no dictionary entry.
void QelStructure::recordHistory(Handle* resourceId, const char* message, int category, int detailLevel) {
  const std::string_view text = message ? std::string_view(message) : std::string_view();
  traceAndMakeRoomForHistoryRecord(resourceId, text, category, detailLevel);
  iv_pCurrentHistory->addText(resourceId, text);
}

void QelStructure::recordHistory(Handle* resourceId, Handle* message, int category, int detailLevel) {
  traceAndMakeRoomForHistoryRecord(resourceId, QelImmStr::getText(message).c_str(), category, detailLevel);
  iv_pCurrentHistory->add(resourceId, message);
}

void QelStructure::traceAndMakeRoomForHistoryRecord(Handle* resourceId, std::string_view message, int category,
                                                    int detailLevel) {
  if (!iv_pCurrentHistory) openHistory();
  IString* handler = iv_pCurrentContext ? iv_pCurrentContext->getTraceHandler() : nullptr;
  if (iv_uNumOfHistoryRecords % 1024 == 0) {
    const std::string line = "ZOLME-HIST: " + std::to_string(iv_uNumOfHistoryRecords);
    droma_daemon_zolme_trace(handler, unsigned(category), unsigned(detailLevel), line.c_str());
  }
  static constexpr std::string_view kFor = "ZOLME-Hist for ";
  const std::string_view id = QelImmStr::getText(resourceId).c_str();
  // One buffer for every record's line: it allocates nothing once it has grown.
  static thread_local std::vector<char> line;
  const std::size_t size = kFor.size() + id.size() + 2 + message.size();
  if (line.size() <= size) line.resize(std::max(size + 1, 2 * line.size()));
  char* p = line.data();
  std::memcpy(p, kFor.data(), kFor.size());
  p += kFor.size();
  if (!id.empty()) std::memcpy(p, id.data(), id.size());
  p += id.size();
  *p++ = ':';
  *p++ = ' ';
  if (!message.empty()) std::memcpy(p, message.data(), message.size());
  p[message.size()] = 0;
  droma_daemon_zolme_trace(handler, unsigned(category), unsigned(detailLevel), line.data());
  if (line.size() > 64 * 1024) std::vector<char>().swap(line);  // keeps no long message's room
  if (iv_uNumOfHistoryRecords > iv_uMaxNumOfHistoryRecords) {
    History* oldest = iv_collOfHistories.begin()->second;
    if (oldest != iv_pCurrentHistory) {
      iv_uNumOfHistoryRecords -= std::min(iv_uNumOfHistoryRecords, oldest->numberOfRecords());
      delete oldest;
    }
  }
}

void QelStructure::internHistoryTexts() {
  for (const auto& [key, h] : iv_collOfHistories) h->internTexts();
}

void QelStructure::setHistoryFootprint(const char* footprint) {
  if (iv_pCurrentHistory) iv_pCurrentHistory->setFootprint(footprint);
}

void QelStructure::closeCurrentHistory() {
  History* h = iv_pCurrentHistory;
  if (!h) return;
  h->recordEnd();
  iv_pCurrentHistory = nullptr;
  DV::InpMsg* input = iv_pCurrentContext ? iv_pCurrentContext->getInpMsg() : nullptr;
  QelPart::Request* part = input ? input->getRequestPart() : QelPart::Request::getCurrent();
  if (!part) return;
  h->writeFile(QelInstallRoot::rootedPath("/var/zq/wihist.dvs"));
}

int QelStructure::queryHistory(DV::OutMsgTable* table, const std::set<QelResource*>* resources, unsigned token,
                               unsigned begDate, unsigned begTime, unsigned endDate, unsigned endTime) {
  if (token == 0xFFFFFFFFu) {
    if (!iv_pCurrentHistory) return 0;
    iv_pCurrentHistory->query(table, resources);
    return 1;
  }
  if (token != 0) {
    auto it = iv_collOfHistories.find({QelTime::Stamp(begDate, begTime), token});
    if (it == iv_collOfHistories.end()) return 0;
    it->second->query(table, resources);
    return 1;
  }
  auto start = begDate != 0 ? iv_collOfHistories.lower_bound({QelTime::Stamp(begDate, begTime), 0})
                            : iv_collOfHistories.begin();
  auto end = endDate != 0 ? iv_collOfHistories.upper_bound({QelTime::Stamp(endDate, endTime), 0})
                          : iv_collOfHistories.end();
  if (start == iv_collOfHistories.end()) return 0;
  if (end != iv_collOfHistories.end() && !HistoryKeyLess()(start->first, end->first)) return 0;
  for (auto it = start; it != end; ++it) it->second->query(table, resources);
  return 1;
}

int QelStructure::forEachResourceHistoryMsg(QelResource* r, HistoryCallback callback, void* param) {
  for (const auto& [key, h] : iv_collOfHistories) {
    if (!h->forEachResourceHistoryMsg(r, callback, param)) return 0;
  }
  return 1;
}
