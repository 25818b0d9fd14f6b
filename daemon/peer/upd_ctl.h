// The cluster-wide serialised configuration update controller (gpUpdCtl) and its update objects.
//
// So far the controller serves the master alone: an update begins at once when none is owned and
// ends at once (the registry changes are committed locally). While one is owned, an update with
// an owner object is queued and, once it can begin, owns the controller and gets doUpd(BGN_DONE)
// on the worker; one without waits until it can begin. A command update keeps the controller
// until CMDComplete, a reported one until its end. Between the end of a command's update and its
// CMDComplete, the command's own thread may begin an update of its own (a follow-up write of the
// same command); it owns the controller until it is complete, then the command again.
// Threads: any; the controller has its own lock, never held while an update object runs.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "daemon/core/qel_mutex.h"

class Message;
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
// Why doUpd is called: the update has begun, or its end completed later.
enum upd_reason_t { BGN_DONE = 0, END_DONE = 1 };

class UpdObj {
 public:
  UpdObj(upd_type_t type, qopl_rmf::RMTree* pTree, void* pObj);
  virtual ~UpdObj() = default;
  upd_rc_t getRC() { return its_RC; }
  void setRC(upd_rc_t rc) { its_RC = rc; }
  // A deferred delivery (on the worker).
  virtual void doUpd(upd_reason_t reason) { (void)reason; }
  // The count of outstanding deliveries.
  virtual int isScheduled() { return its_Outstanding; }
  virtual void scheduled() { ++its_Outstanding; }
  virtual void descheduled() {
    if (its_Outstanding > 0) --its_Outstanding;
  }
  upd_type_t getType() { return its_Type; }
  void* getOwner() { return its_pObj; }
  void* getObj() { return its_pObj; }

 protected:
  std::atomic<int> its_Outstanding{0};

 private:
  upd_rc_t its_RC = UPD_OWNED_RC;
  void* its_pObj;
  upd_type_t its_Type;
  [[maybe_unused]] qopl_rmf::RMTree* its_pTree;
  [[maybe_unused]] int its_Counter = 0;
  Qel_Synchronize its_Wait;
};

class UpdCtl {
 public:
  UpdCtl() = default;
  // The registry's committed (applied false) or applied version; true when known.
  bool getCVN(unsigned long long& result, bool applied);
  upd_rc_t bgnUpdate(UpdObj* pUpd);
  upd_rc_t endUpdate(UpdObj* pUpd);
  void CMDComplete(UpdObj* pUpd);
  // Drops the owned update's recorded registry changes and lets the next update begin:
  // UPD_CANCEL_RC when pUpd was the owned update, else UPD_INVALID_RC.
  upd_rc_t cancelUpd(UpdObj* pUpd);
  void startUpdates() {}
  // A new outgoing SENDCONFIG_MSGID message holding the whole configuration (the registry's full
  // block; the message owns it), null when the block is empty or the registry failed (which
  // marks updates invalid).
  Message* getConfig();
  bool getUpdInvalid() const { return its_UpdInvalid.load(); }

 private:
  // Ends pUpd's hold on the controller (lock held) and hands it to the next waiting update.
  void releaseLocked(UpdObj* pUpd);

  std::mutex its_Lock;
  std::condition_variable its_Free;
  UpdObj* its_pOwner = nullptr;
  std::thread::id its_OwnerThread;
  bool its_OwnerEnded = false;  // the owner's update ended; its command is not complete yet
  // The commands whose thread began a follow-up update, innermost last.
  struct Held {
    UpdObj* update;
    std::thread::id thread;
  };
  std::vector<Held> its_Outer;
  // Updates waiting to begin, in arrival order; deliver: it is told by doUpd(BGN_DONE).
  struct Waiting {
    UpdObj* update;
    bool deliver;
  };
  std::deque<Waiting> its_Waiting;
  std::atomic<bool> its_UpdInvalid{false};
};
