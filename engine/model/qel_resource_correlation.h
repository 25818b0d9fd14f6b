// QelResource::Trigger::Correlation: a correlation of a resource trigger (configuration type
// "Correlation"). It applies to every resource linked to its trigger; its value there is the
// variable named by its id. Saved in its own store (slot 13, after the triggers).
// Threads: engine-lock thread only.
// Invariants: held by exactly the trigger it names; destroyed only through its factory.
#pragma once

#include "engine/base/qel_persistent_object.h"
#include "engine/core/qel_config.h"
#include "engine/model/qel_correlation.h"
#include "engine/model/qel_resource.h"

struct QelResourceCorrelationDescriptor {
  void* hSource;
  uint32_t fWasUpdated;
  QelCorrelationDescriptor correlation;
  void* hTrigger;
};

class QelResource::Trigger::Correlation : public QelConfig::Object,
                                           public QelPersistentInstance<QelResource::Trigger::Correlation>,
                                           public QelTrigger::Correlation {
 public:
  static constexpr int STORE_SLOT = 13;
  using PersistentDescriptor = QelResourceCorrelationDescriptor;
  class Factory : public QelConfig::Object::Factory, public QelTrigger::Correlation::Factory {
   public:
    Factory() : QelConfig::Object::Factory("Correlation") {}
    void deleteConfigObject(QelConfig::Object* o) override { delete static_cast<Correlation*>(o); }
    void deleteCorrelation(QelTrigger::Correlation* c) override {
      if (c) delete static_cast<Correlation*>(c);
    }
    // Rebuilds a saved correlation in its trigger (replacing one of the same id); null when the
    // trigger is not there.
    static Correlation* restoreObject(const PersistentDescriptor* d);
  };
  static Factory cv_factory;

  // A configuration object of the structure's open update source.
  Correlation(Trigger* trigger, Handle* id, StateModel model, unsigned rank);
  Correlation(Trigger* trigger, const PersistentDescriptor* d);
  ~Correlation() override;
  void setupPersistentDescriptor(PersistentDescriptor* d) const;

  Trigger* getResourceTrigger() const { return static_cast<Trigger*>(getTrigger()); }
  int isEvaluationRequired(QelResource*) override { return 1; }
  QelTrigger::Correlation::Factory* getCorrelationFactory() override { return &cv_factory; }
  void getConfigObjectId(IString& out) const override;
  QelConfig::Object::Factory* getConfigObjectFactory() const override { return &cv_factory; }
  void handlePersistentUpdate() override { QelPersistentInstance<Correlation>::handlePersistentUpdate(); }
  // Declared again by a configuration: operators deleted, queued globally, rank 0, actions and
  // history messages reset; the definition then fills it anew.
  void setDefaultConfigState() override;
  void getActionOwnerId(IString& out) const override { out = QelImmStr::getText(getId()); }
};
