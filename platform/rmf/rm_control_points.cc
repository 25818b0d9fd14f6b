/*
 * Keeps the control points of resource classes (RMRccp) and of resources (RMRcp) and gives the
 * default answers to framework requests. A constructor registers the object and queues it in the
 * thread's RMPublishScope, if there is one; the scope's flush publishes it, which announces it to
 * the RMCP. Until then lookups show a resource to its maker thread alone. Lookup, use counts and
 * retirement share its_mu of the class, while calls to the RMCP are made after that lock is
 * released. A retired resource is deleted once its last user releases it.
 */
#include "platform/rmf/rm_control_points.h"

#include "platform/cu/env.h"
#include "platform/rmf/rm_errors.h"
#include "platform/rmf/rm_rmcp.h"

namespace qopl_rmf2v {

namespace {
// Makes an error that the caller owns: the default answers below pass it to their responses and
// then drop it with cu_rel_error_1.
cu_error_t* common(int id) {
  cu_error_t* e = nullptr;
  qopl_rmf::RMPkgCommonError(id, nullptr, &e);
  return e;
}
// Answers each id with the same error object, released after the last response that takes it. A
// null ids gives no entries, but the response is still completed.
void answerUnknownIds(RMAttributeValueResponse* r, const int* ids, unsigned count) {
  cu_error_t* e = common(0x10006);
  for (unsigned k = 0; ids && k < count; ++k) r->AttributeValueErrorResponse(ids[k], e);
  cu_rel_error_1(e);
  r->ResponseComplete();
}
void answerIdsOk(RMAttributeIdResponse* r, const int* ids, unsigned count) {
  for (unsigned k = 0; ids && k < count; ++k) r->AttributeIdResponse(ids[k], nullptr);
  r->ResponseComplete();
}
std::vector<int> idsOf(const rm_monitoring_data* data, unsigned count) {
  std::vector<int> ids;
  for (unsigned k = 0; data && k < count; ++k) ids.push_back(data[k].rm_attribute_id);
  return ids;
}
// Shared by all classes of the process and atomic, so handles made at the same time on several
// threads draw different numbers.
std::atomic<uint64_t> gSequence{0};
}  // namespace

// ---- class control point ----

// ---- publication ----

RMPublishScope*& RMPublishScope::current() {
  thread_local RMPublishScope* scope = nullptr;
  return scope;
}

// Scopes nest as a stack: the previous one is remembered before this one takes its place, and new
// control points join the innermost.
RMPublishScope::RMPublishScope() : its_outer(current()) { current() = this; }

RMPublishScope::~RMPublishScope() {
  // Flushed while this scope is still current, so that control points made during publication join
  // it and are caught by the loop in flush. Restoring the outer scope first would leave them
  // unpublished until that one flushes.
  flush();
  current() = its_outer;
}

// Publishes what the thread has made so far without ending the scope; does nothing outside a
// scope.
void RMPublishScope::flushCurrent() {
  if (RMPublishScope* s = current()) s->flush();
}

void RMPublishScope::flush() {
  // Class control points first: publishing one also publishes what was made for it.
  while (!its_rccps.empty() || !its_rcps.empty()) {
    // The lists are moved out first because publishing may add new entries to the members, which
    // would break iteration over them. The outer loop then takes those new entries in another
    // round.
    std::vector<RMRccp*> rccps;
    std::vector<RMRcp*> rcps;
    rccps.swap(its_rccps);
    rcps.swap(its_rcps);
    // With its_scope cleared, publish does not try to leave a list that has already been emptied.
    for (RMRccp* r : rccps) r->its_scope = nullptr;
    for (RMRcp* r : rcps) r->its_scope = nullptr;
    for (RMRccp* r : rccps) r->publish();
    // Resources already published along with their class return early in publishRcp, so they are
    // not announced twice.
    for (RMRcp* r : rcps) r->publish();
  }
}

// The acquire load pairs with the exchange in publishWith: a thread that sees true also sees what
// the maker wrote before publishing. The maker sees its own class earlier.
bool RMRccp::isVisible() const {
  return its_published.load(std::memory_order_acquire) || its_maker == std::this_thread::get_id();
}

// The caller holds its_mu, under which publishRcp sets its_published.
bool RMRccp::visibleLocked(const RMRcp* rcp) {
  return rcp->its_published || rcp->its_maker == std::this_thread::get_id();
}

// Takes along the caller's own unpublished resources; those of other threads wait.
void RMRccp::publish() { publishWith(false); }

// Also takes resources that other threads made outside a scope. Say thread A made R1, and thread B
// made R2 without a scope and R3 within one: publish() on A announces R1, publishAll() announces
// R1 and R2, and R3 waits for B's scope.
void RMRccp::publishAll() { publishWith(true); }

void RMRccp::publishWith(bool anyMaker) {
  const std::thread::id me = std::this_thread::get_id();
  // Another thread's framework call may still be running its constructors: that call publishes it.
  if (its_maker != me && its_scoped && !its_published.load(std::memory_order_acquire)) return;
  if (its_maker == me && its_scope) RMPublishScope::leave(this, its_scope->its_rccps);
  // The exchange returns the old value, so rccpPublished is called once even when two threads
  // publish together. It comes before the resources, so the RMCP hears of the class first.
  if (!its_published.exchange(true, std::memory_order_acq_rel) && its_rmcp) its_rmcp->rccpPublished();
  std::vector<RMRcp*> rcps;
  {
    // Only collects under the lock. publishRcp locks the same non-recursive mutex, so calling it
    // from this loop would deadlock.
    std::lock_guard<std::mutex> lock(its_mu);
    for (auto& [k, rcp] : its_rcps) {
      if (!rcp->its_published && (rcp->its_maker == me || (anyMaker && !rcp->its_scoped))) rcps.push_back(rcp);
    }
  }
  for (RMRcp* rcp : rcps) publishRcp(rcp);
}

void RMRccp::publishRcp(RMRcp* rcp) {
  if (rcp->its_maker == std::this_thread::get_id() && rcp->its_scope) RMPublishScope::leave(rcp, rcp->its_scope->its_rcps);
  {
    std::lock_guard<std::mutex> lock(its_mu);
    // Checked again because the resource may have been published or retired since it was
    // collected. Setting the flag under the same lock lets one caller alone go on to the
    // announcement.
    if (rcp->its_published || !rcp->its_registered) return;
    rcp->its_published = true;
  }
  if (its_rmcp) its_rmcp->rcpChanged(this, *rcp->getResourceHandle(), true);
}

// ---- class control point ----

RMRccp::RMRccp(const char* className, rm_object_type type, RMRmcp* rmcp)
    : its_className(className ? className : ""),
      its_type(type),
      its_rmcp(rmcp),
      its_scoped(RMPublishScope::current() != nullptr) {
  // The class id is set before registration, so the RMCP never gets a class without it. Without an
  // RMCP the class works unregistered.
  if (its_rmcp) {
    its_classId = its_rmcp->classIdOf(its_className);
    its_rmcp->registerRccp(this);
  }
  // its_scope is cleared when the scope flushes, but its_scoped stays set; publishWith uses it to
  // tell that another thread's scope is responsible for publishing.
  if (RMPublishScope* s = RMPublishScope::current()) {
    s->its_rccps.push_back(this);
    its_scope = s;
  }
}

RMRccp::~RMRccp() {
  // Taken off the scope's list first, or a later flush would publish a destroyed object.
  if (its_scope) RMPublishScope::leave(this, its_scope->its_rccps);
  if (its_rmcp) its_rmcp->unregisterRccp(this);
}

// The pointer returned is not counted as in use, so a retire may delete the object at any time
// after. Code that goes on to use the resource takes it with acquireRcp instead.
RMRcp* RMRccp::findRcpByHandle(const zq_resource_handle_t* handle) {
  if (!handle) return nullptr;
  std::lock_guard<std::mutex> lock(its_mu);
  auto it = its_rcps.find(cu_handle_key_1(*handle));
  return it == its_rcps.end() || !visibleLocked(it->second) ? nullptr : it->second;
}

// Returns copies, so that callers can go through them without holding its_mu.
std::vector<zq_resource_handle_t> RMRccp::rcpHandles() {
  std::lock_guard<std::mutex> lock(its_mu);
  std::vector<zq_resource_handle_t> out;
  for (auto& [k, rcp] : its_rcps) {
    if (visibleLocked(rcp)) out.push_back(*rcp->getResourceHandle());
  }
  return out;
}

// A second resource with the same handle replaces the first in the map; the first object is not
// deleted.
void RMRccp::addRcp(RMRcp* rcp) {
  std::lock_guard<std::mutex> lock(its_mu);
  its_rcps[cu_handle_key_1(*rcp->getResourceHandle())] = rcp;
}

void RMRccp::removeRcp(RMRcp* rcp) {
  bool announced;
  {
    std::lock_guard<std::mutex> lock(its_mu);
    auto it = its_rcps.find(cu_handle_key_1(*rcp->getResourceHandle()));
    // The entry may by now belong to a newer resource with the same handle, which must stay
    // registered when the older object goes.
    if (it == its_rcps.end() || it->second != rcp) return;
    its_rcps.erase(it);
    // A resource that was never announced must not be reported as removed either.
    announced = rcp->its_published;
  }
  if (announced && its_rmcp) its_rmcp->rcpChanged(this, *rcp->getResourceHandle(), false);
}

// Lookup and count happen under one lock, so a retire cannot delete the resource in between. Each
// non-null result needs one releaseRcp.
RMRcp* RMRccp::acquireRcp(const zq_resource_handle_t* handle) {
  if (!handle) return nullptr;
  std::lock_guard<std::mutex> lock(its_mu);
  auto it = its_rcps.find(cu_handle_key_1(*handle));
  if (it == its_rcps.end() || !visibleLocked(it->second)) return nullptr;
  ++it->second->its_inUse;
  return it->second;
}

void RMRccp::releaseRcp(RMRcp* rcp) {
  if (!rcp) return;
  bool last;
  {
    std::lock_guard<std::mutex> lock(its_mu);
    // Whoever brings the count to zero after retirement deletes. With two users, retiring deletes
    // nothing, the first release leaves 1, and the second reaches 0 and deletes.
    last = --rcp->its_inUse == 0 && rcp->its_retired;
  }
  if (last) delete rcp;
}

// The caller holds its_mu. Takes the resource out of lookup, so that no new user can acquire it,
// and returns true when nobody uses it and the caller must delete it. Clearing its_registered
// keeps the destructor from calling removeRcp and announcing the removal again.
bool RMRccp::retireLocked(RMRcp* rcp) {
  auto it = its_rcps.find(cu_handle_key_1(*rcp->getResourceHandle()));
  if (it != its_rcps.end() && it->second == rcp) its_rcps.erase(it);
  rcp->its_registered = false;
  rcp->its_retired = true;
  return rcp->its_inUse == 0;
}

// Finds the resource even if it is not yet visible to the calling thread. An unknown handle, or
// one already retired, is ignored.
void RMRccp::retireRcp(const zq_resource_handle_t& handle) {
  RMRcp* rcp;
  bool announced, now;
  {
    std::lock_guard<std::mutex> lock(its_mu);
    auto it = its_rcps.find(cu_handle_key_1(handle));
    if (it == its_rcps.end()) return;
    rcp = it->second;
    announced = rcp->its_published;
    now = retireLocked(rcp);
  }
  if (announced && its_rmcp) its_rmcp->rcpChanged(this, handle, false);
  if (now) delete rcp;
}

void RMRccp::retireRcp(RMRcp* rcp) {
  if (!rcp) return;
  bool announced, now;
  {
    std::lock_guard<std::mutex> lock(its_mu);
    // A resource retired earlier but still in use reaches this return, so its removal is announced
    // once and the last releaseRcp remains the one to delete it.
    if (rcp->its_retired) return;
    announced = rcp->its_registered && rcp->its_published;
    now = retireLocked(rcp);
  }
  if (announced && its_rmcp) its_rmcp->rcpChanged(this, *rcp->getResourceHandle(), false);
  if (now) delete rcp;
}

void RMRccp::makeResourceHandles(uint32_t nodeNumber, int, unsigned count, zq_resource_handle_t* out) {
  uint64_t nodeId = its_rmcp ? its_rmcp->getNodeId() : 0;
  // Unique within the cluster: node id and node number, then time of creation and a counter.
  uint64_t base = static_cast<uint64_t>(zq::env::wallSeconds()) << 24;
  for (unsigned k = 0; k < count; ++k) {
    // Seconds fill the bits from 24 up and the counter the low 24, so counter values 5 and 6 in
    // one second give base + 5 and base + 6. The counter wraps after 16,777,216 handles; the
    // seconds keep later rounds apart.
    uint64_t seq = base | (++gSequence & 0xFFFFFF);
    out[k] = cu_make_resource_handle_1(its_classId, static_cast<uint16_t>(nodeNumber), nodeId, seq, false);
  }
}

// The null handle in this call and the next marks a change of the class itself; RMRcp passes its
// own handle there.
void RMRccp::notifyPersistentClassAttrsModified(const rm_attribute_value* values, unsigned count) {
  if (its_rmcp) its_rmcp->notify(this, nullptr, true, values, count);
}
void RMRccp::notifyDynamicClassAttrsModified(const rm_attribute_value* values, unsigned count) {
  if (its_rmcp) its_rmcp->notify(this, nullptr, false, values, count);
}
// Tells the RMCP alone: its_rcps is left as it is and no object is deleted. retireRcp and
// removeRcp send this announcement themselves for published resources.
void RMRccp::notifyResourcesUndefined(const zq_resource_handle_t* handles, unsigned count) {
  for (unsigned k = 0; handles && k < count; ++k) {
    if (its_rmcp) its_rmcp->rcpChanged(this, handles[k], false);
  }
}

// Lists what the calling thread may see, so its own unpublished resources are included.
void RMRccp::enumerateResources(RMEnumResourcesResponse* r) {
  for (const auto& h : rcpHandles()) r->EnumerateResourcesResponse(&h);
  r->ResponseComplete();
}
// The default supports no selection: it ends the whole request with an error and lists nothing.
void RMRccp::enumerateSelectResources(RMEnumResourcesResponse* r, const char*) {
  cu_error_t* e = common(0x1000f);
  r->ResponseCompleteError(e);
  cu_rel_error_1(e);
}
void RMRccp::validateResourceHandles(RMValidateResourceHandlesResponse* r, const zq_resource_handle_t* handles,
                                     unsigned count) {
  // Made once up front and released after the loop, whether used or not. For three handles with
  // the second unknown, the answers are null, gone, null.
  cu_error_t* gone = common(0x10008);
  for (unsigned k = 0; handles && k < count; ++k) {
    r->ValidateResourceHandlesResponse(&handles[k], findRcpByHandle(&handles[k]) ? nullptr : gone);
  }
  cu_rel_error_1(gone);
  r->ResponseComplete();
}
// Refuses by default, with an all-zero handle beside the error. This one response is the whole
// answer; no ResponseComplete follows.
void RMRccp::defineResource(RMDefineResourceResponse* r, const zq_structured_data_t*, const rm_attribute_value*, unsigned) {
  cu_error_t* e = common(0x1000f);
  zq_resource_handle_t none{};
  r->DefineResourceResponse(&none, e);
  cu_rel_error_1(e);
}
// Refuses each handle with the same error and removes nothing.
void RMRccp::undefineResources(RMUndefineResourcesResponse* r, const zq_structured_data_t*,
                               const zq_resource_handle_t* handles, unsigned count) {
  cu_error_t* e = common(0x1000f);
  for (unsigned k = 0; handles && k < count; ++k) r->UndefineResourcesResponse(&handles[k], e);
  cu_rel_error_1(e);
  r->ResponseComplete();
}
void RMRccp::refreshConfig(RMSimpleResponse* r) { r->SimpleResponse(nullptr); }
void RMRccp::getClassAttributeValues(RMAttributeValueResponse* r, const rmc_attribute_id_t* ids, unsigned count) {
  answerUnknownIds(r, ids, count);
}
// The default stores no value and refuses each attribute by its id.
void RMRccp::setClassAttributeValues(RMAttributeIdResponse* r, const rm_attribute_value* values, unsigned count) {
  cu_error_t* e = common(0x10005);
  for (unsigned k = 0; values && k < count; ++k) r->AttributeIdResponse(values[k].rm_attribute_id, e);
  cu_rel_error_1(e);
  r->ResponseComplete();
}
void RMRccp::invokeClassAction(RMActionResponse* r, int index, const zq_structured_data_t*) {
  cu_error_t* e = common(0x1000e);
  r->ActionErrorResponse(index, e);
  cu_rel_error_1(e);
  r->ResponseComplete();
}
// Enabling is answered with the attribute values themselves, through getClassAttributeValues, so
// the requester has a starting point for later notifications.
void RMRccp::enablePersClassAttrsNotification(RMAttributeValueResponse* r, const int* ids, unsigned count) {
  getClassAttributeValues(r, ids, count);
}
void RMRccp::disablePersClassAttrsNotification(RMAttributeIdResponse* r, const int* ids, unsigned count) {
  answerIdsOk(r, ids, count);
}
// The response is optional here; without one there is nothing to do.
void RMRccp::reportPersAttributeValues(const int* ids, unsigned count, RMAttributeValueResponse* r) {
  if (r) getClassAttributeValues(r, ids, count);
}
// Reduces the monitoring data to attribute ids and lets reportDynAttributeValues give the answer.
// The default there completes without values.
void RMRccp::startMonitoringClassAttrs(RMAttributeValueResponse* r, const rm_monitoring_data* data, unsigned count) {
  std::vector<int> ids = idsOf(data, count);
  reportDynAttributeValues(ids.data(), count, r);
}
void RMRccp::stopMonitoringClassAttrs(RMAttributeIdResponse* r, const int* ids, unsigned count) {
  answerIdsOk(r, ids, count);
}
void RMRccp::reportDynAttributeValues(const int*, unsigned, RMAttributeValueResponse* r) {
  if (r) r->ResponseComplete();
}
// A committed class change is passed on to the RMCP as a change of persistent attributes.
void RMRccp::chgClassCommitted(const rm_attribute_value* values, unsigned count, const zq_structured_data_t*) {
  notifyPersistentClassAttrsModified(values, count);
}
void RMRccp::coordinatorElected(RMSimpleResponse* r) { r->SimpleResponse(nullptr); }

// ---- resource control point ----

RMRcp::RMRcp(const zq_resource_handle_t* handle, RMRccp* rccp, unsigned variety)
    : its_handle(handle ? *handle : zq_resource_handle_t{}),
      its_rccp(rccp),
      its_variety(variety),
      its_scoped(RMPublishScope::current() != nullptr) {
  // rccp must not be null. From this call on the maker thread can find the resource by its handle;
  // other threads must wait for publication. A null handle is stored as all zeros.
  its_rccp->addRcp(this);
  if (RMPublishScope* s = RMPublishScope::current()) {
    s->its_rcps.push_back(this);
    its_scope = s;
  }
}

RMRcp::~RMRcp() {
  if (its_scope && its_maker == std::this_thread::get_id()) RMPublishScope::leave(this, its_scope->its_rcps);
  // Serves objects deleted directly. After a retire its_registered is already false, so neither
  // the map nor the RMCP is touched again.
  if (its_registered) its_rccp->removeRcp(this);
}

// The object may already be destroyed when this returns, so the caller must not use it afterwards.
void RMRcp::deleteRcp() { its_rccp->retireRcp(this); }

void RMRcp::publish() { its_rccp->publishRcp(this); }

void RMRcp::notifyPersistentResourceAttrsModified(const rm_attribute_value* values, unsigned count) {
  if (its_rccp->getRmcp()) its_rccp->getRmcp()->notify(its_rccp, &its_handle, true, values, count);
}
void RMRcp::notifyDynamicResourceAttrsModified(const rm_attribute_value* values, unsigned count) {
  if (its_rccp->getRmcp()) its_rccp->getRmcp()->notify(its_rccp, &its_handle, false, values, count);
}

void RMRcp::getAttributeValues(RMAttributeValueResponse* r, const int* ids, unsigned count) {
  answerUnknownIds(r, ids, count);
}
// Like the class version: nothing is stored, and each id gets the same error before completion.
void RMRcp::setAttributeValues(RMAttributeIdResponse* r, const rm_attribute_value* values, unsigned count) {
  cu_error_t* e = common(0x10005);
  for (unsigned k = 0; values && k < count; ++k) r->AttributeIdResponse(values[k].rm_attribute_id, e);
  cu_rel_error_1(e);
  r->ResponseComplete();
}
void RMRcp::invokeAction(RMActionResponse* r, int index, const zq_structured_data_t*) {
  cu_error_t* e = common(0x1000e);
  r->ActionErrorResponse(index, e);
  cu_rel_error_1(e);
  r->ResponseComplete();
}
// Answers with the values from getAttributeValues, which by default are errors for each id.
void RMRcp::enablePersResourceAttrsNotification(RMAttributeValueResponse* r, const int* ids, unsigned count) {
  getAttributeValues(r, ids, count);
}
void RMRcp::disablePersResourceAttrsNotification(RMAttributeIdResponse* r, const int* ids, unsigned count) {
  answerIdsOk(r, ids, count);
}
void RMRcp::reportPersAttributeValues(const int* ids, unsigned count, RMAttributeValueResponse* r) {
  if (r) getAttributeValues(r, ids, count);
}
void RMRcp::startMonitoringResourceAttrs(RMAttributeValueResponse* r, const rm_monitoring_data* data, unsigned count) {
  std::vector<int> ids = idsOf(data, count);
  reportDynAttributeValues(ids.data(), count, r);
}
void RMRcp::stopMonitoringResourceAttrs(RMAttributeIdResponse* r, const int* ids, unsigned count) {
  answerIdsOk(r, ids, count);
}
void RMRcp::reportDynAttributeValues(const int*, unsigned, RMAttributeValueResponse* r) {
  if (r) r->ResponseComplete();
}
// By default online, offline and reset are refused with the same error, in a single SimpleResponse
// that needs no completion call.
void RMRcp::online(RMSimpleResponse* r, const char*, const zq_structured_data_t*) {
  cu_error_t* e = common(0x1000e);
  r->SimpleResponse(e);
  cu_rel_error_1(e);
}
void RMRcp::offline(RMSimpleResponse* r, unsigned, const zq_structured_data_t*) {
  cu_error_t* e = common(0x1000e);
  r->SimpleResponse(e);
  cu_rel_error_1(e);
}
void RMRcp::reset(RMSimpleResponse* r, const zq_structured_data_t*) {
  cu_error_t* e = common(0x1000e);
  r->SimpleResponse(e);
  cu_rel_error_1(e);
}

}  // namespace qopl_rmf2v
