#include "daemon/peer/upd_ctl.h"

#include <cstdlib>

#include "daemon/core/droma.h"
#include "daemon/core/droma_trace.h"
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

upd_rc_t UpdCtl::bgnUpdate(UpdObj* pUpd) {
  std::lock_guard<std::mutex> g(its_Lock);
  if (gpDROMA != nullptr && !gpDROMA->isMaster()) return UPD_INVALID_RC;
  if (its_pOwner != nullptr && its_pOwner != pUpd) return UPD_QUEUED_RC;
  its_pOwner = pUpd;
  pUpd->setRC(UPD_OWNED_RC);
  return UPD_OWNED_RC;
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
  }
  pUpd->setRC(UPD_SUCCESSFUL_RC);
  return UPD_SUCCESSFUL_RC;
}

void UpdCtl::CMDComplete(UpdObj* pUpd) {
  std::lock_guard<std::mutex> g(its_Lock);
  if (its_pOwner == pUpd) its_pOwner = nullptr;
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
  its_pOwner = nullptr;
  pUpd->setRC(UPD_CANCEL_RC);
  return UPD_CANCEL_RC;
}
