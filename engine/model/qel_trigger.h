// QelTrigger: the base of named triggers (id, description, variable dependents, two actions).
// QelTrigger::Action is the action part of a structure procedure: what a trigger queues for a
// resource when it becomes linked (index 1) or unlinked (index 0). Correlations and their
// operators are declared here by name only; they come with the correlation machinery.
// Threads: engine-lock thread only.
// Invariants: an owner's action id stays set while its action is missing (a broken reference).
#pragma once

#include "engine/base/qel_imm_str.h"
#include "engine/model/qel_variable.h"

class QelResource;

class QelTrigger : public QelVariable::Dependent {
 public:
  class Correlation;

  class Action {
   public:
    virtual ~Action() = default;
    // Queues the action to run for the resource (once per resource).
    virtual void addForEvaluation(QelResource* resource) = 0;
    // 1 when the resource was pending and is taken out.
    virtual int removeFromEvaluation(QelResource* resource, int fCancel) = 0;

    class Owner {
     public:
      virtual ~Owner() = default;
      Action* getAction(int i) const { return iv_pAction[i & 1]; }
      QelImmStr::Handle* getActionId(int i) const { return iv_strActionId[i & 1].getHandle(); }
      void setAction(int i, Action* action, QelImmStr::Handle* id) {
        iv_pAction[i & 1] = action;
        iv_strActionId[i & 1].setHandle(id);
      }
      void resetAction(int i) { setAction(i, nullptr, nullptr); }

     private:
      Action* iv_pAction[2] = {nullptr, nullptr};
      QelImmStr iv_strActionId[2];
    };
  };

  QelTrigger(QelImmStr::Handle* id, QelImmStr::Handle* description)
      : iv_strId(id), iv_strDescription(description) {}
  const QelImmStr& getId() const { return iv_strId; }
  QelImmStr::Handle* getDescription() const { return iv_strDescription.getHandle(); }
  void setDescription(QelImmStr::Handle* h) { iv_strDescription.setHandle(h); }

  // Without correlations of its own a trigger has no variable dependents to tell.
  void variableChanged(QelVariable::ChangeDescriptor*) override {}
  virtual void breakDependency(QelResource*) {}
  virtual void restoreDependency(QelResource*) {}

 private:
  QelImmStr iv_strId;
  QelImmStr iv_strDescription;
};
