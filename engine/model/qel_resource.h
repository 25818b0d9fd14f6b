// QelResource: the engine resource that the automation rules act on. It is an object of the
// structure's resource name space and a configuration object, and it owns its variables, its
// forward and backward relationship directories, its trigger-link entries and its agent-link
// entries; it holds (without owning) the requests issued for it and the votes present at it.
// Threads: engine-lock thread only; nothing here locks.
// Invariants: every collection exists only while it holds an element; variables never hold
// number 0 with no text; collections are walked in id order (variable id, trigger id, request
// key, vote identity, role id), so every walk is deterministic; a resource being destroyed has
// iv_uNumOfPersistentVars == 0xFFFFFFFF and leaves its persistent variables alone; a persistent
// variable's order is unique within its resource and larger than every order handed out before.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <regex.h>
#include <set>
#include <vector>

#include "engine/agent/qel_agent.h"
#include "engine/base/qel_class_pool.h"
#include "engine/base/qel_hns.h"
#include "engine/base/qel_hns_table.h"
#include "engine/base/qel_pool_node_alloc.h"
#include "engine/base/qel_persistent_object.h"
#include "engine/base/qel_small_map.h"
#include "engine/base/qel_small_ptr_set.h"
#include "engine/core/qel_config.h"
#include "engine/dv/qel_out_msg.h"
#include "engine/model/qel_relationship.h"
#include "engine/model/qel_resource_queue.h"
#include "engine/model/qel_trigger.h"
#include "engine/model/qel_variable.h"
#include "engine/model/qel_variable_index.h"
#include "engine/store/qel_persistent_section.h"

class QelResource;
class QelResourceGroup;
using QelResourceHNS = QelHNS<QelResource, QelPart::Structure, 128, 64, 64, 8>;

class QelResource : public QelResourceHNS::Object, public QelConfig::Object {
 public:
  using Handle = QelImmStr::Handle;
  using DIRECTION = QelRelationship::DIRECTION;
  class Variable;
  class Trigger;
  class TriggerLinks;
  class AgentLinks;
  class Request;
  class Message;
  class Timer;
  class StructureEvent;
  class GenerateEventContext;
  class SendMessageContext;
  class Factory : public QelConfig::Object::Factory {
   public:
    explicit Factory(const char* typeName, QelConfig::Object::Factory** slot = nullptr)
        : QelConfig::Object::Factory(typeName, slot) {}
    void deleteConfigObject(QelConfig::Object* o) override {
      deleteResource(o ? static_cast<QelResource*>(o) : nullptr);
    }
    virtual void deleteResource(QelResource* r) = 0;
  };

  // Correlation markers of a variable change (besides a real correlation).
  static QelTrigger::Correlation* const corrPlainChange;
  static QelTrigger::Correlation* const corrNoNotify;
  static QelTrigger::Correlation* const corrRestore;

  // The saved form of a resource: configuration part, id and persistent variables, each handle as
  // the dictionary's persistent handle.
  struct PersistentDescriptor {
    struct Variable {
      void* hId;
      uint32_t uNumber;
      void* hText;
    };
    void* hSource;
    uint32_t fWasUpdated;
    void* hId;
    QelPersistentDescriptorSection<Variable, 4> variablesSection;
  };

  explicit QelResource(QelConfig::Source* source);
  explicit QelResource(const PersistentDescriptor* d, QelConfig::Source* source);
  ~QelResource() override;

  const QelImmStr& getId() const { return iv_strId; }
  const QelImmStr& getPathId() const override { return iv_strId; }
  void addedToHNS(Handle* h) override { iv_strId.setHandle(h); }
  void removedFromHNS() override { iv_strId.setToNull(); }
  virtual QelAgent* castToAgent() { return nullptr; }
  virtual QelResourceGroup* castToResourceGroup() { return nullptr; }
  virtual void setup();
  void getConfigObjectId(IString& out) const override { out = QelImmStr::getText(iv_strId.getHandle()); }
  void setDefaultConfigState() override;
  virtual void relationshipEstablished(QelRelationship* rel, QelResource* partner);
  virtual void relationshipRemoved(QelRelationship* rel, QelResource* partner);
  Factory* getResourceFactory() const { return static_cast<Factory*>(getConfigObjectFactory()); }
  void setupPersistentDescriptor(PersistentDescriptor* d) const;
  static unsigned getNumOfResources() { return cv_uNumOfResources; }
  // The order of creation in the process (from 1, never reused): evaluation queues take
  // resources in this order.
  uint64_t getSequence() const { return iv_uSequence; }
  // A correlation took a resource off its queue, emptied its queue or ended its global
  // evaluation. Until the next time, a resource made since holds every relationship condition
  // of the relationships it holds queued (a new relationship queues all of them; a condition
  // made later is queued globally), so a change there queues none.
  static void noteCorrelationQueueTaken() { cv_uQueueTakenAt.store(cv_uLastSequence, std::memory_order_relaxed); }
  bool conditionsQueuedSinceMade() const { return iv_uSequence > cv_uQueueTakenAt.load(std::memory_order_relaxed); }
  // The relationship loop check's mark: which side of which search saw the resource. Every
  // search takes numbers of its own, so the marks of earlier searches need no clearing.
  uint64_t getSearchMark() const { return iv_uSearchMark; }
  void setSearchMark(uint64_t mark) { iv_uSearchMark = mark; }
  // When the resource's relationships or links last changed (added, removed, a partner found or
  // lost): a number taken from one process-wide count, so no two resources and no two changes
  // share one. What the loop check keeps of the resource's edges is good while it is unchanged.
  uint64_t getLinksChangedAt() const { return iv_uLinksChangedAt; }
  void noteLinksChanged() { iv_uLinksChangedAt = ++cv_uLastLinkChange; }
  // The binder's note of where the resource stands in the list of the binding run that holds it.
  // Never cleared: the run believes it only when its list has the resource at that place.
  uint32_t getBindPlace() const { return iv_uBindPlace; }
  void setBindPlace(uint32_t place) { iv_uBindPlace = place; }

  // Variables.
  unsigned getVariable(Handle* id) const;
  // getVariable's number for a name already in the variables' dictionary (its own handle, or
  // null), without the test of which dictionary the handle is of.
  unsigned variableNumberOf(Handle* key) const { return iv_collOfVariables.number(key); }
  // Whether the resource holds the variable (a name in the variables' dictionary, as above).
  bool holdsVariableOf(Handle* key) const { return iv_collOfVariables.find(key) != CollOfVariables::npos; }
  // The variables as the resource keeps them (what the two above read).
  const QelVariableIndex& variableIndex() const { return iv_collOfVariables; }
  unsigned getVariable(Handle* id, Handle** text) const;
  void setVariable(Handle* id, unsigned number, Handle* text, int fPersistent, QelTrigger::Correlation* corr);
  void setVariable(Handle* id, unsigned number, const char* text, int fPersistent, QelTrigger::Correlation* corr);
  void copyVariable(Handle* source, Handle* target);
  void copyVariable(const char* source, const char* target);
  void resetVariable(Handle* id, QelTrigger::Correlation* corr);
  void cleanupVariables();
  void dumpVariables(std::ostream& os) const;
  using VariableFunc = int (*)(const char* id, unsigned number, const char* text, void* param);
  int forEachVariable(VariableFunc fn, void* param) const;
  // By name: the text is looked up in the variables' dictionary at each call (a name no
  // resource holds is interned only to be written). By handle: a name the caller interned once
  // and holds (QelVariable::HeldTexts), for what is written at many resources in a row.
  unsigned getVarInt(const char* name) const;
  const char* getVarStr(const char* name) const;
  void setVar(const char* name, unsigned number, const char* text);
  void setVarInt(const char* name, unsigned number);
  unsigned getVarInt(Handle* name) const { return getVariable(name); }
  const char* getVarStr(Handle* name) const;
  void setVar(Handle* name, unsigned number, Handle* text) { setVariable(name, number, text, 1, nullptr); }
  void setVar(Handle* name, unsigned number, const char* text) { setVariable(name, number, text, 1, nullptr); }
  void setVarInt(Handle* name, unsigned number) { setVariable(name, number, static_cast<Handle*>(nullptr), 1, nullptr); }
  // A configuration pass's writes and reads: through the names and texts held (by handle), or
  // by name when held is null. The name, and the text of setVar, must be ones held may keep (see
  // QelVariable::HeldTexts); the text of setVarText is made for the call and not held.
  void setVar(QelVariable::HeldTexts* held, const char* name, unsigned number, const char* literalText) {
    if (held) setVar((*held)(name), number, (*held)(literalText));
    else setVar(name, number, literalText);
  }
  void setVarText(QelVariable::HeldTexts* held, const char* name, unsigned number, const char* text) {
    if (held) setVar((*held)(name), number, text);
    else setVar(name, number, text);
  }
  void setVarInt(QelVariable::HeldTexts* held, const char* name, unsigned number) {
    if (held) setVarInt((*held)(name), number);
    else setVarInt(name, number);
  }
  unsigned getVarInt(QelVariable::HeldTexts* held, const char* name) const {
    return held ? getVarInt((*held)(name)) : getVarInt(name);
  }
  // Variable queries: one row with 0x1011 = the resource id; unqualified, a block per variable
  // (kept by the table's filters); qualified, the cells of each asked variable the resource has.
  void queryVariables(QelDataVector::OutMsgTable* table) const;
  void queryQualifiedVariables(QelDataVector::OutMsgTable* table) const;
  // A copy of the variable (none when the resource does not hold it).
  std::optional<Variable> locateVariable(Handle* id) const;
  // Hints for a coming evaluation (nothing changes): load the head of the variable table, or its
  // cells (the head loaded already).
  void prefetchVariableTable() const { __builtin_prefetch(&iv_collOfVariables); }
  void prefetchVariableSlots() const { iv_collOfVariables.prefetchSlots(); }
  unsigned getNumberOfVariables() const;
  unsigned getNumberOfPersistentVariables() const { return iv_uNumOfPersistentVars; }
  // The persistent variables, the one made persistent last first (the order they are stored in).
  std::vector<Variable> persistentVariables() const;
  void setLastPersistentOrderForTest(uint32_t order) { iv_uLastPersistentOrder = order; }
  // `gone`: the variable was just reset (a correlation's actions then see 0).
  void variableChanged(Handle* id, QelTrigger::Correlation* corr, bool gone);
  // A correlation's new value: the relationship of a condition is told, then the actions of the
  // new state are queued (cancelling a pending opposite one) and its history message recorded.
  void correlationValueChanged(Handle* id, unsigned number, QelTrigger::Correlation* corr);
  void addVariableDependent(Handle* id, QelVariable::Dependent* d);
  void removeVariableDependent(Handle* id, QelVariable::Dependent* d);

  // Trigger links.
  TriggerLinks* locateOrAddTriggerLinks(Trigger* trigger, Handle* triggerId);
  TriggerLinks* locateTriggerLinks(Handle* triggerId) const;
  int removeTriggerLinks(TriggerLinks* entry);
  // With fDeferEvaluation a first link leaves the correlations' decisions for the resource to
  // the structure's next evaluation (QelStructure::deferLinkEvaluation).
  void linkToTrigger(Trigger* trigger, Handle* triggerId, QelConfig::Source* source, bool fDeferEvaluation = false);
  int unlinkFromTrigger(Handle* triggerId, QelConfig::Source* source);
  int unlinkFromTrigger(const char* triggerId, QelConfig::Source* source);
  void cleanupTriggerLinks();
  bool hasTriggerLinks() const { return iv_pCollOfTriggerLinks != nullptr; }

  // Requests and votes.
  QelAgent::Request* createRequest(const char* id, const char* source, unsigned orderId,
                                   unsigned priority, unsigned modifiers, unsigned timeoutDate,
                                   unsigned timeoutTime, unsigned expirationDate, unsigned expirationTime,
                                   const char* expirationTimeRef = nullptr);
  void addRequest(QelAgent::Request* r);
  void addOrReplaceRequest(QelAgent::Request* r) { addRequest(r); }
  int removeRequest(QelAgent::Request* r);
  int removeRequest(Handle* id, QelAgent::Request::Source* source);
  int removeRequest(const char* id, QelAgent::Request::Source* source);
  unsigned filterRequests(Handle* id, const regex_t* pattern, Handle* variableId, const unsigned* mask);
  void cleanupRequests();
  unsigned getNumberOfRequests() const;
  QelAgent::Request* locateRequest(Handle* id, QelAgent::Request::Source* source) const;
  void addVote(QelAgent::Request::Vote* v);
  int removeVote(QelAgent::Request::Vote* v);
  int removeVote(QelAgent::Request::Vote* v, unsigned status);
  void cleanupVotes();
  bool holdsVote(const QelAgent::Request::Vote* v) const;
  unsigned getNumberOfVotes() const;
  QelAgent::Request::Vote* findWinningVote(Handle* requestId, unsigned orderId) const;
  QelAgent::Request::Vote* findRequestWinningVote(Handle* requestId, const QelAgent::Request* ignore) const;
  void evaluateVotes(QelAgent::Request::Vote::Evaluation* e);
  void evaluateRequests(QelAgent::Request::Vote::Evaluation* e);
  void checkForRequestStatusEvaluation(QelAgent::Request::Vote* v);
  void propagateWinningVotes(QelRelationship* rel, QelResource* partner, int fRemove);
  // Passes a vote (its request's vote for the descriptor's target order) or its removal to the
  // partners of the descriptor's relationship, and with sub-relationships of those below it.
  void propagateVote(QelAgent::Request::Vote* v, int fRemove, QelAgent::Request::Propagation::Descriptor* d);

  // Winning requests of a request type (the request id text): 1 when the winner belongs to
  // this resource and was deleted / marked satisfied, else 0.
  int removeWinningRequest(const char* requestType);
  int satisfyWinningRequest(const char* requestType);
  void lockWinningRequest(const char* requestType);
  // 0 when the resource holds no lock for the type, else 1.
  int unlockWinningRequest(const char* requestType);

  // History lines (see qel_resource_history.cc).
  QelImmStr formatVariableHistory(const char* prefix, Handle* variableId, unsigned number, Handle* text) const;
  QelImmStr formatVariableHistory(const char* prefix, Handle* variableId) const;
  void recordVariableHistory(Handle* variableId);
  void recordWinningVoteHistory(const QelAgent::Request::WinningVoteDescriptor& d);
  using HistoryMsgFunc = int (*)(unsigned token, unsigned begDate, unsigned begTime, unsigned endDate,
                                 unsigned endTime, const char* footprint, const char* line, void* param);
  int forEachResourceHistoryMsg(HistoryMsgFunc fn, void* param) const;

  // Messages to the agent proxies subscribed through backward "Subscribe/<user>/<class>"
  // relationships: once per proxy and user.
  void sendMessage(Message* message, Handle* resourceId, const std::vector<QelImmStr>& strings);

  // Timer timeouts running on this resource, by timer id.
  void addTimeout(QelTimeout* timeout, Handle* timerId);
  void removeTimeout(Handle* timerId);
  QelTimeout* locateTimeout(Handle* timerId) const;
  unsigned getNumberOfTimeouts() const { return collOfTimeouts() ? static_cast<unsigned>(collOfTimeouts()->size()) : 0; }
  void cleanupTimeouts();
  void queryTimers(QelDataVector::OutMsgTable* table) const;
  void queryQualifiedTimers(QelDataVector::OutMsgTable* table) const;

  // Configuration events to the agent proxies subscribed through backward
  // "SubscribeEvent/<user>/<family mask>" relationships, here and on "QelGlobals".
  void generateCreationEvent();
  void generateDeletionEvent();
  void generateRelationshipCreationEvent(QelRelationship* rel, QelResource* supporting);
  void generateRelationshipDeletionEvent(QelRelationship* rel, QelResource* supporting);
  void generateRequestCreationEvent(QelAgent::Request* request);
  void generateRequestDeletionEvent(QelAgent::Request* request);
  void generateEvent(StructureEvent* event);
  void generateEvent(const void* source, unsigned family, unsigned nature);

  // Resource queries, one per table scope.
  void queryRelationships(QelDataVector::OutMsgTable* table);
  void queryRelationshipPartners(QelDataVector::OutMsgTable* table, DIRECTION dir, Handle* name,
                                 int fIncludingSubRels, QelRelationship* rel);
  void queryRelationshipPartners(QelDataVector::OutMsgTable* table, DIRECTION dir, const char* relId,
                                 int fIncludingSubRels);
  // Rows named by the resource's relationship-dependency variables ("%fd:" / "%bd:").
  void queryConditions(QelDataVector::OutMsgTable* table);
  void queryDependencies(QelDataVector::OutMsgTable* table) const;
  void queryVotes(QelDataVector::OutMsgTable* table) const;
  void queryVoteDetails(QelDataVector::OutMsgTable* table) const { queryVoteDetails(table, false); }
  void queryQualifiedVoteDetails(QelDataVector::OutMsgTable* table) const { queryVoteDetails(table, true); }
  void queryRequests(QelDataVector::OutMsgTable* table) const { queryRequests(table, false); }
  void queryQualifiedRequests(QelDataVector::OutMsgTable* table) const { queryRequests(table, true); }
  void queryAgents(QelDataVector::OutMsgTable* table) const;
  void queryNature(QelDataVector::OutMsgTable* table) const;
  void queryTriggers(QelDataVector::OutMsgTable* table) const;
  // The correlation status rows of every trigger linked here (a broken link has none).
  void queryCorrelationStatus(QelDataVector::OutMsgTable* table) const;
  void queryTriggerUsage(QelDataVector::OutMsgTable* table, Trigger* trigger) const;
  void queryTriggerLinks(QelDataVector::OutMsgTable* table, Trigger* trigger) const;

  // Agent links.
  QelAgent::Link* linkToAgent(QelAgent::Role* role, QelAgent* agent);
  int isLinkedWithAgent(QelAgent::Role* role, QelAgent* agent) const;
  int unlinkFromAgent(QelAgent::Role* role, QelAgent* agent);
  void unlink(QelAgent::Link* link);
  void cleanupAgentLinks();
  int isOrderSupported(QelAgent::Order* order) const;
  void sendOrder(QelAgent::Order* order);
  AgentLinks* locateAgentLinks(QelAgent::Role* role) const;

  // Relationships.
  QelRelationship* locateRelationship(DIRECTION dir, Handle* id) const { return iv_hnsRelationships[dir].locateObjectOf(id); }
  QelRelationship* locateRelationship(DIRECTION dir, const char* id) const;
  int hasRelationship(DIRECTION dir, Handle* id) const;
  void removeRelationshipFromHNS(DIRECTION dir, const char* id);
  QelRelationship* locateOrAddRelationship(DIRECTION dir, Handle* id);
  QelRelationship::Link* addRelationshipLink(DIRECTION dir, Handle* relId, Handle* partnerId,
                                             QelRelationship::Link* inverse, int fConfigUpdate,
                                             int* pfConfigUpdatedNotNew);
  int addRelationship(Handle* relId, Handle* partnerId, QelResource* partner);
  int addRelationship(const char* relId, Handle* partnerId, QelResource* partner);
  int setupRelationship(QelRelationship::Link* forward, int fNewRelationship, Handle* partnerId,
                        QelResource* partner);
  int removeRelationship(Handle* relId, Handle* partnerId, int fIncludingSubRels);
  int removeRelationship(const char* relId, Handle* partnerId, int fIncludingSubRels);
  void dumpRelationships(std::ostream& os);
  // Selection along relationships (the AddByRelationship / RemoveByRelationship instructions):
  // src holds the resources already continued from, each is visited once per selection.
  unsigned selectByRelationship(int fAdd, QelRelationship::ResourceSet& dst,
                                QelRelationship::ResourceSet& src, Handle* relId, DIRECTION dir,
                                int fIncludingSubRels, unsigned nDepth, unsigned& nNumOfBroken);
  unsigned selectByRelationship(int fAdd, QelRelationship::ResourceSet& dst,
                                QelRelationship::ResourceSet& src, const char* relId, DIRECTION dir,
                                int fIncludingSubRels, unsigned nDepth, unsigned& nNumOfBroken);
  unsigned selectByRelationship(int fAdd, QelRelationship::ResourceSet& dst,
                                QelRelationship::ResourceSet& src, QelRelationship* rel,
                                int fIncludingSubRels, unsigned nDepth, unsigned& nNumOfBroken);
  QelRelationshipHNS& relationships(DIRECTION dir) { return iv_hnsRelationships[dir]; }
  // Every relationship of a direction, sub-relationships included (each directory's
  // relationships, then its sub-directories depth first).
  std::vector<QelRelationship*> allRelationships(DIRECTION dir);

  // Relationship conditions read at this resource (a partner of an aggregating resource): the
  // condition is evaluated first when it is pending here.
  int checkCondition(QelRelationship::Condition* condition);
  void aggregateCondition(QelRelationship::Condition* condition, int& acc);

  // Binder relationships: unbindRels deletes the relationships the binder made (source
  // "CurrentDynamicBinderRels"), unbind also resets the member policy in the first group and
  // marks the resource "Unbound".
  void unbindRels();
  void unbind();
  static int resetMoveGroupPolicy(const char* relationshipId, QelResource* partner, void* resource);
  // The loop check of a relationship class over the relationship (and its sub-relationships).
  void checkForRelationshipLoops(Handle* id, DIRECTION dir, int fIncludingSubRels, QelRelationship::Class* c);
  void checkForRelationshipLoops(QelRelationship* rel, int fIncludingSubRels, QelRelationship::Class* c);
  // The relationships a class entry covers here: the one of that id and direction and, with the
  // flag, every one below it in the name space. fn(QelRelationship*) returns false to stop;
  // false when it did.
  template <class Fn>
  bool forEachRelationshipOf(Handle* id, DIRECTION dir, int fIncludingSubRels, Fn&& fn) {
    if (QelRelationship* rel = locateRelationship(dir, id); rel && !fn(rel)) return false;
    if (!fIncludingSubRels) return true;
    if (QelRelationshipHNS::Dir d = iv_hnsRelationships[dir].locateDir(id)) {
      for (QelRelationship* sub : QelRelationship::relationshipsIn(d)) {
        if (!fn(sub)) return false;
      }
    }
    return true;
  }
  // Walks over established links, requests (key order) and votes; 0 when a callback returned 0.
  int forEachRelationshipPartner(DIRECTION dir, QelRelationship::PartnerFunc fn, void* param);
  int forEachRelationshipPartner2(DIRECTION dir, QelRelationship::Partner2Func fn, void* param);
  using RequestFunc = int (*)(QelAgent::Request* request, void* param);
  using VoteFunc = int (*)(QelAgent::Request::Vote* vote, void* param);
  int forEachRequest(RequestFunc fn, void* param);
  int forEachVote(VoteFunc fn, void* param);
  // The partner of the first forward "RunsOn" link when it is established, else null.
  QelResource* runsOn();
  int hasRelationshipTo(DIRECTION dir, Handle* relId, Handle* partnerId);
  // 1 when a group on the membership chain lists the node in "resource/exclude/list".
  int hasDromaGroupExcludedNode(const char* nodeId);
  // Moves the resource's name-space entry to the new id (0 when taken or refused).
  int rename(const char* newId);
  int rename(Handle* newId) { return rename(QelImmStr::getText(newId).c_str()); }

 private:
  struct RequestKeyLess {
    bool operator()(const QelAgent::Request::Key& a, const QelAgent::Request::Key& b) const;
  };
  using CollOfVariables = QelVariableIndex;
  // One or two entries for nearly every resource that has any.
  using CollOfTriggerLinks = QelSmallMap<Handle*, TriggerLinks*, QelHandleTextLess>;
  using CollOfRequests = std::multimap<QelAgent::Request::Key, QelAgent::Request*, RequestKeyLess>;
  using CollOfVotes = std::map<uint32_t, QelAgent::Request::Vote*>;
  struct RoleLess {
    bool operator()(const QelAgent::Role* a, const QelAgent::Role* b) const;
  };
  // One or two roles for nearly every resource that has any.
  using CollOfAgentLinks = QelSmallMap<QelAgent::Role*, AgentLinks*, RoleLess>;

  void takeOverLock(QelAgent::Request::Vote* losing);
  void queryVoteDetails(QelDataVector::OutMsgTable* table, bool fQualified) const;
  void queryRequests(QelDataVector::OutMsgTable* table, bool fQualified) const;
  QelAgent::Request::Vote* winningVoteOwnedHere(const QelAgent::Request::WinningVoteDescriptor& d);
  void generateEventInDirectory(QelRelationshipHNS::Dir dir, GenerateEventContext& c);
  void removeVoteWinning(QelAgent::Request::Vote* v, unsigned status, bool fFull);
  void takeOutOfCollection(CollOfRequests::iterator it);

  static unsigned cv_uNumOfResources;
  static uint64_t cv_uLastSequence;
  static inline std::atomic<uint64_t> cv_uQueueTakenAt{0};
  const uint64_t iv_uSequence = ++cv_uLastSequence;
  uint64_t iv_uSearchMark = 0;
  static uint64_t cv_uLastLinkChange;
  uint64_t iv_uLinksChangedAt = ++cv_uLastLinkChange;
  QelImmStr iv_strId;
  // Inside the resource: a variable read reaches the table without a further load.
  CollOfVariables iv_collOfVariables;
  // Watchers of the variables (timers).
  using VariableDependents = std::multimap<Handle*, QelVariable::Dependent*, QelHandleTextLess>;
  using Timeouts = std::map<Handle*, QelTimeout*, QelHandleTextLess>;
  // What few resources ever hold, kept aside: the watchers of the variables, the votes present
  // at the resource, the requests issued for it and its timeouts. The record is made when the
  // first of them is (and kept with the resource); each collection in it is null while empty.
  struct Rare {
    VariableDependents* varDeps = nullptr;
    CollOfVotes* votes = nullptr;
    CollOfRequests* requests = nullptr;
    Timeouts* timeouts = nullptr;
  };
  std::unique_ptr<Rare> iv_pRare;
  Rare& rare() {
    if (!iv_pRare) iv_pRare = std::make_unique<Rare>();
    return *iv_pRare;
  }
  // Each collection, or null while it holds nothing.
  VariableDependents* varDeps() const { return iv_pRare ? iv_pRare->varDeps : nullptr; }
  CollOfVotes* collOfVotes() const { return iv_pRare ? iv_pRare->votes : nullptr; }
  CollOfRequests* collOfRequests() const { return iv_pRare ? iv_pRare->requests : nullptr; }
  Timeouts* collOfTimeouts() const { return iv_pRare ? iv_pRare->timeouts : nullptr; }
  CollOfAgentLinks* iv_pCollOfAgentLinks = nullptr;
  CollOfTriggerLinks* iv_pCollOfTriggerLinks = nullptr;
  // The entries of a resource with few trigger links, in id order, as the map holds them: a
  // variable change reaches them without reading the map (null past the last one, all null when
  // the map has more).
  static constexpr unsigned kInlineTriggerLinks = 2;
  TriggerLinks* iv_aTriggerLinks[kInlineTriggerLinks] = {};
  // Their triggers (null for a broken entry), kept with them, so a change goes to the trigger
  // without loading each entry.
  Trigger* iv_aLinkedTriggers[kInlineTriggerLinks] = {};
  void copyTriggerLinks();
  uint32_t iv_uLastPersistentOrder = 0;  // the order the latest persistent variable was given
  unsigned iv_uNumOfPersistentVars = 0;
  uint32_t iv_uBindPlace = 0;
  void makePersistent(uint32_t at);
  QelRelationshipHNS iv_hnsRelationships[2];
};

// A resource variable as read out of the resource: its name and a copy of its cell (the
// resource keeps no record of it; a later change of the variable does not show here).
class QelResource::Variable {
 public:
  Variable(Handle* id, const QelVariableCell& cell) : iv_hId(id), iv_cell(cell) {}
  Handle* getId() const { return iv_hId; }
  unsigned getNumber() const { return iv_cell.number; }
  Handle* getText() const { return iv_cell.text; }
  bool isPersistent() const { return iv_cell.mark != 0; }
  uint32_t getPersistentOrder() const { return iv_cell.mark; }
  // 0x2020 number, 0x2031 text, 0x2040 persistent mark, each qualified by the variable id.
  void query(QelDataVector::OutMsgTable* table) const;

 private:
  Handle* iv_hId;
  QelVariableCell iv_cell;
};

// A resource trigger: watches the variables of the resources attached to it; queues its link
// action (index 1) for a resource when it is attached and its unlink action (index 0) when it
// is detached.
struct QelTriggerDescriptor {
  void* hSource;
  uint32_t fWasUpdated;
  void* hId;
  void* hDescription;
  void* hActionId[2];
};

// Persistent in its own store (slot 12, before the resources).
class QelResource::Trigger : public QelTrigger,
                             public QelConfig::Object,
                             public QelTrigger::Action::Owner,
                             public QelPersistentInstance<QelResource::Trigger> {
 public:
  static constexpr int STORE_SLOT = 12;
  using PersistentDescriptor = QelTriggerDescriptor;
  class Correlation;
  class Factory : public QelConfig::Object::Factory {
   public:
    Factory() : QelConfig::Object::Factory("Trigger") {}
    void deleteConfigObject(QelConfig::Object* o) override { delete o; }
    // Rebuilds a saved trigger (its actions found among the global procedures) and registers it.
    static Trigger* restoreObject(const PersistentDescriptor* d);
  };
  static Factory cv_factory;

  Trigger(Handle* id, Handle* description);
  explicit Trigger(const PersistentDescriptor* d);
  void setupPersistentDescriptor(PersistentDescriptor* d) const;
  ~Trigger() override;
  // Updates the correlation of that id (configuration update, state model, rank) or creates
  // one whose variable is the correlation id; a new one is queued for global evaluation.
  Correlation* createCorrelation(Handle* id, unsigned stateModel, unsigned rank);
  Correlation* createCorrelation(const char* id, unsigned stateModel, unsigned rank);
  // A resource joins: required triggers linked, correlations queued for it, set-up action
  // queued (not while restoring). Leaving: the reverse, with the clean-up action.
  // With fDeferEvaluation the correlations are not queued: the caller has them decide later
  // (addForEvaluation). True when the resource was not attached yet.
  bool addResource(QelResource* r, bool fDeferEvaluation = false);
  void removeResource(QelResource* r);
  bool isAttached(QelResource* r) const { return iv_collOfResources.count(r) != 0; }
  unsigned getNumberOfResources() const { return static_cast<unsigned>(iv_collOfResources.size()); }
  void linkToResource(QelResource* r, QelConfig::Source* source) override;
  void unlinkFromResource(QelResource* r, QelConfig::Source* source) override;
  void resetVariables(QelTrigger::Correlation* c) override;
  void evaluateGlobally(QelTrigger::Correlation* c) override;
  void linkRequiredTrigger(QelTrigger* required, QelTrigger::Correlation* c) override;
  void unlinkRequiredTrigger(QelTrigger* required, QelTrigger::Correlation* c) override;
  // Dependents of the trigger (trigger-link entries under the resource id, correlations that
  // require it under the correlation id).
  void addDependency(Handle* id, QelDependentOn<QelTrigger>* d) { iv_triDependencies.emplace(id, d); }
  void removeDependency(Handle* id, QelDependentOn<QelTrigger>* d);
  using QelTrigger::addDependency;
  using QelTrigger::removeDependency;
  void getConfigObjectId(IString& out) const override { out = QelImmStr::getText(getId().getHandle()); }
  QelConfig::Object::Factory* getConfigObjectFactory() const override { return &cv_factory; }
  void handlePersistentUpdate() override { QelPersistentInstance<Trigger>::handlePersistentUpdate(); }
  void setDefaultConfigState() override;
  void getActionOwnerId(IString& out) const override { out = QelImmStr::getText(getId().getHandle()); }

 private:
  struct ByIdText {
    bool operator()(const QelResource* a, const QelResource* b) const {
      return QelHandleTextLess()(a->getId().getHandle(), b->getId().getHandle()) ||
             (!QelHandleTextLess()(b->getId().getHandle(), a->getId().getHandle()) && a < b);
    }
  };
  // The attached resources in id order, copied from the set when it changed since the last walk:
  // each walk over all of them takes a copy of the array instead of stepping through the tree.
  const std::vector<QelResource*>& resourcesInOrder() const;
  // A node for each resource linked to the trigger (tens of thousands in a large cluster): blocks
  // of the structure part's pools.
  std::multimap<Handle*, QelDependentOn<QelTrigger>*, QelHandleTextLess,
                QelPoolNodeAlloc<std::pair<Handle* const, QelDependentOn<QelTrigger>*>, QelPart::Structure>>
      iv_triDependencies;
  std::set<QelResource*, ByIdText, QelPoolNodeAlloc<QelResource*, QelPart::Structure>> iv_collOfResources;
  mutable std::vector<QelResource*> iv_resourcesInOrder;
  mutable bool iv_fResourcesInOrder = true;
};

// One resource's link to one trigger id: explicit links (one per configuration source) and
// implicit links (required by something linked to the resource). The resource is attached to the
// trigger while the usage is above 0; the entry exists only while it is. Entries and their
// explicit links (one of each for nearly every resource of a large cluster) are blocks of the
// structure part's pools.
class QelResource::TriggerLinks : public QelDependentOn<QelTrigger>,
                                  public QelGlobClassPool<QelPart::Structure, QelResource::TriggerLinks, 256>::Element {
 public:
  struct ExplicitLinkDescriptor {
    void* hSource;
    uint32_t fWasUpdated;
    void* hTriggerId;
    void* hResourceId;
  };
  // Persistent in its own store (slot 26, after the resources and the triggers).
  class ExplicitLink : public QelConfig::Object,
                       public QelPersistentInstance<ExplicitLink>,
                       public QelGlobClassPool<QelPart::Structure, ExplicitLink, 256>::Element {
   public:
    static constexpr int STORE_SLOT = 26;
    using PersistentDescriptor = ExplicitLinkDescriptor;
    class Factory : public QelConfig::Object::Factory {
     public:
      Factory() : QelConfig::Object::Factory("TriggerLink") {}
      void deleteConfigObject(QelConfig::Object* o) override { delete o; }
      // Rebuilds a saved link on its resource's entry; null when the resource or the source is
      // not there.
      static ExplicitLink* restoreObject(const PersistentDescriptor* d);
    };
    static Factory cv_factory;
    ExplicitLink(QelConfig::Source* source, TriggerLinks* entry) : QelConfig::Object(source), iv_pTriggerLinks(entry) {}
    ~ExplicitLink() override;
    void getConfigObjectId(IString& out) const override;
    QelConfig::Object::Factory* getConfigObjectFactory() const override { return &cv_factory; }
    void handlePersistentUpdate() override { QelPersistentInstance<ExplicitLink>::handlePersistentUpdate(); }
    void setupPersistentDescriptor(PersistentDescriptor* d) const;
    TriggerLinks* iv_pTriggerLinks;
  };

  TriggerLinks(Trigger* trigger, QelResource* resource, Handle* triggerId);
  virtual ~TriggerLinks();
  void addLink(QelConfig::Source* source, bool fDeferEvaluation = false);
  // The deferred decisions of the trigger's correlations for the resource, with its variables as
  // they are now; from here on its changes reach the trigger again. What the guards decide is
  // shared with the other links decided in the same batch.
  void evaluateDeferred(QelTrigger::LinkDecisions& decisions);
  bool isEvaluationDeferred() const { return iv_fEvaluationDeferred; }
  // A restored explicit link: one of the same source is replaced, the entry surviving meanwhile.
  void addOrReplaceExplicitLink(ExplicitLink* link);
  int removeLink(QelConfig::Source* source);
  void removeLink(ExplicitLink* link);
  void cleanupExplicitLinks();
  void breakDependency(QelTrigger* trigger) override;
  void restoreDependency(QelTrigger* trigger) override;
  void variableChanged(QelVariable::ChangeDescriptor* change);
  unsigned getImplicitUsage() const { return iv_uImplicitUsage; }
  unsigned getExplicitUsage() const { return static_cast<unsigned>(iv_collOfExplicitLinks.size()); }
  unsigned getUsage() const { return getImplicitUsage() + getExplicitUsage(); }
  bool isBroken() const { return iv_pTrigger == nullptr; }
  Trigger* getTrigger() const { return iv_pTrigger; }
  QelResource* getResource() const { return iv_pResource; }
  const QelImmStr& getTriggerId() const { return iv_strTriggerId; }
  // A block per explicit link, in source order: 0x11011 = the source id.
  void queryExplicitLinks(QelDataVector::OutMsgTable* table) const;

 private:
  struct SourceLess {
    bool operator()(const QelConfig::Source* a, const QelConfig::Source* b) const {
      return QelHandleTextLess()(a->getId().getHandle(), b->getId().getHandle());
    }
  };
  // A link is keyed by its source, which it keeps while it is in the entry.
  struct SourceOf {
    QelConfig::Source* operator()(const ExplicitLink* l) const { return l->getConfigSource(); }
  };
  void deleteWhenUnused();
  Trigger* iv_pTrigger;
  QelResource* iv_pResource;
  QelImmStr iv_strTriggerId;
  unsigned iv_uImplicitUsage = 0;
  // One link for nearly every entry: held in the entry's word.
  QelSmallPtrSet<ExplicitLink, SourceOf, SourceLess, QelPart::Structure> iv_collOfExplicitLinks;
  bool iv_fDeleting = false;
  // Attached, the correlations' decisions waiting (at that place of the structure's list): the
  // resource's changes are not told to the trigger meanwhile.
  bool iv_fEvaluationDeferred = false;
  unsigned iv_uDeferredAt = 0;
  void forgetDeferred();
};

// The links of agents under one role to one resource, in the order they were added.
class QelResource::AgentLinks {
 public:
  // The links in one word: the one link itself (a role that is not shared has at most one agent,
  // and most shared ones one too), or, tagged in bit 0, a vector apart holding two or more.
  class Links {
   public:
    Links() = default;
    Links(const Links&) = delete;
    Links& operator=(const Links&) = delete;
    ~Links() { delete more(); }
    bool empty() const { return iv_pWord == nullptr; }
    std::size_t size() const { return more() ? more()->size() : iv_pWord ? 1 : 0; }
    QelAgent::Link* const* begin() const { return more() ? more()->data() : &iv_pWord; }
    QelAgent::Link* const* end() const { return more() ? more()->data() + more()->size() : &iv_pWord + (iv_pWord ? 1 : 0); }
    QelAgent::Link* front() const { return *begin(); }
    void push_back(QelAgent::Link* link);
    // Takes the link out, the others keeping their order (false when it is not there).
    bool erase(QelAgent::Link* link);

   private:
    std::vector<QelAgent::Link*>* more() const {
      const auto word = reinterpret_cast<std::uintptr_t>(iv_pWord);
      return word & 1 ? reinterpret_cast<std::vector<QelAgent::Link*>*>(word & ~std::uintptr_t(1)) : nullptr;
    }
    QelAgent::Link* iv_pWord = nullptr;
  };

  AgentLinks(QelAgent::Role* role, QelResource* resource) : iv_pRole(role), iv_pResource(resource) {}
  ~AgentLinks();
  QelAgent::Role* getRole() const { return iv_pRole; }
  bool isEmpty() const { return iv_collOfAgentLinks.empty(); }
  const Links& getLinks() const { return iv_collOfAgentLinks; }
  QelAgent::Link* link(QelAgent* agent);
  int hasLink(QelAgent* agent) const;
  int unlink(QelAgent* agent);
  int unlink(QelAgent::Link* link);
  void cleanupAgentLinks(int fDisconnect);
  void sendOrder(QelAgent::Order* order);

 private:
  QelAgent::Role* iv_pRole;
  QelResource* iv_pResource;
  Links iv_collOfAgentLinks;
};

// A request placed on a resource: its notifications, its timeout, its status evaluation and its
// persistence (store slot 30).
class QelResource::Request : public QelAgent::Request,
                             public QelPersistentInstance<QelResource::Request>,
                             public QelGlobClassPool<QelPart::Structure, QelResource::Request, 128>::Element {
 public:
  static constexpr int STORE_SLOT = 30;
  struct PersistentDescriptor {
    struct Variable {
      void* hId;
      uint32_t uNumber;
      void* hText;
    };
    void* hRequestId;
    void* hSourceId;
    uint32_t uGIdLO, uGIdHI, uStatus, uOrderId, uPriority;
    void* hResourceId;
    uint32_t uModifiers, uCreationDate, uCreationTime, uTimeoutDate, uTimeoutTime, uExpiredDate, uExpiredTime;
    void* hExpiredTimeRefId;
    QelPersistentDescriptorSection<Variable, 4> variablesSection;
  };
  class Factory : public QelAgent::Request::Factory {
   public:
    // Rebuilds a saved request and places it on its resource again; null when the resource or
    // the request id is not there.
    static Request* restoreObject(const PersistentDescriptor* d);
  };
  static Factory cv_factory;

  Request(Handle* id, Source* source, unsigned orderId, unsigned priority, QelResource* resource,
          unsigned modifiers, unsigned timeoutDate, unsigned timeoutTime, unsigned expirationDate,
          unsigned expirationTime);
  Request(unsigned orderId, QelAgent::Request* losing, QelResource* resource);
  Request(const Saved& saved, QelResource* resource);
  ~Request() override;
  QelAgent::Request::Factory* getFactory() override { return &cv_factory; }
  void processTimeout() override;
  void evaluateStatus() override;
  // Takes the pending timeout off the structure and clears it.
  void resetTimeout();
  // Sends the notification message on the request's resource (and on "QelGlobals").
  void sendNotifyMessage(Handle* messageId);
  void sendNotifyMessage(const char* messageId);
  void setupPersistentDescriptor(PersistentDescriptor* d) const;
  void handlePersistentUpdate() { QelPersistentInstance<Request>::handlePersistentUpdate(); }
  static unsigned getNumOfTestRequests() { return cv_uNumOfTestRequests; }

 private:
  static unsigned cv_uNumOfTestRequests;
};

// The queue's membership test reads the resource's sequence: inline here, where it is known.
inline bool QelResourceQueue::contains(const QelResource* r) const {
  return r && containsSequence(r->getSequence());
}
