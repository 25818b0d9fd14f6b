/*
 * Turns the answers and events of the start-up registrations into daemon state. processResponse
 * settles a registration itself, and the handleCallback methods take the events that follow; both
 * report to the registrar through a shared condition bundle, which is changed under its lock. Node
 * events pass from handleCallback through handleEvent to nodeReported, which makes or refreshes a
 * Node and registers it with the group, while quorum events go straight to the DROMA singleton.
 * The effects of an event, or its error, are stored before accountFirstEvent wakes the registrar,
 * so what the first event brought is in place when the wait ends.
 */
#include "daemon/core/startup_callbacks.h"

#include <cstring>
#include <string>

#include "daemon/core/daemon_context.h"
#include "daemon/core/droma.h"
#include "daemon/core/droma_trace.h"
#include "daemon/core/engine_queue.h"
#include "daemon/core/equivalency.h"
#include "daemon/core/membership.h"
#include "daemon/core/messages.h"
#include "daemon/core/node.h"
#include "daemon/core/worker.h"

namespace {

constexpr int32_t kConfigManagerGone = 0x40004;

// A null pointer for a %s conversion is undefined behaviour, so a missing message becomes empty
// text.
const char* text(const char* s) { return s ? s : ""; }

// The values an event reports; a missing one (or one of an unexpected type) stays unset.
struct EventValues {
  // Borrowed from the event's attributes, like the two arrays below: usable only while the event
  // itself exists.
  const char* name = nullptr;
  const zq_array_t* nodeList = nullptr;  // unsigned 32-bit: the first is the node number
  const zq_array_t* nodeIds = nullptr;   // unsigned 64-bit
  bool hasOpState = false;
  uint32_t opState = 2147483647;
};

// The type of an attribute is checked before its value is read, because reading the wrong union
// member would take a number for a pointer.
EventValues readEvent(const mc_event_2_t& ev) {
  EventValues v;
  const mc_attribute_t* a = findAttribute(ev.mc_attrs, ev.mc_attr_count, "Name");
  if (a != nullptr && a->mc_at_dtype == ZQ_CHAR_PTR) v.name = a->mc_at_value.ptr_char;
  a = findAttribute(ev.mc_attrs, ev.mc_attr_count, "NodeList");
  if (a != nullptr && a->mc_at_dtype == ZQ_UINT32_ARRAY && a->mc_at_value.ptr_array != nullptr) {
    v.nodeList = a->mc_at_value.ptr_array;
  }
  a = findAttribute(ev.mc_attrs, ev.mc_attr_count, "NodeIDs");
  if (a != nullptr && a->mc_at_dtype == ZQ_UINT64_ARRAY && a->mc_at_value.ptr_array != nullptr) {
    v.nodeIds = a->mc_at_value.ptr_array;
  }
  a = findAttribute(ev.mc_attrs, ev.mc_attr_count, "OpState");
  v.hasOpState = a != nullptr && readNumber32(*a, &v.opState);
  return v;
}

// A NodeList can be present and still empty, so the count is tested before the first element is
// read. On false, *number keeps the caller's value.
bool nodeNumberOf(const EventValues& v, unsigned int* number) {
  if (v.nodeList == nullptr || v.nodeList->count == 0) return false;
  *number = v.nodeList->elems[0].val_uint32;
  return true;
}

}  // namespace

// A name a"b gives Name=="a\"b", and a null name gives Name=="". The backslash needs its own
// escape: a name ending in one would otherwise swallow the closing quote.
std::string peerDomainSelect(const char* clusterName) {
  std::string s = "Name==\"";
  for (const char* p = clusterName ? clusterName : ""; *p; ++p) {
    if (*p == '"' || *p == '\\') s += '\\';
    s += *p;
  }
  return s + "\"";
}

void accountFirstEvent(ConditionBundle& cond, first_time_t& firstTime) {
  if (firstTime == NOT_FIRST_TIME) return;
  cond.lock();
  // FIRST_TIME_NO_SIGNAL skips just this countdown; the signal below is still sent and the state
  // still moves to NOT_FIRST_TIME.
  if (firstTime != FIRST_TIME_NO_SIGNAL) --cond.count(0);
  firstTime = NOT_FIRST_TIME;
  cond.signal();
  cond.unlock();
}

// ---- registration response ----

EvntRgstrResp::EvntRgstrResp(DROMA* droma, BundlePtr cond) : pDROMA(droma), pCond(std::move(cond)) {
  droma_trace(TR_INFO, 3, 537, "EvntRgstrResp::EvntRgstrResp() %p", static_cast<void*>(this));
}

EvntRgstrResp::~EvntRgstrResp() {
  droma_trace(TR_INFO, 3, 538, "EvntRgstrResp::~EvntRgstrResp() %p", static_cast<void*>(this));
}

int EvntRgstrResp::processResponse() {
  const mc_reg_rsp_t* r = getRegistration(0);
  // A response without a registration counts as refused with -1. So r may be null in the refusal
  // branch, but not in the other one.
  int32_t errnum = r != nullptr ? r->mc_error.mc_errnum : -1;
  droma_trace(TR_INFO, 2, 539, "EvntRgstrResp::processResponse() %p result 0x%x", static_cast<void*>(this),
              static_cast<unsigned>(errnum));
  // The refusal count and the answer change under one hold of the lock, so a registrar woken by
  // the answer sees both together.
  pCond->lock();
  if (errnum != 0) {
    // The refusal is recorded: the registrar ends its wait at once.
    ++pCond->count(BUNDLE_REFUSED);
    if (pDROMA != nullptr) pDROMA->decVerifyCnt();
    droma_trace(TR_INFO, 1, 540, "EvntRgstrResp: registration refused 0x%x: %s", static_cast<unsigned>(errnum),
                r ? text(r->mc_error.mc_error_msg) : "no answer");
    noteAnswer(0, errnum);
    pCond->answer(0);
    droma_trace(TR_INFO, 1, 542, "EvntRgstrResp: bundle %p", static_cast<void*>(pCond.get()));
  } else {
    // Set on success alone; after a refusal getRegID() still returns 0.
    id = r->mc_registration_id;
    noteAnswer(id);
    pCond->answer(0);
    droma_trace(TR_INFO, 1, 541, "EvntRgstrResp: registration %llu, bundle %p", static_cast<unsigned long long>(id),
                static_cast<void*>(pCond.get()));
    droma_trace(TR_INFO, 2, 543, "EvntRgstrResp::processResponse() done");
  }
  pCond->unlock();
  return 0;
}

// ---- nodes ----

NodeRgstrSlctCbk::NodeRgstrSlctCbk(DROMA* droma, DROMASubscriber* subscriber, Equivalency* equ, BundlePtr cond)
    : pItsDROMA(droma), pItsGSSub(subscriber), pItsEquiv(equ), pCond(std::move(cond)) {}

int NodeRgstrSlctCbk::handleCallback(RMACResponseBaseV1* response) {
  auto* events = dynamic_cast<RMACEventResponseV1*>(response);
  const mc_event_2_t* ev = events != nullptr ? events->getEvent() : getEvent();
  // Without an event nothing is accounted, so firstTime stays as it is for the next call.
  if (ev == nullptr) return 0;
  if (ev->mc_error.mc_errnum != 0) {
    pError.set(pkgError(22, 22, "NodeRgstrSlctCbk::handleCallback", __LINE__, __FILE__, nullptr,
                        text(ev->mc_error.mc_error_msg)));
  } else {
    handleEvent(*ev);
  }
  // Error events get here too: a registration whose first event is an error still releases its
  // registrar, which can then read the error.
  accountFirstEvent(*pCond, firstTime);
  return 0;
}

void NodeRgstrSlctCbk::handleEvent(const mc_event_2_t& ev) {
  // Null for a node not seen before. The flag tests below are independent of each other, so one
  // event can take several of the branches.
  auto* node = static_cast<Node*>(pItsDROMA->findRsrcByRH(LISTNODE, &ev.mc_rsrc_hndl));
  EventValues v = readEvent(ev);
  uint32_t flags = ev.mc_event_flags;
  // An offline report of a known node that is not excluded: the engine is told again.
  auto includeAgain = [&] {
    if (node != nullptr && v.hasOpState && v.opState == RMC_OPSTATE_OFFLINE && !node->getExcluded() &&
        pItsDROMA->context().engineQueue != nullptr) {
      auto* work = new ResWork(node, INCLUDE_NODE, 0);
      work->parm3 = 1;  // force
      droma_trace(TR_INFO, 1, 1401, "NodeRgstrSlctCbk: node %u offline: forced INCLUDE_NODE", node->getNodeNum());
      pItsDROMA->context().engineQueue->enqueue(work, false);
    }
  };
  if (flags == 0) includeAgain();
  if (flags & MC_EVENT_IMMED_EVAL) {
    // Runs before nodeReported with the node looked up at the top, so a node made by this very
    // event is not queued for a forced include here.
    if (node != nullptr) includeAgain();
    nodeReported(ev, node);
  }
  if (flags & MC_EVENT_UNASSIGN_UNDEF) {
    // The total follows the assignment events and not the Node objects: it goes down even if no
    // Node is found for the reported number.
    pItsDROMA->minusTotalNodeCnt();
    postStatus(pItsDROMA);
    unsigned int number = 0;
    Node* gone = nodeNumberOf(v, &number) ? pItsDROMA->nodeNum2nodeObj(number) : nullptr;
    if (gone != nullptr) gone->RMCUpd(CHG_DELETE);
  }
  // Traced only; the total goes up with MC_EVENT_ASSIGN_NEW_RESOURCE.
  if (flags & MC_EVENT_ASSIGN_RESOURCE) droma_trace(TR_INFO, 1, 1402, "NodeRgstrSlctCbk: node assigned");
  if (flags & MC_EVENT_ASSIGN_NEW_RESOURCE) {
    pItsDROMA->plusTotalNodeCnt();
    postStatus(pItsDROMA);
  }
}

void NodeRgstrSlctCbk::nodeReported(const mc_event_2_t& ev, Node* node) {
  EventValues v = readEvent(ev);
  unsigned int number = 0;
  if (node == nullptr) {
    // The number is what the node is registered under further down, so no Node is made without it.
    // A missing name or id is tolerated, the id then being 0.
    if (!nodeNumberOf(v, &number)) {
      droma_trace(TR_ERRORS, 1, 1403, "NodeRgstrSlctCbk: node %s reported without NodeList: no node made",
                  rhText(&ev.mc_rsrc_hndl).c_str());
      return;
    }
    unsigned long long id = v.nodeIds != nullptr && v.nodeIds->count > 0 ? v.nodeIds->elems[0].val_uint64 : 0;
    // A value outside the states RMC knows counts as unknown.
    bool known = v.hasOpState && v.opState <= RMC_OPSTATE_ONLINE_MANUAL;
    auto state = known ? static_cast<rmc_opstate_t>(v.opState) : RMC_OPSTATE_UNKNOWN;
    node = new Node(pItsDROMA, v.name, number, id, &ev.mc_rsrc_hndl, nullptr, state);
    node->RMCUpd(CHG_ADD);
    // Takes the last element of LISTNODE as the new node's own, so nothing may be appended to that
    // list between the add and this line.
    node->setpElmt(pItsDROMA->lastElmt(LISTNODE));
  }
  node->setValid(true, false);
  int count = pItsDROMA->getCount(LISTNODE);
  if (Membership* group = pItsDROMA->membership()) group->registerMember(node, node->getNodeNum());
  HostMembership* hosts = pItsDROMA->context().hostMembership;
  int membership = hosts != nullptr ? hosts->registerNode(node, node->getNodeNum()) : 0;
  // 1 makes the node join and 2 makes it leave; other results, including the 0 used when there is
  // no host membership, change nothing.
  if (membership == 1) {
    node->upRef(false, false);
    node->nodeJoin();
  } else if (membership == 2) {
    node->nodeLeave();
  }
  // Unlike the add above, this one names the equivalency and also runs for nodes that were already
  // known.
  node->RMCUpd(CHG_ADD, pItsEquiv);
  // With a total of 3, the report that finds three nodes in LISTNODE makes this call. Refreshing a
  // known node leaves the count alone, so later reports can make it again.
  if (count == pItsDROMA->getTotalNodeCnt()) pItsDROMA->stopCFGSDT();
}

void NodeRgstrSlctCbk::createLocalRsrc(const zq_resource_handle_t*, unsigned) {
  auto* equ = new Equivalency(pItsDROMA, nullptr, "defaultNodeList", "NRV.PeerNode", nullptr, ANY, 1, nullptr, nullptr);
  pItsDROMA->setDefaultEqu(equ);
  equ->setDROMAObj(true);
}

// ---- peer domain ----

int PeerDomainRgstrCbk::handleCallback(RMACResponseBaseV1* response) {
  auto* events = dynamic_cast<RMACEventResponseV1*>(response);
  const mc_event_2_t* ev = events != nullptr ? events->getEvent() : getEvent();
  if (ev == nullptr) return 0;
  if (ev->mc_error.mc_errnum != 0) {
    pError.set(pkgError(22, 22, "PeerDomainRgstrCbk::handleCallback", __LINE__, __FILE__, nullptr,
                        text(ev->mc_error.mc_error_msg)));
    if (ev->mc_error.mc_errnum & kConfigManagerGone) {
      droma_trace(TR_ERRORS, 1, 1404,
                  "PeerDomainRgstrCbk: the configuration resource manager is gone; the daemon needs to restart");
      die(pItsDROMA, 7, __LINE__, __FILE__);
    }
  } else {
    const mc_attribute_t* name = findAttribute(ev->mc_attrs, ev->mc_attr_count, "Name");
    if (name != nullptr && name->mc_at_dtype == ZQ_CHAR_PTR) {
      droma_trace(TR_INFO, 1, 1405, "PeerDomainRgstrCbk: cluster %s", text(name->mc_at_value.ptr_char));
    }
    const mc_attribute_t* quorum = findAttribute(ev->mc_attrs, ev->mc_attr_count, "OpQuorumState");
    uint32_t state = 0;
    // An event without a readable OpQuorumState leaves the singleton's quorum state as it was.
    if (quorum != nullptr && readNumber32(*quorum, &state) && pItsDROMA != nullptr) {
      droma_trace(TR_INFO, 1, 1406, "PeerDomainRgstrCbk: OpQuorumState %s, flags 0x%x",
                  pItsDROMA->getQuorumState(state), ev->mc_event_flags);
      pItsDROMA->updateQuorumState(state);
    }
  }
  accountFirstEvent(*pCond, firstTime);
  return 0;
}
