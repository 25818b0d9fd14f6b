// A stand-in for the automation manager's classes NRV.Equivalency and NRV.ManagedRelationship in
// the domain tests: program "ZQ.PolicyStandInRM" storing their resources as defined (MemberClass
// and Membership; Source, Target and Relationship), so that the framework can find the
// equivalency a resource depends on.
#include "platform/rmfg/tests/stand_in_rm.h"

using namespace qopl_rmf2v;

namespace {

#define V {2}
const RMPersAttrDefs kEquRes[] = {ZQ_STAND_IN_BASE_ATTRS, {"MemberClass", ZQ_CHAR_PTR, nullptr, nullptr, 0, 0xb, V},
                                  {"Membership", ZQ_RSRC_HANDLE_PTR_ARRAY, nullptr, nullptr, 0, 0xb, V}};
const RMPersAttrDefs kRelRes[] = {ZQ_STAND_IN_BASE_ATTRS, {"Source", ZQ_RSRC_HANDLE_PTR, nullptr, nullptr, 0, 0xb, V},
                                  {"Target", ZQ_RSRC_HANDLE_PTR_ARRAY, nullptr, nullptr, 0, 0xb, V},
                                  {"Relationship", ZQ_UINT32, nullptr, nullptr, 0, 0xb, V}};
const RMDynAttrDefs kDynRes[] = {{"OpState", ZQ_UINT32, nullptr, 2, 0x1, V}};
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

}  // namespace

int main() {
  stand_in::run("ZQ.PolicyStandInRM",
                {{kEquObjects, "NRV.Equivalency", "-Equ"}, {kRelObjects, "NRV.ManagedRelationship", "-Rel"}},
                [](RMRmcpGbl* rmcp) {
                  stand_in::Rccps r;
                  r.push_back(std::make_unique<Rccp>(&kEqu, rmcp));
                  r.push_back(std::make_unique<Rccp>(&kRel, rmcp));
                  return r;
                });
}
