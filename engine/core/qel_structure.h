// QelStructure: the engine's registry of automation objects and the owner of their configuration
// (the structure part's configuration sources). It holds the resource name space, the triggers,
// time references and global procedures, the broken-dependency registries, the request sources,
// the work-item histories and the evaluation lists that the evaluation cycle drains.
// Threads: engine-lock thread only. One structure is current at a time (`current`).
// Invariants: every resource in the name space is keyed by its path id; a dependent is in a
// broken-dependency registry under the id it waits for, at most once; every listed object takes
// itself off every evaluation list when it goes; no history is open between work items.
#pragma once

#include <algorithm>
#include <list>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "engine/agent/qel_agent.h"
#include "engine/base/qel_address_set.h"
#include "engine/base/qel_dependencies.h"
#include "engine/base/qel_list.h"
#include "engine/base/qel_mem_part.h"
#include "engine/base/qel_time.h"
#include "engine/base/qel_time_ref.h"
#include "engine/core/qel_config.h"
#include "engine/model/qel_relationship_class.h"
#include "engine/model/qel_relationship_correlations.h"
#include "engine/model/qel_resource.h"
#include "engine/pcode/qel_pcode_context.h"
#include "engine/pcode/qel_pcode_procedure.h"

class QelResourceGroup;
class QelResourceGroupFactory;

class QelStructure : public QelConfigFor<QelPart::Structure>::Owner, public QelTime::Ref::Registry {
 public:
  using Handle = QelImmStr::Handle;
  using Vote = QelAgent::Request::Vote;
  using Context = QelPCode::Interpreter::Context;
  class Event;
  class History;
  class Procedure;
  class QueryInterpreter;
  class UpdaterInterpreter;
  using Correlation = QelTrigger::Correlation;
  // The history callback: token, begin date and time, end date and time, footprint (null for
  // none), message text, parameter; non-zero goes on.
  using HistoryCallback = int (*)(unsigned, unsigned, unsigned, unsigned, unsigned, const char*,
                                  const char*, void*);
  // The bind step of the evaluation cycle. A structure takes the process-wide default when it is
  // made (the binder library registers itself there); without one the step empties the binding
  // list, recording each resource in the bind loop protection list.
  using BindFunc = void (*)(QelStructure* structure);
  static constexpr unsigned cuDefaultMaxNumOfHistoryRecords = 0x40000;

  // A structure on the structure part that already exists (tests build their own parts).
  QelStructure();
  ~QelStructure() override;
  QelStructure(const QelStructure&) = delete;
  QelStructure& operator=(const QelStructure&) = delete;
  static QelStructure* current;

  // Deletes the current structure (and the part it made), then makes a new one on a part of its
  // own; it becomes current.
  static QelStructure* createInstance();
  static void destroyInstance();

  QelImmStr::Dictionary* dictionary() const { return QelGlobDictionary<QelPart::Structure>::current; }
  Handle* locateHandle(const char* text) const { return text ? dictionary()->locateHandle(text) : nullptr; }

  // Cluster name (empty at construction).
  void setClusterName(const char* name);
  void setClusterName(Handle* name) { iv_strClusterName.setHandle(name); }
  const QelImmStr& getClusterName() const { return iv_strClusterName; }

  // The context of the evaluation or main procedure being run; null otherwise.
  Context* getCurrentContext() const { return iv_pCurrentContext; }
  void setCurrentContext(Context* c) { iv_pCurrentContext = c; }
  // False without a current context, else that context's flag.
  bool isRunningGlobalProcedure() const {
    return iv_pCurrentContext && iv_pCurrentContext->isRunningGlobalProcedure();
  }

  // Resources.
  QelResource* locateResource(Handle* id) const { return id ? iv_hnsResources->locate(id) : nullptr; }
  QelResource* locateResource(const char* id) const { return id ? iv_hnsResources->locate(id) : nullptr; }
  // Enters the resource under its id, restores the dependents waiting for that id; 0 when the id
  // is taken or not a valid path.
  int addResource(QelResource* r, const char* id);
  // Registers a resource under the id it already has (a restored one); a registered resource of
  // that id is deleted through its factory first.
  int addOrReplaceResource(QelResource* r);
  void removeResourceFromHNS(const char* path) { iv_hnsResources->remove(path); }
  int renameResource(QelResource* r, const char* newId);
  unsigned getNumberOfResources() const { return iv_hnsResources->getNumberOfObjects(); }
  // Create or reuse a resource of that id in the open update: a resource of the same kind (an
  // agent proxy exactly when fAgentProxy is set) is marked current and returned; one of the
  // other kind is replaced. Agent proxies belong to the source "ExternalAgents". Null when the
  // name space refuses the id. With a group factory the resource is a group of its nature, and
  // a resource is of the same kind only when it is a group of that factory.
  QelResource* createResource(Handle* id, int fAgentProxy, QelResourceGroupFactory* groupFactory = nullptr);
  QelResource* createResource(const char* id, int fAgentProxy, QelResourceGroupFactory* groupFactory = nullptr);
  // Every resource, in name-space order.
  void allResourcesDo(bool (*fn)(QelResource*, void*), void* param);
  // The resources whose names match the path pattern ("*" parts), added to (fAdd 1) or removed
  // from (fAdd 0) the set; returns how many matched.
  unsigned findResourcesByName(std::set<QelResource*>& coll, const char* path, int fAdd);

  // Triggers.
  QelResource::Trigger* locateTrigger(Handle* id) const;
  QelResource::Trigger* locateTrigger(const char* id) const { return locateTrigger(locateHandle(id)); }
  // Create or update: an existing trigger of that id is declared again in the open update.
  QelResource::Trigger* createTrigger(const char* id, const char* description);
  // Restore: a registered trigger of the same id is deleted through its factory first.
  void addOrReplaceTrigger(QelResource::Trigger* t);
  void removeTrigger(QelResource::Trigger* t);
  int destroyTrigger(const char* id);

  // Roles (owned by the structure).
  QelAgent::Role* createRole(const char* id, int fShared, unsigned disconnectOrderId);
  QelAgent::Role* locateRole(Handle* id) const;
  QelAgent::Role* locateRole(const char* id) const { return locateRole(locateHandle(id)); }
  int destroyRole(const char* id);
  // Restore: a registered role of the same id is deleted through its factory first.
  void addOrReplaceRole(QelAgent::Role* r);
  void removeRole(QelAgent::Role* r);

  // Group natures (their factories register themselves) and the groups waiting for group
  // evaluation (each at most once, in the order queued).
  void addResourceGroupFactory(QelResourceGroupFactory* f);
  int removeResourceGroupFactory(QelResourceGroupFactory* f);
  QelResourceGroupFactory* locateResourceGroupFactory(Handle* id) const;
  QelResourceGroupFactory* locateResourceGroupFactory(const char* id) const { return locateResourceGroupFactory(locateHandle(id)); }
  void addForGroupEvaluation(QelResourceGroup* g);
  void removeFromGroupEvaluation(QelResourceGroup* g);
  bool isQueuedForGroupEvaluation(const QelResourceGroup* g) const;
  unsigned getNumberOfGroupsForEvaluation() const { return iv_collForGroupEvaluation.numberOfElements(); }
  // The group step of a cycle pass: every queued group is evaluated (each takes itself off).
  void evaluateGroups();

  // Agent proxies to harvest at the end of the work item (each list in the order queued).
  void addForOrdersHarvesting(QelAgentProxy* p);
  void removeFromOrdersHarvesting(QelAgentProxy* p) { iv_collForOrdersHarvesting.remove(p); }
  void addForEventsHarvesting(QelAgentProxy* p);
  void removeFromEventsHarvesting(QelAgentProxy* p) { iv_collForEventsHarvesting.remove(p); }
  void addForMessageHarvesting(QelAgentProxy* p);
  void removeFromMessageHarvesting(QelAgentProxy* p) { iv_collForMessageHarvesting.remove(p); }
  // Orders of every queued proxy, then events, then messages.
  void harvestAgentProxies();

  // Time references (registered by the references themselves).
  QelTime::Ref* locateTimeRef(Handle* id) const;
  QelTime::Ref* locateTimeRef(const char* id) const { return locateTimeRef(locateHandle(id)); }
  QelTime::Ref* createTimeRef(const char* id, const char* description, unsigned offsetFromGMT);
  int destroyTimeRef(const char* id);
  void addOrReplaceTimeRef(QelTime::Ref* ref) override;
  void removeTimeRef(QelTime::Ref* ref) override;
  void adjustTimeouts(Handle* refId, unsigned oldOffset, unsigned newOffset) override;
  void adjustLocalTimeRefs();

  // Global procedures.
  // Makes a procedure of a work item global (its code and dictionary are copied into the
  // structure's memory) and registers it; 0 when it is global already or cannot be copied.
  int addProcedure(Procedure* p, unsigned evaluationRank);
  void addOrReplaceProcedure(Procedure* p);
  Procedure* locateProcedure(Handle* id) const;
  Procedure* locateProcedure(const char* id) const { return locateProcedure(locateHandle(id)); }
  int destroyProcedure(const char* id);
  int removeProcedure(Procedure* p);
  unsigned getNumberOfProcedures() const { return unsigned(iv_collOfProcedures.size()); }
  // Counts the procedures defined (from 1): what is derived from their texts is current while
  // the count is the one it was derived at.
  uint64_t getProcedureDefinitions() const { return iv_uProcedureDefinitions; }
  void noteProcedureDefined() { ++iv_uProcedureDefinitions; }
  // Whether a text of some procedure's dictionary is the variable's name (one the procedure may
  // write).
  bool procedureNames(Handle* variable);
  // The factory that makes every procedure of the work items and parts the engine reads.
  static QelDataVector::InpMsg::Procedure::Factory* getProcedureFactory();

  // Structure events, highest (family, type) first.
  // An existing event of the key is declared again in the open update (its parameters removed).
  Event* createEvent(unsigned family, unsigned type);
  Event* locateEvent(unsigned family, unsigned type) const;
  // Restore: a registered event of the same key is deleted through its factory first.
  void addOrReplaceEvent(Event* e);
  void removeEvent(Event* e);
  int destroyEvent(unsigned family, unsigned type);
  unsigned getNumberOfEvents() const { return unsigned(iv_collOfEvents.size()); }

  // Broken dependencies.
  void addBrokenDependency(Handle* id, QelDependentOn<QelResource>* d) { iv_brokenResourceDeps.add(id, d); }
  int removeBrokenDependency(Handle* id, QelDependentOn<QelResource>* d) { return iv_brokenResourceDeps.remove(id, d); }
  void addBrokenDependency(Handle* id, QelDependentOn<QelTrigger>* d) { iv_brokenTriggerDeps.add(id, d); }
  int removeBrokenDependency(Handle* id, QelDependentOn<QelTrigger>* d) { return iv_brokenTriggerDeps.remove(id, d); }
  using ActionDependent = QelDependentOn<QelTrigger::Action>;
  void addBrokenDependency(Handle* id, ActionDependent* d) { iv_brokenActionDeps.add(id, d); }
  int removeBrokenDependency(Handle* id, ActionDependent* d) { return iv_brokenActionDeps.remove(id, d); }
  void removeBrokenActionDependencies(ActionDependent* d) { iv_brokenActionDeps.remove(d); }
  unsigned getNumberOfBrokenActionIds() const { return iv_brokenActionDeps.numberOfEntries(); }
  void addBrokenDependency(Handle* id, QelDependentOn<QelAgent::Role>* d) { iv_brokenRoleDeps.add(id, d); }
  int removeBrokenDependency(Handle* id, QelDependentOn<QelAgent::Role>* d) { return iv_brokenRoleDeps.remove(id, d); }
  unsigned getNumberOfBrokenRoleIds() const { return iv_brokenRoleDeps.numberOfEntries(); }
  bool isBrokenDependency(Handle* id, QelDependentOn<QelResource>* d) const;
  unsigned getNumberOfBrokenResourceIds() const { return iv_brokenResourceDeps.numberOfEntries(); }
  unsigned getNumberOfBrokenTriggerIds() const { return iv_brokenTriggerDeps.numberOfEntries(); }

  // Requests.
  QelAgent::Request::Source* locateOrAddRequestSource(const char* name, int fLocateOnly);

  // The rows of a global query scope (those whose objects the structure holds so far).
  void queryGlobal(QelDataVector::TableScopeId scope, QelDataVector::OutMsgTable* table);
  // A trigger's usage row (one block per linked resource) or its correlations row.
  void queryTrigger(QelResource::Trigger* t, QelDataVector::OutMsgTable* table, bool fUsage);

  // Work-item histories.
  void recordHistory(Handle* resourceId, Handle* message, int category, int detailLevel);
  void recordHistory(Handle* resourceId, const char* message, int category = 1, int detailLevel = 2);
  // Makes the messages the histories keep as text dictionary entries (run before every save).
  void internHistoryTexts();
  void closeCurrentHistory();
  void setHistoryFootprint(const char* footprint);
  // Fills an output table from the histories selected by token and range (see History); the
  // resource filter is null (all), cpAllResourcesOnlyNone (records of no resource) or a set.
  int queryHistory(QelDataVector::OutMsgTable* table, const std::set<QelResource*>* resources,
                   unsigned token, unsigned begDate, unsigned begTime, unsigned endDate, unsigned endTime);
  int forEachResourceHistoryMsg(QelResource* r, HistoryCallback callback, void* param);
  History* getCurrentHistory() const { return iv_pCurrentHistory; }
  unsigned getNumberOfHistories() const { return unsigned(iv_collOfHistories.size()); }
  unsigned getNumberOfHistoryRecords() const { return iv_uNumOfHistoryRecords; }
  void setMaxNumOfHistoryRecordsForTest(unsigned n) { iv_uMaxNumOfHistoryRecords = n; }
  void countNewHistoryRecord() { ++iv_uNumOfHistoryRecords; }
  void addOrReplaceHistory(History* h);
  void removeHistory(History* h);
  static const std::set<QelResource*>* const cpNoResourceOnly;

  // Evaluation lists and the cycle.
  void evaluate(Context* context, int fEndOfWorkitem);
  void addForEvaluation(Procedure* p);
  int removeFromEvaluation(Procedure* p);
  void addForEvaluation(Vote* v, QelResource* r);
  void addForEvaluation(Vote::Evaluation* e, QelResource* r);
  // A request-level election of the descriptor's request id at the resource.
  void addForEvaluation(const QelAgent::Request::WinningVoteDescriptor& d, QelResource* r);
  bool isPendingEvaluation(Handle* requestId, unsigned orderId, QelResource* r) const;
  void addForRequestStatusEvaluation(QelAgent::Request* r) { iv_collOfStatusEvaluations.insert(r->getIdentity()); }
  void removeFromRequestStatusEvaluation(QelAgent::Request* r) { iv_collOfStatusEvaluations.erase(r->getIdentity()); }
  bool isPendingStatusEvaluation(const QelAgent::Request* r) const { return iv_collOfStatusEvaluations.count(r->getIdentity()); }
  void removeFromEvaluation(QelResource* r);
  void addForBinding(QelResource* r);
  bool isQueuedForBinding(QelResource* r) const;
  void setBindFunc(BindFunc f) { iv_funcBind = f; }
  static void setDefaultBindFunc(BindFunc f) { cv_funcDefaultBind = f; }
  static BindFunc defaultBindFunc() { return cv_funcDefaultBind; }
  void bindResources();
  // The binder's two switches, read on every call from the resource "Cluster": bit 8 of
  // "attribute/code/version" (the new binder), and the whole of "attribute/tracing/level" (the
  // binder's trace bits); false and 0 without that resource.
  bool newBinderImplementation() const;
  unsigned traceLevel() const;
  void resetBindLoopProtection() {
    iv_collForBindLoopProtection.clear();
    iv_setForBindLoopProtection.clear();
  }
  const std::vector<QelResource*>& getBindLoopProtection() const { return iv_collForBindLoopProtection; }
  bool isBindLoopProtected(QelResource* r) const { return iv_setForBindLoopProtection.count(r) != 0; }
  void addToBindLoopProtection(QelResource* r);
  // The names of the resources the loop protection refused to bind, kept past the end of their
  // work item until taken: the caller may place them again in a later one.
  void noteBindRefused(QelResource* r) { iv_collOfBindRefused.insert(r->getId().getText().c_str()); }
  std::set<std::string> takeBindRefused() { return std::exchange(iv_collOfBindRefused, {}); }
  std::vector<QelResource*> takeResourcesForBinding();
  // Runs the queued elections (order level before request level) until none is left.
  void evaluateVotes();
  unsigned getNumberOfPendingElections() const { return static_cast<unsigned>(iv_collOfEvaluations.size()); }
  // Vote propagation rules (bodies with the rules, engine/agent/qel_propagation.cc). The text
  // forms of destroy intern nothing.
  using Propagation = QelAgent::Request::Propagation;
  Propagation::Descriptor* createPropagation(Handle* requestId, unsigned sourceOrderId, Handle* relationshipId,
                                             unsigned dir, int fIncludingSubRels, unsigned targetOrderId);
  Propagation::Descriptor* createPropagation(const char* requestId, unsigned sourceOrderId, const char* relationshipId,
                                             unsigned dir, int fIncludingSubRels, unsigned targetOrderId);
  int destroyPropagation(Handle* requestId, unsigned sourceOrderId, Handle* relationshipId, unsigned dir,
                         int fIncludingSubRels);
  int destroyPropagation(const char* requestId, unsigned sourceOrderId, const char* relationshipId, unsigned dir,
                         int fIncludingSubRels);
  void destroyPropagation(Propagation* p);
  Propagation* locatePropagation(Handle* requestId, unsigned sourceOrderId) const;
  Propagation* locateOrAddPropagation(Handle* requestId, unsigned sourceOrderId);
  unsigned getNumberOfPropagations() const { return static_cast<unsigned>(iv_collOfPropagations.size()); }
  void queryRequestPropagationDescriptors(QelDataVector::OutMsgTable* table) const;
  void propagateVote(Vote* v, QelResource* r, int fRemove);
  void propagateWinningVote(QelResource* partner, Vote* v, QelRelationship* rel, int fRemove);
  // A source left without requests goes (the structure forgets it).
  void destroyRequestSource(QelAgent::Request::Source* source);
  void relinkTimerActions(Handle* id, QelTrigger::Action* action);
  // A pair was established (its backward link given): the next loop check looks at it. With no
  // relationship class it is not kept: a class made later checks its whole graph first.
  void addNewLink(QelRelationship::Link* backward) {
    if (!iv_collOfRelationshipClasses.empty()) iv_collOfNewLinks.insert(backward);
    iv_fCheckForRelationshipLoopsPending = 1;
  }
  void forgetNewLink(QelRelationship::Link* backward) {
    iv_collOfNewLinks.erase(backward);
    if (iv_pCollOfLinksBeingChecked) iv_pCollOfLinksBeingChecked->erase(backward);
  }
  // Whether a pair the running check took is still there (an earlier report may have deleted it).
  bool isLinkBeingChecked(QelRelationship::Link* backward) const {
    return iv_pCollOfLinksBeingChecked && iv_pCollOfLinksBeingChecked->contains(backward);
  }
  // Every relationship class checks the pairs established since the last check for loops (a
  // class whose entries grew checks its whole graph); the flag is cleared.
  void checkForRelationshipLoops();

  // Correlation queues: one list per evaluation rank (0 to 15), drained lowest rank first.
  static constexpr unsigned NUM_OF_RANKS = 16;
  // The list a correlation is queued on (a rank past the last is the last).
  static unsigned rankOf(const Correlation* c) { return std::min(c->getEvaluationRank(), NUM_OF_RANKS - 1); }
  // Lists the correlation at its rank with the resources it has queued.
  void addForLocalEvaluation(Correlation* c);
  // A resource the correlation has just queued (listing the correlation when it is its first).
  void addForLocalEvaluation(Correlation* c, QelResource* r);
  // A pair the correlation spares (Correlation::staysFalseAt): false when it must be queued, as
  // while its own rank is drained. Otherwise the rank is marked pending as the queuing would
  // have marked it, and the pair is noted as would-be queued until the rank's next drain passes
  // its resource, so the rank is marked, and the correlation listed, as with it queued. Asked
  // for most readers a change reaches: inline.
  bool spareLocalEvaluation(Correlation* c, QelResource* r) {
    const unsigned rank = rankOf(c);
    if (iv_fDrainingCorrelations && rank == iv_uDrainingRank) return false;
    c->noteSpared(iv_aRankDrains[rank] + 1, r->getSequence());
    if (rank < iv_uCorrelationEvaluationRank) iv_uCorrelationEvaluationRank = rank;
    return true;
  }
  // Whether a pair the correlation spared would still be queued.
  bool sparedPending(const Correlation* c) const;
  // Marks the correlation global; when it was queued already its per-resource set is emptied.
  void addForGlobalEvaluation(Correlation* c);
  int removeFromEvaluation(Correlation* c);
  // Taken off its list for good: a drain in progress no longer reaches it.
  void correlationDestroyed(Correlation* c);
  bool addedForEvaluation(const Correlation* c) const;
  unsigned getCorrelationEvaluationRank() const { return iv_uCorrelationEvaluationRank; }
  // The correlation step of a cycle pass: the list of the lowest pending rank is drained.
  void evaluateCorrelationRank();
  // Runs the queued correlations, one rank after the other, until none is queued.
  void evaluateCorrelations();

  // Links the configuration made whose correlations decide for their resource once, before the
  // next evaluation (or at the update's end), instead of at the link and again at each of the
  // resource's changes that follow in the update. They decide with the values of that moment
  // which pairs to queue and which to spare; a spared pair stands for a queued one, and nothing
  // reads the queues before then, so the drains come out the same. Returns the link's place.
  unsigned deferLinkEvaluation(QelResource::TriggerLinks* e) {
    iv_collOfDeferredLinks.push_back(e);
    return unsigned(iv_collOfDeferredLinks.size() - 1);
  }
  // Only the link's own entry: the structure current when a link goes need not be the one it
  // was deferred in.
  void forgetDeferredLink(unsigned at, const QelResource::TriggerLinks* e) {
    if (at < iv_collOfDeferredLinks.size() && iv_collOfDeferredLinks[at] == e) iv_collOfDeferredLinks[at] = nullptr;
  }
  void evaluateDeferredLinks();

  // The internal relationship triggers (conditions and dependencies).
  QelRelationship::Condition::Trigger* getRelConTrigger() const { return iv_pRelConTrigger.get(); }
  QelRelationship::Dependency::Trigger* getRelDepTrigger() const { return iv_pRelDepTrigger.get(); }

  // Relationship classes, by id.
  QelRelationship::Class* locateRelationshipClass(Handle* id) const;
  QelRelationship::Class* locateRelationshipClass(const char* id) const { return locateRelationshipClass(locateHandle(id)); }
  // A registered class of that id gets a configuration update (its entries emptied).
  QelRelationship::Class* createRelationshipClass(const char* id);
  // A registered class of the same id is deleted through its factory.
  void addOrReplaceRelationshipClass(QelRelationship::Class* c);
  void removeRelationshipClass(QelRelationship::Class* c);
  unsigned getNumberOfRelationshipClasses() const { return static_cast<unsigned>(iv_collOfRelationshipClasses.size()); }

  // Every resource, in id order.
  std::vector<QelResource*> allResources() { return sortedResources(); }
  // The same list as the structure keeps it (no copy), current until a resource is added or
  // removed: for walks that add and remove none.
  const std::vector<QelResource*>& sortedResources();
  // Sets the return code on the current context; outside a work item the problem is traced.
  void setRetCode(QelDataVector::RetCode rc, QelDataVector::RetCodeReason reason, const char* text);

  // Timeouts (of requests and timers): held latest first, so the earliest is the last; processed
  // when their moment has come and the evaluation flag is set. A timeout's end never changes
  // while it is held.
  void addTimeout(QelTimeout* t);
  int removeTimeout(QelTimeout* t);
  bool holdsTimeout(const QelTimeout* t) const { return iv_collOfTimeouts.count(const_cast<QelTimeout*>(t)) != 0; }
  unsigned getNumberOfTimeouts() const { return unsigned(iv_collOfTimeouts.size()); }
  // Processes each timeout due when the pass starts, once: one that queues itself again (a
  // permanent timer) waits for the next pass even when it is due already, so a pass always
  // ends. Returns how many were processed.
  unsigned evaluateTimeouts();
  void processTimeouts() { iv_fEvaluateTimeouts = 1; }
  bool isEvaluateTimeoutsSet() const { return iv_fEvaluateTimeouts; }
  // The earliest pending timeout (null for none), so that a caller can ask for an evaluation
  // when it falls due.
  const QelTimeout* getEarliestTimeout() const { return iv_collOfTimeouts.empty() ? nullptr : *iv_collOfTimeouts.rbegin(); }
  // Sets the evaluation flag when the earliest timeout is due now; true when it did.
  bool checkDueTimeouts();
  // Now from the engine clock, to the millisecond.
  static QelTime::Stamp currentTime();
  // The start of the current context's work item, or now when there is none.
  QelTime::Stamp getStartTime() const;
  // A failure of engine code (by function and line) on the current context; without one (a
  // timeout, a notification outside a work item) it is traced as setRetCode does.
  static void setRetCodeOnCurrentContext(const char* function, unsigned line, QelDataVector::RetCode rc,
                                         QelDataVector::RetCodeReason reason, const char* text);

  // Resource messages, timers and variable history maps, kept by id.
  QelResource::Message* locateMessage(Handle* id) const;
  QelResource::Message* locateMessage(const char* id) const { return locateMessage(locateHandle(id)); }
  // Registers the message; a registered one of the same id is deleted through its factory.
  void addOrReplaceMessage(QelResource::Message* m);
  // Create or update: a message declared again keeps its text.
  QelResource::Message* createMessage(Handle* id, Handle* text);
  int destroyMessage(Handle* id);
  // Create or update: an existing timer takes the new description, modifiers, variables and action.
  QelResource::Timer* createTimer(Handle* id, Handle* description, Handle* delayVariableId, Handle* stopDateVariableId,
                                  Handle* stopTimeVariableId, Handle* timeRefVariableId, Handle* variableResourceId,
                                  unsigned modifiers, QelTrigger::Action* action, Handle* actionId,
                                  QelResource* variableResource);
  int destroyTimer(Handle* id);
  void removeMessage(QelResource::Message* m);
  QelResource::Timer* locateTimer(Handle* id) const;
  QelResource::Timer* locateTimer(const char* id) const { return locateTimer(locateHandle(id)); }
  void addOrReplaceTimer(QelResource::Timer* t);
  void removeTimer(QelResource::Timer* t);
  QelVariable::HistoryMap* locateVariableHistoryMap(Handle* variableId) const;
  // Create or update: an existing map of that id is declared again in the open update (its
  // entries emptied); a new one belongs to the open update.
  QelVariable::HistoryMap* createVariableHistoryMap(const char* variableId);
  // Destroys the map through its factory; 0 when there is none.
  int deleteVariableHistoryMap(Handle* variableId);
  // Restore: a registered map of the same id is deleted through its factory first.
  void addOrReplaceVariableHistoryMap(QelVariable::HistoryMap* m);
  void removeVariableHistoryMap(QelVariable::HistoryMap* m);
  unsigned getNumberOfVariableHistoryMaps() const { return unsigned(iv_collOfHistoryMaps.size()); }

  bool isAgentDisconnectOrdersSuppressed() const { return iv_fSuppressDisconnectOrders; }
  void suppressAgentDisconnectOrders(bool on) { iv_fSuppressDisconnectOrders = on; }
  void suppressRelationshipEvents() { iv_fRelationshipEventsSuppressed = true; }
  void unsuppressRelationshipEvents() { iv_fRelationshipEventsSuppressed = false; }
  bool relationshipEventsSuppressed() const { return iv_fRelationshipEventsSuppressed; }
  bool isDoingRestore() const { return iv_fDoingRestore; }
  // True while the structure's destructor runs: objects going with it skip the resets of what
  // goes too (correlation values on every resource).
  bool isBeingDestroyed() const { return iv_fBeingDestroyed; }
  void setDoingRestore(bool on) { iv_fDoingRestore = on; }

  // The two internal sources of the binder's relationships (located or added).
  void setupInternalConfigSources();
  void configSourceRestored() override { setupInternalConfigSources(); }
  static QelConfig::Source* gv_pCfgSourceForCurrentDynamicBinderRels;
  static QelConfig::Source* gv_pCfgSourceForUnboundDynamicBinderRels;
  QelConfig::Source* getCurrentDynamicBinderRels() const { return gv_pCfgSourceForCurrentDynamicBinderRels; }
  QelConfig::Source* getUnboundDynamicBinderRels() const { return gv_pCfgSourceForUnboundDynamicBinderRels; }

  int iv_fCheckForRelationshipLoopsPending = 0;

 private:
  std::vector<QelResource::TriggerLinks*> iv_collOfDeferredLinks;
  struct EvalKeyLess {
    bool operator()(const std::pair<unsigned, std::string>& a, const std::pair<unsigned, std::string>& b) const {
      return a < b;
    }
  };
  // Latest first: the earliest timeout is the last element.
  struct TimeoutLater {
    bool operator()(const QelTimeout* a, const QelTimeout* b) const { return (*b - *a) < 0; }
  };
  struct HistoryKeyLess {
    bool operator()(const std::pair<QelTime::Stamp, unsigned>& a, const std::pair<QelTime::Stamp, unsigned>& b) const;
  };
  // The tokens in use for one begin stamp: the lowest free one is found without a scan. Free
  // tokens below the highest in use are kept as ranges, so a token far above the others (a
  // restored one) costs one range, not one entry per token it skips.
  struct TokenPool {
    unsigned iv_uMax = 0;
    std::map<unsigned, unsigned> iv_collOfFree;  // first -> last of each free range below iv_uMax
    unsigned take();
    void give(unsigned token);
    void claim(unsigned token);
  };
  struct EventKeyLater {
    bool operator()(const std::pair<unsigned, unsigned>& a, const std::pair<unsigned, unsigned>& b) const;
  };
  explicit QelStructure(std::unique_ptr<QelPart::Structure> part);
  void createConfigFactories();
  Vote::Evaluation* locateOrAddEvaluation(Handle* requestId, unsigned orderId, Handle* voteDescriptor = nullptr);
  History* openHistory();
  // Opens a history when none is, traces the record to come and drops the oldest history when
  // the records are over the cap.
  void traceAndMakeRoomForHistoryRecord(Handle* resourceId, std::string_view message, int category, int detailLevel);
  // Relationship classes, conditions and dependencies, after the resources.
  void destroyRelationshipObjects();
  void cleanupHistories();
  void cleanupGroupFactories();
  bool hasProcedureWork() const { return iv_uProcedureEvaluationRank != 0; }
  bool hasWork(bool fTimeoutsDone) const;

  // The part this structure made for itself (createInstance); declared first, destroyed last.
  std::unique_ptr<QelPart::Structure> iv_pOwnPart;
  QelDependencies<QelPart::Structure, QelResource, QelDependentOn<QelResource>> iv_brokenResourceDeps;
  QelDependencies<QelPart::Structure, QelTrigger, QelDependentOn<QelTrigger>> iv_brokenTriggerDeps;
  QelDependencies<QelPart::Structure, QelTrigger::Action, QelDependentOn<QelTrigger::Action>> iv_brokenActionDeps;
  QelDependencies<QelPart::Structure, QelAgent::Role, QelDependentOn<QelAgent::Role>> iv_brokenRoleDeps;
  std::map<Handle*, QelResourceGroupFactory*> iv_collOfResourceGroupFactories;
  QelListFor<QelStructure, QelResourceGroup> iv_collForGroupEvaluation;
  std::unique_ptr<QelResourceHNS::RootDir> iv_hnsResources;
  // allResources' last result, valid while the name spaces' change count is iv_ulSortedAt.
  std::vector<QelResource*> iv_sortedResources;
  unsigned long iv_ulSortedAt = ~0ul;
  QelImmStr iv_strClusterName;
  std::map<Handle*, QelResource::Trigger*, QelHandleTextLess> iv_collOfTriggers;
  std::map<Handle*, QelTime::Ref*, QelHandleTextLess> iv_collOfTimeRefs;
  std::map<Handle*, QelAgent::Role*, QelHandleTextLess> iv_collOfRoles;
  std::list<QelAgentProxy*> iv_collForOrdersHarvesting;
  std::list<QelAgentProxy*> iv_collForEventsHarvesting;
  std::list<QelAgentProxy*> iv_collForMessageHarvesting;
  std::map<Handle*, Procedure*, QelHandleTextLess> iv_collOfProcedures;
  uint64_t iv_uProcedureDefinitions = 1;
  // The texts of every procedure's dictionary, as variable names, made at iv_uNamesAt.
  std::unordered_set<Handle*> iv_setOfProcedureTexts;
  uint64_t iv_uNamesAt = 0;
  std::map<std::pair<unsigned, unsigned>, Event*, EventKeyLater> iv_collOfEvents;
  std::set<QelTimeout*, TimeoutLater> iv_collOfTimeouts;
  // The timeouts of the pass being processed (by address: some may be gone).
  std::set<QelTimeout*> iv_collOfDueTimeouts;
  Context* iv_pCurrentContext = nullptr;
  History* iv_pCurrentHistory = nullptr;
  std::map<std::pair<QelTime::Stamp, unsigned>, History*, HistoryKeyLess> iv_collOfHistories;
  std::map<QelTime::Stamp, TokenPool> iv_collOfHistoryTokens;
  int iv_fEvaluateTimeouts = 0;
  std::map<std::string, std::unique_ptr<QelAgent::Request::Source>> iv_collOfRequestSources;
  void destroyPropagations();
  std::map<Propagation::Key, Propagation*> iv_collOfPropagations;
  unsigned iv_uNumOfHistoryRecords = 0;
  unsigned iv_uMaxNumOfHistoryRecords = cuDefaultMaxNumOfHistoryRecords;
  std::list<Procedure*> iv_collForProcedureEvaluation[2];
  unsigned iv_uProcedureEvaluationRank = 0;
  std::list<QelResource*> iv_collForBinding;
  std::unordered_set<QelResource*> iv_setForBinding;  // the members of iv_collForBinding
  // Elections keyed by order id first (request elections, 0x80000000, after all order ones),
  // then by request id text.
  std::map<std::pair<unsigned, std::string>, std::unique_ptr<Vote::Evaluation>, EvalKeyLess> iv_collOfEvaluations;
  std::set<uint32_t> iv_collOfStatusEvaluations;
  std::map<Handle*, QelResource::Message*, QelHandleTextLess> iv_collOfMessages;
  std::map<Handle*, QelResource::Timer*, QelHandleTextLess> iv_collOfTimers;
  std::map<Handle*, QelVariable::HistoryMap*, QelHandleTextLess> iv_collOfHistoryMaps;
  std::vector<QelResource*> iv_collForBindLoopProtection;
  std::unordered_set<QelResource*> iv_setForBindLoopProtection;  // its members
  std::set<std::string> iv_collOfBindRefused;
  static inline BindFunc cv_funcDefaultBind = nullptr;
  BindFunc iv_funcBind = cv_funcDefaultBind;
  std::vector<Correlation*> iv_collOfCorrelations[NUM_OF_RANKS];
  // Per rank, the resources its listed correlations have queued (a resource no correlation has
  // queued any more is passed over when it comes up).
  QelResourceQueue iv_collOfRankResources[NUM_OF_RANKS];
  // Bit per rank: a correlation of it was queued globally since its last global pass.
  unsigned iv_uRanksWithGlobalWork = 0;
  uint64_t iv_uCorrelationsDestroyed = 0;
  // While a rank is drained, the procedures queued first go to their lists only when the drain
  // ends, in the order of what queued them: the correlation's place on the rank's list (its
  // creation number), then the evaluations in the order they ran. So procedures run in the order
  // a drain correlation by correlation would have queued them.
  struct DrainKey {
    uint64_t uTurn = 0;
    uint64_t uEvaluation = 0;
    bool operator<(const DrainKey& o) const { return uTurn != o.uTurn ? uTurn < o.uTurn : uEvaluation < o.uEvaluation; }
  };
  struct DrainQueued {
    DrainKey key;
    Procedure* p;
  };
  bool iv_fDrainingCorrelations = false;
  DrainKey iv_drainKey;
  // Drains begun per rank; of the one in progress its rank, the sequence of the resource passed
  // now and the highest passed, and the creation number of the correlation evaluated in the pass
  // (none, UINT64_MAX, once the pass is over).
  uint64_t iv_aRankDrains[NUM_OF_RANKS] = {};
  unsigned iv_uDrainingRank = 0;
  uint64_t iv_uDrainAt = 0;
  uint64_t iv_uDrainHighest = 0;
  uint64_t iv_uDrainCreation = 0;
  std::vector<DrainQueued> iv_collOfDrainQueuedProcedures;
  void listDrainQueuedProcedures();
  // Puts the correlation on its rank's list unless it is there. A list is kept in creation order,
  // so a correlation's place on it does not depend on when it was queued.
  static void listForEvaluation(std::vector<Correlation*>& list, Correlation* c);
  unsigned iv_uCorrelationEvaluationRank = NUM_OF_RANKS;
  std::unique_ptr<QelRelationship::Condition::Trigger> iv_pRelConTrigger;
  std::unique_ptr<QelRelationship::Dependency::Trigger> iv_pRelDepTrigger;
  std::map<Handle*, QelRelationship::Class*, QelHandleTextLess> iv_collOfRelationshipClasses;
  // The backward links of the pairs established since the last loop check, and those the running
  // check took.
  QelAddressSet<QelRelationship::Link> iv_collOfNewLinks;
  QelAddressSet<QelRelationship::Link>* iv_pCollOfLinksBeingChecked = nullptr;
  bool iv_fSuppressDisconnectOrders = false;
  bool iv_fRelationshipEventsSuppressed = false;
  bool iv_fDoingRestore = false;
  bool iv_fBeingDestroyed = false;
  std::vector<std::unique_ptr<QelConfig::Object::Factory>> iv_collOfConfigFactories;
};
