#include <algorithm>
#include <cstring>

#include "engine/core/qel_interpreters.h"
#include "engine/core/qel_structure_procedure.h"
#include "engine/dv/qel_out_msg.h"
#include "engine/store/qel_persistent_slots.h"
#include "engine/store/qel_persistent_store.h"

namespace {
using DV = QelDataVector;
}  // namespace

// --- global procedures --------------------------------------------------------------------------

QelStructure::Procedure::Factory QelStructure::Procedure::cv_factory;

namespace {
// The procedures store takes its slot at start-up.
QelPersistent::QelPersistentStoreSlot<QelPersistentStore<QelStructure::Procedure::Record>> gProcedureSlot{
    QelStructure::Procedure::Record::STORE_SLOT};
}  // namespace

QelStructure::Procedure::Procedure(DV::InpMsg* input, DV::Code* code, DV::Dictionary* dictionary)
    : QelPCode::Procedure(input, code, dictionary), QelConfig::Object(nullptr) {}

QelStructure::Procedure::Procedure(const PersistentDescriptor* d, QelImmStr::Dictionary* dictionary)
    : QelPCode::Procedure(&d->pcode, dictionary), QelConfig::Object(nullptr) {
  restoreSource(QelConfig::locateRestoredSource(d->hSource), d->fWasUpdated != 0);
  iv_uEvaluationRank = d->uEvaluationRank < 2 ? d->uEvaluationRank : 1;
  setActionId(getId().getHandle());
  iv_pRecord = new Record(this);
}

QelStructure::Procedure::Record* QelStructure::Procedure::Record::Factory::restoreObject(const PersistentDescriptor* d) {
  QelStructure* s = QelStructure::current;
  if (!s || !d->pcode.hId || !s->dictionary()->locateHandle(d->pcode.hId)) return nullptr;
  auto* p = new Procedure(d, s->dictionary());
  s->addOrReplaceProcedure(p);
  return p->iv_pRecord;
}

void QelStructure::Procedure::setupPersistentDescriptor(PersistentDescriptor* d) const {
  d->hSource = QelConfig::persistentHandleOf(getConfigSource());
  d->fWasUpdated = wasUpdated() ? 1 : 0;
  QelPCode::Procedure::setupPersistentDescriptor(&d->pcode);
  d->uEvaluationRank = iv_uEvaluationRank;
}

QelStructure::Procedure::~Procedure() {
  delete iv_pRecord;
  iv_pRecord = nullptr;
  if (QelStructure* s = QelStructure::current; s && isGlobal()) {
    s->removeFromEvaluation(this);
    s->removeProcedure(this);
  }
  if (!isGlobal() && iv_pDictionary) {
    // A carried procedure that never became global: its reader block is its own.
    DV::cleanupGlobalDictionary(iv_pDictionary);
    DV::freeGlobalBlock(reinterpret_cast<char*>(iv_pCode));
    iv_pCode = nullptr;
    iv_pDictionary = nullptr;
  }
  if (iv_pBlock) {
    DV::cleanupGlobalDictionary(iv_pDictionary);
    delete[] iv_pBlock;
    // The base finds nothing left to free.
    iv_pCode = nullptr;
    iv_pDictionary = nullptr;
  }
}

void QelStructure::Procedure::queryDump(DV::OutMsgTable* table, QelDvContext* context) {
  QelConfig::Source* s = getConfigSource();
  QelPCode::Procedure::queryDump(table, dynamic_cast<QelPCode::Interpreter::Context*>(context),
                                 s ? s->getId().getHandle() : nullptr);
}

// The work item's buffer is the caller's and is freed after the call, so a procedure that stays
// takes a copy of everything it runs on. String words hold distances from the word to its
// dictionary slot, so the copy keeps code and dictionary at the distance they had in the work
// item: the block is the span from the first to the last byte of the two.
bool QelStructure::Procedure::makeGlobal(QelImmStr::Dictionary* dictionary) {
  if (isGlobal() || !iv_pInpMsg || !iv_pCode) return false;
  // A procedure carried inside the work item already stands in a block of the reader's with its
  // texts interned in the structure.
  if (iv_pDictionary) {
    setGlobal(dictionary);
    iv_pRecord = new Record(this);
    return true;
  }
  char* data = static_cast<char*>(iv_pInpMsg->getWorkItemData());
  if (!data) return false;
  const unsigned total = reinterpret_cast<const unsigned*>(data)[2];
  char* end = data + total;
  const auto* header = reinterpret_cast<const DV::Header*>(data + DV::cuPrefixLength);
  const char* slotOfId = reinterpret_cast<const char*>(&iv_pCode->dvsProcedureId) +
                         std::int32_t(*reinterpret_cast<const unsigned*>(&iv_pCode->dvsProcedureId));
  // The dictionary sub-vector that holds the slot of the procedure's id.
  DV::Dictionary* local = nullptr;
  for (char* p = data + DV::cuPrefixLength + header->uLength + header->uSignatureLength; p + 12 <= end;) {
    const auto* frame = reinterpret_cast<const DV::Frame*>(p);
    if (frame->uLength < 8 || frame->uLength % 4 != 0 || frame->uLength > std::size_t(end - p)) break;
    if (frame->uVectorId == DV::svDictionary) {
      auto* d = reinterpret_cast<DV::Dictionary*>(p + 8);
      const std::size_t bytes = DV::Dictionary::sizeFor(d->uNumOfEntries);
      if (bytes <= frame->uLength - 8 && slotOfId >= d->slot(0) && slotOfId < d->slot(d->uNumOfEntries)) {
        local = d;
        break;
      }
    }
    p += frame->uLength;
  }
  if (!local) return false;
  // The copy puts the dictionary right after the code, as a procedure restored from an image
  // has it, and points every string word of the code at the same entry of the copied
  // dictionary.
  const unsigned count = local->uNumOfEntries;
  const unsigned length = iv_pCode->uLength;
  DV::Code* code = nullptr;
  DV::Dictionary* copied = nullptr;
  char* block = DV::allocGlobalBlock(length, count, &code, &copied);
  std::memcpy(code, iv_pCode, length);
  const char* from = reinterpret_cast<const char*>(iv_pCode);
  for (unsigned w = 0; w + sizeof(DV::String) <= length; w += sizeof(DV::String)) {
    const auto* word = reinterpret_cast<const DV::String*>(from + w);
    if (!iv_pInpMsg->isPreparedString(word)) continue;
    const char* at = from + w;
    const std::ptrdiff_t offset = at + std::int32_t(word->getEntryIndex()) - local->slot(0);
    if (offset < 0 || offset % 8 != 0 || offset / 8 >= std::ptrdiff_t(count)) {
      // A word of this code that does not point into its dictionary: nothing to copy it by.
      delete[] block;
      return false;
    }
    reinterpret_cast<DV::String*>(reinterpret_cast<char*>(code) + (at - from))
        ->setEntryOffset(copied, unsigned(offset / 8));
  }
  for (unsigned i = 0; i < count; ++i) {
    const char* text = local->getRuntimeEntry(i) ? local->getRuntimeEntry(i)->szText : nullptr;
    if (!text) continue;
    QelImmStr::Handle* h = dictionary->acquireHandle(text);
    *copied->getRuntimeEntry(i) = {QelImmStr::getText(h).c_str(), h};
  }
  iv_pBlock = block;
  iv_pCode = code;
  iv_pDictionary = copied;
  if (QelStructure::current) QelStructure::current->noteProcedureDefined();
  setGlobal(dictionary);
  iv_pRecord = new Record(this);
  return true;
}

bool QelStructure::Procedure::ownsCopyOf(const void* data, unsigned length) const {
  const char* c = reinterpret_cast<const char*>(iv_pCode);
  const char* d = static_cast<const char*>(data);
  return iv_pBlock && !(c >= d && c < d + length);
}

void QelStructure::Procedure::addForEvaluation(QelResource* r) {
  if (!iv_collForEvaluation.insert(r)) return;
  if (iv_collForEvaluation.size() == 1 && QelStructure::current) QelStructure::current->addForEvaluation(this);
}

int QelStructure::Procedure::removeFromEvaluation(QelResource* r, int fKeepQueued) {
  if (!iv_collForEvaluation.erase(r)) return 0;
  if (!fKeepQueued && iv_collForEvaluation.empty() && QelStructure::current) {
    QelStructure::current->removeFromEvaluation(this);
  }
  return 1;
}

void QelStructure::Procedure::evaluate(QelStructure::Context* context) {
  auto* query = dynamic_cast<QueryInterpreter::Context*>(context);
  while (QelResource* r = iv_collForEvaluation.front()) {
    iv_collForEvaluation.erase(r);
    if (query) {
      query->clearResourceSelection();
      query->addToResourceSelection(r);
    }
    context->runProcedure(this);
  }
  if (QelStructure::current) QelStructure::current->removeFromEvaluation(this);
}

bool QelStructure::procedureNames(Handle* variable) {
  if (iv_uNamesAt != iv_uProcedureDefinitions) {
    iv_setOfProcedureTexts.clear();
    for (const auto& [id, p] : iv_collOfProcedures) {
      const DV::Dictionary* d = p->getDictionary();
      for (unsigned i = 0; d && i < d->uNumOfEntries; ++i) {
        const DV::Dictionary::RuntimeEntry* e = d->getRuntimeEntry(i);
        if (!e || !e->szText) continue;
        if (Handle* h = QelVariable::dictionary() ? QelVariable::dictionary()->locateHandle(e->szText) : nullptr) {
          iv_setOfProcedureTexts.insert(h);
        }
      }
    }
    iv_uNamesAt = iv_uProcedureDefinitions;
  }
  return iv_setOfProcedureTexts.count(QelVariable::canonicalHandle(variable)) != 0;
}

// --- evaluation lists ---------------------------------------------------------------------------

void QelStructure::addForEvaluation(Procedure* p) {
  const unsigned rank = p->getEvaluationRank();
  if (!p->iv_fQueued) {
    if (iv_fDrainingCorrelations) {
      iv_collOfDrainQueuedProcedures.push_back({iv_drainKey, p});
    } else {
      iv_collForProcedureEvaluation[rank].push_back(p);
    }
    p->iv_fQueued = true;
  }
  if (rank >= iv_uProcedureEvaluationRank) iv_uProcedureEvaluationRank = rank + 1;
}

int QelStructure::removeFromEvaluation(Procedure* p) {
  if (!p->iv_fQueued) return 0;
  auto& pending = iv_collOfDrainQueuedProcedures;
  auto at = std::find_if(pending.begin(), pending.end(), [p](const DrainQueued& q) { return q.p == p; });
  if (at != pending.end()) {
    pending.erase(at);
  } else {
    auto& l = iv_collForProcedureEvaluation[p->getEvaluationRank()];
    l.erase(std::find(l.begin(), l.end(), p));
  }
  p->iv_fQueued = false;
  return 1;
}

void QelStructure::listDrainQueuedProcedures() {
  std::stable_sort(iv_collOfDrainQueuedProcedures.begin(), iv_collOfDrainQueuedProcedures.end(),
                   [](const DrainQueued& a, const DrainQueued& b) { return a.key < b.key; });
  for (const DrainQueued& q : iv_collOfDrainQueuedProcedures) {
    iv_collForProcedureEvaluation[q.p->getEvaluationRank()].push_back(q.p);
  }
  iv_collOfDrainQueuedProcedures.clear();
}

void QelStructure::removeFromEvaluation(QelResource* r) {
  for (auto& [key, e] : iv_collOfEvaluations) e->removeFromEvaluation(r);
  for (auto& l : iv_collForProcedureEvaluation) {
    for (Procedure* p : l) p->removeFromEvaluation(r, 1);
  }
  for (const DrainQueued& q : iv_collOfDrainQueuedProcedures) q.p->removeFromEvaluation(r, 1);
  if (iv_setForBinding.erase(r)) iv_collForBinding.remove(r);
  if (iv_setForBindLoopProtection.erase(r)) std::erase(iv_collForBindLoopProtection, r);
}

void QelStructure::addForBinding(QelResource* r) {
  if (iv_setForBinding.insert(r).second) iv_collForBinding.push_back(r);
}

bool QelStructure::isQueuedForBinding(QelResource* r) const { return iv_setForBinding.count(r) != 0; }

void QelStructure::addToBindLoopProtection(QelResource* r) {
  if (iv_setForBindLoopProtection.insert(r).second) iv_collForBindLoopProtection.push_back(r);
}

std::vector<QelResource*> QelStructure::takeResourcesForBinding() {
  std::vector<QelResource*> out(iv_collForBinding.begin(), iv_collForBinding.end());
  iv_collForBinding.clear();
  iv_setForBinding.clear();
  return out;
}

// Until the binder is installed the bind step binds nothing: it records each queued resource as
// handled and empties the list, so the cycle ends.
void QelStructure::bindResources() {
  if (iv_funcBind) {
    iv_funcBind(this);
  } else {
    for (QelResource* r : takeResourcesForBinding()) addToBindLoopProtection(r);
  }
  iv_collForBinding.clear();
  iv_setForBinding.clear();
}

bool QelStructure::newBinderImplementation() const {
  QelResource* cluster = locateResource("Cluster");
  QelImmStr::Handle* var = locateHandle("attribute/code/version");
  return cluster && var && (cluster->getVariable(var) & 8) != 0;
}

unsigned QelStructure::traceLevel() const {
  QelResource* cluster = locateResource("Cluster");
  QelImmStr::Handle* var = locateHandle("attribute/tracing/level");
  return cluster && var ? cluster->getVariable(var) : 0;
}

void QelStructure::evaluateVotes() {
  // An election may queue others (a request election after every order election); the loop
  // takes the first queued one each time, so order elections run first.
  while (!iv_collOfEvaluations.empty()) {
    auto it = iv_collOfEvaluations.begin();
    std::unique_ptr<Vote::Evaluation> e = std::move(it->second);
    iv_collOfEvaluations.erase(it);
    std::vector<QelResource*> resources(e->getResources().begin(), e->getResources().end());
    std::sort(resources.begin(), resources.end(), [](QelResource* a, QelResource* b) {
      return QelHandleTextLess()(a->getId().getHandle(), b->getId().getHandle());
    });
    for (QelResource* r : resources) {
      if (!e->isPending(r)) continue;
      if (e->getOrderId() == Vote::Evaluation::REQUEST_LEVEL) {
        r->evaluateRequests(e.get());
      } else {
        r->evaluateVotes(e.get());
      }
    }
  }
}

bool QelStructure::hasWork(bool fTimeoutsDone) const {
  return iv_uProcedureEvaluationRank != 0 || !iv_collForBinding.empty() || !iv_collOfEvaluations.empty() ||
         iv_uCorrelationEvaluationRank < NUM_OF_RANKS || !iv_collForGroupEvaluation.isEmpty() ||
         (iv_fEvaluateTimeouts && !fTimeoutsDone);
}

void QelStructure::evaluate(Context* context, int fEndOfWorkitem) {
  Context* remembered = iv_pCurrentContext;
  iv_pCurrentContext = context;
  evaluateDeferredLinks();
  if (iv_fCheckForRelationshipLoopsPending) checkForRelationshipLoops();
  // Timeouts get one pass per cycle: one due again (a permanent timer without delay) is left for
  // the next cycle, so a cycle always ends.
  bool fTimeoutsDone = false;
  while (hasWork(fTimeoutsDone)) {
    while (iv_uProcedureEvaluationRank != 0) {
      auto& l = iv_collForProcedureEvaluation[--iv_uProcedureEvaluationRank];
      while (!l.empty()) {
        Procedure* p = l.front();
        p->evaluate(context);
        // A procedure whose run left it queued again stays for the next drain of its rank.
        if (!l.empty() && l.front() == p && p->getNumberOfQueuedResources() == 0) removeFromEvaluation(p);
      }
    }
    bool oldBinder = false;
    if (!iv_collForBinding.empty()) {
      bindResources();
      oldBinder = !newBinderImplementation();
    }
    if (!oldBinder) evaluateVotes();
    if (!oldBinder) evaluateCorrelationRank();
    if (!iv_collForGroupEvaluation.isEmpty()) {
      evaluateGroups();
      if (oldBinder) evaluateVotes();
    }
    if (iv_fEvaluateTimeouts && !fTimeoutsDone) {
      evaluateTimeouts();
      fTimeoutsDone = true;
    }
  }
  if (fEndOfWorkitem) {
    // Request statuses: each request takes itself off; a stale identity is dropped.
    while (!iv_collOfStatusEvaluations.empty()) {
      const uint32_t id = *iv_collOfStatusEvaluations.begin();
      if (QelAgent::Request* r = QelAgent::Request::resolve(id)) r->evaluateStatus();
      iv_collOfStatusEvaluations.erase(id);
    }
    harvestAgentProxies();
    resetBindLoopProtection();
    closeCurrentHistory();
  }
  iv_pCurrentContext = remembered;
}

// --- timeouts -----------------------------------------------------------------------------------

void QelStructure::addTimeout(QelTimeout* t) {
  iv_collOfTimeouts.insert(t);
  iv_fEvaluateTimeouts = 1;
}

int QelStructure::removeTimeout(QelTimeout* t) {
  iv_collOfDueTimeouts.erase(t);
  return iv_collOfTimeouts.erase(t) ? 1 : 0;
}

unsigned QelStructure::evaluateTimeouts() {
  const QelTime::Stamp now = currentTime();
  // The due ones are fixed first: processing one may delete others or queue it again, and what
  // is queued during the pass waits for the next one (a permanent timer without delay would
  // otherwise never let the pass end).
  std::vector<QelTimeout*> due;
  for (auto it = iv_collOfTimeouts.rbegin(); it != iv_collOfTimeouts.rend() && !(now < (*it)->getEnd()); ++it) {
    due.push_back(*it);
  }
  iv_collOfDueTimeouts.insert(due.begin(), due.end());
  unsigned n = 0;
  for (QelTimeout* t : due) {
    // One removed meanwhile (deleted by an earlier one) has left the due set.
    if (!iv_collOfDueTimeouts.erase(t)) continue;
    iv_collOfTimeouts.erase(t);
    t->processTimeout();
    ++n;
  }
  // One due already (queued again during the pass) keeps the flag for the next pass.
  const QelTimeout* next = getEarliestTimeout();
  iv_fEvaluateTimeouts = next && !(now < next->getEnd()) ? 1 : 0;
  return n;
}

bool QelStructure::checkDueTimeouts() {
  const QelTimeout* t = getEarliestTimeout();
  if (!t) return false;
  if (currentTime() < t->getEnd()) return false;
  iv_fEvaluateTimeouts = 1;
  return true;
}

void QelStructure::adjustTimeouts(Handle* refId, unsigned oldOffset, unsigned newOffset) {
  // Collected first and re-filed one by one, as re-filing reorders the set.
  QelTimeout* chain = nullptr;
  for (QelTimeout* t : iv_collOfTimeouts) {
    if (t->getTimeRefId().getHandle() == refId) {
      t->setNextTimeout(chain);
      chain = t;
    }
  }
  bool shifted = false;
  while (chain) {
    QelTimeout* t = chain;
    chain = t->getNextTimeout();
    t->setNextTimeout(nullptr);
    iv_collOfTimeouts.erase(t);
    t->addOffsetFromGMT(oldOffset);
    t->subOffsetFromGMT(newOffset);
    iv_collOfTimeouts.insert(t);
    shifted = true;
  }
  if (shifted) iv_fEvaluateTimeouts = 1;
}
