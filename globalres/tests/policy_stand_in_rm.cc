// A stand-in for the automation manager's classes NRV.Equivalency and NRV.ManagedRelationship in
// the domain tests: program "ZQ.PolicyStandInRM" storing their resources as defined (MemberClass
// and Membership; Source, Target and Relationship), so that the framework can find the
// equivalency a resource depends on.
#include <cstdlib>
#include <memory>

#include "platform/cu/env.h"
#include "platform/rmf/rm_errors.h"
#include "platform/rmfg/rm_ag_control_points.h"
#include "platform/rmfg/rm_ag_ver_upd.h"
#include "platform/rmfg/rm_gbl.h"

using namespace qopl_rmf2v;

namespace {

#define V {2}
const zq_value_t kTypeDefault[] = {{.val_uint32 = 1}};
#define BASE                                                         \
  {"ResourceHandle", ZQ_RSRC_HANDLE_PTR, nullptr, nullptr, 0, 0x32, V}, \
      {"Name", ZQ_CHAR_PTR, nullptr, nullptr, 0, 0x7, V},              \
      {"NodeIDs", ZQ_UINT64_ARRAY, nullptr, nullptr, 0, 0xb, V},       \
      {"ResourceType", ZQ_UINT32, nullptr, kTypeDefault, 1, 0x2b, V},  \
      {"AggregateResource", ZQ_RSRC_HANDLE_PTR, nullptr, nullptr, 0, 0x33, V}
const RMPersAttrDefs kEquRes[] = {BASE, {"MemberClass", ZQ_CHAR_PTR, nullptr, nullptr, 0, 0xb, V},
                                  {"Membership", ZQ_RSRC_HANDLE_PTR_ARRAY, nullptr, nullptr, 0, 0xb, V}};
const RMPersAttrDefs kRelRes[] = {BASE, {"Source", ZQ_RSRC_HANDLE_PTR, nullptr, nullptr, 0, 0xb, V},
                                  {"Target", ZQ_RSRC_HANDLE_PTR_ARRAY, nullptr, nullptr, 0, 0xb, V},
                                  {"Relationship", ZQ_UINT32, nullptr, nullptr, 0, 0xb, V}};
const RMDynAttrDefs kDynRes[] = {{"OpState", ZQ_UINT32, nullptr, 2, 0x1, V}};
#undef BASE
#undef V
const uint8_t kInv[] = {0x11};
const uint8_t kReqd[] = {0x02};
const uint8_t kRcp[] = {0x7f, 0x00};
const uint8_t kRcpRel[] = {0xff, 0x00};
const RMClassDef kEqu = {"NRV.Equivalency", 0x3d, kInv, kReqd, kRcp, nullptr, 0, kEquRes, 7, nullptr, 0, kDynRes, 1,
                         nullptr, 0, nullptr, 0};
const RMClassDef kRel = {"NRV.ManagedRelationship", 0x3d, kInv, kReqd, kRcpRel, nullptr, 0, kRelRes, 8, nullptr, 0,
                         kDynRes, 1, nullptr, 0, nullptr, 0};
const RMVuObject kEquObjects[] = {{255, 1, &kEqu}};
const RMVuObject kRelObjects[] = {{255, 1, &kRel}};

class Rccp : public RMAgRccp {
 public:
  Rccp(const RMClassDef* def, RMRmcpGbl* rmcp) : RMAgRccp(def, rmcp, 0) { createRCPs(); }
  RMAgRcp* createRCP(zq_resource_handle_t* handle, rm_attribute_value*, unsigned) override {
    return new RMAgRcp(handle, this, 0, nullptr, 1, 0, 0);
  }
};

class Rmcp : public RMRmcpGbl {
 public:
  Rmcp() : RMRmcpGbl("ZQ.PolicyStandInRM", 1, nullptr, 0, 2) {}
  RMRccp* createRCCP(const char*, cu_error_t** error) override {
    qopl_rmf::RMPkgCommonError(qopl_rmf::RM_COMMON_UNKNOWN_CLASS, nullptr, error);
    return nullptr;
  }
};

class Daemon : public RMDaemonGbl {
 public:
  Daemon() : RMDaemonGbl("ZQ.PolicyStandInRM", 0x40000, 0x500000, "*:Errors=255", "*:*=255", 1) {}
  void mainInitThread(void* token) override {
    auto* rmcp = static_cast<Rmcp*>(token);
    connectSubsystems(this, 1);
    iv_equVu = std::make_unique<RMAgVerUpd>(kEquObjects, 1, rmcp, rmcp->getClusterName(), rmcp->getController(),
                                            "NRV.Equivalency", rmcp->getNumNodes(), "-Equ");
    iv_relVu = std::make_unique<RMAgVerUpd>(kRelObjects, 1, rmcp, rmcp->getClusterName(), rmcp->getController(),
                                            "NRV.ManagedRelationship", rmcp->getNumNodes(), "-Rel");
    while (!isExiting() && (iv_equVu->isReady(-1) < 0 || iv_relVu->isReady(-1) < 0))
      zq::env::sleepFor(std::chrono::seconds(1));
    if (isExiting()) return;
    iv_equ = std::make_unique<Rccp>(&kEqu, rmcp);
    iv_rel = std::make_unique<Rccp>(&kRel, rmcp);
    rmcp->startCallbackThread();
  }
  std::unique_ptr<RMAgVerUpd> iv_equVu, iv_relVu;
  std::unique_ptr<Rccp> iv_equ, iv_rel;
};

}  // namespace

int main() {
  auto* daemon = new Daemon;
  auto* rmcp = new Rmcp;
  daemon->startInitThread(rmcp);
  int rc = daemon->handleSRC(0);
  rmcp->stopThreads();
  std::_Exit(rc);
}
