// Fail-over when members leave an equivalency: for one evaluation the engine sees the removed
// members as excluded, so that the rules move what runs on them elsewhere.
#include <string>

#include "daemon/bridge/droma_zolm.h"
#include "daemon/bridge/zolm_contract.h"
#include "engine/core/qel_zolme.h"
#include "engine/model/qel_resource.h"

using namespace zolm;

ZOLM_RC DROMA_ZOLM::initiateFailover(ResBase* equivalency, ObjList* removed) {
  if (!startOperation("InitiateFailover")) {
    delete removed;
    return my_rc;
  }
  const std::string name = nameOf(equivalency);
  QelResource* resource = my_zolme->findResource(name.c_str());
  if (resource == nullptr) {
    setRc(RC_NOGO);
    log("InitiateFailover: Unable to find ZOLM resource for", name.c_str());
    delete removed;
    return my_rc;
  }
  if (!selectOnly(name, "InitiateFailover, Processing", name.c_str())) {
    delete removed;
    return my_rc;
  }
  setExcludeList(resource, removed, "InitiateFailover: Set the exclude list to");
  // The evaluation's answer is not judged: a rule failing on the exclusion must not end the
  // daemon, and the exclusion has to be lifted again whatever the evaluation did.
  (void)my_zolme->Qel_Ins_Evaluate();
  if (!selectOnly(name, "InitiateFailover, Processing", name.c_str())) return my_rc;
  resource->setVar(var::ExcludeList, 0, nullptr);
  return my_rc;
}
