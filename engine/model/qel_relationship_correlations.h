// Relationship conditions and dependencies: the correlations of the structure's two internal
// relationship triggers.
//
// A condition (id "%fc:"/"%bc:" + name + "/" + relationship id, after its defining direction D)
// is evaluated at the resources that hold the relationship in the opposite direction (the
// supporting resources); its value there is the variable named by its id. A dependency tree of
// one name and direction (root "%fd:"/"%bd:" + name) has one chain of sub-dependencies per
// relationship path ("bind/HasMember": an inner "…/bind", a leaf "…/bind/HasMember"); each leaf
// aggregates its condition's values at the partners of the dependent resource (AND, OR or a
// numeric operation), the root combines its sub-dependencies, and every level keeps its value at
// the dependent resource as the variable named by its id.
// Threads: engine-lock thread only.
// Invariants: a leaf and its condition point at each other; a sub-dependency's one operator is its
// aggregator (the walk asks the aggregation of it directly); a sub-dependency exists only while
// it has a condition or sub-dependencies; roots are configuration objects, sub-dependencies are
// neither configuration objects of a source nor persistent.
#pragma once

#include <map>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/base/qel_persistent_object.h"
#include "engine/core/qel_config.h"
#include "engine/model/qel_correlation.h"
#include "engine/model/qel_relationship.h"
#include "engine/model/qel_resource_queue.h"
#include "engine/store/qel_persistent_section.h"

class QelRelationship::Trigger : public QelTrigger {
 public:
  class Correlation;
  struct LinkContext {
    QelTrigger* iv_pTrigger;
    QelTrigger::Correlation* iv_pCorrelation;
  };

  Trigger();
  ~Trigger() override;
  void resetVariables(QelTrigger::Correlation* c) override;
  void evaluateGlobally(QelTrigger::Correlation* c) override;
  // Internal triggers are never linked to resources.
  void linkToResource(QelResource*, QelConfig::Source*) override {}
  void unlinkFromResource(QelResource*, QelConfig::Source*) override {}
  void linkRequiredTrigger(QelTrigger* required, QelTrigger::Correlation* c) override;
  void unlinkRequiredTrigger(QelTrigger* required, QelTrigger::Correlation* c) override;
  // Queues the correlations of that direction and relationship id for the resource.
  void addForEvaluation(DIRECTION dir, QelImmStr::Handle* relationshipId, QelResource* r, int fLinkRequiredTriggers);
  using QelTrigger::addForEvaluation;

 private:
  // The correlations of one direction and relationship id, in id order.
  const std::vector<Correlation*>& correlationsOf(DIRECTION dir, QelImmStr::Handle* relationshipId);
  struct RelationshipKey {
    DIRECTION dir;
    QelImmStr::Handle* id;
    bool operator==(const RelationshipKey& o) const { return dir == o.dir && id == o.id; }
  };
  struct RelationshipKeyHash {
    std::size_t operator()(const RelationshipKey& k) const {
      return std::hash<const void*>()(k.id) ^ std::size_t(k.dir);
    }
  };
  // Derived from the correlations at iv_uIndexedVersion, so a relationship change finds its
  // correlations without a walk over all of them.
  std::unordered_map<RelationshipKey, std::vector<Correlation*>, RelationshipKeyHash> iv_byRelationship;
  unsigned long iv_uIndexedVersion = ~0ul;
};

class QelRelationship::Trigger::Correlation : public QelTrigger::Correlation {
 public:
  Correlation(QelRelationship::Trigger* trigger, DIRECTION dir, QelImmStr::Handle* id,
              QelImmStr::Handle* relationshipId, StateModel model, unsigned rank);
  DIRECTION getDirection() const { return iv_nDir; }
  QelImmStr::Handle* getRelationshipId() const { return iv_strRelationshipId.getHandle(); }
  // The correlation's saved form with the relationship id and direction.
  void setupPersistentDescriptor(QelCorrelationDescriptor* d) const;

 private:
  DIRECTION iv_nDir;
  QelImmStr iv_strRelationshipId;
};

struct QelDependencyDescriptor {
  void* hSource;
  uint32_t fWasUpdated;
  uint32_t uRel;
  uint32_t uDir;
  void* hDependencyId;
  uint32_t uStateModel;
  uint32_t uEvaluationRank;
};

class QelRelationship::Dependency : public QelConfig::Object,
                                    public QelPersistentInstance<QelRelationship::Dependency>,
                                    public QelRelationship::Trigger::Correlation {
 public:
  static constexpr int STORE_SLOT = 14;
  using PersistentDescriptor = QelDependencyDescriptor;
  enum BoolRelation { relAND = 0, relOR = 1 };
  class Trigger;
  class Aggrigator;
  class DrillDownFunctor;
  class DDFadd;
  class Factory : public QelConfig::Object::Factory, public QelTrigger::Correlation::Factory {
   public:
    Factory() : QelConfig::Object::Factory("RelationshipDependency") {}
    void deleteConfigObject(QelConfig::Object* o) override { delete o; }
    void deleteCorrelation(QelTrigger::Correlation* c) override {
      if (c) deleteConfigObject(static_cast<Dependency*>(c));
    }
    // A saved root replaces a registered dependency of its id, keeping that one's sub-dependencies.
    static Dependency* restoreObject(const PersistentDescriptor* d);
  };
  static Factory cv_factory;

  Dependency(unsigned nRel, Dependency* parent, DIRECTION dir, QelImmStr::Handle* id,
             QelImmStr::Handle* relationshipId, Condition* condition, StateModel model, unsigned rank);
  explicit Dependency(const PersistentDescriptor* d);
  ~Dependency() override;

  void getConfigObjectId(IString& out) const override { out = QelImmStr::getText(getId()); }
  QelConfig::Object::Factory* getConfigObjectFactory() const override { return &cv_factory; }
  void handlePersistentUpdate() override;
  void setDefaultConfigState() override;
  QelTrigger::Correlation::Factory* getCorrelationFactory() override { return &cv_factory; }
  void setupPersistentDescriptor(PersistentDescriptor* d) const;

  int isEvaluationRequired(QelResource* r) override;
  void evaluate(QelResource* r) override;
  void resetVariables(QelResource* r) override;
  void resourceDeleted(QelResource* r) override { iv_collOfResources.erase(r); }
  int isSubEvaluationRequired(QelResource* r, Dependency* except);
  int isAggrigationRequired(QelResource* r);
  int evaluateSubDeps(QelResource* r);
  void numericAggregate(int& acc, unsigned value) const;

  void setup();
  unsigned getRelation() const { return iv_nRel; }
  void setRelation(unsigned nRel);
  bool hasOrRelation() const { return iv_nRel == relOR; }
  bool hasAndRelation() const { return iv_nRel == relAND; }
  bool isNumeric() const { return getStateModel() == numericCorrelation; }
  Dependency* getParent() const { return iv_pParent; }
  Condition* getCondition() const { return iv_pCondition; }
  void setCondition(Condition* c);
  void setConfigState(unsigned nRel, StateModel model, unsigned rank);
  void setLevelAggrigationState(QelResource* r, int state);
  bool getLevelAggrigationState(QelResource* r) const { return iv_collOfResources.contains(r); }
  Dependency* locateSubDependency(QelImmStr::Handle* id) const;
  unsigned getNumberOfSubDependencies() const { return static_cast<unsigned>(iv_collOfDependencies.size()); }
  void addSubDependency(Dependency* d) { iv_collOfDependencies.emplace(d->getId(), d); }
  void removeSubDependency(Dependency* d);
  void cleanupSubDeps();
  void moveSubDeps(Dependency* to);
  // Deletes the dependency and every empty parent above it, up to the root; a surviving
  // sub-dependency is queued for global evaluation.
  static void collectGarbage(Dependency* d);

 private:
  unsigned iv_nRel;
  Dependency* iv_pParent;
  Condition* iv_pCondition;
  // The resources whose own level's aggregation holds (a bit per resource).
  QelResourceQueue iv_collOfResources;
  std::map<QelImmStr::Handle*, Dependency*, QelHandleTextLess> iv_collOfDependencies;
};

class QelRelationship::Dependency::Trigger : public QelRelationship::Trigger {
 public:
  Trigger() = default;
  ~Trigger() override { cleanup(); }
  Dependency* locateDependency(const char* conditionId, DIRECTION dir) const;
  // The definition of a root (relation word, state model, rank).
  Dependency* createDependency(const char* conditionId, DIRECTION dir, unsigned nRel, StateModel model, unsigned rank);
  // The chain of a condition along its relationship path: the leaf, or null for a path with an
  // empty part.
  Dependency* createDependency(const char* conditionId, const char* relationshipPath, DIRECTION dir,
                               Condition* condition);
  Dependency* addOrReplaceDependency(Dependency* d);
  void resetDepVariables(DIRECTION dir, QelImmStr::Handle* relationshipId, QelResource* r);
};

class QelRelationship::Dependency::Aggrigator : public QelTrigger::Correlation::Operator {
 public:
  Aggrigator() : Operator(0) {}
  static Factory cv_factory;
  Factory* getFactory() override { return &cv_factory; }
  int evaluate(QelResource* r, QelTrigger::Correlation* c) override;
  void evaluate(QelResource* r, QelTrigger::Correlation* c, int& acc) override;
  void buildExpression(IString& out) const override { out += "<AGGRIGATION> "; }
};

class QelRelationship::Dependency::DrillDownFunctor {
 public:
  DrillDownFunctor(Dependency* d, const char* path, const char* fullPath)
      : iv_strPath(path), iv_strFullPath(fullPath), iv_pDependency(d) {}
  virtual ~DrillDownFunctor() = default;
  // Walks the path part by part; returns the dependency reached (null after an error).
  Dependency* drillDown();
  virtual int processPathPart(int fLast) = 0;
  virtual void processLastPathPart() { processPathPart(1); }
  virtual void processNotFound() { iv_pDependency = nullptr; }
  virtual void processError() { iv_pDependency = nullptr; }

 protected:
  std::string iv_strPath;
  std::string iv_strFullPath;
  Dependency* iv_pDependency;
};

class QelRelationship::Dependency::DDFadd : public DrillDownFunctor {
 public:
  DDFadd(Dependency* root, const char* path, DIRECTION dir, Condition* condition);
  int processPathPart(int fLast) override;
  void processError() override;

 private:
  DIRECTION iv_nDir;
  Condition* iv_pCondition;
};

struct QelConditionDescriptor {
  void* hSource;
  uint32_t fWasUpdated;
  QelCorrelationDescriptor correlation;
  void* hConditionId;
};

class QelRelationship::Condition : public QelConfig::Object,
                                   public QelPersistentInstance<QelRelationship::Condition>,
                                   public QelRelationship::Trigger::Correlation {
 public:
  static constexpr int STORE_SLOT = 15;
  using PersistentDescriptor = QelConditionDescriptor;
  class Trigger;
  class Factory : public QelConfig::Object::Factory, public QelTrigger::Correlation::Factory {
   public:
    Factory() : QelConfig::Object::Factory("RelationshipCondition") {}
    void deleteConfigObject(QelConfig::Object* o) override { delete o; }
    void deleteCorrelation(QelTrigger::Correlation* c) override {
      if (c) deleteConfigObject(static_cast<Condition*>(c));
    }
    static Condition* restoreObject(const PersistentDescriptor* d);
  };
  static Factory cv_factory;

  // dir: the correlation direction (the opposite of the defining direction).
  Condition(DIRECTION dir, QelImmStr::Handle* conditionId, QelImmStr::Handle* id,
            QelImmStr::Handle* relationshipId, StateModel model, unsigned rank);
  explicit Condition(const PersistentDescriptor* d);
  ~Condition() override;

  void getConfigObjectId(IString& out) const override { out = QelImmStr::getText(getId()); }
  QelConfig::Object::Factory* getConfigObjectFactory() const override { return &cv_factory; }
  void handlePersistentUpdate() override { QelPersistentInstance<Condition>::handlePersistentUpdate(); }
  void setDefaultConfigState() override;
  QelTrigger::Correlation::Factory* getCorrelationFactory() override { return &cv_factory; }
  int isEvaluationRequired(QelResource* r) override;
  int isRelationshipCondition() const override { return 1; }
  void setupPersistentDescriptor(PersistentDescriptor* d) const;

  QelImmStr::Handle* getConditionId() const { return iv_strConditionId.getHandle(); }
  Dependency* getDependency() const { return iv_pDependency; }
  void setDependency(Dependency* d) { iv_pDependency = d; }
  DIRECTION getDefiningDirection() const { return getDirection() == FORWARD ? BACKWARD : FORWARD; }

 private:
  QelImmStr iv_strConditionId;
  Dependency* iv_pDependency = nullptr;
};

class QelRelationship::Condition::Trigger : public QelRelationship::Trigger {
 public:
  Trigger() = default;
  ~Trigger() override { cleanup(); }
  // nDir: the defining direction.
  Condition* locateCondition(const char* conditionId, const char* relationshipId, DIRECTION nDir) const;
  Condition* createCondition(const char* conditionId, const char* relationshipId, DIRECTION nDir,
                             StateModel model, unsigned rank);
  Condition* addOrReplaceCondition(Condition* c);
  void resetConVariables(DIRECTION dir, QelImmStr::Handle* relationshipId, QelResource* r);
  // 0x3011 relationship id, 0x3020 = 1 for a condition evaluated backward, 0x3041 the name.
  void queryCorrelationInfo(QelTrigger::Correlation* c, QelDataVector::OutMsgTable* table) override;
};
