#include "engine/core/qel_structure_history.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <iterator>
#include <string>

#include "engine/base/qel_install_root.h"
#include "engine/dv/qel_out_msg.h"
#include "engine/dv/qel_trace.h"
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

// Writes the bytes under a temporary name beside the file and renames it into place: a link
// planted at the name is replaced, never followed, and readers never see half a file.
bool writeFileAtomically(const std::string& path, const char* data, std::size_t length) {
  // The folders on the way are made when missing (a fresh install root has none).
  for (std::size_t at = path.find('/', 1); at != std::string::npos; at = path.find('/', at + 1)) {
    ::mkdir(path.substr(0, at).c_str(), 0700);
  }
  std::string tmp = path + ".XXXXXX";
  int fd = ::mkstemp(tmp.data());
  if (fd < 0) return false;
  bool ok = true;
  for (std::size_t done = 0; ok && done < length;) {
    ssize_t n = ::write(fd, data + done, length - done);
    if (n < 0 && errno == EINTR) continue;
    ok = n > 0;
    if (ok) done += std::size_t(n);
  }
  ok = ::close(fd) == 0 && ok;
  if (ok) ok = ::rename(tmp.c_str(), path.c_str()) == 0;
  if (!ok) ::unlink(tmp.c_str());
  return ok;
}

}  // namespace

const std::set<QelResource*>* const QelStructure::cpNoResourceOnly = &kNoResourceMarker;

namespace {
// The history store takes its slot at start-up.
QelPersistent::QelPersistentStoreSlot<QelPersistentStore<QelStructure::History>> gHistorySlot{
    QelStructure::History::STORE_SLOT};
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
  iv_collOfRecords.clear();
  iv_collOfResourceHistories.clear();
  if (QelStructure::current) QelStructure::current->removeHistory(this);
}

void QelStructure::History::add(Handle* resourceId, Handle* message) {
  auto& rh = iv_collOfResourceHistories[resourceId];
  if (!rh) {
    rh = std::make_unique<ResourceHistory>();
    rh->iv_strId.setHandle(resourceId);
    rh->iv_uIndex = unsigned(iv_collOfResourceHistories.size() - 1);
  }
  iv_collOfRecords.push_back(rh.get());
  rh->iv_collOfRecords.emplace_back(message);
  if (QelStructure::current) QelStructure::current->countNewHistoryRecord();
  handlePersistentUpdate();
}

void QelStructure::History::recordEnd() {
  iv_tmEnd.setToCurrentGMT();
  handlePersistentUpdate();
}

void QelStructure::History::setFootprint(const char* footprint) {
  iv_strFootprint.setText(footprint, QelStructure::current->dictionary());
  handlePersistentUpdate();
}

std::vector<std::pair<QelImmStr::Handle*, QelImmStr::Handle*>> QelStructure::History::records() const {
  std::vector<std::pair<Handle*, Handle*>> out;
  std::map<const ResourceHistory*, std::size_t> next;
  for (const ResourceHistory* rh : iv_collOfRecords) {
    out.emplace_back(rh->iv_strId.getHandle(), rh->iv_collOfRecords[next[rh]++].getHandle());
  }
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

void QelStructure::History::query(DV::OutMsgTable* table, const std::set<QelResource*>* resources) const {
  switch (table->getScopeId()) {
    case 0x80000603:
      addAttributeRow(table);
      break;
    case 0x80000602: {
      // Without a filter the row comes at once; with one, only before its first passing record.
      bool rowAdded = false;
      if (!resources) addAttributeRow(table), rowAdded = true;
      std::map<const ResourceHistory*, std::size_t> next;
      for (const ResourceHistory* rh : iv_collOfRecords) {
        const std::size_t i = next[rh]++;
        if (!passes(*rh, resources)) continue;
        if (!rowAdded) addAttributeRow(table), rowAdded = true;
        table->addBlock(0x1011, nullptr);
        table->setData(0x1011, nullptr, rh->iv_strId.getHandle());
        table->setData(0x8071, nullptr, rh->iv_collOfRecords[i].getHandle());
      }
      break;
    }
    case 0x80000601:
      for (const auto& [id, rh] : iv_collOfResourceHistories) {
        if (!passes(*rh, resources)) continue;
        addAttributeRow(table);
        table->setData(0x1011, nullptr, id);
        for (const QelImmStr& m : rh->iv_collOfRecords) {
          table->addBlock(0x8071, nullptr);
          table->setData(0x8071, nullptr, m.getHandle());
        }
      }
      break;
    default:
      break;
  }
}

int QelStructure::History::forEachResourceHistoryMsg(QelResource* r, HistoryCallback callback, void* param) const {
  const char* footprint = iv_strFootprint.isNull() ? nullptr : QelImmStr::getText(iv_strFootprint.getHandle()).c_str();
  for (const auto& [id, rh] : iv_collOfResourceHistories) {
    if (QelStructure::current->locateResource(id) != r) continue;
    for (const QelImmStr& m : rh->iv_collOfRecords) {
      if (!callback(iv_uToken, iv_tmBeg.getDate(), iv_tmBeg.getTime(), iv_tmEnd.getDate(), iv_tmEnd.getTime(),
                    footprint, QelImmStr::getText(m.getHandle()).c_str(), param)) {
        return 0;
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

void QelStructure::recordHistory(Handle* resourceId, const char* message, int category, int detailLevel) {
  QelImmStr m(message ? message : "", dictionary());
  recordHistory(resourceId, m.getHandle(), category, detailLevel);
}

void QelStructure::recordHistory(Handle* resourceId, Handle* message, int category, int detailLevel) {
  if (!iv_pCurrentHistory) openHistory();
  IString* handler = iv_pCurrentContext ? iv_pCurrentContext->getTraceHandler() : nullptr;
  if (iv_uNumOfHistoryRecords % 1024 == 0) {
    const std::string line = "ZOLME-HIST: " + std::to_string(iv_uNumOfHistoryRecords);
    droma_daemon_zolme_trace(handler, unsigned(category), unsigned(detailLevel), line.c_str());
  }
  std::string line = "ZOLME-Hist for ";
  line += QelImmStr::getText(resourceId).c_str();
  line += ": ";
  line += QelImmStr::getText(message).c_str();
  droma_daemon_zolme_trace(handler, unsigned(category), unsigned(detailLevel), line.c_str());
  if (iv_uNumOfHistoryRecords > iv_uMaxNumOfHistoryRecords) {
    History* oldest = iv_collOfHistories.begin()->second;
    if (oldest != iv_pCurrentHistory) {
      iv_uNumOfHistoryRecords -= std::min(iv_uNumOfHistoryRecords, oldest->numberOfRecords());
      delete oldest;
    }
  }
  iv_pCurrentHistory->add(resourceId, message);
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
  // The history alone, as the answer to no input (major vector 0x80001).
  iv_pCurrentHistory = h;
  {
    DV::OutMsg out(nullptr, part, dictionary(), nullptr, false, false);
    DV::OutMsgTable* table = out.addTable(historyTableDescriptor().get(), nullptr, 0);
    queryHistory(table, nullptr, 0xFFFFFFFFu, 0, 0, 0, 0);
    const unsigned size = out.getExternalizedSize();
    char* buffer = new char[size];
    out.externalize(buffer, 0, 0);
    writeFileAtomically(QelInstallRoot::rootedPath("/var/zq/wihist.dvs"), buffer, size);
    delete[] buffer;
  }
  iv_pCurrentHistory = nullptr;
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
