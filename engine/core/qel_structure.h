// QelStructure: the engine structure, holding the resource name space, the trigger registry,
// the broken-dependency registries (dependents waiting for a resource or trigger of an id), the
// request sources, and the queues that the evaluation cycle works off. This is the least the
// object model needs; interpreters, configuration updates, the evaluation cycle and the
// history file come with the structure's own subsystem and fill the queues' consumers in.
// Threads: engine-lock thread only. One structure is current at a time (`current`).
// Invariants: every resource in the name space is keyed by its path id; a dependent is in a
// broken-dependency registry under the id it waits for, at most once.
#pragma once

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "engine/agent/qel_agent.h"
#include "engine/base/qel_dependencies.h"
#include "engine/base/qel_mem_part.h"
#include "engine/core/qel_config.h"
#include "engine/model/qel_resource.h"

class QelStructure {
 public:
  using Handle = QelImmStr::Handle;
  using Vote = QelAgent::Request::Vote;
  // A queued evaluation of the relationship triggers: which trigger ("RelCon" or "RelDep"),
  // direction, relationship id and resource.
  struct RelationshipEvaluation {
    std::string trigger;
    int dir;
    std::string relationshipId;
    std::string resourceId;
    int fNew;
  };

  QelStructure();
  ~QelStructure();
  QelStructure(const QelStructure&) = delete;
  QelStructure& operator=(const QelStructure&) = delete;
  static QelStructure* current;

  QelImmStr::Dictionary* dictionary() const { return QelGlobDictionary<QelPart::Structure>::current; }
  Handle* locateHandle(const char* text) const { return text ? dictionary()->locateHandle(text) : nullptr; }

  // Resources.
  QelResource* locateResource(Handle* id) const { return id ? iv_hnsResources->locate(id) : nullptr; }
  QelResource* locateResource(const char* id) const { return iv_hnsResources->locate(id); }
  // Enters the resource under its id, restores the dependents waiting for that id; 0 when the id
  // is taken or not a valid path.
  int addResource(QelResource* r, const char* id);
  // Registers a resource under the id it already has (a restored one); a registered resource of
  // that id is deleted through its factory first.
  int addOrReplaceResource(QelResource* r);
  void removeResourceFromHNS(const char* path) { iv_hnsResources->remove(path); }
  int renameResource(QelResource* r, const char* newId);
  unsigned getNumberOfResources() const { return iv_hnsResources->getNumberOfObjects(); }

  // Triggers.
  QelResource::Trigger* locateTrigger(Handle* id) const;
  QelResource::Trigger* createTrigger(const char* id, const char* description);
  void removeTrigger(QelResource::Trigger* t);

  // Broken dependencies.
  void addBrokenDependency(Handle* id, QelDependentOn<QelResource>* d) { iv_brokenResourceDeps.add(id, d); }
  int removeBrokenDependency(Handle* id, QelDependentOn<QelResource>* d) { return iv_brokenResourceDeps.remove(id, d); }
  void addBrokenDependency(Handle* id, QelDependentOn<QelTrigger>* d) { iv_brokenTriggerDeps.add(id, d); }
  int removeBrokenDependency(Handle* id, QelDependentOn<QelTrigger>* d) { return iv_brokenTriggerDeps.remove(id, d); }
  bool isBrokenDependency(Handle* id, QelDependentOn<QelResource>* d) const;
  unsigned getNumberOfBrokenResourceIds() const { return iv_brokenResourceDeps.numberOfEntries(); }
  unsigned getNumberOfBrokenTriggerIds() const { return iv_brokenTriggerDeps.numberOfEntries(); }

  // Requests.
  QelAgent::Request::Source* locateOrAddRequestSource(const char* name, int);

  // Evaluation queues.
  void addForEvaluation(Vote* v, QelResource* r);
  void addForEvaluation(Vote::Evaluation* e, QelResource* r);
  void addForRequestStatusEvaluation(QelAgent::Request* r) { iv_collOfStatusEvaluations.insert(r->getIdentity()); }
  void removeFromRequestStatusEvaluation(QelAgent::Request* r) { iv_collOfStatusEvaluations.erase(r->getIdentity()); }
  bool isPendingStatusEvaluation(const QelAgent::Request* r) const { return iv_collOfStatusEvaluations.count(r->getIdentity()); }
  void removeFromEvaluation(QelResource* r);
  // Runs the queued elections (order level before request level) until none is left.
  void evaluateVotes();
  unsigned getNumberOfPendingElections() const { return static_cast<unsigned>(iv_collOfEvaluations.size()); }
  void propagateVote(Vote* v, QelResource* r, int fRemove) { ++iv_uVotePropagations; (void)v, (void)r, (void)fRemove; }
  void propagateWinningVote(QelResource* partner, Vote* v, QelRelationship* rel, int fRemove);
  void addTimeout(QelAgent::Request* r) { iv_collOfTimeouts.insert(r->getIdentity()); }
  void removeTimeout(QelAgent::Request* r) { iv_collOfTimeouts.erase(r->getIdentity()); }
  bool hasTimeout(const QelAgent::Request* r) const { return iv_collOfTimeouts.count(r->getIdentity()) != 0; }
  void queueRelationshipEvaluation(const char* trigger, int dir, Handle* relId, QelResource* r, int fNew);
  void removeRelationshipEvaluations(QelResource* r);
  void setCheckForRelationshipLoopsPending() { iv_fCheckForRelationshipLoopsPending = 1; }
  bool isAgentDisconnectOrdersSuppressed() const { return iv_fSuppressDisconnectOrders; }
  void suppressAgentDisconnectOrders(bool on) { iv_fSuppressDisconnectOrders = on; }
  bool isDoingRestore() const { return iv_fDoingRestore; }
  void setDoingRestore(bool on) { iv_fDoingRestore = on; }
  QelConfig::Source* getUpdateConfigSource() const { return iv_pUpdateSource; }
  void setUpdateConfigSource(QelConfig::Source* s) { iv_pUpdateSource = s; }

  // History and events, kept in memory until the history and event subsystems take them.
  void recordHistory(Handle* resourceId, const char* line, int category, int detailLevel);
  void generateEvent(const char* kind, QelResource* r, const char* detail);
  std::vector<std::string> iv_history;
  std::vector<std::string> iv_events;
  std::vector<RelationshipEvaluation> iv_relationshipEvaluations;
  std::vector<std::string> iv_winningVotePropagations;
  unsigned iv_uVotePropagations = 0;
  int iv_fCheckForRelationshipLoopsPending = 0;

 private:
  struct EvalKeyLess {
    bool operator()(const std::pair<unsigned, std::string>& a, const std::pair<unsigned, std::string>& b) const {
      return a < b;
    }
  };
  Vote::Evaluation* locateOrAddEvaluation(Handle* requestId, unsigned orderId);

  QelDependencies<QelPart::Structure, QelResource, QelDependentOn<QelResource>> iv_brokenResourceDeps;
  QelDependencies<QelPart::Structure, QelTrigger, QelDependentOn<QelTrigger>> iv_brokenTriggerDeps;
  std::unique_ptr<QelResourceHNS::RootDir> iv_hnsResources;
  std::map<Handle*, QelResource::Trigger*, QelHandleTextLess> iv_collOfTriggers;
  std::map<std::string, std::unique_ptr<QelAgent::Request::Source>> iv_collOfRequestSources;
  // Elections keyed by order id first (request elections, 0x80000000, after all order ones),
  // then by request id text.
  std::map<std::pair<unsigned, std::string>, std::unique_ptr<Vote::Evaluation>, EvalKeyLess> iv_collOfEvaluations;
  std::set<uint32_t> iv_collOfStatusEvaluations;
  std::set<uint32_t> iv_collOfTimeouts;
  QelConfig::Source* iv_pUpdateSource = nullptr;
  bool iv_fSuppressDisconnectOrders = false;
  bool iv_fDoingRestore = false;
};
