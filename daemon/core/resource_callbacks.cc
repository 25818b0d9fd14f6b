// The common frame of the event callbacks of automated resources (first-event accounting,
// detaching, errors), the reading of an event's values, and the resource callbacks: events on
// one resource registered by its handle.
#include <cstring>
#include <utility>

#include "daemon/core/droma.h"
#include "daemon/core/droma_trace.h"
#include "daemon/core/engine_queue.h"
#include "daemon/core/event_callbacks.h"
#include "daemon/core/messages.h"
#include "daemon/core/node.h"
#include "daemon/core/resource.h"
#include "daemon/core/root.h"
#include "daemon/core/versions.h"

namespace {

constexpr int32_t kNotSupportedHere = 0x40015;  // the attribute is not supported by the resource
// The resource's node is down: RMC keeps the registration and reports the resource when its node
// serves it again. Handle validation accepts such a resource; its events count it offline.
constexpr int32_t kNodeOffline = 0x40011;
// The largest values the state types hold (their enumerators' range): larger ones are ignored.
constexpr uint32_t kOpStateLimit = 255, kMoveStateLimit = 1023;

const char* text(const char* s) { return s ? s : ""; }

// A value of the expected type, else absent (traced).
bool typed(const mc_attribute_t& a, zq_data_type_t want1, zq_data_type_t want2 = ZQ_NONE) {
  if (a.mc_at_dtype == want1 || (want2 != ZQ_NONE && a.mc_at_dtype == want2)) return true;
  droma_trace(TR_INFO, 1, 1701, "event attribute %s of type %d ignored", text(a.mc_at_name),
              static_cast<int>(a.mc_at_dtype));
  return false;
}

bool number32(const mc_attribute_t& a, uint32_t* out) {
  if (!typed(a, ZQ_UINT32, ZQ_INT32)) return false;
  *out = a.mc_at_value.val_uint32;
  return true;
}

const zq_array_t* ids64(const mc_attribute_t& a) {
  if (!typed(a, ZQ_UINT64_ARRAY)) return nullptr;
  return a.mc_at_value.ptr_array;
}

void readMoveState(const mc_attribute_t& a, ResourceEvent& v) {
  if (!typed(a, ZQ_SD_PTR) || a.mc_at_value.ptr_sd == nullptr) return;
  const zq_structured_data_t* sd = a.mc_at_value.ptr_sd;
  if (sd->count < 1 || (sd->elems[0].data_type != ZQ_UINT32 && sd->elems[0].data_type != ZQ_INT32)) {
    droma_trace(TR_INFO, 1, 1702, "event attribute MoveState without a state ignored");
    return;
  }
  const uint32_t state = sd->elems[0].value.val_uint32;
  if (state > kMoveStateLimit) {
    droma_trace(TR_INFO, 1, 1706, "event attribute MoveState %u out of range ignored", state);
    return;
  }
  v.hasMoveState = true;
  v.moveState = static_cast<zq_movestate_t>(state);
  if (sd->count >= 2 && sd->elems[1].data_type == ZQ_UINT64_ARRAY) v.moveFrom = sd->elems[1].value.ptr_array;
}

// The count of node ids given (0 when absent).
uint32_t countOf(const zq_array_t* ids) { return ids != nullptr ? ids->count : 0; }

}  // namespace

ResourceEvent readResourceEvent(const mc_event_2_t& ev) {
  ResourceEvent v;
  v.changeEvent = ev.mc_event_flags == 0;
  for (uint32_t i = 0; ev.mc_attrs != nullptr && i < ev.mc_attr_count; ++i) {
    const mc_attribute_t& a = ev.mc_attrs[i];
    const char* n = text(a.mc_at_name);
    if (std::strcmp(n, "OpState") == 0) {
      if (number32(a, &v.opState)) {
        v.hasOpState = v.opState <= kOpStateLimit;
        if (!v.hasOpState) droma_trace(TR_INFO, 1, 1707, "event attribute OpState %u out of range ignored", v.opState);
      }
    } else if (std::strcmp(n, "Name") == 0) {
      if (typed(a, ZQ_CHAR_PTR)) v.name = a.mc_at_value.ptr_char;
    } else if (std::strcmp(n, "NodeIDs") == 0) {
      v.nodeIds = ids64(a);
    } else if (std::strcmp(n, "ResourceType") == 0) {
      v.hasType = number32(a, &v.type);
    } else if (std::strcmp(n, "AggregateResource") == 0) {
      if (typed(a, ZQ_RSRC_HANDLE_PTR)) v.aggregate = a.mc_at_value.ptr_rsrc_handle;
    } else if (std::strcmp(n, "StartCommandTimeout") == 0) {
      number32(a, &v.startTO);
    } else if (std::strcmp(n, "StopCommandTimeout") == 0) {
      number32(a, &v.stopTO);
    } else if (std::strcmp(n, "MonitorCommandPeriod") == 0) {
      number32(a, &v.periodTO);
    } else if (std::strcmp(n, "MonitorCommandTimeout") == 0) {
      number32(a, &v.monitorTO);
    } else if (std::strcmp(n, "MoveState") == 0) {
      readMoveState(a, v);
    } else if (std::strcmp(n, "OpQuorumState") == 0) {
      v.hasOpQuorumState = number32(a, &v.opQuorumState);
    } else if (std::strcmp(n, "HealthState") == 0) {
      v.hasHealthState = number32(a, &v.healthState);
    } else if (std::strcmp(n, "ConfigChanged") == 0) {
      v.configChanged = true;
    }
  }
  return v;
}

bool isAggregateHandle(const zq_resource_handle_t* h) {
  // The header word: not 0, and neither half that of the invalid handle.
  return h != nullptr && (h->header[0] != 0 || h->header[1] != 0) && h->header[0] != 0x3fff && h->header[1] != 0xffff;
}

// ---- the common frame ----

int DromaEventCallback::handleCallback(RMACResponseBaseV1* response) {
  auto* events = dynamic_cast<RMACEventResponseV1*>(response);
  const mc_event_2_t* ev = events != nullptr ? events->getEvent() : getEvent();
  if (ev == nullptr) return 0;
  std::lock_guard<std::mutex> delivery(its_Delivery);
  if (ev->mc_error.mc_errnum != 0) its_EventErrnum.store(ev->mc_error.mc_errnum);
  // A detached callback only takes part in its registrar's wait.
  bool account = its_Detached || handle(*ev);
  if (account) accountFirstEvent();
  return 0;
}

void DromaEventCallback::accountFirstEvent() {
  pCond->lock();
  const bool first = firstTime != NOT_FIRST_TIME;
  const bool waitedFor = first && firstTime != FIRST_TIME_NO_SIGNAL;
  if (waitedFor) --pCond->count(0);
  firstTime = NOT_FIRST_TIME;
  pCond->signal();
  pCond->unlock();
  if (!its_Detached) afterEvent(first, waitedFor);
}

void DromaEventCallback::doNotSignal() {
  if (firstTime != NOT_FIRST_TIME) firstTime = FIRST_TIME_NO_SIGNAL;
}

void DromaEventCallback::detach() {
  std::lock_guard<std::mutex> delivery(its_Delivery);
  its_Detached = true;
}

cu_error_t* DromaEventCallback::copyError() {
  std::lock_guard<std::mutex> delivery(its_Delivery);
  return pError.get() != nullptr ? cu_dup_error_1(pError.get()) : nullptr;
}

bool DromaEventCallback::hasError() {
  std::lock_guard<std::mutex> delivery(its_Delivery);
  return pError.get() != nullptr;
}

// ---- resource callbacks ----

bool RsrcCallback::handle(const mc_event_2_t& ev) {
  if (pRsrc->isDeleted()) {
    // The resource goes at its next release: the event is only accounted.
    droma_trace(TR_INFO, 2, 1705, "RsrcCallback: event for %s ignored, the resource is being deleted",
                text(pRsrc->getName(true)));
    return true;
  }
  const bool wasValid = ResBase::isValid(pRsrc);
  if (ev.mc_error.mc_errnum == kNodeOffline) {
    onNodeOffline();
  } else if (ev.mc_error.mc_errnum != 0) {
    onError(ev);
  } else if (!onEvent(ev, readResourceEvent(ev))) {
    return false;
  }
  its_MadeKnown = !wasValid && ResBase::isValid(pRsrc);
  if (pError.get() != nullptr) pRsrc->setError(cu_dup_error_1(pError.get()));
  return true;
}

void RsrcCallback::onNodeOffline() { pRsrc->setAwait(true); }

void RsrcCallback::afterEvent(bool first, bool waitedFor) {
  if (first) {
    if (countsForVerify() && pRsrc->getDROMA() != nullptr) pRsrc->getDROMA()->decVerifyCnt();
    pRsrc->setAwait(true);
  }
  // A resource made known by an event that no registrar waits for (a first event after its
  // wait ended, a change that brings the name a "node offline" answer lacked) is taken on now:
  // nothing else would look at it again.
  if (std::exchange(its_MadeKnown, false) && !waitedFor && pRsrc->getDROMA() != nullptr)
    pRsrc->getDROMA()->scheduleLateTakeOn();
}

void RsrcCallback::errorEvent(const mc_event_2_t& ev, bool report) {
  if (report) {
    setError(pkgError(22, 22, "RsrcCallback::handleCallback", __LINE__, __FILE__, nullptr,
                      text(ev.mc_error.mc_error_msg)));
  } else {
    droma_trace(TR_INFO, 1, 1703, "event error 0x%x of %s not reported below 1.2.0.0: %s",
                static_cast<unsigned>(ev.mc_error.mc_errnum), text(pRsrc->getName(true)),
                text(ev.mc_error.mc_error_msg));
  }
}

bool RsrcOpStateCbk::onEvent(const mc_event_2_t& ev, const ResourceEvent& v) {
  const uint32_t flags = ev.mc_event_flags;
  const bool wasUnserved = pRsrc->isUnserved();
  // The first values of a resource not known yet count as its first event, whatever the flags.
  const bool first = flags != 0 || wasUnserved;
  // A fixed resource whose first values do not name its node (its node's resource manager is only
  // starting) is not known yet: it waits for the event that names it.
  const bool withoutNode = first && v.nodeIds == nullptr && pRsrc->getNode() == nullptr &&
                           (v.hasType ? static_cast<int32_t>(v.type) : pRsrc->getType()) == RMC_TYPE_FIXED;
  pRsrc->setUnserved(withoutNode);
  pRsrc->setValid(!withoutNode, false);
  // OpState and Name in the order the event gives them.
  for (uint32_t i = 0; ev.mc_attrs != nullptr && i < ev.mc_attr_count; ++i) {
    const char* n = text(ev.mc_attrs[i].mc_at_name);
    if (std::strcmp(n, "OpState") == 0 && v.hasOpState) {
      pRsrc->setState(static_cast<rmc_opstate_t>(v.opState), v.changeEvent);
      pRsrc->setOpStateIsInitial(false, false);
    } else if (std::strcmp(n, "Name") == 0 && v.name != nullptr) {
      pRsrc->setName(v.name);
    }
  }
  pRsrc->initTimeoutValues(v.startTO, v.periodTO, v.monitorTO, v.stopTO, v.stopTO);
  if (flags & (MC_EVENT_UNASSIGN | MC_EVENT_UNASSIGN_UNDEF)) {
    pRsrc->RMCUpd(CHG_DELETE);
    return false;
  }
  if (!first) return true;
  if (v.hasType) pRsrc->setType(static_cast<int32_t>(v.type));
  if (withoutNode) {
    droma_trace(TR_INFO, 1, 1710, "RsrcOpStateCbk: fixed %s without its node yet, placed when an event names it",
                text(pRsrc->getName(true)));
    pRsrc->setAwait(true);
    return true;
  }
  int32_t type = pRsrc->getType();
  if (type == RMC_TYPE_FIXED) {
    placeFixed(v);
  } else if (type != RMC_TYPE_FLOATING && type != RMC_TYPE_CONCURRENT) {
    setError(pkgError(106, 57, "RsrcOpStateCbk::handleCallback", __LINE__, __FILE__, nullptr, static_cast<int>(v.type)));
  }
  // Known now after the registration took it for a resource not known yet: taken on.
  if (wasUnserved && pRsrc->getDROMA() != nullptr) pRsrc->getDROMA()->scheduleLateTakeOn();
  return true;
}

void RsrcOpStateCbk::placeFixed(const ResourceEvent& v) {
  uint32_t count = countOf(v.nodeIds);
  if (count > 1) {
    setError(pkgError(109, 60, "RsrcOpStateCbk::handleCallback", __LINE__, __FILE__, nullptr, static_cast<int>(count)));
    return;
  }
  uint64_t id = count == 1 ? v.nodeIds->elems[0].val_uint64 : 0;
  bool found = false;
  for (ResBase* o :
       count == 1 && pRsrc->getDROMA() != nullptr ? pRsrc->getDROMA()->snapshot(LISTNODE) : std::vector<ResBase*>()) {
    auto* node = static_cast<Node*>(o);
    if (node->getNodeID() != id) continue;
    node->addResource(pRsrc);
    pRsrc->setNode(node);
    found = true;
  }
  if (!found) {
    setError(pkgError(107, 58, "RsrcOpStateCbk::handleCallback", __LINE__, __FILE__, nullptr));
    return;
  }
  pRsrc->setHasInfo(true);
  ObjList trees;
  pRsrc->getTrees(trees, nullptr);
  informTrees(pRsrc->context(), trees);
  if (!isAggregateHandle(v.aggregate) || pRsrc->getDROMA() == nullptr) return;
  auto* aggregate = static_cast<Resource*>(pRsrc->getDROMA()->findRsrcByRH(LISTMGDRSRC, v.aggregate));
  // An aggregate not known yet is made by its own registration, which reports its type; the
  // search for its constituents then finds this one. No stand-in is made for it here: one
  // without registrations would be taken for the aggregate (fixed, on no node) by its definition.
  if (aggregate == nullptr) return;
  Aggregate::modifyConstituents(aggregate, pRsrc, Aggregate::ADD);
  pRsrc->setAggregate(aggregate);
}

void RsrcOpStateCbk::onNodeOffline() {
  if (!DROMA::isAFixedRsrc(pRsrc->getRsrcHndl())) {
    // A floating or concurrent resource is served by another node: the node asked went down
    // before the domain learnt it. Not known yet: its type and values follow from there.
    droma_trace(TR_INFO, 1, 1709, "RsrcOpStateCbk: %s not served yet, its values follow",
                text(pRsrc->getName(true)));
    pRsrc->setUnserved(true);
    pRsrc->setValid(false, false);
    pRsrc->setAwait(true);
    return;
  }
  droma_trace(TR_INFO, 1, 1708, "RsrcOpStateCbk: the node of %s is down, the resource is offline",
              text(pRsrc->getName(true)));
  pRsrc->setValid(true, false);
  pRsrc->setState(RMC_OPSTATE_OFFLINE);
  pRsrc->setOpStateIsInitial(false, false);
  pRsrc->setAwait(true);
}

void RsrcOpStateCbk::onError(const mc_event_2_t& ev) {
  pRsrc->setValid(false, false);
  pRsrc->setAwait(true);
  errorEvent(ev, true);
}

bool RsrcMoveStateCbk::onEvent(const mc_event_2_t&, const ResourceEvent& v) {
  pRsrc->setValid(true, false);
  if (v.hasMoveState) {
    zq_array_t* from = v.moveFrom != nullptr && v.moveFrom->count > 0 ? const_cast<zq_array_t*>(v.moveFrom) : nullptr;
    pRsrc->setMoveFromNodes(from);
    pRsrc->setMoveState(v.moveState, true);
  }
  return true;
}

void RsrcMoveStateCbk::onError(const mc_event_2_t& ev) {
  pRsrc->setValid(false, false);
  pRsrc->setAwait(true);
  errorEvent(ev, DROMA::codeEnabled(pRsrc->context(), DROMA_1_2_0_0));
}

bool RsrcOpQuorumStateCbk::onEvent(const mc_event_2_t&, const ResourceEvent& v) {
  if (v.hasOpQuorumState) pRsrc->setOpQuorumState(v.opQuorumState, true);
  if (v.name != nullptr) pRsrc->setName(v.name);
  return true;
}

void RsrcOptionalStateCbk::onError(const mc_event_2_t& ev) {
  pRsrc->setAwait(true);
  if (ev.mc_error.mc_errnum == kNotSupportedHere) return errorEvent(ev, false);
  bool report = DROMA::codeEnabled(pRsrc->context(), DROMA_1_2_0_0);
  if (report) pRsrc->setValid(false, false);
  errorEvent(ev, report);
}

bool RsrcHealthStateCbk::onEvent(const mc_event_2_t&, const ResourceEvent& v) {
  if (v.hasHealthState) pRsrc->setHealthState(v.healthState, true);
  if (v.name != nullptr) pRsrc->setName(v.name);
  return true;
}


bool RsrcConfigChgCbk::onEvent(const mc_event_2_t& ev, const ResourceEvent& v) {
  pRsrc->setValid(true, false);
  uint32_t flags = ev.mc_event_flags;
  if (v.configChanged) droma_trace(TR_INFO, 2, 1704, "RsrcConfigChgCbk: ConfigChanged of %s", text(pRsrc->getName(true)));
  if (v.name != nullptr && flags == 0) {
    const char* current = pRsrc->getName(true);
    if (current == nullptr || std::strcmp(current, v.name) != 0) pRsrc->RMCUpd(CHG_REPLACE, v.name);
  }
  if (v.nodeIds != nullptr) pRsrc->setNodeList(const_cast<zq_array_t*>(v.nodeIds));
  pRsrc->initTimeoutValues(v.startTO, v.periodTO, v.monitorTO, v.stopTO, v.stopTO);
  bool assigned = flags != 0 && (flags & (MC_EVENT_UNASSIGN | MC_EVENT_UNASSIGN_UNDEF)) == 0;
  if (assigned && static_cast<uint32_t>(pRsrc->getType()) > RMC_TYPE_CONCURRENT) {
    setError(pkgError(106, 57, "RsrcConfigChgCbk::handleCallback", __LINE__, __FILE__, nullptr, static_cast<int>(v.type)));
  }
  return true;
}

void RsrcConfigChgCbk::onError(const mc_event_2_t& ev) {
  pRsrc->setAwait(true);
  if (ev.mc_error.mc_errnum == kNotSupportedHere) return;
  pRsrc->setValid(false, false);
  errorEvent(ev, true);
}
