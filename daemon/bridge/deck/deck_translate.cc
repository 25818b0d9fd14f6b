// The tree and node translation of the engine-level deck driver: the engine objects, variables,
// roles, trigger link and relationships the bridge declares for a node, a resource group and a
// fixed resource, in the bridge's order of steps, and the masks of allowed nodes.
#include <array>
#include <cstdio>
#include <map>
#include <unordered_map>
#include <utility>
#include <vector>

#include "daemon/bridge/deck/deck_engine.h"
#include "engine/core/qel_zolme.h"
#include "engine/model/qel_resource.h"

namespace zq::deck {

namespace {

using Mask = std::array<unsigned, 4>;
constexpr Mask kAllNodes = {0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF};
constexpr const char* kAgent = "DROMA_Agent/AGT";
constexpr const char* kMaskNames[4] = {"node/mask_0", "node/mask_1", "node/mask_2", "node/mask_3"};

std::string escaped(const std::string& name) {
  std::string out = name;
  for (char& c : out) {
    if (c == '/') c = '?';
  }
  return out;
}

struct RelName {
  const char* kind;
  const char* name;
  bool bindForm;
};
constexpr RelName kRelNames[] = {
    {"Collocated", "Collocated", false}, {"AntiCollocated", "AntiCollocated", false},
    {"Affinity", "Affinity", false},     {"AntiAffinity", "AntiAffinity", false},
    {"IsStartable", "IsStartable", false}, {"StartsAfter", "StartsAfter", true},
    {"DependsOnAny", "DependsOn", true}, {"StopsAfter", "StopsAfter", true},
    {"ForceDown", "ForceDown", true},    {"Shadow", "Shadow", false},
    {"MakesWay", "MakesWay", false},
};

}  // namespace

namespace {
// The engine name of the model's object of that name (what the model holds under it given).
std::string engineNameOf(const std::string& object, const Node* n, const Group* g, const Aggregate* a,
                         const Resource* r) {
  if (n) return escaped(object) + "/Node/NRV.PeerNode";
  if (g) return escaped(object) + "/ResGroup/NRV.ResourceGroup";
  if (a) return escaped(object) + (a->equivalency ? "/Equivalency/" : "/Float/") + a->className;
  if (r) {
    // A constituent carries its floating resource's name.
    return escaped(r->aggregate.empty() ? object : r->aggregate) + "/Fixed/" + r->className + "/" + r->node;
  }
  return object;  // "Cluster" and engine names given as such
}
}  // namespace

// One translation of objects into the engine, within an open configuration update.
class Translation {
 public:
  explicit Translation(EngineDeckDriver& d) : d(d), e(*d.iv_engine), m(d.iv_model) {
    // The model's relations by source, in their order: a pass asks once per object.
    for (const Relation& rel : m.relations) iv_relationsFrom[rel.source].push_back(&rel);
    d.iv_held = std::make_unique<QelVariable::HeldTexts>();
    char token[24];
    std::snprintf(token, sizeof token, "%lx", static_cast<unsigned long>(d.iv_token));
    iv_tokenText.setText(token, QelVariable::dictionary());
  }
  ~Translation() { d.iv_held.reset(); }
  Translation(const Translation&) = delete;
  Translation& operator=(const Translation&) = delete;

  // Returns the engine resource the object has at the end (what finding it by name gives).
  QelResource* object(const std::string& name, const Mask& parentMask);
  void nodeSlot(const std::string& node);

 private:
  // A facade call's result: true when the daemon accepts it (the description's parts are joined
  // only for a breach).
  template <class... Parts>
  bool ok(int rc, int allowed, const Parts&... what) { return d.checked(rc, allowed, what...) <= allowed; }
  // What the model holds under a name, and its engine name: looked up once per translation (the
  // model does not change during one), as a name is asked for at every step that selects, finds
  // or relates its object.
  struct Known {
    Node* node = nullptr;
    Resource* resource = nullptr;
    Group* group = nullptr;
    Aggregate* aggregate = nullptr;
    std::string engineName;
    // A node's block and bit: its node/block and node/bit variables, read once per pass (only
    // the node's definition writes them).
    bool slotRead = false;
    unsigned block = 0, bit = 0;
  };
  Known& known(const std::string& name) {
    const auto [it, added] = iv_known.try_emplace(name);
    Known& k = it->second;
    if (added) {
      k.node = m.node(name);
      k.resource = m.resource(name);
      k.group = m.group(name);
      k.aggregate = m.aggregate(name);
      k.engineName = engineNameOf(name, k.node, k.group, k.aggregate, k.resource);
    }
    return k;
  }
  const std::string& engineName(const std::string& name) { return known(name).engineName; }
  QelResource* find(const std::string& name) { return find(known(name)); }
  QelResource* find(const Known& k) { return e.findResource(k.engineName.c_str()); }
  Mask maskOf(const std::vector<std::string>& nodes);
  void declare(const std::string& name, bool existed, bool disallowed);
  void linkAgent(const std::string& name, std::initializer_list<const char*> roles);
  void subscribe(const std::string& name, const std::string& relationship);
  void relate(const std::string& source, const std::string& relationship, const std::string& target);
  void fixed(const std::string& name, QelResource* r);
  void group(const std::string& name, QelResource* r);
  void node(const std::string& name, QelResource* r);
  void aggregate(const std::string& name, QelResource* r);
  void selectable(const std::string& parent, const Mask& mask, const std::string& name, int index);
  void member(const std::string& parent, const Mask& mask, const std::string& name);
  void relationships(const std::string& source);

  EngineDeckDriver& d;
  Qel_ZOLME& e;
  Model& m;
  std::map<std::string, std::vector<const Relation*>, std::less<>> iv_relationsFrom;
  std::unordered_map<std::string, Known> iv_known;
  QelImmStr iv_tokenText;  // the pass's token as every object's config/token text holds it
};

std::string EngineDeckDriver::engineName(const std::string& object) const {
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

Mask Translation::maskOf(const std::vector<std::string>& nodes) {
  Mask mask = {0, 0, 0, 0};
  for (const std::string& n : nodes) {
    Known& k = known(n);
    if (!k.slotRead) {
      QelResource* r = e.findResource(k.engineName.c_str());
      if (!r) {
        d.violation("CalcNodeMask: Unable for find ZOLM resource for DROMA node " + n);
        continue;
      }
      k.block = d.number(r, "node/block");
      k.bit = d.number(r, "node/bit");
      k.slotRead = true;
    }
    if (k.block > 3) {
      d.violation("CalcNodeMask: Node block retrieved from node is invalid: " + n);
      continue;
    }
    mask[k.block] |= k.bit;
  }
  return mask;
}

QelResource* Translation::object(const std::string& name, const Mask& parentMask) {
  ok(e.Qel_Ins_Clear_Resource_Selection(), 4, "Clear_Resource_Selection");
  const Known& k = known(name);
  const Node* n = k.node;
  const Resource* res = k.resource;
  const Group* g = k.group;
  const Aggregate* agg = k.aggregate;
  if (!n && !res && !g && !agg) {
    d.violation("MakeResource: Unknown resource type: " + name);
    return find(k);
  }
  QelResource* r = find(k);
  const bool existed = r != nullptr;
  Mask mask = {0, 0, 0, 0};
  bool disallowed = false, changed = false;
  if (!n) {
    std::vector<std::string> nodes;
    if (res) nodes.push_back(res->node);
    if (g) {
      nodes = g->allowedNodes;
      if (nodes.empty()) {
        for (const Node& each : m.nodes) nodes.push_back(each.name);
      }
    }
    if (agg && !agg->equivalency) {
      for (const std::string& part : agg->parts) {
        if (const Resource* c = known(part).resource) nodes.push_back(c->node);
      }
    }
    mask = agg && agg->equivalency ? kAllNodes : maskOf(nodes);
    for (int i = 0; i < 4; ++i) mask[i] &= parentMask[i];
    if (existed && d.number(r, "config/token") == d.iv_token) {
      for (int i = 0; i < 4; ++i) {
        mask[i] &= d.number(r, kMaskNames[i]);
        changed = changed || d.number(r, kMaskNames[i]) != mask[i];
      }
    }
    disallowed = (mask[0] | mask[1] | mask[2] | mask[3]) == 0;
  }
  const std::string& engineName = k.engineName;
  // A floating resource is a "Move" group under the new binder.
  const bool moveGroup = agg && !agg->equivalency && d.newBinder();
  const int rc = g           ? e.Qel_Ins_Create_Group("Droma", engineName.c_str())
                 : moveGroup ? e.Qel_Ins_Create_Group("Move", engineName.c_str())
                             : e.Qel_Ins_Create_Resource(engineName.c_str());
  if (!ok(rc, 0, "(re)create ", name)) return find(k);
  if (existed) {
    if (disallowed) d.set(r, "resource/disallowed", 1, "Disallowed at Refresh");
    if (!changed && d.number(r, "config/token") == d.iv_token) return r;  // previously processed
    if (!disallowed) d.set(r, "resource/disallowed", 0, "Allowed at Refresh");
    if (!d.selectResource(engineName, "MakeResource " + name)) return r;
  } else if (!(r = find(k))) {
    d.violation("Still unable to find ZOLM resource for DROMA resource " + name);
    return nullptr;
  } else {
    d.set(r, "status/reported", 1, "Unknown at Config load");
    d.set(r, "status/observed", 1, "Unknown at Config load");
    d.set(r, "status/automation", 4, "Unknown at Config load");
    d.set(r, "resource/disallowed", disallowed ? 1 : 0, disallowed ? "Disallowed at Config load" : "Allowed at Config load");
  }
  r->setVar((*d.iv_held)("config/token"), d.iv_token, iv_tokenText.getHandle());
  d.setText(r, "config/pointer", 0, d.pointerText(name).c_str());
  for (int i = 0; i < 4; ++i) d.setNumber(r, kMaskNames[i], mask[i]);
  if (n) d.set(r, "resource/nature", 32, "Node");
  else if (g) d.set(r, "resource/nature", 8, "Resource Group");
  else if (agg && agg->equivalency) d.set(r, "resource/nature", 16, "Equivalency Selector");
  else if (agg) d.set(r, "resource/nature", 2, "Floating Selector");
  else d.set(r, "resource/nature", 1, "Fixed");
  const std::string className = res ? res->className : agg ? agg->className : "";
  const bool supporter = className == "NRV.ServiceIP";
  d.set(r, "resource/class", supporter ? 1 : 0, supporter ? "Supporter resource class" : "No supporter resource class");
  if (n) linkAgent(name, {"ClusterManager", "CMObserver"});
  else if (g) linkAgent(name, {"CMObserver"});
  else linkAgent(name, {"ClusterManager"});
  if (!res) relate(name, "InCluster", "Cluster");
  if (res) fixed(name, r);
  // The resource attributes of every kind.
  if (n) {
    d.set(r, "resource/mandatory", 1, "Nodes are always mandatory");
    d.set(r, "resource/controllable", 1, "Nodes are never controllable");
  } else {
    const bool mandatory = res ? res->mandatory : true;
    const bool controllable = res ? res->controllable : true;
    d.set(r, "resource/mandatory", mandatory ? 1 : 0, mandatory ? "Mandatory" : "Non-mandatory");
    d.set(r, "resource/controllable", controllable ? 0 : 1, controllable ? "Controllable" : "Not controllable");
  }
  d.set(r, "policy/selection", !agg ? 0 : agg->equivalency ? agg->policy : 1, "Selection policy set");
  if (g) group(name, r);
  if (n) node(name, r);
  if (agg) aggregate(name, r);
  if (g) {
    for (const std::string& each : g->members) member(name, mask, each);
  }
  if (agg) {
    // Members numbered from 1; a floating resource's constituents node by node.
    int index = 0;
    if (agg->equivalency) {
      for (const std::string& each : agg->parts) selectable(name, mask, each, ++index);
    } else {
      std::vector<const Resource*> parts;
      for (const std::string& part : agg->parts) parts.push_back(known(part).resource);
      for (const Node& each : m.nodes) {
        for (std::size_t i = 0; i < parts.size(); ++i) {
          if (parts[i] && parts[i]->node == each.name) selectable(name, mask, agg->parts[i], ++index);
        }
      }
    }
  }
  if (!n && !(agg && agg->equivalency)) relationships(name);
  if (auto it = m.subscriptions.find(name); it != m.subscriptions.end()) subscribe(name, it->second);
  return r;
}

// An event subscription: the daemon's agent to the object.
void Translation::subscribe(const std::string& name, const std::string& relationship) {
  ok(e.Qel_Ins_Clear_Resource_Selection(), 4, "Clear_Resource_Selection");
  if (!d.selectResource(kAgent, "ModifySubscription " + name)) return;
  ok(e.Qel_Ins_Add_Relationship(relationship.c_str(), engineName(name).c_str()), 0, "Add_Relationship ", relationship,
     " -> ", name);
}

void Translation::linkAgent(const std::string& name, std::initializer_list<const char*> roles) {
  ok(e.Qel_Ins_Clear_Agent_Selection(), 4, "Clear_Agent_Selection");
  ok(e.Qel_Ins_Select_Agent(kAgent), 0, "Select_Agent for DROMA Agent");
  std::vector<char*> texts;
  std::vector<std::string> copies(roles.begin(), roles.end());
  for (std::string& c : copies) texts.push_back(c.data());
  Qel_String_Array_Structure array{int(texts.size()), texts.data()};
  ok(e.Qel_Ins_Link_To_Agent(&array), 0, "Link_To_Agent ", name);
  char trigger[] = "DromaBase";
  char* triggers[] = {trigger};
  Qel_String_Array_Structure t{1, triggers};
  ok(e.Qel_Ins_Link_To_Trigger(&t), 0, "Link_To_Trigger ", name);
}

// Adds the relationship from the selected source (selected again by name) to the target.
void Translation::relate(const std::string& source, const std::string& relationship, const std::string& target) {
  if (relationship != "InCluster" && relationship != "RunsOn") {
    ok(e.Qel_Ins_Clear_Resource_Selection(), 4, "Clear_Resource_Selection");
    if (!d.selectResource(engineName(source), "relationship " + relationship)) return;
  }
  ok(e.Qel_Ins_Add_Relationship(relationship.c_str(), engineName(target).c_str()), 0, "Add_Relationship ",
     relationship, " ", source, " -> ", target);
}

void Translation::fixed(const std::string& name, QelResource* r) {
  const Known& k = known(name);
  const Resource* res = k.resource;
  relate(name, "RunsOn", res->node);
  d.reportState(name, r, k.node, k.resource);
  if (res->state == OpState::Unknown) {
    d.set(r, "status/observed", 1, "Unknown at Config load");
    d.set(r, "status/automation", 4, "Unknown at Config load");
  }
  d.injectRequests(name);
  d.set(r, "flag/replicate", res->replicated, "Replicated");
}

void Translation::group(const std::string& name, QelResource* r) {
  const Group* g = m.group(name);
  static const struct {
    int location;
    unsigned value;
    const char* text;
  } kConstraints[] = {{1, 1, "Collocated"}, {2, 8, "Anti-Collocated"}, {3, 2, "Affinity"}, {4, 4, "Anti-affinity"}};
  unsigned constraint = 0;
  const char* constraintText = "No constraint";
  for (const auto& c : kConstraints) {
    if (c.location == g->memberLocation) constraint = c.value, constraintText = c.text;
  }
  d.set(r, "group/constraint", constraint, constraintText);
  d.set(r, "group/priority", unsigned(g->priority), "Priority");
  d.addNominalRequest(name);
  d.set(r, "resource/exclude/list", 0, nullptr);
  // The subscription list step selects the agent resource by name (no subscriptions here).
  ok(e.Qel_Ins_Clear_Resource_Selection(), 4, "Clear_Resource_Selection");
  d.selectResource(kAgent, "ModifySubscription");
  d.injectRequests(name);
  d.set(r, "flag/replicate", 0, "Replicated");
}

void Translation::node(const std::string& name, QelResource* r) {
  const Node* n = m.node(name);
  d.reportState(name);
  d.set(r, "status/binding", 2, "Nodes are always bound");
  if (n->state == NodeState::Unknown) {
    d.set(r, "status/observed", 1, "Unknown at Config load");
    d.set(r, "status/automation", 4, "Unknown at Config load");
  } else if (n->state == NodeState::Gone) {
    d.set(r, "status/observed", 2, "Gone at Config load");
    d.set(r, "status/automation", 2, "Gone at Config load");
  }
  d.set(r, "node/excluded", n->excluded ? 1 : 0, n->excluded ? "Excluded at config refresh" : "Included at config refresh");
  d.set(r, "status/desired/default", 1, "Node Nominal State: Online");
}

// A floating resource reports its quorum, health and move state; both kinds take requests.
void Translation::aggregate(const std::string& name, QelResource* r) {
  if (m.aggregate(name)->equivalency) return;
  d.set(r, "resource/quorum", 2, "Resource Based Quorum Not Supported");
  d.set(r, "resource/health", 1, "Not applicable");
  d.set(r, "status/move", 64, "Resource Move State is Not Supported");
  d.injectRequests(name);
  d.set(r, "flag/replicate", 0, "Replicated");
}

// A constituent or member the selector chooses from: "Selectable" ("HasMember" from a floating
// resource under the new binder) and "Selects/<index>".
void Translation::selectable(const std::string& parent, const Mask& mask, const std::string& name, int index) {
  QelResource* r = object(name, mask);
  if (!r || d.number(r, "config/token") != d.iv_token) return;
  const Aggregate* a = known(parent).aggregate;
  relate(parent, a && !a->equivalency && d.newBinder() ? "HasMember" : "Selectable", name);
  relate(parent, "Selects/" + std::to_string(index), name);
}

void Translation::member(const std::string& parent, const Mask& mask, const std::string& name) {
  QelResource* r = object(name, mask);
  if (!r || d.number(r, "config/token") != d.iv_token) return;  // skipped or a ghost
  if (known(name).group) {
    ok(e.Qel_Ins_Clear_Agent_Selection(), 4, "Clear_Agent_Selection for Group Agent");
    ok(e.Qel_Ins_Select_Agent(engineName(parent).c_str()), 0, "Select_Agent for Group Agent");
    ok(e.Qel_Ins_Add_Group_Member(engineName(name).c_str()), 0, "Add_Group_Member ", name);
    return;
  }
  relate(parent, d.newBinder() ? "HasMember" : "bind/HasMember", name);
}

void Translation::relationships(const std::string& source) {
  const bool fromResource = known(source).resource != nullptr || known(source).aggregate != nullptr;
  const auto from = iv_relationsFrom.find(source);
  if (from == iv_relationsFrom.end()) return;
  for (const Relation* each : from->second) {
    const Relation& rel = *each;
    std::vector<std::string> kinds = {rel.kind};
    if (rel.kind == "DependsOn") kinds = {"DependsOnAny", "Collocated"};
    for (const std::string& kind : kinds) {
      const RelName* rn = nullptr;
      for (const RelName& each : kRelNames) {
        if (kind == each.kind) rn = &each;
      }
      if (!rn) {
        d.violation("MakeRelName: Called for unknown rel type " + kind);
        return;
      }
      const std::string plain = std::string(rn->name) + (rel.condition.empty() ? "" : "/" + rel.condition);
      const std::string bind = (rn->bindForm && !d.newBinder() ? "bind/" : "") + plain;
      for (const std::string& target : rel.targets) {
        object(target, kAllNodes);
        // From a managed resource the bind form; from a group the plain one, but for targets that
        // are selectors.
        relate(source, fromResource || known(target).aggregate ? bind : plain, target);
      }
    }
  }
}

void Translation::nodeSlot(const std::string& node) {
  QelResource* r = find(node);
  if (!r) {
    d.violation("DefineNode: Unable to find ZOLM resource for DROMA node " + node);
    return;
  }
  unsigned slot = 0;
  for (std::size_t i = 0; i < m.nodes.size(); ++i) {
    if (m.nodes[i].name == node) slot = unsigned(i + 1);
  }
  d.setNumber(r, "node/block", slot / 32);
  d.setNumber(r, "node/bit", 1u << ((slot - 1) % 32));
}

void EngineDeckDriver::nodeIntoEngine(const std::string& node) {
  ++iv_token;
  if (check("DefineNode: Update_Configuration", iv_engine->Qel_Ins_Update_Configuration("DROMA Nodes", 1), 0) != 0) {
    return;
  }
  Translation t(*this);
  t.object(node, kAllNodes);
  t.nodeSlot(node);
  check("DefineNode: Complete_Configuration", iv_engine->Qel_Ins_Complete_Configuration(), 0);
}

void EngineDeckDriver::configurationPass() {
  ++iv_token;
  if (check("Sync_Config: Update_Configuration", iv_engine->Qel_Ins_Update_Configuration("DROMA Resources", 2), 0) !=
      0) {
    return;
  }
  Translation t(*this);
  for (const std::string& tree : iv_model.trees()) t.object(tree, kAllNodes);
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
