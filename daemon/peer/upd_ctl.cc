#include "daemon/peer/upd_ctl.h"

#include <cstdlib>

#include "daemon/core/droma.h"
#include "daemon/core/droma_trace.h"
#include "daemon/core/worker.h"
#include "daemon/peer/message.h"
#include "platform/cu/exception.h"
#include "platform/sr/rm_ver_upd.h"

UpdObj::UpdObj(upd_type_t type, qopl_rmf::RMTree* pTree, void* pObj)
    : its_pObj(pObj), its_Type(type), its_pTree(pTree) {}

bool UpdCtl::getCVN(unsigned long long& result, bool applied) {
  result = 0;
  if (gpRMVerUpd == nullptr) return true;
  qopl_rmf2v::vu_version_t v = 0;
  if (applied) {
    gpRMVerUpd->getAppliedVersion(v);
  } else {
    gpRMVerUpd->getCommittedVersion(v);
  }
  result = v;
  return true;
}

namespace {

// The begin of a queued update, delivered on the worker.
class UpdWork : public WorkBlock {
 public:
  UpdWork(UpdObj* update, upd_reason_t reason) : its_Update(update), its_Reason(reason) {}
  void doWork() override {
    UpdObj* update = its_Update;
    const upd_reason_t reason = its_Reason;
    delete this;
    update->doUpd(reason);
    update->descheduled();  // the delivery is done
  }
  int getReason() override { return its_Reason; }
  WORK_TYPE getType() override { return UPDWORK_TYPE; }

 private:
  UpdObj* its_Update;
  upd_reason_t its_Reason;
};

}  // namespace

upd_rc_t UpdCtl::bgnUpdate(UpdObj* pUpd) {
  std::unique_lock<std::mutex> g(its_Lock);
  if (gpDROMA != nullptr && !gpDROMA->isMaster()) return UPD_INVALID_RC;
  const std::thread::id me = std::this_thread::get_id();
  if (its_pOwner != nullptr && its_pOwner != pUpd && its_OwnerEnded && its_OwnerThread == me) {
    its_Outer.push_back({its_pOwner, its_OwnerThread});
    its_pOwner = nullptr;  // taken below by the command's follow-up update
  }
  if (its_pOwner == nullptr || its_pOwner == pUpd) {
    its_pOwner = pUpd;
    its_OwnerThread = me;
    its_OwnerEnded = false;
    pUpd->setRC(UPD_OWNED_RC);
    return UPD_OWNED_RC;
  }
  if (pUpd->getObj() != nullptr) {
    pUpd->scheduled();
    its_Waiting.push_back({pUpd, true});
    droma_trace(TR_INFO, 2, 4303, "UpdCtl::bgnUpdate() %p queued behind %p", static_cast<void*>(pUpd),
                static_cast<void*>(its_pOwner));
    return UPD_QUEUED_RC;
  }
  its_Waiting.push_back({pUpd, false});
  its_Free.wait(g, [&] { return its_pOwner == pUpd; });
  its_OwnerThread = me;
  pUpd->setRC(UPD_OWNED_RC);
  return UPD_OWNED_RC;
}

void UpdCtl::releaseLocked(UpdObj* pUpd) {
  if (its_pOwner != pUpd) return;
  its_pOwner = nullptr;
  its_OwnerEnded = false;
  if (!its_Outer.empty()) {  // the command that began it holds the controller again
    its_pOwner = its_Outer.back().update;
    its_OwnerThread = its_Outer.back().thread;
    its_OwnerEnded = true;
    its_Outer.pop_back();
    return;
  }
  if (its_Waiting.empty()) return;
  Waiting next = its_Waiting.front();
  its_Waiting.pop_front();
  its_pOwner = next.update;
  next.update->setRC(UPD_OWNED_RC);
  if (!next.deliver) {
    its_Free.notify_all();
  } else if (gpTimerWorkerThread != nullptr) {
    gpTimerWorkerThread->scheduleWork(new UpdWork(next.update, BGN_DONE), false);
  }
}

upd_rc_t UpdCtl::endUpdate(UpdObj* pUpd) {
  std::lock_guard<std::mutex> g(its_Lock);
  if (its_pOwner != pUpd) return UPD_INVALID_RC;
  if (gpRMVerUpd != nullptr) {
    void* data = nullptr;
    int length = 0;
    gpRMVerUpd->getUpdates(data, length);
    if (data != nullptr) {
      gpRMVerUpd->applyUpdates(data, length);
      gpRMVerUpd->commitUpdates(data, length);
    }
    gpRMVerUpd->clearUpdates();
    droma_trace(TR_INFO, 1, 4304, "UpdCtl::endUpdate() committed %p: %d bytes", static_cast<void*>(pUpd), length);
  }
  pUpd->setRC(UPD_SUCCESSFUL_RC);
  its_OwnerEnded = true;
  // A reported change has no command to complete: its end releases the controller.
  if (pUpd->getType() == RMC_UPD) releaseLocked(pUpd);
  return UPD_SUCCESSFUL_RC;
}

void UpdCtl::CMDComplete(UpdObj* pUpd) {
  std::lock_guard<std::mutex> g(its_Lock);
  releaseLocked(pUpd);
}

Message* UpdCtl::getConfig() {
  if (gpRMVerUpd == nullptr) return nullptr;
  void* data = nullptr;
  int length = 0;
  try {
    gpRMVerUpd->bldChanges(nullptr, data, length);
  } catch (const qopl_base::CException& e) {
    its_UpdInvalid = true;
    droma_trace(TR_ERRORS, 1, 4301, "UpdCtl::getConfig() the registry failed: %s", e.what());
    return nullptr;
  }
  if (data == nullptr || length <= 0) {
    std::free(data);
    return nullptr;
  }
  unsigned me = gpDROMA != nullptr ? gpDROMA->getMyNodeNum() : 0;
  droma_trace(TR_INFO, 2, 4302, "UpdCtl::getConfig() whole configuration of %d bytes", length);
  return new Message(new MsgHdr(SENDCONFIG_MSGID, 1, me, false), static_cast<char*>(data), length, true, true);
}

upd_rc_t UpdCtl::cancelUpd(UpdObj* pUpd) {
  std::lock_guard<std::mutex> g(its_Lock);
  if (pUpd == nullptr || its_pOwner != pUpd) return UPD_INVALID_RC;
  if (gpRMVerUpd != nullptr) gpRMVerUpd->clearUpdates();
  releaseLocked(pUpd);
  pUpd->setRC(UPD_CANCEL_RC);
  return UPD_CANCEL_RC;
}
