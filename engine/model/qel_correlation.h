// QelTrigger::Correlation: an expression over resource variables (its operator tree) whose value
// is kept as a variable of every resource the correlation applies to. A correlation is queued
// for single resources (local evaluation) or for all of them (global evaluation) on the
// structure's rank lists; evaluating it stores the value through QelResource::setVariable, whose
// change runs the correlation's actions and history.
// Operators: the compound operator (a left-to-right list joined by AND/OR, each maybe negated;
// numeric lists accumulate), and the local operator (two variables of the evaluated resource, or
// one and a constant). Operators naming other resources come with the resource triggers'
// correlations.
// Threads: engine-lock thread only.
// Invariants: while queued globally the per-resource set is empty; a resource is in the set at
// most once and the correlation is on the structure's list of its rank while the set is not
// empty; the broken counters count the missing required triggers / operand resources.
#pragma once

#include <atomic>
#include <climits>
#include <set>
#include <vector>

#include "engine/base/qel_dependencies.h"
#include "engine/model/qel_resource_queue.h"
#include "engine/model/qel_trigger.h"
#include "engine/model/qel_resource.h"
#include "engine/store/qel_persistent_section.h"

// The saved form of a correlation: ids as persistent handles, the operator tree in prefix order
// (a nested list opens with its attribute and empty operands and closes with 0xFFFFFFFF; resource
// ids only for operators naming resources) and the required trigger ids. The last two words are
// those of relationship correlations (null and 0 for others).
struct QelCorrelationDescriptor {
  struct Operator {
    uint32_t uAttr;
    void* hLsVarId;
    void* hRsVarId;
    uint32_t uRsConst;
    void* hLsResId;
    void* hRsResId;
  };
  struct TriggerId {
    void* hId;
  };
  void* hId;
  uint32_t uStateModel;
  void* hVariableId;
  void* hActionId[2];
  uint32_t uEvaluationRank;
  void* hHistoryMsgId[3];
  QelPersistentDescriptorSection<Operator, 4> operatorSection;
  QelPersistentDescriptorSection<TriggerId, 4> requiredTriggersSection;
  void* hRelationshipId;
  uint32_t uRelationshipDir;
};

class QelTrigger::Correlation : public QelTrigger::Action::Owner,
                                public QelDependentOn<QelTrigger>,
                                public QelVariable::Dependent {
 public:
  using Handle = QelImmStr::Handle;
  enum StateModel { twoStateCorrelation = 0, threeStateCorrelation = 1, numericCorrelation = 2 };
  class Operator;
  class CompoundOperator;
  class LocalOperator;
  class GlobalOperator;
  class Factory {
   public:
    virtual ~Factory() = default;
    virtual void deleteCorrelation(Correlation* c) = 0;
  };

  // The state model and rank of a saved correlation: numbers no engine writes read as two-state
  // and the last rank.
  static StateModel savedStateModel(unsigned saved) {
    return saved <= numericCorrelation ? StateModel(saved) : twoStateCorrelation;
  }
  static unsigned savedRank(unsigned saved) { return saved < 16 ? saved : 15; }

  // prefix: the variable id is prefix + correlation id; null: the correlation id itself.
  Correlation(QelTrigger* trigger, Handle* id, const char* prefix, StateModel model, unsigned rank);
  ~Correlation() override;
  Correlation(const Correlation&) = delete;
  Correlation& operator=(const Correlation&) = delete;

  Handle* getId() const { return iv_strId.getHandle(); }
  QelTrigger* getTrigger() const { return iv_pTrigger; }
  Handle* getVariable() const { return iv_strVariable.getHandle(); }
  StateModel getStateModel() const { return iv_stateModel; }
  void setStateModel(StateModel m) { iv_stateModel = m; }
  unsigned getEvaluationRank() const { return iv_uEvaluationRank; }
  void setEvaluationRank(unsigned rank);
  CompoundOperator& getCompoundOperator() { return *iv_pCompoundOperator; }
  unsigned getNumOfBrokenVarDependencies() const { return iv_uNumOfBrokenVarDependencies; }
  void countBrokenDependencies(int delta) { iv_uNumOfBrokenVarDependencies += unsigned(delta); }
  void getActionOwnerId(IString& out) const override { out = QelImmStr::getText(getId()); }

  // History messages by value (slot = index for two-state, index + 1 otherwise).
  void setHistoryMsg(int index, Handle* message);
  void setHistoryMsg(int index, const char* message);
  void resetHistoryMsg(int index) { setHistoryMsg(index, static_cast<Handle*>(nullptr)); }
  Handle* getHistoryMsg(unsigned value) const { return value < 3 ? iv_strHistoryMsg[value].getHandle() : nullptr; }

  // Operators (the flat form of the definitions: attribute, left and right variable, constant).
  Operator* addLocalOperator(unsigned attr, Handle* lsVar, Handle* rsVar, unsigned rsConst,
                             CompoundOperator* compound = nullptr);
  CompoundOperator* addCompoundOperator(unsigned attr, CompoundOperator* compound = nullptr);
  // Sides naming a resource ("variable@resource"): a missing resource is held by its id and
  // counted as a broken variable dependency.
  Operator* addGlobalOperator(unsigned attr, Handle* lsVar, Handle* rsVar, unsigned rsConst, QelResource* lsResource,
                              QelResource* rsResource, Handle* lsResourceId, Handle* rsResourceId,
                              CompoundOperator* compound = nullptr);
  // The text form of one operator record. Without operands (and not opSet) a nested list is
  // opened and returned; otherwise the operator is added and the list it went into returned.
  CompoundOperator* addOperator(unsigned attr, const char* lhs, const char* rhs, unsigned rsConst,
                                CompoundOperator* compound = nullptr);
  // The close record (attribute 0xFFFFFFFF) of the flat form: the enclosing list, or the
  // outermost one unchanged when there is nothing left to close.
  CompoundOperator* closeCompoundOperator(CompoundOperator* current);
  static constexpr unsigned cuCloseMark = 0xFFFFFFFFu;
  void buildExpression(IString& out) const;

  // Evaluation queues.
  void addForEvaluation(QelResource* r);
  int removeFromEvaluation(QelResource* r, int fDeleted);
  bool isEvaluationPending(QelResource* r) const { return iv_fAddedForGlobalEvaluation || iv_collForEvaluation.contains(r); }
  bool addedForGlobalEvaluation() const { return iv_fAddedForGlobalEvaluation; }
  void setAddedForGlobalEvaluation(int on) {
    if (iv_fAddedForGlobalEvaluation && !on) QelResource::noteCorrelationQueueTaken();
    iv_fAddedForGlobalEvaluation = on != 0;
  }
  void resetEvaluation() {
    if (!iv_collForEvaluation.empty()) QelResource::noteCorrelationQueueTaken();
    iv_collForEvaluation.clear();
  }
  unsigned getNumberOfPendingResources() const { return static_cast<unsigned>(iv_collForEvaluation.size()); }
  bool isQueuedFor(const QelResource* r) const { return iv_collForEvaluation.contains(r); }
  const QelResourceQueue& pendingResources() const { return iv_collForEvaluation; }
  // Its place among all correlations, by creation: the order of a rank's list and its turn in
  // the drain of the rank.
  uint64_t getCreation() const { return iv_uCreation; }
  // The global evaluation, through the trigger (the queued resources are evaluated one by one
  // by the structure's drain of the rank).
  void evaluate();
  virtual void evaluate(QelResource* r);
  virtual void resetVariables(QelResource* r);
  virtual void resourceDeleted(QelResource*) {}
  virtual int isRelationshipCondition() const { return 0; }
  virtual int isEvaluationRequired(QelResource* r) = 0;
  // Whether an evaluation at the resource now would leave its value false and absent, as it is:
  // a two-state correlation evaluated by its operators alone, whose outer list is joined by AND
  // throughout and has an operator comparing variables of the resource that is false there, and
  // whose variable is absent there and named by no procedure (nothing but the correlation
  // writes it). Such a pair is spared the queue (the link to its trigger and the changes of
  // what it reads do not queue it); a change of what that operator reads is told to the
  // correlation, which decides again.
  // This tests the variable's absence; guardFalse tests the guards.
  bool staysFalseAt(QelResource* r) const { return !r->holdsVariableOf(iv_hGuardedVariable); }
  // The variable staysFalseAt reads.
  Handle* guardedVariable() const { return iv_hGuardedVariable; }
  // Whether one of its guards (the steps of the outer list that compare variables of the
  // resource, all joined by AND) is false at the resource: current once the trigger refreshed
  // its guards (QelTrigger::refreshGuards).
  bool guardFalse(QelTrigger::GuardValues& guards) const {
    if (iv_uGuards == 0 || iv_stateModel != twoStateCorrelation || iv_uNumOfBrokenVarDependencies) return false;
    for (unsigned i = 0; i < iv_uGuards; ++i) {
      if (!guards.holds(iv_aGuards[i])) return true;
    }
    return false;
  }
  void decideGuard();
  // The pairs spared since its rank's last drain: the drain of the rank that would run them (0:
  // none) and the highest sequence among their resources (the structure's).
  uint64_t getSparedDrain() const { return iv_uSparedDrain; }
  uint64_t getSparedHigh() const { return iv_uSparedHigh; }
  void noteSpared(uint64_t drain, uint64_t sequence) {
    if (iv_uSparedDrain != drain) {
      iv_uSparedDrain = drain;
      iv_uSparedHigh = sequence;
    } else if (sequence > iv_uSparedHigh) {
      iv_uSparedHigh = sequence;
    }
  }
  void clearSpared() { iv_uSparedDrain = 0; }
  virtual Factory* getCorrelationFactory() = 0;

  // Required triggers: linked to every resource the correlation applies to.
  void addRequiredTrigger(Handle* id);
  void addRequiredTrigger(const char* id);
  void linkRequiredTriggers(QelResource* r);
  void unlinkRequiredTriggers(QelResource* r);
  void cleanupRequiredTriggers();
  unsigned getNumOfBrokenTriDependencies() const { return iv_uNumOfBrokenTriDependencies; }
  const std::set<Handle*>& getRequiredTriggerIds() const { return iv_collOfRequiredTriggerIds; }
  void queryRequiredTriggersStatus(QelDataVector::OutMsgTable* table) const;
  void breakDependency(QelTrigger* t) override;
  void restoreDependency(QelTrigger* t) override;
  // A resource named by an operand goes away / is defined again.
  void breakDependency(QelResource* r) override;
  void restoreDependency(QelResource* r) override;
  using QelTrigger::Action::Owner::breakDependency;
  using QelTrigger::Action::Owner::restoreDependency;
  // Releases operator dependencies and required triggers; fDeleteOperators empties the tree.
  void cleanup(int fDeleteOperators);
  // The default state of a correlation declared again by a configuration: operators deleted,
  // queued globally, rank 0, actions and history messages reset.
  void resetConfigState();

  // A variable read by an operator changed on a resource.
  void variableChanged(QelVariable::ChangeDescriptor* change) override;
  // Whether a change at the resource may queue it: not broken, not queued already (nor
  // globally). Otherwise the test of whether it applies to the resource (for a relationship's
  // correlations a search of its links) is spared.
  bool awaitsChangeAt(const QelResource* r) const {
    return iv_uNumOfBrokenVarDependencies == 0 && !iv_fAddedForGlobalEvaluation && !isQueuedFor(r);
  }

  static int getNumericEvaluationInitialValue(unsigned op);

  // The saved form (ids as persistent handles, operators in the flat form, required trigger
  // ids). Restoring assigns the saved actions (a missing procedure leaves a broken slot) and
  // rebuilds operators and required triggers.
  void setupPersistentDescriptor(QelCorrelationDescriptor* d) const;
  void restoreFromDescriptor(const QelCorrelationDescriptor* d);
  // Adds the operator of one saved record (or opens / closes a nested list); the current list
  // after it.
  CompoundOperator* addOperatorRecord(const QelCorrelationDescriptor::Operator& o, CompoundOperator* current);

 private:
  QelImmStr iv_strId;
  QelTrigger* iv_pTrigger;
  QelImmStr iv_strVariable;
  StateModel iv_stateModel;
  unsigned iv_uEvaluationRank;
  // Taken in creation order.
  QelResourceQueue iv_collForEvaluation;
  CompoundOperator* iv_pCompoundOperator;
  QelImmStr iv_strHistoryMsg[3];
  std::set<QelTrigger*> iv_collOfRequiredTriggers;
  std::set<Handle*> iv_collOfRequiredTriggerIds;
  bool iv_fAddedForGlobalEvaluation = false;
  uint64_t iv_uCreation;
  unsigned iv_uNumOfBrokenTriDependencies = 0;
  unsigned iv_uNumOfBrokenVarDependencies = 0;
  uint64_t iv_uSparedDrain = 0;
  uint64_t iv_uSparedHigh = 0;

 protected:
  // Evaluated by its operators alone (evaluate(QelResource*) not overridden): set by the kinds
  // whose pairs may be spared.
  bool iv_fOperatorsOnly = false;

 private:
  // The trigger's guards the first steps of the outer list that compare variables of the
  // resource are, the last step in their place when there are more (none when the list has an
  // OR, or the variable may not be spared); the variable's key. More than a few cost more to
  // work out at each change than they spare.
  static constexpr unsigned kGuards = 4;
  unsigned iv_uGuards = 0;
  int iv_aGuards[kGuards] = {};
  Handle* iv_hGuardedVariable = nullptr;

  // The operator tree as a flat list in evaluation order, for a tree of compound and local
  // operators only (one naming other resources, or of a derived kind, keeps the tree's own
  // evaluation): the same operators read the same variables in the same order, without a virtual
  // call per operator or a dictionary test per variable read. A compound step's operators follow
  // it up to its `end` (the index after them), so a skipped one is one jump. Made again after any
  // operator of any tree was added, removed or changed (Operator::editCount), and when the
  // variables' dictionary is another one.
  using Step = QelTrigger::ProgramStep;
  std::vector<Step> iv_program;
  uint64_t iv_uProgramEdits = 0;  // Operator::editCount() when made; 0: never made
  QelImmStr::Dictionary* iv_pProgramDictionary = nullptr;
  bool iv_fProgramUsable = false;
  // Whether the flat list stands for the tree (making it again when it is out of date).
  inline bool programReady();
  bool makeProgram();
  static bool appendSteps(const CompoundOperator& list, std::vector<Step>& program);
  // A key read as is: none, or the variables' dictionary's own handle (what a read looks up by).
  static bool readAsIs(Handle* h) {
    QelImmStr::Dictionary* d = QelVariable::dictionary();
    return !h || !d || QelImmStr::getDictionary(h) == d;
  }
  int runCondition(unsigned from, unsigned to, QelResource* r) const;
  void runNumeric(unsigned compound, int& acc, QelResource* r) const;
  void runNumericList(unsigned from, unsigned to, int& acc, QelResource* r) const;
};

class QelTrigger::Correlation::Operator {
 public:
  // Attribute word: bit 0 AND (else OR), bit 1 NOT, bits 8 and up the operation.
  enum Relation { relOR = 0, relAND = 1, relNOT = 2 };
  enum Operation {
    opElement = 0, opLesser = 1, opLesserEquals = 2, opEquals = 3, opGreaterEquals = 4, opGreater = 5,
    opInvalidBoolean = 6, opNumeric = 0x100, opPlus = 0x100, opMinus = 0x101, opTimes = 0x102,
    opDivide = 0x103, opMax = 0x104, opMin = 0x105, opUnion = 0x106, opIntersect = 0x107, opSet = 0x108,
    opInvalidNumeric = 0x109
  };
  class Factory {
   public:
    virtual ~Factory() = default;
    virtual void deleteOperator(Operator* o) { delete o; }
  };

  explicit Operator(unsigned attr) : iv_uAttr(attr) {}
  virtual ~Operator() = default;
  Operator(const Operator&) = delete;
  Operator& operator=(const Operator&) = delete;
  virtual Factory* getFactory() = 0;
  virtual int evaluate(QelResource* r, Correlation* c) = 0;
  virtual void evaluate(QelResource* r, Correlation* c, int& acc) = 0;
  virtual void setupDependencies(Correlation*) {}
  virtual void cleanupDependencies(Correlation*) {}
  virtual void breakDependency(Correlation*, QelResource*) {}
  virtual void restoreDependency(Correlation*, QelResource*) {}
  virtual void buildExpression(IString& out) const = 0;

  unsigned getAttr() const { return iv_uAttr; }
  bool hasOrRelation() const { return (iv_uAttr & relAND) == 0; }
  bool hasAndRelation() const { return (iv_uAttr & relAND) != 0; }
  bool hasNotRelation() const { return (iv_uAttr & relNOT) != 0; }
  unsigned getOperation() const { return iv_uAttr >> 8; }
  void setOperation(unsigned op) {
    iv_uAttr = (op << 8) | (iv_uAttr & 0xFF);
    noteEdit();
  }
  // Counts every addition, removal and change of an operator in any tree (from 1), so what is
  // derived from a tree is current while the count is the one it was derived at.
  static uint64_t editCount() { return cv_uEdits.load(std::memory_order_relaxed); }
  static void noteEdit() { cv_uEdits.fetch_add(1, std::memory_order_relaxed); }
  const char* getMnemonic() const;

 private:
  unsigned iv_uAttr;
  static inline std::atomic<uint64_t> cv_uEdits{1};
};

class QelTrigger::Correlation::CompoundOperator : public Operator {
 public:
  CompoundOperator(unsigned attr, CompoundOperator* outer) : Operator(attr), iv_pOuter(outer) {}
  ~CompoundOperator() override { deleteOperators(); }
  static Factory cv_factory;
  Factory* getFactory() override { return &cv_factory; }
  void addOperator(Operator* o) {
    iv_collOfOperators.push_back(o);
    noteEdit();
  }
  void deleteOperators();
  bool isEmpty() const { return iv_collOfOperators.empty(); }
  const std::vector<Operator*>& getOperators() const { return iv_collOfOperators; }
  CompoundOperator* getOuterCompoundOperator() const { return iv_pOuter; }
  int getInitialValue() const { return getNumericEvaluationInitialValue(getOperation()); }
  int evaluate(QelResource* r, Correlation* c) override;
  void evaluate(QelResource* r, Correlation* c, int& acc) override;
  void setupDependencies(Correlation* c) override;
  void cleanupDependencies(Correlation* c) override;
  void breakDependency(Correlation* c, QelResource* r) override;
  void restoreDependency(Correlation* c, QelResource* r) override;
  void buildExpression(IString& out) const override;

 private:
  std::vector<Operator*> iv_collOfOperators;
  CompoundOperator* iv_pOuter;
};

class QelTrigger::Correlation::LocalOperator : public Operator {
 public:
  LocalOperator(unsigned attr, Handle* lsVar, Handle* rsVar, unsigned rsConst)
      : Operator(attr), iv_strLsVar(lsVar), iv_strRsVar(rsVar), iv_uRsConst(rsConst) {}
  static Factory cv_factory;
  Factory* getFactory() override { return &cv_factory; }
  int evaluate(QelResource* r, Correlation* c) override;
  void evaluate(QelResource* r, Correlation* c, int& acc) override;
  void setupDependencies(Correlation* c) override;
  void cleanupDependencies(Correlation* c) override;
  void buildExpression(IString& out) const override;
  Handle* getLsVar() const { return iv_strLsVar.getHandle(); }
  Handle* getRsVar() const { return iv_strRsVar.getHandle(); }
  unsigned getRsConst() const { return iv_uRsConst; }
  // The boolean value of an operation on L and R, and its numeric effect on an accumulator
  // (signed 32-bit, wrapping; a division by 0 gives 0x7FFFFFFF and never faults).
  static int compare(unsigned op, int l, int r) {
    switch (op) {
      case opElement: return r != 0 ? ((unsigned(l) & unsigned(r)) != 0) : (l == 0);
      case opLesser: return l < r;
      case opLesserEquals: return l <= r;
      case opEquals: return l == r;
      case opGreaterEquals: return l >= r;
      case opGreater: return l > r;
      default: return 0;
    }
  }
  static void accumulate(unsigned op, int& acc, int l, int r);
  // A compound operator's effect of its operators' value `inner` on the accumulator.
  static void combine(unsigned op, int& acc, int inner);

 protected:
  // The right constant: "0x" and lower-case hex digits, "NULL" for 0.
  void appendConstant(IString& out) const;

 private:
  QelImmStr iv_strLsVar;
  QelImmStr iv_strRsVar;
  unsigned iv_uRsConst;
};

// An operator whose sides may name resources: each side reads its variable on its own resource
// when it names one, on the evaluated resource otherwise. It watches the named resources itself
// and turns a change there into a global evaluation of its correlation (every resource of the
// trigger reads it), and a named resource's deletion into the correlation's broken dependency.
class QelTrigger::Correlation::GlobalOperator : public LocalOperator, public QelVariable::Dependent {
 public:
  GlobalOperator(unsigned attr, Handle* lsVar, Handle* rsVar, unsigned rsConst, QelResource* lsResource,
                 QelResource* rsResource, Handle* lsResourceId, Handle* rsResourceId)
      : LocalOperator(attr, lsVar, rsVar, rsConst),
        iv_pLsResource(lsResource),
        iv_pRsResource(rsResource),
        iv_strLsResourceId(lsResourceId),
        iv_strRsResourceId(rsResourceId) {}
  static Factory cv_factory;
  Factory* getFactory() override { return &cv_factory; }
  int evaluate(QelResource* r, Correlation* c) override;
  void evaluate(QelResource* r, Correlation* c, int& acc) override;
  void setupDependencies(Correlation* c) override;
  void cleanupDependencies(Correlation* c) override;
  void breakDependency(Correlation* c, QelResource* r) override;
  void restoreDependency(Correlation* c, QelResource* r) override;
  void buildExpression(IString& out) const override;
  QelResource* getLsResource() const { return iv_pLsResource; }
  QelResource* getRsResource() const { return iv_pRsResource; }
  // The id of a side's resource: the resource's when it exists, the missing id otherwise.
  Handle* getLsResourceId() const;
  Handle* getRsResourceId() const;
  // From a named resource.
  void variableChanged(QelVariable::ChangeDescriptor* change) override;
  void breakDependency(QelResource* r) override;
  // A named resource defined again reaches the operator through its correlation
  // (restoreDependency(c, r)); the operator itself does not wait for it.
  using QelVariable::Dependent::restoreDependency;

 private:
  void expressionSide(IString& out, Handle* var, QelResource* res, const QelImmStr& missing) const;
  Correlation* iv_pCorrelation = nullptr;
  QelResource* iv_pLsResource;
  QelResource* iv_pRsResource;
  QelImmStr iv_strLsResourceId;
  QelImmStr iv_strRsResourceId;
};

inline bool QelTrigger::Correlation::programReady() {
  if (iv_uProgramEdits == Operator::editCount() && iv_pProgramDictionary == QelVariable::dictionary()) {
    return iv_fProgramUsable;
  }
  return makeProgram();
}
