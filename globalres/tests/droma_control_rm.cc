// A stand-in for the automation manager's class NRV.DROMAControl in the domain tests: program
// "ZQ.DromaControlRM" serving the class attribute ActiveVersion (set with set-class) and the
// dynamic class attribute ConfigChanged, reported after every class change.
#include <cstdlib>
#include <memory>

#include "platform/cu/env.h"
#include "platform/rmf/rm_errors.h"
#include "platform/rmfg/rm_ag_control_points.h"
#include "platform/rmfg/rm_ag_ver_upd.h"
#include "platform/rmfg/rm_gbl.h"

using namespace qopl_rmf2v;

namespace {

char kInitial[] = "1.1.0.0";
const zq_value_t kVersionDefault[] = {{.ptr_char = kInitial}};
const zq_value_t kTypeDefault[] = {{.val_uint32 = 1}};
const RMPersAttrDefs kPersRes[] = {
    {"ResourceHandle", ZQ_RSRC_HANDLE_PTR, nullptr, nullptr, 0, 0x32, {2}},
    {"Name", ZQ_CHAR_PTR, nullptr, nullptr, 0, 0x7, {2}},
    {"NodeIDs", ZQ_UINT64_ARRAY, nullptr, nullptr, 0, 0xb, {2}},
    {"ResourceType", ZQ_UINT32, nullptr, kTypeDefault, 1, 0x2b, {2}},
    {"AggregateResource", ZQ_RSRC_HANDLE_PTR, nullptr, nullptr, 0, 0x33, {2}},
};
const RMPersAttrDefs kPersClass[] = {{"ActiveVersion", ZQ_CHAR_PTR, nullptr, kVersionDefault, 1, 0x20, {2}}};
const RMDynAttrDefs kDynRes[] = {{"OpState", ZQ_UINT32, nullptr, 2, 0x1, {2}}};
const RMDynAttrDefs kDynClass[] = {{"ConfigChanged", ZQ_NONE, nullptr, 3, 0x1, {2}}};
const uint8_t kInv[] = {0x11};
const uint8_t kReqd[] = {0x02};
const uint8_t kRcp[] = {0x1f};
const RMClassDef kClass = {"NRV.DROMAControl", 0x3d, kInv, kReqd, kRcp, kPersClass, 1, kPersRes, 5, kDynClass, 1, kDynRes, 1,
                           nullptr, 0, nullptr, 0};
const RMVuObject kObjects[] = {{255, 1, &kClass}};

class ControlRccp : public RMAgRccp {
 public:
  explicit ControlRccp(RMRmcpGbl* rmcp) : RMAgRccp(&kClass, rmcp, RMAG_AGGREGATES) { createRCPs(); }
  void chgClassCommitted(const rm_attribute_value* values, unsigned count, const zq_structured_data_t* options) override {
    RMAgRccp::chgClassCommitted(values, count, options);
    rm_attribute_value changed{};
    changed.rm_attribute_id = 0;
    changed.rm_data_type = ZQ_NONE;
    notifyDynamicClassAttrsModified(&changed, 1);
  }
};

class ControlRmcp : public RMRmcpGbl {
 public:
  ControlRmcp() : RMRmcpGbl("ZQ.DromaControlRM", 1, nullptr, 0, 2) {}
  RMRccp* createRCCP(const char*, cu_error_t** error) override {
    qopl_rmf::RMPkgCommonError(qopl_rmf::RM_COMMON_UNKNOWN_CLASS, nullptr, error);
    return nullptr;
  }
};

class ControlDaemon : public RMDaemonGbl {
 public:
  ControlDaemon() : RMDaemonGbl("ZQ.DromaControlRM", 0x40000, 0x500000, "*:Errors=255", "*:*=255", 1) {}
  void mainInitThread(void* token) override {
    auto* rmcp = static_cast<ControlRmcp*>(token);
    connectSubsystems(this, 1);
    iv_vu = std::make_unique<RMAgVerUpd>(kObjects, 1, rmcp, rmcp->getClusterName(), rmcp->getController(),
                                         "NRV.DROMAControl", rmcp->getNumNodes(), "-Droma");
    while (!isExiting() && iv_vu->isReady(-1) < 0) zq::env::sleepFor(std::chrono::seconds(1));
    if (isExiting()) return;
    iv_rccp = std::make_unique<ControlRccp>(rmcp);
    rmcp->startCallbackThread();
  }
  std::unique_ptr<RMAgVerUpd> iv_vu;
  std::unique_ptr<ControlRccp> iv_rccp;
};

}  // namespace

int main() {
  auto* daemon = new ControlDaemon;
  auto* rmcp = new ControlRmcp;
  daemon->startInitThread(rmcp);
  int rc = daemon->handleSRC(0);
  rmcp->stopThreads();
  std::_Exit(rc);
}
