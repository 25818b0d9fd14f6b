// Root: the head of one configuration tree, the unit the engine is told about: the top resource
// group and everything nested below it. A tree is valid while its root counts no invalid unit;
// its marks say whether the engine holds it (defined), whether a command has it locked, whether
// it changed since the engine last saw it, and whether it was locked while the engine queue did
// not accept work (disabled).
//
// Threads: the marks are read and written under the root's object lock, never while another
// object's lock is held; the counts under itsRootLock, which is released before the root changes
// its own invalid count from a member-count operation. treeLock (DROMA) serialises the informing
// of the engine; the wait for the logic deck happens without it.
// Invariant: a locked mark holds one reference on the root.
#pragma once

#include <mutex>

#include "daemon/core/res_base.h"
#include "platform/cu/rmc_states.h"

class RG;

// What a tree must tell the engine.
enum TreeReport_t : uint32_t { REPORT_DEFINE_TREE = 0, REPORT_CHANGED_TREE = 1, REPORT_DELETE_TREE = 2, NO_REPORT = 3 };

class Root : public ResBase {
 public:
  // The engine bridge's side of the model work port (model_work_port.h) works on its fields.
  friend class ModelWorkOfBridge;

  // The tree of base, an object of base's singleton.
  explicit Root(RG* base);
  ~Root() override;

  ResKind getKind() override { return ROOT; }
  bool deleteMe(bool onZOLMQ) override;
  bool deleteSelf() override;
  bool doZOLMWork(ResWork* work, bool internal) override;
  // The tree's check of an engine action (the model work port).
  bool isActionValid(Action* action) override;
  // Works out again what the engine must be told about the tree (the model work port).
  void processWork(ResWork* work);
  void getTrees(ObjList& trees, ResBase* pRes) override;
  void incInvalidCnt(int count, bool locked) override;
  void decInvalidCnt(int count, bool locked) override;
  void incMembCnt(int count, bool locked) override;
  void decMembCnt(int count, bool locked) override;
  bool notReferenced(bool locked) override;
  char* getClassName() override;

  RG* getBase() { return pBaseRG; }
  void setBase(RG* base) { pBaseRG = base; }
  void setChanged();
  // Only the offline state does something: the deactivation is over.
  void setState(rmc_opstate_t state);

  // Marks the tree locked when it needs a lock (defined to the engine, or disabled); disabled
  // when the engine queue does not accept work.
  bool shouldLock();
  // Marks the tree locked (one reference for the mark when it was not locked).
  void mustLock();
  // Clears the locked and disabled marks (releasing the mark's reference).
  void unLock();
  bool isLock();
  TreeReport_t toReport();
  // Tells the engine about the tree: define, unlock and queue a change or deletion. Called with
  // treeLock held, which it releases only while it waits for the logic deck.
  void informZOLM();

  bool isDefined();
  bool isChanged();
  bool isDisabled();
  bool isDeactivatePending();
  // The engine work of the tree marks (engine bridge).
  void setDefined(bool defined);
  void clearChanged();
  void setDefinedForTest(bool defined) { setDefined(defined); }
  void setDeactivatePendingForTest(bool pending) { its_DeactivatePending = pending; }

 private:
  // Clears the locked mark under the root lock; true when it was set (the caller then releases
  // the mark's reference outside the lock).
  bool clearLockMark();
  // Defines the tree to the engine once the logic deck is loaded (waiting without treeLock).
  void defineTree();

  RG* pBaseRG;
  bool its_DefinedtoZOLM = false;
  bool its_Locked = false;
  bool its_Deactivate = false;
  bool its_DeactivatePending = false;
  bool its_Changed = false;
  bool its_Disabled = false;
  std::mutex itsRootLock;
};

// Tells the engine of the collected trees (marked changed) through the queue of context, the
// context of the daemon whose objects they are, or only releases their references when there is
// no engine queue; the list is emptied.
void informTrees(DaemonContext& context, ObjList& trees);
