// The bridge's side of the tree translation (daemon/bridge/tree_translation.h): what it reads of
// a model object (a snapshot of that object only, made when the translation reaches it), how it
// judges and traces the steps, and the reports and requests its model objects make. Runs inside
// an open configuration update, on the engine-lock holder's thread.
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "daemon/bridge/droma_zolm.h"
#include "daemon/bridge/tree_translation.h"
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
using zq::bridge::ObjectKind;
using zq::bridge::ObjectRef;
using zq::bridge::ObjectSnapshot;

namespace {

// Supplies the tree translation with what it needs to know of model objects and passes its writes
// and reports on to the bridge. makeResource wraps the bridge in a host and hands it to
// translateObject, which calls back through that host. There describe and describeRelationships
// fill snapshots, while most other methods forward to the bridge. Objects cross this boundary as
// untyped references and are cast back to ResBase on the way in. The outcome of the steps is kept
// in the bridge's my_rc, and variable writes use the texts held by the outermost makeResource.
ResBase* objectOf(ObjectRef ref) { return static_cast<ResBase*>(const_cast<void*>(ref)); }

// The list's objects into `into` (the list is the caller's, deleted here); false for none.
bool take(ObjList* list, std::vector<ObjectRef>& into) {
  // Ownership is taken before the null test, so the list is deleted on return. An empty list still
  // returns true and empties `into`; false means there was no list at all, and `into` is then left
  // as it was.
  std::unique_ptr<ObjList> owned(list);
  if (owned == nullptr) return false;
  into.assign(owned->begin(), owned->end());
  return true;
}

}  // namespace

// The translation's host over the bridge's model objects.
class BridgeTranslationHost final : public zq::bridge::TranslationHost {
 public:
  // The host keeps nothing but this reference, so it must not outlive the bridge. Several hosts
  // over one bridge, as in nested makeResource calls, share the same my_rc and my_held.
  explicit BridgeTranslationHost(DROMA_ZOLM& bridge) : b(bridge) {}

  Qel_ZOLME& engine() override { return *b.my_zolme; }
  void describe(ObjectRef ref, ObjectSnapshot& s) override;
  bool newBinder() override { return DROMA_ZOLM::newBinder(); }
  uint32_t token() override { return static_cast<uint32_t>(b.config_token); }
  long result() override { return b.my_rc; }
  void fail(zq::bridge::Failure failure) override {
    b.setRc(failure == zq::bridge::Failure::Unsupported ? RC_SNO : RC_OH_NO);
  }
  bool stepOk(int rc, const char* context, ObjectRef object, const char* message) override {
    return b.stepOk(rc, context, objectOf(object), message);
  }
  bool stepOk(int rc, const char* context, const char* name, const char* message) override {
    return b.stepOk(rc, context, name, message);
  }
  void log(const char* text) override { b.log(text); }
  void log(const char* text, long value) override { b.log(text, value); }
  void log(const char* text, const char* more) override { b.log(text, more); }
  void log(const char* text, ObjectRef object) override { b.log(text, objectOf(object)); }
  void detail(const char* text) override { b.detail(text); }
  void detail(const char* text, long value) override { b.detail(text, value); }
  void detail(const char* text, ObjectRef object) override { b.detail(text, objectOf(object)); }
  void eventlog(const char* text, const char* more) override { b.eventlog(text, more); }
  void define(QelResource* r, const char* name, uint32_t number, const char* literalText) override {
    b.define(r, name, number, literalText);
  }
  void defineText(QelResource* r, const char* name, uint32_t number, const char* text) override {
    b.defineText(r, name, number, text);
  }
  void defineNumber(QelResource* r, const char* name, uint32_t number) override { b.defineNumber(r, name, number); }
  uint32_t definedNumber(QelResource* r, const char* name) override { return b.definedNumber(r, name); }
  void defineToken(QelResource* r) override {
    char token[24];
    // The token is narrowed to 32 bits before it is printed, so the text and the number stored
    // with it agree: -1 becomes ffffffff in both. At most eight hex digits and the terminator are
    // written, well within the 24 bytes.
    std::snprintf(token, sizeof(token), "%lx", static_cast<unsigned long>(static_cast<uint32_t>(b.config_token)));
    b.defineText(r, var::ConfigToken, static_cast<uint32_t>(b.config_token), token);
  }
  void visiting(ObjectRef object) override { b.noteVisit(objectOf(object)); }
  void inUse(ObjectRef object) override { objectOf(object)->inUse(true); }
  void declared(const std::string& name) override { b.noteResource(name); }
  void linked(const char* source, const char* relationship, const char* target) override {
    b.noteLink(source, relationship, target);
  }
  void nodeMask(const std::vector<ObjectRef>& nodes, uint32_t mask[4]) override {
    ObjList list;
    // The list exists for this one call and takes the nodes in the order given; the const is cast
    // away because ObjList stores plain void pointers.
    for (ObjectRef n : nodes) list.push_back(const_cast<void*>(n));
    b.calculateNodeMask(&list, mask);
  }
  bool selectResource(ObjectRef object) override {
    b.selectResource(objectOf(object));
    // The bridge's selectResource returns nothing, so its outcome is read from my_rc. An error
    // that was already set before the call therefore gives false too.
    return b.my_rc == RC_OK;
  }
  bool selectOnly(const std::string& engineName, const char* context, const char* who) override {
    return b.selectOnly(engineName, context, who);
  }
  void describeRelationships(ObjectRef object, ObjectSnapshot& s) override;
  std::string pointerText(ObjectRef object) override { return ObjectIds::pointerText(objectOf(object)); }
  void reportState(ObjectRef object, const ObjectSnapshot& s, QelResource*) override {
    // s.state holds a node state or an operational state depending on the kind, as describe stored
    // it. The cast has to follow the same kind, or a number of one enumeration would be reported
    // as the other.
    if (s.kind == ObjectKind::Node) {
      b.reportState(objectOf(object), static_cast<node_state_t>(s.state));
    } else {
      b.reportState(objectOf(object), static_cast<rmc_opstate_t>(s.state));
    }
  }
  void reportSelectorStates(ObjectRef object, const ObjectSnapshot& s, QelResource*) override {
    ResBase* res = objectOf(object);
    // describe fills quorum, health and move state only for floating and concurrent resources, so
    // this belongs to those kinds. Each later report is made only if the one before left my_rc at
    // RC_OK.
    b.setResOpQuorum(res, static_cast<rboq_status_t>(s.quorum));
    if (b.my_rc == RC_OK) b.setResHealthState(res, static_cast<rmc_healthstate_t>(s.health));
    if (b.my_rc == RC_OK) b.reportMoveState(res, static_cast<zq_movestate_t>(s.moveState));
  }
  void injectRequests(ObjectRef object) override { b.modifyAttrRequests(objectOf(object), nullptr); }
  void subscriptions(ObjectRef object, const ObjectSnapshot&) override {
    b.modifyAttrSubscriptionList(objectOf(object), false);
  }
  void excludeList(ObjectRef object, const ObjectSnapshot&, QelResource*) override { b.modifyAttrRGExcludeList(objectOf(object)); }
  bool nominalRequest(uint32_t nominal, const char* groupName) override {
    return b.injectNominalRequest(nominal, groupName);
  }

 private:
  DROMA_ZOLM& b;
};

void BridgeTranslationHost::describe(ObjectRef ref, ObjectSnapshot& s) {
  ResBase* object = objectOf(ref);
  // The kind is determined once and decides every static_cast below. A new kind needs its own
  // case; otherwise it ends up as Unknown with only its name, class and two attributes filled in.
  const ResKind kind = DROMA_ZOLM::whatIs(object);
  // A fixed resource's node is read before its name: discovery may give it its node meanwhile
  // (another thread), and the name every later step finds it by must be that of the node read.
  Node* const fixedAt = kind == FIXED_RESOURCE ? static_cast<Resource*>(object)->getNode() : nullptr;
  IString nameText, classText;
  b.getName2(object, nameText, &classText, false, false);
  s.name = nameText.c_str();
  s.className = classText.c_str();
  const ResAttr_t attributes = object->getAttr();
  s.mandatory = attributes.Mandatory;
  s.controllable = attributes.Controllable;
  switch (kind) {
    case RESGROUP: {
      auto* group = static_cast<RG*>(object);
      s.kind = ObjectKind::Group;
      s.hasNodes = take(group->getAllowedNodes(), s.nodes);
      s.hasMembers = take(group->getMembers(), s.members);
      const RGAttr_t g = group->getAttr();
      s.memberLocation = g.MemberLocation;
      s.priority = g.Priority;
      s.nominal = g.NominalState;
      s.valid = group->isValid();
      break;
    }
    case EQUIVALENCY:
      s.kind = ObjectKind::Equivalency;
      s.hasMembers = take(object->getMembers(), s.members);
      s.policy = static_cast<Equivalency*>(object)->getPolicy();
      s.valid = static_cast<RG*>(object)->isValid();
      break;
    case FLOATING_RESOURCE:
    case CONCURRENT_RESOURCE: {
      auto* resource = static_cast<Resource*>(object);
      const bool floating = kind == FLOATING_RESOURCE;
      s.kind = floating ? ObjectKind::Floating : ObjectKind::Concurrent;
      s.hasNodes = take(resource->getNodeList(), s.nodes);
      s.hasMembers = take(resource->getConstituents(), s.members);
      s.memberNodes.reserve(s.members.size());
      // Entry i of memberNodes is the node of members[i], so both vectors must keep the same
      // length and order. A constituent without a node still gets its entry, as a null.
      for (ObjectRef c : s.members) s.memberNodes.push_back(static_cast<Resource*>(objectOf(c))->getNode());
      s.moveState = resource->getMoveState();
      s.quorum = resource->getOpQuorumState();
      s.health = resource->getHealthState();
      // Only an equivalency is asked for its policy; for these two kinds it is derived, 1 for
      // floating and 0 for concurrent.
      s.policy = floating ? 1 : 0;
      s.valid = object->isValid();
      break;
    }
    case FIXED_RESOURCE: {
      auto* resource = static_cast<Resource*>(object);
      s.kind = ObjectKind::Fixed;
      s.state = resource->getState(false);
      // The node read at the top is used instead of a second getNode(), so that s.node and
      // s.nodeName speak of the same node even if it changes meanwhile.
      s.node = fixedAt;
      if (fixedAt != nullptr) s.nodeName = b.nameOf(fixedAt);
      s.valid = object->isValid();
      break;
    }
    case NODE: {
      auto* node = static_cast<Node*>(object);
      s.kind = ObjectKind::Node;
      s.state = node->getState();
      s.excluded = node->checkExcluded(false);
      s.valid = object->isValid();
      break;
    }
    default:
      s.kind = ObjectKind::Unknown;
      break;
  }
  // What is replicated matters only where requests apply.
  if (s.valid && (kind == RESGROUP || kind == FIXED_RESOURCE || kind == FLOATING_RESOURCE ||
                  kind == CONCURRENT_RESOURCE)) {
    s.replicated = object->getReplicatedState().flag;
  }
}

void BridgeTranslationHost::describeRelationships(ObjectRef ref, ObjectSnapshot& s) {
  ResBase* object = objectOf(ref);
  // Needs a snapshot that describe has already filled: s.kind selects the cast, and everything but
  // a group is taken for a Resource. The returned list belongs to the caller and is deleted when
  // this method ends.
  std::unique_ptr<ObjList> relationships(s.kind == ObjectKind::Group ? static_cast<RG*>(object)->getRelationships()
                                                                     : static_cast<Resource*>(object)->getRelationships());
  s.hasRelationships = relationships != nullptr;
  if (relationships == nullptr) return;
  s.relationships.reserve(relationships->size());
  for (void* r : *relationships) {
    auto* relationship = static_cast<ManagedRelationship*>(r);
    // This reference points into the vector and is good only until the next emplace_back, so
    // nothing may keep it beyond its own pass of the loop.
    zq::bridge::RelationshipSnapshot& each = s.relationships.emplace_back();
    const RelType_t type = relationship->getRelType();
    each.kind = type.Rel;
    each.condition = type.Cond;
    // The result is ignored on purpose of the snapshot: a relationship with no supporter list and
    // one with an empty list both end with empty targets.
    take(relationship->getSupporters(), each.targets);
  }
}

bool DROMA_ZOLM::newBinder() {
  // Without a current structure the answer is false, the same as for an engine that has one but
  // not the new binder.
  return QelStructure::current != nullptr && QelStructure::current->newBinderImplementation();
}

void DROMA_ZOLM::define(QelResource* r, const char* name, uint32_t number, const char* literalText) {
  // my_held is set by the outermost makeResource for the duration of its tree; this method and the
  // three after it hand it on with each access.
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
  // Only the outermost call finds my_held null and creates the texts. A nested call leaves its own
  // `held` empty and goes on using those of the outer one.
  if (my_held == nullptr) my_held = &held.emplace();
  struct Release {
    DROMA_ZOLM& bridge;
    const QelVariable::HeldTexts* mine;
    ~Release() {
      // In the outermost call `mine` equals my_held, so the pointer is cleared. In a nested call
      // `mine` is null while my_held is not, so the outer texts stay in use. As `release` is
      // declared after `held`, it is destroyed first, and my_held never points to texts that are
      // already gone, even when an exception leaves the function.
      if (bridge.my_held == mine) bridge.my_held = nullptr;
    }
  } release{*this, held ? &*held : nullptr};
  BridgeTranslationHost host(*this);
  zq::bridge::translateObject(host, object, parentMask);
}

void DROMA_ZOLM::makeRelName(bool bindForm, uint32_t kind, uint32_t condition, char* buffer) {
  if (buffer == nullptr) {
    setRc(RC_OH_NO);
    log("makeRelName: Called with no buffer");
    return;
  }
  bool unknownCondition = false;
  if (!zq::bridge::relationshipName(bindForm, newBinder(), kind, condition, buffer, &unknownCondition)) {
    setRc(RC_SNO);
    log("MakeRelName: Called for unknown rel type", static_cast<long>(kind));
  }
  // An unknown condition is only logged and leaves my_rc alone, whereas an unknown kind sets
  // RC_SNO. Both messages can appear for one call.
  if (unknownCondition) log("MakeRelName: Called for unknown condition", static_cast<long>(condition));
}

void DROMA_ZOLM::updateResAttr(ResKind kind, QelResource* resource, ResAttr_t& attributes, long policy) {
  BridgeTranslationHost host(*this);
  // Only the distinction between node and anything else is passed on; a group or a fixed resource
  // both arrive as Unknown.
  zq::bridge::defineResourceAttributes(host, kind == NODE ? ObjectKind::Node : ObjectKind::Unknown, resource,
                                       attributes.Mandatory, attributes.Controllable, policy);
}

ZOLM_RC DROMA_ZOLM::updateRGAttr(QelResource* resource, RGAttr_t& attributes, const char* groupName) {
  BridgeTranslationHost host(*this);
  zq::bridge::defineGroupAttributes(host, resource, attributes.MemberLocation, attributes.Priority,
                                    attributes.NominalState, groupName);
  // defineGroupAttributes reports through the host, so its errors are found in my_rc; one left
  // from earlier is returned as well.
  return my_rc;
}
