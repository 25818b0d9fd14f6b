#include "daemon/classes/admission.h"
#include "daemon/classes/policy_class.h"
#include "daemon/core/model_store.h"
#include "daemon/core/droma_trace.h"
#include "daemon/core/policy_replacement.h"
#include "platform/rmf/rm_errors.h"
#include "platform/sr/rm_ver_upd.h"

void PolicyRccp::refuseDefinition(CommandResponse& answer, cu_error_t* error, bool replacing) {
  answer.refuse(error);
  cu_rel_error_1(error);
  if (replacing) cu_rel_error_1(policyReplacement(context())->abortReplaceConfig());
}

bool PolicyRccp::stageDefinition(qopl_rmf2v::RMDefineResourceResponse* response, const char* function,
                                 unsigned classIndex, int attributeCount, const char* givenName,
                                 const VerifyStaged& verify, const StagedRow& row, const SaveStaged& save) {
  PolicyReplacement& replace = *policyReplacement(context());
  // An abort (the timer's too) waits until this definition is staged or refused.
  auto hold = replace.holdReplacement();
  replace.cancelReplTimer();
  if (cu_error_t* refused = verify()) {
    droma_trace(TR_INFO, 1, 3444, "%s: refused, the replacement ends: %s", function, refused->message.c_str());
    zq_resource_handle_t none{};
    response->DefineResourceResponse(&none, refused);
    cu_rel_error_1(refused);
    cu_rel_error_1(replace.abortReplaceConfig());
    return false;
  }
  zq_resource_handle_t handle{};
  makeResourceHandles(getRmcp()->getNodeNumber(), 0, 1, &handle);
  DROMARcp* rcp = nullptr;
  bool mirroring = false;
  try {
    std::vector<rm_attribute_value> values = row(handle);
    for (int id = 0; id < attributeCount; ++id) droma_trace(TR_INFO, 3, 3440, "defineResource: copying attr...");
    replace.defineResourceReplace(classIndex, &handle, values.data(), static_cast<int>(values.size()));
    createRCP(&handle, values.data(), static_cast<unsigned>(values.size()));
    rcp = dynamic_cast<DROMARcp*>(findRcpByHandle(&handle));
    if (rcp == nullptr) throw qopl_rmf::RMOperError(function, __LINE__, __FILE__, "createRCP", 0);
    std::string name = rcp->getName();
    droma_trace(TR_INFO, 1, 3441, "After RCP created: RCP Name: %s  define Name: %s", name.c_str(),
                givenName != nullptr ? givenName : "");
    save(handle, name, rcp);
    // Groups get no peer control point on the client.
    mirroring = getMapEntity() != RGMAP && replace.getVelmarCfgClient() != 0;
    if (mirroring) invokePeerRcp(&handle);
  } catch (const std::exception& ex) {
    // The replacement cannot go on without this definition: it ends, and the control point the
    // define made goes with it. A client that did not answer is no fault of this node's
    // registry: its later commands still run.
    cu_error_t* error = qopl_rmf::RMMapExceptionToError(ex);
    droma_trace(TR_EXCEPTIONS, 1, 3442, "%s: exception while staging the definition: %s", function, ex.what());
    if (!mirroring && !replace.refusedAsEnded(error) && getDROMA() != nullptr) getDROMA()->setUpdInvalid();
    cu_rel_error_1(replace.abortReplaceConfig());
    // A staged one went with the abort; one not staged yet goes here.
    if (rcp != nullptr && findRcpByHandle(&handle) == rcp) rcp->deleteRcp();
    response->DefineResourceResponse(&handle, error);
    cu_rel_error_1(error);
    return false;
  }
  response->DefineResourceResponse(&handle, nullptr);
  replace.startReplTimer(2);
  droma_trace(TR_INFO, 1, 3443, "%s: staged", function);
  return true;
}

void PolicyRccp::addNewRow(const char* function, unsigned classIndex, zq_resource_handle_t& handle,
                           const StagedRow& row) {
  makeResourceHandles(getRmcp()->getNodeNumber(), 0, 1, &handle);
  std::vector<rm_attribute_value> values = row(handle);
  qopl_rmf2v::RMVerUpd* registry = context().gpRMVerUpd;
  if (registry == nullptr) throw qopl_rmf::RMOperError(function, __LINE__, __FILE__, "RMVerUpd", 0);
  registry->addResource(classIndex, &handle, values.data(), static_cast<unsigned>(values.size()), nullptr);
}
