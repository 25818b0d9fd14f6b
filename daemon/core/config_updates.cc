// The update objects: their default follow-up, and the wait of a command update for its turn.
#include "daemon/core/config_updates.h"

UpdObj::UpdObj(upd_type_t kind, qopl_rmf::RMTree*, void* owner)
    : pObj(owner), type(kind != COMMAND_UPD ? RMC_UPD : COMMAND_UPD) {}

void UpdObj::doUpd(upd_reason_t reason) {
  if (reason == BGN_DONE && its_pUpdates != nullptr) its_pUpdates->endUpdate(this);
}

void UpdObj::wait(Qel_Mutex& mutex) {
  scheduled();
  const uint64_t seen = its_Wakes;
  its_CV.wait(mutex, [&] { return its_Wakes != seen; });
  descheduled();
}

void UpdObj::wake() {
  ++its_Wakes;
  its_CV.broadcast();
}
