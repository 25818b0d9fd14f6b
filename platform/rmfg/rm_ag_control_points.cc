/*
 * Manages the resources of one class whose table rows are shared by a group of nodes. A request to
 * define, undefine or set class attributes is redirected to the group leader's node when that is
 * another one; there it is checked, turned into an RMAgChange and handed to its_vu->replicate(),
 * whose result answers the requester. rowAdded(), rowDeleted() and rowChanged() bring the control
 * point objects in line with the rows. The constructor attaches the tables, and createRCPs() must
 * follow to build objects for rows that already exist. its_mu guards the monitored ids and the
 * constituent sets.
 */
#include "platform/rmfg/rm_ag_control_points.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "platform/rmc/c_values.h"
#include "platform/rmf/rm_errors.h"
#include "platform/rmfg/rm_ag_ver_upd.h"
#include "platform/rmfg/rm_gbl.h"

namespace qopl_rmf2v {

namespace {

using Key = cu_handle_key_t;

// The caller owns the returned error and releases it with cu_rel_error_1.
cu_error_t* common(int id) {
  cu_error_t* e = nullptr;
  qopl_rmf::RMPkgCommonError(id, nullptr, &e);
  return e;
}

// The text goes in as an argument of "%1$s", so a percent sign within it is not taken as a format.
cu_error_t* plain(int id, const std::string& text) {
  cu_error_t* e = nullptr;
  cu_pkg_error_1(&e, id, nullptr, nullptr, 0, 0, "%1$s", text.c_str());
  return e;
}

// Tests one bit of a byte list, lowest bit first: id 10 is bit 2 of byte 1. A null list counts as
// having no bit set.
bool bit(const uint8_t* list, int id) { return list && id >= 0 && (list[id / 8] >> (id % 8)) & 1; }

// A missing value, another data type and a null array all give an empty vector, which callers
// cannot tell apart.
std::vector<uint64_t> u64Array(const rm_attribute_value* v) {
  std::vector<uint64_t> out;
  if (!v || v->rm_data_type != ZQ_UINT64_ARRAY || !v->rm_value.ptr_array) return out;
  for (uint32_t k = 0; k < v->rm_value.ptr_array->count; ++k) out.push_back(v->rm_value.ptr_array->elems[k].val_uint64);
  return out;
}


}  // namespace

// Collects the values instead of sending them, so that several reported values can go out later in
// a single response.
void RMAgAttrResponse::AttributeValueResponse(const rm_attribute_value* values, unsigned count) {
  for (unsigned k = 0; values && k < count; ++k) iv_values.set(values[k]);
}

// ======================= class control point =======================

RMAgRccp::RMAgRccp(const RMClassDef* classDef, RMRmcpGbl* rmcp, unsigned flags)
    : RMRccp(classDef && classDef->pClassName ? classDef->pClassName : "", 0, rmcp),
      its_def(classDef),
      its_rmcpGbl(rmcp),
      its_flags(flags) {
  // The initializers above tolerate a null classDef, so that this check is reached and can throw.
  // The pointer itself is kept, so the definition must outlive this object.
  if (!classDef || !rmcp) throw std::invalid_argument("RMAgRccp: no class definition or control point");
  its_vu = rmcp->findGroup(classDef->pClassName);
  if (!its_vu) throw std::runtime_error(std::string("RMAgRccp: no versioned-update group for ") + classDef->pClassName);
  // The handle column is the table's key. its_def is already set, which persId() needs.
  int key = persId("ResourceHandle");
  const char* keyName = key >= 0 ? classDef->pPersResAttrs[key].pName : "ResourceHandle";
  // Dots in the class name become folder levels: class "A.B" uses "/A/B/Resources" and
  // "/A/B/Class".
  std::string folder = "/";
  for (const char* p = classDef->pClassName; *p; ++p) folder += *p == '.' ? '/' : *p;
  its_table = qopl_rmf::RMCreateResourceTable(its_vu->getTree(), (folder + "/Resources").c_str(), classDef->pPersResAttrs,
                                              classDef->persResAttrCount, keyName, nullptr, 0);
  its_classTable = qopl_rmf::RMCreateClassTable(its_vu->getTree(), (folder + "/Class").c_str(), classDef->pPersClassAttrs,
                                                classDef->persClassAttrCount, "");
  setResourceTable(its_table);
  rmcp->defineClass(classDef);
}

void RMAgRccp::createRCPs() {
  // Control points for existing rows are made first, so they are there when the class is announced
  // as ready.
  createRCPsNow();
  its_rmcpGbl->rccpReady(this);
  its_rmcpGbl->startWhenComplete();
}

RMAgRccp::~RMAgRccp() {
  // The class is withdrawn from the control point before its objects are destroyed.
  its_rmcpGbl->rccpGone(this);
  for (const auto& h : rcpHandles()) delete findRcpByHandle(&h);
}

// An attribute's id is its index in the definition's array; -1 means the class has no such
// attribute, and callers must test for it before indexing.
int RMAgRccp::persId(const char* name) const {
  for (uint32_t k = 0; its_def && k < its_def->persResAttrCount; ++k) {
    if (its_def->pPersResAttrs[k].pName && !std::strcmp(its_def->pPersResAttrs[k].pName, name)) return static_cast<int>(k);
  }
  return -1;
}

int RMAgRccp::persClassId(const char* name) const {
  for (uint32_t k = 0; its_def && k < its_def->persClassAttrCount; ++k) {
    if (its_def->pPersClassAttrs[k].pName && !std::strcmp(its_def->pPersClassAttrs[k].pName, name)) return static_cast<int>(k);
  }
  return -1;
}

// Returns type ZQ_NONE for an unknown id, an empty table or a failed read. Otherwise the caller
// frees the value with zq_free_value.
rm_attribute_value RMAgRccp::readClassAttribute(int id) {
  rm_attribute_value v{id, ZQ_NONE, {}};
  if (id < 0 || static_cast<uint32_t>(id) >= its_def->persClassAttrCount) return v;
  qopl_rmf::RMTableResult* rows = its_classTable->selectAll();
  const char* names[] = {its_def->pPersClassAttrs[id].pName};
  zq_value_t* slots[] = {&v.rm_value};
  try {
    // The class attributes are read from the first row only.
    if (rows->getRowCount()) its_classTable->readRow(rows, 0, names, slots, 1, &v.rm_data_type);
  } catch (const std::exception&) {
    // A failed read may have left the type or value half set; both are reset so that the caller
    // does not free a stray pointer.
    v.rm_data_type = ZQ_NONE;
    v.rm_value = {};
  }
  its_classTable->releaseResult(rows);
  return v;
}

RMAgRcp* RMAgRccp::findRcpByHandle(const zq_resource_handle_t* handle) {
  return dynamic_cast<RMAgRcp*>(RMRccp::findRcpByHandle(handle));
}

void RMAgRccp::enumerateRcps(int (*callback)(void*, RMAgRcp*, int), void* token) {
  // The pointers are gathered before the first callback, so the last call can be marked: its third
  // argument is 1, the others get 0. A callback that returns 0 ends the walk.
  std::vector<RMAgRcp*> rcps;
  for (const auto& h : rcpHandles()) {
    if (RMAgRcp* r = findRcpByHandle(&h)) rcps.push_back(r);
  }
  for (size_t k = 0; k < rcps.size(); ++k) {
    if (!callback(token, rcps[k], k + 1 == rcps.size())) break;
  }
}

bool RMAgRccp::testMonitoringFlag(int attributeId) {
  std::lock_guard<std::mutex> lock(its_mu);
  return its_monitored.count(attributeId) != 0;
}

// Returns 0 when no leader is known; the request methods then go on locally instead of
// redirecting.
uint64_t RMAgRccp::getGroupLeaderNodeId() {
  uint32_t n = its_rmcpGbl->groupLeader(its_vu->getClassName());
  return n ? its_rmcpGbl->lookupNodeId(n) : 0;
}

RMAgValues RMAgRccp::readAttributes(const zq_resource_handle_t& handle, const std::vector<int>& ids) {
  RMAgValues out;
  // One read of the row for all of them: each read of the store is a transaction of its own,
  // taken in turn by every request thread.
  std::vector<int> kept;
  std::vector<const char*> names;
  for (int id : ids) {
    // Ids outside the definition are dropped silently. kept, names, values and types share one
    // index from here on, so position k in the result belongs to attribute kept[k].
    if (id < 0 || static_cast<uint32_t>(id) >= its_def->persResAttrCount) continue;
    kept.push_back(id);
    names.push_back(its_def->pPersResAttrs[id].pName);
  }
  if (kept.empty()) return out;
  std::vector<zq_value_t> values(kept.size());
  std::vector<zq_value_t*> slots;
  for (auto& v : values) slots.push_back(&v);
  std::vector<zq_data_type_t> types(kept.size(), ZQ_NONE);
  try {
    its_table->readRowByKey(&handle, names.data(), slots.data(), static_cast<unsigned>(kept.size()), types.data());
  } catch (const std::exception&) {
    // Nothing is left allocated. One value that cannot be read leaves out that one alone.
    for (int id : kept) {
      rm_attribute_value v = readAttribute(handle, id);
      if (v.rm_data_type != ZQ_NONE) out.set(v);
      zq_free_value(v.rm_data_type, v.rm_value);
    }
    return out;
  }
  for (size_t k = 0; k < kept.size(); ++k) {
    if (types[k] != ZQ_NONE) out.set(rm_attribute_value{kept[k], types[k], values[k]});
    zq_free_value(types[k], values[k]);
  }
  return out;
}

// Failure is reported through the type ZQ_NONE, not by an exception, which lets readAttributes()
// retry its ids one by one. The caller frees the value.
rm_attribute_value RMAgRccp::readAttribute(const zq_resource_handle_t& handle, int id) {
  rm_attribute_value v{id, ZQ_NONE, {}};
  if (id < 0 || static_cast<uint32_t>(id) >= its_def->persResAttrCount) return v;
  const char* names[] = {its_def->pPersResAttrs[id].pName};
  zq_value_t* slots[] = {&v.rm_value};
  try {
    its_table->readRowByKey(&handle, names, slots, 1, &v.rm_data_type);
  } catch (const std::exception&) {
    v.rm_data_type = ZQ_NONE;
    v.rm_value = {};
  }
  return v;
}

// Reads just the key column of each row, then lets rowAdded() load the rest. The result set is
// released before those further reads.
void RMAgRccp::createRCPsNow() {
  qopl_rmf::RMTableResult* rows = its_table->selectAll();
  std::vector<zq_resource_handle_t> handles;
  const char* key[] = {its_table->getKeyColumn().c_str()};
  for (unsigned k = 0; k < rows->getRowCount(); ++k) {
    zq_value_t v{};
    zq_value_t* slots[] = {&v};
    zq_data_type_t t = ZQ_NONE;
    try {
      its_table->readRow(rows, k, key, slots, 1, &t);
    } catch (const std::exception&) {
      // A row whose key cannot be read gets no control point; the others are still made.
      continue;
    }
    if (t == ZQ_RSRC_HANDLE_PTR && v.ptr_rsrc_handle) handles.push_back(*v.ptr_rsrc_handle);
    zq_free_value(t, v);
  }
  its_table->releaseResult(rows);
  // Aggregates first, so that constituents find them.
  std::stable_sort(handles.begin(), handles.end(), [](const auto& a, const auto& b) {
    // Handles that are not fixed to a node sort first, and the stable sort keeps row order within
    // each half: F1 A1 F2 A2 becomes A1 A2 F1 F2.
    return !cu_rsrc_is_fixed_1(a) && cu_rsrc_is_fixed_1(b);
  });
  for (const auto& h : handles) rowAdded(h);
}

void RMAgRccp::rowAdded(const zq_resource_handle_t& handle) {
  // A row that already has its control point is left alone, so a repeated call makes no second
  // object.
  if (findRcpByHandle(&handle)) return;
  std::vector<int> ids;
  for (uint32_t k = 0; k < its_def->persResAttrCount; ++k) {
    // Without a list of required attributes the whole row is loaded; with one, only the marked
    // attributes are.
    if (!its_def->pReqdRcpAttrs || bit(its_def->pReqdRcpAttrs, static_cast<int>(k))) ids.push_back(static_cast<int>(k));
  }
  RMAgValues values = readAttributes(handle, ids);
  // createRCP takes a non-const pointer, so it is given a copy of the caller's handle.
  zq_resource_handle_t h = handle;
  try {
    // Made completely: peer work and requests of other threads may see it now.
    if (RMAgRcp* rcp = createRCP(&h, const_cast<rm_attribute_value*>(values.data()), values.size())) rcp->publish();
  } catch (const std::exception& e) {
    // The failure is only reported: the row stays in the table without a control point, and no
    // change of attribute 0 is announced.
    std::fprintf(stderr, "%s: createRCP for %s failed: %s\n", getClassName(), cu_format_rsrc_hndl_1(handle).c_str(),
                 e.what());
    return;
  }
  if (testMonitoringFlag(0)) {
    int id = 0;
    // The cast picks the overload that takes an RMAgAttrResponse; a bare nullptr would fit both
    // overloads.
    reportDynAttributeValues(&id, 1, static_cast<RMAgAttrResponse*>(nullptr));
  }
}

void RMAgRccp::rowDeleted(const zq_resource_handle_t& handle, bool undefined, const zq_structured_data_t* options) {
  RMAgRcp* rcp = findRcpByHandle(&handle);
  if (!rcp) return;
  // Marked first, so that the object already counts as deleted while delResourceCommitted() runs.
  rcp->markDeleted();
  if (undefined) {
    try {
      delResourceCommitted(&handle, options);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "%s: delResourceCommitted failed: %s\n", getClassName(), e.what());
    }
  }
  // Comes last, and rcp is not used afterwards. It runs even if the callback above has thrown,
  // since that exception is caught.
  rcp->deleteRcp();
  if (undefined && testMonitoringFlag(1)) {
    int id = 1;
    reportDynAttributeValues(&id, 1, static_cast<RMAgAttrResponse*>(nullptr));
  }
}

void RMAgRccp::rowChanged(const zq_resource_handle_t& handle, const rm_attribute_value* values, unsigned count,
                          const zq_structured_data_t* options) {
  RMAgRcp* rcp = findRcpByHandle(&handle);
  if (!rcp) return;
  // A committed change has no way back to the requester: a failure is only reported here.
  try {
    rcp->chgResourceCommitted(values, count, options);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s: chgResourceCommitted failed: %s\n", getClassName(), e.what());
  }
}

void RMAgRccp::addConstituent(const zq_resource_handle_t& aggregate, RMAgRcp* rcp) {
  std::lock_guard<std::mutex> lock(its_mu);
  // Keyed by the aggregate's handle, so a constituent can be entered whether or not a control
  // point for the aggregate exists. The pointers are not owned: a constituent must be removed
  // before it is destroyed.
  its_constituents[cu_handle_key_1(aggregate)].insert(rcp);
}

void RMAgRccp::removeConstituent(const zq_resource_handle_t& aggregate, RMAgRcp* rcp) {
  std::lock_guard<std::mutex> lock(its_mu);
  auto it = its_constituents.find(cu_handle_key_1(aggregate));
  if (it == its_constituents.end()) return;
  it->second.erase(rcp);
  // Empty sets are dropped, so the map holds only aggregates that have constituents.
  if (it->second.empty()) its_constituents.erase(it);
}

std::vector<RMAgRcp*> RMAgRccp::constituentsOf(const zq_resource_handle_t& aggregate) {
  std::lock_guard<std::mutex> lock(its_mu);
  auto it = its_constituents.find(cu_handle_key_1(aggregate));
  if (it == its_constituents.end()) return {};
  // Callers get a copy ordered by node id and work on it without holding its_mu.
  std::vector<RMAgRcp*> out(it->second.begin(), it->second.end());
  std::sort(out.begin(), out.end(), [](RMAgRcp* a, RMAgRcp* b) { return a->getNodeId() < b->getNodeId(); });
  return out;
}

cu_error_t* RMAgRccp::checkDefineLists(const rm_attribute_value* values, unsigned count) {
  std::set<int> given;
  cu_error_t* err = nullptr;
  // Only one error is returned: each new failure releases the previous one, so the last one found
  // is reported.
  auto fail = [&](int id) {
    if (err) cu_rel_error_1(err);
    err = common(id);
  };
  for (unsigned k = 0; values && k < count; ++k) {
    int id = values[k].rm_attribute_id;
    if (id < 0 || static_cast<uint32_t>(id) >= its_def->persResAttrCount) fail(0x10006);
    else if (bit(its_def->pInvAttrList, id)) fail(0x10005);
    else if (!given.insert(id).second) fail(0x18004);
  }
  for (uint32_t k = 0; k < its_def->persResAttrCount; ++k) {
    if (!bit(its_def->pReqdAttrList, static_cast<int>(k)) || given.count(static_cast<int>(k))) continue;
    fail(0x18006);
    // The common text does not say which attribute: the refusal names it.
    const char* name = its_def->pPersResAttrs[k].pName;
    // The closing full stop and line break are cut off before the name is added: "Missing.\n"
    // becomes "Missing: Name.\n".
    std::string& text = err->message;
    while (!text.empty() && (text.back() == '\n' || text.back() == '.')) text.pop_back();
    text += std::string(": ") + (name ? name : "?") + ".\n";
  }
  return err;
}

// Fills change->items with the rows to create. Item 0 is the resource the requester asked for,
// whose handle defineResource() returns; for an aggregate, one constituent per node follows.
cu_error_t* RMAgRccp::buildDefine(const rm_attribute_value* values, unsigned count, RMAgChange* change) {
  RMAgValues given(values, count);
  int idHandle = persId("ResourceHandle"), idType = persId("ResourceType"), idNodes = persId("NodeIDs"),
      idAggregate = persId("AggregateResource");
  uint32_t type = 1;
  // The type is taken from the request, else from the definition's first default value, else it is
  // 1.
  if (idType >= 0 && its_def->pPersResAttrs[idType].pDefaultValue && its_def->pPersResAttrs[idType].numDefaults) {
    type = its_def->pPersResAttrs[idType].pDefaultValue[0].val_uint32;
  }
  if (const rm_attribute_value* t = idType >= 0 ? given.find(idType) : nullptr) {
    if (t->rm_data_type != ZQ_UINT32) return common(0x10014);
    type = t->rm_value.val_uint32;
  }
  std::vector<uint64_t> nodes = u64Array(idNodes >= 0 ? given.find(idNodes) : nullptr);
  // Unknown nodes are refused before any handle is made.
  for (uint64_t id : nodes) {
    if (!its_rmcpGbl->lookupNodeNumber(id)) return plain(0x1000f, "NodeIDs names a node that is not in the domain");
  }
  // Type 0 gives a single resource fixed to one node, as does any type when the class lacks the
  // RMAG_AGGREGATES flag.
  bool aggregate = (its_flags & RMAG_AGGREGATES) && type != 0;
  auto handleFor = [&](bool fixed, uint64_t nodeId) {
    zq_resource_handle_t h;
    makeResourceHandles(its_rmcpGbl->getNodeNumber(), 0, 1, &h);
    if (!fixed) return h;
    uint32_t number = its_rmcpGbl->lookupNodeNumber(nodeId);
    // The handle names the node it is fixed to, not the node that made it: its sequence says
    // which node that was, or two leaders making handles in the same second would collide.
    const uint64_t made = cu_get_resource_sequence_1(h);
    const uint64_t seconds = made >> 24, counter = made & 0x3FFFF;
    // Cut to 14 bits to fit between the 18-bit counter and the seconds, which start at bit 32:
    // maker 5 with counter 7 gives 5 * 262144 + 7 = 1310727 in the low word.
    const uint64_t maker = its_rmcpGbl->getNodeNumber() & 0x3FFF;
    return cu_make_resource_handle_1(getClassId(), static_cast<uint16_t>(number), nodeId,
                                     (seconds << 32) | (maker << 18) | counter, true);
  };
  RMAgChange::Item main;
  main.values = given;
  if (idType >= 0) main.values.setU32(idType, type);
  if (!aggregate) {
    // The resource belongs to the first node named, or to this node when none is; in the latter
    // case the choice is also stored in NodeIDs.
    uint64_t owner = nodes.empty() ? its_rmcpGbl->getNodeId() : nodes[0];
    main.handle = handleFor(true, owner);
    if (idNodes >= 0 && nodes.empty()) main.values.setU64Array(idNodes, {owner});
  } else {
    main.handle = handleFor(false, 0);
  }
  if (idHandle >= 0) main.values.setHandle(idHandle, main.handle);
  change->items.push_back(main);
  if (!aggregate) return nullptr;
  // An aggregate defined without nodes spans the nodes the control point lists, except those
  // without an id.
  if (nodes.empty()) {
    for (uint32_t n : its_rmcpGbl->nodeNumbers()) {
      if (uint64_t id = its_rmcpGbl->lookupNodeId(n)) nodes.push_back(id);
    }
  }
  // Each constituent repeats the given values but gets its own handle, type 0, its single node and
  // a reference to the aggregate. An aggregate over two nodes thus gives three items.
  for (uint64_t nodeId : nodes) {
    RMAgChange::Item c;
    c.values = given;
    c.handle = handleFor(true, nodeId);
    if (idHandle >= 0) c.values.setHandle(idHandle, c.handle);
    if (idType >= 0) c.values.setU32(idType, 0);
    if (idNodes >= 0) c.values.setU64Array(idNodes, {nodeId});
    if (idAggregate >= 0) c.values.setHandle(idAggregate, main.handle);
    change->items.push_back(std::move(c));
  }
  return nullptr;
}

void RMAgRccp::defineResource(RMDefineResourceResponse* response, const zq_structured_data_t* options,
                              const rm_attribute_value* values, unsigned count) {
  // A node that is not in step refuses the request before it even looks for the leader.
  if (!its_vu->inStep()) {
    cu_error_t* e = common(qopl_rmf::RM_COMMON_CP_INIT);
    response->DefineResourceResponse(nullptr, e);
    cu_rel_error_1(e);
    return;
  }
  uint64_t leader = getGroupLeaderNodeId();
  // The redirect is the whole answer here; nothing has been allocated yet that would need
  // releasing.
  if (leader && leader != its_rmcpGbl->getNodeId()) return response->RedirectResponse(leader);
  cu_error_t* err = checkDefineLists(values, count);
  if (!err) {
    try {
      // The class's own check runs only on lists that passed the general one, so it can rely on
      // known, permitted and unrepeated ids.
      validateDefineParms(values, count, options, &err);
    } catch (const std::exception& e) {
      err = qopl_rmf::RMMapExceptionToError(e);
    }
  }
  RMAgChange change;
  change.kind = RMAgChange::ADD;
  change.options = RMAgEncodeSd(options);
  if (!err) err = buildDefine(values, count, &change);
  if (!err) err = its_vu->replicate(change);
  response->DefineResourceResponse(err ? nullptr : &change.items[0].handle, err);
  if (err) cu_rel_error_1(err);
}

void RMAgRccp::undefineResources(RMUndefineResourcesResponse* response, const zq_structured_data_t* options,
                                 const zq_resource_handle_t* handles, unsigned count) {
  uint64_t leader = getGroupLeaderNodeId();
  if (leader && leader != its_rmcpGbl->getNodeId()) return response->RedirectResponse(leader);
  // Each handle is a change of its own with its own response, so a failure for one does not stop
  // the rest.
  for (unsigned k = 0; handles && k < count; ++k) {
    RMAgRcp* rcp = findRcpByHandle(&handles[k]);
    cu_error_t* err = nullptr;
    if (!rcp) {
      err = common(qopl_rmf::RM_COMMON_UNKNOWN_HANDLE);
    } else {
      RMAgChange change;
      change.kind = RMAgChange::DEL;
      change.options = RMAgEncodeSd(options);
      change.items.push_back({handles[k], {}});
      if (rcp->isAggregate()) {
        // The constituents go into the same change as their aggregate, so they are submitted
        // together with it.
        for (RMAgRcp* c : constituentsOf(handles[k])) change.items.push_back({*c->getResourceHandle(), {}});
      }
      err = its_vu->replicate(change);
    }
    response->UndefineResourcesResponse(&handles[k], err);
    if (err) cu_rel_error_1(err);
  }
  response->ResponseComplete();
}

void RMAgRccp::getClassAttributeValues(RMAttributeValueResponse* response, const rmc_attribute_id_t* ids, unsigned count) {
  for (unsigned k = 0; ids && k < count; ++k) {
    int id = ids[k];
    if (id < 0 || static_cast<uint32_t>(id) >= its_def->persClassAttrCount) {
      cu_error_t* e = common(0x10006);
      response->AttributeValueErrorResponse(id, e);
      cu_rel_error_1(e);
      continue;
    }
    rm_attribute_value v = readClassAttribute(id);
    // An attribute without a value produces no response at all; the requester learns of the end
    // from ResponseComplete().
    if (v.rm_data_type != ZQ_NONE) response->AttributeValueResponse(&v, 1);
    zq_free_value(v.rm_data_type, v.rm_value);
  }
  response->ResponseComplete();
}

void RMAgRccp::setClassAttributeValues(RMAttributeIdResponse* response, const rm_attribute_value* values, unsigned count) {
  // One slot per value, null while no fault is found. A single filled slot keeps the whole request
  // from being replicated.
  std::vector<cu_error_t*> errors(count, nullptr);
  bool bad = false;
  for (unsigned k = 0; k < count; ++k) {
    int id = values[k].rm_attribute_id;
    if (id < 0 || static_cast<uint32_t>(id) >= its_def->persClassAttrCount) errors[k] = common(0x10006), bad = true;
  }
  if (!bad && count) {
    try {
      validateSetClassParms(values, errors.data(), count);
    } catch (const std::exception& e) {
      // Every empty slot gets an error object of its own, because each slot is released separately
      // at the end.
      for (auto& er : errors) er = er ? er : qopl_rmf::RMMapExceptionToError(e);
    }
    for (auto* er : errors) bad = bad || er;
  }
  if (!bad) {
    uint64_t leader = getGroupLeaderNodeId();
    // Leaving here leaks nothing: bad is false, so no slot of errors is filled.
    if (leader && leader != its_rmcpGbl->getNodeId()) return response->RedirectResponse(leader);
    RMAgChange change;
    change.kind = RMAgChange::CLASS;
    change.items.push_back({zq_resource_handle_t{}, RMAgValues(values, count)});
    cu_error_t* err = its_vu->replicate(change);
    // The values travel as one change, so they share one outcome; err is released only after the
    // last response has used it.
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

void RMAgRccp::startMonitoringClassAttrs(RMAttributeValueResponse* response, const rm_monitoring_data* data,
                                         unsigned count) {
  std::vector<int> ids;
  {
    // The lock covers only the set. It is released before startMonitoring() and the report, as
    // testMonitoringFlag() takes the same lock and would block if called from them.
    std::lock_guard<std::mutex> lock(its_mu);
    for (unsigned k = 0; data && k < count; ++k) {
      ids.push_back(data[k].rm_attribute_id);
      its_monitored.insert(data[k].rm_attribute_id);
    }
  }
  for (int id : ids) startMonitoring(id);
  RMAgAttrResponse values;
  // The current values are gathered locally and sent as one response, so monitoring begins with a
  // known state.
  if (!ids.empty()) reportDynAttributeValues(ids.data(), static_cast<unsigned>(ids.size()), &values);
  response->AttributeValueResponse(values.values().data(), values.values().size());
  response->ResponseComplete();
}

void RMAgRccp::stopMonitoringClassAttrs(RMAttributeIdResponse* response, const int* ids, unsigned count) {
  {
    std::lock_guard<std::mutex> lock(its_mu);
    // The ids are cleared before stopMonitoring() runs, so testMonitoringFlag() already answers
    // false during those calls.
    for (unsigned k = 0; ids && k < count; ++k) its_monitored.erase(ids[k]);
  }
  for (unsigned k = 0; ids && k < count; ++k) {
    stopMonitoring(ids[k]);
    response->AttributeIdResponse(ids[k], nullptr);
  }
  response->ResponseComplete();
}

void RMAgRccp::reportDynAttributeValues(const int* ids, unsigned count, RMAttributeValueResponse* response) {
  RMAgAttrResponse values;
  // Adapts the collecting overload to a requester's response: values are gathered first, then sent
  // at once and completed.
  reportDynAttributeValues(ids, count, &values);
  response->AttributeValueResponse(values.values().data(), values.values().size());
  response->ResponseComplete();
}

// The answer for a class that does not override this: any action id is refused, and the response
// is still completed.
void RMAgRccp::invokeCoordinationAction(RMActionResponse* response, int actionId, const zq_structured_data_t*) {
  cu_error_t* e = common(qopl_rmf::RM_COMMON_ACTION_NOT_SERVED);
  response->ActionErrorResponse(actionId, e);
  cu_rel_error_1(e);
  response->ResponseComplete();
}

}  // namespace qopl_rmf2v
