// The join of the daemon group, at its least until the join protocol comes.
#include "daemon/core/droma.h"
#include "daemon/core/droma_trace.h"
#include "daemon/peer/upd_ctl.h"

void DROMA::Join() {
  lock();
  if (its_Joined) {
    unlock();
    droma_trace(TR_INFO, 1, 420, "DROMA::Join() already joined");
    return;
  }
  its_InCluster = false;
  droma_trace(TR_INFO, 1, 421, "DROMA::Join() configuration version %llu", static_cast<unsigned long long>(its_OurCVN));
  unlock();
  postStatus();
  unsigned long long cvn = 0;
  if (gpUpdCtl == nullptr || !gpUpdCtl->getCVN(cvn, false)) return;
  lock();
  its_JoinProposals.push_back(cvn);
  unlock();
  droma_trace(TR_INFO, 1, 422, "DROMA::Join() JOIN_PROTOCOL proposed with configuration version %llu", cvn);
}
