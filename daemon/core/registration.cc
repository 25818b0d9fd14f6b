// The RMC event registrations of automated resources (by handle, by selection, for a list of
// handles) and the validation of resource handles before them.
//
// Every registration is a request with its callback and response object in a command group of
// the daemon's session; the caller waits, with the bundle locked, for the answers and the first
// events. What RMC can still reach after the wait stays valid: the bundle and the responses are
// shared with the exchange, a callback is recorded on its object only with the id RMC gave it,
// and a callback that is not recorded is detached and handed to the exchange, which ends its
// registration (once its answer is known) before it is freed.
#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "daemon/core/class_info.h"
#include "daemon/core/droma.h"
#include "daemon/core/droma_trace.h"
#include "daemon/core/event_callbacks.h"
#include "daemon/core/messages.h"
#include "daemon/core/resource.h"
#include "daemon/core/startup_callbacks.h"
#include "daemon/core/worker.h"

namespace {

constexpr int kSelectionWait = 30;
constexpr int kListWait = 30;
constexpr int kValidationWait = 30;

const char* text(const char* s) { return s ? s : ""; }

const char* expressionOf(RegEvent_t kind) {
  switch (kind) {
    case OPSTATE_EVENT: return "OpState!=OpState@P";
    case MOVESTATE_EVENT: return "MoveState.State != MoveState@P.State";
    case CONFIGCHG_EVENT: return "ConfigChanged";
    case RBOQ_EVENT: return "OpQuorumState!=OpQuorumState@P";
    default: return "HealthState!=HealthState@P";
  }
}

// The attribute names a class record asks RMC to return with each event.
std::vector<const char*> attributeNames(ClassInfo* info) {
  uint32_t count = 0;
  const std::vector<std::string>* names = nullptr;
  info->getAttrName(count, names);
  std::vector<const char*> out;
  for (uint32_t i = 0; names != nullptr && i < count && i < names->size(); ++i) out.push_back((*names)[i].c_str());
  droma_trace(TR_INFO, 2, 312, "registration: %zu attribute names of %s", out.size(), info->getClsName());
  for (const char* n : out) droma_trace(TR_INFO, 3, 313, "registration: attribute %s", n);
  return out;
}

// One registration of a call: its kind, its callback (owned until recorded or given up), its
// response and, for a list of handles, the member it belongs to.
struct Reg {
  RegEvent_t kind;
  DromaEventCallback* callback = nullptr;
  std::shared_ptr<EvntRgstrResp> response;
  Resource* member = nullptr;
  RegistrationAnswer answer;  // read with the bundle locked after the wait
};

// Submits a registration by selection (select given) or by handle.
void submit(DROMA& d, RmcExchange& ex, Reg& r, const char* cls, const char* select, const zq_resource_handle_t* handle,
            const std::vector<const char*>& names, const BundlePtr& bundle = nullptr) {
  r.response = std::make_shared<EvntRgstrResp>(&d, bundle != nullptr ? bundle : ex.bundle());
  const char* expr = expressionOf(r.kind);
  const char* const* list = names.empty() ? nullptr : names.data();
  auto count = static_cast<unsigned>(names.size());
  if (select != nullptr) {
    RMACEventRegSelectRequestV1 request(MC_REG_OPTS_IMMED_EVAL, cls, select, list, count, expr, nullptr, r.callback);
    ex.submit(&request, r.response);
  } else {
    zq_resource_handle_t copy = *handle;
    RMACEventRegHandleRequestV1 request(MC_REG_OPTS_IMMED_EVAL, &copy, list, count, expr, nullptr, r.callback);
    ex.submit(&request, r.response);
  }
}

// The answers as they stand (the bundle locked).
void readAnswers(std::vector<Reg>& regs) {
  for (Reg& r : regs) {
    if (r.response) r.answer = r.response->registration();
  }
}

void stopSignals(std::vector<Reg>& regs) {
  for (Reg& r : regs) {
    if (r.callback != nullptr) r.callback->doNotSignal();
  }
}

// A callback that is not recorded: detached (no event touches its object again) and handed to
// the exchange. The bundle must not be locked.
void giveUp(RmcExchange& ex, Reg& r) {
  if (r.callback == nullptr) return;
  r.callback->detach();
  ex.abandon(r.callback, r.response);
  r.callback = nullptr;
}

// Records the registration on obj when RMC gave it an id, else gives it up; true when recorded.
bool record(RmcExchange& ex, Reg& r, ResBase* obj) {
  if (r.callback == nullptr) return false;
  if (!r.answer.answered || r.answer.id == 0) {
    droma_trace(TR_INFO, 1, 1720, "registration kind %d of %s %s: not recorded", static_cast<int>(r.kind),
                text(obj->getName(true)), r.answer.answered ? "refused" : "not answered");
    giveUp(ex, r);
    return false;
  }
  obj->setRegEvntID(r.kind, r.answer.id, r.callback);
  r.callback = nullptr;
  return true;
}

// Whether RMC refused a registration, or sent an error event for one, because it cannot reach the
// resource manager of the resource's node (the bundle need not be locked).
bool unreachable(const std::vector<Reg>& regs) {
  for (const Reg& r : regs) {
    if (r.answer.refusal == kRmUnreachable) return true;
    if (r.callback != nullptr && r.callback->eventErrnum() == kRmUnreachable) return true;
  }
  return false;
}

[[noreturn]] void raise(const char* function, unsigned line, cu_error_t* error) {
  throw DROMAError(function, line, __FILE__, error, droma_trace_component());
}


}  // namespace

// ---- handle validation ----

namespace {

// The end of a validation whose wait is over, as its caller sees it: no answer raises error 19;
// an error of the answer is kept on d, each handle RMC reported gone is noted as not existing, and
// the error is raised unless relax. The bundle must not be locked.
void takeValidation(DROMA& d, ConditionBundle& b, ValidRHResp& response, WaitEnd end, size_t count, bool relax,
                    bool& rsrcGone) {
  cu_error_t* copy = nullptr;
  std::vector<zq_resource_handle_t> gone;
  {
    BundleLock held(b);
    if (end != WaitEnd::ANSWERED) throwError(19, 19, "DROMA::validateRsrcRH", __LINE__, __FILE__, nullptr);
    cu_error_t* error = nullptr;
    response.getError(error, rsrcGone);
    gone = response.goneHandles();
    copy = error != nullptr ? cu_dup_error_1(error) : nullptr;
  }
  if (copy != nullptr) d.setError(cu_dup_error_1(copy));
  // The handles RMC reported gone are the ones known not to exist.
  for (const zq_resource_handle_t& h : gone) d.addToNotExist(h);
  droma_trace(TR_INFO, 2, 1724, "DROMA::validateRsrcRH() %zu handles, %zu gone, error %d", count, gone.size(),
              copy != nullptr ? 1 : 0);
  if (copy != nullptr && !relax) raise("DROMA::validateRsrcRH", __LINE__, copy);
  if (copy != nullptr) cu_rel_error_1(copy);
}

}  // namespace

void DROMA::validateRsrcRH(const zq_resource_handle_t* rsrcHndl, uint32_t cnt, bool relax, bool& rsrcGone) {
  std::vector<zq_resource_handle_t> toRmc;
  for (uint32_t i = 0; i < cnt; ++i) {
    const zq_resource_handle_t& h = rsrcHndl[i];
    uint16_t classId = cu_get_resource_class_id_1(&h);
    ClassInfo* info = getClsInfo(classId);
    if (info == nullptr) {
      if (!relax) throwError(105, 56, "DROMA::validateRsrcRH", __LINE__, __FILE__, nullptr, static_cast<unsigned>(classId));
      droma_trace(TR_INFO, 1, 1721, "DROMA::validateRsrcRH() handle %s of an unknown class left out",
                  rhText(&h).c_str());
      continue;
    }
    if (!info->isMyClass()) {
      toRmc.push_back(h);
      continue;
    }
    bool known = false;
    for (Lists list : {LISTRG, LISTMGDRSRC, LISTMGDREL, LISTEQU}) known = known || findRsrcByRH(list, &h) != nullptr;
    if (!known && !relax) {
      // Without an earlier error to carry, the refusal names the handle's invalidity.
      cu_error_t* slot = getError();
      raise("DROMA::validateRsrcRH", __LINE__,
            slot != nullptr ? cu_dup_error_1(slot)
                            : pkgError(102, 53, "DROMA::validateRsrcRH", __LINE__, __FILE__, nullptr));
    }
  }
  if (toRmc.empty()) {
    droma_trace(TR_INFO, 2, 1722, "DROMA::validateRsrcRH() nothing to validate through RMC");
    return;
  }
  ExchangePtr ex = RmcExchange::create(context().gpRMACSession);
  ConditionBundle& b = *ex->bundle();
  auto response = std::make_shared<ValidRHResp>(ex->bundle());
  WaitEnd end;
  {
    BundleLock held(b);
    RMACValidateRHRequestV1 request(toRmc.data(), static_cast<unsigned>(toRmc.size()));
    ex->submit(&request, response);
    b.count(BUNDLE_OUTSTANDING) = static_cast<int32_t>(toRmc.size());
    RmcExchange::send(ex);
    end = awaitAnswers(b, deadlineIn(kValidationWait), 1723);
  }
  takeValidation(*this, b, *response, end, toRmc.size(), relax, rsrcGone);
}

// ---- one managed resource, by handle ----

namespace {

// The registrations of one managed resource by its handle, made in ex with the answers counted
// on bundle (locked by the caller): OpState, ConfigChanged, MoveState when the class has one,
// OpQuorumState and HealthState when it has them (else their values not reported are set).
void addResourceRegistrations(DROMA& d, Resource* r, const zq_resource_handle_t* rsrcHndl, ClassInfo* pClass,
                              RmcExchange& ex, const BundlePtr& bundle, std::vector<Reg>& regs) {
  ConditionBundle& b = *bundle;
  b.count(BUNDLE_OUTSTANDING) = 0;
  std::vector<const char*> names = attributeNames(pClass);
  auto add = [&](RegEvent_t kind, DromaEventCallback* cb) {
    regs.push_back(Reg{kind, cb, nullptr, nullptr, {}});
    submit(d, ex, regs.back(), nullptr, nullptr, rsrcHndl, names, bundle);
    b.count(BUNDLE_OUTSTANDING) += 2;
    if (kind != RBOQ_EVENT && kind != HEALTHSTATE_EVENT) d.incVerifyCnt();
  };
  regs.reserve(5);
  add(OPSTATE_EVENT, new RsrcOpStateCbk(r, bundle));
  add(CONFIGCHG_EVENT, new RsrcConfigChgCbk(r, bundle));
  if (pClass->getHasMoveState()) {
    droma_trace(TR_INFO, 1, 1725, "regRsrcEvnt: MoveState Registration for Resource Class:%s Type: %d",
                pClass->getClsName(), r->getType());
    add(MOVESTATE_EVENT, new RsrcMoveStateCbk(r, bundle));
  }
  if (pClass->getOpQuorumState()) {
    add(RBOQ_EVENT, new RsrcOpQuorumStateCbk(r, bundle));
  } else {
    r->setOpQuorumState(65534, true);
  }
  if (pClass->getHealthState()) {
    add(HEALTHSTATE_EVENT, new RsrcHealthStateCbk(r, bundle));
  } else {
    r->setHealthState(4, true);
  }
}

// What the registrations of r made in ex came to once their wait ended (the answers read with the
// bundle locked; the bundle no longer locked): the registrations RMC accepted are recorded on r;
// a refusal, a response error, a callback error of another kind than OpState, a manager that
// cannot be reached, an unanswered wait or a resource served by no node yet raises, leaving r as
// each case says.
void takeResourceRegistrations(Resource* r, const zq_resource_handle_t* rsrcHndl, RmcExchange& ex,
                               std::vector<Reg>& regs, WaitEnd end) {
  bool unserved = false;
  // Its node's manager cannot be reached: it is not known, holds no rebuild, and its retry
  // registers it again from nothing.
  const bool cutOff = unreachable(regs);
  // A registration failed: what was kept ends and it is not valid, whatever the first events of
  // its other kinds said.
  auto fail = [&](cu_error_t* e) {
    r->unreg();
    r->setValid(false, false);
    r->setRegistrationDue(cutOff);
    raise("DROMA::regRsrcEvnt", __LINE__, e);
  };
  if (end != WaitEnd::ANSWERED) {
    // What RMC accepted stays with the resource: a late first event can still make it valid.
    bool opStateKept = false, opStateAnswered = false;
    for (Reg& reg : regs) {
      if (reg.kind == OPSTATE_EVENT) opStateAnswered = reg.answer.answered;
      if (record(ex, reg, r) && reg.kind == OPSTATE_EVENT) opStateKept = true;
    }
    if (!opStateKept || cutOff) {
      // Without its OpState registration no event makes it known (another kind's first event
      // may have marked it valid): what was kept ends, and it registers again from nothing.
      r->unreg();
      r->setValid(false, false);
      r->setRegistrationDue(!opStateAnswered || cutOff);
    }
    throwError(19, 19, "DROMA::regRsrcEvnt", __LINE__, __FILE__, nullptr);
  }
  if (cutOff) {
    cu_error_t* e = nullptr;
    for (Reg& reg : regs) e = e != nullptr ? e : reg.callback->copyError();
    fail(e != nullptr ? e
                      : pkgError(22, 22, "DROMA::regRsrcEvnt", __LINE__, __FILE__, nullptr,
                                 "The resource manager of the node cannot be reached."));
  }
  for (RegEvent_t kind : {OPSTATE_EVENT, MOVESTATE_EVENT, CONFIGCHG_EVENT, RBOQ_EVENT, HEALTHSTATE_EVENT}) {
    for (Reg& reg : regs) {
      if (reg.kind != kind) continue;
      if (cu_error_t* e = reg.response->getError()) fail(cu_dup_error_1(e));
      DromaEventCallback* cb = reg.callback;
      if (!record(ex, reg, r)) continue;
      // The first answer said the node asked is down although another node may serve the
      // resource (a floating or concurrent one): its values come later.
      if (kind == OPSTATE_EVENT && r->isUnserved()) unserved = true;
      cu_error_t* e = cb->copyError();  // the resource owns the callback now
      if (e == nullptr) continue;
      if (kind == OPSTATE_EVENT) {
        droma_trace(TR_INFO, 1, 1727, "DROMA::regRsrcEvnt() OpState callback of %s: %s", rhText(rsrcHndl).c_str(),
                    e->message.c_str());
        cu_rel_error_1(e);
        continue;
      }
      fail(e);
    }
  }
  // Registered, but not known until a node serving it sends its values: waited for as a
  // registration whose first events are late.
  if (unserved) throwError(19, 19, "DROMA::regRsrcEvnt", __LINE__, __FILE__, nullptr);
}

// Registrations sent ahead go out in exchanges of one class and node of a few resources each, a
// few exchanges at a time: a registration's answer may take its resource manager's own calls, and
// a manager serves a bounded number of requests at once. An aggregate's watch makes its manager
// register on the constituents; managers once did that on a serving thread, and six exchanges of
// eight then took every one of them at 5,000 resources. They now do it aside, and six exchanges
// out instead of three, measured since at 2,000 and 5,000 resources, neither wedged the managers
// nor made a replacement or a takeover faster. Validations ask less of the managers.
constexpr size_t kAheadPerExchange = 8;
constexpr size_t kAheadExchangesOut = 3;
constexpr size_t kValidationsPerExchange = 50;
constexpr size_t kValidationExchangesOut = 4;

bool sameHandle(const zq_resource_handle_t& a, const zq_resource_handle_t& b) {
  return std::memcmp(&a, &b, sizeof a) == 0;
}

struct HandleHash {
  size_t operator()(const zq_resource_handle_t& h) const {
    return std::hash<std::string_view>()(std::string_view(reinterpret_cast<const char*>(&h), sizeof h));
  }
};
struct HandleEqual {
  bool operator()(const zq_resource_handle_t& a, const zq_resource_handle_t& b) const { return sameHandle(a, b); }
};

}  // namespace

// One managed resource whose validation and registrations were sent ahead.
struct AheadEntry {
  DROMA::AheadRow row;
  ClassInfo* info = nullptr;
  // The validation: its own request, response and bundle in a shared exchange.
  BundlePtr validationBundle;
  std::shared_ptr<ValidRHResp> validation;
  WaitEnd validationEnd = WaitEnd::TIMED_OUT;
  // The registrations, made once the validation answered without error, when its batch goes out.
  Resource* resource = nullptr;
  size_t batch = 0;
  BundlePtr bundle;
  ExchangePtr ex;
  std::vector<Reg> regs;
  bool waited = false;
  WaitEnd end = WaitEnd::TIMED_OUT;
};

// The entries that share one exchange, and when it went out.
struct AheadBatch {
  std::vector<size_t> entries;
  bool sent = false;
  timespec sentAt{};
};

struct DROMA::Ahead {
  uint32_t timeout = 30;
  std::vector<AheadEntry> entries;
  std::unordered_map<zq_resource_handle_t, size_t, HandleHash, HandleEqual> byHandle;
  std::vector<AheadBatch> batches;  // of the registrations, in the order of their first entries
  size_t sentUpTo = 0;              // the batches below went out
  timespec progress{};              // the last answer seen to come
  size_t waitedUpTo = 0;            // every entry below was waited for, in order
};

namespace {

bool before(const timespec& a, const timespec& b) {
  return a.tv_sec < b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec < b.tv_nsec);
}

timespec later(timespec t, uint32_t seconds) {
  t.tv_sec += seconds;
  return t;
}

// The key of an exchange of registrations sent ahead: the class and the node the handle names.
uint64_t exchangeKey(const zq_resource_handle_t& h) {
  return (cu_get_resource_node_id_1(&h) << 16) ^ cu_get_resource_class_id_1(&h);
}

// Waits (bundle locked) for answers sent at sentAt: until timeout seconds after the later of that
// and progress, the last answer seen to come; answers that came while it waited move that mark on
// (answers found there already may have come at any time since).
WaitEnd awaitSince(timespec& progress, ConditionBundle& b, const timespec& sentAt, uint32_t timeout, int tracePoint) {
  const bool ready = b.count(BUNDLE_REFUSED) > 0 || b.count(BUNDLE_OUTSTANDING) <= 0;
  const timespec from = before(progress, sentAt) ? sentAt : progress;
  WaitEnd end = awaitAnswers(b, later(from, timeout), tracePoint);
  if (!ready && end != WaitEnd::TIMED_OUT) {
    timespec now;
    getCurrentTime(&now);
    if (before(progress, now)) progress = now;
  }
  return end;
}

WaitEnd awaitAhead(DROMA::Ahead& a, ConditionBundle& b, const timespec& sentAt, int tracePoint) {
  return awaitSince(a.progress, b, sentAt, a.timeout, tracePoint);
}

// The indexes of the handles in batches of at most size of one exchange key each, ordered by
// their first entries.
template <typename HandleOf>
std::vector<std::vector<size_t>> keyedBatches(size_t count, size_t size, HandleOf handleOf) {
  std::vector<std::vector<size_t>> out;
  std::unordered_map<uint64_t, size_t> open;
  for (size_t k = 0; k < count; ++k) {
    const zq_resource_handle_t* h = handleOf(k);
    if (h == nullptr) continue;
    auto [at, fresh] = open.emplace(exchangeKey(*h), out.size());
    if (fresh || out[at->second].size() == size) {
      at->second = out.size();
      out.emplace_back();
    }
    out[at->second].push_back(k);
  }
  return out;
}

// The entries wanted, in batches of at most size of one exchange key each, ordered by their first
// entries.
std::vector<AheadBatch> batchesOf(const std::vector<AheadEntry>& entries, size_t size,
                                  const std::function<bool(const AheadEntry&)>& wanted) {
  std::vector<AheadBatch> out;
  for (std::vector<size_t>& batch : keyedBatches(entries.size(), size, [&](size_t k) {
         return wanted(entries[k]) ? &entries[k].row.handle : nullptr;
       })) {
    out.emplace_back();
    out.back().entries = std::move(batch);
  }
  return out;
}
}  // namespace

void DROMA::registerAhead(const std::vector<AheadRow>& rows, uint32_t timeout) {
  dropRegistrationsAhead();
  if (context().gpRMACSession == nullptr || rows.empty()) return;
  auto* a = new Ahead();
  a->timeout = timeout;
  a->entries.reserve(rows.size());
  for (const AheadRow& row : rows) {
    // Only what regRsrcEvnt would send to RMC: a handle of a known class of another manager,
    // not yet an object of this daemon, each once
    // (the checks of a managed resource's verification before its registration passed).
    const uint16_t classId = cu_get_resource_class_id_1(&row.handle);
    ClassInfo* info = getClsInfo(classId);
    if (info == nullptr || info->isMyClass() || row.rgName.empty() || row.mandatory > 1 ||
        (row.policy != ANYPOLICY && row.policy != ORDEREDPOLICY) || a->byHandle.count(row.handle) != 0) {
      continue;
    }
    try {
      ResBase* object = nullptr;
      if (isListClass(classId, LISTRG) || !isValidRHforKind(&row.handle, RESOURCE, object, true) ||
          object != nullptr || findRsrcByRH(LISTINVALID, &row.handle) != nullptr) {
        continue;
      }
      getRsrcClsAttr(classId, info, true);
    } catch (const std::exception&) {
      continue;  // its own call meets the same and refuses it
    }
    a->byHandle.emplace(row.handle, a->entries.size());
    a->entries.emplace_back();
    a->entries.back().row = row;
    a->entries.back().info = info;
  }
  if (a->entries.empty()) {
    delete a;
    return;
  }
  its_pAhead = a;
  droma_trace(TR_INFO, 1, 1733, "DROMA::registerAhead() %zu managed resources", a->entries.size());
  // The validations, each of its handle alone (its answer tells that handle's fate), a few
  // exchanges out at a time.
  std::vector<AheadBatch> validations =
      batchesOf(a->entries, kValidationsPerExchange, [](const AheadEntry&) { return true; });
  size_t out = 0;
  auto sendValidations = [&](AheadBatch& batch) {
    ExchangePtr ex = RmcExchange::create(context().gpRMACSession);
    for (size_t k : batch.entries) {
      AheadEntry& e = a->entries[k];
      e.validationBundle = std::make_shared<ConditionBundle>();
      e.validation = std::make_shared<ValidRHResp>(e.validationBundle);
      BundleLock held(*e.validationBundle);
      RMACValidateRHRequestV1 request(&e.row.handle, 1);
      ex->submit(&request, e.validation);
      e.validationBundle->count(BUNDLE_OUTSTANDING) = 1;
    }
    RmcExchange::send(ex);
    batch.sent = true;
    getCurrentTime(&batch.sentAt);
  };
  size_t valid = 0;
  for (size_t b = 0; b < validations.size(); ++b) {
    for (; out < validations.size() && out < b + kValidationExchangesOut; ++out) sendValidations(validations[out]);
    for (size_t k : validations[b].entries) {
      AheadEntry& e = a->entries[k];
      BundleLock held(*e.validationBundle);
      e.validationEnd = awaitAhead(*a, *e.validationBundle, validations[b].sentAt, 1723);
      cu_error_t* error = nullptr;
      bool gone = false;
      if (e.validationEnd == WaitEnd::ANSWERED) e.validation->getError(error, gone);
      if (e.validationEnd != WaitEnd::ANSWERED || error != nullptr) continue;
      e.resource = new Resource(this, e.row.rgName.c_str(), nullptr, &e.row.handle, e.row.mandatory, e.info, RESOURCE,
                                nullptr, false, e.row.policy, nullptr, nullptr);
      // Not a managed resource of the daemon until its call takes it.
      removeThis(LISTMGDRSRC, e.resource);
      if (e.info->getType() != RSRC_TYPE_NOT_READ) e.resource->setType(e.info->getType());
      e.resource->setRegistrationDue(false);
      ++valid;
    }
  }
  droma_trace(TR_INFO, 1, 1734, "DROMA::registerAhead() %zu of %zu handles valid", valid, a->entries.size());
  a->batches = batchesOf(a->entries, kAheadPerExchange, [](const AheadEntry& e) { return e.resource != nullptr; });
  for (size_t b = 0; b < a->batches.size(); ++b) {
    for (size_t k : a->batches[b].entries) a->entries[k].batch = b;
  }
  sendAheadUpTo(kAheadExchangesOut);
}

void DROMA::sendAheadUpTo(size_t batches) {
  Ahead* a = its_pAhead;
  for (; a->sentUpTo < a->batches.size() && a->sentUpTo < batches; ++a->sentUpTo) {
    AheadBatch& batch = a->batches[a->sentUpTo];
    ExchangePtr ex = RmcExchange::create(context().gpRMACSession);
    for (size_t k : batch.entries) {
      AheadEntry& e = a->entries[k];
      e.ex = ex;
      e.bundle = std::make_shared<ConditionBundle>();
      BundleLock held(*e.bundle);
      addResourceRegistrations(*this, e.resource, &e.row.handle, e.info, *ex, e.bundle, e.regs);
    }
    RmcExchange::send(ex);
    batch.sent = true;
    getCurrentTime(&batch.sentAt);
    droma_trace(TR_INFO, 1, 1726, "DROMA:regRsrcEvnt wait for %u seconds", a->timeout);
  }
}

void DROMA::dropRegistrationsAhead() {
  Ahead* a = std::exchange(its_pAhead, nullptr);
  if (a == nullptr) return;
  size_t dropped = 0;
  for (AheadEntry& e : a->entries) {
    if (e.resource == nullptr) continue;
    ++dropped;
    if (e.bundle != nullptr) {
      BundleLock held(*e.bundle);
      stopSignals(e.regs);
    }
    for (Reg& reg : e.regs) giveUp(*e.ex, reg);
    e.resource->unreg();
    e.resource->deleteSelf();
    e.resource = nullptr;
  }
  droma_trace(TR_INFO, 1, 1735, "DROMA::dropRegistrationsAhead() %zu not taken", dropped);
  delete a;
}

size_t DROMA::registrationsAheadForTest() const {
  size_t n = 0;
  for (const AheadEntry& e : its_pAhead != nullptr ? its_pAhead->entries : std::vector<AheadEntry>()) {
    n += e.resource != nullptr ? 1 : 0;
  }
  return n;
}

bool DROMA::registrationAheadAnsweredForTest(const zq_resource_handle_t& h) const {
  if (its_pAhead == nullptr) return false;
  const auto found = its_pAhead->byHandle.find(h);
  if (found == its_pAhead->byHandle.end()) return false;
  const AheadEntry& e = its_pAhead->entries[found->second];
  if (e.bundle == nullptr) return false;
  BundleLock held(*e.bundle);
  return e.bundle->count(BUNDLE_OUTSTANDING) <= 0;
}

void DROMA::regRsrcEvnt(RG*, const char* rgName, const zq_resource_handle_t* rh, const zq_resource_handle_t* rsrcHndl,
                        rmc_opstate_t, uint32_t, uint32_t mandatory, ResSelPolicy policy, ClassInfo* pClass, ResKind,
                        qopl_rmf2v::RMRcp* pRcp, Resource*& pRsrc, bool& rsrcGone, uint32_t timeout) {
  droma_trace(TR_INFO, 2, 342, "DROMA::regRsrcEvnt() %s", rhText(rsrcHndl).c_str());
  if (takeAhead(rgName, rh, rsrcHndl, mandatory, policy, pClass, pRcp, pRsrc, rsrcGone)) {
    droma_trace(TR_INFO, 2, 314, "DROMA::regRsrcEvnt() exit");
    return;
  }
  validateRsrcRH(rsrcHndl, 1, false, rsrcGone);
  Resource* r = nullptr;
  try {
    r = new Resource(this, rgName, rh, rsrcHndl, mandatory, pClass, RESOURCE, pRcp, false, policy, nullptr, nullptr);
    pRsrc = r;
    if (pClass->getType() != RSRC_TYPE_NOT_READ) r->setType(pClass->getType());
    regRsrcEvents(r, rsrcHndl, pClass, timeout);
  } catch (const qopl_base::CException&) {
    if (r != nullptr) removeThis(LISTMGDRSRC, r);
    droma_trace(TR_INFO, 2, 315, "DROMA::regRsrcEvnt() exit by exception");
    throw;
  }
  droma_trace(TR_INFO, 2, 314, "DROMA::regRsrcEvnt() exit");
}

bool DROMA::takeAhead(const char* rgName, const zq_resource_handle_t* rh, const zq_resource_handle_t* rsrcHndl,
                      uint32_t mandatory, ResSelPolicy policy, ClassInfo* pClass, qopl_rmf2v::RMRcp* pRcp,
                      Resource*& pRsrc, bool& rsrcGone) {
  Ahead* a = its_pAhead;
  if (a == nullptr || rsrcHndl == nullptr || rh != nullptr || pRcp != nullptr) return false;
  auto found = a->byHandle.find(*rsrcHndl);
  if (found == a->byHandle.end()) return false;
  const size_t index = found->second;
  AheadEntry& e = a->entries[index];
  if (e.info != pClass || rgName == nullptr || e.row.rgName != rgName || e.row.mandatory != mandatory ||
      e.row.policy != policy) {
    return false;
  }
  a->byHandle.erase(found);
  // The entries before it were sent before it: they are waited for first, so that each wait
  // counts from the last answer.
  auto waitFor = [&](AheadEntry& x) {
    if (x.waited || x.resource == nullptr) return;
    x.waited = true;
    // Its exchange is out, and the few after it.
    sendAheadUpTo(x.batch + kAheadExchangesOut);
    BundleLock held(*x.bundle);
    x.end = awaitAhead(*a, *x.bundle, a->batches[x.batch].sentAt, 343);
    readAnswers(x.regs);
    if (x.end != WaitEnd::ANSWERED) stopSignals(x.regs);
    held.release();
    // Its exchange is done with: the next goes out.
    sendAheadUpTo(x.batch + 1 + kAheadExchangesOut);
  };
  for (; a->waitedUpTo < index; ++a->waitedUpTo) waitFor(a->entries[a->waitedUpTo]);
  takeValidation(*this, *e.validationBundle, *e.validation, e.validationEnd, 1, false, rsrcGone);
  waitFor(e);
  Resource* r = std::exchange(e.resource, nullptr);
  enqueue(LISTMGDRSRC, r);
  pRsrc = r;
  try {
    takeResourceRegistrations(r, rsrcHndl, *e.ex, e.regs, e.end);
  } catch (const qopl_base::CException&) {
    for (Reg& reg : e.regs) giveUp(*e.ex, reg);
    removeThis(LISTMGDRSRC, r);
    droma_trace(TR_INFO, 2, 315, "DROMA::regRsrcEvnt() exit by exception");
    throw;
  }
  return true;
}

void DROMA::regRsrcEvents(Resource* r, const zq_resource_handle_t* rsrcHndl, ClassInfo* pClass, uint32_t timeout) {
  r->setRegistrationDue(false);
  ExchangePtr ex = RmcExchange::create(context().gpRMACSession);
  std::vector<Reg> regs;
  try {
    ConditionBundle& b = *ex->bundle();
    WaitEnd end;
    {
      BundleLock held(b);
      addResourceRegistrations(*this, r, rsrcHndl, pClass, *ex, ex->bundle(), regs);
      RmcExchange::send(ex);
      droma_trace(TR_INFO, 1, 1726, "DROMA:regRsrcEvnt wait for %u seconds", timeout);
      end = awaitAnswers(b, deadlineIn(static_cast<int>(timeout)), 343);
      readAnswers(regs);
      // First events after this are late: each takes on what it completes (afterFirstEvent).
      if (end != WaitEnd::ANSWERED) stopSignals(regs);
    }
    takeResourceRegistrations(r, rsrcHndl, *ex, regs, end);
  } catch (const qopl_base::CException&) {
    for (Reg& reg : regs) giveUp(*ex, reg);
    throw;
  }
}

void DROMA::registerAgain(const std::vector<Resource*>& resources) {
  struct Again {
    Resource* r = nullptr;
    ExchangePtr ex;
    BundlePtr bundle;
    std::vector<Reg> regs;
    bool failed = false;  // its registrations could not be made
  };
  std::vector<Again> all(resources.size());
  for (size_t k = 0; k < resources.size(); ++k) all[k].r = resources[k];
  const std::vector<std::vector<size_t>> batches =
      keyedBatches(all.size(), kAheadPerExchange, [&](size_t k) { return all[k].r->getRsrcHndl(); });
  std::vector<timespec> sentAt(batches.size());
  auto notRegistered = [](Resource* r, const char* why) {
    droma_trace(TR_INFO, 1, 2112, "DROMA::verifyConfig() %s not registered: %s", rhText(r->getRsrcHndl()).c_str(),
                why);
  };
  size_t sent = 0;
  auto sendUpTo = [&](size_t upTo) {
    for (; sent < batches.size() && sent < upTo; ++sent) {
      ExchangePtr ex = RmcExchange::create(context().gpRMACSession);
      for (size_t k : batches[sent]) {
        Again& a = all[k];
        a.r->setRegistrationDue(false);
        a.ex = ex;
        a.bundle = std::make_shared<ConditionBundle>();
        try {
          BundleLock held(*a.bundle);
          addResourceRegistrations(*this, a.r, a.r->getRsrcHndl(), a.r->getClassInfo(), *ex, a.bundle, a.regs);
        } catch (const std::exception& e) {
          a.failed = true;
          notRegistered(a.r, e.what());
        }
      }
      RmcExchange::send(ex);
      getCurrentTime(&sentAt[sent]);
      droma_trace(TR_INFO, 1, 1726, "DROMA:regRsrcEvnt wait for %u seconds",
                  all[batches[sent].front()].r->getRegistrationTO());
    }
  };
  timespec progress{};
  for (size_t b = 0; b < batches.size(); ++b) {
    sendUpTo(b + kAheadExchangesOut);
    for (size_t k : batches[b]) {
      Again& a = all[k];
      if (a.failed) {
        for (Reg& reg : a.regs) giveUp(*a.ex, reg);
        continue;
      }
      WaitEnd end;
      {
        BundleLock held(*a.bundle);
        end = awaitSince(progress, *a.bundle, sentAt[b], a.r->getRegistrationTO(), 343);
        readAnswers(a.regs);
        // First events after this are late: each takes on what it completes (afterFirstEvent).
        if (end != WaitEnd::ANSWERED) stopSignals(a.regs);
      }
      try {
        takeResourceRegistrations(a.r, a.r->getRsrcHndl(), *a.ex, a.regs, end);
        droma_trace(TR_INFO, 1, 2111, "DROMA::verifyConfig() %s registered again", rhText(a.r->getRsrcHndl()).c_str());
      } catch (const std::exception& e) {
        for (Reg& reg : a.regs) giveUp(*a.ex, reg);
        notRegistered(a.r, e.what());
      }
    }
    // Its exchange is done with: the next goes out.
    sendUpTo(b + 1 + kAheadExchangesOut);
  }
}

// ---- the resources a select string matches ----

namespace {

DromaEventCallback* selectionCallback(RegEvent_t kind, ResBase* container, DROMA* droma, BundlePtr b) {
  switch (kind) {
    case OPSTATE_EVENT: return new SlctOpStateCbk(container, droma, std::move(b));
    case CONFIGCHG_EVENT: return new SlctConfigChgCbk(container, droma, std::move(b));
    case MOVESTATE_EVENT: return new SlctMoveStateCbk(container, droma, std::move(b));
    case RBOQ_EVENT: return new SlctOpQuorumStateCbk(container, droma, std::move(b));
    default: return new SlctHealthStateCbk(container, droma, std::move(b));
  }
}

// One group of a selection: its exchange and its registration.
struct SelectionGroup {
  ExchangePtr ex;
  Reg reg;
};

}  // namespace

// One selection registration of a container: its kinds, each sent and waited for before the next
// is made. Only the OpState group's first event may be missing without error (the selection may
// match nothing yet). An aggregate's selection whose registration RMC refused or did not answer is
// given up: none of its constituents is linked without its states; one not answered, or refused
// because RMC cannot reach a manager, leaves it due for registration (its constituents register
// again later).
struct DROMA::Selection {
  struct Kind {
    RegEvent_t kind;
    int errorPoint;
    bool throwCallbackError;
  };
  std::string select;
  ClassInfo* info = nullptr;
  ResBase* container = nullptr;
  std::vector<const char*> names;
  std::vector<Kind> kinds;
  size_t step = 0;  // the kind sent last (or next, before the first is sent)
  std::vector<SelectionGroup> groups;
  std::vector<uint64_t> recorded;  // what this selection recorded on the container
  timespec sentAt{};
  // The aggregate whose constituents these are (with a reference), and whether it holds its unit
  // until the selection has returned.
  Resource* aggregate = nullptr;
  bool held = false;
};

namespace {

using Selection = DROMA::Selection;

// The selection of container, its class record's attributes read; raises as regRsrcListBySlct.
std::unique_ptr<Selection> makeSelection(DROMA& d, const char* select, const char* cls, ResBase* container,
                                         bool chkCtrl) {
  droma_trace(TR_INFO, 2, 354, "DROMA::regRsrcListBySlct() select %s class %s", text(select), text(cls));
  ClassInfo* info = d.findClassByName(cls);
  if (info == nullptr) {
    droma_trace(TR_INFO, 2, 356, "DROMA::regRsrcListBySlct() no class record %s: nothing registered", text(cls));
    throwError(209, tavelunMsgIdOf(209), "DROMA::regRsrcListBySlct", __LINE__, __FILE__, nullptr, text(cls));
  }
  d.getRsrcClsAttr(info->getClassId(), info, chkCtrl);
  auto s = std::make_unique<Selection>();
  s->select = text(select);
  s->info = info;
  s->container = container;
  s->names = attributeNames(info);
  s->kinds = {{OPSTATE_EVENT, 357, false}, {CONFIGCHG_EVENT, 358, false}};
  if (info->getHasMoveState()) s->kinds.push_back({MOVESTATE_EVENT, 1729, true});
  if (info->getOpQuorumState()) s->kinds.push_back({RBOQ_EVENT, 1729, true});
  if (info->getHealthState()) s->kinds.push_back({HEALTHSTATE_EVENT, 1729, true});
  s->groups.reserve(s->kinds.size());
  return s;
}

// Sends the group of the selection's next kind.
void sendSelectionStep(DROMA& d, Selection& s) {
  const RegEvent_t kind = s.kinds[s.groups.size()].kind;
  s.step = s.groups.size();
  if (kind == MOVESTATE_EVENT) {
    droma_trace(TR_INFO, 1, 1728, "regRsrcListBySlct: MoveState Registration for Resource Class:%s",
                s.info->getClsName());
  }
  s.groups.push_back(SelectionGroup{RmcExchange::create(d.context().gpRMACSession), Reg{kind, nullptr, nullptr, nullptr, {}}});
  SelectionGroup& g = s.groups.back();
  ConditionBundle& b = *g.ex->bundle();
  BundleLock held(b);
  g.reg.callback = selectionCallback(kind, s.container, &d, g.ex->bundle());
  submit(d, *g.ex, g.reg, s.info->getClsName(), s.select.c_str(), nullptr, s.names);
  b.count(BUNDLE_OUTSTANDING) = 2;
  if (kind == OPSTATE_EVENT) d.incVerifyCnt();
  RmcExchange::send(g.ex);
  getCurrentTime(&s.sentAt);
}

// Waits (the bundle not locked) until the step sent last is answered or the deadline passes.
WaitEnd awaitSelectionStep(Selection& s, const timespec& deadline) {
  SelectionGroup& g = s.groups.back();
  BundleLock held(*g.ex->bundle());
  WaitEnd end = awaitAnswers(*g.ex->bundle(), deadline, 238);
  g.reg.answer = g.reg.response->registration();
  if (end != WaitEnd::ANSWERED && g.reg.kind == OPSTATE_EVENT) g.reg.callback->doNotSignal();
  return end;
}

// Ends what the selection registered: every registration it holds given up, what it recorded
// on the container ended (an aggregate keeps its own registrations).
void giveUpSelection(Selection& s) {
  for (SelectionGroup& g : s.groups) {
    if (g.reg.callback == nullptr) continue;
    BundleLock held(*g.ex->bundle());
    g.reg.callback->doNotSignal();
  }
  for (SelectionGroup& g : s.groups) giveUp(*g.ex, g.reg);
  s.container->unreg(s.recorded);
  s.recorded.clear();
}

// What the step sent last came to once its wait ended: true when another kind is to be sent,
// false when the selection is complete; raises (what it registered ended) when it failed.
bool takeSelectionStep(DROMA& d, Selection& s, WaitEnd end) {
  try {
    SelectionGroup& g = s.groups.back();
    const Selection::Kind& kind = s.kinds[s.step];
    const RegistrationAnswer& a = g.reg.answer;
    bool unregistered = false;
    if ((!a.answered || a.id == 0) && s.container->getKind() == RESOURCE) {
      if (!a.answered || a.refusal == kRmUnreachable) static_cast<Resource*>(s.container)->setConstituentsDue(true);
      unregistered = true;
    }
    if ((end != WaitEnd::ANSWERED && kind.kind != OPSTATE_EVENT) || unregistered) {
      throwError(19, 19, "DROMA::regRsrcListBySlct", __LINE__, __FILE__, nullptr);
    }
    if (cu_error_t* e = g.reg.callback->copyError()) {
      droma_trace(TR_INFO, 1, kind.errorPoint, "DROMA::regRsrcListBySlct() callback error: %s", e->message.c_str());
      d.setError(cu_dup_error_1(e));
      if (kind.throwCallbackError) raise("DROMA::regRsrcListBySlct", __LINE__, e);
      cu_rel_error_1(e);
    }
    if (cu_error_t* e = g.reg.response->getError()) {
      d.setError(cu_dup_error_1(e));
      raise("DROMA::regRsrcListBySlct", __LINE__, cu_dup_error_1(e));
    }
    // OpState is recorded with ConfigChanged, once both are in; each later kind as it comes.
    auto keep = [&](SelectionGroup& kept) {
      const uint64_t id = kept.reg.answer.id;
      if (record(*kept.ex, kept.reg, s.container)) s.recorded.push_back(id);
    };
    if (s.step == 1) keep(s.groups[0]);
    if (s.step >= 1) keep(g);
  } catch (const qopl_base::CException&) {
    giveUpSelection(s);
    droma_trace(TR_INFO, 2, 356, "DROMA::regRsrcListBySlct() exit by exception");
    throw;
  }
  if (s.groups.size() < s.kinds.size()) return true;
  droma_trace(TR_INFO, 2, 355, "DROMA::regRsrcListBySlct() exit");
  return false;
}

}  // namespace

void DROMA::regRsrcListBySlct(const char* select, const char* cls, ResBase* container, bool chkCtrl) {
  std::unique_ptr<Selection> s = makeSelection(*this, select, cls, container, chkCtrl);
  bool more = true;
  while (more) {
    sendSelectionStep(*this, *s);
    more = takeSelectionStep(*this, *s, awaitSelectionStep(*s, deadlineIn(kSelectionWait)));
  }
}

// ---- the constituents of many aggregates, their selections sent ahead ----

namespace {

// Aggregates whose constituents' selections are out at once: each holds one registration at a
// time, whose answer may take the resource managers of its constituents' nodes (a manager serves a
// bounded number of calls at once, the online orders of the new master's automation among them).
constexpr size_t kSelectionsOut = 32;
// Answers taken in one work item of the worker before it serves its other work (its timers).
constexpr size_t kSelectionStepsPerItem = 256;
// While fewer are out than the bound, the longest the worker waits for an answer before it serves
// the work queued behind (more aggregates among it).
constexpr long kRoomWaitNanos = 20 * 1000 * 1000;

}  // namespace

struct DROMA::Constituents {
  std::deque<Resource*> pending;                 // each with a reference, in the order asked
  std::deque<std::unique_ptr<Selection>> out;    // the selections out, in the order of their last sending
  std::unordered_set<Resource*> active;          // the aggregates of those out
  bool driving = false;                          // a work item to take answers is queued
  timespec progress{};                           // the last answer seen to come
};

void DROMA::registerConstituentsAhead(Resource* aggregate) {
  if (!aggregate->upRef(false, true)) return;  // being deleted: nothing to register
  if (its_pConstituents == nullptr) its_pConstituents = new Constituents();
  Constituents& c = *its_pConstituents;
  c.pending.push_back(aggregate);
  if (c.driving) return;
  c.driving = true;
  if (Worker* worker = context().gpTimerWorkerThread) worker->scheduleWork(new ResWork(this, REGISTER_CONSTITUENTS), false);
}

void DROMA::takeConstituentAnswers() {
  if (its_pConstituents == nullptr) return;
  its_pConstituents->driving = false;
  driveConstituents(kSelectionStepsPerItem);
  Constituents& c = *its_pConstituents;
  if ((c.pending.empty() && c.out.empty()) || c.driving) return;
  c.driving = true;
  if (Worker* worker = context().gpTimerWorkerThread) worker->scheduleWork(new ResWork(this, REGISTER_CONSTITUENTS), false);
}

void DROMA::registerConstituentsNow(const std::vector<Resource*>& aggregates) {
  for (Resource* r : aggregates) registerConstituentsAhead(r);
  driveConstituents(0);
}

void DROMA::driveConstituents(size_t steps) {
  Constituents* c = its_pConstituents;
  if (c == nullptr) return;
  // An aggregate ends its selection: what it held released, its reference dropped.
  auto end = [&](Resource* r, bool held, const qopl_base::CException* error) {
    c->active.erase(r);
    if (!r->isDeleted()) r->constituentsRegistered(held, error);
    r->decRef(false);
  };
  auto start = [&](Resource* r) {
    const bool held = r->beginConstituents();
    std::string select = r->aggregateSelect();
    try {
      std::unique_ptr<Selection> s = makeSelection(*this, select.c_str(), r->className(), r, true);
      s->aggregate = r;
      s->held = held;
      sendSelectionStep(*this, *s);
      c->active.insert(r);
      c->out.push_back(std::move(s));
    } catch (const qopl_base::CException& e) {
      end(r, held, &e);
    }
  };
  size_t taken = 0;
  for (;;) {
    // Fill up, each aggregate's selection once at a time (one asked again waits for the first).
    std::deque<Resource*> again;
    while (c->out.size() < kSelectionsOut && !c->pending.empty()) {
      Resource* r = c->pending.front();
      c->pending.pop_front();
      if (c->active.count(r) != 0) {
        again.push_back(r);
      } else if (r->isDeleted()) {
        r->decRef(false);
      } else {
        start(r);
      }
    }
    c->pending.insert(c->pending.begin(), again.begin(), again.end());
    if (c->out.empty() || (steps != 0 && taken == steps)) break;
    // The oldest sending first: answers come about in the order asked. Its wait is bounded from
    // the later of its sending and the last answer seen to come.
    Selection& front = *c->out.front();
    ConditionBundle& b = *front.groups.back().ex->bundle();
    const timespec from = before(c->progress, front.sentAt) ? front.sentAt : c->progress;
    const timespec deadline = later(from, kSelectionWait);
    bool ready = false;
    {
      BundleLock held(b);
      ready = b.count(BUNDLE_OUTSTANDING) <= 0 || b.count(BUNDLE_REFUSED) > 0;
      // With room left, other aggregates may be queued on the worker behind this item: a short
      // wait only, then the worker takes them (this item comes again after them).
      if (!ready && steps != 0 && c->out.size() < kSelectionsOut) {
        timespec soon;
        getCurrentTime(&soon);
        soon.tv_nsec += kRoomWaitNanos;
        if (soon.tv_nsec >= 1000000000L) soon.tv_sec += 1, soon.tv_nsec -= 1000000000L;
        if (before(deadline, soon)) soon = deadline;
        if (awaitAnswers(b, soon, 238) == WaitEnd::TIMED_OUT) {
          timespec now;
          getCurrentTime(&now);
          if (before(now, deadline)) break;
        }
      }
    }
    std::unique_ptr<Selection> s = std::move(c->out.front());
    c->out.pop_front();
    WaitEnd waited = awaitSelectionStep(*s, deadline);
    ++taken;
    if (!ready && waited != WaitEnd::TIMED_OUT) getCurrentTime(&c->progress);
    Resource* r = s->aggregate;
    if (r->isDeleted()) {
      // Undefined meanwhile: its answers change nothing; what it registered ends.
      droma_trace(TR_INFO, 1, 1736, "DROMA::driveConstituents() %s undefined: its selection ended",
                  text(r->getName(true)));
      giveUpSelection(*s);
      end(r, s->held, nullptr);
      continue;
    }
    try {
      if (takeSelectionStep(*this, *s, waited)) {
        sendSelectionStep(*this, *s);
        c->out.push_back(std::move(s));
        continue;
      }
    } catch (const qopl_base::CException& e) {
      end(r, s->held, &e);
      continue;
    }
    end(r, s->held, nullptr);
  }
}

void DROMA::dropConstituentSelections() {
  Constituents* c = std::exchange(its_pConstituents, nullptr);
  if (c == nullptr) return;
  for (std::unique_ptr<Selection>& s : c->out) {
    giveUpSelection(*s);
    s->aggregate->decRef(false);
  }
  for (Resource* r : c->pending) r->decRef(false);
  delete c;
}

size_t DROMA::constituentSelectionsOutForTest() const {
  return its_pConstituents != nullptr ? its_pConstituents->out.size() : 0;
}

// ---- a list of handles ----

namespace {

// A new member of a list and its registrations.
struct NewMember {
  zq_resource_handle_t handle;
  Resource* member = nullptr;
  Reg opState{OPSTATE_EVENT, nullptr, nullptr, nullptr, {}};
  Reg configChg{CONFIGCHG_EVENT, nullptr, nullptr, nullptr, {}};
  Reg quorum{RBOQ_EVENT, nullptr, nullptr, nullptr, {}};
  Reg health{HEALTHSTATE_EVENT, nullptr, nullptr, nullptr, {}};
  bool appended = false;
};

// Whether a registration's callback met an error; one that is not recorded counts as having met
// one (its member gets no information from it).
bool callbackFailed(bool recorded, DromaEventCallback* cb) { return !recorded || cb->hasError(); }

// The answers of one new member, in order: OpState and ConfigChanged (a response error skips the
// member with relax, else raises), the member's information, OpQuorumState and HealthState.
void takeAnswers(NewMember& m, ObjList* list, RmcExchange& state, RmcExchange& config, bool relax) {
  auto responseFailed = [&](Reg& r) {
    cu_error_t* e = r.response->getError();
    if (e != nullptr && !relax) raise("DROMA::regRsrcListByRH", __LINE__, cu_dup_error_1(e));
    return e != nullptr;
  };
  if (responseFailed(m.opState)) return;
  DromaEventCallback* opCb = m.opState.callback;
  bool opRecorded = record(state, m.opState, m.member);
  if (responseFailed(m.configChg)) return;
  DromaEventCallback* cfgCb = m.configChg.callback;
  bool cfgRecorded = record(config, m.configChg, m.member);
  if (callbackFailed(opRecorded, opCb)) m.member->setHasInfo(false);
  if (callbackFailed(cfgRecorded, cfgCb)) {
    m.member->setHasInfo(false);
  } else {
    list->push_back(m.member);
    m.appended = true;
    droma_trace(TR_INFO, 1, 1732, "**** size %d rsrc %p", static_cast<int>(list->size()), static_cast<void*>(m.member));
  }
  for (Reg* r : {&m.quorum, &m.health}) {
    if (r->response == nullptr) continue;  // not registered for this class
    if (responseFailed(*r)) return;
    DromaEventCallback* cb = r->callback;
    if (callbackFailed(record(state, *r, m.member), cb)) m.member->setHasInfo(false);
  }
}

}  // namespace

void DROMA::regRsrcListByRH(zq_array_t* mbr, ObjList*& listRsrc, ResKind kind, bool relax, bool chkCtrl) {
  if (mbr == nullptr) {
    droma_trace(TR_INFO, 2, 346, "DROMA::regRsrcListByRH() no handles");
    return;
  }
  if (mbr->count == 0) {
    droma_trace(TR_INFO, 2, 345, "DROMA::regRsrcListByRH() no elements");
    return;
  }
  const uint32_t n = mbr->count;
  droma_trace(TR_INFO, 2, 347, "DROMA::regRsrcListByRH() %u handles", n);
  std::vector<NewMember> fresh;
  std::vector<zq_resource_handle_t> all;
  for (uint32_t i = 0; i < n; ++i) {
    const zq_resource_handle_t* h = mbr->elems[i].ptr_rsrc_handle;
    if (h == nullptr) continue;
    all.push_back(*h);
    ResBase* object = nullptr;
    if (!isValidRHforKind(h, kind, object, true)) continue;
    if (findRsrcByRH(LISTINVALID, h) != nullptr) {
      droma_trace(TR_INFO, 1, 1730, "DROMA::regRsrcListByRH resource in registration retry");
      continue;
    }
    if (object == nullptr) {
      fresh.emplace_back();
      fresh.back().handle = *h;
    } else if (!ResBase::isValid(object)) {
      if (!relax) throwError(151, 76, "DROMA::regRsrcListByRH", __LINE__, __FILE__, nullptr);
    } else {
      listRsrc->push_back(object);
    }
  }
  for (const zq_resource_handle_t& h : all) droma_trace(TR_INFO, 3, 348, "DROMA::regRsrcListByRH() %s", rhText(&h).c_str());
  bool gone = false;
  if (!all.empty()) validateRsrcRH(all.data(), static_cast<uint32_t>(all.size()), relax, gone);
  droma_trace(TR_INFO, 2, 349, "DROMA::regRsrcListByRH() %zu new members", fresh.size());
  if (fresh.empty()) {
    droma_trace(TR_INFO, 2, 352, "DROMA::regRsrcListByRH() exit");
    return;
  }
  BundlePtr bundle = std::make_shared<ConditionBundle>();
  ExchangePtr configGroup = RmcExchange::create(context().gpRMACSession, bundle);
  ExchangePtr stateGroup = RmcExchange::create(context().gpRMACSession, bundle);
  std::vector<Reg> moves;  // in the order they are made, each with its member
  moves.reserve(fresh.size());
  auto giveUpAll = [&] {
    for (NewMember& m : fresh) {
      giveUp(*stateGroup, m.opState);
      giveUp(*configGroup, m.configChg);
      giveUp(*stateGroup, m.quorum);
      giveUp(*stateGroup, m.health);
    }
    for (Reg& r : moves) giveUp(*stateGroup, r);
  };
  try {
    {
      BundleLock held(*bundle);
      bundle->count(BUNDLE_OUTSTANDING) = static_cast<int32_t>(4 * fresh.size());
      for (NewMember& m : fresh) {
        ClassInfo* info = nullptr;
        getRsrcClsAttr(cu_get_resource_class_id_1(&m.handle), info, chkCtrl);
        m.member = new Resource(this, nullptr, nullptr, &m.handle, 0, info, RESOURCE, nullptr, false, ORDEREDPOLICY,
                                nullptr, nullptr);
        std::vector<const char*> names = attributeNames(info);
        m.opState.callback = new RsrcOpStateCbk(m.member, bundle);
        submit(*this, *stateGroup, m.opState, nullptr, nullptr, &m.handle, names);
        incVerifyCnt();
        if (info->getHasMoveState()) {
          bundle->count(BUNDLE_OUTSTANDING) += 2;
          droma_trace(TR_INFO, 1, 1731, "regRsrcListByRH: MoveState Registration Resource Class:%s ", info->getClsName());
          moves.push_back(Reg{MOVESTATE_EVENT, new RsrcMoveStateCbk(m.member, bundle), nullptr, m.member, {}});
          submit(*this, *stateGroup, moves.back(), nullptr, nullptr, &m.handle, names);
          incVerifyCnt();
        }
        m.configChg.callback = new RsrcConfigChgCbk(m.member, bundle);
        submit(*this, *configGroup, m.configChg, nullptr, nullptr, &m.handle, names);
        incVerifyCnt();
        // The states the class has are registered; a member of a class without them takes the
        // values of a state that is not reported.
        if (info->getOpQuorumState()) {
          bundle->count(BUNDLE_OUTSTANDING) += 2;
          m.quorum.callback = new RsrcOpQuorumStateCbk(m.member, bundle);
          submit(*this, *stateGroup, m.quorum, nullptr, nullptr, &m.handle, names);
        }
        if (info->getHealthState()) {
          bundle->count(BUNDLE_OUTSTANDING) += 2;
          m.health.callback = new RsrcHealthStateCbk(m.member, bundle);
          submit(*this, *stateGroup, m.health, nullptr, nullptr, &m.handle, names);
        }
        if (!info->getOpQuorumState()) m.member->setOpQuorumState(65534, true);
        if (!info->getHealthState()) m.member->setHealthState(20, true);
      }
      bool sent = RmcExchange::send(configGroup);
      sent = RmcExchange::send(stateGroup) || sent;
      WaitEnd end = sent ? awaitAnswers(*bundle, deadlineIn(kListWait), 351) : WaitEnd::ANSWERED;
      for (NewMember& m : fresh) {
        for (Reg* r : {&m.opState, &m.configChg, &m.quorum, &m.health}) {
          if (r->response) r->answer = r->response->registration();
          if (end != WaitEnd::ANSWERED && r->callback != nullptr) r->callback->doNotSignal();
        }
      }
      readAnswers(moves);
      if (end != WaitEnd::ANSWERED) stopSignals(moves);
    }
    for (NewMember& m : fresh) takeAnswers(m, listRsrc, *stateGroup, *configGroup, relax);
    droma_trace(TR_INFO, 2, 350, "DROMA::regRsrcListByRH() %zu move-state registrations", moves.size());
    for (Reg& r : moves) {
      if (cu_error_t* e = r.response->getError()) {
        if (!relax) raise("DROMA::regRsrcListByRH", __LINE__, cu_dup_error_1(e));
        giveUp(*stateGroup, r);
        continue;
      }
      DromaEventCallback* cb = r.callback;
      if (!record(*stateGroup, r, r.member)) continue;
      cu_error_t* e = cb->copyError();
      if (e == nullptr) continue;
      if (!relax) raise("DROMA::regRsrcListByRH", __LINE__, e);
      cu_rel_error_1(e);
      r.member->unreg();
    }
    giveUpAll();  // what was skipped
  } catch (const qopl_base::CException&) {
    giveUpAll();
    for (NewMember& m : fresh) {
      if (m.member == nullptr) continue;
      listRsrc->remove(m.member);
      m.member->unreg();
      m.member->deleteSelf();
    }
    droma_trace(TR_INFO, 2, 353, "DROMA::regRsrcListByRH() exit by exception");
    throw;
  }
  droma_trace(TR_INFO, 2, 352, "DROMA::regRsrcListByRH() exit");
}
