/*
 * Declares a model object in the engine together with what it reaches through members and
 * relationships, as a depth-first walk. translateObject fills a snapshot and hands it to
 * Walk::object, which declares the object, writes its variables, links it to the agent and
 * recurses through member and relationship. The host supplies descriptions, logging, definitions
 * and the result that failed() reads between steps. Links go out from whatever the engine has
 * selected, so the order of calls matters and a parent is selected again after each recursion. The
 * token and node mask stored on a declared object let later visits narrow it or stop.
 */
#include "daemon/bridge/tree_translation.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iterator>

#include "daemon/bridge/zolm_contract.h"
#include "daemon/core/node_state.h"
#include "daemon/core/relationship_kinds.h"
#include "engine/core/qel_zolme.h"
#include "engine/model/qel_resource.h"
#include "platform/cu/rmc_states.h"

namespace zq::bridge {

using namespace zolm;

namespace {

constexpr const char* kProcessing = "MakeResource, Processing";

// One row per relationship kind, found by index, so the rows must keep the order of the daemon's
// values. The bindable mark counts only when the bind form is asked for and the new binder is not
// in use.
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

// How a group's member location reaches the engine: location is compared with the model's value,
// value is what gets stored.
struct Constraint {
  uint32_t location;
  uint32_t value;
  const char* text;
  const char* trace;
};
// The two numberings differ, so the model's value cannot be passed through: location 2 is stored
// as 8 and location 3 as 2.
constexpr Constraint kConstraints[] = {
    {1, 1, "Collocated", "UpdateRGAttr: Constraint: Collocated"},
    {2, 8, "Anti-Collocated", "UpdateRGAttr: Constraint: AntiCollocated"},
    {3, 2, "Affinity", "UpdateRGAttr: Constraint: Affinity"},
    {4, 4, "Anti-affinity", "UpdateRGAttr: Constraint: AntiAffinity"},
};
// Stands for every location without a row above, 0 included.
constexpr Constraint kNoConstraint = {0, 0, "No constraint", "UpdateRGAttr: Constraint: Unconstrained"};

bool anyBit(const uint32_t mask[4]) { return (mask[0] | mask[1] | mask[2] | mask[3]) != 0; }
// The kinds that choose among constituents. A fixed resource is not one, which decides between the
// bind and plain names for a group's relationships.
bool selector(ObjectKind k) {
  return k == ObjectKind::Equivalency || k == ObjectKind::Floating || k == ObjectKind::Concurrent;
}

// One pass's walk over the objects it reaches.
class Walk {
 public:
  explicit Walk(TranslationHost& host) : h(host), e(host.engine()) {}

  // The snapshot is not const because the walk completes it: gather may fill in the nodes, and the
  // relationships are fetched into it last.
  void object(ObjectRef object, ObjectSnapshot& s, const uint32_t parentMask[4]);

 private:
  // Asked after host calls that return nothing, such as nodeMask or reportState, whose failure
  // shows only in the host's result.
  bool failed() { return h.result() != 0; }
  // The engine call names no source: the link starts at the selected resource, so source must be
  // the one selected. The host is told of a link only once the engine has accepted it.
  int addRelationship(const char* source, const char* relationship, const char* target) {
    const int rc = e.Qel_Ins_Add_Relationship(relationship, target);
    if (rc == 0) h.linked(source, relationship, target);
    return rc;
  }
  bool gather(ObjectRef object, ObjectSnapshot& s);
  bool declareAgain(ObjectRef object, const ObjectSnapshot& s, QelResource* resource, bool existed, bool disallowed,
                    bool changed, bool thisPass);
  bool linkAgent(ObjectRef object, const ObjectSnapshot& s);
  bool kindSteps(ObjectRef object, const ObjectSnapshot& s, QelResource* resource);
  void nodeSteps(ObjectRef object, const ObjectSnapshot& s, QelResource* resource);
  bool members(ObjectRef object, const ObjectSnapshot& s, const uint32_t mask[4]);
  bool member(ObjectRef parent, const ObjectSnapshot& ps, const uint32_t* mask, ObjectRef member, int index);
  void relationships(ObjectRef object, ObjectSnapshot& s);
  void relationship(const RelationshipSnapshot& rel, ObjectRef source, const char* sourceName, bool fromResource,
                    uint32_t kind, const uint32_t* mask);
  void relName(bool bindForm, uint32_t kind, uint32_t condition, char* buffer);

  TranslationHost& h;
  Qel_ZOLME& e;
};

// The nodes of an aggregate's constituents, each once, in the constituents' order: where an
// aggregate defined without a node list (every node) can run.
void constituentNodes(ObjectSnapshot& s) {
  s.nodes.clear();
  for (ObjectRef node : s.memberNodes) {
    // Constituent nodes A, null, B, A give the list A, B.
    if (node != nullptr && std::find(s.nodes.begin(), s.nodes.end(), node) == s.nodes.end()) s.nodes.push_back(node);
  }
  // Without any node the aggregate is still declared, but object() warns and leaves its mask zero,
  // and members() ties none of its constituents.
  s.hasNodes = !s.nodes.empty();
}

// Completes what the kind reads of its nodes; false when the object is left out.
bool Walk::gather(ObjectRef object, ObjectSnapshot& s) {
  switch (s.kind) {
    case ObjectKind::Group:
    case ObjectKind::Equivalency:
    case ObjectKind::Node:
      return true;
    case ObjectKind::Floating:
    case ObjectKind::Concurrent:
      // A node list of the aggregate's own wins; the constituents' nodes are only the fallback.
      if (!s.hasNodes || s.nodes.empty()) constituentNodes(s);
      return true;
    case ObjectKind::Fixed:
      if (s.node == nullptr) {
        // Not discovered yet (its node is down or its resource manager does not answer): left
        // out until discovery gives it a node, when the configuration is synchronised again.
        h.log(kProcessing, object);
        h.log("Fixed resource without a node: left out until it is discovered");
        return false;
      }
      // A list of one node lets a fixed resource go through the same mask computation as the other
      // kinds.
      s.hasNodes = true;
      s.nodes.assign(1, s.node);
      return true;
    default:
      // Unlike a fixed resource without a node, which is merely left out, an unknown kind is
      // reported to the host as a failure.
      h.fail(Failure::Unsupported);
      h.log(kProcessing, object);
      h.log("Unknown resource type");
      return false;
  }
}

// Declares one object and then its members and relationship targets. parentMask bounds the nodes
// it may use. An early return can mean a failure, an object left out or a repeat visit; callers
// tell them apart by failed() and, for members, by the token on the engine object.
void Walk::object(ObjectRef object, ObjectSnapshot& s, const uint32_t parentMask[4]) {
  // The walk arrives here from a parent or a sibling whose resource may still be selected; left in
  // place, it would share in the links made below.
  if (!h.stepOk(e.Qel_Ins_Clear_Resource_Selection(), kProcessing, object, "Clear_Resource_Selection failed")) {
    return;
  }
  h.log("MakeResource: Processing", object);
  h.visiting(object);
  if (!gather(object, s)) return;
  const ObjectKind kind = s.kind;
  const std::string& name = s.name;
  if (name.empty() || name.front() == '/') {
    // No name of its own yet (a constituent a selection event listed before the event with its
    // name): the engine cannot hold it; left out until it is named, when its tree is
    // synchronised again. Its parent takes it as a member skipped.
    h.log(kProcessing, object);
    h.log("Resource without a name yet: left out until it is named");
    return;
  }
  h.inUse(object);

  QelResource* resource = e.findResource(name.c_str());
  const bool existed = resource != nullptr;
  // The token separates an object already declared in this pass from one that an earlier update
  // left in the engine. Only the first kind has a stored mask that still counts.
  const bool thisPass = existed && h.definedNumber(resource, var::ConfigToken) == h.token();

  // The mask: the object's nodes within the parent's, narrowed by an earlier visit of this pass.
  uint32_t mask[4] = {0, 0, 0, 0};
  bool changed = false;
  bool disallowed = false;
  // Here the parent's mask is not applied and neither changed nor disallowed can become true. An
  // equivalency gets all nodes; a node, or another kind without a list, keeps a zero mask, which
  // does not mark it disallowed.
  if (kind == ObjectKind::Node || !s.hasNodes) {
    if (kind == ObjectKind::Equivalency) std::copy(AllNodes, AllNodes + 4, mask);
    if (kind != ObjectKind::Node && kind != ObjectKind::Equivalency) {
      h.eventlog("WARNING: Resource has no node list defined", name.c_str());
    }
  } else {
    h.nodeMask(s.nodes, mask);
    if (failed()) return;
    for (int i = 0; i < 4; ++i) mask[i] &= parentMask[i];
    // Example in four bits: nodes 0111 under parent 0110 give 0110. If an earlier visit stored
    // 0011, the result is 0010 and counts as changed. Had it stored 0010, the result would be the
    // same 0010, but unchanged. Masks therefore only shrink within a pass.
    if (thisPass) {
      h.log("MakeResource - reprocessing:", object);
      for (int i = 0; i < 4; ++i) {
        const uint32_t stored = h.definedNumber(resource, var::NodeMask[i]);
        mask[i] &= stored;
        changed = changed || stored != mask[i];
      }
      h.log(changed ? "MakeResource: Node mask changed!" : "MakeResource: Node mask unchanged.");
    }
    // An empty mask does not end the visit: the object is still declared, with ResourceDisallowed
    // set to 1.
    disallowed = !anyBit(mask);
    if (disallowed) {
      h.log(kProcessing, object);
      h.log("Disallowed - No nodes available!");
      if (s.mandatory) h.eventlog("WARNING: Mandatory member skipped - no nodes available", name.c_str());
    }
  }

  // Declared (again) for this update; the declared object becomes the selection.
  const bool droma = kind == ObjectKind::Group;
  // The engine form depends on the binder as well as the kind: a floating resource is a group
  // under the new binder and a plain resource otherwise. member() makes the same distinction when
  // it ties the constituents.
  int rc;
  if (droma) {
    rc = e.Qel_Ins_Create_Group(zolm::name::NatureDroma, name.c_str());
  } else if (kind == ObjectKind::Floating && h.newBinder()) {
    rc = e.Qel_Ins_Create_Group(zolm::name::NatureMove, name.c_str());
  } else {
    rc = e.Qel_Ins_Create_Resource(name.c_str());
  }
  if (!h.stepOk(rc, kProcessing, object,
                droma ? "Unable to (re)create ZOLM group for DROMA resource"
                      : "Unable to (re)create ZOLM resource for DROMA resource")) {
    return;
  }
  // Looked up again: a declaration of another kind replaces the engine object.
  resource = e.findResource(name.c_str());
  // The engine has just accepted the declaration, so a missing object is an internal failure and
  // not a skipped resource.
  if (resource == nullptr) {
    h.fail(Failure::Internal);
    h.log(kProcessing, object);
    h.log("Still unable to find ZOLM resource for DROMA resource");
    return;
  }
  h.declared(name);
  // A false return also ends cycles. If A depends on B and B on A, the second visit to A finds
  // this pass's token and the same mask, and goes no deeper.
  if (!declareAgain(object, s, resource, existed, disallowed, changed, thisPass)) return;

  // Definition variables.
  h.defineToken(resource);
  h.defineText(resource, var::ConfigPointer, 0, h.pointerText(object).c_str());
  // Written before the recursion below, because a later visit in this pass, possibly from one of
  // this object's own members or targets, narrows against these stored words.
  for (int i = 0; i < 4; ++i) h.defineNumber(resource, var::NodeMask[i], mask[i]);
  // Indexed by ObjectKind, so the rows must follow its enumerators. The empty first row belongs to
  // Unknown, which gather has already turned away.
  static constexpr struct {
    uint32_t number;
    const char* text;
  } kNatures[] = {{0, ""},
                  {nature::Node, "Node"},
                  {nature::ResourceGroup, "Resource Group"},
                  {nature::Equivalency, "Equivalency Selector"},
                  {nature::Floating, "Floating Selector"},
                  {nature::Concurrent, "Concurrent Selector"},
                  {nature::Fixed, "Fixed"}};
  const auto& natureOf = kNatures[static_cast<int>(kind)];
  h.define(resource, var::ResourceNature, natureOf.number, natureOf.text);
  const bool supporter = s.className == "NRV.ServiceIP";
  h.define(resource, var::ResourceClass, supporter ? 1 : 0,
           supporter ? "Supporter resource class" : "No supporter resource class");
  if (!linkAgent(object, s)) return;
  // A fixed resource is tied to its node by RunsOn in kindSteps instead.
  if (kind != ObjectKind::Fixed &&
      !h.stepOk(addRelationship(name.c_str(), rel::InCluster, zolm::name::Cluster), kProcessing, object,
                "Add_Relationship failed")) {
    return;
  }
  // This must come before members and relationships: the RunsOn link starts at the current
  // selection, and walking another object moves that selection.
  if (!kindSteps(object, s, resource)) return;
  if (!members(object, s, mask)) return;
  // members() returns true when it breaks off on a failure found at the head of its loop, so its
  // return value alone does not prove success.
  if (failed()) return;
  relationships(object, s);
}

// An object this update declares again: allowed or not, and selected; a new one starts from
// unknown states. False: done with it.
bool Walk::declareAgain(ObjectRef object, const ObjectSnapshot&, QelResource* resource, bool existed,
                        bool disallowed, bool changed, bool thisPass) {
  if (!existed) {
    h.define(resource, var::StatusReported, observed::Unknown, "Unknown at Config load");
    h.define(resource, var::StatusObserved, observed::Unknown, "Unknown at Config load");
    h.define(resource, var::StatusAutomation, automation::Idle, "Unknown at Config load");
    h.define(resource, var::ResourceDisallowed, disallowed ? 1 : 0,
             disallowed ? "Disallowed at Config load" : "Allowed at Config load");
    return true;
  }
  // Set ahead of the early return, so that a repeat visit that finds no node left still leaves its
  // mark.
  if (disallowed) h.define(resource, var::ResourceDisallowed, 1, "Disallowed at Refresh");
  // With the same mask, members would be bounded as before, so a repeat visit can stop. With a
  // narrower one the walk goes on, so that the members are narrowed too.
  if (!changed && thisPass) {
    h.log("MakeResource, Reprocessing", object);
    h.log("Previously processed on this pass");
    return false;
  }
  if (!disallowed) h.define(resource, var::ResourceDisallowed, 0, "Allowed at Refresh");
  if (!h.selectResource(object)) {
    h.log("MakeResource, Reprocessing", object);
    h.log("SelectResource failed");
    return false;
  }
  return true;
}

// Links the selected resource to the agent and the trigger. A node gets both roles, a group only
// the observer and the other kinds only the cluster manager. The casts are there because the array
// structure takes non-const pointers.
bool Walk::linkAgent(ObjectRef object, const ObjectSnapshot& s) {
  // The agent's roles and the deck's trigger.
  char* clusterManager = const_cast<char*>(zolm::name::ClusterManager);
  char* observer = const_cast<char*>(zolm::name::CMObserver);
  char* nodeRoles[] = {clusterManager, observer};
  char* groupRoles[] = {observer};
  char* resourceRoles[] = {clusterManager};
  const Qel_String_Array_Structure roleArray = s.kind == ObjectKind::Node    ? Qel_String_Array_Structure{2, nodeRoles}
                                               : s.kind == ObjectKind::Group ? Qel_String_Array_Structure{1, groupRoles}
                                                                             : Qel_String_Array_Structure{1, resourceRoles};
  char* triggers[] = {const_cast<char*>(zolm::name::DromaBase)};
  const Qel_String_Array_Structure triggerArray{1, triggers};
  // The chain stops at the first failed step. The agent has to be selected before the link calls,
  // which do not name it.
  return h.stepOk(e.Qel_Ins_Clear_Agent_Selection(), kProcessing, object,
                  "Clear_Agent_Selection for DROMA Agent failed") &&
         h.stepOk(e.Qel_Ins_Select_Agent(zolm::name::Agent), kProcessing, object,
                  "Select_Agent for DROMA Agent failed") &&
         h.stepOk(e.Qel_Ins_Link_To_Agent(&roleArray), kProcessing, object, "Link_To_Agent failed") &&
         h.stepOk(e.Qel_Ins_Link_To_Trigger(&triggerArray), kProcessing, object, "Link_To_Trigger failed");
}

// What each kind adds: its state reports, requests, replication and attributes.
bool Walk::kindSteps(ObjectRef object, const ObjectSnapshot& s, QelResource* resource) {
  const ObjectKind kind = s.kind;
  // An object with an incomplete definition is declared all the same, but gets neither requests
  // nor the replication flag.
  auto requestsAndReplication = [&] {
    if (!s.valid) return;
    h.injectRequests(object);
    h.define(resource, var::FlagReplicate, s.replicated, "Replicated");
  };
  switch (kind) {
    case ObjectKind::Fixed:
      // gather has already left out fixed resources without a node, so the link is attempted only
      // for a discovered one.
      if (!h.stepOk(addRelationship(s.name.c_str(), rel::RunsOn, s.nodeName.c_str()), kProcessing, object,
                    "Add_Relationship failed")) {
        return false;
      }
      h.reportState(object, s, resource);
      // Follows reportState so that, for an unknown state, these two values stand whatever the
      // report wrote.
      if (s.state == RMC_OPSTATE_UNKNOWN) {
        h.define(resource, var::StatusObserved, observed::Unknown, "Unknown at Config load");
        h.define(resource, var::StatusAutomation, automation::Idle, "Unknown at Config load");
      }
      requestsAndReplication();
      break;
    case ObjectKind::Equivalency:
      if (s.valid) h.subscriptions(object, s);
      break;
    case ObjectKind::Floating:
    case ObjectKind::Concurrent:
      h.reportSelectorStates(object, s, resource);
      if (!failed()) requestsAndReplication();
      break;
    default:
      break;
  }
  // Gathers up failures of the reports and subscriptions above before any attribute is written.
  if (failed()) return false;
  defineResourceAttributes(h, kind, resource, s.mandatory, s.controllable, s.policy);
  if (kind == ObjectKind::Group) {
    const long attrRc = defineGroupAttributes(h, resource, s.memberLocation, s.priority, s.nominal, s.name.c_str());
    if (attrRc != 0) {
      h.fail(Failure::Internal);
      h.log(kProcessing, object);
      h.log("UpdateRGAttr failed", attrRc);
      return false;
    }
    // The nominal state may already have been requested by defineGroupAttributes, even for an
    // incomplete definition; the exclude list, subscriptions and other requests wait for a
    // complete one. Each step runs only if the one before it left no failure.
    if (s.valid) {
      h.excludeList(object, s, resource);
      if (!failed()) h.subscriptions(object, s);
      if (!failed()) requestsAndReplication();
    }
  }
  if (kind == ObjectKind::Node) nodeSteps(object, s, resource);
  return !failed();
}

// A node is its own kind of resource: always bound and always wanted online. Only the unknown and
// gone states replace what reportState wrote; for other states the report stands.
void Walk::nodeSteps(ObjectRef object, const ObjectSnapshot& s, QelResource* resource) {
  h.reportState(object, s, resource);
  h.define(resource, var::StatusBinding, binding::Bound, "Nodes are always bound");
  if (s.state == NODE_UNKNOWN) {
    h.define(resource, var::StatusObserved, observed::Unknown, "Unknown at Config load");
    h.define(resource, var::StatusAutomation, automation::Idle, "Unknown at Config load");
  } else if (s.state == NODE_GONE) {
    h.define(resource, var::StatusObserved, observed::SysGone, "Gone at Config load");
    h.define(resource, var::StatusAutomation, automation::NodeGone, "Gone at Config load");
  }
  h.define(resource, var::NodeExcluded, s.excluded ? 1 : 0,
           s.excluded ? "Excluded at config refresh" : "Included at config refresh");
  h.define(resource, var::DesiredDefault, 1, "Node Nominal State: Online");
  h.log("MakeResource: Node nominal state: Online");
}

// Members, numbered from 1 in the order they are tied; a selector's constituents node by node.
// False when a member failed.
bool Walk::members(ObjectRef object, const ObjectSnapshot& s, const uint32_t mask[4]) {
  // Counts the members tried, not those tied: if the second of three is skipped, the others keep
  // the numbers 1 and 3. Only the numbered selection link uses it; groups ignore it.
  int index = 0;
  if (s.kind == ObjectKind::Group || s.kind == ObjectKind::Equivalency) {
    for (ObjectRef m : s.members) {
      if (failed()) break;
      if (!member(object, s, mask, m, ++index)) return false;
    }
  } else if ((s.kind == ObjectKind::Floating || s.kind == ObjectKind::Concurrent) && s.hasMembers && s.hasNodes) {
    // The node list sets the order. With nodes N1, N2 and constituents a on N1, b on N2, c on N1,
    // the numbers are a 1, c 2, b 3. A constituent whose node is not in the list is not tied.
    for (ObjectRef n : s.nodes) {
      if (failed()) break;
      h.detail("makeResource: Checking resources on node", n);
      for (std::size_t i = 0; i < s.members.size(); ++i) {
        h.detail("makeResource: Checking member", s.members[i]);
        if (s.memberNodes[i] != n) continue;
        if (!member(object, s, mask, s.members[i], ++index)) return false;
      }
    }
  }
  return true;
}

// Declares a member and ties it to its parent; true when tied or skipped, false on a failure.
bool Walk::member(ObjectRef parent, const ObjectSnapshot& ps, const uint32_t* mask, ObjectRef member, int index) {
  ObjectSnapshot ms;
  h.describe(member, ms);
  // Copied because the walk below receives the snapshot to modify, while the name is needed
  // afterwards.
  const std::string memberName = ms.name;
  const char* parentName = ps.name.c_str();
  h.detail("MakeResource: Processing member", member);
  object(member, ms, mask);
  h.detail("MakeResource: Back to processing", parent);
  if (failed()) return false;

  QelResource* found = e.findResource(memberName.c_str());
  // An engine object with another token was left by an earlier update and not declared in this
  // pass, so it must not be tied to the parent. It is then treated like a member that was never
  // found, which counts as skipped and not as a failure.
  if (found != nullptr && h.definedNumber(found, var::ConfigToken) != h.token()) {
    h.log("MakeResource, suppressing ghost.");
    found = nullptr;
  }
  if (found == nullptr) {
    h.log(kProcessing, parent);
    h.log("Unable to find ZOLM resource for DROMA member resource", member);
    h.log("Assuming skipped due to node constraints");
    return true;
  }
  auto failedStep = [&](int rc, const char* message) { return !h.stepOk(rc, kProcessing, parent, message); };
  const bool chosen = selector(ms.kind) || ms.kind == ObjectKind::Fixed;
  if (ps.kind == ObjectKind::Group && chosen) {
    // Walking the member left the selection on it or on something it reaches. Without selecting
    // the parent again, the link would start at the wrong resource.
    if (!h.selectOnly(parentName, kProcessing, parentName)) return false;
    const char* relName = h.newBinder() ? rel::HasMember : rel::BindHasMember;
    if (failedStep(addRelationship(parentName, relName, memberName.c_str()), "Add_Relationship failed")) return false;
    h.detail("MakeResource: Added bind/HasMember relationship");
    return true;
  }
  if (ps.kind == ObjectKind::Group) {
    // A nested group: a member of the parent's group agent.
    if (failedStep(e.Qel_Ins_Clear_Agent_Selection(), "Clear_Agent_Selection for Group Agent failed") ||
        failedStep(e.Qel_Ins_Select_Agent(parentName), "Select_Agent for Group Agent failed") ||
        failedStep(e.Qel_Ins_Add_Group_Member(memberName.c_str()), "Add_Group_Member failed")) {
      return false;
    }
    // Group membership is no engine relationship and bypasses addRelationship, so the host is told
    // here, with an empty relationship name.
    h.linked(parentName, "", memberName.c_str());
    h.detail("MakeResource: Added as Group Member");
    return true;
  }
  if (!h.selectOnly(parentName, kProcessing, parentName)) return false;
  // Constituents get two links: this general one, and a second whose name carries the member's
  // number from members().
  const char* relName = ps.kind == ObjectKind::Floating && h.newBinder() ? rel::HasMember : rel::Selectable;
  if (failedStep(addRelationship(parentName, relName, memberName.c_str()), "Add_Relationship failed")) return false;
  char selects[32];
  std::snprintf(selects, sizeof(selects), rel::SelectsFormat, index);
  if (failedStep(addRelationship(parentName, selects, memberName.c_str()), "Add_Relationship failed")) return false;
  h.detail("MakeResource: Added as selectable");
  return true;
}

// Relationships whose source the object is.
void Walk::relationships(ObjectRef object, ObjectSnapshot& s) {
  if (s.kind == ObjectKind::Floating || s.kind == ObjectKind::Concurrent || s.kind == ObjectKind::Fixed) {
    h.log("MakeResource: Getting Resource relationships");
  } else if (s.kind == ObjectKind::Group) {
    h.log("MakeResource: Getting RG relationships");
  } else {
    h.log("MakeResource: Non-relationship entity");
    return;
  }
  // Fetched only now, so objects left out or already processed in this pass never have their
  // relationships read.
  h.describeRelationships(object, s);
  if (!s.hasRelationships) {
    h.log("MakeResource: No relationships");
    return;
  }
  const bool fromResource = s.kind != ObjectKind::Group;
  for (const RelationshipSnapshot& r : s.relationships) {
    if (failed()) break;
    // Targets are walked with all nodes open: unlike a member, a supporting resource is not
    // confined to the nodes of the object that names it.
    relationship(r, object, s.name.c_str(), fromResource, r.kind, AllNodes);
  }
  if (failed()) {
    h.log("MakeResource: Processing", object);
    h.log("MakeResource: MakeRelationship failed, rc", h.result());
  }
}

// An unknown kind is a failure, but an unknown condition is only logged and the name is used
// without a suffix.
void Walk::relName(bool bindForm, uint32_t kind, uint32_t condition, char* buffer) {
  bool unknownCondition = false;
  if (!relationshipName(bindForm, h.newBinder(), kind, condition, buffer, &unknownCondition)) {
    h.fail(Failure::Unsupported);
    h.log("MakeRelName: Called for unknown rel type", static_cast<long>(kind));
  }
  if (unknownCondition) h.log("MakeRelName: Called for unknown condition", static_cast<long>(condition));
}

// The engine relationships of a managed relationship from source (declaring its targets).
void Walk::relationship(const RelationshipSnapshot& r, ObjectRef source, const char* sourceName, bool fromResource,
                        uint32_t kind, const uint32_t* mask) {
  // The kind is passed apart from r.kind for this case: the same record runs twice under other
  // kinds, keeping its targets and condition. The second run visits the targets again, which
  // normally ends early in declareAgain because their masks have not changed.
  if (kind == DEPENDSON) {
    // A dependency is a dependency on any target and a collocation with it.
    relationship(r, source, sourceName, fromResource, DEPENDSONANY, mask);
    if (!failed()) relationship(r, source, sourceName, fromResource, COLLOCATE, mask);
    return;
  }
  // The longest name the tables can yield is bind/StartsAfter/IfNotOffline, 29 characters and the
  // terminator. A longer row in either table may need larger buffers here.
  char plain[32];
  char bind[32];
  // Both forms are built up front, because which one applies depends on the kind of each target,
  // known only once it is described.
  relName(false, kind, r.condition, plain);
  relName(true, kind, r.condition, bind);
  if (failed()) {
    h.log("MakeRelationship: MakeRelName failed, rc", h.result());
    return;
  }
  h.log("MakeRelationship: Processing relationship", plain);
  for (ObjectRef target : r.targets) {
    if (failed()) break;
    h.log("MakeRelationship: Supporting resource", target);
    ObjectSnapshot ts;
    h.describe(target, ts);
    const std::string targetName = ts.name;
    object(target, ts, mask);
    if (failed()) break;
    // A group names its dependencies on selectors in the bind form, on fixed objects plainly.
    const char* chosen = fromResource || selector(ts.kind) ? bind : plain;
    if (!h.selectOnly(sourceName, "MakeRelationship, Processing", sourceName)) break;
    // The outcome is not tested here; the head of the loop reads failed() before it takes the next
    // target.
    h.stepOk(addRelationship(sourceName, chosen, targetName.c_str()), "MakeRelationship, Processing", source,
             "Add_Relationship failed");
  }
}

}  // namespace

// Entry to the walk. Nothing is returned: the caller learns of failures from the host's result.
void translateObject(TranslationHost& host, ObjectRef object, const uint32_t parentMask[4]) {
  ObjectSnapshot s;
  host.describe(object, s);
  Walk(host).object(object, s, parentMask);
}

// Works on the resource handed in and needs no selection. For a node the mandatory and
// controllable arguments are ignored, while the policy is written for every kind.
void defineResourceAttributes(TranslationHost& h, ObjectKind kind, QelResource* r, bool mandatory,
                              bool controllable, long policy) {
  h.detail("UpdateResAttr: Updating Resource attributes");
  if (kind == ObjectKind::Node) {
    h.define(r, var::ResourceMandatory, 1, "Nodes are always mandatory");
    h.detail("UpdateResAttr: Resource is forced mandatory");
    h.define(r, var::ResourceControllable, 1, "Nodes are never controllable");
    h.detail("UpdateResAttr: Resource is forced not controllable");
  } else {
    h.define(r, var::ResourceMandatory, mandatory ? 1 : 0, mandatory ? "Mandatory" : "Non-mandatory");
    h.detail(mandatory ? "UpdateResAttr: Resource is mandatory" : "UpdateResAttr: Resource is non-mandatory");
    // 1 says "not controllable".
    h.define(r, var::ResourceControllable, controllable ? 0 : 1, controllable ? "Controllable" : "Not controllable");
    h.detail(controllable ? "UpdateResAttr: Resource is controllable" : "UpdateResAttr: Resource is not controllable");
  }
  h.define(r, var::PolicySelection, static_cast<uint32_t>(policy), "Selection policy set");
}

// Returns the host's result as a whole, so a failure recorded before the call also makes it
// nonzero.
long defineGroupAttributes(TranslationHost& h, QelResource* r, uint32_t memberLocation, uint32_t priority,
                           uint32_t nominal, const char* groupName) {
  h.detail("UpdateRGAttr: Updating RG attributes");
  const Constraint* constraint = &kNoConstraint;
  // Location 2 ends as value 8 with its own trace line; a location of 7 matches no row and keeps
  // kNoConstraint.
  for (const Constraint& c : kConstraints) {
    if (c.location == memberLocation) constraint = &c;
  }
  h.define(r, var::GroupConstraint, constraint->value, constraint->text);
  h.detail(constraint->trace);
  h.define(r, var::GroupPriority, priority, "Priority");
  h.detail("UpdateRGAttr: Priority", static_cast<long>(priority));
  // 1 is online and 2 offline. Any other value, such as 0, is logged and stored as 2, and no
  // nominal request is made for it.
  if (nominal == 1 || nominal == 2) {
    const bool online = nominal == 1;
    h.define(r, var::DesiredDefault, nominal, online ? "Nominal State: Online" : "Nominal State: Offline");
    h.log(online ? "UpdateRGAttr: Nominal state: Online" : "UpdateRGAttr: Nominal state: Offline");
    // The request is made only once the group alone is selected, whatever the caller had selected
    // before.
    if (h.selectOnly(groupName, "UpdateRGAttr, Processing", groupName)) h.nominalRequest(nominal, groupName);
  } else {
    h.log("Unexpected NominalState value", static_cast<long>(nominal));
    h.define(r, var::DesiredDefault, 2, "Nominal State: Offline");
    h.log("UpdateRGAttr: Defaulted to nominal state: Offline");
  }
  return h.result();
}

// With the bind form and the old binder, kind 6 and condition 3 give bind/StartsAfter/IfNotOnline;
// the new binder drops the prefix. Returns false for a kind outside the table. unknownCondition
// may be null and is only ever set to true, so the caller must clear it first.
bool relationshipName(bool bindForm, bool newBinder, uint32_t kind, uint32_t condition, char* buffer,
                      bool* unknownCondition) {
  // strcat appends at the terminator, so the buffer must start as an empty string.
  buffer[0] = '\0';
  const bool known = kind < std::size(kRelKinds);
  if (known) {
    if (bindForm && kRelKinds[kind].bindable && !newBinder) std::strcat(buffer, "bind/");
    std::strcat(buffer, kRelKinds[kind].name);
  }
  // Runs for an unknown kind too, so the buffer may then hold a bare suffix; callers must go by
  // the return value.
  if (condition < std::size(kConditions)) {
    std::strcat(buffer, kConditions[condition]);
  } else if (unknownCondition != nullptr) {
    *unknownCondition = true;
  }
  return known;
}

}  // namespace zq::bridge
