// The update controller's begin, end, cancel and command completion, the turn of waiting
// updates, and the update objects and their work items.
#include "daemon/peer/upd_ctl.h"

#include <algorithm>
#include <exception>
#include <thread>
#include <tuple>

#include "daemon/core/droma.h"
#include "daemon/core/droma_trace.h"
#include "daemon/peer/message.h"
#include "platform/sr/rm_ver_upd.h"

const char* upd_rc_name(int rc) {
  static const char* const kNames[] = {"UPD_INVALID_RC", "UPD_OWNED_RC",  "UPD_SUCCESSFUL_RC",
                                       "UPD_SENT_RC",    "UPD_PENDING_RC", "UPD_QUEUED_RC",
                                       "UPD_FAILED_RC",  "UPD_CANCEL_RC",  "UPD_INCORRECT_RC"};
  return rc >= 0 && rc <= 8 ? kNames[rc] : "UNKNOWN_RC";
}

// ---- UpdWork ----

UpdWork::UpdWork(UpdObj* update, int why) : reason(why), parm(reinterpret_cast<workparm_t>(update)), pCallback(update) {}

void UpdWork::doWork() {
  pCallback->doUpd(static_cast<upd_reason_t>(reason));
  delete this;
}

// ---- the controller ----

namespace {

using Lock = std::unique_lock<Qel_Mutex>;

bool isMaster(DROMA* droma) { return droma != nullptr && droma->isMaster(); }
bool updAllowed(DROMA* droma, bool rmc) { return droma != nullptr && droma->updAllowed(rmc); }
// An update without owner waits in every waiting step, whatever its kind.
bool waits(const UpdObj* u) { return u->getObj() == nullptr; }

}  // namespace

UpdCtl::UpdCtl(DaemonContext& context, DROMA* droma) : its_Context(context), its_pDROMA(droma) {}

UpdCtl::~UpdCtl() { discardSnapshot(); }

void UpdCtl::markInvalid(const char* where, const char* what) {
  if (!its_UpdInvalid.exchange(true)) {
    droma_trace(TR_ERRORS, 1, 4300, "%s - the registry failed, configuration updates are invalid: %s", where, what);
  }
}

bool UpdCtl::dropChanges() {
  if (its_Context.gpRMVerUpd == nullptr) return true;
  try {
    its_Context.gpRMVerUpd->clearUpdates();
    return true;
  } catch (const std::exception& e) {
    markInvalid("UpdCtl::clearUpdates()", e.what());
    return false;
  }
}

void UpdCtl::endCmdLocked() {
  its_InCmd = !its_OuterCmds.empty();
  if (!its_InCmd) return;
  std::tie(its_CmdCtr, its_CmdThread) = its_OuterCmds.back();
  its_OuterCmds.pop_back();
}

bool UpdCtl::followUp(const UpdObj* u, std::thread::id thread) const {
  return u->getType() == COMMAND_UPD && waits(u) && its_InCmd && !its_InBgn && !its_InEnd && thread == its_CmdThread;
}

void UpdCtl::handOver(UpdObj* u, upd_reason_t reason, bool counted) {
  if (counted) u->scheduled();
  if (Worker* worker = its_Context.gpTimerWorkerThread) {
    worker->scheduleWork(new UpdWork(u, reason), false);
  } else {
    droma_trace(TR_ERRORS, 1, 4301, "UpdCtl: no worker for the follow-up %d of update %d", reason, u->getCtr());
  }
}

upd_rc_t UpdCtl::bgnUpdate(UpdObj* u) {
  if (u == nullptr) return UPD_INVALID_RC;
  const bool command = u->getType() == COMMAND_UPD;
  const std::thread::id me = std::this_thread::get_id();
  Lock g(its_UpdateLock);
  u->its_pUpdates = this;  // its BGN_DONE, when queued, ends it here
  upd_rc_t rc = UPD_OWNED_RC;
  if (!isMaster(its_pDROMA) || (command && (its_UpdInvalid || !updAllowed(its_pDROMA, false)))) {
    rc = UPD_INVALID_RC;
  } else {
    const bool busy = (its_Pending && command) || its_InBgn || its_InEnd || (its_InCmd && !followUp(u, me)) ||
                      (its_Hold && u->getCtr() != its_Ctr);
    if (busy) {
      its_BgnList.push_back(u);
      u->its_BgnThread = me;
      if (!waits(u)) {
        droma_trace(TR_INFO, 2, 4302, "UpdCtl::bgnUpdate() update queued, %zu waiting", its_BgnList.size());
        return UPD_QUEUED_RC;
      }
      u->wait(its_UpdateLock);
      if (u->getRC() == UPD_CANCEL_RC) return UPD_CANCEL_RC;
      if (command && (its_UpdInvalid || !updAllowed(its_pDROMA, false))) rc = UPD_INVALID_RC;
    }
  }
  const bool reserved = its_Hold && u->getCtr() == its_Ctr;
  if (rc == UPD_INVALID_RC) {
    if (!reserved) return rc;
    its_Hold = false;
    g.unlock();
    nextBgn();
    return rc;
  }
  if (!reserved) u->setCtr(++its_Ctr);
  its_Hold = false;
  // A follow-up: the command that began it holds the controller again after its CMDComplete.
  if (its_InCmd && followUp(u, me)) its_OuterCmds.emplace_back(its_CmdCtr, its_CmdThread);
  its_Pending = its_InBgn = its_InCmd = true;
  its_CmdCtr = its_Ctr;
  its_CmdThread = me;
  its_BufType = u->getType();
  if (its_UpdInvalid) rc = UPD_INVALID_RC;  // an RMC-reported update; only its end or cancel clears the flags
  droma_trace(TR_INFO, 2, 4303, "UpdCtl::bgnUpdate() update %d (%s) begun: %s", its_Ctr, command ? "command" : "rmc",
              upd_rc_name(rc));
  return rc;
}

void UpdCtl::nextBgn() {
  Lock g(its_UpdateLock);
  // While a turn is reserved the reserved update has not run its begin yet: it keeps its turn.
  if (its_InBgn || its_InEnd || its_Hold) return;
  // While a command holds the controller only a follow-up of its thread may begin.
  auto it = std::find_if(its_BgnList.begin(), its_BgnList.end(), [&](UpdObj* w) {
    return !(its_Pending && w->getType() == COMMAND_UPD) && (!its_InCmd || followUp(w, w->its_BgnThread));
  });
  if (it == its_BgnList.end()) return;
  UpdObj* w = *it;
  its_BgnList.erase(it);
  its_Hold = true;
  w->setCtr(++its_Ctr);
  droma_trace(TR_INFO, 2, 4304, "UpdCtl::nextBgn() turn of update %d", its_Ctr);
  if (waits(w)) {
    w->wake();
    return;
  }
  g.unlock();
  w->setRC(bgnUpdate(w));
  handOver(w, BGN_DONE, false);
}

upd_rc_t UpdCtl::endUpdate(UpdObj* u) {
  if (u == nullptr) return UPD_INVALID_RC;
  Lock g(its_UpdateLock);
  if (!its_InBgn || u->getCtr() != its_Ctr || u->getType() != its_BufType) {
    droma_trace(TR_INFO, 1, 4305, "UpdCtl::endUpdate() update %d is not the one being built (%d)", u->getCtr(), its_Ctr);
    return UPD_INCORRECT_RC;
  }
  if (!its_UpdInvalid && its_pDROMA != nullptr && its_pDROMA->getUpdInvalid()) its_UpdInvalid = true;
  its_InBgn = false;
  its_InEnd = true;
  const bool command = u->getType() == COMMAND_UPD;
  if (its_UpdInvalid || (command && !updAllowed(its_pDROMA, false))) {
    if (its_Context.gpRMVerUpd != nullptr) {
      try {
        its_Context.gpRMVerUpd->clearUpdates();
      } catch (const std::exception& e) {
        markInvalid("UpdCtl::endUpdate()", e.what());
        cancelLocked(nullptr);
      }
    }
    its_InEnd = its_Pending = false;
    endCmdLocked();
    its_pUpd = nullptr;
    g.unlock();
    droma_trace(TR_INFO, 1, 4306, "UpdCtl::endUpdate() its_pUpd = NULL (1)");
    nextBgn();
    return UPD_INVALID_RC;
  }
  if (!command) {
    its_InCmd = its_InEnd = false;
    its_pUpd = nullptr;
    droma_trace(TR_INFO, 2, 4307, "UpdCtl::endUpdate() its_pUpd = NULL (2)");
    if (its_InProtocol || !updAllowed(its_pDROMA, true)) {
      g.unlock();
      nextBgn();
      return UPD_PENDING_RC;
    }
  } else if (its_InProtocol) {
    its_pUpd = u;
    if (!waits(u)) return UPD_QUEUED_RC;
    u->wait(its_UpdateLock);
    if (u->getRC() == UPD_CANCEL_RC) {
      its_InEnd = false;
      endCmdLocked();
      return UPD_CANCEL_RC;
    }
  }
  const upd_type_t kind = its_BufType;
  g.unlock();
  return sendUpdate(kind, u);
}

upd_rc_t UpdCtl::cancelLocked(UpdObj* u) {
  // Read now: an update handed over below may be freed by the worker before this returns.
  const int counter = u != nullptr ? u->getCtr() : 0;
  bool matched = false;
  bool current = false;
  const bool busy = its_InBgn || its_InEnd;
  if (busy && ((u == nullptr && its_BufType == COMMAND_UPD) || (u != nullptr && u->getCtr() == its_Ctr))) {
    matched = current = true;
    dropChanges();
    its_Pending = its_InBgn = its_InEnd = false;
    // The update that waits in its end, else the one named, learns it (an owner through its
    // follow-up; an update without owner from the result of the call that named it).
    UpdObj* waiting = its_pUpd;
    its_pUpd = nullptr;
    UpdObj* w = waiting != nullptr ? waiting : u;
    if (w != nullptr) {
      w->setRC(UPD_CANCEL_RC);
      if (!waits(w)) {
        handOver(w, END_DONE, true);
      } else if (w == waiting) {
        w->wake();
      }
    }
  } else if (!busy || u != nullptr) {
    // A named update may be cancelled while it waits, whatever is begun meanwhile.
    const bool all = u == nullptr && its_BufType == COMMAND_UPD;
    for (auto it = its_BgnList.begin(); it != its_BgnList.end();) {
      UpdObj* w = *it;
      if (!all && w != u) {
        ++it;
        continue;
      }
      it = its_BgnList.erase(it);
      matched = true;
      w->setRC(UPD_CANCEL_RC);
      if (waits(w)) {
        w->wake();
      } else {
        handOver(w, END_DONE, false);  // it never began: the queue's reference
      }
    }
  }
  // An update begun meanwhile keeps its command's hold.
  if (u == nullptr || current || (matched && !busy)) endCmdLocked();
  droma_trace(TR_INFO, 2, 4308, "UpdCtl::cancelUpd() update %d: %s", counter, matched ? "cancelled" : "nothing to cancel");
  return u != nullptr && !matched ? UPD_INVALID_RC : UPD_CANCEL_RC;
}

upd_rc_t UpdCtl::cancelUpd(UpdObj* u) {
  Lock g(its_UpdateLock);
  const upd_rc_t rc = cancelLocked(u);
  g.unlock();
  nextBgn();
  return rc;
}

upd_rc_t UpdCtl::CMDComplete(UpdObj* u) {
  Lock g(its_UpdateLock);
  const bool released = its_InCmd && u != nullptr && u->getCtr() == its_CmdCtr;
  if (released) endCmdLocked();
  const bool held = its_InCmd;
  droma_trace(TR_INFO, 2, 4309, "UpdCtl::CMDComplete() %s", released ? "True" : "False");
  g.unlock();
  if (!released) return UPD_INVALID_RC;
  if (held) return UPD_SUCCESSFUL_RC;  // the command of a follow-up holds the controller again
  nextBgn();
  return UPD_SUCCESSFUL_RC;
}

UpdCtl::StateForTest UpdCtl::stateForTest() {
  Lock g(its_UpdateLock);
  return {its_InBgn, its_InEnd,  its_Hold, its_Pending, its_InProtocol, its_InCmd,
          its_Ctr,   its_BgnList.size(), its_pUpd != nullptr};
}
