/*
 * Keeps a list of resources for nodes, interfaces, the domain and audit logs in memory, and
 * answers requests from it under one mutex. A change to a node, the sides or the forced quorum is
 * first written to this object's own copy of that state; refreshLocked then recomputes the dynamic
 * values and returns the differences, which report passes to the event hub once the mutex is
 * released. Reads of dynamic values go through dynFor, which adapts the stored values to the side
 * of the asking node. The static quorum functions work on their arguments alone, so DomainServer
 * can call them with its own configuration and sides.
 */
#include "platform/domain/platform_classes.h"

#include "platform/domain/event_hub.h"
#include "platform/rmc/rmc_errors.h"
#include "platform/rmc/wire_value.h"

namespace zq::domain {

using namespace zq::wire;

namespace {
enum : uint32_t { OPSTATE_ONLINE = 1, OPSTATE_OFFLINE = 2 };
// Attribute ids of the platform classes (position in their definitions).
enum : int32_t { PN_NAME = 0, PN_NODELIST = 1, PN_NODEIDS = 2, PN_QOPLVERSION = 3, PN_CLASSVERSIONS = 4, PN_RESTYPE = 5 };
enum : int32_t { PD_NAME = 0 };
enum : int32_t { NI_NAME = 0, NI_NODEIDS = 1, NI_RESTYPE = 2, NI_IPADDRESS = 3, NI_SUBNETMASK = 4, NI_NODENAME = 5 };
// One numbering serves the dynamic attributes of every class here; these ids are the keys of
// Res::dyn, so stateAttrs and refreshLocked have to agree on them.
enum : int32_t { DYN_OPSTATE = 0, DYN_CONFIGCHANGED = 1, DYN_OPQUORUMSTATE = 2 };

AttrDef attr(int32_t id, const char* name, uint32_t type) {
  AttrDef d;
  d.id = id;
  d.name = name;
  d.dataType = type;
  return d;
}
std::vector<AttrDef> stateAttrs(bool quorum) {
  std::vector<AttrDef> v{attr(DYN_OPSTATE, "OpState", DT_UINT32), attr(DYN_CONFIGCHANGED, "ConfigChanged", DT_UINT32)};
  if (quorum) v.push_back(attr(DYN_OPQUORUMSTATE, "OpQuorumState", DT_UINT32));
  return v;
}
}  // namespace

// Packs the node number into the low 14 bits of the first header word and the fixed flag into bit
// 14: node 3 with fixed set gives 0x4003. The 64-bit node id and sequence are each split high half
// first, so node id 0x1122334455667788 becomes 0x11223344 and 0x55667788.
HandleBytes makeHandle(uint16_t classId, uint32_t nodeNumber, uint64_t nodeId, uint64_t seq, bool fixed) {
  HandleBytes h;
  h.header[0] = static_cast<uint16_t>((nodeNumber & 0x3FFF) | (fixed ? 0x4000 : 0));
  h.header[1] = classId;
  h.word[0] = static_cast<uint32_t>(nodeId >> 32);
  h.word[1] = static_cast<uint32_t>(nodeId);
  h.word[2] = static_cast<uint32_t>(seq >> 32);
  h.word[3] = static_cast<uint32_t>(seq);
  return h;
}

ClassDef PlatformClasses::peerNodeDef() {
  ClassDef c;
  c.name = "NRV.PeerNode";
  c.persResource = {attr(PN_NAME, "Name", DT_CHAR_PTR), attr(PN_NODELIST, "NodeList", DT_UINT32_ARRAY),
                    attr(PN_NODEIDS, "NodeIDs", DT_UINT64_ARRAY), attr(PN_QOPLVERSION, "QOPLVersion", DT_CHAR_PTR),
                    attr(PN_CLASSVERSIONS, "ClassVersions", DT_CHAR_PTR_ARRAY),
                    attr(PN_RESTYPE, "ResourceType", DT_UINT32)};
  c.dynResource = stateAttrs(false);
  c.persClass = {attr(0, "QuorumType", DT_UINT32)};
  return c;
}
ClassDef PlatformClasses::peerDomainDef() {
  ClassDef c;
  c.name = "NRV.PeerDomain";
  c.persResource = {attr(PD_NAME, "Name", DT_CHAR_PTR)};
  c.dynResource = stateAttrs(true);
  return c;
}
ClassDef PlatformClasses::interfaceDef() {
  ClassDef c;
  c.name = "NRV.NetworkInterface";
  c.persResource = {attr(NI_NAME, "Name", DT_CHAR_PTR), attr(NI_NODEIDS, "NodeIDs", DT_UINT64_ARRAY),
                    attr(NI_RESTYPE, "ResourceType", DT_UINT32), attr(NI_IPADDRESS, "IPAddress", DT_CHAR_PTR),
                    attr(NI_SUBNETMASK, "SubnetMask", DT_CHAR_PTR), attr(NI_NODENAME, "NodeNameList", DT_CHAR_PTR_ARRAY)};
  c.dynResource = stateAttrs(false);
  return c;
}
ClassDef PlatformClasses::auditLogDef() {
  ClassDef c;
  c.name = "NRV.AuditLog";
  c.persResource = {attr(0, "Name", DT_CHAR_PTR), attr(1, "MessageCatalog", DT_CHAR_PTR),
                    attr(2, "MessageSet", DT_UINT32), attr(3, "DescriptionId", DT_UINT32)};
  return c;
}

// Registers the definitions in the order of the class ids 1 to 4, then builds one node and one
// interface resource per configured node. Both can use sequence 1, because the class id and the
// node already tell their handles apart.
PlatformClasses::PlatformClasses(DomainServer& server, const DomainConfig& config)
    : iv_server(server), iv_config(config) {
  for (auto def : {peerNodeDef(), peerDomainDef(), interfaceDef(), auditLogDef()}) server.classes().define(def, true);
  for (const NodeConfig& n : iv_config.nodes) {
    Res node;
    node.classId = PEER_NODE;
    node.handle = makeHandle(PEER_NODE, n.number, n.id, 1, true);
    node.pers = {{PN_NAME, encText(n.name)}, {PN_NODELIST, encUint32Array({n.number})},
                 {PN_NODEIDS, encUint64Array({n.id})}, {PN_QOPLVERSION, encText("2.4.6.1")},
                 {PN_CLASSVERSIONS, encTextArray({})}, {PN_RESTYPE, encUint32(0)}};
    iv_res.push_back(node);
    Res ni;
    ni.classId = NETWORK_INTERFACE;
    ni.handle = makeHandle(NETWORK_INTERFACE, n.number, n.id, 1, true);
    ni.pers = {{NI_NAME, encText(n.iface)}, {NI_NODEIDS, encUint64Array({n.id})}, {NI_RESTYPE, encUint32(0)},
               {NI_IPADDRESS, encText(n.address)}, {NI_SUBNETMASK, encText(n.netmask)},
               {NI_NODENAME, encTextArray({n.name})}};
    iv_res.push_back(ni);
  }
  Res dom;
  dom.classId = PEER_DOMAIN;
  // The domain belongs to no single node, hence node number 0, node id 0 and no fixed flag.
  dom.handle = makeHandle(PEER_DOMAIN, 0, 0, 1, false);
  dom.pers = {{PD_NAME, encText(iv_config.clusterName)}};
  iv_res.push_back(dom);
  // No lock is needed while the object is still being constructed. The returned changes are
  // dropped on purpose of order: this call fills the first dynamic values and iv_quorumSeen, so
  // later refreshes report only what differs from the starting state.
  refreshLocked();
}

// Replaces persistent values in place without a notice; later reads see them. An unknown node
// number changes nothing.
void PlatformClasses::setInterface(uint32_t node, const std::string& iface, const std::string& netmask) {
  std::lock_guard<std::mutex> lock(iv_mu);
  const NodeConfig* n = iv_config.node(node);
  if (!n) return;
  for (Res& r : iv_res) {
    if (r.classId != NETWORK_INTERFACE || r.handle.nodeId() != n->id) continue;
    r.pers[NI_NAME] = encText(iface);
    r.pers[NI_SUBNETMASK] = encText(netmask);
  }
}

// The total is always the whole domain without its removed nodes, even when one side is asked
// about, so two sides can never both have quorum. With five nodes up and cut 3/2, the sides
// compare 6 > 5 (result 0) and 4 < 5 (result 2); four nodes cut 2/2 give 4 == 4, pending on both
// sides. Doubling the count avoids rounding half of an odd total.
uint32_t PlatformClasses::quorumOf(const DomainConfig& config, const std::map<uint32_t, int>& sides, int side) {
  size_t up = 0, total = 0;
  for (const NodeConfig& n : config.nodes) {
    if (n.removed) continue;
    ++total;
    auto s = sides.find(n.number);
    up += n.up && (side == 0 || (s != sides.end() && s->second == side)) ? 1 : 0;
  }
  return up * 2 > total ? 0 : up * 2 == total ? 1 : 2;  // HAS, PENDING, NO quorum
}

// With six nodes, two up on side 1 and three up on side 2, neither side has quorum (4 and 6
// against 6), so the count of nodes up decides and side 2 is returned.
int PlatformClasses::quorumSide(const DomainConfig& config, const std::map<uint32_t, int>& sides) {
  size_t up[3] = {0, 0, 0};
  for (const auto& [k, side] : sides) {
    const NodeConfig* n = config.node(k);
    // The check on side also keeps the index within the three counters.
    if (n && n->up && (side == 1 || side == 2)) ++up[side];
  }
  for (int side : {1, 2}) {
    if (quorumOf(config, sides, side) == 0) return side;
  }
  if (up[1] != up[2]) return up[1] > up[2] ? 1 : 2;
  // The map is ordered by node number, so its first entry is the lowest node; without sides the
  // answer is 1.
  return sides.empty() ? 1 : sides.begin()->second;
}

// A node missing from sides is judged by the whole domain (side 0). With five nodes up and cut
// 3/2, a critical node on the smaller side is returned and one on the larger side is not.
std::vector<uint32_t> PlatformClasses::nodesToReset(const DomainConfig& config, const std::map<uint32_t, int>& sides,
                                                    const std::set<uint32_t>& critical) {
  std::vector<uint32_t> out;
  for (uint32_t k : critical) {
    const NodeConfig* n = config.node(k);
    if (!n || !n->up || n->removed) continue;
    auto s = sides.find(k);
    if (quorumOf(config, sides, s == sides.end() ? 0 : s->second) == 2) out.push_back(k);
  }
  return out;
}

// Node counts play no part here: any state other than 2, pending included, yields an empty list.
std::vector<uint32_t> PlatformClasses::nodesToReset(const DomainConfig& config, int clusterQuorum,
                                                    const std::set<uint32_t>& critical) {
  std::vector<uint32_t> out;
  if (clusterQuorum != 2) return out;
  for (uint32_t k : critical) {
    const NodeConfig* n = config.node(k);
    if (n && n->up && !n->removed && config.supervises(k)) out.push_back(k);
  }
  return out;
}

// A forced state wins over the count. The count ignores iv_sides, since this is the stored value
// for the whole domain; dynFor works out the value per side.
uint32_t PlatformClasses::quorumLocked() const {
  if (iv_forcedQuorum >= 0) return static_cast<uint32_t>(iv_forcedQuorum);
  return quorumOf(iv_config, {}, 0);
}

// Changes a copy, so one viewer's picture never reaches iv_res. A viewer that has no side gets the
// stored values as they are. Needs iv_mu held, as it reads iv_sides and iv_config.
std::map<int32_t, std::string> PlatformClasses::dynFor(const Res& r, uint32_t viewer) const {
  auto mine = iv_sides.find(viewer);
  if (mine == iv_sides.end()) return r.dyn;
  std::map<int32_t, std::string> dyn = r.dyn;
  if (r.classId == PEER_DOMAIN) {
    // A forced quorum holds on both sides, so the stored value stays.
    if (iv_forcedQuorum < 0) dyn[DYN_OPQUORUMSTATE] = encUint32(quorumOf(iv_config, iv_sides, mine->second));
  } else if (r.classId == PEER_NODE || r.classId == NETWORK_INTERFACE) {
    const NodeConfig* n = iv_config.nodeById(r.handle.nodeId());
    auto theirs = n ? iv_sides.find(n->number) : iv_sides.end();
    // The cut can only turn a node offline for the viewer; a node that is down on the viewer's own
    // side stays offline too.
    if (theirs != iv_sides.end() && theirs->second != mine->second) dyn[DYN_OPSTATE] = encUint32(OPSTATE_OFFLINE);
  }
  return dyn;
}

// The stored OpState follows the nodes' up flags, not the sides, so a cut by itself yields only
// quorum notices; the offline state of the other side appears when dynFor serves a read.
void PlatformClasses::partitionChanged(const std::map<uint32_t, int>& sides) {
  std::vector<std::pair<uint32_t, Notify>> changes;
  {
    std::lock_guard<std::mutex> lock(iv_mu);
    iv_sides = sides;
    changes = refreshLocked();
  }
  report(0, changes);
}

// The caller holds iv_mu and must pass the result to report after releasing it. The first member
// of each pair is the viewer, 0 meaning everyone.
std::vector<std::pair<uint32_t, Notify>> PlatformClasses::refreshLocked() {
  std::vector<std::pair<uint32_t, Notify>> out;
  auto notice = [](const Res& r, const char* cls, int32_t id, const std::string& value) {
    Notify n;
    n.className = cls;
    n.handle = r.handle;
    n.attrs.push_back(Attr{"", id, value});
    return n;
  };
  // Records a notice only when the encoded value differs, so repeated refreshes without a change
  // stay silent.
  auto set = [&](Res& r, const char* cls, int32_t id, std::string value) {
    if (r.dyn[id] == value) return;
    r.dyn[id] = value;
    out.emplace_back(0, notice(r, cls, id, value));
  };
  for (Res& r : iv_res) {
    if (r.classId == PEER_DOMAIN) {
      set(r, "NRV.PeerDomain", DYN_OPSTATE, encUint32(OPSTATE_ONLINE));
      // Kept from before the update, as the starting point for a node that has no entry in
      // iv_quorumSeen yet.
      const std::string before = r.dyn[DYN_OPQUORUMSTATE];
      r.dyn[DYN_OPQUORUMSTATE] = encUint32(quorumLocked());
      // The quorum differs between the sides of a partition: each node's clients hear their own.
      for (const NodeConfig& n : iv_config.nodes) {
        std::string seen = dynFor(r, n.number)[DYN_OPQUORUMSTATE];
        auto [it, fresh] = iv_quorumSeen.emplace(n.number, before);
        // Compares with what this node was last told, not with the stored value. When five nodes
        // that are up are cut 3/2, the stored quorum stays 0, yet the two nodes of the smaller
        // side go from 0 to 2 and get a notice; the other three get none.
        if (it->second == seen) continue;
        it->second = seen;
        out.emplace_back(n.number, notice(r, "NRV.PeerDomain", DYN_OPQUORUMSTATE, seen));
      }
      continue;
    }
    if (r.classId != PEER_NODE && r.classId != NETWORK_INTERFACE) continue;
    const NodeConfig* n = iv_config.nodeById(r.handle.nodeId());
    bool up = n && n->up;
    set(r, r.classId == PEER_NODE ? "NRV.PeerNode" : "NRV.NetworkInterface", DYN_OPSTATE,
        encUint32(up ? OPSTATE_ONLINE : OPSTATE_OFFLINE));
  }
  return out;
}

// Must be called without iv_mu, because it calls into the hub. Callers pass node 0 when the change
// comes from no single node.
void PlatformClasses::report(uint32_t node, const std::vector<std::pair<uint32_t, Notify>>& changes) {
  for (const auto& [viewer, n] : changes) {
    if (viewer == 0) iv_server.hub().onNotify(node, n);
    else iv_server.hub().onViewNotify(viewer, n);
  }
}

// One node's change can move the quorum as well: with three of four nodes up, losing one goes from
// 6 > 4 to 4 == 4, so a pending notice goes out along with the offline ones.
void PlatformClasses::nodeChanged(uint32_t node, bool up) {
  std::vector<std::pair<uint32_t, Notify>> changes;
  {
    std::lock_guard<std::mutex> lock(iv_mu);
    NodeConfig* n = iv_config.node(node);
    if (!n) return;
    n->up = up;
    changes = refreshLocked();
  }
  report(node, changes);
}

// The entries stay in iv_res and are only hidden by outOfDomainLocked, so a returning node has the
// same handles. Removal also shrinks the quorum total: two up of four is pending, but two up of
// three has quorum. Setting the flag it already has does nothing.
void PlatformClasses::nodeRemoved(uint32_t node, bool removed) {
  std::vector<std::pair<uint32_t, Notify>> changes;
  std::map<uint16_t, std::vector<HandleBytes>> touched;
  {
    std::lock_guard<std::mutex> lock(iv_mu);
    NodeConfig* n = iv_config.node(node);
    if (!n || n->removed == removed) return;
    n->removed = removed;
    // Coming back does not set up again; that takes a separate nodeChanged.
    if (removed) n->up = false;
    for (const Res& r : iv_res) {
      // Handles are copied while the lock is held, because the hub is told about them after its
      // release.
      if ((r.classId == PEER_NODE || r.classId == NETWORK_INTERFACE) && r.handle.nodeId() == n->id) {
        touched[r.classId].push_back(r.handle);
      }
    }
    changes = refreshLocked();
  }
  report(node, changes);
  for (const auto& [classId, handles] : touched) {
    if (removed) {
      iv_server.hub().onResourcesGone(classId, handles);
    } else {
      iv_server.hub().onResourcesCreated(classId, handles, handles);
    }
  }
}

// Any negative state returns to the computed quorum. Only nodes whose visible quorum really
// changes are notified.
void PlatformClasses::forceQuorum(int state) {
  std::vector<std::pair<uint32_t, Notify>> changes;
  {
    std::lock_guard<std::mutex> lock(iv_mu);
    iv_forcedQuorum = state;
    changes = refreshLocked();
  }
  report(0, changes);
}

std::vector<HandleBytes> PlatformClasses::handles(uint16_t classId) {
  std::lock_guard<std::mutex> lock(iv_mu);
  std::vector<HandleBytes> out;
  for (const Res& r : iv_res) {
    if (r.classId == classId && !outOfDomainLocked(r)) out.push_back(r.handle);
  }
  return out;
}

// The domain and audit logs are never hidden, nor is a resource whose node id the configuration
// does not know.
bool PlatformClasses::outOfDomainLocked(const Res& r) const {
  if (r.classId != PEER_NODE && r.classId != NETWORK_INTERFACE) return false;
  const NodeConfig* n = iv_config.nodeById(r.handle.nodeId());
  return n != nullptr && n->removed;
}

// A hidden resource looks the same as an unknown handle. The pointer goes into iv_res, so it is
// good only under iv_mu and until an entry is added or erased.
PlatformClasses::Res* PlatformClasses::find(const HandleBytes& h) {
  for (Res& r : iv_res) {
    if (r.handle == h) return outOfDomainLocked(r) ? nullptr : &r;
  }
  return nullptr;
}

// With all set, ids is ignored. Otherwise the records follow the order of ids, and an id without a
// value is left out without an error.
Record PlatformClasses::values(const std::map<int32_t, std::string>& from, const std::vector<int32_t>& ids, bool all) {
  Record rec;
  if (all) {
    for (const auto& [id, v] : from) rec.attrs.push_back(Attr{"", id, v});
    return rec;
  }
  for (int32_t id : ids) {
    auto it = from.find(id);
    if (it != from.end()) rec.attrs.push_back(Attr{"", id, it->second});
  }
  return rec;
}

CallResult PlatformClasses::serve(uint32_t node, uint16_t classId, const Request& req) {
  std::lock_guard<std::mutex> lock(iv_mu);
  CallResult out;
  Res* res = req.hasHandle ? find(req.handle) : nullptr;
  bool resourceKind = req.kind == RQ_QUERY_P || req.kind == RQ_QUERY_D || req.kind == RQ_WATCH ||
                      req.kind == RQ_UNWATCH || req.kind == RQ_SET_P || req.kind == RQ_RES_ACTION ||
                      req.kind == RQ_ONLINE || req.kind == RQ_OFFLINE || req.kind == RQ_RESET;
  // The cases below that dereference res rely on this check. Kinds such as RQ_ONLINE have no case
  // of their own: an unknown handle gets "no resource" here, a known one "not supported" from the
  // default.
  if (resourceKind && !res) return callError(rmc::RMC_ERR_NO_RESOURCE);
  switch (req.kind) {
    case RQ_ENUMERATE:
      for (const Res& r : iv_res) {
        if (r.classId != classId || outOfDomainLocked(r)) continue;
        Record rec;
        rec.handle = r.handle;
        out.records.push_back(rec);
      }
      return out;
    // An empty id list means every attribute for both queries, unlike RQ_WATCH, where it gives an
    // empty record.
    case RQ_QUERY_P: out.records.push_back(values(res->pers, req.ids, req.ids.empty())); return out;
    case RQ_QUERY_D: out.records.push_back(values(dynFor(*res, node), req.ids, req.ids.empty())); return out;
    // Returns the current values as two records, persistent first, then dynamic. Nothing about the
    // watch is stored here; later changes reach the hub through report.
    case RQ_WATCH:
      out.records.push_back(values(res->pers, req.ids, false));
      out.records.push_back(values(dynFor(*res, node), req.dynIds, false));
      return out;
    case RQ_UNWATCH: case RQ_WATCH_CLASS: case RQ_UNWATCH_CLASS:
      out.records.resize(2);
      return out;
    case RQ_QUERY_PCLASS: {
      Record rec;
      if (classId == PEER_NODE) rec.attrs.push_back(Attr{"", 0, encUint32(iv_quorumType)});
      out.records.push_back(rec);
      return out;
    }
    case RQ_QUERY_DCLASS: out.records.emplace_back(); return out;
    case RQ_SET_PCLASS: {
      Record rec;
      // Attributes are handled one by one: an accepted one takes effect even if another in the
      // same request is refused, and the single record then carries the error. A value of the
      // wrong type is refused the same way.
      for (const Attr& a : req.attrs) {
        if (classId == PEER_NODE && a.id == 0 && valueType(a.value) == DT_UINT32) {
          iv_quorumType = static_cast<uint32_t>(toExpr(a.value).u);
        } else {
          rec.errnum = rmc::RMC_ERR_NOT_SUPPORTED;
          rec.errmsg = "the attribute cannot be changed";
        }
      }
      out.records.push_back(rec);
      return out;
    }
    case RQ_VALIDATE:
      for (const HandleBytes& h : req.handles) {
        Record rec;
        rec.handle = h;
        if (!find(h)) rec.errnum = rmc::RMC_ERR_NO_RESOURCE;
        out.records.push_back(rec);
      }
      return out;
    case RQ_DEFINE: {
      if (classId != AUDIT_LOG) return callError(rmc::RMC_ERR_NOT_SUPPORTED, "resources of this class cannot be defined");
      const NodeConfig* n = iv_config.node(node);
      Res r;
      r.classId = AUDIT_LOG;
      // The counter only grows, under iv_mu, so the handle of an undefined audit log is not given
      // out again.
      r.handle = makeHandle(AUDIT_LOG, node, n ? n->id : 0, iv_nextAudit++, false);
      for (const Attr& a : req.attrs) r.pers[a.id] = a.value;
      iv_res.push_back(r);
      Record rec;
      rec.handle = r.handle;
      out.records.push_back(rec);
      return out;
    }
    case RQ_UNDEFINE:
      for (const HandleBytes& h : req.handles) {
        Record rec;
        rec.handle = h;
        // Looked up anew for each handle, since an erase shifts the entries behind it. A handle
        // listed twice is erased the first time and answered with "no resource" the second.
        Res* r = find(h);
        if (!r) rec.errnum = rmc::RMC_ERR_NO_RESOURCE;
        else if (r->classId != AUDIT_LOG) rec.errnum = rmc::RMC_ERR_NOT_SUPPORTED;
        else iv_res.erase(iv_res.begin() + (r - iv_res.data()));
        out.records.push_back(rec);
      }
      return out;
    default:
      return callError(rmc::RMC_ERR_NOT_SUPPORTED);
  }
}

}  // namespace zq::domain
