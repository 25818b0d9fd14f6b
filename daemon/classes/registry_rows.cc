// The rebuild of the resource model from the registry rows of the four policy classes
// (createRsrc of each class control point) and the control class's attributes read into the
// daemon object. Every row is checked in the rebuild's tolerant mode and built, marked in error
// when the check refused it; rows whose member or source is gone are deleted from the registry,
// inside the update the caller has begun.
//
// A column holding a value of another type than its definition counts as absent (traced): the
// check then reports what is missing, and nothing else is touched.
#include <cstring>
#include <string>
#include <vector>

#include "daemon/classes/class_control_points.h"
#include "daemon/core/droma.h"
#include "daemon/core/droma_trace.h"
#include "daemon/core/equivalency.h"
#include "daemon/core/managed_relationship.h"
#include "daemon/core/messages.h"
#include "daemon/core/node.h"
#include "daemon/core/resource.h"
#include "daemon/core/resource_group.h"
#include "daemon/core/root.h"
#include "daemon/core/versions.h"
#include "platform/cu/exception.h"
#include "platform/sr/rm_ver_upd.h"

namespace {

const char* text(const char* s) { return s ? s : ""; }

// The values of named columns of one row, each freed when the row goes.
class Row {
 public:
  Row(qopl_rmf::RMCachedTable* table, const qopl_rmf::RMTableResult* result, unsigned row,
      const std::vector<const char*>& names, const RMPersAttrDefs* defs, unsigned defCount)
      : its_Values(names.size()), its_Types(names.size(), ZQ_NONE) {
    std::vector<zq_value_t*> slots;
    for (zq_value_t& v : its_Values) slots.push_back(&v);
    table->readRow(result, row, names.data(), slots.data(), static_cast<unsigned>(names.size()), its_Types.data());
    for (size_t i = 0; i < names.size(); ++i) {
      zq_data_type_t expected = ZQ_NONE;
      for (unsigned d = 0; d < defCount; ++d) {
        if (std::strcmp(defs[d].pName, names[i]) == 0) expected = defs[d].dataType;
      }
      if (its_Types[i] == ZQ_NONE || its_Types[i] == expected) continue;
      droma_trace(TR_ERRORS, 1, 3101, "registry row: column %s of type %d (not %d) counts as absent", names[i],
                  static_cast<int>(its_Types[i]), static_cast<int>(expected));
      zq_free_value(its_Types[i], its_Values[i]);
      its_Types[i] = ZQ_NONE;
      its_Values[i] = zq_value_t{};
    }
  }
  ~Row() {
    for (size_t i = 0; i < its_Values.size(); ++i) zq_free_value(its_Types[i], its_Values[i]);
  }
  Row(const Row&) = delete;
  Row& operator=(const Row&) = delete;

  bool has(size_t i) const { return its_Types[i] != ZQ_NONE; }
  const char* textAt(size_t i) const { return has(i) ? its_Values[i].ptr_char : nullptr; }
  uint32_t number(size_t i, uint32_t absent) const { return has(i) ? its_Values[i].val_uint32 : absent; }
  const zq_resource_handle_t* handle(size_t i) const { return has(i) ? its_Values[i].ptr_rsrc_handle : nullptr; }
  zq_array_t* array(size_t i) const { return has(i) ? its_Values[i].ptr_array : nullptr; }
  uint32_t count(size_t i) const { return array(i) != nullptr ? array(i)->count : 0; }
  zq_structured_data_t* sd(size_t i) const { return has(i) ? its_Values[i].ptr_sd : nullptr; }

 private:
  std::vector<zq_value_t> its_Values;
  std::vector<zq_data_type_t> its_Types;
};

// Every row of a table, released when it goes.
struct Selection {
  explicit Selection(qopl_rmf::RMCachedTable* t) : table(t), rows(t->selectAll()) {}
  ~Selection() { table->releaseResult(rows); }
  Selection(const Selection&) = delete;
  Selection& operator=(const Selection&) = delete;
  qopl_rmf::RMCachedTable* table;
  qopl_rmf::RMTableResult* rows;
};

// Walks every row of a class's resource table.
template <class Visit>
void eachRow(DROMARccp& rccp, const std::vector<const char*>& names, Visit visit) {
  qopl_rmf::RMCachedTable* table = rccp.getTable();
  if (table == nullptr) return;
  const RMClassDef& def = *rccp.getTables().def;
  Selection all(table);
  qopl_rmf::RMTableResult* rows = all.rows;
  for (unsigned i = 0; rows != nullptr && i < rows->getRowCount(); ++i) {
    Row row(table, rows, i, names, def.pPersResAttrs, def.persResAttrCount);
    if (!visit(row)) break;
  }
}

// The registry deletes a row of a class (its changes go with the caller's update).
void deleteRow(ClassIndex index, const zq_resource_handle_t* handle) {
  try {
    if (gpRMVerUpd != nullptr) gpRMVerUpd->delResource(static_cast<int>(index), handle, nullptr);
  } catch (const qopl_base::CException& e) {
    droma_trace(TR_ERRORS, 1, 3102, "registry row %s not deleted: %s", rhText(handle).c_str(), e.what());
  }
}

void traceRefusal(const char* what, const zq_resource_handle_t* row, cu_error_t* error) {
  if (error == nullptr) return;
  droma_trace(TR_INFO, 1, 3103, "%s %s rebuilt in error: %s", what, rhText(row).c_str(), error->message.c_str());
  cu_rel_error_1(error);
}

// A handle of twenty bytes FF 01 FF FF followed by zeros: no allowed node given.
bool isDefaultAllowedNode(const zq_resource_handle_t* h) {
  static const uint8_t kDefault[20] = {0xFF, 0x01, 0xFF, 0xFF};
  return h != nullptr && std::memcmp(h, kDefault, sizeof kDefault) == 0;
}

zq_resource_handle_t defaultAllowedNode() {
  zq_resource_handle_t h{};
  static const uint8_t kDefault[4] = {0xFF, 0x01, 0xFF, 0xFF};
  std::memcpy(&h, kDefault, sizeof kDefault);
  return h;
}

}  // namespace

// ---- equivalencies ----

void EquivalencyRccp::createRsrc() {
  enum { RH, VARIETY, NAME, CLASS, MEMBERS, SELECT, POLICY, MINIMUM, SUBSCRIPTION };
  const std::vector<const char*> names = {"ResourceHandle", "Variety",          "Name",
                                          "MemberClass",    "Membership",       "SelectString",
                                          "SelectFromPolicy", "MinimumNecessary", "Subscription"};
  DROMA& d = *getDROMA();
  try {
    eachRow(*this, names, [&](Row& row) {
      const zq_resource_handle_t* rh = row.handle(RH);
      if (rh == nullptr) return true;
      ObjList* members = new ObjList();
      auto policy = static_cast<EquSelPolicy>(row.number(POLICY, ANY));
      uint32_t minimum = row.number(MINIMUM, 1);
      cu_error_t* refused = d.verifyEquObj(row.textAt(NAME), row.textAt(CLASS), row.array(MEMBERS),
                                           row.textAt(SELECT), policy, minimum, members, nullptr, false, true);
      if (row.count(MEMBERS) == 0) {
        delete members;  // no Membership: no member list is handed on
        members = nullptr;
      }
      const bool membersGiven = members != nullptr;
      Equivalency* equ = nullptr;
      cu_error_t* failed = d.createEquObj(rh, row.textAt(NAME), row.textAt(CLASS), row.textAt(SELECT), policy, minimum,
                                          row.array(SUBSCRIPTION), findRcpByHandle(rh), members, equ, refused != nullptr);
      traceRefusal("equivalency", rh, refused);
      if (failed != nullptr) throw DROMAError("EquivalencyRccp::createRsrc", __LINE__, __FILE__, failed, pTrace);
      ObjList* kept = equ->getPtr(MBRS, false, false);
      size_t survivors = kept != nullptr ? kept->size() : 0;
      if (membersGiven && survivors != row.count(MEMBERS)) equ->setAttrMbrs(kept, d.updAllowed(true), true);
      delete kept;
      return true;
    });
  } catch (const std::exception& e) {
    // The remaining equivalency rows are not rebuilt; the other classes still are.
    droma_trace(TR_ERRORS, 1, 3104, "EquivalencyRccp::createRsrc() stopped: %s", e.what());
  }
}

// ---- resource groups ----

void ResourceGroupRccp::createRsrc() {
  enum { RH, VARIETY, NAME, LOCATION, PRIORITY, ALLOWED, NOMINAL, EXCLUDED, SUBSCRIPTION };
  const std::vector<const char*> names = {"ResourceHandle", "Variety",      "Name",         "MemberLocation", "Priority",
                                          "AllowedNode",    "NominalState", "ExcludedList", "Subscription"};
  DROMA& d = *getDROMA();
  eachRow(*this, names, [&](Row& row) {
    const zq_resource_handle_t* rh = row.handle(RH);
    if (rh == nullptr) return true;
    const char* name = row.textAt(NAME);
    const zq_resource_handle_t* allowed = row.handle(ALLOWED);
    const bool allowedGone = allowed != nullptr && cu_rsrcs_are_same_1(allowed, cu_ptr_invld_rsrc_hndl_1);
    if (allowedGone) droma_trace(TR_INFO, 1, 3105, "createRsrc:-RG is Invalid -1 %s", text(name));
    if (isDefaultAllowedNode(allowed) || allowedGone) allowed = nullptr;
    uint32_t nominal = row.number(NOMINAL, 1);
    ResBase* an = nullptr;
    cu_error_t* refused = d.verifyRGObj(allowed, name, row.number(LOCATION, COLLOCATED), row.number(PRIORITY, 0),
                                        nominal, an, nullptr, false, true);
    if (refused != nullptr || an == nullptr) an = d.getDefaultEqu();
    zq_resource_handle_t stored = allowed != nullptr ? *allowed : defaultAllowedNode();
    for (uint32_t i = 0; i < row.count(EXCLUDED); ++i) {
      const zq_resource_handle_t* n = row.array(EXCLUDED)->elems[i].ptr_rsrc_handle;
      if (n != nullptr && d.findRsrcByRH(LISTNODE, n) == nullptr) {
        cu_rel_error_1(pkgError(61, tavelunMsgIdOf(61), "ResourceGroupRccp::createRsrc", __LINE__, __FILE__, nullptr,
                                rhText(n).c_str()));
      }
    }
    RG* rg = nullptr;
    bool error = refused != nullptr || allowedGone;
    d.createRGObj(rh, &stored, name, row.number(LOCATION, COLLOCATED), row.number(PRIORITY, 0),
                  nominal == 0 ? RMC_OPSTATE_ONLINE : RMC_OPSTATE_OFFLINE, findRcpByHandle(rh), rg, an,
                  row.array(EXCLUDED), row.array(SUBSCRIPTION), error);
    if (refused != nullptr) cu_rel_error_1(rg->altNodeAttr(d.updAllowed(true), true));
    if (allowedGone) {
      if (rg->getRoot() != nullptr) rg->getRoot()->setValid(false, false);
      rg->setConfigValidity(RESGROUP, 171, true);
    }
    traceRefusal("resource group", rh, refused);
    return true;
  });
}

// ---- managed resources ----

void ManagedResourceRccp::createRsrc(unsigned int mode, zq_resource_handle_t rsrcHandle) {
  enum { RH, VARIETY, MANAGED, MANDATORY, MEMBER_OF, POLICY, SUBSCRIPTION };
  const std::vector<const char*> names = {"ResourceHandle", "Variety",          "ManagedResource", "Mandatory",
                                          "MemberOf",       "SelectFromPolicy", "Subscription"};
  DROMA& d = *getDROMA();
  eachRow(*this, names, [&](Row& row) {
    const zq_resource_handle_t* rh = row.handle(RH);
    const zq_resource_handle_t* real = row.handle(MANAGED);
    if (rh == nullptr) return true;
    uint32_t timeout = 30;
    if (mode == 1) {
      if (real == nullptr || !cu_rsrcs_are_same_1(real, &rsrcHandle)) return true;
      if (ResBase* pending = d.findRsrcByRH(LISTINVALID, real)) {
        d.removeThis(LISTINVALID, pending);
        timeout = static_cast<Resource*>(pending)->getRegistrationTO();
      }
    }
    RG* group = nullptr;
    ResBase* object = nullptr;
    bool regFailure = false, gone = false;
    auto policy = static_cast<ResSelPolicy>(row.number(POLICY, ORDEREDPOLICY));
    uint32_t mandatory = row.number(MANDATORY, 1);
    const char* memberOf = row.textAt(MEMBER_OF);
    cu_error_t* refused = d.verifyRsrcObj(real, memberOf, mandatory, RESOURCE, group, policy, object, regFailure, gone,
                                          timeout, false, true);
    auto* resource = object != nullptr && object->getKind() == RESOURCE ? static_cast<Resource*>(object) : nullptr;
    if (resource != nullptr && regFailure) {
      droma_trace(TR_INFO, 1, 3106, "ManagedResourceRccp::createRsrc registration retry _pRsrc %p",
                  static_cast<void*>(resource));
      d.enqueue(LISTINVALID, resource);
      resource->incInvalidCnt(false);  // its unit while it waits for the registration
    }
    bool managed = resource != nullptr && resource->isMgdRes(true);
    bool nested = object != nullptr && resource == nullptr && static_cast<RG*>(object)->getRGToRsrc(true) != nullptr;
    if (group == nullptr || object == nullptr || managed || nested) {
      if (!(regFailure && !gone)) {
        droma_trace(TR_INFO, 1, 3107, "ManagedResourceRccp::createRsrc Resource is finally gone: _pRsrc %p",
                    static_cast<void*>(object));
        deleteRow(MANAGEDRESOURCE_CLASS_INDEX, rh);
      } else {
        droma_trace(TR_INFO, 1, 3108, "ManagedResourceRccp::createRsrc registration failed without timeout for %s",
                    rhText(real).c_str());
      }
      traceRefusal("managed resource", rh, refused);
      return true;
    }
    Resource* result = nullptr;
    cu_error_t* failed = d.createRsrcObj(rh, memberOf, real, mandatory, RESOURCE, findRcpByHandle(rh), group, policy,
                                         nullptr, row.array(SUBSCRIPTION), object, result, refused != nullptr);
    traceRefusal("managed resource", rh, refused);
    if (failed != nullptr) {
      droma_trace(TR_ERRORS, 1, 3109, "ManagedResourceRccp::createRsrc %s not built: %s", rhText(rh).c_str(),
                  failed->message.c_str());
      cu_rel_error_1(failed);
      return true;
    }
    if (mode == 1) {
      if (auto* rcp = dynamic_cast<ManagedResourceRcp*>(findRcpByHandle(rh))) rcp->setOnHold(false);
      ObjList trees;
      group->getTrees(trees, nullptr);
      informTrees(trees);
      if (pMgdRelRccp != nullptr) pMgdRelRccp->createRsrc(false);
    }
    return true;
  });
}

// ---- managed relationships ----

void ManagedRelationshipRccp::createRsrc(bool all) {
  enum { RH, VARIETY, SOURCE_RH, TARGET, RELATIONSHIP, CONDITIONAL, NAME };
  const std::vector<const char*> names = {"ResourceHandle", "Variety",     "Source", "Target",
                                          "Relationship",   "Conditional", "Name"};
  DROMA& d = *getDROMA();
  eachRow(*this, names, [&](Row& row) {
    const zq_resource_handle_t* rh = row.handle(RH);
    if (rh == nullptr) return true;
    auto* rcp = dynamic_cast<ManagedRelationshipRcp*>(findRcpByHandle(rh));
    if (!all && rcp != nullptr && rcp->isValidSource()) return false;
    const zq_resource_handle_t* source = row.handle(SOURCE_RH);
    auto* targets = new ObjList();
    Resource* sourceObject = nullptr;
    uint32_t rel = row.number(RELATIONSHIP, 0), con = row.number(CONDITIONAL, 0);
    cu_error_t* refused = d.verifyRelObj(source, row.array(TARGET), rel, con, row.textAt(NAME), targets, sourceObject,
                                         nullptr, false, true);
    if (targets->empty()) {
      delete targets;
      targets = nullptr;
    }
    if (sourceObject == nullptr) {
      if (source != nullptr && d.doesNotExist(*source)) {
        droma_trace(TR_INFO, 1, 3110, "ManagedRelationshipRccp::createRsrc Relationship source does not exist");
        deleteRow(MANAGEDRELATIONSHIP_CLASS_INDEX, rh);
      } else if (rcp != nullptr) {
        rcp->setValidSource(false);
      }
      d.releaseRsrcList(targets);
      delete targets;
      traceRefusal("managed relationship", rh, refused);
      return true;
    }
    const size_t given = row.count(TARGET);
    const size_t kept = targets != nullptr ? targets->size() : 0;
    ManagedRelationship* result = nullptr;
    d.createRelObj(rh, source, row.array(TARGET), rel, con, row.textAt(NAME), rcp, targets, sourceObject, result,
                   refused != nullptr);
    if (kept != given && given > 0) {
      ObjList* now = result->getPtr(MBRS, false, false);
      cu_rel_error_1(result->setAttrTgts(now, d.updAllowed(true), true));
      delete now;
    }
    if (rcp != nullptr) rcp->setValidSource(true);
    traceRefusal("managed relationship", rh, refused);
    return true;
  });
}

// ---- the control class ----

namespace {

// The persistent class attributes of the control class in table order, read from its one row.
template <class Use>
void readClassRow(DROMARccp& rccp, const std::vector<const char*>& names, Use use) {
  qopl_rmf::RMCachedTable* table = rccp.getClassTable();
  if (table == nullptr) return;
  const RMClassDef& def = *rccp.getTables().def;
  Selection all(table);
  qopl_rmf::RMTableResult* rows = all.rows;
  if (rows == nullptr || rows->getRowCount() == 0) return;
  Row row(table, rows, 0, names, def.pPersClassAttrs, def.persClassAttrCount);
  use(row);
}

}  // namespace

void DROMAControlRccp::readClassAttr() {
  enum { TIMEOUT, RETRIES, AUTOMATION, EXCLUDED, RESTART, FLAGS, PUBLISHERS };
  const std::vector<const char*> names = {"TimeOut",          "RetryCount",       "Automation",     "ExcludedNodes",
                                          "ResourceRestartTimeOut", "OperationalFlags", "EnablePublisher"};
  DROMA& d = *getDROMA();
  try {
    readClassRow(*this, names, [&](Row& row) {
      if (row.has(TIMEOUT)) d.setTimeOut(row.number(TIMEOUT, 0));
      if (row.has(RETRIES)) d.setRetryCount(row.number(RETRIES, 0));
      if (row.has(AUTOMATION)) d.setAutomation(row.number(AUTOMATION, 0));
      d.setExcludedNodes(row.array(EXCLUDED));
      d.markNodeExcluded();
      if (row.has(RESTART)) d.setResourceRestartTimeOut(row.number(RESTART, 0));
      if (row.has(FLAGS)) d.setOperationalFlags(row.number(FLAGS, 0));
      d.setEnablePublishers(row.textAt(PUBLISHERS));
    });
  } catch (const qopl_base::CException& e) {
    droma_trace(TR_ERRORS, 1, 3111, "DROMAControlRccp::readClassAttr() the class attributes were not read: %s", e.what());
  }
}

uint32_t DROMAControlRccp::readActiveVersionClassAttr() {
  uint32_t version = 0;
  try {
    readClassRow(*this, {"ActiveVersion"}, [&](Row& row) {
      const char* vrmf = nullptr;
      const char* stamp = "";
      if (zq_structured_data_t* sd = row.sd(0); sd != nullptr && sd->count >= 1 && sd->elems[0].data_type == ZQ_CHAR_PTR) {
        vrmf = sd->elems[0].value.ptr_char;
        if (sd->count >= 2 && sd->elems[1].data_type == ZQ_CHAR_PTR) stamp = text(sd->elems[1].value.ptr_char);
      }
      if (vrmf == nullptr || *vrmf == '\0') return;
      droma_trace(TR_INFO, 1, 302, "DROMAControlRccp::readActiveVersionClassAttr() ActiveVersion %s of %s", vrmf,
                  stamp);
      version = std::strcmp(vrmf, "1.1") == 0 ? 0x01010100u : cvtVersionToNumeric(vrmf);
    });
  } catch (const qopl_base::CException& e) {
    droma_trace(TR_ERRORS, 1, 3112, "DROMAControlRccp::readActiveVersionClassAttr() not read: %s", e.what());
  }
  if (version == 0) droma_trace(TR_INFO, 1, 302, "DROMAControlRccp::readActiveVersionClassAttr() no ActiveVersion in the registry");
  return version;
}
