// The cluster-wide serialised configuration update controller (gpUpdCtl) and its update objects.
//
// So far the controller serves a single daemon: an update begins at once when none is owned and
// ends at once (the registry changes are committed locally); a second update while one is owned
// is refused as queued without an owner object to deliver to.
// Threads: any; the controller has its own lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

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

class UpdObj {
 public:
  UpdObj(upd_type_t type, qopl_rmf::RMTree* pTree, void* pObj);
  virtual ~UpdObj() = default;
  upd_rc_t getRC() { return its_RC; }
  void setRC(upd_rc_t rc) { its_RC = rc; }
  virtual void scheduled() { ++its_Outstanding; }
  virtual void descheduled() { --its_Outstanding; }
  upd_type_t getType() { return its_Type; }
  void* getOwner() { return its_pObj; }

 private:
  upd_rc_t its_RC = UPD_OWNED_RC;
  void* its_pObj;
  upd_type_t its_Type;
  [[maybe_unused]] qopl_rmf::RMTree* its_pTree;
  int its_Outstanding = 0;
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
  std::mutex its_Lock;
  UpdObj* its_pOwner = nullptr;
  std::atomic<bool> its_UpdInvalid{false};
};
