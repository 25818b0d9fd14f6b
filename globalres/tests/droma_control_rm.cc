// A stand-in for the automation manager's class NRV.DROMAControl in the domain tests: program
// "ZQ.DromaControlRM" serving the class attribute ActiveVersion (set with set-class) and the
// dynamic class attribute ConfigChanged, reported after every class change.
#include "platform/rmfg/tests/stand_in_rm.h"

using namespace qopl_rmf2v;

namespace {

char kInitial[] = "1.1.0.0";
const zq_value_t kVersionDefault[] = {{.ptr_char = kInitial}};
const RMPersAttrDefs kPersRes[] = {ZQ_STAND_IN_BASE_ATTRS};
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

}  // namespace

int main() {
  stand_in::run("ZQ.DromaControlRM", {{kObjects, "NRV.DROMAControl", "-Droma"}}, [](RMRmcpGbl* rmcp) {
    stand_in::Rccps r;
    r.push_back(std::make_unique<ControlRccp>(rmcp));
    return r;
  });
}
