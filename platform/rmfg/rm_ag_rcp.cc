// RMAgRcp: one resource of an aggregate framework class (see rm_ag_control_points.h).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "platform/cu/env.h"
#include "platform/rmc/rmac.h"
#include "platform/rmf/rm_errors.h"
#include "platform/rmfg/rm_ag_control_points.h"
#include "platform/rmfg/rm_ag_ver_upd.h"
#include "platform/rmfg/rm_gbl.h"

namespace qopl_rmf2v {

namespace {

// The caller owns the returned error and frees it with cu_rel_error_1 once the response has been
// given it.
cu_error_t* common(int id) {
  cu_error_t* e = nullptr;
  qopl_rmf::RMPkgCommonError(id, nullptr, &e);
  return e;
}

cu_error_t* plain(int id, const std::string& text) {
  cu_error_t* e = nullptr;
  cu_pkg_error_1(&e, id, nullptr, nullptr, 0, 0, "%1$s", text.c_str());
  return e;
}

// Picks the aggregate's state by rank, not by majority: the first entry of order that some
// constituent has wins. For {OFFLINE, FAILED_OFFLINE, ONLINE} the result is ONLINE, for {OFFLINE,
// FAILED_OFFLINE} it is FAILED_OFFLINE. An empty list, or states outside the table, give UNKNOWN.
rmc_opstate_t deriveState(const std::vector<rmc_opstate_t>& states) {
  static const rmc_opstate_t order[] = {RMC_OPSTATE_ONLINE,       RMC_OPSTATE_PENDING_ONLINE, RMC_OPSTATE_PENDING_OFFLINE,
                                        RMC_OPSTATE_STUCK_ONLINE, RMC_OPSTATE_FAILED_OFFLINE, RMC_OPSTATE_OFFLINE,
                                        RMC_OPSTATE_INELIGIBLE};
  for (rmc_opstate_t s : order) {
    if (std::find(states.begin(), states.end(), s) != states.end()) return s;
  }
  return RMC_OPSTATE_UNKNOWN;
}

// States in which a resource may be running: a critical one then protects its node.
bool criticalState(rmc_opstate_t s) {
  // Bits outside the mask are dropped first, since the comparisons below need the bare state.
  s = static_cast<rmc_opstate_t>(s & RMF_OPSTATE_MASK);
  return s == RMC_OPSTATE_ONLINE || s == RMC_OPSTATE_PENDING_ONLINE || s == RMC_OPSTATE_PENDING_OFFLINE ||
         s == RMC_OPSTATE_STUCK_ONLINE;
}

// Attribute id 0 is the operational state among the dynamic attributes; its_monitored.count(0) and
// reportDynAttributeValues rely on the same id.
rm_attribute_value opStateValue(rmc_opstate_t s) {
  rm_attribute_value v{0, ZQ_UINT32, {}};
  v.rm_value.val_uint32 = s;
  return v;
}

// Ids of the attributes that tie a resource to its node, type and aggregate. setAttributeValues
// refuses them, as the constructor copies such facts into members that a later set would not
// update.
bool structural(const RMAgRccp* rccp, int id) {
  for (const char* n : {"ResourceHandle", "ResourceType", "NodeIDs", "AggregateResource"}) {
    if (rccp->persId(n) == id) return true;
  }
  return false;
}

}  // namespace

RMAgRcp::RMAgRcp(const zq_resource_handle_t* handle, RMAgRccp* rccp, uint64_t nodeId, const zq_resource_handle_t* aggregate,
                 uint32_t resourceType, int, uint32_t variety)
    : RMRcp(handle, rccp, variety),
      its_agRccp(rccp),
      its_nodeId(nodeId),
      its_fixed(cu_rsrc_is_fixed_1(handle)),
      its_resourceType(resourceType) {
  // A node id of 0 means the caller gave none; a fixed resource then takes it from its handle.
  // isLocal and the redirects depend on this value.
  if (its_fixed && its_nodeId == 0) its_nodeId = cu_get_resource_node_id_1(handle);
  // Only a fixed resource can become a constituent, so an aggregate has no aggregate of its own
  // and the nesting is one level deep.
  if (aggregate && !cu_rsrc_hndl_is_null_1(*aggregate) && its_fixed) {
    its_aggregate = *aggregate;
    its_hasAggregate = true;
    rccp->addConstituent(its_aggregate, this);
  }
}

// Takes the resource out of everything that refers to it: the critical report, the constituent
// registration, the aggregate's list and the open request. The deleted flag is set first so that
// reportCritical can no longer find the resource active.
RMAgRcp::~RMAgRcp() {
  its_deleted = true;
  if (isLocal()) {  // the resource goes: it protects nothing any more
    std::lock_guard<std::mutex> order(its_critMu);
    if (its_criticalReported == 1) its_agRccp->getRmcpGbl()->reportCritical(*getResourceHandle(), false);
    its_criticalReported = 0;
  }
  unwatchConstituents();
  // The class keeps a raw pointer to this object under the aggregate; left there, constituentsOf
  // would hand out a dangling pointer.
  if (its_hasAggregate) its_agRccp->removeConstituent(its_aggregate, this);
  RMSimpleResponse* pending;
  {
    std::lock_guard<std::mutex> lock(its_mu);
    // Taking the pointer out under the lock means that either this or opComplete answers the
    // request, not both.
    pending = its_pending;
    its_pending = nullptr;
  }
  // Requests still open are answered: the resource is gone.
  cu_error_t* gone = common(qopl_rmf::RM_COMMON_UNKNOWN_HANDLE);
  if (pending) pending->SimpleResponse(gone);
  cu_rel_error_1(gone);
  abandonMonitoring();
}

// A resource that is not fixed is never local, even on the group leader, so an aggregate neither
// logs, sends nor reports critical states.
bool RMAgRcp::isLocal() const { return its_fixed && its_nodeId == its_agRccp->getRmcpGbl()->getNodeId(); }

rmc_opstate_t RMAgRcp::getOpState() {
  std::lock_guard<std::mutex> lock(its_mu);
  return its_opState;
}

// For states found on this node: with send true, a local resource's change is logged, sent to the
// peers and reported if critical. peerState stores what another node sent and must not send it on
// again.
void RMAgRcp::setOpState(rmc_opstate_t state) { storeState(state, true); }

void RMAgRcp::peerState(rmc_opstate_t state) { storeState(state, false); }

// Common path of own, received and derived states. For a local critical resource going ONLINE to
// OFFLINE the order is: store, log, notify monitors, send to the peers, withdraw the critical
// report, derive the aggregate. Going OFFLINE to ONLINE, the critical report comes before the
// store instead.
void RMAgRcp::storeState(rmc_opstate_t state, bool send) {
  const bool local = send && isLocal();
  // The domain knows of an active critical resource before anyone sees it active.
  if (local && criticalState(state)) reportCritical(state);
  bool monitored;
  rmc_opstate_t before;
  {
    std::lock_guard<std::mutex> lock(its_mu);
    // An unchanged state ends here, so repeated reports cause no log line, notification or
    // message.
    if (its_opState == state) return;
    before = its_opState;
    its_opState = state;
    // Read under the same lock as the store; the notification itself runs after the lock is
    // released, because its_mu is not recursive and a callee may ask for the state.
    monitored = its_monitored.count(0) != 0;
  }
  if (local) logStateChange(before, state);
  if (monitored) {
    rm_attribute_value v = opStateValue(state);
    notifyDynamicResourceAttrsModified(&v, 1);
  }
  if (local) its_agRccp->getRmcpGbl()->sendState(its_agRccp->getClassName(), *getResourceHandle(), state);
  // Protection is withdrawn last, after the new state has been stored and sent, so it covers the
  // whole time in which the resource could be seen as active.
  if (local && !criticalState(state)) reportCritical(state);
  if (its_hasAggregate) {
    // Each node that stores a constituent's state derives the aggregate's state itself, which is
    // why the derived state is not sent.
    if (RMAgRcp* agg = its_agRccp->findRcpByHandle(&its_aggregate)) agg->deriveAggregateState();
  }
}

// Reports a change of the active flag once. The flag is true only for protection mode 1, a
// resource not being deleted and a state accepted by criticalState.
void RMAgRcp::reportCritical(rmc_opstate_t state) {
  // Held across the report, so that two threads cannot deliver their reports in the reverse order
  // of their decisions. The lock order is its_critMu, then its_mu; a caller must not hold its_mu.
  std::lock_guard<std::mutex> order(its_critMu);
  bool active;
  {
    std::lock_guard<std::mutex> lock(its_mu);
    active = its_protection == 1 && !its_deleted && criticalState(state);
  }
  // The last reported value is remembered, so a step from PENDING_ONLINE to ONLINE, both active,
  // sends nothing new.
  if (its_criticalReported == static_cast<int>(active)) return;
  its_criticalReported = active;
  its_agRccp->getRmcpGbl()->reportCritical(*getResourceHandle(), active);
}

// One line per state change of a resource of this node, with the wall time in milliseconds, so
// that the states of every node's resources can be merged in time order.
void RMAgRcp::logStateChange(rmc_opstate_t before, rmc_opstate_t after) const {
  const int64_t ms = std::chrono::duration_cast<std::chrono::milliseconds>(zq::env::wallNow().time_since_epoch()).count();
  std::fprintf(stderr, "%s: state of %s %d -> %d at %lld ms\n", its_agRccp->getClassName(),
               cu_format_rsrc_hndl_1(*getResourceHandle()).c_str(), static_cast<int>(before), static_cast<int>(after),
               static_cast<long long>(ms));
}

void RMAgRcp::deriveAggregateState() {
  // A fixed resource has a state of its own; only an aggregate's state is computed from its
  // constituents.
  if (its_fixed) return;
  std::vector<rmc_opstate_t> states;
  for (RMAgRcp* c : its_agRccp->constituentsOf(*getResourceHandle())) states.push_back(c->getOpState());
  storeState(deriveState(states), false);
}

// Ends the request that command stored in its_pending. A derived class may call it from within
// doOnline, doOffline or doReset, or later from another thread; the slot is emptied before the
// answer, so the response can already start the next request.
void RMAgRcp::opComplete(const cu_error_t* error) {
  RMSimpleResponse* r;
  {
    std::lock_guard<std::mutex> lock(its_mu);
    r = its_pending;
    its_pending = nullptr;
  }
  if (!r) {
    std::fprintf(stderr, "%s: opComplete for %s without a request in progress: ignored\n", its_agRccp->getClassName(),
                 cu_format_rsrc_hndl_1(*getResourceHandle()).c_str());
    return;
  }
  r->SimpleResponse(error);
}

bool RMAgRcp::testMonitoringFlag(int attributeId) {
  std::lock_guard<std::mutex> lock(its_mu);
  return its_monitored.count(attributeId) != 0;
}

void RMAgRcp::critRsrcChangedState(rmc_opstate_t from, rmc_opstate_t to) {
  std::fprintf(stderr, "%s: critical resource %s changed from state %d to %d\n", its_agRccp->getClassName(),
               cu_format_rsrc_hndl_1(*getResourceHandle()).c_str(), from, to);
  // Only the owning node speaks for the resource; elsewhere the change is just logged.
  if (isLocal()) reportCritical(to);
}

bool RMAgRcp::isCritical() {
  std::lock_guard<std::mutex> lock(its_mu);
  return its_protection == 1;
}

// A new mode takes effect at once for a resource already running: going from 1 to another mode
// while ONLINE withdraws the critical report, going back to 1 renews it. A state still UNKNOWN is
// not reported; the first setOpState does that.
void RMAgRcp::setProtectionMode(uint32_t mode) {
  rmc_opstate_t state;
  {
    std::lock_guard<std::mutex> lock(its_mu);
    its_protection = mode;
    state = its_opState;
  }
  if (isLocal() && state != RMC_OPSTATE_UNKNOWN) reportCritical(state);
}

// Reservations are counted, so two calls need two unreserve calls before isReserved turns false.
void RMAgRcp::reserve() {
  std::lock_guard<std::mutex> lock(its_mu);
  ++its_reserved;
}

void RMAgRcp::unreserve() {
  std::lock_guard<std::mutex> lock(its_mu);
  // A surplus unreserve is ignored; without the test the counter would drop below zero and swallow
  // a later reservation.
  if (its_reserved > 0) --its_reserved;
}

bool RMAgRcp::isReserved() {
  std::lock_guard<std::mutex> lock(its_mu);
  return its_reserved > 0;
}

rm_attribute_value RMAgRcp::getAttributeValue(int attributeId) {
  return its_agRccp->readAttribute(*getResourceHandle(), attributeId);
}

// Node on which an action should run, with 0 meaning here. An aggregate goes to the group leader.
// A fixed resource goes to its owner while that node is a member; if the owner is not a member,
// the action stays on this node.
uint64_t RMAgRcp::actionTarget() {
  RMRmcpGbl* rmcp = its_agRccp->getRmcpGbl();
  if (!its_fixed) {
    uint64_t leader = its_agRccp->getGroupLeaderNodeId();
    return leader == rmcp->getNodeId() ? 0 : leader;
  }
  if (!isLocal() && rmcp->isMember(its_nodeId)) return its_nodeId;
  return 0;
}

void RMAgRcp::reportDynAttributeValues(const int* ids, unsigned count, RMAgAttrResponse* response) {
  for (unsigned k = 0; ids && k < count; ++k) {
    // The operational state is the one dynamic attribute served here, and only while it is
    // monitored; other ids are passed over. The return below answers a repeated id 0 once.
    if (ids[k] != 0 || !testMonitoringFlag(0)) continue;
    rm_attribute_value v = opStateValue(getOpState());
    if (response) response->AttributeValueResponse(&v, 1);
    else notifyDynamicResourceAttrsModified(&v, 1);
    return;
  }
}

// ---- constituent registrations ----

int RMAgRcp::submitConstituentEvent(unsigned options, const char* expression, RMACEventCallbackV1* cb,
                                    RMACResponseBaseV1* response) {
  const zq_resource_handle_t* h = getResourceHandle();
  char select[160];
  // The selection matches constituents by their aggregate's handle, written as six hex words. With
  // 32-bit words the text has at most 22 + 6*10 + 5 + 1 = 88 characters, so it fits the buffer.
  std::snprintf(select, sizeof select, "AggregateResource == \"0x%x 0x%x 0x%x 0x%x 0x%x 0x%x\"", h->header[0],
                h->header[1], h->word[0], h->word[1], h->word[2], h->word[3]);
  RMACEventRegSelectRequestV1 req(options, its_agRccp->getClassName(), select, nullptr, 0, expression, nullptr, cb);
  RMACSessionV1* session = its_agRccp->getRmcpGbl()->getRMSession();
  // A missing session gives -1, which callers handle like a failed submission.
  return session ? session->submitRequest(&req, response) : -1;
}

int RMAgRcp::cancelConstituentEvent(uint64_t registrationId, RMACResponseBaseV1* response) {
  RMACSessionV1* session = its_agRccp->getRmcpGbl()->getRMSession();
  if (!session) return -1;
  RMACUnregEventRequestV1 req(registrationId);
  return session->submitRequest(&req, response);
}

// Registers for state changes of the constituents, at most once at a time. The lock cannot be held
// during the request, so its_constituentWatching marks a registration under way and keeps a second
// caller out.
void RMAgRcp::watchConstituents() {
  {
    std::lock_guard<std::mutex> lock(its_mu);
    if (its_constituentWatch || its_constituentWatching) return;
    its_constituentWatching = true;
  }
  const zq_resource_handle_t* h = getResourceHandle();
  // No callback: the constituents' states reach every member from their owners.
  RMACRegistrationResponseV1 rsp;
  const mc_reg_rsp_t* reg =
      submitConstituentEvent(0, "OpState != OpState@P", nullptr, &rsp) == 0 ? rsp.getRegistration() : nullptr;
  // Id 0 stands for no registration. It is stored on failure too, so a later call can try again.
  uint64_t id = reg && reg->mc_error.mc_errnum == 0 ? reg->mc_registration_id : 0;
  if (!id) {
    std::fprintf(stderr, "%s: the constituents of %s are not watched: %s\n", its_agRccp->getClassName(),
                 cu_format_rsrc_hndl_1(*h).c_str(),
                 reg && reg->mc_error.mc_error_msg ? reg->mc_error.mc_error_msg : "no answer");
  }
  bool stopped;
  {
    std::lock_guard<std::mutex> lock(its_mu);
    its_constituentWatching = false;
    its_constituentWatch = id;
    // An unwatchConstituents call made during the request found id 0 and cancelled nothing. This
    // second look at the monitoring flag catches that case and cancels the fresh registration.
    stopped = its_monitored.count(0) == 0;
  }
  if (stopped) unwatchConstituents();  // monitoring ended while the registration was made
}

void RMAgRcp::unwatchConstituents() {
  uint64_t id;
  {
    std::lock_guard<std::mutex> lock(its_mu);
    id = its_constituentWatch;
    // Clearing the id under the lock lets only one of two concurrent callers cancel it.
    its_constituentWatch = 0;
  }
  if (!id) return;
  RMACUnregEventResponseV1 rsp;
  cancelConstituentEvent(id, &rsp);  // a registration already gone is no matter
}

// ---- persistent attributes ----

void RMAgRcp::getAttributeValues(RMAttributeValueResponse* response, const int* ids, unsigned count) {
  const RMClassDef* def = its_agRccp->getClassDef();
  auto known = [&](int id) { return id >= 0 && static_cast<uint32_t>(id) < def->persResAttrCount; };
  std::vector<int> asked;
  for (unsigned k = 0; ids && k < count; ++k) {
    if (known(ids[k])) asked.push_back(ids[k]);
  }
  // Known ids are read in one call, and the values are then answered in the order asked. The local
  // object owns the data that the responses point to, so it has to outlive the loop.
  const RMAgValues values = its_agRccp->readAttributes(*getResourceHandle(), asked);
  for (unsigned k = 0; ids && k < count; ++k) {
    if (!known(ids[k])) {
      cu_error_t* e = common(0x10006);
      response->AttributeValueErrorResponse(ids[k], e);
      cu_rel_error_1(e);
      continue;
    }
    if (const rm_attribute_value* v = values.find(ids[k])) response->AttributeValueResponse(v, 1);
  }
  response->ResponseComplete();
}

// Checks every value before changing any: one bad value keeps the whole set from being replicated.
// A valid set is applied through the group leader, and all ids then get the one result of
// replicate.
void RMAgRcp::setAttributeValues(RMAttributeIdResponse* response, const rm_attribute_value* values, unsigned count) {
  const RMClassDef* def = its_agRccp->getClassDef();
  std::vector<cu_error_t*> errors(count, nullptr);
  bool bad = false;
  for (unsigned k = 0; k < count; ++k) {
    int id = values[k].rm_attribute_id;
    // Ids run from 0 to persResAttrCount - 1. The list of invalid attributes is a bitmap with the
    // lowest bit first: id 10 is bit 2 of byte 1.
    if (id < 0 || static_cast<uint32_t>(id) >= def->persResAttrCount) errors[k] = common(0x10006);
    else if (structural(its_agRccp, id) || (def->pInvAttrList && (def->pInvAttrList[id / 8] >> (id % 8)) & 1))
      errors[k] = common(0x10005);
    bad = bad || errors[k];
  }
  if (!bad && count) {
    try {
      validateSetResourceParms(values, errors.data(), count);
    } catch (const std::exception& e) {
      // An exception from the class's validation fails each value that has no error of its own
      // yet.
      for (auto& er : errors) er = er ? er : qopl_rmf::RMMapExceptionToError(e);
    }
    for (auto* er : errors) bad = bad || er;
  }
  if (!bad && count) {
    uint64_t leader = its_agRccp->getGroupLeaderNodeId();
    if (leader && leader != its_agRccp->getRmcpGbl()->getNodeId()) {
      // All error slots are null at this point, so the early return leaves nothing to release. The
      // leader receives the request anew and completes it.
      return response->RedirectResponse(leader);
    }
    RMAgChange change;
    change.kind = RMAgChange::CHG;
    change.items.push_back({*getResourceHandle(), RMAgValues(values, count)});
    // A set on an aggregate also covers its constituents within the same change: with three
    // constituents, the change carries four items, each with its own copy of the values.
    if (isAggregate()) {
      for (RMAgRcp* c : its_agRccp->constituentsOf(*getResourceHandle()))
        change.items.push_back({*c->getResourceHandle(), RMAgValues(values, count)});
    }
    cu_error_t* err = its_agRccp->getVerUpd()->replicate(change);
    for (unsigned k = 0; k < count; ++k) response->AttributeIdResponse(values[k].rm_attribute_id, err);
    if (err) cu_rel_error_1(err);
  } else {
    for (unsigned k = 0; k < count; ++k) response->AttributeIdResponse(values[k].rm_attribute_id, errors[k]);
  }
  for (auto* er : errors) {
    if (er) cu_rel_error_1(er);
  }
  response->ResponseComplete();
}

// ---- commands ----

RMAgRcp* RMAgRcp::commandTarget(const char* nodeName, uint64_t* redirect) {
  *redirect = 0;
  // A fixed resource runs its commands on its own node only, so the caller is redirected there.
  if (its_fixed) {
    if (isLocal()) return this;
    *redirect = its_nodeId;
    return nullptr;
  }
  std::vector<RMAgRcp*> parts = its_agRccp->constituentsOf(*getResourceHandle());
  for (RMAgRcp* c : parts) {
    // For an aggregate, a constituent on this node is preferred and saves the redirect.
    if (c->isLocal()) return c;
  }
  // A command for a named node was delivered to that node: without a constituent here there
  // is nothing to run.
  if (nodeName && *nodeName) return nullptr;
  // With no local constituent the first one's node is chosen. If there are none at all, redirect
  // stays 0 and the callers answer with an unknown handle error.
  if (!parts.empty()) *redirect = parts.front()->getNodeId();
  return nullptr;
}

// Starts one operation and leaves the answer to opComplete. A resource has one request slot, so a
// second command is refused while the first is open.
void RMAgRcp::command(Command c, RMSimpleResponse* response, const zq_structured_data_t* options) {
  {
    std::lock_guard<std::mutex> lock(its_mu);
    if (its_pending) {
      cu_error_t* e = plain(qopl_rmf::RM_COMMON_BAD_VALUE, "A request is already in progress for the resource.");
      response->SimpleResponse(e);
      cu_rel_error_1(e);
      return;
    }
    // The slot is filled before the operation starts, because opComplete may be called before
    // doOnline returns and would otherwise find no request.
    its_pending = response;
  }
  try {
    if (c == ONLINE) {
      // The online request's options: element 1 lists the supporting resources.
      std::vector<zq_resource_handle_t> supporters;
      if (options && options->count >= 2 && options->elems[1].data_type == ZQ_RSRC_HANDLE_PTR_ARRAY &&
          options->elems[1].value.ptr_array) {
        const zq_array_t* a = options->elems[1].value.ptr_array;
        for (uint32_t k = 0; k < a->count; ++k) {
          if (a->elems[k].ptr_rsrc_handle) supporters.push_back(*a->elems[k].ptr_rsrc_handle);
        }
      }
      // Supporters named in the request take precedence; only an empty list is filled in by
      // derivation. If that finds none either, doOnline gets a null pointer and count 0.
      if (supporters.empty()) supporters = deriveSupporters();
      doOnline(supporters.empty() ? nullptr : supporters.data(), static_cast<unsigned>(supporters.size()));
    } else if (c == OFFLINE) {
      doOffline();
    } else {
      doReset();
    }
  } catch (const std::exception& e) {
    cu_error_t* err = qopl_rmf::RMMapExceptionToError(e);
    std::lock_guard<std::mutex> lock(its_mu);
    // The operation may have called opComplete before it threw. The slot is then empty and no
    // second answer is given.
    RMSimpleResponse* r = its_pending;
    its_pending = nullptr;
    if (r) r->SimpleResponse(err);
    cu_rel_error_1(err);
  }
}

// Redirect is tested before target, since commandTarget returns null in both the redirect and the
// not found case. For an aggregate, target is the constituent, whose own request slot is used.
void RMAgRcp::online(RMSimpleResponse* response, const char* nodeName, const zq_structured_data_t* options) {
  uint64_t redirect = 0;
  RMAgRcp* target = commandTarget(nodeName, &redirect);
  if (redirect) return response->RedirectResponse(redirect);
  if (!target) {
    cu_error_t* e = common(qopl_rmf::RM_COMMON_UNKNOWN_HANDLE);
    response->SimpleResponse(e);
    cu_rel_error_1(e);
    return;
  }
  target->command(ONLINE, response, options);
}

void RMAgRcp::offline(RMSimpleResponse* response, unsigned, const zq_structured_data_t* options) {
  uint64_t redirect = 0;
  RMAgRcp* target = commandTarget(nullptr, &redirect);
  if (redirect) return response->RedirectResponse(redirect);
  if (!target) {
    cu_error_t* e = common(qopl_rmf::RM_COMMON_UNKNOWN_HANDLE);
    response->SimpleResponse(e);
    cu_rel_error_1(e);
    return;
  }
  target->command(OFFLINE, response, options);
}

void RMAgRcp::reset(RMSimpleResponse* response, const zq_structured_data_t* options) {
  uint64_t redirect = 0;
  RMAgRcp* target = commandTarget(nullptr, &redirect);
  if (redirect) return response->RedirectResponse(redirect);
  if (!target) {
    cu_error_t* e = common(qopl_rmf::RM_COMMON_UNKNOWN_HANDLE);
    response->SimpleResponse(e);
    cu_rel_error_1(e);
    return;
  }
  target->command(RESET, response, options);
}

}  // namespace qopl_rmf2v
