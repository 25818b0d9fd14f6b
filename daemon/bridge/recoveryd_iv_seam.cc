// Least bodies of the bridge's request work until the engine bridge serves requests (each marked
// "least"): the change list of a MODIFY_REQUEST is traced and freed, and the engine's notice
// about the requests of a source becomes the one request flagResourceRequest reads.
#include <list>

#include "daemon/bridge/droma_zolm.h"
#include "daemon/core/droma_trace.h"
#include "daemon/core/request.h"
#include "daemon/core/res_base.h"

// Least: the engine is not told; each change is traced, then the list goes.
ZOLM_RC DROMA_ZOLM::modifyAttrRequests(ResBase* object, std::list<request*>* changes) {
  for (request* r : changes != nullptr ? *changes : std::list<request*>()) {
    droma_trace(TR_INFO, 2, 1240, "DROMA_ZOLM::modifyAttrRequests() %s action %u source %s flag 0x%08x (least)",
                object != nullptr && object->getName(true) ? object->getName(true) : "", r->action,
                r->source ? r->source : "", r->flag);
    delete r;
  }
  delete changes;
  return RC_OK;
}

// The engine's notice (notice 1, 2 or 4) about the requests of source, for flagResourceRequest.
// Least: the engine order is taken as the request's action.
void DROMA_notifyNewRequest(ResBase* object, unsigned priority, unsigned order, const char* source, unsigned notice) {
  if (object == nullptr || DROMA_ZOLM::simulationMode != 0) return;
  auto* r = new request(order, source, false);
  r->priority = priority > 3 ? 3 : priority;
  r->flag = notice == 1 || notice == 2 || notice == 4 ? notice : 0;
  std::list<request*> notices{r};
  object->flagResourceRequest(&notices);
}
