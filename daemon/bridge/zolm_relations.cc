// Managed relationships into engine relationships, and the attribute variables of resources
// and groups (with the request that carries a group's nominal state).
#include <cstring>
#include <memory>
#include <string>

#include "daemon/bridge/droma_zolm.h"
#include "daemon/bridge/zolm_contract.h"
#include "daemon/core/managed_relationship.h"
#include "engine/core/qel_zolme.h"
#include "engine/model/qel_resource.h"

using namespace zolm;

namespace {

struct RelKind {
  const char* name;
  bool bindable;  // "bind/" in front for the old binder
};
// By the daemon's Relationship values (DEPENDSON and DEPENDSONANY share the engine name).
constexpr RelKind kRelKinds[] = {
    {"None", false},         {"Collocated", false}, {"AntiCollocated", false}, {"Affinity", false},
    {"AntiAffinity", false}, {"IsStartable", false}, {"StartsAfter", true},    {"DependsOn", true},
    {"DependsOn", true},     {"StopsAfter", true},  {"ForceDown", true},       {"Shadow", false},
    {"MakesWay", false},
};
// By the daemon's Conditional values.
constexpr const char* kConditions[] = {"", "/IfOnline", "/IfOffline", "/IfNotOnline", "/IfNotOffline", "/IfPossible"};

struct Constraint {
  uint32_t location;
  uint32_t value;
  const char* text;
  const char* trace;
};
constexpr Constraint kConstraints[] = {
    {1, 1, "Collocated", "UpdateRGAttr: Constraint: Collocated"},
    {2, 8, "Anti-Collocated", "UpdateRGAttr: Constraint: AntiCollocated"},
    {3, 2, "Affinity", "UpdateRGAttr: Constraint: Affinity"},
    {4, 4, "Anti-affinity", "UpdateRGAttr: Constraint: AntiAffinity"},
};
constexpr Constraint kNoConstraint = {0, 0, "No constraint", "UpdateRGAttr: Constraint: Unconstrained"};

}  // namespace

void DROMA_ZOLM::makeRelName(bool bindForm, uint32_t kind, uint32_t condition, char* buffer) {
  if (buffer == nullptr) {
    setRc(RC_OH_NO);
    log("makeRelName: Called with no buffer");
    return;
  }
  buffer[0] = '\0';
  if (kind >= std::size(kRelKinds)) {
    setRc(RC_SNO);
    log("MakeRelName: Called for unknown rel type", static_cast<long>(kind));
  } else {
    if (bindForm && kRelKinds[kind].bindable && !newBinder()) std::strcat(buffer, "bind/");
    std::strcat(buffer, kRelKinds[kind].name);
  }
  if (condition < std::size(kConditions)) {
    std::strcat(buffer, kConditions[condition]);
  } else {
    log("MakeRelName: Called for unknown condition", static_cast<long>(condition));
  }
}

void DROMA_ZOLM::makeRelationship(ManagedRelationship* rel, ResBase* source, const char* sourceName,
                                  bool fromResource, uint32_t kind, const uint32_t* mask) {
  if (kind == DEPENDSON) {
    // A dependency is a dependency on any target and a collocation with it.
    makeRelationship(rel, source, sourceName, fromResource, DEPENDSONANY, mask);
    if (my_rc == RC_OK) makeRelationship(rel, source, sourceName, fromResource, COLLOCATE, mask);
    return;
  }
  const uint32_t condition = rel->getRelType().Cond;
  char plain[32];
  char bind[32];
  makeRelName(false, kind, condition, plain);
  makeRelName(true, kind, condition, bind);
  if (my_rc != RC_OK) {
    log("MakeRelationship: MakeRelName failed, rc", static_cast<long>(my_rc));
    return;
  }
  log("MakeRelationship: Processing relationship", plain);
  std::unique_ptr<ObjList> targets(rel->getSupporters());
  if (targets == nullptr) return;
  for (void* t : *targets) {
    if (my_rc != RC_OK) break;
    auto* target = static_cast<ResBase*>(t);
    log("MakeRelationship: Supporting resource", target);
    const std::string targetName = nameOf(target);
    makeResource(target, mask);
    if (my_rc != RC_OK) break;
    // A group names its dependencies on selectors in the bind form, on fixed objects plainly.
    const ResKind targetKind = whatIs(target);
    const bool selector =
        targetKind == EQUIVALENCY || targetKind == FLOATING_RESOURCE || targetKind == CONCURRENT_RESOURCE;
    const char* chosen = fromResource || selector ? bind : plain;
    if (!selectOnly(sourceName, "MakeRelationship, Processing", sourceName)) break;
    stepOk(addRelationship(sourceName, chosen, targetName.c_str()), "MakeRelationship, Processing", source,
           "Add_Relationship failed");
  }
}

void DROMA_ZOLM::updateResAttr(ResKind kind, QelResource* resource, ResAttr_t& attributes, long policy) {
  detail("UpdateResAttr: Updating Resource attributes");
  if (kind == NODE) {
    define(resource, var::ResourceMandatory, 1, "Nodes are always mandatory");
    detail("UpdateResAttr: Resource is forced mandatory");
    define(resource, var::ResourceControllable, 1, "Nodes are never controllable");
    detail("UpdateResAttr: Resource is forced not controllable");
  } else {
    const bool mandatory = attributes.Mandatory;
    define(resource, var::ResourceMandatory, mandatory ? 1 : 0, mandatory ? "Mandatory" : "Non-mandatory");
    detail(mandatory ? "UpdateResAttr: Resource is mandatory" : "UpdateResAttr: Resource is non-mandatory");
    // 1 says "not controllable".
    const bool controllable = attributes.Controllable;
    define(resource, var::ResourceControllable, controllable ? 0 : 1, controllable ? "Controllable" : "Not controllable");
    detail(controllable ? "UpdateResAttr: Resource is controllable" : "UpdateResAttr: Resource is not controllable");
  }
  define(resource, var::PolicySelection, static_cast<uint32_t>(policy), "Selection policy set");
}

bool DROMA_ZOLM::injectNominalRequest(uint32_t nominal, const char* groupName) {
  const bool online = nominal == 1;
  const int rc = my_zolme->Qel_Ins_Add_Request(
      zolm::request::DesiredStatus, zolm::request::SourceDroma, online ? "Nominal State: Online" : "Nominal State: Ofline",
      online ? zolm::request::MakeAvailable : zolm::request::MakeUnavailable, online ? 0x740000 : 0x720000,
      zolm::request::ModifierPlain, 0, 0, nullptr);
  if (!stepOk(rc, "UpdateRGAttr, Processing", groupName,
              online ? "Add_Request for Nominal State: Online failed" : "Add_Request for Nominal State: Offline failed")) {
    return false;
  }
  eventlog(online ? "Nominal State: Online requested injected:" : "Nominal State: Offline requested injected:",
           groupName);
  auditlog(online ? "Online request injected" : "Offline request injected", groupName);
  return true;
}

ZOLM_RC DROMA_ZOLM::updateRGAttr(QelResource* resource, RGAttr_t& attributes, const char* groupName) {
  detail("UpdateRGAttr: Updating RG attributes");
  const Constraint* constraint = &kNoConstraint;
  for (const Constraint& c : kConstraints) {
    if (c.location == attributes.MemberLocation) constraint = &c;
  }
  define(resource, var::GroupConstraint, constraint->value, constraint->text);
  detail(constraint->trace);
  define(resource, var::GroupPriority, attributes.Priority, "Priority");
  detail("UpdateRGAttr: Priority", static_cast<long>(attributes.Priority));
  const uint32_t nominal = attributes.NominalState;
  if (nominal == 1 || nominal == 2) {
    const bool online = nominal == 1;
    define(resource, var::DesiredDefault, nominal, online ? "Nominal State: Online" : "Nominal State: Offline");
    log(online ? "UpdateRGAttr: Nominal state: Online" : "UpdateRGAttr: Nominal state: Offline");
    if (selectOnly(groupName, "UpdateRGAttr, Processing", groupName)) injectNominalRequest(nominal, groupName);
  } else {
    log("Unexpected NominalState value", static_cast<long>(nominal));
    define(resource, var::DesiredDefault, 2, "Nominal State: Offline");
    log("UpdateRGAttr: Defaulted to nominal state: Offline");
  }
  return my_rc;
}
