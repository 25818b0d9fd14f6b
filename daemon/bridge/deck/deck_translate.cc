// The engine-level deck driver's side of the tree translation (daemon/bridge/tree_translation.h,
// the bridge's own): snapshots of the harness model's objects, the driver's judgement of return
// codes, its state reports, requests and subscriptions, and the node slots.
#include <cstdio>
#include <iterator>
#include <map>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "daemon/bridge/deck/deck_engine.h"
#include "daemon/bridge/tree_translation.h"
#include "daemon/bridge/zolm_contract.h"
#include "engine/core/qel_zolme.h"
#include "engine/model/qel_resource.h"

namespace zq::deck {

namespace {

// subscriptions() selects this one agent for whatever object it is given, so an agent that cannot
// be selected fails the pass at the first object asking.
constexpr const char* kAgent = "DROMA_Agent/AGT";

// The slash separates the parts of an engine name, so one inside a model name is replaced before
// the parts are joined: a group "a/b" becomes "a?b/ResGroup/NRV.ResourceGroup".
std::string escaped(const std::string& name) {
  std::string out = name;
  for (char& c : out) {
    if (c == '/') c = '?';
  }
  return out;
}

// The daemon's Relationship values by the model's kind names (relationship_kinds.h).
constexpr const char* kRelKinds[] = {"None", "Collocated", "AntiCollocated", "Affinity", "AntiAffinity",
                                     "IsStartable", "StartsAfter", "DependsOn", "DependsOnAny", "StopsAfter",
                                     "ForceDown", "Shadow", "MakesWay"};
// Its Conditional values by the model's condition names.
constexpr const char* kConditions[] = {"", "IfOnline", "IfOffline", "IfNotOnline", "IfNotOffline", "IfPossible"};

// The position in the table is the daemon's numeric value, so the order of the tables must not
// change. "DependsOn" gives 7, and the empty condition gives 0. A name that is not in the table
// gives N, one past the last index, which describeRelationships() compares with std::size to
// detect it.
template <std::size_t N>
uint32_t indexOf(const char* const (&names)[N], const std::string& name) {
  for (std::size_t i = 0; i < N; ++i) {
    if (name == names[i]) return uint32_t(i);
  }
  return uint32_t(N);
}

}  // namespace

namespace {
// The engine name of the model's object of that name (what the model holds under it given).
std::string engineNameOf(const std::string& object, const Node* n, const Group* g, const Aggregate* a,
                         const Resource* r) {
  // The first pointer that is not null decides the form, so a caller may pass everything the model
  // holds under the name. engineName() looks up in this same order; if the two differed, an object
  // could be selected under another name than the one it was declared under.
  if (n) return escaped(object) + "/Node/NRV.PeerNode";
  if (g) return escaped(object) + "/ResGroup/NRV.ResourceGroup";
  if (a) return escaped(object) + (a->equivalency ? "/Equivalency/" : "/Float/") + a->className;
  // A constituent of f with class NRV.Test on node2 gives "f/Fixed/NRV.Test/node2", whatever its
  // own model name is.
  if (r) {
    // A constituent carries its floating resource's name.
    return escaped(r->aggregate.empty() ? object : r->aggregate) + "/Fixed/" + r->className + "/" + r->node;
  }
  return object;  // "Cluster" and engine names given as such
}
}  // namespace

using bridge::ObjectKind;
using bridge::ObjectRef;
using bridge::ObjectSnapshot;

// One translation pass into the engine, within an open configuration update: the host of the
// bridge's tree translation over the deck model.
class Translation final : public bridge::TranslationHost {
 public:
  // Needs the token already advanced, as its text is formatted here once, in hexadecimal without a
  // prefix (26 gives "1a"), and defineToken() puts that same handle on the objects. The relation
  // pointers refer into the model's own list, so no relation may be added or removed while this
  // object lives.
  explicit Translation(EngineDeckDriver& d) : d(d), e(*d.iv_engine), m(d.iv_model) {
    // The model's relations by source, in their order: a pass asks once per object.
    for (const Relation& rel : m.relations) iv_relationsFrom[rel.source].push_back(&rel);
    // The held texts belong to the driver but last as long as this object: set(), setText(),
    // setNumber() and number() hand them to the engine, and defineToken() dereferences them. Two
    // Translations on one driver must not overlap, as the second would replace the first one's
    // texts and either destructor would drop them for both.
    d.iv_held = std::make_unique<QelVariable::HeldTexts>();
    char token[24];
    std::snprintf(token, sizeof token, "%lx", static_cast<unsigned long>(d.iv_token));
    iv_tokenText.setText(token, QelVariable::dictionary());
  }
  ~Translation() override { d.iv_held.reset(); }
  Translation(const Translation&) = delete;
  Translation& operator=(const Translation&) = delete;

  // Declares the model's object (a tree, a node) with everything below it.
  void object(const std::string& name) { bridge::translateObject(*this, &known(name), zolm::AllNodes); }
  void nodeSlot(const std::string& node);

  Qel_ZOLME& engine() override { return e; }
  void describe(ObjectRef object, ObjectSnapshot& s) override;
  bool newBinder() override { return d.newBinder(); }
  uint32_t token() override { return d.iv_token; }
  // iv_failed is never cleared, so one failed step makes the result 1 for the rest of this
  // Translation; the next pass starts with a new one.
  long result() override { return iv_failed ? 1 : 0; }
  void fail(bridge::Failure failure) override {
    iv_failed = true;
    d.violation(failure == bridge::Failure::Unsupported ? "MakeResource: unsupported object or relationship"
                                                         : "MakeResource: internal failure");
  }
  bool stepOk(int rc, const char* context, ObjectRef object, const char* message) override {
    return stepOk(rc, context, knownOf(object).name.c_str(), message);
  }
  // Recording a violation and telling the caller to stop are separate outcomes. Code 0 does
  // neither. Code 4 returns true, and under warningsAreBreaches it is recorded as well, unless the
  // message starts with "Clear_". Code 8 is recorded, fails the pass and returns false.
  bool stepOk(int rc, const char* context, const char* name, const char* message) override {
    // As the daemon judges: a warning passes (but where the deck is held to 0).
    const bool breach = rc > 4 || (rc == 4 && d.iv_options.warningsAreBreaches &&
                                   std::string_view(message).substr(0, 6) != "Clear_");
    if (!breach) return true;
    iv_failed = rc > 4 || iv_failed;
    d.violation(std::string(context) + " " + (name ? name : "") + ": " + message + ": return code " +
                std::to_string(rc));
    return rc <= 4;
  }
  // The driver keeps no traces of the translation.
  void log(const char*) override {}
  void log(const char*, long) override {}
  void log(const char*, const char*) override {}
  void log(const char*, ObjectRef) override {}
  void detail(const char*) override {}
  void detail(const char*, long) override {}
  void detail(const char*, ObjectRef) override {}
  void eventlog(const char*, const char*) override {}
  void define(QelResource* r, const char* name, uint32_t number, const char* literalText) override {
    d.set(r, name, number, literalText);
  }
  void defineText(QelResource* r, const char* name, uint32_t number, const char* text) override {
    d.setText(r, name, number, text);
  }
  void defineNumber(QelResource* r, const char* name, uint32_t number) override { d.setNumber(r, name, number); }
  uint32_t definedNumber(QelResource* r, const char* name) override { return d.number(r, name); }
  void defineToken(QelResource* r) override {
    r->setVar((*d.iv_held)(zolm::var::ConfigToken), d.iv_token, iv_tokenText.getHandle());
  }
  void visiting(ObjectRef) override {}
  void inUse(ObjectRef) override {}
  void declared(const std::string&) override {}
  void linked(const char*, const char*, const char*) override {}
  void nodeMask(const std::vector<ObjectRef>& nodes, uint32_t mask[4]) override;
  bool selectResource(ObjectRef object) override {
    const Known& k = knownOf(object);
    return selected(d.selectResource(k.engineName, "MakeResource " + k.name));
  }
  bool selectOnly(const std::string& engineName, const char* context, const char*) override {
    return selected(d.selectResource(engineName, context));
  }
  void describeRelationships(ObjectRef object, ObjectSnapshot& s) override;
  std::string pointerText(ObjectRef object) override { return d.pointerText(knownOf(object).name); }
  void reportState(ObjectRef object, const ObjectSnapshot&, QelResource* r) override {
    Known& k = knownOf(object);
    d.reportState(k.name, r, k.node, k.resource);
  }
  // The model's floating resources support no quorum, health or move states.
  void reportSelectorStates(ObjectRef, const ObjectSnapshot&, QelResource* r) override {
    d.set(r, "resource/quorum", 2, "Resource Based Quorum Not Supported");
    d.set(r, "resource/health", 1, "Not applicable");
    d.set(r, "status/move", 64, "Resource Move State is Not Supported");
  }
  void injectRequests(ObjectRef object) override { d.injectRequests(knownOf(object).name); }
  void subscriptions(ObjectRef object, const ObjectSnapshot& s) override;
  void excludeList(ObjectRef object, const ObjectSnapshot& s, QelResource* r) override {
    if (!selected(d.selectResource(s.name, "ModifyAttrRGExcludeList " + knownOf(object).name))) return;
    d.set(r, zolm::var::ExcludeList, 0, nullptr);  // the model excludes no node from a group
  }
  // Only 1 counts as true here, in line with describe(), which turns every other nominal value
  // into 2. A return code other than 0 fails the pass through selected().
  bool nominalRequest(uint32_t nominal, const char* groupName) override {
    return selected(d.injectNominalRequest(nominal == 1, groupName) == 0);
  }

 private:
  // What the model holds under a name, and its engine name: looked up once per translation (the
  // model does not change during one), as a name is asked for at every step that selects, finds
  // or relates its object.
  struct Known {
    std::string name;
    Node* node = nullptr;
    Resource* resource = nullptr;
    Group* group = nullptr;
    Aggregate* aggregate = nullptr;
    std::string engineName;
    // A node's block and bit: its node/block and node/bit variables, read once per pass (only
    // the node's definition writes them).
    bool slotRead = false;
    // Valid only once slotRead is set, which nodeMask() does on first use. The block is an index
    // into the four mask words; the bit is the value already shifted, not a position.
    unsigned block = 0, bit = 0;
  };
  // A name the model does not hold gets an entry too, with null pointers and the name itself as
  // engine name. The entry's address is handed out as an ObjectRef: std::unordered_map keeps its
  // elements in place when it grows, so earlier references stay valid while describe() adds more
  // names. A container that moves its elements would break them.
  Known& known(const std::string& name) {
    const auto [it, added] = iv_known.try_emplace(name);
    Known& k = it->second;
    if (added) {
      k.name = name;
      k.node = m.node(name);
      k.resource = m.resource(name);
      k.group = m.group(name);
      k.aggregate = m.aggregate(name);
      k.engineName = engineNameOf(name, k.node, k.group, k.aggregate, k.resource);
    }
    return k;
  }
  // An ObjectRef is the address of an entry in this Translation's iv_known, so it must not outlive
  // the pass or be given to another one. It must not be null either: describe() puts null into
  // memberNodes for a part without a node.
  static Known& knownOf(ObjectRef object) { return *static_cast<Known*>(const_cast<void*>(object)); }
  QelResource* find(const std::string& name) { return e.findResource(known(name).engineName.c_str()); }
  // A selection's outcome: a refused one fails the pass.
  bool selected(bool ok) {
    // Only a refusal touches the flag, so a later success cannot hide an earlier failure.
    if (!ok) iv_failed = true;
    return ok;
  }

  EngineDeckDriver& d;
  Qel_ZOLME& e;
  Model& m;
  std::map<std::string, std::vector<const Relation*>, std::less<>> iv_relationsFrom;
  std::unordered_map<std::string, Known> iv_known;
  QelImmStr iv_tokenText;  // the pass's token as every object's config/token text holds it
  bool iv_failed = false;
};

// The branches test in the order engineNameOf() uses, so the kind always fits the engine name. For
// a name the model does not hold, only the name is filled in and the other fields stay as the
// caller passed them. The reference k remains valid although the lookups below may add entries.
void Translation::describe(ObjectRef object, ObjectSnapshot& s) {
  Known& k = knownOf(object);
  s.name = k.engineName;
  auto refs = [&](const std::vector<std::string>& names, std::vector<ObjectRef>& into) {
    into.reserve(names.size());
    for (const std::string& each : names) into.push_back(&known(each));
  };
  if (k.node) {
    s.kind = ObjectKind::Node;
    s.state = int(k.node->state);
    s.excluded = k.node->excluded;
  } else if (k.group) {
    const Group& g = *k.group;
    s.kind = ObjectKind::Group;
    s.hasNodes = true;
    // An empty list means no restriction and is written out as every node of the model: with n1,
    // n2 and n3 defined, an empty list gives all three, while {n2} gives n2 alone.
    if (g.allowedNodes.empty()) {
      for (const Node& each : m.nodes) s.nodes.push_back(&known(each.name));
    } else {
      refs(g.allowedNodes, s.nodes);
    }
    s.hasMembers = true;
    refs(g.members, s.members);
    s.memberLocation = uint32_t(g.memberLocation);
    s.priority = uint32_t(g.priority);
    s.nominal = g.nominal == 1 ? 1 : 2;
  } else if (k.aggregate) {
    const Aggregate& a = *k.aggregate;
    s.className = a.className;
    s.hasMembers = true;
    refs(a.parts, s.members);
    if (a.equivalency) {
      s.kind = ObjectKind::Equivalency;
      s.policy = long(a.policy);
    } else {
      s.kind = ObjectKind::Floating;
      s.policy = 1;
      // Runs parallel to members, so a part without a node still takes a place, as null: p1 on n1
      // and p2 without a node give {n1, null}. Leaving p2 out would shift the nodes of the parts
      // after it.
      s.memberNodes.reserve(s.members.size());
      for (ObjectRef part : s.members) {
        const Resource* c = knownOf(part).resource;
        s.memberNodes.push_back(c && !c->node.empty() ? &known(c->node) : nullptr);
      }
    }
  } else if (k.resource) {
    const Resource& r = *k.resource;
    s.kind = ObjectKind::Fixed;
    s.className = r.className;
    if (!r.node.empty()) {
      // The node goes in twice, as a reference and as an engine name, both from the same entry. A
      // resource without a node leaves both fields untouched.
      Known& at = known(r.node);
      s.node = &at;
      s.nodeName = at.engineName;
    }
    s.state = int(r.state);
    s.mandatory = r.mandatory;
    s.controllable = r.controllable;
    s.replicated = r.replicated;
  }
}

void Translation::describeRelationships(ObjectRef object, ObjectSnapshot& s) {
  const auto from = iv_relationsFrom.find(knownOf(object).name);
  s.hasRelationships = from != iv_relationsFrom.end();
  if (!s.hasRelationships) return;
  for (const Relation* rel : from->second) {
    bridge::RelationshipSnapshot& each = s.relationships.emplace_back();
    // An unknown name is reported, but the relationship stays in the snapshot with its targets and
    // an index past its table (13 for a kind, 6 for a condition). The report alone does not mark
    // the pass as failed.
    each.kind = indexOf(kRelKinds, rel->kind);
    each.condition = indexOf(kConditions, rel->condition);
    if (each.kind == std::size(kRelKinds)) d.violation("MakeRelName: Called for unknown rel type " + rel->kind);
    if (each.condition == std::size(kConditions)) d.violation("MakeRelName: Called for unknown condition " + rel->condition);
    for (const std::string& target : rel->targets) each.targets.push_back(&known(target));
  }
}

void Translation::nodeMask(const std::vector<ObjectRef>& nodes, uint32_t mask[4]) {
  // Cleared first, so an empty list gives an empty mask. On a failure the words keep the bits of
  // the nodes before the failing one, and the caller learns of it only through result().
  mask[0] = mask[1] = mask[2] = mask[3] = 0;
  for (ObjectRef each : nodes) {
    Known& k = knownOf(each);
    if (!k.slotRead) {
      QelResource* r = e.findResource(k.engineName.c_str());
      if (!r) {
        d.violation("CalcNodeMask: Unable for find ZOLM resource for DROMA node " + k.name);
        iv_failed = true;
        return;
      }
      k.block = d.number(r, "node/block");
      k.bit = d.number(r, "node/bit");
      k.slotRead = true;
    }
    // The block is tested before it indexes the four words. As slotRead is already set, a later
    // request for the same node reports the violation again without another look into the engine.
    if (k.block > 3) {
      d.violation("CalcNodeMask: Node block retrieved from node is invalid: " + k.name);
      iv_failed = true;
      return;
    }
    // Nodes with block 0 and bits 1 and 4 give 5 in mask[0]; a node listed twice changes nothing.
    mask[k.block] |= k.bit;
  }
}

// An object's event subscriptions: the daemon's agent to the object.
void Translation::subscriptions(ObjectRef object, const ObjectSnapshot& s) {
  // The model's subscriptions are found by the model name, while the engine call takes the engine
  // name from the snapshot. An object without a subscription still goes through the first
  // selection of the agent, and a refused selection ends the step and fails the pass.
  const Known& k = knownOf(object);
  if (!selected(d.selectResource(kAgent, "ModifySubscription " + k.name))) return;
  const auto it = m.subscriptions.find(k.name);
  if (it == m.subscriptions.end()) return;
  // None asks for an initial event: the agent is selected again for the others.
  if (!selected(d.selectResource(kAgent, "ModifySubscription " + k.name))) return;
  stepOk(e.Qel_Ins_Add_Relationship(it->second.c_str(), s.name.c_str()), "ModifySubscription", k.name.c_str(),
         "Unable to establish subscription");
}

std::string EngineDeckDriver::engineName(const std::string& object) const {
  // The cast only allows calling the model's lookups, which return mutable pointers; nothing is
  // written. Unlike known(), this keeps no result and needs no open pass.
  Model& m = const_cast<Model&>(iv_model);
  if (const Node* n = m.node(object)) return engineNameOf(object, n, nullptr, nullptr, nullptr);
  if (const Group* g = m.group(object)) return engineNameOf(object, nullptr, g, nullptr, nullptr);
  if (const Aggregate* a = m.aggregate(object)) return engineNameOf(object, nullptr, nullptr, a, nullptr);
  return engineNameOf(object, nullptr, nullptr, nullptr, m.resource(object));
}

void EngineDeckDriver::set(QelResource* r, const char* name, unsigned number, const char* literalText) {
  r->setVar(iv_held.get(), name, number, literalText);
}

void EngineDeckDriver::setText(QelResource* r, const char* name, unsigned number, const char* text) {
  r->setVarText(iv_held.get(), name, number, text);
}

void EngineDeckDriver::setNumber(QelResource* r, const char* name, unsigned number) {
  r->setVarInt(iv_held.get(), name, number);
}

unsigned EngineDeckDriver::number(QelResource* r, const char* name) { return r->getVarInt(iv_held.get(), name); }

// Needs the node's resource in the engine already, so it comes after object() for that node.
void Translation::nodeSlot(const std::string& node) {
  QelResource* r = find(node);
  if (!r) {
    d.violation("DefineNode: Unable to find ZOLM resource for DROMA node " + node);
    return;
  }
  // Slots count from 1 in the order of the model's nodes, so reordering that list moves nodes to
  // other bits.
  unsigned slot = 0;
  for (std::size_t i = 0; i < m.nodes.size(); ++i) {
    if (m.nodes[i].name == node) slot = unsigned(i + 1);
  }
  // The third node has slot 3: block 0, bit 4. Slot 32 has block 1 with the highest bit, and slot
  // 33 has block 1 with bit 1, so block and bit wrap at different slots, yet each pair stays
  // unique. Block 3 ends at slot 127; nodeMask() refuses block 4.
  d.setNumber(r, "node/block", slot / 32);
  d.setNumber(r, "node/bit", 1u << ((slot - 1) % 32));
}

void EngineDeckDriver::nodeIntoEngine(const std::string& node) {
  // Advanced before the Translation is built, since its constructor formats the token. Both kinds
  // of pass share the counter, and a refused update still uses up a number.
  ++iv_token;
  if (check("DefineNode: Update_Configuration", iv_engine->Qel_Ins_Update_Configuration("DROMA Nodes", 1), 0) != 0) {
    return;
  }
  // Built only once the update is open and destroyed when the function returns, so the held texts
  // are still there while Complete_Configuration runs.
  Translation t(*this);
  t.object(node);
  t.nodeSlot(node);
  check("DefineNode: Complete_Configuration", iv_engine->Qel_Ins_Complete_Configuration(), 0);
}

void EngineDeckDriver::configurationPass() {
  ++iv_token;
  if (check("Sync_Config: Update_Configuration", iv_engine->Qel_Ins_Update_Configuration("DROMA Resources", 2), 0) !=
      0) {
    return;
  }
  // One Translation serves all the trees, so an object that appears in several of them is looked
  // up once and keeps the same reference.
  Translation t(*this);
  for (const std::string& tree : iv_model.trees()) t.object(tree);
  check("Sync_Config: Complete_Configuration", iv_engine->Qel_Ins_Complete_Configuration(), 0);
}

void EngineDeckDriver::defineNode(const std::string& node) {
  beginSequence();
  nodeIntoEngine(node);
  endSequence("define node " + node);
}

void EngineDeckDriver::defineTrees() {
  beginSequence();
  configurationPass();
  endSequence("configuration pass");
}

}  // namespace zq::deck
