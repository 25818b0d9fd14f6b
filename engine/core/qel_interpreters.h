// The structure's interpreters. QelStructure::QueryInterpreter runs the selection, filter and
// query instructions; its context keeps the two selections of the running work item (resources
// and agents). QelStructure::UpdaterInterpreter extends it by the instructions that change the
// object model; its context runs MAIN procedures with itself as the structure's current context.
// Interpreters hold no state; one serves any number of contexts.
// Threads: the engine-lock thread only.
// Invariants: the selections hold each object at most once, in address order, and never an
// object that has been destroyed (destroying instructions take the object out first).
#pragma once

#include <set>

#include "engine/core/qel_structure.h"
#include "engine/pcode/qel_pcode_context.h"
#include "engine/pcode/qel_pcode_interpreter.h"

class QelStructure::QueryInterpreter : public QelPCode::Interpreter {
 public:
  class Context;
  // The query of one resource scope (0 .. 12) that a resource writes; null: the scope's query is
  // not available, the resource writes nothing.
  using ResourceQuery = void (*)(QelResource* r, QelDataVector::OutMsgTable* table);
  static ResourceQuery cv_resourceQueries[13];
  static ResourceQuery cv_qualifiedResourceQueries[13];
  // The table scope of a scope id, or ts_TOTAL_ when the id has none.
  static QelDataVector::TableScopeId scopeOf(unsigned scopeId);

  void clearResourceSelection(QelPCode::Interpreter::Context* c) override;
  void addByName(QelPCode::Interpreter::Context* c, const ArrayOfStrings* names) override;
  void removeByName(QelPCode::Interpreter::Context* c, const ArrayOfStrings* names) override;
  void addByRelationship(QelPCode::Interpreter::Context* c, unsigned fIncludingSubRels, unsigned nDepth,
                         const ArrayOfRelSpecs* specs) override;
  void removeByRelationship(QelPCode::Interpreter::Context* c, unsigned fIncludingSubRels, unsigned nDepth,
                            const ArrayOfRelSpecs* specs) override;
  void addByRole(QelPCode::Interpreter::Context* c, const ArrayOfStrings* roles) override;
  void removeByRole(QelPCode::Interpreter::Context* c, const ArrayOfStrings* roles) override;
  void clearAgentSelection(QelPCode::Interpreter::Context* c) override;
  void selectAgentByName(QelPCode::Interpreter::Context* c, const String& name) override;
  void selectAsAgent(QelPCode::Interpreter::Context* c) override;
  void filterByResourceName(QelPCode::Interpreter::Context* c, const ArrayOfStrings* patterns) override;
  void filterByNumVariable(QelPCode::Interpreter::Context* c, const ArrayOfNumVars* vars) override;
  void filterByTxtVariable(QelPCode::Interpreter::Context* c, const ArrayOfTxtVars* vars) override;
  void filterByVariable(QelPCode::Interpreter::Context* c, const ArrayOfVars* vars) override;
  void filterByResourceNature(QelPCode::Interpreter::Context* c, const ArrayOfStrings* natures) override;
  void queryData(QelPCode::Interpreter::Context* c, const TableDescriptor* d) override;
  void queryMoreData(QelPCode::Interpreter::Context* c, unsigned tableId) override;
  void defineQuery(QelPCode::Interpreter::Context* c, const TableDescriptor* d) override;
  void queryRelationshipPartners(QelPCode::Interpreter::Context* c, unsigned tableId, unsigned fIncludingSubRels,
                                 const ArrayOfRelSpecs* specs) override;
  void queryHistory(QelPCode::Interpreter::Context* c, unsigned tableId, unsigned token, unsigned begDate,
                    unsigned begTime, unsigned endDate, unsigned endTime, unsigned fForSelected) override;
  void queryTriggerUsage(QelPCode::Interpreter::Context* c, unsigned tableId, const ArrayOfStrings* ids) override;
  void queryTriggerCorrelations(QelPCode::Interpreter::Context* c, unsigned tableId,
                                const ArrayOfStrings* ids) override;
};

class QelStructure::QueryInterpreter::Context : public QelPCode::Interpreter::Context {
 public:
  explicit Context(QelPCode::Interpreter* interpreter) : QelPCode::Interpreter::Context(interpreter) {}
  void reset() override;

  const std::set<QelResource*>& getSelectedResources() const { return iv_collOfResources; }
  const std::set<QelAgent*>& getSelectedAgents() const { return iv_collOfAgents; }
  void addToResourceSelection(QelResource* r) {
    if (iv_spareResourceNode.empty()) {
      iv_collOfResources.insert(r);
      return;
    }
    iv_spareResourceNode.value() = r;
    auto added = iv_collOfResources.insert(std::move(iv_spareResourceNode));
    if (!added.inserted) iv_spareResourceNode = std::move(added.node);
  }
  void removeFromResourceSelection(QelResource* r) { iv_collOfResources.erase(r); }
  // A selection of one resource keeps its node for the next one added: a procedure run per
  // resource selects each alone in turn, and would allocate and free it every time.
  void clearResourceSelection() {
    if (iv_collOfResources.size() == 1 && iv_spareResourceNode.empty()) {
      iv_spareResourceNode = iv_collOfResources.extract(iv_collOfResources.begin());
    } else {
      iv_collOfResources.clear();
    }
  }
  bool isResourceSelectionEmpty() const { return iv_collOfResources.empty(); }
  void addToAgentSelection(QelAgent* a) { iv_collOfAgents.insert(a); }
  void removeFromAgentSelection(QelAgent* a) { iv_collOfAgents.erase(a); }
  bool isAgentSelectionEmpty() const { return iv_collOfAgents.empty(); }
  void clearAgentSelection() { iv_collOfAgents.clear(); }
  // The number of resources the name selects (added with fAdd 1, removed with 0).
  unsigned selectResourcesByName(const char* name, int fAdd);
  // 0 as soon as a callback returns 0; 1 otherwise (also with nothing selected).
  int forEachSelectedResource(int (*callback)(QelResource*, void*), void* param);
  void traceDumpSelectedResource();
  bool isBranchConditionSupported(unsigned condition) override;
  bool checkBranchCondition(unsigned condition) override;

  // The instruction bodies, shared by the executive's path and the facade's direct calls.
  void selectByName(const ArrayOfStrings* names, int fAdd);
  void selectByRelationship(int fAdd, unsigned fIncludingSubRels, unsigned nDepth, const ArrayOfRelSpecs* specs);
  void selectByRole(int fAdd, const ArrayOfStrings* roles);
  void selectAgentByName(const String& name);
  void selectAsAgent();
  // Filter elements: (variable id or none, value test or none, pattern or none, nature test).
  struct FilterElement {
    const String* variable;
    const unsigned* value;
    const String* pattern;
    bool nature;
  };
  void filter(const FilterElement* elements, unsigned count);
  void queryTable(const TableDescriptor* d, bool fFill);
  void queryMoreData(unsigned tableId);
  void queryRelationshipPartners(unsigned tableId, unsigned fIncludingSubRels, const ArrayOfRelSpecs* specs);
  void queryHistory(unsigned tableId, unsigned token, unsigned begDate, unsigned begTime, unsigned endDate,
                    unsigned endTime, unsigned fForSelected);
  void queryTriggers(unsigned tableId, const ArrayOfStrings* ids, bool fUsage);

 protected:
  // The text of a name parameter, or its handle while a global procedure runs.
  QelImmStr::Handle* handleOf(const String& s) const;

 private:
  QelDataVector::OutMsgTable* locateTable(unsigned tableId);
  void fill(QelDataVector::OutMsgTable* table);
  std::set<QelAgent*> iv_collOfAgents;
  std::set<QelResource*> iv_collOfResources;
  std::set<QelResource*>::node_type iv_spareResourceNode;  // no resource's: only its room is kept
};

class QelStructure::UpdaterInterpreter : public QueryInterpreter {
 public:
  class Context;
  void footprint(QelPCode::Interpreter::Context* c, const char* szFootprint) override;
  void addGlobalProcedure(QelPCode::Interpreter::Context* c, const String& id, unsigned rank) override;
  void removeGlobalProcedure(QelPCode::Interpreter::Context* c, const ArrayOfStrings* ids) override;
  void evaluate(QelPCode::Interpreter::Context* c) override;
  void updateConfiguration(QelPCode::Interpreter::Context* c, unsigned mode, const String& source) override;
  void completeConfiguration(QelPCode::Interpreter::Context* c) override;
  void deleteConfiguration(QelPCode::Interpreter::Context* c, const String& source) override;
  void setClusterName(QelPCode::Interpreter::Context* c, const String& name) override;
  void createAgent(QelPCode::Interpreter::Context* c, const String& id) override;
  void linkToAgent(QelPCode::Interpreter::Context* c, const ArrayOfStrings* roles) override;
  void unlinkFromAgent(QelPCode::Interpreter::Context* c, const ArrayOfStrings* roles) override;
  void dstSwitched(QelPCode::Interpreter::Context* c, long offsetDiff) override;

  // Structure definitions (resources, relationships, relationship classes, dependencies and
  // conditions, triggers, links, correlations).
  using PContext = QelPCode::Interpreter::Context;
  void createResource(PContext* c, const String& id) override;
  void destroyResource(PContext* c) override;
  void createGroup(PContext* c, const String& typeId, const String& groupId) override;
  void addGroupMember(PContext* c, const ArrayOfStrings* ids) override;
  void removeGroupMember(PContext* c, const ArrayOfStrings* ids) override;
  void addRelationship(PContext* c, const String& relationshipId, const String& supportingId) override;
  void removeRelationship(PContext* c, const String& relationshipId, const String& supportingId,
                          int fIncludingSubRels) override;
  void addRelationshipClass(PContext* c, const String& classId, const ArrayOfRelSpecs* specs) override;
  void removeRelationshipClass(PContext* c, const String& classId, const ArrayOfRelSpecs* specs) override;
  void addRelationshipDependency(PContext* c, const String& conditionId, unsigned dir, unsigned relation,
                                 unsigned stateModel, unsigned rank) override;
  void removeRelationshipDependency(PContext* c, const String& conditionId, unsigned dir) override;
  void addRelationshipCondition(PContext* c, const String& conditionId, const String& relationshipId, unsigned dir,
                                unsigned stateModel, unsigned rank, const ArrayOfStrings* requiredTriggers) override;
  void removeRelationshipCondition(PContext* c, const String& conditionId, const String& relationshipId,
                                   unsigned dir) override;
  void addRelationshipConditionOperator(PContext* c, const String& conditionId, const String& relationshipId,
                                        unsigned dir, const ArrayOfOperators* ops) override;
  void linkToTrigger(PContext* c, const ArrayOfStrings* ids) override;
  void unlinkFromTrigger(PContext* c, const ArrayOfStrings* ids) override;
  void createTrigger(PContext* c, const String& id, const String& description) override;
  void destroyTrigger(PContext* c, const String& id) override;
  void createCorrelation(PContext* c, const String& triggerId, const String& correlationId, unsigned stateModel,
                         unsigned rank, const ArrayOfStrings* requiredTriggers) override;
  void destroyCorrelation(PContext* c, const String& triggerId, const String& correlationId) override;
  void addCorrelationOperator(PContext* c, const String& triggerId, const String& correlationId,
                              const ArrayOfOperators* ops) override;
  void assignCorrelationAction(PContext* c, const String& triggerId, const String& correlationId,
                               const String& satisfiedId, const String& nonSatisfiedId) override;
  void assignCorrelationHistory(PContext* c, const String& triggerId, const String& correlationId,
                                const String& satisfied, const String& nonSatisfied, const String& unevaluated) override;
  void assignTriggerAction(PContext* c, const String& triggerId, const String& setupId, const String& cleanupId) override;

  // Runtime instructions: variables, requests, winning requests and request filters, orders,
  // messages, group policies, histories, timers and binding (qel_updater_runtime.cc).
  void setVariable(PContext* c, const ArrayOfVars* vars) override;
  void setNumVariable(PContext* c, const ArrayOfNumVars* vars) override;
  void setTxtVariable(PContext* c, const ArrayOfTxtVars* vars) override;
  void setTransientVariable(PContext* c, unsigned fIgnoreVariableChange, const ArrayOfVars* vars) override;
  void copyVariable(PContext* c, const ArrayOfCopyVarSpecs* specs) override;
  void addRequest(PContext* c, const String& requestId, const String& sourceId, unsigned orderId, unsigned priority,
                  unsigned modifiers, unsigned timeoutDate, unsigned timeoutTime, unsigned expiredDate,
                  unsigned expiredTime, const String& timeRefId, const ArrayOfVars* vars) override;
  void generateRequest(PContext* c, const String& varRequestId, const String& varSourceId, const String& varOrderId,
                       const String& varPriority, const String& varModifiers, const String& varTimeoutDate,
                       const String& varTimeoutTime, const String& varExpiredDate, const String& varExpiredTime,
                       const String& varTimeRefId, const ArrayOfTxtVars* vars) override;
  void removeRequest(PContext* c, const String& requestId, const String& sourceId) override;
  void removeWinningRequest(PContext* c, const String& requestId) override;
  void satisfyWinningRequest(PContext* c, const String& requestId) override;
  void lockWinningRequest(PContext* c, const String& requestId) override;
  void unlockWinningRequest(PContext* c, const String& requestId) override;
  void filterRequestsByNumVariable(PContext* c, const String& requestId, const ArrayOfNumVars* vars) override;
  void filterRequestsByTxtVariable(PContext* c, const String& requestId, const ArrayOfTxtVars* vars) override;
  void filterRequestsByVariable(PContext* c, const String& requestId, const ArrayOfVars* vars) override;
  void sendOrder(PContext* c, const String& roleId, unsigned orderId) override;
  void sendMessage(PContext* c, const String& messageId, const ArrayOfStrings* strings) override;
  void sendResourceMessage(PContext* c, const String& messageId, const ArrayOfStrings* strings) override;
  void setGroupPolicy(PContext* c, const ArrayOfStrings* policies) override;
  void setGroupMemberPolicy(PContext* c, const String& memberId, const ArrayOfStrings* policies) override;
  void recordHistory(PContext* c, const String& message) override;
  void recordResourceHistory(PContext* c, const String& message) override;
  void recordVariableHistory(PContext* c, const String& variableId) override;
  void recordWinningVoteHistory(PContext* c, const String& requestId) override;
  void startTimer(PContext* c, const String& timerId, unsigned stopDate, unsigned stopTime,
                  const String& timeRefId) override;
  void stopTimer(PContext* c, const String& timerId) override;
  void bind(PContext* c) override;
  void unbind(PContext* c) override;
  void generateRequestEvent(PContext* c, const String& requestId) override;

  // Structure events: definitions by (family, type) and their generation on the selection.
  void defineEvent(PContext* c, unsigned family, unsigned type, const ArrayOfEventDataDescrs* params) override;
  void undefineEvent(PContext* c, unsigned family, unsigned type) override;
  void generateEvent(PContext* c, unsigned family, unsigned type) override;

  // Roles and orders, outside agents, timers, messages, variable history maps, time references.
  void addAgentRole(PContext* c, const String& roleId, unsigned fShared, unsigned disconnectOrderId,
                    const String& requiredTriggerId) override;
  void removeAgentRole(PContext* c, const String& roleId) override;
  void addAgentOrder(PContext* c, const String& roleId, unsigned orderId, unsigned counterMask,
                     const String& lockRequestId, const String& description, const ArrayOfStrings* orderVarIds,
                     const ArrayOfStrings* resetVarIds) override;
  void removeAgentOrder(PContext* c, const String& roleId, unsigned orderId) override;
  void addRequestPropagation(PContext* c, const String& requestId, unsigned sourceOrderId,
                             const String& relationshipId, unsigned dir, unsigned fIncludingSubRels,
                             unsigned targetOrderId) override;
  void removeRequestPropagation(PContext* c, const String& requestId, unsigned sourceOrderId,
                                const String& relationshipId, unsigned dir, unsigned fIncludingSubRels) override;
  void disconnectAgent(PContext* c, unsigned reason, const String& reasonText) override;
  void createTimer(PContext* c, const String& timerId, const String& description, const String& actionId,
                   const String& delayVariableId, const String& stopDateVariableId, const String& stopTimeVariableId,
                   const String& timeRefVariableId, const String& variableResourceId, unsigned modifiers) override;
  void destroyTimer(PContext* c, const String& timerId) override;
  void addMessage(PContext* c, const String& messageId, const String& messageText,
                  const ArrayOfStrings* classes) override;
  void removeMessage(PContext* c, const ArrayOfStrings* ids) override;
  void loadMessage(PContext* c, const ArrayOfUInts* ids) override;
  void addVariableHistory(PContext* c, const String& variableId, const ArrayOfVarHistoryMsgs* messages) override;
  void removeVariableHistory(PContext* c, const String& variableId, const ArrayOfUInts* values) override;
  void setTimeRef(PContext* c, const String& timeRefId, const String& description, unsigned offsetFromGMT) override;
  void removeTimeRef(PContext* c, const String& timeRefId) override;
};

class QelStructure::UpdaterInterpreter::Context : public QueryInterpreter::Context {
 public:
  // An out-message an agent proxy produced for this work item; the context owns it.
  struct OutMsg {
    enum ContentsType { ORDERS = 0, EVENTS = 1, MESSAGES = 2 };
    std::vector<char> data;
    ContentsType type = ORDERS;
  };
  explicit Context(QelPCode::Interpreter* interpreter) : QueryInterpreter::Context(interpreter) {}
  ~Context() override;
  void reset() override;

  // Runs the procedure with this context as the structure's current context.
  void runMainProcedure(QelPCode::Procedure* p);
  void addAgentProxyOutMsg(OutMsg* m) { iv_collForAgentProxyOutMsgs.push_back(m); }
  int removeAgentProxyOutMsg(OutMsg* m);
  unsigned getNumberOfAgentProxyOutMsgs() const { return unsigned(iv_collForAgentProxyOutMsgs.size()); }
  // Hands every event message with data to the publisher, then destroys all messages.
  void sendAgentProxyOutMsgs();
  void cleanupAgentProxyOutMsgs();

  // Requests on every selected resource (each its own request of the same key). The callback
  // form (the facade's) has no expiry and lets the callback add the request variables.
  using String = QelDataVector::String;
  using AddRequestVars = void (*)(QelAgent::Request* request, void* param);
  void addRequest(const String& requestId, const String& sourceId, unsigned orderId, unsigned priority,
                  unsigned modifiers, unsigned timeoutDate, unsigned timeoutTime, unsigned expiredDate,
                  unsigned expiredTime, const String& timeRefId, const QelDataVector::ArrayOfVars* vars);
  void addRequest(const char* requestId, const char* sourceId, unsigned orderId, unsigned priority,
                  unsigned modifiers, unsigned timeoutDate, unsigned timeoutTime, AddRequestVars addRequestVars,
                  void* param);
  void removeRequest(const String& requestId, const String& sourceId);
  // Destroy the requests of the id whose request variable matches (number mask and/or
  // extended regular expression); the number destroyed.
  unsigned filterRequests(const String& requestId, const String& variableId, const unsigned* number,
                          const String* pattern);
  unsigned filterRequestsByNumVariable(const String& requestId, const QelDataVector::ArrayOfNumVars* vars);
  unsigned filterRequestsByTxtVariable(const String& requestId, const QelDataVector::ArrayOfTxtVars* vars);
  unsigned filterRequestsByVariable(const String& requestId, const QelDataVector::ArrayOfVars* vars);

 private:
  std::vector<OutMsg*> iv_collForAgentProxyOutMsgs;
};
