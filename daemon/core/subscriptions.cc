// Event subscriptions of groups, equivalencies and managed resources: the held records, the
// initial-event bits of a value being set and their reset in the registry, and the validation of
// consumer names against the publishers.
#include <cstdlib>
#include <cstring>
#include <string>

#include "daemon/core/config_updates.h"
#include "daemon/core/daemon_context.h"
#include "daemon/core/droma.h"
#include "daemon/core/droma_trace.h"
#include "daemon/core/engine_queue.h"
#include "daemon/core/messages.h"
#include "daemon/core/registry_write.h"
#include "daemon/core/resource.h"
#include "daemon/core/resource_group.h"
#include "daemon/core/rmc_obj.h"
#include "daemon/core/worker.h"
#include "event/publisher/droma_publisher.h"
#include "platform/rmf/rm_errors.h"
#include "platform/sr/rm_ver_upd.h"
#include "tarnwick/tarnwick.h"

namespace {

const char* nameOf(ResBase* o) { return o->getName(true) != nullptr ? o->getName(true) : ""; }

// One element of a Subscription value: Consumer (string), EventFamily (32-bit), EventFilter
// (64-bit); false for anything else.
bool readElement(const zq_value_t& element, subscription* out) {
  const zq_structured_data_t* sd = element.ptr_sd;
  // More than three elements are accepted and the extra ones ignored; fewer make the whole value
  // malformed.
  if (sd == nullptr || sd->count < 3) return false;
  const zq_sd_element_t* e = sd->elems;
  if (e[0].data_type != ZQ_CHAR_PTR || (e[1].data_type != ZQ_UINT32 && e[1].data_type != ZQ_INT32) ||
      (e[2].data_type != ZQ_UINT64 && e[2].data_type != ZQ_INT64)) {
    return false;
  }
  out->Consumer = e[0].value.ptr_char != nullptr ? e[0].value.ptr_char : "";
  // Signed numbers are read through the unsigned member as well, so an INT32 of -1 is held as
  // 4294967295.
  out->EventFamily = e[1].value.val_uint32;
  out->EventFilter = e[2].value.val_uint64;
  return true;
}

// The records of a value; false when an element is malformed.
bool readValue(const zq_array_t* what, SubscriptionList* out) {
  // A null value reads as an empty list and succeeds. On false, out still holds the records before
  // the malformed one, so the caller has to discard it.
  for (uint32_t i = 0; what != nullptr && i < what->count; ++i) {
    subscription s;
    if (!readElement(what->elems[i], &s)) return false;
    // Records are shared and const: copying a list copies pointers, and a change means a new
    // record in place of the old one.
    out->push_back(std::make_shared<const subscription>(std::move(s)));
  }
  return true;
}

// The counterpart of readElement: the order and types here must stay what it accepts, or a value
// written by the daemon would be refused when read back.
zq_structured_data_t* valueOf(const subscription& s) {
  return qopl_rmf::RMMakeSdImm(3, ZQ_CHAR_PTR, s.Consumer.c_str(), ZQ_UINT32, s.EventFamily, ZQ_UINT64, s.EventFilter);
}

// Bit 0 of an element's EventFilter, when the element carries one.
uint64_t* filterOf(zq_array_t* what, uint32_t i) {
  zq_structured_data_t* sd = what->elems[i].ptr_sd;
  if (sd == nullptr || sd->count < 3 || (sd->elems[2].data_type != ZQ_UINT64 && sd->elems[2].data_type != ZQ_INT64)) {
    return nullptr;
  }
  // Points into the caller's array, so a write through it changes the value being set.
  return &sd->elems[2].value.val_uint64;
}

void tellEngine(ResBase* object) {
  // Marked before the work is queued, so the mark is there when the engine gets to it.
  object->setModified(0x400);
  object->queueEngineWork(MODIFY_ATTRIBUTES);
}

}  // namespace

void ResBase::setSubscription(zq_array_t* what) {
  // The value is read in full before the lock is taken, so a malformed element leaves the held
  // records untouched. An empty or null value replaces them with none.
  SubscriptionList next;
  if (!readValue(what, &next)) {
    droma_trace(TR_ERRORS, 1, 140, "ResBase::setSubscription() %s: malformed Subscription value refused", nameOf(this));
    return;
  }
  {
    std::lock_guard<std::mutex> g(its_SubLock);
    itsSubscriptions.swap(next);  // the previous records go with their last copy
  }
  // Done after the lock is released, so the engine's work can ask for the subscriptions without
  // waiting on this call.
  if (context().engineQueue != nullptr && context().engineQueue->enabled()) tellEngine(this);
}

SubscriptionList* ResBase::getSubscriptions() {
  std::lock_guard<std::mutex> g(its_SubLock);
  // The caller owns the returned list and must delete it. Its records stay valid after a later
  // setSubscription, since the list shares them.
  return itsSubscriptions.empty() ? nullptr : new SubscriptionList(itsSubscriptions);
}

size_t ResBase::getSubscriptionCount() {
  std::lock_guard<std::mutex> g(its_SubLock);
  return itsSubscriptions.size();
}

// Takes bit 0 out of the filters and remembers where it was set. Filters 5 and 4 become 4 and 4,
// with true and false remembered; prepSubscription2 then gives 5 and 4 back, or leaves both at 4
// when last is true.
void ResBase::prepSubscription(zq_array_t* what) {
  if (what == nullptr || what->count == 0) {
    // Makes prepSubscription2 do nothing, so bits remembered from an earlier value are not
    // applied.
    itsResetInitBitValid = false;
    return;
  }
  itsResetInitBitValid = true;
  itsResetInitBit.assign(what->count, false);
  for (uint32_t i = 0; i < what->count; ++i) {
    uint64_t* filter = filterOf(what, i);
    // A malformed element keeps the false assigned above, and prepSubscription2 passes over it
    // too.
    if (filter == nullptr) continue;
    itsResetInitBit[i] = (*filter & 1) != 0;
    *filter &= ~static_cast<uint64_t>(1);
  }
}

void ResBase::prepSubscription2(zq_array_t* what, bool last) {
  if (what == nullptr || !itsResetInitBitValid) return;
  // Bits are matched by position, so the array must list the elements in the order
  // prepSubscription saw. The second bound covers an array that has grown since.
  for (uint32_t i = 0; i < what->count && i < itsResetInitBit.size(); ++i) {
    uint64_t* filter = filterOf(what, i);
    if (filter == nullptr || !itsResetInitBit[i]) continue;
    *filter = last ? (*filter & ~static_cast<uint64_t>(1)) : (*filter | 1);
  }
}

void ResBase::resetInitialEventBit() {
  // Without a timer worker thread nothing is scheduled and the held records stay as they are.
  if (Worker* worker = context().gpTimerWorkerThread) {
    worker->scheduleWork(new ResWork(this, RESET_SUBSCRIBER_EVENTBIT), false);
  }
}

void ResBase::resetSubscriberInitBit() {
  auto* update = new RMCObj(RMC_UPD, nullptr, new RMCParms(CHG_SUBSEVENTBIT, this, nullptr));
  ConfigUpdates* updates = context().configUpdates;
  // With no ConfigUpdates the result is UPD_INVALID_RC, which doSubscriptionRMCBgn treats like a
  // failed begin.
  upd_rc_t rc = updates != nullptr ? updates->bgnUpdate(update) : UPD_INVALID_RC;
  if (rc == UPD_QUEUED_RC) return;  // begun later: doUpd(BGN_DONE)
  doSubscriptionRMCBgn(rc, update);
  update->descheduled();
}

void ResBase::doSubscriptionRMCBgn(int RC, void* pRMCObj) {
  auto* update = static_cast<RMCObj*>(pRMCObj);
  RMCParms* parms = update->parms();
  // No update is open after these results, so endUpdate must not be called.
  if (RC == UPD_INVALID_RC || RC == UPD_FAILED_RC || RC == UPD_CANCEL_RC) {
    droma_trace(TR_INFO, 2, 141, "ResBase::doSubscriptionRMCBgn() begin result %d: nothing written", RC);
    return;
  }
  if (parms->chg == CHG_SUBSEVENTBIT) parms->pRes->resetSubscriberInitBitUpd();
  // Closes the begun update whether or not the registry write succeeded.
  if (ConfigUpdates* updates = parms->pRes->context().configUpdates) updates->endUpdate(update);
}

void ResBase::resetSubscriberInitBitUpd() {
  SubscriptionList held;
  {
    std::lock_guard<std::mutex> g(its_SubLock);
    // The registry write works on this copy, so its_SubLock is not held while it runs.
    held = itsSubscriptions;
  }
  if (held.empty()) return;
  SubscriptionList cleared;
  zq_array_t* value = zq_alloc_array(static_cast<uint32_t>(held.size()));
  if (value == nullptr) die(its_pDROMA, 1, __LINE__, __FILE__);
  for (size_t i = 0; i < held.size(); ++i) {
    // A fresh record is changed because the held one may be shared with lists that
    // getSubscriptions handed out.
    auto s = std::make_shared<subscription>(*held[i]);
    s->EventFilter = 0;
    value->elems[i].ptr_sd = valueOf(*s);
    cleared.push_back(std::move(s));
  }
  const bool resource = getKind() == RESOURCE;
  // A managed resource is written under its own class and handle; the other kinds use rsrcHndl.
  // The attribute number differs as well: 6 for a managed resource, 8 for a group or equivalency.
  const int cls = resource ? REG_MANAGEDRESOURCE : getKind() == EQUIVALENCY ? REG_EQUIVALENCY : REG_RESOURCEGROUP;
  const zq_resource_handle_t* handle = resource ? static_cast<Resource*>(this)->getMgdResHndl() : &rsrcHndl;
  rm_attribute_value attr{resource ? 6 : 8, ZQ_SD_PTR_ARRAY, zq_value_t{.ptr_array = value}};
  bool written = registryWriteQuietly(its_pDROMA, "ResBase::resetSubscriberInitBitUpd", [&](qopl_rmf2v::RMVerUpd& reg) {
    reg.chgResource(cls, handle, &attr, 1, nullptr);
  });
  zq_free_value(ZQ_SD_PTR_ARRAY, zq_value_t{.ptr_array = value});
  // After a failed write the records in memory stay as they were, and the engine is not told.
  if (!written) return;
  {
    std::lock_guard<std::mutex> g(its_SubLock);
    // The comparison is by record pointer and not by content, so even an identical value set in
    // the meantime counts as a replacement and is kept.
    if (itsSubscriptions == held) itsSubscriptions.swap(cleared);  // unless replaced meanwhile
  }
  if (context().engineQueue != nullptr) tellEngine(this);
}

// ---- consumer names ----

bool DROMA::validateSubscribers(const zq_array_t* what, char** answer) {
  *answer = nullptr;
  std::string names;
  for (uint32_t i = 0; what != nullptr && i < what->count; ++i) {
    subscription s;
    if (!readElement(what->elems[i], &s)) {
      *answer = strdup("");
      if (*answer == nullptr) die(this, 1, __LINE__, __FILE__);
      return false;
    }
    // Consumers A and B give "A B", the blank-separated form that validatePublisherList takes.
    if (i > 0) names += " ";
    names += s.Consumer;
  }
  // A single element with an empty consumer leaves names empty: it is accepted with " " as the
  // answer, which tells it apart from an empty value, answered with "".
  if (what == nullptr || what->count == 0 || names.empty()) {
    *answer = strdup(what == nullptr || what->count == 0 ? "" : " ");
    if (*answer == nullptr) die(this, 1, __LINE__, __FILE__);
    return true;
  }
  return validatePublisherList(names.c_str(), answer, false);
}

namespace {

// While the publisher agent cannot check (it runs with the engine, on the master), only the
// built-in publisher "RMC" is known: the first other name is refused.
bool builtInOnly(const std::string& names, char** answer) {
  std::string refused;
  // For "RMC X Y" the loop passes RMC, stops at X and answers "X"; for "RMC RMC" the answer is the
  // whole list. Doubled blanks yield empty names, which are skipped.
  for (size_t at = 0; at < names.size() && refused.empty();) {
    size_t end = names.find(' ', at);
    if (end == std::string::npos) end = names.size();
    std::string name = names.substr(at, end - at);
    if (!name.empty() && name != "RMC") refused = name;
    at = end + 1;
  }
  *answer = strdup(refused.empty() ? names.c_str() : refused.c_str());
  if (*answer == nullptr) die(1, __LINE__, __FILE__);
  return refused.empty();
}

}  // namespace

bool DROMA::validatePublisherList(const char* publishers, char** answer, bool velmarCtrl) {
  *answer = nullptr;
  std::string names = publishers != nullptr ? publishers : "";
  auto* handler = static_cast<qel_trace_handler*>(traceHandler);
  if (handler != nullptr) qel_setupCrashHandler(handler);
  // With velmarCtrl a null list is passed in place of its_Publishers. The 1 used without an agent
  // has no effect on the result, because answer is then still null.
  int rc = context().gpPubM != nullptr ? context().gpPubM->validateConsumerList(names.c_str(), velmarCtrl ? nullptr : its_Publishers, answer)
                             : 1;
  if (handler != nullptr) qel_restoreCrashHandler(handler);
  // A null answer means that the agent did not check the names; its return code is then ignored
  // and the built-in rule decides.
  bool valid = *answer != nullptr ? rc == 0 : builtInOnly(names, answer);
  droma_trace(TR_INFO, 2, 143, "DROMA::validatePublisherList() [%s]: %s [%s]", names.c_str(), valid ? "valid" : "refused",
              *answer);
  return valid;
}

zq_array_t* DROMA::copySubscriptionValues(zq_array_t* what) {
  if (what == nullptr) return nullptr;
  bool ok = true;
  zq_array_t* copy = zq_copy_value(ZQ_SD_PTR_ARRAY, zq_value_t{.ptr_array = what}, &ok).ptr_array;
  // A failed copy goes to die instead of being returned, so null keeps the single meaning that no
  // value was given.
  if (!ok) die(1, __LINE__, __FILE__);
  return copy;
}
