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

#include <climits>
#include <set>
#include <vector>

#include "engine/base/qel_dependencies.h"
#include "engine/model/qel_trigger.h"

class QelTrigger::Correlation : public QelTrigger::Action::Owner,
                                public QelDependentOn<QelTrigger>,
                                public QelVariable::Dependent {
 public:
  using Handle = QelImmStr::Handle;
  enum StateModel { twoStateCorrelation = 0, threeStateCorrelation = 1, numericCorrelation = 2 };
  class Operator;
  class CompoundOperator;
  class LocalOperator;
  class Factory {
   public:
    virtual ~Factory() = default;
    virtual void deleteCorrelation(Correlation* c) = 0;
  };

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
  void resetHistoryMsg(int index) { setHistoryMsg(index, nullptr); }
  Handle* getHistoryMsg(unsigned value) const { return value < 3 ? iv_strHistoryMsg[value].getHandle() : nullptr; }

  // Operators (the flat form of the definitions: attribute, left and right variable, constant).
  Operator* addLocalOperator(unsigned attr, Handle* lsVar, Handle* rsVar, unsigned rsConst,
                             CompoundOperator* compound = nullptr);
  CompoundOperator* addCompoundOperator(unsigned attr, CompoundOperator* compound = nullptr);
  void buildExpression(IString& out) const;

  // Evaluation queues.
  void addForEvaluation(QelResource* r);
  int removeFromEvaluation(QelResource* r, int fDeleted);
  bool isEvaluationPending(QelResource* r) const { return iv_fAddedForGlobalEvaluation || iv_collForEvaluation.count(r); }
  bool addedForGlobalEvaluation() const { return iv_fAddedForGlobalEvaluation; }
  void setAddedForGlobalEvaluation(int on) { iv_fAddedForGlobalEvaluation = on != 0; }
  void resetEvaluation() { iv_collForEvaluation.clear(); }
  unsigned getNumberOfPendingResources() const { return static_cast<unsigned>(iv_collForEvaluation.size()); }
  // All queued work: the global evaluation through the trigger, or each queued resource.
  void evaluate();
  virtual void evaluate(QelResource* r);
  virtual void resetVariables(QelResource* r);
  virtual void resourceDeleted(QelResource*) {}
  virtual int isRelationshipCondition() const { return 0; }
  virtual int isEvaluationRequired(QelResource* r) = 0;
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
  // Releases operator dependencies and required triggers; fDeleteOperators empties the tree.
  void cleanup(int fDeleteOperators);

  // A variable read by an operator changed on a resource.
  void variableChanged(QelVariable::ChangeDescriptor* change) override;

  static int getNumericEvaluationInitialValue(unsigned op);

 private:
  QelImmStr iv_strId;
  QelTrigger* iv_pTrigger;
  QelImmStr iv_strVariable;
  StateModel iv_stateModel;
  unsigned iv_uEvaluationRank;
  // Ordered by address, as the structure's queues are; evaluation order does not change values.
  std::set<QelResource*> iv_collForEvaluation;
  CompoundOperator* iv_pCompoundOperator;
  QelImmStr iv_strHistoryMsg[3];
  std::set<QelTrigger*> iv_collOfRequiredTriggers;
  std::set<Handle*> iv_collOfRequiredTriggerIds;
  bool iv_fAddedForGlobalEvaluation = false;
  unsigned iv_uNumOfBrokenTriDependencies = 0;
  unsigned iv_uNumOfBrokenVarDependencies = 0;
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
  void setOperation(unsigned op) { iv_uAttr = (op << 8) | (iv_uAttr & 0xFF); }
  const char* getMnemonic() const;

 private:
  unsigned iv_uAttr;
};

class QelTrigger::Correlation::CompoundOperator : public Operator {
 public:
  CompoundOperator(unsigned attr, CompoundOperator* outer) : Operator(attr), iv_pOuter(outer) {}
  ~CompoundOperator() override { deleteOperators(); }
  static Factory cv_factory;
  Factory* getFactory() override { return &cv_factory; }
  void addOperator(Operator* o) { iv_collOfOperators.push_back(o); }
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

 private:
  QelImmStr iv_strLsVar;
  QelImmStr iv_strRsVar;
  unsigned iv_uRsConst;
};
