// The rebuild of the resource model from the registry rows of the four policy classes
// (createRsrc of each class control point), one frame for all: every row is checked in the
// rebuild's tolerant mode and built, marked in error when the check refused it; a row that throws
// is left alone. Rows whose member can be held by no group, or whose source is known gone, are
// deleted from the registry, inside the update the rebuild owns (without one nothing is repaired).
//
// A column holding a value of another type than its definition counts as absent (traced): the
// check then reports what is missing, and nothing else is touched.
#include <cstring>
#include <string>
#include <vector>

#include "daemon/classes/class_control_points.h"
#include "daemon/classes/registry_row.h"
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

using registry_rows::Row;
using registry_rows::Selection;

const char* text(const char* s) { return s ? s : ""; }

// The frame of every rebuild: selects every row of the class's resource table and visits each
// (read by the names, in table order); a visit that throws ends that row alone, traced, and
// failed (the row's handle) is told.
template <class Visit, class Failed>
void eachRow(DROMARccp& rccp, const std::vector<const char*>& names, Visit visit, Failed failed) {
  qopl_rmf::RMCachedTable* table = rccp.getTable();
  if (table == nullptr) return;
  const RMClassDef& def = *rccp.getTables().def;
  Selection all(table);
  qopl_rmf::RMTableResult* rows = all.rows;
  for (unsigned i = 0; rows != nullptr && i < rows->getRowCount(); ++i) {
    Row row(table, rows, i, names, def.pPersResAttrs, def.persResAttrCount);
    try {
      if (!visit(row)) break;
    } catch (const std::exception& e) {
      droma_trace(TR_ERRORS, 1, 3104, "%s::createRsrc() row %s not rebuilt: %s", def.pClassName,
                  rhText(row.handle(0)).c_str(), e.what());
      if (row.handle(0) != nullptr) failed(*row.handle(0));
    }
  }
}
template <class Visit>
void eachRow(DROMARccp& rccp, const std::vector<const char*>& names, Visit visit) {
  eachRow(rccp, names, visit, [](const zq_resource_handle_t&) {});
}

// The registry deletes a row of a class (its changes go with the caller's update).
// Only inside an update this daemon owns: else the repair would leave with the next unrelated one.
void deleteRow(DROMA& droma, ClassIndex index, const zq_resource_handle_t* handle) {
  if (!droma.rebuildOwnsUpdate()) {
    droma_trace(TR_INFO, 1, 3113, "registry row %s kept: the rebuild owns no update", rhText(handle).c_str());
    return;
  }
  try {
    if (qopl_rmf2v::RMVerUpd* registry = droma.context().gpRMVerUpd)
      registry->delResource(static_cast<int>(index), handle, nullptr);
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

bool EquivalencyRccp::rowUnbuilt(const zq_resource_handle_t* handle) const {
  for (const zq_resource_handle_t& h : its_UnbuiltRows) {
    if (handle != nullptr && cu_rsrcs_are_same_1(&h, handle)) return true;
  }
  return false;
}

void EquivalencyRccp::createRsrc() {
  enum { RH, VARIETY, NAME, CLASS, MEMBERS, SELECT, POLICY, MINIMUM, SUBSCRIPTION };
  const std::vector<const char*> names = {"ResourceHandle", "Variety",          "Name",
                                          "MemberClass",    "Membership",       "SelectString",
                                          "SelectFromPolicy", "MinimumNecessary", "Subscription"};
  DROMA& d = *singleton();
  its_UnbuiltRows.clear();
  eachRow(
      *this, names,
      [&](Row& row) {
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
        cu_error_t* failed = d.createEquObj(rh, row.textAt(NAME), row.textAt(CLASS), row.textAt(SELECT), policy,
                                            minimum, row.array(SUBSCRIPTION), findRcpByHandle(rh), members, equ,
                                            refused != nullptr);
        traceRefusal("equivalency", rh, refused);
        if (failed != nullptr) {
          throw DROMAError("EquivalencyRccp::createRsrc", __LINE__, __FILE__, failed, droma_trace_component());
        }
        ObjList* kept = equ->getPtr(MBRS, false, false);
        size_t survivors = kept != nullptr ? kept->size() : 0;
        if (membersGiven && survivors != row.count(MEMBERS)) {
          equ->setAttrMbrs(kept, d.updAllowed(true) && d.rebuildOwnsUpdate(), true);
        }
        delete kept;
        return true;
      },
      [&](const zq_resource_handle_t& h) { its_UnbuiltRows.push_back(h); });
}

// ---- resource groups ----

void ResourceGroupRccp::createRsrc() {
  enum { RH, VARIETY, NAME, LOCATION, PRIORITY, ALLOWED, NOMINAL, EXCLUDED, SUBSCRIPTION };
  const std::vector<const char*> names = {"ResourceHandle", "Variety",      "Name",         "MemberLocation", "Priority",
                                          "AllowedNode",    "NominalState", "ExcludedList", "Subscription"};
  DROMA& d = *singleton();
  auto* equivalencies = dynamic_cast<EquivalencyRccp*>(getRmcp()->findRccpByName("NRV.Equivalency"));
  eachRow(*this, names, [&](Row& row) {
    const zq_resource_handle_t* rh = row.handle(RH);
    if (rh == nullptr) return true;
    const char* name = row.textAt(NAME);
    const zq_resource_handle_t* allowed = row.handle(ALLOWED);
    // The invalid handle, or an equivalency whose row could not be rebuilt: the allowed nodes
    // are not known, and the group must not run on all nodes unnoticed.
    const bool allowedGone = allowed != nullptr && (cu_rsrcs_are_same_1(allowed, cu_ptr_invld_rsrc_hndl_1) ||
                                                    (equivalencies != nullptr && equivalencies->rowUnbuilt(allowed)));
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
    if (allowedGone) {
      if (rg->getRoot() != nullptr) rg->getRoot()->setValid(false, false);
      rg->setConfigValidity(RESGROUP, 171, true);
    }
    traceRefusal("resource group", rh, refused);
    return true;
  });
}

// ---- managed resources ----

namespace {
constexpr bool kRegisterAhead = true;
}  // namespace

void ManagedResourceRccp::createRsrc(unsigned int mode, zq_resource_handle_t one) {
  // Mode 0 builds every row, mode 1 only the row of one (the rebuild builds a row again whose
  // class was not served).
  if (mode > 1) {
    droma_trace(TR_INFO, 1, 3114, "ManagedResourceRccp::createRsrc mode %u: nothing rebuilt", mode);
    return;
  }
  enum { RH, VARIETY, MANAGED, MANDATORY, MEMBER_OF, POLICY, SUBSCRIPTION };
  const std::vector<const char*> names = {"ResourceHandle", "Variety",          "ManagedResource", "Mandatory",
                                          "MemberOf",       "SelectFromPolicy", "Subscription"};
  DROMA& d = *singleton();
  const uint32_t timeout = 30;
  // With kRegisterAhead the whole registry's registrations go out together first: each row's
  // verification below then takes its resource's answers instead of waiting for an exchange of
  // its own.
  struct DropAhead {
    DROMA& d;
    ~DropAhead() { d.dropRegistrationsAhead(); }
  } dropAhead{d};
  if (mode == 0 && kRegisterAhead) {
    std::vector<ModelStore::AheadRow> ahead;
    eachRow(*this, names, [&](Row& row) {
      const zq_resource_handle_t* real = row.handle(MANAGED);
      if (row.handle(RH) == nullptr || real == nullptr) return true;
      const char* memberOf = row.textAt(MEMBER_OF);
      ahead.push_back(ModelStore::AheadRow{*real, memberOf != nullptr ? memberOf : "", row.number(MANDATORY, 1),
                                           static_cast<ResSelPolicy>(row.number(POLICY, ORDEREDPOLICY))});
      return true;
    });
    if (ahead.size() > 1) d.registerAhead(ahead, timeout);
  }
  eachRow(*this, names, [&](Row& row) {
    const zq_resource_handle_t* rh = row.handle(RH);
    const zq_resource_handle_t* real = row.handle(MANAGED);
    if (rh == nullptr || (mode == 1 && !cu_rsrcs_are_same_1(rh, &one))) return true;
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
      if (resource->registrationDue()) d.scheduleRegistrationRetry();
    }
    bool managed = resource != nullptr && resource->isMgdRes(true);
    bool nested = object != nullptr && resource == nullptr && static_cast<RG*>(object)->getRGToRsrc(true) != nullptr;
    if (group == nullptr || object == nullptr || managed || nested) {
      // Deleted only when no group can take it or RMC reported the real resource missing: a
      // resource whose manager has not registered its class yet keeps its definition.
      const bool noGroup = memberOf == nullptr || d.findRsrcByName(LISTRG, memberOf, nullptr) == nullptr;
      if (noGroup || gone) {
        droma_trace(TR_INFO, 1, 3107, "ManagedResourceRccp::createRsrc Resource is finally gone: _pRsrc %p",
                    static_cast<void*>(object));
        deleteRow(d, MANAGEDRESOURCE_CLASS_INDEX, rh);
      } else {
        droma_trace(TR_INFO, 1, 3108, "ManagedResourceRccp::createRsrc %s kept, not built (real resource %s)",
                    rhText(rh).c_str(), rhText(real).c_str());
        // A known class whose manager does not serve it yet: built again after a wait.
        if (object == nullptr && real != nullptr && d.getClsInfo(cu_get_resource_class_id_1(real)) != nullptr) {
          d.keepUnbuiltRow(rh);
        }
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
    return true;
  });
}

// ---- managed relationships ----

void ManagedRelationshipRccp::createRsrc(bool all) {
  // all: the rebuild makes every row's relationship. Else a resource was taken on late: the
  // relationships the rebuild made in error are verified again, and take their targets when sound;
  // one the rebuild could not make, its source waiting for its registration, is made now that the
  // source is taken on.
  enum { RH, VARIETY, SOURCE_RH, TARGET, RELATIONSHIP, CONDITIONAL, NAME };
  const std::vector<const char*> names = {"ResourceHandle", "Variety",     "Source", "Target",
                                          "Relationship",   "Conditional", "Name"};
  DROMA& d = *singleton();
  eachRow(*this, names, [&](Row& row) {
    const zq_resource_handle_t* rh = row.handle(RH);
    if (rh == nullptr) return true;
    auto* rcp = dynamic_cast<ManagedRelationshipRcp*>(findRcpByHandle(rh));
    const zq_resource_handle_t* source = row.handle(SOURCE_RH);
    uint32_t rel = row.number(RELATIONSHIP, 0), con = row.number(CONDITIONAL, 0);
    if (!all && d.findRsrcByRH(LISTMGDREL, rh) != nullptr) return verifyAgain(row.array(TARGET), rel, con, rh), true;
    if (!all && (source == nullptr || d.findRsrcByRH(LISTMGDRSRC, source) == nullptr)) return true;
    auto* targets = new ObjList();
    Resource* sourceObject = nullptr;
    cu_error_t* refused = d.verifyRelObj(source, row.array(TARGET), rel, con, row.textAt(NAME), targets, sourceObject,
                                         nullptr, false, true);
    if (targets->empty()) {
      delete targets;
      targets = nullptr;
    }
    if (sourceObject == nullptr) {
      if (source != nullptr && d.doesNotExist(*source)) {
        droma_trace(TR_INFO, 1, 3110, "ManagedRelationshipRccp::createRsrc Relationship source does not exist");
        deleteRow(d, MANAGEDRELATIONSHIP_CLASS_INDEX, rh);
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
    // A target still waiting for its registration stays in the row: it is verified again once
    // taken on (createRsrc(false)); only targets that are gone leave it.
    bool late = false;
    if (zq_array_t* named = row.array(TARGET)) {
      for (uint32_t k = 0; k < named->count && !late; ++k) {
        const zq_resource_handle_t* t = named->elems[k].ptr_rsrc_handle;
        late = t != nullptr && d.findRsrcByRH(LISTINVALID, t) != nullptr;
      }
    }
    if (kept != given && given > 0 && !late) {
      ObjList* now = result->getPtr(MBRS, false, false);
      cu_rel_error_1(result->setAttrTgts(now, d.updAllowed(true) && d.rebuildOwnsUpdate(), true));
      delete now;
    }
    if (rcp != nullptr) rcp->setValidSource(true);
    traceRefusal("managed relationship", rh, refused);
    return true;
  });
}

void ManagedRelationshipRccp::verifyAgain(zq_array_t* targetHandles, uint32_t rel, uint32_t con,
                                          const zq_resource_handle_t* rh) {
  DROMA& d = *singleton();
  auto* relationship = static_cast<ManagedRelationship*>(d.findRsrcByRH(LISTMGDREL, rh));
  if (relationship == nullptr || !relationship->getInError()) return;
  auto* targets = new ObjList();
  Resource* source = nullptr;
  cu_error_t* refused =
      d.verifyRelObj(nullptr, targetHandles, rel, con, nullptr, targets, source, relationship, true, false);
  if (refused != nullptr || source == nullptr) {
    d.releaseRsrcList(targets);
    delete targets;
    cu_rel_error_1(refused);
    return;
  }
  relationship->changeRelObj(nullptr, targetHandles, rel, con, nullptr, targets, nullptr);
  droma_trace(TR_INFO, 1, 3116, "ManagedRelationshipRccp::verifyAgain relationship %s holds its targets",
              relationship->getName(true));
  ObjList trees;
  source->getTrees(trees, nullptr);
  informTrees(d.context(), trees);
}
