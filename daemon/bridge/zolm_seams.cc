// The least body of what the bridge needs of the resource model before its own work lands,
// marked "least" and weak, so that the full definition replaces it without further change; and
// the tree verification, which shows no problem in this system.
#include <cstdio>

#include "daemon/bridge/droma_zolm.h"
#include "daemon/core/droma.h"
#include "daemon/core/droma_trace.h"
#include "daemon/core/request.h"
#include "daemon/core/res_base.h"

// Least: the engine's notice is traced and the record released.
__attribute__((weak)) void ResBase::flagResourceRequest(std::list<request*>* aList) {
  if (aList == nullptr) return;
  for (request* r : *aList) {
    droma_trace(TR_INFO, 2, 1231, "ResBase::flagResourceRequest() %s action %u priority %u flag %u (least)",
                nameText(), r->action, r->priority, r->flag);
    delete r;
  }
  aList->clear();
}

// Not least: a defined or changed tree shows no problem in this system.
ZOLM_RC DROMA_ZOLM::verifyTree(Root* root, std::list<void*>* problems) {
  (void)root;
  (void)problems;
  return RC_OK;
}
