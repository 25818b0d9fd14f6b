/*
 * Runs a Model against a real Qel_ZOLME engine and turns what the engine orders into Action and
 * Observation records. An input becomes variable writes between beginSequence and endSequence;
 * closing the sequence drains the order queue, checks and translates the orders, and may open
 * follow-up sequences of its own. Orders find their way back to model names through made-up
 * addresses, written by pointerText and read by objectAt. Clock, trace sink, bridge callbacks and
 * the current driver are process-wide, so one driver may live at a time. start must come before
 * other inputs, as it loads the deck and creates the Cluster resource they write to.
 */
#include "daemon/bridge/deck/deck_engine.h"

#include <algorithm>
#include <cstdio>
#include <set>
#include <string_view>
#include <utility>

#include "daemon/bridge/deck/deck_orders.h"
#include "engine/agent/qel_agent_queue.h"
#include "engine/base/qel_clock.h"
#include "engine/core/qel_bridge_callbacks.h"
#include "engine/core/qel_structure.h"
#include "engine/core/qel_zolme.h"
#include "engine/dv/qel_trace.h"
#include "engine/model/qel_resource.h"

namespace zq::deck {

namespace {

constexpr const char* kAgent = "DROMA_Agent/AGT";
// The daemon's bound on retries of a group the loop protection refuses again each time.
constexpr int kLoopRetries = 3;
// A fixed engine time: nothing in the deck reads the clock, and histories stay stable.
std::int64_t fixedNow() { return 1798761600000; }  // 2027-01-01 00:00:00 UTC

// Shared by the process because the trace sink is a plain function without a driver argument; a
// new driver empties it.
std::vector<std::string>& capturedTraces() {
  static std::vector<std::string> lines;
  return lines;
}
// Once 20000 lines are held, later ones are dropped, so the start of a long run is kept and its
// end is lost.
void captureTrace(IString*, unsigned, unsigned, const char* text) {
  auto& lines = capturedTraces();
  if (lines.size() < 20000) lines.emplace_back(text ? text : "");
}

}  // namespace

// Hands out the slot by reference so that the constructor and destructor can assign to it. It is
// null while no driver lives.
EngineDeckDriver*& currentDriver() {
  static EngineDeckDriver* driver = nullptr;
  return driver;
}

// The pointer goes into the nodes vector and dangles once that vector grows; pointers from the map
// lookups below last until their entry is erased.
Node* Model::node(const std::string& name) {
  for (Node& n : nodes) {
    if (n.name == name) return &n;
  }
  return nullptr;
}
Resource* Model::resource(const std::string& name) {
  auto it = resources.find(name);
  return it == resources.end() ? nullptr : &it->second;
}
Group* Model::group(const std::string& name) {
  auto it = groups.find(name);
  return it == groups.end() ? nullptr : &it->second;
}
Aggregate* Model::aggregate(const std::string& name) {
  auto it = aggregates.find(name);
  return it == aggregates.end() ? nullptr : &it->second;
}
std::string Model::groupOf(const std::string& name) const {
  for (const auto& [g, group] : groups) {
    if (std::find(group.members.begin(), group.members.end(), name) != group.members.end()) return g;
  }
  return "";
}
// Climbs from group to enclosing group until one has no parent: with R in G2 and G2 in G1, the
// answer is G1. A top group or an unknown name comes back unchanged. Membership must be free of
// cycles, or the climb does not end.
std::string Model::treeOf(const std::string& name) const {
  std::string top = name;
  for (std::string up = groupOf(top); !up.empty(); up = groupOf(top)) top = up;
  return top;
}
std::vector<std::string> Model::trees() const {
  // Every group's members once, rather than a search through all groups per group.
  std::set<std::string_view> nested;
  // The set holds views into the model's own strings, which is sound because nothing changes the
  // model before the return.
  for (const auto& [g, group] : groups) nested.insert(group.members.begin(), group.members.end());
  std::vector<std::string> out;
  for (const auto& [g, group] : groups) {
    if (!nested.count(g)) out.push_back(g);
  }
  return out;
}

// Clock and trace sink go in before the engine is built, so its construction already runs on the
// fixed time and is traced.
EngineDeckDriver::EngineDeckDriver(EngineOptions options) : iv_options(std::move(options)) {
  capturedTraces().clear();
  QelClock::install(&fixedNow);
  qelInstallTraceSink(&captureTrace);
  iv_engine = std::make_unique<Qel_ZOLME>();
  if (iv_options.bindFunc) QelStructure::current->setBindFunc(iv_options.bindFunc);
  check("defineSoftwareAgent", iv_engine->defineSoftwareAgent(kAgent), 0);
  currentDriver() = this;
  qelInstallBridgeCallbacks(&EngineDeckDriver::takeEventVector, nullptr);
}

// The engine goes first, while the callbacks, the driver slot, the trace sink and the clock are
// still in place for whatever its teardown calls.
EngineDeckDriver::~EngineDeckDriver() {
  iv_engine.reset();
  qelInstallBridgeCallbacks(nullptr, nullptr);
  currentDriver() = nullptr;
  qelInstallTraceSink(nullptr);
  QelClock::install(nullptr);
}

const std::vector<std::string>& EngineDeckDriver::traces() const { return capturedTraces(); }

void EngineDeckDriver::violation(const std::string& text) { iv_violations.push_back(text); }

void EngineDeckDriver::beginSequence() {
  iv_inSequence = true;
  check("Start_Workitem", iv_engine->Qel_Ins_Start_Workitem(), 4);
}

// Closes the sequence before harvesting, so that the queue holds the orders of the whole sequence.
// The follow-ups come last because they open sequences and re-enter this method.
void EngineDeckDriver::endSequence(const std::string& what) {
  check(what + ": End_Workitem", iv_engine->Qel_Ins_End_Workitem(nullptr, nullptr, nullptr),
        iv_options.warningsAreBreaches ? 0 : 4);
  iv_inSequence = false;
  harvest();
  retryLoopRefused();
  // The flag is cleared before the nested sequence starts; otherwise its own endSequence would see
  // it again and recurse.
  if (std::exchange(iv_stopCompleted, false)) {
    // What the daemon does with the report: the shutdown is complete.
    beginSequence();
    setClusterVar("flag/mode", 0, "Delayed Stop completed");
    endSequence("delayed stop completed");
  }
}

// Counts refusals in a row per group. The old counts are swapped out, so a group not refused this
// time drops out and starts afresh later. A name refused twice in one sequence counts once, since
// the new count is derived from the old map.
void EngineDeckDriver::retryLoopRefused() {
  std::map<std::string, int> kicked;
  kicked.swap(iv_loopRefused);
  for (const std::string& name : QelStructure::current->takeBindRefused()) {
    auto was = kicked.find(name);
    iv_loopRefused[name] = was == kicked.end() ? 0 : was->second + 1;
  }
  // With a bound of 3, a first refusal counts 0, and counts 0, 1 and 2 are kicked; the fourth
  // refusal in a row reaches 3 and the group is given up. This ends the recursion through
  // endSequence.
  std::erase_if(iv_loopRefused, [](const auto& entry) { return entry.second >= kLoopRetries; });
  if (iv_loopRefused.empty()) return;
  beginSequence();
  for (const auto& [name, refusals] : iv_loopRefused) {
    if (QelResource* group = QelStructure::current->locateResource(name.c_str())) {
      group->setVar("deck/looped/kick", 1, "Placed again after loop protection");
    }
  }
  endSequence("loop-protected groups placed again");
}

// A dequeued order belongs to the caller, hence the delete; takeOrder copies what it keeps.
void EngineDeckDriver::harvest() {
  while (AgentOrder* o = iv_engine->agentQueue().dequeueOrder()) {
    takeOrder(*o);
    delete o;
  }
}

// An order that fails its check is recorded as a violation and yields no action or observation.
// Orders of other roles are checked too, but leave no record.
void EngineDeckDriver::takeOrder(const AgentOrder& o) {
  std::string problem;
  const OrderView view(o);
  const std::string object = objectAt(view.text("config/pointer"));
  if (!checkOrder(view, object, this, &problem)) {
    violation("order " + o.role + " " + std::to_string(o.orderId) + " for " + o.resourceName + ": " + problem);
    return;
  }
  if (o.role == "ClusterManager") {
    iv_actions.push_back({actionKind(o.orderId), object, view.number("flag/failed") == 1});
  } else if (o.role == "CMObserver") {
    // The cluster's pointer text holds null pointers, so objectAt finds no name for it and the
    // empty name stands for the cluster.
    Observation ob{o.orderId, object.empty() ? "Cluster" : object, ""};
    if (o.orderId == 1 && !object.empty() && iv_model.group(object)) ob.state = groupState(view);
    // Only noted here: the mode is changed by endSequence once the queue is drained, in a sequence
    // of its own.
    if (o.orderId == 4 && view.number("flag/mode") == 2) iv_stopCompleted = true;
    iv_observations.push_back(ob);
  }
}

int EngineDeckDriver::loadDeckOnly() {
  // The engine gets a writable buffer, so it works on a copy and the deck in the options stays as
  // given.
  std::vector<char> copy = iv_options.deck;
  iv_deckRc = iv_engine->executeWorkitem(copy.data(), int(copy.size()), nullptr, nullptr);
  check("the logic deck", iv_deckRc, iv_options.warningsAreBreaches ? 0 : 4);
  harvest();
  return iv_deckRc;
}

// After the deck, everything happens in one sequence, so orders are harvested once, when cluster
// flags, nodes and trees are all in place.
void EngineDeckDriver::start() {
  loadDeckOnly();
  beginSequence();
  initializeCluster();
  setClusterVar("flag/mode", 1, "Ready to issue orders");
  // The lowest byte of the flags is the code version, the next one the tracing level: 0x0312 gives
  // 18 and 3.
  setClusterVar("attribute/code/version", iv_options.operationalFlags & 0xFF, "Ready to issue orders");
  setClusterVar("attribute/tracing/level", (iv_options.operationalFlags >> 8) & 0xFF, "Ready to trace");
  setClusterVar("flag/quorum", 0, "Quorum achieved");
  setClusterVar("flag/session", 0, "In session with RMC");
  setClusterVar("flag/publish", 0, "NONE");
  for (const Node& n : iv_model.nodes) nodeIntoEngine(n.name);
  configurationPass();
  endSequence("engine start");
}

// Starts the cluster out of session, out of quorum and offline; start then overwrites these in the
// same sequence. For session and quorum, 0 is the good value and 1 the loss.
void EngineDeckDriver::initializeCluster() {
  check("Set_Cluster_Name", iv_engine->Qel_Ins_Set_Cluster_Name(iv_options.clusterName.c_str()), 4);
  check("Clear_Agent_Selection", iv_engine->Qel_Ins_Clear_Agent_Selection(), 4);
  check("Select_Agent", iv_engine->Qel_Ins_Select_Agent(kAgent), 0);
  check("Clear_Resource_Selection", iv_engine->Qel_Ins_Clear_Resource_Selection(), 4);
  check("Update_Configuration DROMA Config", iv_engine->Qel_Ins_Update_Configuration("DROMA Config", 2), 0);
  check("Create_Resource Cluster", iv_engine->Qel_Ins_Create_Resource("Cluster"), 0);
  QelResource* c = iv_engine->findResource("Cluster");
  if (!c) {
    violation("InitializeCluster: Still unable to find ZOLM resource for DROMA Cluster resource");
    return;
  }
  char pointer[128];
  std::snprintf(pointer, sizeof pointer, "%p %p %p %p %p %p", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
  c->setVar("config/pointer", 0, pointer);
  c->setVarInt("config/token", iv_token);
  c->setVar("resource/nature", 64, "Cluster resource");
  c->setVar("flag/mode", 0, "Initially offline");
  c->setVar("flag/session", 1, "Initially out of session");
  c->setVar("flag/quorum", 1, "Initially out of quorum");
  c->setVar("status/reported", 512, "Online");
  c->setVar("reported/unknown", 0, "Known status");
  c->setVar("status/desired/default", 1, "Cluster Nominal State: Online");
  c->setVar("resource/mandatory", 1, "Clusters are always mandatory");
  c->setVar("resource/controllable", 1, "Clusters are never controllable");
  c->setVar("status/binding", 2, "Clusters are always bound");
  char role[] = "CMObserver";
  char* roles[] = {role};
  Qel_String_Array_Structure array{1, roles};
  check("Link_To_Agent CMObserver", iv_engine->Qel_Ins_Link_To_Agent(&array), 0);
  check("Complete_Configuration DROMA Config", iv_engine->Qel_Ins_Complete_Configuration(), 0);
}

void EngineDeckDriver::setClusterVar(const char* name, unsigned number, const char* text) {
  QelResource* c = iv_engine->findResource("Cluster");
  if (!c) {
    violation(std::string("Unable to find ZOLM resource for DROMA Cluster resource (") + name + ")");
    return;
  }
  c->setVar(name, number, text);
}

// Being in quorum wins over pending, which counts only while quorum is lost.
void EngineDeckDriver::quorum(bool in, bool pending) {
  beginSequence();
  if (in) setClusterVar("flag/quorum", 0, "Quorum achieved");
  else if (pending) setClusterVar("flag/quorum", 3, "Quorum lost, pending");
  else setClusterVar("flag/quorum", 1, "Quorum lost");
  endSequence("quorum");
}

void EngineDeckDriver::session(bool in) {
  beginSequence();
  setClusterVar("flag/session", in ? 0 : 1, in ? "In session with RMC" : "Out of session with RMC");
  endSequence("session");
}

void EngineDeckDriver::automation(bool on) {
  beginSequence();
  setClusterVar("flag/mode", on ? 1 : 0, on ? "Ready to issue orders" : "Stopped");
  endSequence("automation");
}

// Mode 2 lasts until a cluster-empty order arrives. If that comes in this very sequence, the mode
// is already back at 0 on return.
void EngineDeckDriver::shutdown() {
  beginSequence();
  setClusterVar("flag/mode", 2, "Delayed Shutdown started");
  endSequence("delayed shutdown");
}

// Moves the list out and leaves an empty one, so a second call without new input returns nothing.
std::vector<Action> EngineDeckDriver::takeActions() { return std::exchange(iv_actions, {}); }
std::vector<Observation> EngineDeckDriver::takeObservations() { return std::exchange(iv_observations, {}); }

QelResource* EngineDeckDriver::engineResource(const std::string& object) {
  return iv_engine->findResource(engineName(object).c_str());
}

// No value means the engine does not know the object; for a known one, whatever getVarInt returns
// is passed on. The text form also gives no value for a null text.
std::optional<unsigned> EngineDeckDriver::variable(const std::string& object, const std::string& name) {
  QelResource* r = engineResource(object);
  if (!r) return std::nullopt;
  return r->getVarInt(name.c_str());
}

std::optional<std::string> EngineDeckDriver::text(const std::string& object, const std::string& name) {
  QelResource* r = engineResource(object);
  if (!r) return std::nullopt;
  const char* t = r->getVarStr(name.c_str());
  return t ? std::optional<std::string>(t) : std::nullopt;
}

std::vector<std::string> EngineDeckDriver::history(const std::string& object) {
  std::vector<std::string> lines;
  if (QelResource* r = engineResource(object)) {
    // The callback captures nothing, so it reaches the result vector through its last argument.
    r->forEachResourceHistoryMsg([](unsigned, unsigned, unsigned, unsigned, unsigned, const char*, const char* line,
                                    void* p) {
      static_cast<std::vector<std::string>*>(p)->push_back(line != nullptr ? line : "");
      return 1;
    }, &lines);
  }
  return lines;
}

std::string EngineDeckDriver::pointerText(const std::string& object) {
  // Stand-in addresses: distinct, never dereferenced, never null (one search of the names,
  // whether the object has one already or not).
  const auto [it, added] = iv_pointers.try_emplace(object, std::uintptr_t(0x7f0000100000) + 0x100 * (iv_pointers.size() + 1));
  // Entered on the first use alone; later calls find the same address, so an object's text stays
  // the same for the driver's life.
  if (added) iv_objects.emplace(it->second, object);
  // "%p %x %x %x %x %x" of the address, 0x4000, 1, 0, 0 and the serial, written out by hand (a
  // formatted print per object was a tenth of the harness's own share of the pass).
  const auto hex = [](std::string& out, std::uintptr_t v) {
    char digits[2 * sizeof v];
    int n = 0;
    // Digits come out lowest first and are then copied in reverse; the do loop makes zero print as
    // one digit.
    do {
      digits[n++] = "0123456789abcdef"[v & 0xF];
      v >>= 4;
    } while (v != 0);
    while (n > 0) out += digits[--n];
  };
  std::string text = "0x";
  text.reserve(40);
  hex(text, it->second);
  text += " 4000 1 0 0 ";
  // The serial is the address without its last two hex digits, cut to 16 bits. The first object
  // has address 0x7f0000100100 and serial 1001, giving "0x7f0000100100 4000 1 0 0 1001".
  hex(text, (it->second >> 8) & 0xFFFF);
  return text;
}

// Reads the leading address and ignores the other fields. Empty, unreadable, null and unknown
// pointers all give the empty name; the address is looked up as a number and not followed.
std::string EngineDeckDriver::objectAt(const std::string& pointerText) const {
  void* p = nullptr;
  if (pointerText.empty() || std::sscanf(pointerText.c_str(), "%p", &p) != 1 || p == nullptr) return "";
  auto it = iv_objects.find(reinterpret_cast<std::uintptr_t>(p));
  return it == iv_objects.end() ? "" : it->second;
}

}  // namespace zq::deck
