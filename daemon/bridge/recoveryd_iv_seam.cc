// Least body of the engine's notice about the requests of a source until the engine bridge
// installs it: the notice becomes the one request flagResourceRequest reads.
#include <list>

#include "daemon/bridge/droma_zolm.h"
#include "daemon/core/droma_trace.h"
#include "daemon/core/request.h"
#include "daemon/core/res_base.h"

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
