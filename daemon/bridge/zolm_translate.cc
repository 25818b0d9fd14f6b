// The resource tree translation: one model object becomes its engine object (group or
// resource) with its definition variables, agent roles, trigger link and cluster or node
// relationship, then its members and the targets of its relationships follow. Runs inside an
// open configuration update, on the engine-lock holder's thread.
#include <algorithm>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "daemon/bridge/droma_zolm.h"
#include "daemon/bridge/zolm_contract.h"
#include "daemon/bridge/zolm_objects.h"
#include "daemon/core/equivalency.h"
#include "daemon/core/managed_relationship.h"
#include "daemon/core/node.h"
#include "daemon/core/resource.h"
#include "daemon/core/resource_group.h"
#include "engine/core/qel_structure.h"
#include "engine/core/qel_zolme.h"
#include "engine/model/qel_resource.h"

using namespace zolm;

namespace {

constexpr const char* kProcessing = "MakeResource, Processing";

// What the translation reads of one model object before it declares it.
struct Gathered {
  uint32_t nature = 0;
  const char* natureText = "";
  std::unique_ptr<ObjList> nodes;    // the node list the mask is made of (null: none)
  std::unique_ptr<ObjList> members;  // members or constituents
  std::vector<const char*> roles{name::ClusterManager};
  rmc_opstate_t state = RMC_OPSTATE_UNKNOWN;
  Node* node = nullptr;
  zq_movestate_t moveState = ZQ_MOVESTATE_NOTSUPPORTED;
  uint32_t quorum = RBOQ_NOT_SUPPORTED;
  uint32_t health = 4;
  node_state_t nodeState = NODE_UNKNOWN;
  bool excluded = false;
  RGAttr_t group{};
  long policy = 0;
};

bool anyBit(const uint32_t mask[4]) { return (mask[0] | mask[1] | mask[2] | mask[3]) != 0; }

// The nodes of an aggregate's constituents, each once, in the constituents' order: where an
// aggregate defined without a node list (every node) can run.
std::unique_ptr<ObjList> constituentNodes(const ObjList* constituents) {
  if (constituents == nullptr) return nullptr;
  auto nodes = std::make_unique<ObjList>();
  for (void* c : *constituents) {
    Node* node = static_cast<Resource*>(c)->getNode();
    if (node != nullptr && std::find(nodes->begin(), nodes->end(), node) == nodes->end()) nodes->push_back(node);
  }
  if (nodes->empty()) return nullptr;
  return nodes;
}

}  // namespace

bool DROMA_ZOLM::newBinder() {
  return QelStructure::current != nullptr && QelStructure::current->newBinderImplementation();
}

void DROMA_ZOLM::define(QelResource* r, const char* name, uint32_t number, const char* literalText) {
  r->setVar(my_held, name, number, literalText);
}

void DROMA_ZOLM::defineText(QelResource* r, const char* name, uint32_t number, const char* text) {
  r->setVarText(my_held, name, number, text);
}

void DROMA_ZOLM::defineNumber(QelResource* r, const char* name, uint32_t number) {
  r->setVarInt(my_held, name, number);
}

uint32_t DROMA_ZOLM::definedNumber(QelResource* r, const char* name) { return r->getVarInt(my_held, name); }

void DROMA_ZOLM::makeResource(ResBase* object, const uint32_t parentMask[4]) {
  // The outermost call holds the names and texts its whole tree writes.
  std::optional<QelVariable::HeldTexts> held;
  if (my_held == nullptr) my_held = &held.emplace();
  struct Release {
    DROMA_ZOLM& bridge;
    const QelVariable::HeldTexts* mine;
    ~Release() {
      if (bridge.my_held == mine) bridge.my_held = nullptr;
    }
  } release{*this, held ? &*held : nullptr};
  if (!stepOk(my_zolme->Qel_Ins_Clear_Resource_Selection(), kProcessing, object, "Clear_Resource_Selection failed")) {
    return;
  }
  log("MakeResource: Processing", object);
  noteVisit(object);
  const ResKind kind = whatIs(object);
  // A fixed resource's node is read before its name: discovery may give it its node meanwhile
  // (another thread), and the name every later step finds it by must be that of the node read.
  Node* const fixedAt = kind == FIXED_RESOURCE ? static_cast<Resource*>(object)->getNode() : nullptr;
  IString nameText, classText;
  getName2(object, nameText, &classText, false, false);
  const std::string name = nameText.c_str();
  ResAttr_t attributes = object->getAttr();

  // What the kind becomes, and what is read of the object for it.
  Gathered g;
  switch (kind) {
    case RESGROUP: {
      auto* group = static_cast<RG*>(object);
      g.nature = nature::ResourceGroup, g.natureText = "Resource Group";
      g.nodes.reset(group->getAllowedNodes());
      g.members.reset(group->getMembers());
      g.roles = {name::CMObserver};
      g.group = group->getAttr();
      break;
    }
    case EQUIVALENCY:
      g.nature = nature::Equivalency, g.natureText = "Equivalency Selector";
      g.members.reset(object->getMembers());
      g.policy = static_cast<Equivalency*>(object)->getPolicy();
      break;
    case FLOATING_RESOURCE:
    case CONCURRENT_RESOURCE: {
      auto* resource = static_cast<Resource*>(object);
      const bool floating = kind == FLOATING_RESOURCE;
      g.nature = floating ? nature::Floating : nature::Concurrent;
      g.natureText = floating ? "Floating Selector" : "Concurrent Selector";
      g.nodes.reset(resource->getNodeList());
      g.members.reset(resource->getConstituents());
      if (g.nodes == nullptr || g.nodes->empty()) g.nodes = constituentNodes(g.members.get());
      g.moveState = resource->getMoveState();
      g.quorum = resource->getOpQuorumState();
      g.health = resource->getHealthState();
      g.policy = floating ? 1 : 0;
      break;
    }
    case FIXED_RESOURCE: {
      auto* resource = static_cast<Resource*>(object);
      g.nature = nature::Fixed, g.natureText = "Fixed";
      g.state = resource->getState(false);
      g.node = fixedAt;
      if (g.node == nullptr) {
        // Not discovered yet (its node is down or its resource manager does not answer): left
        // out until discovery gives it a node, when the configuration is synchronised again.
        log(kProcessing, object);
        log("Fixed resource without a node: left out until it is discovered");
        return;
      }
      g.nodes = std::make_unique<ObjList>(ObjList{g.node});
      break;
    }
    case NODE: {
      auto* node = static_cast<Node*>(object);
      g.nature = nature::Node, g.natureText = "Node";
      g.roles = {name::ClusterManager, name::CMObserver};
      g.nodeState = node->getState();
      g.excluded = node->checkExcluded(false);
      break;
    }
    default:
      setRc(RC_SNO);
      log(kProcessing, object);
      log("Unknown resource type");
      return;
  }
  if (name.empty() || name.front() == '/') {
    // No name of its own yet (a constituent a selection event listed before the event with its
    // name): the engine cannot hold it; left out until it is named, when its tree is
    // synchronised again. Its parent takes it as a member skipped.
    log(kProcessing, object);
    log("Resource without a name yet: left out until it is named");
    return;
  }
  object->inUse(true);

  QelResource* resource = my_zolme->findResource(name.c_str());
  const bool existed = resource != nullptr;
  const bool thisPass = existed && definedNumber(resource, var::ConfigToken) == static_cast<uint32_t>(config_token);

  // The mask: the object's nodes within the parent's, narrowed by an earlier visit of this pass.
  uint32_t mask[4] = {0, 0, 0, 0};
  bool changed = false;
  bool disallowed = false;
  if (kind == NODE || g.nodes == nullptr) {
    if (kind == EQUIVALENCY) std::copy(AllNodes, AllNodes + 4, mask);
    if (kind != NODE && kind != EQUIVALENCY) eventlog("WARNING: Resource has no node list defined", name.c_str());
  } else {
    ObjList nodes(*g.nodes);
    calculateNodeMask(&nodes, mask);
    if (my_rc != RC_OK) return;
    for (int i = 0; i < 4; ++i) mask[i] &= parentMask[i];
    if (thisPass) {
      log("MakeResource - reprocessing:", object);
      for (int i = 0; i < 4; ++i) {
        const uint32_t stored = definedNumber(resource, var::NodeMask[i]);
        mask[i] &= stored;
        changed = changed || stored != mask[i];
      }
      log(changed ? "MakeResource: Node mask changed!" : "MakeResource: Node mask unchanged.");
    }
    disallowed = !anyBit(mask);
    if (disallowed) {
      log(kProcessing, object);
      log("Disallowed - No nodes available!");
      if (attributes.Mandatory) eventlog("WARNING: Mandatory member skipped - no nodes available", name.c_str());
    }
  }

  // Declared (again) for this update; the declared object becomes the selection.
  const bool droma = kind == RESGROUP;
  int rc;
  if (droma) {
    rc = my_zolme->Qel_Ins_Create_Group(name::NatureDroma, name.c_str());
  } else if (kind == FLOATING_RESOURCE && newBinder()) {
    rc = my_zolme->Qel_Ins_Create_Group(name::NatureMove, name.c_str());
  } else {
    rc = my_zolme->Qel_Ins_Create_Resource(name.c_str());
  }
  if (!stepOk(rc, kProcessing, object,
              droma ? "Unable to (re)create ZOLM group for DROMA resource"
                    : "Unable to (re)create ZOLM resource for DROMA resource")) {
    return;
  }
  // Looked up again: a declaration of another kind replaces the engine object.
  resource = my_zolme->findResource(name.c_str());
  if (resource == nullptr) {
    setRc(RC_OH_NO);
    log(kProcessing, object);
    log("Still unable to find ZOLM resource for DROMA resource");
    return;
  }
  noteResource(name);
  if (existed) {
    if (disallowed) define(resource, var::ResourceDisallowed, 1, "Disallowed at Refresh");
    if (!changed && thisPass) {
      log("MakeResource, Reprocessing", object);
      log("Previously processed on this pass");
      return;
    }
    if (!disallowed) define(resource, var::ResourceDisallowed, 0, "Allowed at Refresh");
    selectResource(object);
    if (my_rc != RC_OK) {
      log("MakeResource, Reprocessing", object);
      log("SelectResource failed");
      return;
    }
  } else {
    define(resource, var::StatusReported, observed::Unknown, "Unknown at Config load");
    define(resource, var::StatusObserved, observed::Unknown, "Unknown at Config load");
    define(resource, var::StatusAutomation, automation::Idle, "Unknown at Config load");
    define(resource, var::ResourceDisallowed, disallowed ? 1 : 0,
                     disallowed ? "Disallowed at Config load" : "Allowed at Config load");
  }

  // Definition variables.
  char token[24];
  std::snprintf(token, sizeof(token), "%lx", static_cast<unsigned long>(static_cast<uint32_t>(config_token)));
  defineText(resource, var::ConfigToken, static_cast<uint32_t>(config_token), token);
  defineText(resource, var::ConfigPointer, 0, ObjectIds::pointerText(object).c_str());
  for (int i = 0; i < 4; ++i) defineNumber(resource, var::NodeMask[i], mask[i]);
  define(resource, var::ResourceNature, g.nature, g.natureText);
  const bool supporter = std::string(classText.c_str()) == "NRV.ServiceIP";
  define(resource, var::ResourceClass, supporter ? 1 : 0,
                   supporter ? "Supporter resource class" : "No supporter resource class");

  // The agent's roles and the deck's trigger.
  std::vector<char*> roles;
  for (const char* r : g.roles) roles.push_back(const_cast<char*>(r));
  const Qel_String_Array_Structure roleArray{static_cast<int>(roles.size()), roles.data()};
  char* triggers[] = {const_cast<char*>(name::DromaBase)};
  const Qel_String_Array_Structure triggerArray{1, triggers};
  if (!stepOk(my_zolme->Qel_Ins_Clear_Agent_Selection(), kProcessing, object,
              "Clear_Agent_Selection for DROMA Agent failed") ||
      !stepOk(my_zolme->Qel_Ins_Select_Agent(name::Agent), kProcessing, object, "Select_Agent for DROMA Agent failed") ||
      !stepOk(my_zolme->Qel_Ins_Link_To_Agent(&roleArray), kProcessing, object, "Link_To_Agent failed") ||
      !stepOk(my_zolme->Qel_Ins_Link_To_Trigger(&triggerArray), kProcessing, object, "Link_To_Trigger failed")) {
    return;
  }
  if (kind != FIXED_RESOURCE &&
      !stepOk(addRelationship(name.c_str(), rel::InCluster, name::Cluster), kProcessing, object,
              "Add_Relationship failed")) {
    return;
  }

  // What each kind adds.
  const bool valid = kind == EQUIVALENCY || kind == RESGROUP ? static_cast<RG*>(object)->isValid() : object->isValid();
  auto requestsAndReplication = [&] {
    if (!valid) return;
    modifyAttrRequests(object, nullptr);
    define(resource, var::FlagReplicate, object->getReplicatedState().flag, "Replicated");
  };
  switch (kind) {
    case FIXED_RESOURCE:
      if (!stepOk(addRelationship(name.c_str(), rel::RunsOn, nameOf(g.node).c_str()), kProcessing, object,
                  "Add_Relationship failed")) {
        return;
      }
      reportState(object, g.state);
      if (g.state == RMC_OPSTATE_UNKNOWN) {
        define(resource, var::StatusObserved, observed::Unknown, "Unknown at Config load");
        define(resource, var::StatusAutomation, automation::Idle, "Unknown at Config load");
      }
      requestsAndReplication();
      break;
    case EQUIVALENCY:
      if (valid) modifyAttrSubscriptionList(object, false);
      break;
    case FLOATING_RESOURCE:
    case CONCURRENT_RESOURCE:
      setResOpQuorum(object, static_cast<rboq_status_t>(g.quorum));
      if (my_rc == RC_OK) setResHealthState(object, static_cast<rmc_healthstate_t>(g.health));
      if (my_rc == RC_OK) reportMoveState(object, g.moveState);
      if (my_rc == RC_OK) requestsAndReplication();
      break;
    default:
      break;
  }
  if (my_rc != RC_OK) return;
  updateResAttr(kind, resource, attributes, g.policy);
  if (kind == RESGROUP) {
    const ZOLM_RC attrRc = updateRGAttr(resource, g.group, name.c_str());
    if (attrRc != RC_OK) {
      setRc(RC_OH_NO);
      log(kProcessing, object);
      log("UpdateRGAttr failed", static_cast<long>(attrRc));
      return;
    }
    if (valid) {
      modifyAttrRGExcludeList(object);
      if (my_rc == RC_OK) modifyAttrSubscriptionList(object, false);
      if (my_rc == RC_OK) requestsAndReplication();
    }
  }
  if (kind == NODE) {
    reportState(object, g.nodeState);
    define(resource, var::StatusBinding, binding::Bound, "Nodes are always bound");
    if (g.nodeState == NODE_UNKNOWN) {
      define(resource, var::StatusObserved, observed::Unknown, "Unknown at Config load");
      define(resource, var::StatusAutomation, automation::Idle, "Unknown at Config load");
    } else if (g.nodeState == NODE_GONE) {
      define(resource, var::StatusObserved, observed::SysGone, "Gone at Config load");
      define(resource, var::StatusAutomation, automation::NodeGone, "Gone at Config load");
    }
    define(resource, var::NodeExcluded, g.excluded ? 1 : 0,
                     g.excluded ? "Excluded at config refresh" : "Included at config refresh");
    define(resource, var::DesiredDefault, 1, "Node Nominal State: Online");
    log("MakeResource: Node nominal state: Online");
  }
  if (my_rc != RC_OK) return;

  // Members, numbered from 1 in the order they are tied.
  int index = 0;
  if ((kind == RESGROUP || kind == EQUIVALENCY) && g.members != nullptr) {
    for (void* m : *g.members) {
      if (my_rc != RC_OK) break;
      if (!makeResourceMember(object, resource, mask, static_cast<ResBase*>(m), name.c_str(), ++index)) return;
    }
  } else if ((kind == FLOATING_RESOURCE || kind == CONCURRENT_RESOURCE) && g.members != nullptr && g.nodes != nullptr) {
    for (void* n : *g.nodes) {
      if (my_rc != RC_OK) break;
      detail("makeResource: Checking resources on node", static_cast<ResBase*>(n));
      for (void* c : *g.members) {
        auto* constituent = static_cast<Resource*>(c);
        detail("makeResource: Checking member", constituent);
        if (constituent->getNode() != n) continue;
        if (!makeResourceMember(object, resource, mask, constituent, name.c_str(), ++index)) return;
      }
    }
  }
  if (my_rc != RC_OK) return;

  // Relationships whose source the object is.
  std::unique_ptr<ObjList> relationships;
  if (kind == FLOATING_RESOURCE || kind == CONCURRENT_RESOURCE || kind == FIXED_RESOURCE) {
    log("MakeResource: Getting Resource relationships");
    relationships.reset(static_cast<Resource*>(object)->getRelationships());
  } else if (kind == RESGROUP) {
    log("MakeResource: Getting RG relationships");
    relationships.reset(static_cast<RG*>(object)->getRelationships());
  } else {
    log("MakeResource: Non-relationship entity");
    return;
  }
  if (relationships == nullptr) {
    log("MakeResource: No relationships");
    return;
  }
  const bool fromResource = kind != RESGROUP;
  for (void* r : *relationships) {
    if (my_rc != RC_OK) break;
    auto* relationship = static_cast<ManagedRelationship*>(r);
    makeRelationship(relationship, object, name.c_str(), fromResource, relationship->getRelType().Rel, AllNodes);
  }
  if (my_rc != RC_OK) {
    log("MakeResource: Processing", object);
    log("MakeResource: MakeRelationship failed, rc", static_cast<long>(my_rc));
  }
}

bool DROMA_ZOLM::makeResourceMember(ResBase* parent, QelResource*, const uint32_t* mask, ResBase* member,
                                    const char* parentName, int index) {
  const std::string memberName = nameOf(member);
  detail("MakeResource: Processing member", member);
  makeResource(member, mask);
  detail("MakeResource: Back to processing", parent);
  if (my_rc != RC_OK) return false;

  QelResource* found = my_zolme->findResource(memberName.c_str());
  if (found != nullptr && definedNumber(found, var::ConfigToken) != static_cast<uint32_t>(config_token)) {
    log("MakeResource, suppressing ghost.");
    found = nullptr;
  }
  if (found == nullptr) {
    log(kProcessing, parent);
    log("Unable to find ZOLM resource for DROMA member resource", member);
    log("Assuming skipped due to node constraints");
    return true;
  }
  const ResKind parentKind = whatIs(parent);
  const ResKind memberKind = whatIs(member);
  auto failed = [&](int rc, const char* message) { return !stepOk(rc, kProcessing, parent, message); };
  const bool selector = memberKind == EQUIVALENCY || memberKind == FLOATING_RESOURCE ||
                        memberKind == CONCURRENT_RESOURCE || memberKind == FIXED_RESOURCE;
  if (parentKind == RESGROUP && selector) {
    if (!selectOnly(parentName, kProcessing, parentName)) return false;
    const char* rel = newBinder() ? rel::HasMember : rel::BindHasMember;
    if (failed(addRelationship(parentName, rel, memberName.c_str()), "Add_Relationship failed")) return false;
    detail("MakeResource: Added bind/HasMember relationship");
    return true;
  }
  if (parentKind == RESGROUP) {
    // A nested group: a member of the parent's group agent.
    if (failed(my_zolme->Qel_Ins_Clear_Agent_Selection(), "Clear_Agent_Selection for Group Agent failed") ||
        failed(my_zolme->Qel_Ins_Select_Agent(parentName), "Select_Agent for Group Agent failed") ||
        failed(my_zolme->Qel_Ins_Add_Group_Member(memberName.c_str()), "Add_Group_Member failed")) {
      return false;
    }
    noteLink(parentName, "", memberName.c_str());
    detail("MakeResource: Added as Group Member");
    return true;
  }
  if (!selectOnly(parentName, kProcessing, parentName)) return false;
  const char* rel = parentKind == FLOATING_RESOURCE && newBinder() ? rel::HasMember : rel::Selectable;
  if (failed(addRelationship(parentName, rel, memberName.c_str()), "Add_Relationship failed")) return false;
  char selects[32];
  std::snprintf(selects, sizeof(selects), rel::SelectsFormat, index);
  if (failed(addRelationship(parentName, selects, memberName.c_str()), "Add_Relationship failed")) return false;
  detail("MakeResource: Added as selectable");
  return true;
}
