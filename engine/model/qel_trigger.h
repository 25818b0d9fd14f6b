// QelTrigger: the base of named triggers (id, description, correlations, variable dependents).
// A trigger keeps its correlations by id and the registry of correlations that read a variable
// of the evaluated resource, and hands each variable change to the readers of that variable.
// QelTrigger::Action is the action part of a structure procedure: what a trigger queues for a
// resource when it becomes linked (index 1) or unlinked (index 0), and what a correlation queues
// when its value changes. The correlation itself is in qel_correlation.h.
// Threads: engine-lock thread only.
// Invariants: an owner's action id stays set while its action is missing (a broken reference);
// a correlation is held by exactly the trigger it names; correlations are walked in id order.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <unordered_map>
#include <vector>

#include "engine/base/qel_dependencies.h"
#include "engine/base/qel_imm_str.h"
#include "engine/core/qel_config.h"
#include "engine/dv/qel_out_msg.h"
#include "engine/model/qel_handle_map.h"
#include "engine/model/qel_variable.h"

class QelResource;

// The saved form of an object's configuration source (hSource) and the source it stands for
// after a restore.
inline void* qelPersistentSourceHandle(const QelConfig::Object* o) {
  return QelConfig::persistentHandleOf(o->getConfigSource());
}
inline QelConfig::Source* qelRestoredSource(void* hSource) { return QelConfig::locateRestoredSource(hSource); }

class QelTrigger : public QelVariable::Dependent {
 public:
  class Correlation;

  // A global procedure as something owners refer to by id. Each of the two slots keeps the
  // owners that hold the action there; an owner whose action goes keeps the id and waits in the
  // structure's broken-dependency registry until a procedure of that id is defined again.
  class Action {
   public:
    class Owner;
    explicit Action(QelImmStr::Handle* id = nullptr) : iv_strId(id) {}
    // Every owner becomes broken (slot 0 first).
    virtual ~Action();
    Action(const Action&) = delete;
    Action& operator=(const Action&) = delete;
    QelImmStr::Handle* getActionId() const { return iv_strId.getHandle(); }
    void setActionId(QelImmStr::Handle* id) { iv_strId.setHandle(id); }
    // Queues the action to run for the resource (once per resource).
    virtual void addForEvaluation(QelResource* resource) = 0;
    // 1 when the resource was pending and is taken out.
    virtual int removeFromEvaluation(QelResource* resource, int fCancel) = 0;

    void registerOwner(int slot, Owner* owner);
    // 0 when the owner is not held in that slot.
    int unregisterOwner(int slot, Owner* owner);
    void breakDependencies(int slot);
    void breakDependencies();
    unsigned getNumberOfOwners(int slot) const {
      return iv_pCollOfActionOwners[slot & 1] ? unsigned(iv_pCollOfActionOwners[slot & 1]->size()) : 0;
    }
    // One block per owner of the slot: 0x12021 owner id, 0x12030 slot + 1.
    void queryOwners(int slot, QelDataVector::OutMsgTable* table) const;

   private:
    QelImmStr iv_strId;
    std::set<Owner*>* iv_pCollOfActionOwners[2] = {nullptr, nullptr};
  };

  using CollOfCorrelations = std::map<QelImmStr::Handle*, Correlation*, QelHandleTextLess>;

  QelTrigger(QelImmStr::Handle* id, QelImmStr::Handle* description)
      : iv_strId(id), iv_strDescription(description) {}
  // Derived triggers run cleanup() in their own destructors, while their overrides still work.
  ~QelTrigger() override;
  const QelImmStr& getId() const { return iv_strId; }
  QelImmStr::Handle* getDescription() const { return iv_strDescription.getHandle(); }
  void setDescription(QelImmStr::Handle* h) { iv_strDescription.setHandle(h); }

  // Correlations.
  Correlation* locateCorrelation(QelImmStr::Handle* id) const;
  Correlation* locateCorrelation(const char* id) const;
  // A correlation of the same id is deleted through its factory; without fNoGlobalEvaluation the
  // new one is queued for global evaluation.
  void addOrReplaceCorrelation(Correlation* c, int fNoGlobalEvaluation);
  void removeCorrelation(Correlation* c);
  const CollOfCorrelations& getCorrelations() const { return iv_collOfCorrelations; }
  unsigned getNumberOfCorrelations() const { return static_cast<unsigned>(iv_collOfCorrelations.size()); }
  // Changes whenever a correlation comes or goes: what is derived from the correlations is
  // current while it was derived at this version.
  unsigned long getCorrelationsVersion() const { return iv_uCorrelationsVersion; }
  // The correlations in the order getCorrelations() walks them, as a list made once for each
  // version: a walk that holds it sees the correlations of the moment it began, whatever comes
  // or goes meanwhile, without copying them.
  using CorrelationList = std::shared_ptr<const std::vector<Correlation*>>;
  CorrelationList correlationsInOrder() const;
  // Queues every correlation for the resource, but those it spares (spare()).
  void addForEvaluation(QelResource* r);
  // What the guards decide for resources linked together (qel_trigger_link_decisions.h).
  class LinkDecisions;
  // The same, the guards' part of the spare taken from what resources of the same variables
  // had decided before in the same batch of links.
  void addForEvaluation(QelResource* r, LinkDecisions& decisions);
  int removeFromEvaluation(QelResource* r, int fDeleted);
  void cleanup();

  // One step of an operator list made flat (a correlation's program, a guard's list): a
  // compound step's operators follow it up to `end` (the index after them).
  struct ProgramStep {
    unsigned attr;
    unsigned end;
    QelImmStr::Handle* ls;  // variable keys in the variables' dictionary (null: none)
    QelImmStr::Handle* rs;
    unsigned rsConst;
    bool compound;
    bool operator==(const ProgramStep&) const = default;
  };
  // The two-state value of the steps [from, to) at the resource, as CompoundOperator::evaluate
  // gives it: left to right with the short cut.
  static int runSteps(const ProgramStep* steps, unsigned from, unsigned to, QelResource* r);
  // The first operators that decide a false value for the correlations (see
  // Correlation::staysFalseAt), each kept once: the variable (and the other variable, or the
  // constant) it compares, the operation with its NOT bit. Correlations refer to them by index.
  // A guard is one comparison, or a list in parentheses of comparisons only (`list` its steps;
  // ls, rs and rsConst unused then), the list's NOT bit in attr.
  struct Guard {
    QelImmStr::Handle* ls;
    QelImmStr::Handle* rs;
    unsigned rsConst;
    unsigned attr;
    std::vector<ProgramStep> list;
    bool operator==(const Guard&) const = default;
    // Each variable it reads.
    template <class F>
    void forEachRead(F&& f) const {
      if (ls) f(ls);
      if (rs) f(rs);
      for (const ProgramStep& s : list) {
        if (s.ls) f(s.ls);
        if (s.rs) f(s.rs);
      }
    }
  };
  int guardIndex(const Guard& g);
  // What the guards are at one resource, each worked out once when first asked: the values a
  // correlation's first operator reads there do not change while it is asked (a link or a
  // change only queues).
  class GuardValues {
   public:
    GuardValues(const QelTrigger* trigger, QelResource* r) : iv_pTrigger(trigger), iv_pResource(r) {}
    bool holds(int index) {
      if (unsigned(index) >= kKept) return work(index);
      const unsigned w = unsigned(index) >> 6;
      const uint64_t bit = uint64_t(1) << (index & 63);
      if (iv_aKnown[w] & bit) return (iv_aHolds[w] & bit) != 0;
      const bool holds = work(index);
      iv_aKnown[w] |= bit;
      if (holds) iv_aHolds[w] |= bit;
      return holds;
    }

   private:
    bool work(int index) const;
    // Kept for the first kKept guards (a logic deck's trigger has a hundred or more); one past
    // them is worked out at each asking.
    static constexpr unsigned kKept = 256;
    const QelTrigger* iv_pTrigger;
    QelResource* iv_pResource;
    uint64_t iv_aKnown[kKept / 64] = {};
    uint64_t iv_aHolds[kKept / 64] = {};
  };
  // Takes the pair off the queue's way when the correlation may spare it (a guard false, and
  // Correlation::staysFalseAt): true when spared.
  static bool spare(Correlation* c, QelResource* r, GuardValues& guards);
  // The rest of it, a guard known to be false (a change's loop tests the guards inline first).
  static bool spareUnqueued(Correlation* c, QelResource* r);
  // The rest of that, the pair known to be neither queued nor queued globally.
  static bool spareAwaiting(Correlation* c, QelResource* r);
  // Each correlation decides its guard again when an operator, a procedure, the variables'
  // dictionary or the correlations changed since they last did.
  void refreshGuards();

  // Readers of a variable of the evaluated resource.
  void addDependency(QelImmStr::Handle* variableId, Correlation* c);
  void removeDependency(QelImmStr::Handle* variableId, Correlation* c);
  void variableChanged(QelVariable::ChangeDescriptor* change) override;
  // The same, told by the resource whose variable changed, with the variable's key (its handle
  // in the variables' dictionary) at hand: a variable no correlation of the trigger reads ends
  // at the read filter, before the call (most changes a trigger is told of are such).
  void keyChanged(QelImmStr::Handle* key, QelVariable::ChangeDescriptor* change) {
    if (mayBeRead(key)) readersChanged(key, change);
  }

  void breakDependency(QelResource*) override {}
  void restoreDependency(QelResource*) override {}
  virtual void resetVariables(Correlation* c) = 0;
  virtual void evaluateGlobally(Correlation* c) = 0;
  virtual void linkToResource(QelResource* r, QelConfig::Source* source) = 0;
  virtual void unlinkFromResource(QelResource* r, QelConfig::Source* source) = 0;
  virtual void linkRequiredTrigger(QelTrigger* required, Correlation* c) = 0;
  virtual void unlinkRequiredTrigger(QelTrigger* required, Correlation* c) = 0;
  // A row per correlation: 0xD011 trigger id, 0xD021 description, 0xE011 correlation id (and
  // what queryCorrelationInfo adds), 0xE020 state model when not two-state, 0xE041 expression,
  // 0xE071 required-trigger blocks; 0xE051 / 0xE061 the action ids of slots 1 and 0; with a
  // resource, 0x1011 its id and 0xE030 the correlation's value there.
  void queryCorrelations(QelDataVector::OutMsgTable* table, QelResource* resource = nullptr);
  virtual void queryCorrelationInfo(Correlation* c, QelDataVector::OutMsgTable* table);

 private:
  QelImmStr iv_strId;
  QelImmStr iv_strDescription;
  CollOfCorrelations iv_collOfCorrelations;
  unsigned long iv_uCorrelationsVersion = 0;
  mutable CorrelationList iv_pCorrelationsInOrder;  // made at iv_uInOrderVersion
  mutable unsigned long iv_uInOrderVersion = 0;
  // The readers of each variable, keyed by the name's handle in the variables' dictionary (a
  // name of another dictionary is filed under that handle, held while it has readers), so a
  // change finds its readers by one hash of the address it carries, in a flat table. Readers
  // of one variable stay in the order they came.
  // The readers of one variable as a change at a resource walks them: first those a change
  // reaches one by one, in the order they came, then the relationship conditions, grouped by
  // the relationship they apply at. Whether a condition applies at a resource is whether the
  // resource holds its relationship, so one answer serves its whole group: a change at a
  // resource without that relationship passes the group with one question. Made when first
  // walked after the readers changed; a walk keeps to the one it began with, whatever is added
  // or removed meanwhile (one replaced while walks are under way is kept until the last ends:
  // a change is told of by the hundred thousand, so no count of holders is kept per walk).
  struct ReaderWalk {
    std::vector<Correlation*> plain;
    std::vector<Correlation*> grouped;
    std::vector<unsigned> groupEnds;  // the index in `grouped` after each group
  };
  struct Readers {
    QelImmStr key;
    std::vector<Correlation*> list;
    std::unique_ptr<const ReaderWalk> walk;  // null: to be made
  };
  static std::unique_ptr<const ReaderWalk> makeWalk(const std::vector<Correlation*>& list);
  // The readers' walk is to be made again: the one there is dropped, or kept while walks are
  // under way.
  void retireWalk(Readers& readers);
  unsigned iv_uWalksUnderWay = 0;
  std::vector<std::unique_ptr<const ReaderWalk>> iv_collOfRetiredWalks;
  // A change of a variable the read filter lets through, by its key.
  void readersChanged(QelImmStr::Handle* key, QelVariable::ChangeDescriptor* change);
  QelHandleMap<Readers> iv_varDependencies;
  // A bit per variable that has or had readers (by a hash of its key), so most changes of a
  // variable no correlation of the trigger reads end at one bit test, not at a search of the
  // table (a miss there probes a run of full slots). A bit is never cleared: one left over by
  // readers gone only costs that search.
  static constexpr unsigned kReadFilterBits = 4096;
  static unsigned readFilterBit(const QelImmStr::Handle* key) {
    return unsigned((uint64_t(reinterpret_cast<uintptr_t>(key)) * 0x9E3779B97F4A7C15ull) >> 52);
  }
  bool mayBeRead(const QelImmStr::Handle* key) const {
    const unsigned b = readFilterBit(key);
    return (iv_aReadFilter[b >> 6] >> (b & 63)) & 1;
  }
  uint64_t iv_aReadFilter[kReadFilterBits / 64] = {};
  // Whether the guards were decided at what the structure is now (refreshGuards would do
  // nothing): inline in the change's path, where it is asked at every change with readers.
  bool guardsCurrent() const;
  void decideGuards();
  std::vector<Guard> iv_collOfGuards;
  uint64_t iv_uGuardEdits = 0;
  uint64_t iv_uGuardProcedures = 0;
  QelImmStr::Dictionary* iv_pGuardDictionary = nullptr;
  unsigned long iv_uGuardVersion = ~0ul;
};

// An object that refers to actions by id in two slots (correlations: 1 satisfied, 0 not;
// resource triggers: 1 set-up, 0 clean-up; timers: 1 expired). One broken record in the
// structure stands for an id, however many slots of the owner name it.
class QelTrigger::Action::Owner : public QelDependentOn<QelTrigger::Action> {
 public:
  Owner() = default;
  virtual ~Owner();
  Owner(const Owner&) = delete;
  Owner& operator=(const Owner&) = delete;
  Action* getAction(int i) const { return iv_pAction[i & 1]; }
  QelImmStr::Handle* getActionId(int i) const { return iv_strActionId[i & 1].getHandle(); }
  // Nothing happens when the id is the slot's already; a null action with an id is broken.
  void setAction(int i, Action* action, QelImmStr::Handle* id);
  void resetAction(int i) { setAction(i, nullptr, nullptr); }
  bool hasBrokenAction(int i) const { return !iv_strActionId[i & 1].isNull() && !iv_pAction[i & 1]; }
  bool hasBrokenActions() const { return hasBrokenAction(0) || hasBrokenAction(1); }
  // The action of the slot goes away: the slot keeps its id and waits for it.
  void breakDependency(int slot);
  // A procedure of a waited-for id is defined: every slot naming it is linked.
  void restoreDependency(Action* action) override;
  void breakDependency(Action*) override {}
  virtual void getActionOwnerId(IString& out) const { out.erase(); }

 private:
  Action* iv_pAction[2] = {nullptr, nullptr};
  QelImmStr iv_strActionId[2];
};
