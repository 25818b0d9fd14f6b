/*
 * Runs the resource manager's exchange with its peers on the other nodes. The membership thread
 * pings them into its_nodes, groupLead derives each group's leader and members from that, and
 * stepGroup hands the result to the group's joinStep. A sender thread empties the queue that
 * sendState fills. peerCall carries requests out; peerRequest takes them in and passes group
 * operations on to handlePeer. its_mu guards node views, groups, queue and stop flags and is not
 * held across a peer call, which takes it itself and may wait long; its_sessionMu guards the
 * session and the callback thread.
 */
#include "platform/rmfg/rm_gbl.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "platform/cu/env.h"
#include "platform/rmc/c_values.h"
#include "platform/rmfg/rm_ag_control_points.h"
#include "platform/rmfg/rm_ag_ver_upd.h"
#include "platform/rmfg/rm_peer.h"

namespace qopl_rmf2v {

using zq::wire::Reader;
using zq::wire::Writer;

namespace {

std::atomic<RMRmcpGbl*> gpRmcpGbl{nullptr};

// Carries a peer message in the fields of a general request: the program in action, the target
// node in options and the payload in select.
class PeerRequestV1 : public RMACRequestRootV1 {
 public:
  PeerRequestV1(const std::string& program, uint32_t node, const std::string& payload)
      : RMACRequestRootV1(zq::wire::RQ_PEER) {
    iv_req.action = program;
    iv_req.options = node;
    iv_req.select = payload;
  }
};

// Widens 32-bit elements, so callers handle one type. Another type or a null array gives an empty
// list, which refreshNodes treats like a missing attribute.
std::vector<uint64_t> u64s(const mc_attribute_t& a) {
  std::vector<uint64_t> out;
  if ((a.mc_at_dtype == ZQ_UINT64_ARRAY || a.mc_at_dtype == ZQ_UINT32_ARRAY) && a.mc_at_value.ptr_array) {
    for (uint32_t k = 0; k < a.mc_at_value.ptr_array->count; ++k) {
      const zq_value_t& e = a.mc_at_value.ptr_array->elems[k];
      out.push_back(a.mc_at_dtype == ZQ_UINT64_ARRAY ? e.val_uint64 : e.val_uint32);
    }
  }
  return out;
}

}  // namespace

// ---- daemon ----

RMDaemonGbl::RMDaemonGbl(const char* name, unsigned, unsigned, const char* defaultTraceSpec, const char* longTraceSpec,
                         int flag)
    : RMDaemon(name, 0, 0, defaultTraceSpec, longTraceSpec, flag) {}

RMDaemonGbl::~RMDaemonGbl() {
  if (RMRmcpGbl* r = RMRmcpGbl::instance()) r->stopThreads();
}

void RMDaemonGbl::connectSubsystems(RMDaemonGbl*, int) {
  RMRmcpGbl* rmcp = RMRmcpGbl::instance();
  if (!rmcp) throw std::runtime_error("connectSubsystems: no resource manager control point");
  // Requests for the classes are served once every group has its class control point
  // (startWhenComplete); peer requests need no class and are served from now on.
  rmcp->startMembership();
}

int RMDaemonGbl::handleSRC(int reserved) {
  int rc = RMDaemon::handleSRC(reserved);
  its_exiting = true;
  if (RMRmcpGbl* r = RMRmcpGbl::instance()) r->stopThreads();
  return rc;
}

void RMDaemonGbl::stopNormal() {
  // Set before the base class begins to stop, so whatever runs during the stop already sees it.
  its_exiting = true;
  RMDaemon::stopNormal();
}

void RMDaemonGbl::stopForce() {
  its_exiting = true;
  RMDaemon::stopForce();
}

// ---- control point ----

RMRmcpGbl::RMRmcpGbl(const char* name, unsigned version, const RMClassEntry* classes, unsigned classCount,
                     unsigned flags)
    : RMRmcp(name, version, classes, classCount, flags) {
  gpRmcpGbl = this;
}

RMRmcpGbl::~RMRmcpGbl() {
  stopThreads();
  RMRmcpGbl* self = this;
  gpRmcpGbl.compare_exchange_strong(self, nullptr);
}

RMRmcpGbl* RMRmcpGbl::instance() { return gpRmcpGbl.load(); }

// The order matters: set the flags and wake the loops, close the session so that a peer call under
// way ends, and only then join. A second call is harmless, as the threads have been moved out and
// are no longer joinable. It must not run on one of the threads it joins.
void RMRmcpGbl::stopThreads() {
  // The init thread may still be starting the membership threads: they are taken under the lock,
  // and none start once the stop began.
  std::thread member;
  std::thread sender;
  {
    std::lock_guard<std::mutex> lock(its_mu);
    its_stop = true;
    its_stopped = true;
    member = std::move(its_memberThread);
    sender = std::move(its_senderThread);
    its_cv.notify_all();
  }
  {
    // Peer calls of the membership and sender threads may wait on nodes that stop too.
    std::lock_guard<std::mutex> lock(its_sessionMu);
    if (its_session) its_session->close();
  }
  if (member.joinable()) member.join();
  if (sender.joinable()) sender.join();
  its_scheduler.stop();
  std::lock_guard<std::mutex> lock(its_sessionMu);
  // Dispatching has to end first, since the callback thread stays in dispatchAndStay until then
  // and the join would not return.
  if (its_session) its_session->stopDispatch();
  if (its_callbackThread.joinable()) its_callbackThread.join();
}

RMACSessionV1* RMRmcpGbl::getRMSession() {
  std::lock_guard<std::mutex> lock(its_sessionMu);
  if (!its_session) its_session = std::make_unique<RMACSessionV1>(RMAC_TRACE_LEVEL_NONE, nullptr, 0, MC_SESSION_OPTS_NONE);
  return its_session.get();
}

int RMRmcpGbl::startCallbackThread() {
  // Fetched before the lock is taken, because getRMSession locks the same non-recursive mutex.
  RMACSessionV1* s = getRMSession();
  std::lock_guard<std::mutex> lock(its_sessionMu);
  if (its_callbackThread.joinable()) return EBUSY;
  its_callbackThread = std::thread([s] { s->dispatchAndStay(); });
  return 0;
}

// Each node's number is the first element of NodeList and its id the first of NodeIDs: {3} and
// {77} add number 3 and set its_nodes[3].nodeId to 77. A node without a number is skipped. If none
// is found, this node stands alone in the list. The queries are finished before its_mu is taken.
void RMRmcpGbl::refreshNodes() {
  RMACSessionV1* s = getRMSession();
  RMACEnumerateResourcesRequestV1 req("NRV.PeerNode");
  RMACEnumerateResourcesResponseV1 rsp;
  std::vector<uint32_t> numbers;
  std::map<uint32_t, uint64_t> ids;
  if (s->submitRequest(&req, &rsp) == 0) {
    const mc_enumerate_rsp_t* e = rsp.getResourceEnumeration();
    for (uint32_t k = 0; e && k < e->mc_count; ++k) {
      mc_class_query_rsp_1_t* q = nullptr;
      unsigned n = 0;
      const char* names[] = {"NodeList", "NodeIDs"};
      if (mc_query_p_handle_bp_1(s, &q, &n, &e->mc_rsrc_hndls[k], names, 2) != 0 || !q) continue;
      std::vector<uint64_t> list, nodeIds;
      for (uint32_t a = 0; a < q->mc_attr_count; ++a) {
        if (!q->mc_attrs[a].mc_at_name) continue;
        if (!std::strcmp(q->mc_attrs[a].mc_at_name, "NodeList")) list = u64s(q->mc_attrs[a]);
        if (!std::strcmp(q->mc_attrs[a].mc_at_name, "NodeIDs")) nodeIds = u64s(q->mc_attrs[a]);
      }
      mc_free_response_1(q);
      if (list.empty()) continue;
      numbers.push_back(static_cast<uint32_t>(list[0]));
      if (!nodeIds.empty()) ids[static_cast<uint32_t>(list[0])] = nodeIds[0];
    }
  }
  if (numbers.empty()) numbers.push_back(getNodeNumber());
  std::sort(numbers.begin(), numbers.end());
  std::lock_guard<std::mutex> lock(its_mu);
  its_nodeNumbers = numbers;
  for (auto& [n, id] : ids) its_nodes[n].nodeId = id;
}

std::vector<uint32_t> RMRmcpGbl::nodeNumbers() {
  // Called for its side effect: it fills the list if that is still empty.
  getNumNodes();
  std::lock_guard<std::mutex> lock(its_mu);
  return its_nodeNumbers;
}

// Only an empty list leads to a query; later calls use what is stored. The lock is dropped in
// between because refreshNodes takes it.
unsigned RMRmcpGbl::getNumNodes() {
  {
    std::lock_guard<std::mutex> lock(its_mu);
    if (!its_nodeNumbers.empty()) return static_cast<unsigned>(its_nodeNumbers.size());
  }
  refreshNodes();
  std::lock_guard<std::mutex> lock(its_mu);
  return static_cast<unsigned>(std::max<size_t>(1, its_nodeNumbers.size()));
}

// 0 means unknown, here and in lookupNodeId. This node's own pair is answered without the table,
// so it is known even before any refresh.
uint32_t RMRmcpGbl::lookupNodeNumber(uint64_t nodeId) {
  if (nodeId == getNodeId()) return getNodeNumber();
  std::lock_guard<std::mutex> lock(its_mu);
  for (const auto& [n, v] : its_nodes) {
    if (v.nodeId == nodeId) return n;
  }
  return 0;
}

uint64_t RMRmcpGbl::lookupNodeId(uint32_t nodeNumber) {
  if (nodeNumber == getNodeNumber()) return getNodeId();
  std::lock_guard<std::mutex> lock(its_mu);
  auto it = its_nodes.find(nodeNumber);
  return it == its_nodes.end() ? 0 : it->second.nodeId;
}

// Waits for the answer. False means stopping, too long, no answer or an error from the peer; reply
// is then left as it was, and error, if given, says why.
bool RMRmcpGbl::peerCall(uint32_t nodeNumber, const std::string& payload, std::string* reply, std::string* error) {
  {
    std::lock_guard<std::mutex> lock(its_mu);
    if (its_stop) {
      if (error) *error = "stopping";
      return false;
    }
  }
  // One frame carries the request: a longer one would cost this manager its session.
  if (!zq::wire::fitsFrame(payload.size() + 4096)) {
    if (error) *error = "a peer request of " + std::to_string(payload.size()) + " bytes is larger than a message may be";
    return false;
  }
  PeerRequestV1 req(getName(), nodeNumber, payload);
  RMACResponseBaseV1 rsp;
  getRMSession()->submitRequest(&req, &rsp);
  const zq::wire::Response& a = rsp.answer();
  if (a.records.empty()) {
    if (error) *error = "no answer";
    return false;
  }
  if (a.records[0].errnum != 0) {
    if (error) *error = a.records[0].errmsg;
    return false;
  }
  if (reply) *reply = a.records[0].text;
  return true;
}

// Called again as class control points appear: it returns while any group still lacks its own, and
// the call that finds them all starts the service. The names are copied so that the lookups run
// without its_mu.
void RMRmcpGbl::startWhenComplete() {
  std::vector<std::string> names;
  {
    std::lock_guard<std::mutex> lock(its_mu);
    for (RMAgVerUpd* g : its_groups) names.push_back(g->getClassName());
  }
  for (const std::string& n : names) {
    if (!findRccpByName(n.c_str())) return;
  }
  start();
}

void RMRmcpGbl::rccpReady(RMAgRccp* rccp) {
  std::lock_guard<std::mutex> lock(its_mu);
  its_readyRccps[rccp->getClassName()] = rccp;
}

void RMRmcpGbl::rccpGone(RMAgRccp* rccp) {
  std::lock_guard<std::mutex> lock(its_mu);
  auto it = its_readyRccps.find(rccp->getClassName());
  // Erases the entry only if it is still this control point, so that a successor already
  // registered under the same class name stays.
  if (it != its_readyRccps.end() && it->second == rccp) its_readyRccps.erase(it);
}

RMAgRccp* RMRmcpGbl::readyRccp(const std::string& className) {
  std::lock_guard<std::mutex> lock(its_mu);
  auto it = its_readyRccps.find(className);
  return it == its_readyRccps.end() ? nullptr : it->second;
}

void RMRmcpGbl::addGroup(RMAgVerUpd* vu) {
  std::lock_guard<std::mutex> lock(its_mu);
  its_groups.push_back(vu);
}

void RMRmcpGbl::removeGroup(RMAgVerUpd* vu) {
  std::lock_guard<std::mutex> lock(its_mu);
  its_groups.erase(std::remove(its_groups.begin(), its_groups.end(), vu), its_groups.end());
}

RMAgVerUpd* RMRmcpGbl::findGroup(const std::string& className) {
  std::lock_guard<std::mutex> lock(its_mu);
  for (RMAgVerUpd* g : its_groups) {
    if (g->getClassName() == className) return g;
  }
  return nullptr;
}

// Chooses among groups founded apart: more nodes win, then the higher version, then the lower
// node. For node 1 (version 5, id A) and nodes 2 and 3 (versions 7 and 6, id B), B wins with two
// nodes; the leader is 2, the version 7 and the members 2 and 3. Nodes that see the same list
// reach the same result. No node in step leaves the leader at 0.
RMGroupLead rmGroupLead(const std::vector<RMGroupNode>& inStep) {
  // Nodes in step under one group id: how many, their highest version, their lowest node.
  struct Side {
    size_t count = 0;
    uint64_t version = 0;
    uint32_t lowest = UINT32_MAX;
  };
  std::map<uint64_t, Side> sides;
  for (const RMGroupNode& n : inStep) {
    Side& s = sides[n.id];
    ++s.count;
    s.version = std::max(s.version, n.version);
    s.lowest = std::min(s.lowest, n.node);
  }
  auto leads = [](const Side& a, const Side& b) {
    if (a.count != b.count) return a.count > b.count;
    if (a.version != b.version) return a.version > b.version;
    return a.lowest < b.lowest;
  };
  RMGroupLead out;
  const Side* best = nullptr;
  for (const auto& [id, s] : sides) {
    if (!best || leads(s, *best)) {
      best = &s;
      out.id = id;
    }
  }
  if (!best) return out;
  out.version = best->version;
  for (const RMGroupNode& n : inStep) {
    if (n.id != out.id) continue;
    out.members.push_back(n.node);
    // The leader must hold the highest version, since the others copy from it. With versions 4, 6
    // and 6 on nodes 1, 2 and 3 it is node 2, although node 1 is lower.
    if (n.version == best->version && (!out.node || n.node < out.node)) out.node = n.node;
  }
  std::sort(out.members.begin(), out.members.end());
  return out;
}

// This node's entry is read from the group itself, the others' from their last ping, so a peer
// that has changed since is seen as it was. The own entry is made before its_mu is taken, as
// findGroup locks it.
RMGroupLead RMRmcpGbl::groupLead(const std::string& className) {
  std::vector<RMGroupNode> nodes;
  if (RMAgVerUpd* own = findGroup(className); own && own->inStep()) {
    nodes.push_back({getNodeNumber(), own->committedVersion(), own->groupId()});
  }
  std::lock_guard<std::mutex> lock(its_mu);
  for (const auto& [n, v] : its_nodes) {
    if (!v.answering) continue;
    auto g = v.groups.find(className);
    if (g != v.groups.end() && g->second.inStep) nodes.push_back({n, g->second.version, g->second.id});
  }
  return rmGroupLead(nodes);
}

std::vector<uint32_t> RMRmcpGbl::groupMembers(const std::string& className) { return groupLead(className).members; }

uint32_t RMRmcpGbl::groupLeader(const std::string& className) { return groupLead(className).node; }

// The first registered group speaks for the whole manager here, as in isMember. 0 when there is no
// group or no leader.
uint64_t RMRmcpGbl::getGroupLeaderNodeId() {
  std::string first;
  {
    std::lock_guard<std::mutex> lock(its_mu);
    if (its_groups.empty()) return 0;
    first = its_groups.front()->getClassName();
  }
  uint32_t leader = groupLeader(first);
  return leader ? lookupNodeId(leader) : 0;
}

bool RMRmcpGbl::isMember(uint64_t nodeId) {
  std::string first;
  {
    std::lock_guard<std::mutex> lock(its_mu);
    if (its_groups.empty()) return false;
    first = its_groups.front()->getClassName();
  }
  uint32_t n = lookupNodeNumber(nodeId);
  for (uint32_t m : groupMembers(first)) {
    if (m == n) return true;
  }
  return false;
}

// pingAll reads these fields in the same order, so the two must change together. The group list is
// copied first, which lets the versions be read without its_mu.
std::string RMRmcpGbl::pingAnswer() {
  Writer w;
  w.u64(getNodeId());
  std::vector<RMAgVerUpd*> groups;
  {
    std::lock_guard<std::mutex> lock(its_mu);
    groups = its_groups;
  }
  w.u32(static_cast<uint32_t>(groups.size()));
  for (RMAgVerUpd* g : groups) {
    w.str(g->getClassName());
    w.u8(g->inStep() ? 1 : 0);
    w.u8(g->canFound() ? 1 : 0);
    w.u64(g->committedVersion());
    w.u64(g->groupId());
  }
  return w.take();
}

std::string RMRmcpGbl::statesAnswer(const std::string& className) {
  Writer w;
  auto* rccp = readyRccp(className);
  std::vector<std::pair<zq_resource_handle_t, uint32_t>> states;
  if (rccp) {
    for (const auto& h : rccp->rcpHandles()) {
      RMAgRcp* rcp = rccp->findRcpByHandle(&h);
      // Each node reports only the resources local to it, and the receiving side ignores a state
      // for a resource local there, so a state has one source. A class without a ready control
      // point answers with a count of 0.
      if (rcp && rcp->isLocal()) states.emplace_back(h, rcp->getOpState());
    }
  }
  w.u32(static_cast<uint32_t>(states.size()));
  for (auto& [h, s] : states) {
    w.handle(zq::wire::toWire(h));
    w.u32(s);
  }
  return w.take();
}

void RMRmcpGbl::applyStates(const std::string& className, const std::string& answer) {
  auto* rccp = readyRccp(className);
  if (!rccp) return;
  Reader r(answer);
  uint32_t n = r.count(24);
  for (uint32_t k = 0; k < n && r.ok(); ++k) {
    zq_resource_handle_t h = zq::wire::fromWire(r.handle());
    uint32_t s = r.u32();
    // A pair cut short is dropped whole, not applied with a handle or state that was never read;
    // the pairs before it stay applied.
    if (!r.ok()) return;
    if (RMAgRcp* rcp = rccp->findRcpByHandle(&h)) {
      if (!rcp->isLocal()) rcp->peerState(static_cast<rmc_opstate_t>(s));
    }
  }
}

// Every payload starts with an operation and a class name, pings included. Operations not listed
// here belong to a group, and one the group does not know either throws in handlePeer.
std::string RMRmcpGbl::peerRequest(const std::string& payload) {
  Reader r(payload);
  uint8_t op = r.u8();
  std::string className = r.str();
  if (!r.ok()) throw std::runtime_error("malformed peer request");
  switch (op) {
    case peer::PING: return pingAnswer();
    case peer::STATES: return statesAnswer(className);
    case peer::STATE: {
      zq_resource_handle_t h = zq::wire::fromWire(r.handle());
      uint32_t s = r.u32();
      if (!r.atEnd()) throw std::runtime_error("malformed state");
      auto* rccp = readyRccp(className);
      RMAgRcp* rcp = rccp ? rccp->findRcpByHandle(&h) : nullptr;
      // A state for a resource unknown here is dropped with an empty answer, not an error.
      if (rcp && !rcp->isLocal()) rcp->peerState(static_cast<rmc_opstate_t>(s));
      return {};
    }
    default: {
      RMAgVerUpd* g = findGroup(className);
      if (!g) throw std::runtime_error("no group " + className);
      return g->handlePeer(op, r);
    }
  }
}

// Only queues the message, so the caller does not wait for any peer. Nodes that did not answer the
// last ping are left out; stepGroup asks for states again when a node returns to the group.
// Messages for one node keep their order.
void RMRmcpGbl::sendState(const std::string& className, const zq_resource_handle_t& handle, uint32_t state) {
  Writer w;
  w.u8(peer::STATE);
  w.str(className);
  w.handle(zq::wire::toWire(handle));
  w.u32(state);
  std::string payload = w.take();
  uint32_t self = getNodeNumber();
  std::vector<uint32_t> to;
  {
    std::lock_guard<std::mutex> lock(its_mu);
    for (const auto& [n, v] : its_nodes) {
      if (n != self && v.answering) to.push_back(n);
    }
  }
  std::lock_guard<std::mutex> lock(its_mu);
  for (uint32_t n : to) its_outbox.emplace_back(n, payload);
  its_cv.notify_all();
}

void RMRmcpGbl::senderLoop() {
  std::unique_lock<std::mutex> lock(its_mu);
  for (;;) {
    its_cv.wait(lock, [&] { return its_stop || !its_outbox.empty(); });
    // Tested before the queue, so messages still waiting at a stop are not sent.
    if (its_stop) return;
    auto batch = std::move(its_outbox);
    its_outbox.clear();
    // Sending without the lock lets sendState queue more and stopThreads set its flag meanwhile. A
    // message that fails is not repeated.
    lock.unlock();
    for (auto& [node, payload] : batch) peerCall(node, payload, nullptr, nullptr);
    lock.lock();
  }
}

void RMRmcpGbl::startMembership() {
  // Peer requests (pings of the other nodes) are served from now on, before the classes.
  publish();
  std::lock_guard<std::mutex> lock(its_mu);
  // its_stopped is not cleared here, unlike its_stop: once a stop has begun, a late call starts no
  // threads.
  if (its_stopped || its_memberThread.joinable()) return;
  its_stop = false;
  its_memberThread = std::thread([this] { membershipLoop(); });
  its_senderThread = std::thread([this] { senderLoop(); });
}

void RMRmcpGbl::pingAll() {
  std::vector<uint32_t> numbers;
  {
    std::lock_guard<std::mutex> lock(its_mu);
    numbers = its_nodeNumbers;
  }
  uint32_t self = getNodeNumber();
  Writer w;
  w.u8(peer::PING);
  w.str("");
  std::string ping = w.take();
  for (uint32_t n : numbers) {
    if (n == self) continue;
    std::string reply;
    // Each round starts from an empty view, so a silent node loses its groups and drops out of
    // groupLead at once. Only its id is carried over, for lookups. A reply that cannot be read to
    // the end counts as silence.
    NodeView view;
    if (peerCall(n, ping, &reply, nullptr)) {
      Reader r(reply);
      view.nodeId = r.u64();
      uint32_t count = r.count(22);
      for (uint32_t k = 0; k < count && r.ok(); ++k) {
        std::string name = r.str();
        NodeView::Group& g = view.groups[name];
        g.inStep = r.u8() != 0;
        g.canFound = r.u8() != 0;
        g.version = r.u64();
        g.id = r.u64();
      }
      view.answering = r.ok();
    }
    std::lock_guard<std::mutex> lock(its_mu);
    if (!view.answering) view.nodeId = its_nodes[n].nodeId;
    its_nodes[n] = view;
  }
}

void RMRmcpGbl::membershipLoop() {
  refreshNodes();
  // A group is founded only after the other nodes had a few rounds to answer.
  int rounds = 0;
  for (;;) {
    pingAll();
    ++rounds;
    std::vector<RMAgVerUpd*> groups;
    {
      std::lock_guard<std::mutex> lock(its_mu);
      groups = its_groups;
    }
    for (RMAgVerUpd* g : groups) stepGroup(g, rounds);
    std::unique_lock<std::mutex> lock(its_mu);
    if (its_stop) return;
    // Sleeps up to a second between rounds; stopThreads cuts this short through its_cv.
    zq::env::clock().waitFor(its_cv, lock, std::chrono::seconds(1), [&] { return its_stop; });
    if (its_stop) return;
  }
}

// One round for one group: find who may found it, let joinStep found or copy, give up if the
// registry is lost for good, and then fetch the states still missing from other members.
void RMRmcpGbl::stepGroup(RMAgVerUpd* g, int rounds) {
  // A node that lost its registry waits this long for another node to found the group while
  // some node does not answer; when every node answers and none can, it gives up at once.
  constexpr int kGiveUpRounds = 30;
  uint32_t self = getNodeNumber();
  // Becomes the lowest answering node that can found the group, 0 for none. If this is node 2 with
  // a lost registry, node 1 is silent and node 3 can found, the result is 3.
  uint32_t founder = g->canFound() ? self : 0;
  bool allAnswer = true, otherFounder = false;
  {
    std::lock_guard<std::mutex> lock(its_mu);
    for (const auto& [n, v] : its_nodes) {
      if (n == self) continue;
      if (!v.answering) {
        allAnswer = false;
        continue;
      }
      auto it = v.groups.find(g->getClassName());
      // A node that answers without knowing the group yet counts as able to found it, so this node
      // waits for it and does not give up.
      if (it == v.groups.end() || it->second.canFound) {
        otherFounder = true;
        if (!founder || n < founder) founder = n;
      }
    }
  }
  const RMGroupLead lead = groupLead(g->getClassName());
  const uint32_t leader = lead.node == self ? 0 : lead.node;  // 0: this node leads, or none does
  const uint64_t version = lead.version, id = lead.id;
  // A copy of the leader's registry: what this node held of the others' states is as old as the
  // registry it had, so every member is asked again.
  const bool copied = g->joinStep(leader, founder == self && rounds >= 3, version, id);
  // Every condition must hold before the process is ended. With a silent node, rounds 3 to 29 only
  // wait and round 30 gives up; with all nodes answering, round 3 is enough.
  if (!g->inStep() && !leader && !g->canFound() && !otherFounder && rounds >= 3 &&
      (allAnswer || rounds >= kGiveUpRounds)) {
    g->giveUp();
  }
  // The other members' states are asked once this node has the control points to hold them
  // (a node in step makes its class control point only afterwards), and again of a member that
  // left the group and came back (its changes while away did not reach this node).
  if (!g->inStep() || !readyRccp(g->getClassName())) return;
  // The nodes whose states for this class have been fetched. Leaving the group removes a node from
  // the set, and a copied registry empties it.
  std::set<uint32_t>& asked = its_statesAsked[g->getClassName()];
  if (copied) asked.clear();
  const std::vector<uint32_t> members = groupMembers(g->getClassName());
  std::erase_if(asked, [&](uint32_t n) { return std::find(members.begin(), members.end(), n) == members.end(); });
  Writer w;
  w.u8(peer::STATES);
  w.str(g->getClassName());
  std::string ask = w.take();
  for (uint32_t n : members) {
    std::string reply;
    // A failed call leaves the node out of asked, so it is asked again in the next round.
    if (n == self || asked.count(n) || !peerCall(n, ask, &reply, nullptr)) continue;
    applyStates(g->getClassName(), reply);
    asked.insert(n);
  }
}

}  // namespace qopl_rmf2v
