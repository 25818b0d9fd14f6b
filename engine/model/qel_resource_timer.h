// QelResource::Timer: a named timer of the logic deck that, started on a resource, runs its
// action's procedure for that resource when its time is up; a permanent timer re-arms itself
// after each expiry. Each running instance is a QelResource::Timer::Timeout (one per timer and
// resource) queued in the structure's timeouts and listed by its timer and its resource. Timers
// (slot 28) and timeouts (slot 29) are persistent.
// Threads: engine-lock thread only.
// Invariants: a timer is broken exactly when it names a variable resource that does not exist;
// it then waits in the structure's broken-dependency registry under that id. A timeout is on its
// timer's set, its resource's timeouts and the structure's queue until it is destroyed.
#pragma once

#include <cstdint>
#include <map>

#include "engine/base/qel_dependencies.h"
#include "engine/base/qel_persistent_object.h"
#include "engine/base/qel_time.h"
#include "engine/base/qel_time_ref.h"
#include "engine/model/qel_resource.h"

class QelResource::Timer : public QelVariable::Dependent,
                           public QelTrigger::Action::Owner,
                           public QelPersistentInstance<QelResource::Timer>,
                           public QelConfig::Object {
 public:
  static constexpr int STORE_SLOT = 28;
  enum Modifiers : unsigned { modPermanent = 1, modOverride = 2 };
  class Timeout;
  struct PersistentDescriptor {
    void* hSource;
    uint32_t fWasUpdated;
    void* hId;
    void* hDescription;
    void* hActionId;
    void* hDelayVariableId;
    void* hStopDateVariableId;
    void* hStopTimeVariableId;
    void* hTimeRefVariableId;
    void* hVariableResourceId;
    uint32_t uModifiers;
  };
  class Factory : public QelConfig::Object::Factory {
   public:
    Factory() : QelConfig::Object::Factory("Timer") {}
    void deleteConfigObject(QelConfig::Object* o) override { delete o; }
    static Timer* restoreObject(const PersistentDescriptor* d);
  };
  static Factory cv_factory;

  // The variable ids may be null; a null variable resource id means the resource the timer runs
  // on. A definition of the structure's current update source.
  Timer(const char* id, const char* description, const char* delayVariableId, const char* stopDateVariableId,
        const char* stopTimeVariableId, const char* timeRefVariableId, const char* variableResourceId,
        unsigned modifiers, QelTrigger::Action* action, const char* actionId);
  explicit Timer(const PersistentDescriptor* d);
  ~Timer() override;

  const QelImmStr& getId() const { return iv_strId; }
  const QelImmStr& getDescription() const { return iv_strDescription; }
  unsigned getModifiers() const { return iv_uModifiers; }
  bool isPermanent() const { return iv_uModifiers & modPermanent; }
  bool isOverrideEnabled() const { return iv_uModifiers & modOverride; }
  QelResource* getVariableResource() const { return iv_pResource; }
  const QelImmStr& getVariableResourceId() const { return iv_strVariableResourceId; }
  bool isBroken() const { return !iv_strVariableResourceId.isNull() && !iv_pResource; }
  // Broken, and the stop date asks for a mode that reads variables (0 or 1).
  bool isBrokenForStart(unsigned stopDate, unsigned) const { return isBroken() && stopDate <= 1; }
  void setDescription(const char* text);
  void setModifiers(unsigned m) { iv_uModifiers = m, handlePersistentUpdate(); }
  void setVariables(const char* delay, const char* stopDate, const char* stopTime, const char* timeRef,
                    const char* variableResourceId, QelResource* variableResource);

  // Sets the timeout's interval and time reference: stop date 0 = delay variable, 1 = stop date
  // and time variables (with the time reference its variable names), 2 = stop time as
  // milliseconds from the start, else the given date and time in the given reference. 1 = set.
  int setupTimeout(Timeout* timeout, unsigned stopDate, unsigned stopTime, QelTime::Ref* ref, QelResource* resource);
  // 1 = started (or restarted with override); 0 = running without override, or the end could
  // not be set up (nothing is left queued then).
  int startOn(QelResource* resource, unsigned stopDate, unsigned stopTime, QelTime::Ref* ref);
  int stopOn(QelResource* resource);
  Timeout* locateTimeout(QelResource* resource) const;
  unsigned getNumberOfTimeouts() const { return static_cast<unsigned>(iv_collOfTimeouts.size()); }
  void addOrReplaceTimeout(Timeout* timeout);
  void cleanupTimeouts();

  void variableChanged(QelVariable::ChangeDescriptor*) override {}
  void breakDependency(QelResource* r) override;
  void restoreDependency(QelResource* r) override;
  using QelTrigger::Action::Owner::breakDependency;
  using QelTrigger::Action::Owner::restoreDependency;
  void getConfigObjectId(IString& out) const override { out = iv_strId.getText(); }
  QelConfig::Object::Factory* getConfigObjectFactory() const override { return &cv_factory; }
  void setDefaultConfigState() override;
  void handlePersistentUpdate() override { QelPersistentInstance<Timer>::handlePersistentUpdate(); }
  void setupPersistentDescriptor(PersistentDescriptor* d) const;

  // Global timers table: the timer's row, then per timeout (resource order) a block.
  void query(QelDataVector::OutMsgTable* table) const;
  void queryQualified(QelDataVector::OutMsgTable* table) const;
  // Timer cells, qualified by `q` (the configuration source unqualified).
  void queryCells(QelDataVector::OutMsgTable* table, Handle* q) const;

 private:
  friend class Timeout;
  int setupTimeoutFrom(const QelTime::Stamp& begin, Timeout* timeout, unsigned stopDate, unsigned stopTime,
                       QelTime::Ref* ref, QelResource* resource);
  void undoDependency();
  void removeTimeout(Timeout* timeout);

  QelImmStr iv_strId;
  QelImmStr iv_strDescription;
  QelImmStr iv_strDelayVariableId;
  QelImmStr iv_strStopDateVariableId;
  QelImmStr iv_strStopTimeVariableId;
  QelImmStr iv_strTimeRefVariableId;
  QelImmStr iv_strVariableResourceId;
  unsigned iv_uModifiers = 0;
  QelResource* iv_pResource = nullptr;
  std::map<QelResource*, Timeout*> iv_collOfTimeouts;
};

class QelResource::Timer::Timeout : public QelTimeout, public QelPersistentInstance<QelResource::Timer::Timeout> {
 public:
  static constexpr int STORE_SLOT = 29;
  struct PersistentDescriptor {
    void* hTimer;
    uint32_t uStartDate;
    uint32_t uStartTime;
    uint32_t uStopDate;
    uint32_t uStopTime;
    void* hTimeRefId;
    void* hResourceId;
  };
  class Factory {
   public:
    static Timeout* restoreObject(const PersistentDescriptor* d);
  };

  Timeout(Timer* timer, QelResource* resource) : iv_pTimer(timer), iv_pResource(resource) {}
  ~Timeout() override;
  Timer* getTimer() const { return iv_pTimer; }
  QelResource* getResource() const { return iv_pResource; }
  // The expiry: the action queued for the resource; a permanent timer re-arms, else it ends.
  void processTimeout() override;
  void setupPersistentDescriptor(PersistentDescriptor* d) const;
  void query(QelDataVector::OutMsgTable* table, Handle* q) const;

 private:
  friend class Timer;
  Timer* iv_pTimer;
  QelResource* iv_pResource;
};
