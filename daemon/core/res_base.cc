/*
 * Holds what daemon objects have in common: names, a reference count with delayed deletion,
 * cross-reference lists, held requests, event registrations and configuration messages. Links are
 * added and removed by changeList, which adjusts member counts and may pass an object with no
 * links left on for removal. Requests, registrations and replicated state have locks of their own
 * beside the object lock; a parameter named locked says that the caller already holds the latter.
 * An object marked with its_DeleteMe is destroyed once no reference, link or use remains, so
 * decRef, deleteSelf and inUse may end its life.
 */
#include "daemon/core/res_base.h"

#include <errno.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>

#include "daemon/core/class_info.h"
#include "daemon/core/control_points.h"
#include "daemon/core/daemon_context.h"
#include "daemon/core/droma.h"
#include "daemon/core/droma_trace.h"
#include "daemon/core/engine_queue.h"
#include "daemon/core/messages.h"
#include "daemon/core/oper_error.h"
#include "daemon/core/request.h"
#include "daemon/core/resource.h"
#include "daemon/core/worker.h"
#include "platform/cu/cu_error.h"
#include "platform/rmc/rmac.h"

namespace {
std::atomic<ResBase::GoneHook> gGoneHook{nullptr};
}  // namespace

ResBase::ResBase() = default;

ResBase::ResBase(DROMA* droma) : its_pDROMA(droma) {}

// The singleton may have no its_pDROMA to ask and is recognised by its kind; an object with
// neither falls back to daemonContext().
DaemonContext& ResBase::context() const {
  if (its_pDROMA != nullptr) return its_pDROMA->context();
  if (rsrcKind == DROMAOBJ) return static_cast<const DROMA*>(this)->context();
  return daemonContext();
}

void ResBase::setGoneHook(GoneHook hook) { gGoneHook = hook; }

void ResBase::notifyGone(ResBase* object) {
  // Loaded once, so the pointer tested is the one called even if setGoneHook runs meanwhile.
  if (GoneHook hook = gGoneHook.load()) hook(object);
}

ResBase::~ResBase() {
  // The hook runs first, while the base's names and lists are still there; the derived part is
  // already destroyed.
  notifyGone(this);
  std::free(rsrcName);
  std::free(rsrcOldName);
  for (char* retired : its_RetiredNames) std::free(retired);
  std::free(engineName);
  for (ObjChg_t kind : {TGTS_OF, SRC_OF, EQUIVS, MBRS, RG_ALLOWEDNODES, RG_EXCLUDEDNODES}) {
    // Storing null frees the list itself, not the objects in it. The invalid-member list is not in
    // this loop and is deleted by hand below.
    setPtr(kind, nullptr, true, false);
  }
  delete itsInValidMbrOfEqu;
  for (request* r : itsRequests) delete r;
  for (request* r : itsNewRequests) delete r;
  // Does nothing unless this object holds the move slot; a pointer left there would block later
  // moves.
  if (its_pDROMA != nullptr) its_pDROMA->clearMoveInProgress(this);
  if (pError != nullptr) cu_rel_error_1(pError);
}

// ---- locks ----

void ResBase::lock() {
  int rc = its_Lock.lock();
  if (rc == EDEADLK) {
    // The object lock is never taken twice by one thread; going on would let the inner
    // unlock release the outer holder's lock.
    droma_trace(TR_ERRORS, 1, 100, "ResBase::lock() %s: lock already held by this thread",
                nameText());
    die(its_pDROMA, rc, __LINE__, __FILE__);
  }
}

void ResBase::unlock() { its_Lock.unlock(); }

// ---- kind and identity ----

ResKind ResBase::getKind() {
  // Callers that test for RESOURCE also catch aggregates and the two member kinds this way. The
  // overload with an argument gives the stored kind.
  switch (rsrcKind) {
    case AGGREGATE:
    case TGTMBR:
    case EQUMBR:
      return RESOURCE;
    default:
      return rsrcKind;
  }
}

ResKind ResBase::getKind(bool) { return rsrcKind; }

zq_resource_handle_t* ResBase::getRsrcHndl() { return &rsrcHndl; }

void ResBase::getShareCounts(uint32_t* count, classIdShrCnt** table) {
  if (count) *count = 0;
  if (table) *table = nullptr;
}

uint16_t ResBase::getClassId() { return cu_get_resource_class_id_1(cu_ptr_invld_rsrc_hndl_1); }

void ResBase::setRsrcHndl(const zq_resource_handle_t* handle) {
  if (handle != nullptr) {
    rsrcHndl = *handle;
  } else {
    std::memset(&rsrcHndl, 0, sizeof(rsrcHndl));
  }
}

void ResBase::setpRcp(qopl_rmf2v::RMRcp* rcp, const zq_resource_handle_t* handle) {
  pRcp = rcp;
  setRsrcHndl(handle);
}

// ---- names ----

void ResBase::replaceText(std::atomic<char*>& field, const char* text, const char* operation, ResBase* self) {
  self->lock();
  char* old = field.load();
  // Setting the same text again keeps the pointer and adds nothing to the retired names.
  if (old != nullptr && text != nullptr && std::strcmp(old, text) == 0) {
    self->unlock();  // the same text: nothing changes
    return;
  }
  char* copy = nullptr;
  if (text != nullptr && (copy = strdup(text)) == nullptr) {
    // errno is saved before unlock can change it, and the lock is released by hand because the
    // throw would skip it.
    int err = errno;
    self->unlock();
    throwOperError(operation, __LINE__, __FILE__, "strdup", err);
  }
  // Readers may still hold the old text: it lives as long as the object.
  if (old != nullptr) self->its_RetiredNames.push_back(old);
  field.store(copy);
  self->unlock();
}

// With pointer true the caller borrows the held text, which stays readable for the object's life
// because replaceText retires it. Otherwise the caller gets a copy to free.
char* ResBase::getName(bool pointer) {
  char* name = rsrcName.load();
  if (pointer || name == nullptr) return name;
  return strdup(name);
}

void ResBase::setName(const char* name) {
  replaceText(rsrcName, name, "ResBase::setName", this);
  // Set after the text is stored, so a first name can be read by the time isValid counts the
  // object as named.
  its_Named = name != nullptr;
}

char* ResBase::getOldName(bool pointer) {
  char* name = rsrcOldName.load();
  if (pointer || name == nullptr) return name;
  return strdup(name);
}

void ResBase::setOldName(const char* name) {
  replaceText(rsrcOldName, name, "ResBase::setOldName", this);
}

void ResBase::modifyName(const char* name) {
  // The present name must be saved before setName replaces it: renaming A to B leaves B with the
  // old name A.
  setOldName(rsrcName);
  setName(name);
}

const char* ResBase::getEngineName() { return engineName ? engineName : rsrcName.load(); }

void ResBase::setEngineName(const char* name) {
  std::free(engineName);
  engineName = name ? strdup(name) : nullptr;
}

char* ResBase::getClassName() { return strdup("Unknown"); }

// ---- validity and errors ----

bool ResBase::isValid(ResBase* object) {
  return object != nullptr && object->its_Named && object->its_Valid;
}

void ResBase::setValid(bool valid, bool locked) {
  lockUnless(locked);
  its_Valid = valid;
  unlockUnless(locked);
}

void ResBase::setOpStateIsInitial(bool initial, bool locked) {
  lockUnless(locked);
  its_OpStateIsInitial = initial;
  unlockUnless(locked);
}

bool ResBase::isOpStateInitial(ResBase* object) {
  return object != nullptr && object->its_OpStateIsInitial;
}

void ResBase::setError(cu_error_t* error) {
  lock();
  cu_error_t* old = pError;
  pError = error;
  unlock();
  // The object owns one error at a time; the old one is released outside the lock unless the same
  // pointer was set again.
  if (old != nullptr && old != error) cu_rel_error_1(old);
}

// The error returned still belongs to the object, which releases it when setError brings another
// one or when it is destroyed.
cu_error_t* ResBase::getError() {
  lock();
  cu_error_t* e = pError;
  unlock();
  return e;
}

ResAttr_t ResBase::getAttr() {
  ResAttr_t a;
  a.Mandatory = its_Mandatory != 0;
  a.Restartable = true;
  a.Controllable = pResClass != nullptr && pResClass->isControllable();
  a.ShareCount = 1;
  return a;
}

ObjList* ResBase::getExcludedNodes() {
  if (RsrcExcludedNodes == nullptr) return nullptr;
  return new ObjList(*RsrcExcludedNodes);
}

std::string ResBase::configValidityText() {
  std::string text;
  for (uint32_t id : MsgID) text += tavelunMsgText(static_cast<int>(id));
  return text;
}

bool ResBase::hasConfigProblem(uint32_t msgid) { return std::find(MsgID.begin(), MsgID.end(), msgid) != MsgID.end(); }

void ResBase::setRegEvntID(RegEvent_t what, uint64_t registrationId, RMACEventCallbackV1* callback) {
  droma_trace(TR_INFO, 3, 101, "ResBase::setRegEvntID() %s kind %d id %llu", nameText(),
              static_cast<int>(what), static_cast<unsigned long long>(registrationId));
  std::lock_guard<std::mutex> held(its_RegLock);
  // The callback belongs to the registration from here; endRegistrations deletes it.
  its_Registrations.push_back({registrationId, callback});
}

size_t ResBase::getRegEvntCount() {
  std::lock_guard<std::mutex> held(its_RegLock);
  return its_Registrations.size();
}

std::vector<uint64_t> ResBase::regEvntIdsForTest() {
  std::lock_guard<std::mutex> held(its_RegLock);
  std::vector<uint64_t> ids;
  for (const Registration& r : its_Registrations) ids.push_back(r.id);
  return ids;
}

std::list<request*>* ResBase::getRequestsAndClear() {
  auto* taken = new std::list<request*>();
  its_ReqLock.lock();
  // Swapping with an empty list keeps the lock short and leaves the requests to the caller;
  // itsNewRequests is not touched.
  taken->swap(itsRequests);
  its_ReqLock.unlock();
  return taken;
}

void ResBase::takeOverTemporary() {
  if (its_pDROMA == nullptr || cu_rsrc_hndl_is_null_1(rsrcHndl)) return;
  // Out of the list first: no message handler reaches it while its contents move here.
  ResBase* temp = its_pDROMA->takeTemporary(rsrcHndl);
  if (temp == nullptr) return;
  // What the temporary heard replaces what the object holds; what it never heard (a temporary made
  // by a state record has no requests, one made by a request no state) leaves the object's as it is.
  temp->its_ReqLock.lock();
  const bool requestsHeard = temp->its_RequestsHeard;
  temp->its_ReqLock.unlock();
  std::list<request*>* taken = temp->getRequestsAndClear();
  if (requestsHeard) {
    its_ReqLock.lock();
    // After the swap taken holds this object's former requests, so the loop below deletes those.
    itsRequests.swap(*taken);
    for (request* r : itsNewRequests) delete r;
    itsNewRequests.clear();
    // Copies, as each list deletes its own requests. They replace the changes kept so far, so that
    // the whole list taken over waits for the engine, not a difference.
    for (request* r : itsRequests) itsNewRequests.push_back(new request(*r));
    its_ReqLock.unlock();
  }
  for (request* r : *taken) delete r;
  delete taken;
  const StateReplication state = temp->getReplicatedState();
  if (!cu_rsrc_hndl_is_null_1(state.rsrcHndl)) setReplicatedState(state);
  droma_trace(TR_INFO, 1, 108, "Saved %d requests following failover", static_cast<int>(itsRequests.size()));
  delete temp;
}

StateReplication ResBase::getReplicatedState() const {
  std::lock_guard<std::mutex> g(its_SrLock);
  return srData;
}

void ResBase::setReplicatedState(const StateReplication& state) {
  std::lock_guard<std::mutex> g(its_SrLock);
  srData = state;
}

// ---- references and deletion ----

bool ResBase::upRef(bool locked, bool force) {
  lockUnless(locked);
  // force makes the count conditional: an object already marked for deletion then takes no new
  // reference. A caller told false must not call decRef for it.
  bool counted = !(its_DeleteMe && force);
  if (counted) ++its_RefCt;
  unlockUnless(locked);
  return counted;
}

bool ResBase::decRef(bool locked) {
  lockUnless(locked);
  // An unmatched release is logged and leaves the count at 0 instead of taking it below.
  if (its_RefCt == 0) {
    droma_trace(TR_ERRORS, 1, 102, "ResBase::decRef() %s: no reference to release",
                nameText());
  } else {
    --its_RefCt;
  }
  bool last = its_DeleteMe && its_RefCt == 0;
  if (!last) {
    unlockUnless(locked);
    return false;
  }
  unlock();  // the caller's lock too: the deletion takes it again
  // True means the object no longer exists, so the caller has no lock left to release. Otherwise a
  // caller's lock is taken again before returning.
  bool deleted = deleteMe(false);
  if (!deleted && locked) lock();
  return deleted;
}

bool ResBase::deleteMe(bool onZOLMQ) {
  if (!its_DeleteMe) return false;
  lock();
  // The conditions are tested under one hold of the lock, and its_Gone lets just one thread go on
  // to the deletion.
  if (its_Touched || its_RefCt > 0 || its_Gone || !notReferenced(true)) {
    unlock();
    return false;
  }
  its_Gone = true;
  unlock();
  if (onZOLMQ && context().engineQueue != nullptr) {
    // The deletion is left to the queue, so false tells that the object was not destroyed by this
    // call.
    context().engineQueue->deleteMe(this);
    return false;
  }
  // Registrations end first, while the object they were made for still exists.
  unreg();
  delete this;
  return true;
}

bool ResBase::deleteSelf() {
  lock();
  // If a reference, a link or a use remains, deleteMe returns false and the mark stays, so that
  // the last decRef or inUse(false) tries again.
  its_DeleteMe = true;
  unlock();
  return deleteMe(false);
}

void ResBase::inUse(bool touch) {
  if (touch) {
    its_Touched = true;
    return;
  }
  // exchange lets one caller alone see the true value, so the deletion is tried once. The object
  // may be gone afterwards.
  if (its_Touched.exchange(false) && its_DeleteMe) deleteMe(false);
}

// ---- default handlers ----

void ResBase::doWork(ResWork*) {}

// Gives back one reference, so an object queued with a ResTime needs one taken for it beforehand.
void ResBase::doTime(ResTime*) { decRef(false); }

void ResBase::doZOLMAction(Action*, RMACSessionV1*, RMACCommandGroupV1*, std::list<typedObject_t>*) {}

// A request change list that no class serves goes to the bridge, which owns it from then on.
bool ResBase::doZOLMWork(ResWork* work, bool) {
  if (work != nullptr && work->reason == MODIFY_REQUEST) {
    auto* changes = reinterpret_cast<std::list<request*>*>(work->parm);
    work->parm = 0;
    EngineQueue* engine = context().engineQueue;
    // The list has changed hands just when modifyAttrRequests returns true; with no engine or a
    // false answer it is freed here.
    if (engine == nullptr || !engine->modifyAttrRequests(this, changes)) {
      for (request* r : changes ? *changes : std::list<request*>()) delete r;
      delete changes;
    }
  }
  return false;
}

void ResBase::queueEngineWork(int reason, intptr_t parm, bool locked) {
  if (EngineQueue* queue = context().engineQueue) queue->enqueue(new ResWork(this, reason, parm), locked);
}

bool ResBase::isActionValid(Action* action) {
  if (context().engineQueue != nullptr) context().engineQueue->invokeZOLM(REJECT_ACTION, false, INVALID_RESOURCE_RC, action);
  return false;
}

void ResBase::getTrees(ObjList&, ResBase*) {}
void ResBase::incInvalidCnt(int, bool) {}
void ResBase::decInvalidCnt(int, bool) {}
int ResBase::getInvalidCt() { return its_InvalidCt; }
void ResBase::incMembCnt(int, bool) {}
void ResBase::decMembCnt(int, bool) {}
void ResBase::objUnDef(bool) {}
ClassInfo* ResBase::getClassInfo() { return nullptr; }
bool ResBase::isDROMAObj() { return its_Virtual; }
void ResBase::setDROMAObj(bool isVirtual) { its_Virtual = isVirtual; }

// Expects registrations already taken out of the object, so its_RegLock is not held during
// submitRequest. Without a session just the callbacks are deleted.
void ResBase::endRegistrations(const std::vector<Registration>& taken) {
  for (const Registration& r : taken) {
    droma_trace(TR_INFO, 2, 1101, "unregister() registration %llu", static_cast<unsigned long long>(r.id));
    if (context().gpRMACSession != nullptr) {
      RMACUnregEventRequestV1 request(r.id);
      RMACUnregEventResponseV1 response;
      context().gpRMACSession->submitRequest(&request, &response);
    }
    delete r.callback;
  }
}

void ResBase::unreg() {
  std::vector<Registration> taken;
  {
    std::lock_guard<std::mutex> held(its_RegLock);
    taken.swap(its_Registrations);
  }
  endRegistrations(taken);
}

void ResBase::unreg(const std::vector<uint64_t>& ids) {
  std::vector<Registration> taken;
  {
    std::lock_guard<std::mutex> held(its_RegLock);
    // The others stay in their order; the given ones go to the end and are taken from there.
    auto kept = [&](const Registration& r) { return std::find(ids.begin(), ids.end(), r.id) == ids.end(); };
    const auto given = std::stable_partition(its_Registrations.begin(), its_Registrations.end(), kept);
    // With 5, 7 and 8 registered and ids 7 and 9 given, 5 and 8 stay and 7 is taken; the unknown 9
    // is ignored.
    taken.assign(given, its_Registrations.end());
    its_Registrations.erase(given, its_Registrations.end());
  }
  endRegistrations(taken);
}

// ---- links ----

void ResBase::setRG(RG* rg) {
  lock();
  its_pRG = rg;
  unlock();
}
RG* ResBase::getRG() { return its_pRG; }
void ResBase::rmvRG() { its_pRG = nullptr; }
void ResBase::setRoot(Root* root) { its_pRoot = root; }
Root* ResBase::getRoot() { return its_pRoot; }

void ResBase::setAggregate(Resource* aggregate) {
  lock();
  // Runs with the object lock held, so rmvAggregate must not take it.
  if (its_pAggr != nullptr) rmvAggregate();
  its_pAggr = aggregate;
  unlock();
}
Resource* ResBase::getAggregate() { return its_pAggr; }
void ResBase::rmvAggregate() { its_pAggr = nullptr; }

// ---- containers and members ----

namespace {

// Translates the kind of a container into the list that refers back to it, for example SOURCE into
// SRC_OF. For other kinds it answers false with list unset, and the callers then change nothing.
bool containerList(ResKind kind, ObjChg_t* list) {
  switch (kind) {
    case EQUIVALENCY: *list = EQUIVS; return true;
    case RESGROUP: *list = RG_ALLOWEDNODES; return true;
    case TGTMBR: *list = TGTS_OF; return true;
    case SOURCE: *list = SRC_OF; return true;
    default: return false;
  }
}

}  // namespace

void ResBase::addContainer(ResKind kind, ResBase* container) {
  ObjChg_t list;
  if (containerList(kind, &list)) chgResinList(CHG_ADD, list, container, false, false);
}

ObjList* ResBase::getContainer(ResKind kind) {
  ObjChg_t list;
  return containerList(kind, &list) ? getPtr(list, false, false) : nullptr;
}

void ResBase::rmvContainer(ResKind kind, ResBase* container) {
  ObjChg_t list;
  if (containerList(kind, &list)) chgResinList(CHG_REMOVE, list, container, false, false);
}

void ResBase::addMember(ResBase* member) { chgResinList(CHG_ADD, MBRS, member, false, false); }
void ResBase::addMembers(ObjList* members) { chgList(CHG_ADD, MBRS, members, false); }
void ResBase::rmvMember(ResBase* member) { chgResinList(CHG_REMOVE, MBRS, member, false, false); }
uint32_t ResBase::getMemberCnt() { return its_MbrCnt; }

ObjList* ResBase::getMembers() {
  if (its_MbrRsrc == nullptr || its_MbrRsrc->empty()) return nullptr;
  ObjList* copy = getPtr(MBRS, false, false);
  ResKind kind = getKind();
  if (copy == nullptr || (kind != RESGROUP && kind != RELATIONSHIP)) return copy;
  // The filter works on the copy, so the stored list keeps the members in error.
  copy->remove_if([](void* e) {
    auto* member = static_cast<ResBase*>(e);
    return member->getKind() == RESOURCE && member->getInError();
  });
  for (auto& e : *copy) {
    ResBase* group = static_cast<ResBase*>(e)->representedGroup();
    if (group != nullptr) e = group;
  }
  // Null is the one answer for no members; a list that is returned is the caller's to delete.
  if (copy->empty()) {
    delete copy;
    return nullptr;
  }
  return copy;
}

ResBase* ResBase::findMbrByRH(const zq_resource_handle_t* handle) {
  if (its_MbrRsrc == nullptr) return nullptr;
  for (void* e : *its_MbrRsrc) {
    auto* member = static_cast<ResBase*>(e);
    if (cu_rsrcs_are_same_1(member->getRsrcHndl(), handle)) return member;
  }
  return nullptr;
}

ResBase* ResBase::findInvalidMbrByRH(const zq_resource_handle_t* handle) {
  if (getKind() != EQUIVALENCY || itsInvalidRes == nullptr) return nullptr;
  for (void* e : *itsInvalidRes) {
    auto* member = static_cast<ResBase*>(e);
    if (cu_rsrcs_are_same_1(member->getRsrcHndl(), handle)) return member;
  }
  return nullptr;
}

// ---- cross-reference lists ----

ObjList** ResBase::slot(ObjChg_t type) {
  // Gives the address of the field, so one mapping serves reading and storing. Null means that the
  // object keeps no such list, which callers must test.
  switch (type) {
    case TGTS_OF: return &itsTgtOfRel;
    case SRC_OF: return &itsSrcOfRel;
    case EQUIVS: return &itsMbrOfEqu;
    case MBRS: return &its_MbrRsrc;
    case RG_ALLOWEDNODES: return &itsAllowedNodeOfRG;
    case RG_EXCLUDEDNODES: return &itsExcludedNodeOfRG;
    case EQUIV_INVALID_RES: return &itsInValidMbrOfEqu;
    default: return nullptr;
  }
}

ObjList* ResBase::loadList(ObjList* const& field, bool locked, bool actual) {
  // actual gives the live list, to be used under the object lock; otherwise the caller gets its
  // own copy, or null for an empty list.
  if (actual) return field;
  lockUnless(locked);
  ObjList* copy = (field == nullptr || field->empty()) ? nullptr : new ObjList(*field);
  unlockUnless(locked);
  return copy;
}

void ResBase::storeList(ObjList*& field, ObjList* list, bool locked, bool actual) {
  if (actual) return;
  // An empty list is stored as null, so readers find one form of emptiness.
  if (list != nullptr && list->empty()) {
    delete list;
    list = nullptr;
  }
  lockUnless(locked);
  ObjList* old = field;
  field = list;
  unlockUnless(locked);
  if (old != list) delete old;
}

ObjList* ResBase::getPtr(ObjChg_t type, bool locked, bool actual) {
  ObjList** s = slot(type);
  return s == nullptr ? nullptr : loadList(*s, locked, actual);
}

void ResBase::setPtr(ObjChg_t type, ObjList* list, bool locked, bool actual) {
  ObjList** s = slot(type);
  if (s != nullptr) {
    storeList(*s, list, locked, actual);
  } else if (!actual) {
    delete list;  // a kind the object keeps no list of: nothing is stored
  }
}

bool ResBase::hasPtr(ObjChg_t type, bool) {
  if (type < TGTS_OF || type > RG_ALLOWEDNODES) return false;
  ObjList** s = slot(type);
  return s != nullptr && *s != nullptr && !(*s)->empty();
}

// A group or equivalency without members does not count as a member of its container, so adding an
// empty one leaves the member count unchanged.
bool ResBase::presentAsMember() {
  ResKind kind = getKind();
  if (kind == RESGROUP || kind == EQUIVALENCY) return its_MbrCnt > 0;
  return true;
}

namespace {

// The object an unreferenced resource takes with it: its aggregate when it is a fixed
// constituent, else itself.
ResBase* deletionTarget(ResBase* resource) {
  Resource* aggregate = resource->getAggregate();
  return aggregate != nullptr && cu_rsrc_is_fixed_1(resource->getRsrcHndl()) ? aggregate : resource;
}

bool deletableResource(ResBase* o) {
  return o != nullptr && o->getKind() == RESOURCE && o->representedGroup() == nullptr && o->notReferenced(false);
}

}  // namespace

int ResBase::chgResinList(chgd_t ctl, ObjChg_t chg, ResBase* pChg, bool locked, bool dontDelete) {
  droma_trace(TR_INFO, 4, 104, "ResBase::chgResinList Resource: %s, do %s of %s, for list %s, this=%p",
              nameText(), getChgName(ctl), pChg ? pChg->nameText() : "",
              getListName(chg), static_cast<void*>(this));
  return changeList(ctl, chg, pChg, locked, dontDelete, false);
}

void ResBase::addNewToList(ObjChg_t chg, ResBase* pChg) {
  droma_trace(TR_INFO, 4, 104, "ResBase::chgResinList Resource: %s, do %s of %s, for list %s, this=%p", nameText(),
              getChgName(CHG_ADD), pChg ? pChg->nameText() : "", getListName(chg), static_cast<void*>(this));
  changeList(CHG_ADD, chg, pChg, false, false, true);
}

// Returns 1 for a change and 0 when nothing was done, as for an entry already listed or not found.
// absent skips the search for a caller that knows the entry is new; a wrong promise would list it
// twice.
int ResBase::changeList(chgd_t ctl, ObjChg_t chg, ResBase* pChg, bool locked, bool dontDelete, bool absent) {
  bool add = ctl == CHG_ADD;
  if (pChg == nullptr || chg == DELETE_LIST || !(add || ctl == CHG_REMOVE || ctl == CHG_DELETE)) return 0;
  lockUnless(locked);
  ObjList* list = getPtr(chg, true, true);
  bool dropped = false;
  if (add) {
    if (!absent && list != nullptr && std::find(list->begin(), list->end(), pChg) != list->end()) {
      unlockUnless(locked);
      return 0;
    }
    if (list == nullptr) {
      // For a type without a field setPtr deletes the new list, which the second getPtr shows by
      // returning null.
      setPtr(chg, new ObjList{pChg}, true, false);
      if (getPtr(chg, true, true) == nullptr) {  // a kind this object keeps no list of
        unlockUnless(locked);
        return 0;
      }
    } else {
      list->push_back(pChg);
    }
  } else {
    auto it = list ? std::find(list->begin(), list->end(), pChg) : ObjList::iterator();
    if (list == nullptr || it == list->end()) {
      unlockUnless(locked);
      return 0;
    }
    list->erase(it);
    if (list->empty()) {
      // Removing the last entry frees the list and stores null, so list must not be used after
      // this.
      setPtr(chg, nullptr, true, false);
      dropped = true;
    }
  }
  unlockUnless(locked);
  // The member count follows members that are present (see presentAsMember).
  if (chg == MBRS && pChg->presentAsMember()) add ? incMembCnt(1, locked) : decMembCnt(1, locked);
  if (add || dontDelete) return 1;
  if (deletableResource(pChg) && its_pDROMA != nullptr) its_pDROMA->delRes(deletionTarget(pChg), false);
  if (dropped && deletableResource(this) && its_pDROMA != nullptr) {
    ResBase* target = deletionTarget(this);
    if (target == this && locked) {
      droma_trace(TR_INFO, 2, 105, "ResBase::chgResinList %p unreferenced, left to its caller (lock held)",
                  static_cast<void*>(this));
    } else {
      its_pDROMA->delRes(target, false);  // may destroy this object: nothing may follow
    }
  }
  return 1;
}

void ResBase::chgList(chgd_t ctl, ObjChg_t chg, ObjList* list, bool me) {
  droma_trace(TR_INFO, 4, 106, "ResBase::chgList do %s, for list %s, on: %s, Me= %d", getChgName(ctl),
              getListName(chg), nameText(), me ? 1 : 0);
  if (list == nullptr) return;
  ObjList entries(*list);  // the caller's list may change as entries go
  for (void* e : entries) {
    auto* entry = static_cast<ResBase*>(e);
    // me chooses the side: with entries A and B, true edits this object's list by A and B, while
    // false adds or removes this object in the lists of A and B.
    if (me) {
      chgResinList(ctl, chg, entry, false, false);
    } else {
      entry->chgResinList(ctl, chg, this, false, false);
    }
  }
}

bool ResBase::notReferenced(bool locked) {
  lockUnless(locked);
  auto has = [this](ObjChg_t t) {
    ObjList** s = slot(t);
    return s != nullptr && *s != nullptr && !(*s)->empty();
  };
  // Which links count depends on the kind: a relationship is held by its members alone, a resource
  // by relationships and equivalencies. A kind not listed here is free.
  bool free = true;
  switch (getKind()) {
    case RESGROUP:
    case EQUIVALENCY: free = !(has(MBRS) || has(SRC_OF) || has(TGTS_OF)); break;
    case RELATIONSHIP: free = !has(MBRS); break;
    case RESOURCE: free = !(has(SRC_OF) || has(TGTS_OF) || has(EQUIVS)); break;
    default: break;
  }
  unlockUnless(locked);
  droma_trace(TR_INFO, 4, 107, "ResBase::notReferenced() %s kind %d: %d", nameText(),
              static_cast<int>(getKind()), free ? 1 : 0);
  return free;
}

// ---- configuration problems ----

void ResBase::setConfigValidity(ResKind what, uint32_t msgid, bool add) {
  if (add) {
    MsgID.push_back(msgid);
  } else {
    // remove erases each copy of the id, so a message added twice is gone after one removal.
    MsgID.remove(msgid);
  }
  if (pRcp == nullptr || (what != RESGROUP && what != RELATIONSHIP)) return;
  // Publishes the text of all messages left, not just the changed one; with none left the text is
  // empty.
  publishConfigValidity(what, configValidityText());
}

void ResBase::publishConfigValidity(ResKind what, const std::string& text) {
  droma_trace(TR_INFO, 3, 103, "ResBase::setConfigValidity() %s kind %d [%s]",
              nameText(), static_cast<int>(what), text.c_str());
  zq_value_t value;
  value.ptr_char = const_cast<char*>(text.c_str());
  if (what == RESGROUP) {
    context().controlPoints->setGroupAttribute(pRcp, 5, &value);
  } else {
    context().controlPoints->setRelationshipAttribute(pRcp, 1, &value);
  }
}

// Takes over a copy such as getPtr returns and deletes it, with null giving an empty list, so a
// caller can loop over the result without a test or a delete.
ObjList takeCopy(ObjList* copy) {
  ObjList out = copy != nullptr ? std::move(*copy) : ObjList();
  delete copy;
  return out;
}
