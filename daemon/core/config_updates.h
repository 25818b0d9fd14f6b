// ConfigUpdates: what the core needs of the cluster-wide configuration update control (the peer
// room's UpdCtl implements it): begin, end, cancel and complete an update, start the RMC-reported
// changes that wait, read the registry's version, and leave for a failed registry. With it, the
// update objects the core makes and derives from (UpdObj) and the results of the calls.
//
// Threads: the port's methods may be called from any thread, as the controller allows. An UpdObj
// is made by its owner's thread; the controller hands it to other threads (see scheduled()).
// Invariants: an update is ended or cancelled only once it began (UPD_OWNED_RC or a BGN_DONE);
// a command update (no owner object) is completed (CMDComplete) after its end or cancel.
#pragma once

#include <atomic>
#include <cstdint>
#include <thread>

#include "daemon/core/qel_mutex.h"

namespace qopl_rmf {
class RMTree;
}

enum upd_rc_t {
  UPD_INVALID_RC = 0,
  UPD_OWNED_RC = 1,
  UPD_SUCCESSFUL_RC = 2,
  UPD_SENT_RC = 3,
  UPD_PENDING_RC = 4,
  UPD_QUEUED_RC = 5,
  UPD_FAILED_RC = 6,
  UPD_CANCEL_RC = 7,
  UPD_INCORRECT_RC = 8,
};

enum upd_type_t { COMMAND_UPD = 0, RMC_UPD = 1 };

class ConfigUpdates;

// Why an owner's doUpd runs.
enum upd_reason_t { BGN_DONE = 0, END_DONE = 1 };

// One update. A non-null owner makes it asynchronous (it never waits).
class UpdObj {
 public:
  // Any non-zero kind is RMC_UPD; the tree is not kept.
  UpdObj(upd_type_t type, qopl_rmf::RMTree* tree, void* owner);
  virtual ~UpdObj() = default;
  UpdObj(const UpdObj&) = delete;
  UpdObj& operator=(const UpdObj&) = delete;

  // BGN_DONE ends the update (endUpdate of the controller that began it); END_DONE does nothing.
  virtual void doUpd(upd_reason_t reason);
  // The hand-overs of the update to another thread that are outstanding.
  virtual int isScheduled() { return its_Outstanding.load(); }
  virtual void scheduled() { ++its_Outstanding; }
  virtual void descheduled() {}

  // Waits, with mutex held by the caller, until the update is woken; a signal without a wake
  // ends no wait. Counts as a hand-over while it waits.
  void wait(Qel_Mutex& mutex);
  // Wakes the waiter; call with the mutex of its wait held.
  void wake();

  int getCtr() const { return its_Ctr; }
  void setCtr(int ctr) { its_Ctr = ctr; }
  upd_rc_t getRC() const { return RC.load(); }
  void setRC(upd_rc_t rc) { RC = rc; }
  void* getObj() const { return pObj; }
  void* getOwner() const { return pObj; }
  upd_type_t getType() const { return type; }
  // Signals the condition without waking (a spurious wake-up, as a test makes it).
  void signalOnlyForTest() { its_CV.broadcast(); }

 protected:
  std::atomic<upd_rc_t> RC{UPD_OWNED_RC};
  void* pObj;
  upd_type_t type;
  std::atomic<int> its_Outstanding{0};
  int its_Ctr = 0;
  Qel_SharedSynchronize its_CV;
  uint64_t its_Wakes = 0;  // guarded by the mutex of the wait

 private:
  friend class UpdCtl;
  std::thread::id its_BgnThread;  // the thread that began it while it waits (controller lock)
  ConfigUpdates* its_pUpdates = nullptr;  // the controller that began it (set by its bgnUpdate)
};

class ConfigUpdates {
 public:
  virtual ~ConfigUpdates() = default;

  // Begins an update: UPD_OWNED_RC, UPD_QUEUED_RC (owner called back with BGN_DONE), UPD_INVALID_RC, UPD_CANCEL_RC.
  virtual upd_rc_t bgnUpdate(UpdObj* pUpd) = 0;
  // Ends the update being built and sends its changes; UPD_INCORRECT_RC when it is not that one.
  virtual upd_rc_t endUpdate(UpdObj* pUpd) = 0;
  // Cancels an update (null: the current command update); UPD_CANCEL_RC or UPD_INVALID_RC.
  virtual upd_rc_t cancelUpd(UpdObj* pUpd) = 0;
  // Releases the controller a command update held: UPD_SUCCESSFUL_RC, else UPD_INVALID_RC.
  virtual upd_rc_t CMDComplete(UpdObj* pUpd) = 0;
  // Sends pending RMC-reported changes when no update is begun and no block is carried.
  virtual void startUpdates() = 0;
  // The registry's committed (applied false) or applied version; false when it failed.
  virtual bool getCVN(unsigned long long& version, bool applied) = 0;
  // (Worker thread.) The registry failure met: the daemon leaves its group and ends for a restart.
  virtual void leaveForRegistry() = 0;
};
