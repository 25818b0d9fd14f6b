// EngineDeckDriver: the deck driver at engine level. It owns an engine facade and calls it as
// the engine bridge does: the engine start (deck as first work item, the "Cluster" resource and
// its flags), nodes in "DROMA Nodes", the trees in complete passes of "DROMA Resources" with the
// variables, roles, trigger link and relationships of the tree translation, state reports,
// nominal states, operator requests, tree locks, resets and tree tests; every operation is a
// sequence of its own that ends the engine work item and reads the agent queue. Return codes
// are judged as the daemon judges them (0 for the evaluations of locks, resets and tree tests,
// at most 4 elsewhere) and every order is checked against what the daemon reads of it.
// Threads: the creating thread only; one driver (one facade) per process at a time.
// Invariants: between operations no engine sequence is open; the model's objects that the
// engine knows have an engine name and a stand-in object address.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "daemon/bridge/deck/deck_driver.h"
#include "engine/model/qel_variable.h"

class Qel_ZOLME;
class QelResource;
class QelStructure;
struct AgentOrder;

namespace zq::deck {

struct EngineOptions {
  std::vector<char> deck;            // the encoded logic deck
  unsigned operationalFlags = 0;     // low byte: code version (8: new binder), 2nd: trace level
  std::string clusterName = "zqcluster";
  // Installed as the structure's bind step when set (the scenarios that place resources set the
  // binder's).
  void (*bindFunc)(QelStructure*) = nullptr;
  // Holds the deck to return code 0 also where the daemon takes a warning (the ends of sequences
  // and the deck's own work item).
  bool warningsAreBreaches = false;
};

class EngineDeckDriver;
// The driver whose engine runs (one per process at a time); the event callback reaches it.
EngineDeckDriver*& currentDriver();

class EngineDeckDriver : public DeckDriver {
 public:
  explicit EngineDeckDriver(EngineOptions options);
  ~EngineDeckDriver() override;
  EngineDeckDriver(const EngineDeckDriver&) = delete;
  EngineDeckDriver& operator=(const EngineDeckDriver&) = delete;

  Model& model() override { return iv_model; }
  void start() override;
  void defineTrees() override;
  void defineNode(const std::string& node) override;
  void report(const std::string& object) override;
  void nominal(const std::string& group) override;
  void request(const OperatorRequest& r) override;
  void progress(const std::string& object, unsigned progress, unsigned reason) override;
  void reportValue(const std::string& object, const std::string& variable, unsigned number,
                   const std::string& text) override;
  void suspend(const std::string& node, bool suspended) override;
  int lock(const std::string& group) override;
  int unlock(const std::string& group) override;
  void reset(const std::string& group, const std::string& node) override;
  bool active(const std::string& group) override;
  bool exclude(const std::string& node, bool ifEmpty) override;
  void include(const std::string& node) override;
  void quorum(bool in, bool pending) override;
  void session(bool in) override;
  void automation(bool on) override;
  void subscriptionChanged(const std::string& object) override;
  void shutdown() override;
  std::vector<Action> takeActions() override;
  std::vector<Observation> takeObservations() override;
  std::vector<StatusEvent> takeEvents() override;
  std::optional<unsigned> variable(const std::string& object, const std::string& name) override;
  std::optional<std::string> text(const std::string& object, const std::string& name) override;
  std::vector<std::string> history(const std::string& object) override;
  std::vector<std::string> violations() override { return iv_violations; }

  // The return code of the deck's work item at the last start.
  int deckReturnCode() const { return iv_deckRc; }
  // Loads the deck only (no cluster, nodes or trees): what the deck verifier needs.
  int loadDeckOnly();
  // Engine trace lines captured since the driver was made (for failure messages).
  const std::vector<std::string>& traces() const;
  bool newBinder() const { return (iv_options.operationalFlags & 8) != 0; }
  std::string engineName(const std::string& object) const;
  QelResource* engineResource(const std::string& object);

 private:
  friend class Translation;
  friend class Sequence;
  // Facade calls: `allowed` is the highest return code the daemon accepts there.
  int check(const std::string& what, int rc, int allowed) { return checked(rc, allowed, what); }
  // The same with the step's description in parts, joined only for a breach (most steps pass,
  // and a description is made at every step).
  template <class... Parts>
  int checked(int rc, int allowed, const Parts&... what) {
    if (rc > allowed) violation((std::string() + ... + what) + ": return code " + std::to_string(rc));
    return rc;
  }
  void violation(const std::string& text);
  void beginSequence();
  void endSequence(const std::string& what);
  void harvest();
  // What the daemon does once a work item ended in which the loop protection refused groups.
  void retryLoopRefused();
  void takeOrder(const AgentOrder& o);
  static void takeEventVector(void* buffer);
  void configurationPass();
  void nodeIntoEngine(const std::string& node);
  void initializeCluster();
  void setClusterVar(const char* name, unsigned number, const char* text);
  void reportState(const std::string& object);
  // The same with the object's engine resource and what the model holds under its name given.
  void reportState(const std::string& object, QelResource* r, Node* n, Resource* res);
  bool selectResource(const std::string& engineName, const std::string& what);
  void injectRequests(const std::string& object);
  void addOperatorRequest(const OperatorRequest& r);
  void addNominalRequest(const std::string& group);
  // The nominal state's request of the group selected; the facade's return code.
  int injectNominalRequest(bool online, const std::string& group);
  int lockResource(const std::string& object, const char* source, bool forced);
  int unlockResource(const std::string& object, const char* source);
  std::string pointerText(const std::string& object);
  // Variable writes and reads of a configuration pass, the name (and, in `set`, the text) a
  // string literal: through the pass's held handles (iv_held), so a write looks up no text; by
  // name outside a pass. `setText` takes a text made for the call (interned at each write).
  void set(QelResource* r, const char* name, unsigned number, const char* literalText);
  void setText(QelResource* r, const char* name, unsigned number, const char* text);
  void setNumber(QelResource* r, const char* name, unsigned number);
  unsigned number(QelResource* r, const char* name);
  std::string objectAt(const std::string& pointerText) const;
  // The model name of an engine name (the engine name itself when none matches).
  std::string objectNamed(const std::string& engine) const;

  EngineOptions iv_options;
  Model iv_model;
  std::unique_ptr<Qel_ZOLME> iv_engine;
  unsigned iv_token = 0;
  int iv_deckRc = -1;
  bool iv_inSequence = false;
  bool iv_stopCompleted = false;  // a cluster-empty report ended a delayed shutdown
  // Groups the bind loop protection refused -> the retries refused again (the daemon's retry).
  std::map<std::string, int> iv_loopRefused;
  // The names and texts a configuration pass writes, interned once per pass (null between).
  std::unique_ptr<QelVariable::HeldTexts> iv_held;
  std::map<std::string, std::uintptr_t> iv_pointers;  // model name -> stand-in address
  std::unordered_map<std::uintptr_t, std::string> iv_objects;  // stand-in address -> model name
  std::map<std::string, std::vector<OperatorRequest>> iv_waitingRequests;
  std::vector<Action> iv_actions;
  std::vector<Observation> iv_observations;
  std::vector<StatusEvent> iv_events;
  std::vector<std::string> iv_violations;
};

}  // namespace zq::deck
