// DROMA_ZOLM: the engine bridge, the one object of the daemon that owns the automation engine
// (facade and engine lock) and talks to it: engine sequences and work items, the engine's
// Cluster resource, state reports, the chain of declared trees, engine names and the bridge's
// trace lines. The operations translate the resource model into engine instructions and judge
// every engine result.
//
// Threads: the engine thread makes the one instance (its queue's gpZOLM) and keeps it for the
// daemon's life.
// Every operation that touches the engine runs on the thread that holds the engine lock: the
// engine thread inside a batch, or a request thread inside an in-line call, a work item or a
// diagnostics request. beginSequence and executeWorkitem take the lock themselves.
// Invariants: my_rc only rises during an operation (RC_OK < RC_NOGO < RC_SNO < RC_OH_NO) and is
// written only by the lock holder; engine results 0 and 4 pass (4 is traced), anything above
// is a failure; the agent queue belongs to the facade, never to the bridge.
#pragma once

#include <atomic>
#include <bitset>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <queue>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "daemon/bridge/action.h"
#include "daemon/core/engine_bridge.h"
#include "daemon/core/engine_calls.h"
#include "daemon/core/managed_relationship.h"
#include "daemon/core/node_state.h"
#include "daemon/core/res_base.h"
#include "daemon/core/resource_group.h"
#include "daemon/core/simulation_entry.h"
#include "daemon/core/state_replication.h"
#include "engine/model/qel_variable.h"
#include "event/publisher/droma_publisher.h"
#include "platform/cu/rmc_states.h"

class DROMA;
class ModelStore;
class ZOLMQ;
class Node;
class Root;
class IString;
class IFile;
class Qel_ZOLME;
class Qel_Lock;
class AgentQueue;
struct AgentOrder;
class QelResource;
struct qel_trace_handler;
struct request;

enum diag_type { DIAG_STATUS = 0 };
enum Node_Action { INCLUDE = 0, EXCLUDE = 1 };
enum Node_Query_Action { UNDEFINE = 0 };

// One finding of a tree's verification; it owns none of the objects it names.
enum ProbType { PROB_NONE = 0, PROB_NESTING_NO_GROUPS = 1, PROB_DEPENDENCY_LOOP = 2, PROB_RESOURCES_ACTIVE = 3 };
struct Problem {
  Problem() = default;
  Problem(ProbType nature, ResBase* res) : nature(nature), resource(res) {}
  Problem(ProbType nature, ResBase* res, ResBase* rel, ResBase* next)
      : nature(nature), resource(res), relationship(rel), nextResource(next) {}
  ProbType nature = PROB_NONE;
  ResBase* resource = nullptr;
  ResBase* relationship = nullptr;
  ResBase* nextResource = nullptr;
};

// The actions an engine sequence produced (each action has one owner at a time).
using ActionList = std::list<Action*>;

class BridgeTranslationHost;

class DROMA_ZOLM : public DROMA_ZOLM_PUB, public EngineBridge {
  // The tree translation reads and writes through the bridge (zolm_translate.cc).
  friend class BridgeTranslationHost;

 public:
  // One entry of the chain of trees declared in the source "DROMA Resources" (newest first).
  // Destroying an entry destroys every entry after it.
  class Configuration {
   public:
    Configuration(ResBase* root, uint64_t order) : root(root), order(order) {}
    ~Configuration();
    Configuration(const Configuration&) = delete;
    Configuration& operator=(const Configuration&) = delete;

    ResBase* root = nullptr;
    // The tree whose top object root is (it may lose its top object before it is deleted).
    ResBase* tree = nullptr;
    Configuration* prev = nullptr;
    Configuration* next = nullptr;
    bool committed = false;
    // What the tree's last declaration made: its engine resources, the links among them
    // ("source|relationship|target"; group members with an empty relationship) and the model
    // objects it visited. A tree not changed since (dirty false) is kept as it stands.
    std::unordered_set<std::string> resources;
    std::unordered_set<std::string> links;
    std::vector<ResBase*> visited;
    // Its place in the chain: entries made later have higher numbers and come first.
    const uint64_t order;
    // Changed since its last declaration; set through setDirty, which keeps config_dirty.
    bool dirty = false;
    // Declared together with another tree (an object reached from both): never kept alone. Set
    // through setShared.
    bool shared = false;
  };

  explicit DROMA_ZOLM(DROMA* droma);
  ~DROMA_ZOLM() override;
  DROMA_ZOLM(const DROMA_ZOLM&) = delete;
  DROMA_ZOLM& operator=(const DROMA_ZOLM&) = delete;

  void registerPub(DromaPublisher* publisher) override;
  void* getDROMA() override { return my_droma; }

  // ---- results ----
  void setRc(ZOLM_RC rc) {
    if (rc > my_rc) my_rc = rc;
  }
  ZOLM_RC getRc() const { return my_rc; }
  void setRcForTest(ZOLM_RC rc) { my_rc = rc; }
  // The engine's verdict on one instruction: 0 and 4 pass (4 traced with the step); anything
  // else raises my_rc to `failure` and traces the step, the object and the code. True: passed.
  bool engineOk(int rc, const char* step, ResBase* object = nullptr, ZOLM_RC failure = RC_OH_NO);
  // The same verdict, traced as two lines: the context with the object (or a name), then the
  // failure's message with the code.
  bool stepOk(int rc, const char* context, ResBase* object, const char* message, ZOLM_RC failure = RC_OH_NO);
  bool stepOk(int rc, const char* context, const char* name, const char* message, ZOLM_RC failure = RC_OH_NO);

  // ---- sequences and work items ----
  virtual ZOLM_RC beginSequence();
  virtual ZOLM_RC endSequence(ActionList* actList, char** response, unsigned* rsp_length);
  // Runs an encoded work item (its procedure MAIN) under the engine lock after checking it.
  // The orders it produced go to actList, or, without one, are dispatched before it returns.
  // A response, when asked for, is a new buffer (delete[]).
  ZOLM_RC executeWorkitem(void* buf, long len, ActionList* actList, char** response,
                          unsigned* rsp_length) override;
  // Lets due engine timeouts fire: an evaluation of its own under the engine lock.
  virtual ZOLM_RC evaluateDueTimeouts(ActionList* actList);
  // Places again, in a work item of its own under the engine lock, the groups the engine's bind
  // loop protection refused in work items that ended: each is marked for the logic deck, which
  // places it once it may. A group refused again in each of kLoopRetries such work items in a
  // row is left to the deck's other retries.
  virtual ZOLM_RC retryLoopRefused(ActionList* actList);
  static constexpr int kLoopRetries = 3;
  // Groups the loop protection refused, waiting for retryLoopRefused (tests).
  std::map<std::string, int> loopRefusedForTest() const { return its_loopRefused; }
  ZOLM_RC reinitialize();
  // The facade's code of the last work item that reached the engine (-1: refused before it).
  int lastWorkitemCode() const { return its_lastWorkitemCode.load(); }

  // ---- Cluster resource ----
  ZOLM_RC initializeCluster();
  ZOLM_RC startZOLM();
  ZOLM_RC stopZOLM(bool delayed);
  ZOLM_RC setQuorum(bool in_quorum, bool in_pending);
  ZOLM_RC setSession(bool in_session);
  ZOLM_RC setOperationalFlags(uint32_t flags);
  ZOLM_RC setPublishers(const char* names);
  static uint32_t publisherBits(const char* names);

  // ---- state reports ----
  ZOLM_RC reportState(ResBase* res, rmc_opstate_t state);
  ZOLM_RC reportState(ResBase* node, node_state_t state);
  ZOLM_RC setResOpQuorum(ResBase* res, rboq_status_t state);
  ZOLM_RC setResHealthState(ResBase* res, rmc_healthstate_t state);
  ZOLM_RC reportMoveState(ResBase* res, zq_movestate_t state);

  // ---- names and trace lines ----
  static ResKind whatIs(ResBase* object);
  // The object's engine name (plain: its base name only); className, when given, gets the class
  // text used. Returns 0.
  int getName2(ResBase* object, IString& name, IString* className, bool useOldName, bool plain);
  // The full engine name, or the plain one while a simulation runs.
  IString traceName(ResBase* object);
  void log(const char* text);
  void log(const char* text, long value);
  void log(const char* text, const char* more);
  void log(const char* text, ResBase* object);
  void eventlog(const char* text);
  void eventlog(const char* text, long value);
  void eventlog(const char* text, const char* more);
  void eventlog(const char* text, ResBase* object);
  void auditlog(const char* text, const char* more);
  void auditlog(const char* text, ResBase* object);
  // Lines of the steps within one object (nodes of a mask, members looked at, attribute
  // values): the Info category's next level, so the daemon's default trace keeps the lines of
  // the objects only.
  void detail(const char* text);
  void detail(const char* text, long value);
  void detail(const char* text, ResBase* object);

  // ---- configuration chain ----
  ZOLM_RC Add_Configuration(ResBase* root);
  ZOLM_RC Delete_Configuration(ResBase* root);
  Configuration* Find_Config(ResBase* root);
  // The next synchronisation declares every tree again (a rename, a reinitialisation).
  void requireFullSync();
  // Empties the chain, entry by entry (reinitialisation).
  void clearConfigurations();
  void Sync_Config();
  // Declares the object and everything below it to the engine (inside an open configuration
  // update); failures are left in my_rc. nodeMask: the parent's mask.
  void makeResource(ResBase* object, const uint32_t nodeMask[4]);
  // The engine name of a relationship kind and condition (buffer: at least 30 bytes);
  // bindForm asks for "bind/" where the old binder reads it.
  void makeRelName(bool bindForm, uint32_t kind, uint32_t condition, char* buffer);
  void updateResAttr(ResKind kind, QelResource* resource, ResAttr_t& attributes, long policy);
  // The definition variables a translation writes: the name (and, in `define`, the text) a
  // string literal or one of the contract's constants, through the held handles of the
  // translation running (my_held), so a write looks up no text; by name outside one.
  // `defineText` takes a text made for the call.
  void define(QelResource* r, const char* name, uint32_t number, const char* literalText);
  void defineText(QelResource* r, const char* name, uint32_t number, const char* text);
  void defineNumber(QelResource* r, const char* name, uint32_t number);
  uint32_t definedNumber(QelResource* r, const char* name);
  ZOLM_RC updateRGAttr(QelResource* resource, RGAttr_t& attributes, const char* groupName);
  // Whether the engine runs its new binder (bind forms are then never used).
  static bool newBinder();
  using DeclareForTest = std::function<void(DROMA_ZOLM& bridge, ResBase* root)>;
  // Replaces makeResource in Sync_Config (null: the real one).
  void setDeclareForTest(DeclareForTest declare) { its_declareForTest = std::move(declare); }
  bool configSyncNeeded() const { return config_sync_needed; }
  int32_t configToken() const { return config_token; }

  // ---- orders ----
  // Turns the orders the engine harvested into actions appended to actList (null: discarded);
  // observations go to the groups, nodes and the cluster. Returns my_rc.
  ZOLM_RC getActions(ActionList* actList);
  // The number and text of the order's parameter of that name (0 and "" first); false when the
  // order has none.
  bool findValues(AgentOrder* order, const char* name, unsigned& number, std::string& text);
  void processOrder(AgentOrder* order, ActionList* actions);
  // The action of a "ClusterManager" order (null: none, a reset for another node or a failure).
  std::unique_ptr<Action> actionFor(AgentOrder* order, unsigned id, ResBase* object);
  bool resetForThisNode(AgentOrder* order, ResBase* object);
  void processObservation(AgentOrder* order);
  // The engine's observation that the cluster runs nothing (its "flag/mode": 0 stopped, 1
  // started, 2 stopping; other modes change nothing), kept on the bridge's singleton.
  void clusterIsEmpty(unsigned long mode);
  // The objects an online action's target starts after or depends on, and the members of a
  // group it stands for (their handles go with the online command).
  void gatherSupporters(Action* action, ResBase* res);
  // The engine's status of a group mapped onto its state, quorum, health and move status.
  void SetRGState(RG* group, AgentOrder* order);
  // The reset node of a tree, kept from its reset request for the rest of the sequence.
  void noteResetNode(ResBase* top, Node* node) { resetNodes[top] = node; }

  // ---- operations of the trees, nodes, attributes, requests, locks and actions ----
  // The union of the listed nodes' bits (the list is emptied).
  void calculateNodeMask(ObjList* nodes, uint32_t mask[4]);
  void actionNode(Node* node, Node_Action action, int emptyMark);
  // The node in a slot (null: free); slots 1 to 127.
  Node* nodeInSlot(int slot) const { return slot > 0 && slot < kNodeSlots ? my_nodes[slot] : nullptr; }
  static constexpr int kNodeSlots = 128;
  ZOLM_RC defineNode(Node* node);
  ZOLM_RC deleteNode(Node* node);
  ZOLM_RC defineTree(Root* root);
  ZOLM_RC deleteTree(Root* root);
  ZOLM_RC changeTree(Root* root);
  ZOLM_RC deactivateTree(Root* root);
  ZOLM_RC resetTree(Root* root, Node* node);
  ZOLM_RC unlockTree(Root* root);
  ZOLM_RC modifyAttr(ResBase* object, long mask, std::list<request*>* requests);
  ZOLM_RC rejectAction(Action_RC rc, Action* action);
  ZOLM_RC returnAction(Action_RC rc, Action* action);
  ZOLM_RC reportAction(Action_RC rc, ResBase* object, int type);
  // Writes the progress and its reason to the object's engine resource (same text for both).
  ZOLM_RC reportProgress(ResBase* object, long reason, const char* text, long progress);
  ZOLM_RC cancelTree(Root* root, zolm_calls_t code);
  ZOLM_RC lockTree(Root* root);
  ZOLM_RC lockTrees(std::list<void*>* trees);
  ZOLM_RC unlockTrees(std::list<void*>* trees);
  ZOLM_RC testTree(Root* root);
  ZOLM_RC excludeIfEmpty(Node* node, int query);
  ZOLM_RC excludeNode(Node* node);
  ZOLM_RC includeNode(Node* node);
  ZOLM_RC setSuspended(ResBase* object, bool suspended);
  ZOLM_RC initiateFailover(ResBase* equivalency, ObjList* removed);
  // The problems a defined or changed tree shows (none in this system: RC_OK).
  ZOLM_RC verifyTree(Root* root, std::list<void*>* problems);
  ZOLM_RC checkStopComplete(long mode);
  // The object's engine resource becomes the only selected one (my_rc not reset).
  void selectResource(ResBase* object);
  // The top groups of the listed trees become the selection, ten names a call (list emptied).
  void selectTrees(std::list<void*>* roots);

  // ---- attribute changes, requests, locks ----
  void modifyAttrName(ResBase* res);
  void modifyAttrManual(ResBase* res) {}
  void modifyAttrRG(ResBase* res);
  void modifyAttrMgd(ResBase* res) {}
  void modifyAttrAttr(ResBase* res);
  void modifyAttrPolicy(ResBase* res);
  void modifyAttrRGExcludeList(ResBase* res);
  void modifyAttrExcludeList(ResBase* res) {}
  void modifyAttrSubscriptionList(ResBase* res, bool updateConfig);
  // Operator requests into engine requests: the given list (freed), or the object's own list
  // of new requests (emptied).
  void modifyAttrRequests(ResBase* res, std::list<request*>* requests);
  ZOLM_RC lockResource(ResBase* res, bool noGlobalLock, const char* source);
  ZOLM_RC unlockResource(ResBase* res, bool noGlobalLock, const char* source);
  int32_t incrementLock(QelResource* resource);
  int32_t decrementLock(QelResource* resource);
  bool lockAlreadyChecked(QelResource* resource);

  // ---- disconnection marks ----
  void markDisconnected(ResBase* res) { disconnectedResources.push_back(res); }
  bool isDisconnected(ResBase* res) const;
  void clearDisconnected() { disconnectedResources.clear(); }
  // The index of a status value's bit: 0 for 0, else the smallest j >= 1 with 2^(j-1) >= value
  // (33 for values above 2^31).
  static int32_t bitmapping(long value);

  // ---- diagnostics ----
  // A new text (free()) with the diagnostics report of the engine resource name, optionally
  // followed by a section suffix ("/vars", "/hist", "/reqs", "/votes", "/all", "/trace",
  // "/rtrace"). An abort request ("/core") is refused and traced.
  char* getDiagnostics(const char* name, diag_type type);
  char* getDiagnostics(ResBase* object, diag_type type);

  // The text of one diagnostics report: grows from 4,095 characters by doubling (+1).
  class Report {
   public:
    Report() { reset(); }
    ~Report() { delete[] text; }
    Report(const Report&) = delete;
    Report& operator=(const Report&) = delete;
    void reset();
    void append(const char* s);
    void append(const std::string& s) { append(s.c_str()); }
    // The text (array new): with do_reset the report's own, which starts again empty.
    char* read(bool do_reset);
    const char* view() const { return text; }
    unsigned long capacity() const { return max; }
    unsigned long length() const { return len; }
    QelResource* getResource() const { return _velmar_res; }
    void setResource(QelResource* r) { _velmar_res = r; }

   private:
    char* text = nullptr;
    QelResource* _velmar_res = nullptr;
    unsigned long max = 0;
    unsigned long len = 0;
  };
  // The status section of an engine resource (by its "resource/nature").
  void getDiagStatus(QelResource* resource, Report& report);
  void getDiagVars(QelResource* resource, Report& report);
  void getDiagHist(QelResource* resource, Report& report);
  void getDiagReqs(QelResource* resource, Report& report);
  void getDiagVotes(QelResource* resource, Report& report);
  // Formats a trace file into a file of the private diagnostics folder; where it went, or "".
  std::string formatTrace(bool rmcDaemon);

  // ---- access ----
  Qel_ZOLME* engine() { return my_zolme; }
  Qel_Lock* engineLock() { return my_zolme_lock; }
  // The engine resource of a model object (full engine name), or null.
  QelResource* findEngineResource(ResBase* object, bool plain = false);
  // The queue that dispatches this bridge's actions and waits for its engine timeouts
  // (default: the engine queue of the singleton's daemon).
  void setQueue(ZOLMQ* queue) { its_queue = queue; }

  // ---- what-if simulation ----
  // Runs the simulated events of selist under the engine lock; selist then holds the recorded
  // orders. The engine is saved to the snapshot first and reloaded from it at the end.
  ZOLM_RC startSimulation(std::list<SimulationEntry>* selist) override;
  void nextSimulationStep();
  // Records an order (answered with its state report when answer is set).
  void generateSimOrder(ResBase* res, unsigned int action, bool answer);
  // Passes a simulation may run beyond its last input step before it is ended.
  static constexpr uint64_t kSimulationPassBound = 500;

  static int simulationMode;
  static DromaPublisher* sv_droma_pub;
  static uint32_t sv_pubs;

 protected:
  // The common start of every operation: my_rc reset, then the pointer checks; false when the
  // operation cannot run (traced with its name).
  bool startOperation(const char* operation);
  // Sync_Config, with a raised result turned into RC_OH_NO (traced with the operation's name).
  bool syncFor(const char* operation);
  // The Cluster resource for an update operation; missing: RC_SNO, traced.
  QelResource* clusterFor(const char* operation);
  // The start of an update of the Cluster: the common checks, Sync_Config, the resource.
  QelResource* clusterUpdate(const char* operation);
  // The engine resource of a report; missing: RC_NOGO, traced.
  QelResource* reportTarget(const char* operation, ResBase* object, bool plain);
  ZOLM_RC reportValue(const char* operation, ResBase* res, const char* variable, const char* text,
                      unsigned number, const char* unexpected, unsigned value);
  ZOLM_RC releaseLock(const char* operation);
  // The start of a lock operation on one resource: the common checks, the engine lock (unless
  // the caller holds it; locked tells whether it was taken), the configuration sync and the
  // engine resource (null: nothing to do, or a failure in my_rc).
  QelResource* lockStart(const char* operation, ResBase* res, bool noGlobalLock, bool& locked);
  // Releases the engine lock a lock operation took; the result.
  ZOLM_RC lockEnd(const char* operation, bool locked);
  // The object's full engine name.
  std::string nameOf(ResBase* object);
  // Clears the resource selection and selects the one engine resource by name; a failure
  // raises my_rc (the selection's to addFailure) and is traced with the context and who.
  bool selectOnly(const std::string& engineName, const char* context, const char* who,
                  ZOLM_RC addFailure = RC_OH_NO);
  // Adds the nominal-state request of a group (1 online, 2 offline) to the selected group.
  bool injectNominalRequest(uint32_t nominal, const char* groupName);
  // The engine request of one operator request record.
  void injectRequest(ResBase* res, const std::string& name, request* record, bool given);
  // Writes "resource/exclude/list" of the selected object from a list of model objects
  // (emptied, freed) and traces it.
  void setExcludeList(QelResource* resource, ObjList* objects, const char* trace);
  void writeLine(bool audit, const char* text);
  bool lineWanted(bool audit) const;
  // Tells the queue when the earliest engine timeout falls due (at the end of a work item).
  void noteTimeouts();
  // At the end of a work item: the timeouts, and the groups the loop protection refused in it
  // (kept for retryLoopRefused, which the queue is asked to run).
  void noteWorkitemEnded();
  void declareTree(ResBase* root);

 private:
  // The declaration bookkeeping of the tree being declared (null outside a declaration).
  void noteVisit(ResBase* object);
  void noteResource(const std::string& name);
  void noteLink(const char* source, const char* relationship, const char* target);
  int addRelationship(const char* source, const char* relationship, const char* target);
  bool declareEntry(Configuration* entry, bool full);
  void forgetDeclaration(Configuration* entry);
  void syncFull();
  bool syncChanged();
  bool canSyncChanged() const;
  // The marks of an entry, kept with the index of the dirty ones (a synchronisation after one
  // define visits the entries that changed, not the whole chain).
  void setDirty(Configuration* entry, bool dirty);
  void setShared(Configuration* entry, bool shared);
  // The entry leaves the chain: out of the index.
  void forgetMarks(Configuration* entry);

  Qel_Lock* my_zolme_lock = nullptr;
  Qel_ZOLME* my_zolme = nullptr;
  AgentQueue* my_queue = nullptr;
  DROMA* my_droma = nullptr;
  // The same singleton through the core's port: what the bridge's own work asks of it (the
  // logs, the look-ups, the replication); only the engine start and the checks reach further.
  ModelStore* my_store = nullptr;
  ResBase* res_chain[1024] = {};
  ResBase* rel_chain[1024] = {};
  Node* my_nodes[kNodeSlots] = {};
  int32_t config_token = 0;
  // The names and texts of the outermost makeResource running, interned once for its whole
  // tree (null while none runs).
  QelVariable::HeldTexts* my_held = nullptr;
  ZOLM_RC my_rc = RC_OK;
  Configuration* config_chain = nullptr;
  uint64_t config_made = 0;  // entries made (the order of the next one)
  // The dirty entries in chain order (newest first), and how many of them are shared.
  std::map<uint64_t, Configuration*, std::greater<uint64_t>> config_dirty;
  size_t config_dirty_shared = 0;
  bool config_sync_needed = true;
  // Whether the next synchronisation must declare every tree (as the first one does).
  bool config_full_needed = true;
  std::unordered_map<ResBase*, Configuration*> config_index;  // tree top -> entry
  // Which entry's declaration made an engine resource or visited a model object.
  std::unordered_map<std::string, Configuration*> config_resource_owner;
  std::unordered_map<ResBase*, Configuration*> config_visit_owner;
  // Engine resources of trees deleted since the last synchronisation.
  std::unordered_set<std::string> config_orphans;
  Configuration* config_declaring = nullptr;
  bool config_conflict = false;  // the declaration reached what another tree declared
  int32_t lock_cycle = 0;
  std::vector<ResBase*> disconnectedResources;
  std::vector<StateReplication> replicationBlocks;
  std::map<ResBase*, Node*> resetNodes;
  // 64-bit: step numbers are unsigned 32-bit and the end test adds to the highest.
  int64_t simulationStep = 0;
  int64_t simulationMaxStep = 0;
  // Passes run since the last input step was reached (bounded by kSimulationPassBound).
  uint64_t simulationQuietPasses = 0;
  IFile* simulationFile = nullptr;
  std::list<SimulationEntry> simulationOutput;
  std::list<SimulationEntry>::iterator simulationIter;
  std::priority_queue<SimulationEntry>* simulationInput = nullptr;
  uint32_t engineNameCount = 0;
  std::bitset<100000> engineNameMap;
  qel_trace_handler* my_th = nullptr;
  std::atomic<int> its_lastWorkitemCode{0};
  // Engine names of the groups to place again -> the retries that were refused again.
  std::map<std::string, int> its_loopRefused;
  DeclareForTest its_declareForTest;
  ZOLMQ* its_queue = nullptr;
  // The queue set, else the engine queue of the singleton's daemon (null without either).
  ZOLMQ* queue() const;
};
