// The deck harness's view of a cluster: a small resource model (nodes, fixed resources, groups,
// relationships) and the driver interface through which deck scenarios act on it and read what
// the automation did. The engine-level driver (deck_engine.h) calls the engine facade exactly as
// the engine bridge does; a driver over the real bridge with a fake RMC can take its place.
// Threads: one thread per driver (the engine is single-threaded).
// Invariants: model names are unique over nodes, resources, aggregates and groups; a resource or group
// belongs to at most one group; relationship targets name objects of the model.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace zq::deck {

// The operational states an RMC resource manager reports (values of rmc_opstate_t).
enum class OpState : int {
  Unknown = 0, Online = 1, Offline = 2, FailedOffline = 3, StuckOnline = 4,
  PendingOnline = 5, PendingOffline = 6, Ineligible = 8,
};
enum class NodeState : int { Unknown = 0, Up = 1, Down = 2, Gone = 3 };

struct Node {
  std::string name;
  NodeState state = NodeState::Up;
  bool excluded = false;
};

// A fixed managed resource on one node; a constituent of a floating resource names it.
struct Resource {
  std::string name;
  std::string className = "NRV.Test";
  std::string node;
  std::string aggregate;  // the floating resource this is a constituent of ("" for none)
  OpState state = OpState::Offline;
  bool reported = false;  // a state was reported before (the "initial" flag of the model)
  bool manual = false;    // the manual-mode bit of the reported state
  bool mandatory = true;
  bool controllable = true;
  unsigned replicated = 0;  // the flag word of its replicated state (from the previous master)
};

// A floating resource (constituents: one fixed resource per node) or an equivalency (members:
// floating or fixed resources it selects from).
struct Aggregate {
  std::string name;
  std::string className = "NRV.Test";
  bool equivalency = false;
  unsigned policy = 0;             // an equivalency's selection policy (1: ordered)
  std::vector<std::string> parts;  // constituents or members, in order
};

struct Group {
  std::string name;
  int nominal = 1;  // 1 online, 2 offline
  int memberLocation = 0;
  int priority = 0;
  std::vector<std::string> members;       // resources and nested groups, in order
  std::vector<std::string> allowedNodes;  // empty: every node of the model
};

// A managed relationship: kind as the daemon names it ("StartsAfter", "DependsOn",
// "DependsOnAny", "Collocated", ...), condition "" or "IfOnline", ....
struct Relation {
  std::string source;
  std::string kind;
  std::string condition;
  std::vector<std::string> targets;
};

struct Model {
  std::vector<Node> nodes;  // in definition order (the bridge's node slots)
  std::map<std::string, Resource> resources;
  std::map<std::string, Group> groups;
  std::map<std::string, Aggregate> aggregates;
  std::vector<Relation> relations;
  // Event subscriptions of objects: name -> "SubscribeEvent/<consumer>/<families>".
  std::map<std::string, std::string> subscriptions;

  Node* node(const std::string& name);
  Resource* resource(const std::string& name);
  Group* group(const std::string& name);
  Aggregate* aggregate(const std::string& name);
  // The group the object is a member of ("" for a top group, a node or an unknown name).
  std::string groupOf(const std::string& name) const;
  // The top group of the tree holding the object.
  std::string treeOf(const std::string& name) const;
  // Groups that are members of no group, in name order.
  std::vector<std::string> trees() const;
};

// One harvested ClusterManager order, as the daemon would act on it.
struct Action {
  std::string kind;    // "online", "offline", "reset", "move-prepare", "move-complete",
                       // "move-cancel", "disconnect", "replicate"
  std::string object;  // model name
  bool failedOffline = false;
};

// One CMObserver order.
struct Observation {
  unsigned id = 0;     // 1 group update, 2 node empty, 4 cluster empty, 0x1000 disconnect
  std::string object;  // model name, "Cluster" for the cluster
  std::string state;   // id 1: the group's OpState ("Online", "PendingOnline", ...)
};

// A published status event (family 2) as the publisher's row holds it: the new and old values.
struct StatusEvent {
  std::string object;  // model name
  unsigned type = 0;
  unsigned observed = 0, observedOld = 0, desired = 0, desiredOld = 0, compound = 0, compoundOld = 0;
};

// An operator request as the resource model hands it over.
struct OperatorRequest {
  std::string target;
  unsigned action = 0;  // 0 online, 1 offline, 2 move, 4 lock, 7 online override, 8 offline override
  unsigned priority = 0;
  std::string source = "Operator";
  bool withdraw = false;
  std::string user, comment;
  std::vector<std::string> nodes;  // a move: the nodes to leave
  std::string token;               // a move: its token, "%x %x %x %x"
};

class DeckDriver {
 public:
  virtual ~DeckDriver() = default;
  virtual Model& model() = 0;

  // The full engine start: the deck, the cluster with its flags, every node and every tree.
  virtual void start() = 0;
  // A configuration pass after the model's trees changed (defined, changed or removed).
  virtual void defineTrees() = 0;
  virtual void defineNode(const std::string& node) = 0;
  // A state report of a resource (its state and manual flag from the model) or a node.
  virtual void report(const std::string& object) = 0;
  // The group's nominal state changed in the model.
  virtual void nominal(const std::string& group) = 0;
  virtual void request(const OperatorRequest& r) = 0;
  // How the last order on a resource fared ("order/automation/progress" and its reason bits).
  virtual void progress(const std::string& object, unsigned progress, unsigned reason) = 0;
  // A resource's quorum or health report: the variable ("resource/quorum", "resource/health")
  // with the number and text the bridge writes.
  virtual void reportValue(const std::string& object, const std::string& variable, unsigned number,
                           const std::string& text) = 0;
  // The daemon suspends a node's recovery when it leaves, and resumes it when the delay ends.
  virtual void suspend(const std::string& node, bool suspended) = 0;
  // Tree locks: 0 granted, 1 refused (the bridge's results).
  virtual int lock(const std::string& group) = 0;
  virtual int unlock(const std::string& group) = 0;
  virtual void reset(const std::string& group, const std::string& node) = 0;
  // The tree test: true while the tree is active.
  virtual bool active(const std::string& group) = 0;
  // Node exclusion: true when the node is excluded; with `ifEmpty` only when it runs nothing.
  virtual bool exclude(const std::string& node, bool ifEmpty) = 0;
  virtual void include(const std::string& node) = 0;
  virtual void quorum(bool in, bool pending) = 0;
  virtual void session(bool in) = 0;
  virtual void automation(bool on) = 0;
  // The object's event subscriptions changed in the model after its declaration: the daemon
  // takes that as an attribute change of the object (a configuration pass declares those of
  // groups and equivalencies only).
  virtual void subscriptionChanged(const std::string& object) = 0;
  // A delayed shutdown: the cluster's mode 2, which the cluster-empty report ends (mode 0).
  virtual void shutdown() = 0;

  // What the automation did since the last call.
  virtual std::vector<Action> takeActions() = 0;
  virtual std::vector<Observation> takeObservations() = 0;
  virtual std::vector<StatusEvent> takeEvents() = 0;
  // A variable of the object as the engine holds it (number; text through the second form).
  virtual std::optional<unsigned> variable(const std::string& object, const std::string& name) = 0;
  virtual std::optional<std::string> text(const std::string& object, const std::string& name) = 0;
  // The history lines the engine keeps of the object, oldest first (what the diagnostics show).
  virtual std::vector<std::string> history(const std::string& object) = 0;
  // Every breach of the contract seen so far: a return code the daemon does not accept, an
  // order the daemon would die on. Empty when all was well.
  virtual std::vector<std::string> violations() = 0;
};

}  // namespace zq::deck
