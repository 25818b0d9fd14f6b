// A small aggregate resource manager for the framework's multi-process tests: program
// "ZQ.AgSampleRM", class "ZQ.AgSample". Online sets pending online and, one second later on the
// scheduler, online, then completes; offline and reset complete at once. Level above 100 is
// refused by validation; a Name "refuse-me" is refused by the Applied callback on every node; the
// action "WhoAmI" answers the node id that handled it (aggregates go to the group leader); the
// action "SetState" sets the OpState of a local resource to its input; reset completes twice.
#include <cstdio>
#include <cstring>
#include <thread>

#include "platform/cu/exception.h"
#include "platform/rmfg/tests/stand_in_rm.h"

using namespace qopl_rmf2v;

namespace {

const RMPersAttrDefs kPersRes[] = {
    ZQ_STAND_IN_BASE_ATTRS,
    {"Level", ZQ_UINT32, nullptr, nullptr, 0, 0xb, {2}},
};
const RMPersAttrDefs kPersClass[] = {{"Variety", ZQ_UINT32, nullptr, nullptr, 0, 0x20, {2}}};
const RMDynAttrDefs kDynRes[] = {{"OpState", ZQ_UINT32, nullptr, 2, 0x1, {2}}};
const RMDynAttrDefs kDynClass[] = {{"ResourceDefined", ZQ_NONE, nullptr, 3, 0x1, {2}}};
const sr_sd_field_def_t kWhoFields[] = {{ZQ_UINT64, "NodeId"}};
const sr_sd_def_t kWhoOut = {1, kWhoFields};
const sr_sd_field_def_t kStateFields[] = {{ZQ_UINT32, "State"}};
const sr_sd_def_t kStateIn = {1, kStateFields};
const RMActionDefs kResActions[] = {{"WhoAmI", nullptr, &kWhoOut, 0x1, {2}}, {"SetState", &kStateIn, nullptr, 0x1, {2}}};
const uint8_t kInv[] = {0x11};    // ResourceHandle, AggregateResource
const uint8_t kReqd[] = {0x02};   // Name
const uint8_t kRcp[] = {0x3f};    // all
const RMClassDef kClass = {"ZQ.AgSample", 0x3d, kInv, kReqd, kRcp, kPersClass, 1, kPersRes, 6, kDynClass, 1, kDynRes, 1,
                           nullptr, 0, kResActions, 2};
const RMVuObject kObjects[] = {{255, 1, &kClass}};

cu_error_t* sampleError(const char* text) {
  cu_error_t* e = nullptr;
  cu_pkg_error_1(&e, 0x1000f, nullptr, nullptr, 0, 0, "%1$s", text);
  return e;
}

// The operations run on request threads and the scheduler's thread: every change of the
// resource's state (and of iv_up) happens under the resource's lock.
class SampleRcp : public RMAgRcp {
 public:
  using RMAgRcp::RMAgRcp;
  ~SampleRcp() override {
    RMOpHandle up;
    {
      auto lock = lockRcp();
      up = iv_up;
    }
    RMRmcpGbl::instance()->getScheduler()->removeOperation(up);
    RMRmcpGbl::instance()->getScheduler()->waitOperation("Up");
  }

  static void stubUp(void* self) { static_cast<SampleRcp*>(self)->up(); }
  void up() {
    auto lock = lockRcp();
    iv_up = nullptr;
    setOpState(RMC_OPSTATE_ONLINE);
    opComplete(nullptr);
  }
  void doOnline(zq_resource_handle_t*, unsigned) override {
    auto lock = lockRcp();
    setOpState(RMC_OPSTATE_PENDING_ONLINE);
    iv_up = RMRmcpGbl::instance()->getScheduler()->addOperation("Up", stubUp, this, RMGetFutureTime(1));
  }
  void doOffline() override {
    auto lock = lockRcp();
    setOpState(RMC_OPSTATE_OFFLINE);
    opComplete(nullptr);
  }
  // A second completion is a class fault: the framework ignores it (the answer stays success).
  void doReset() override {
    auto lock = lockRcp();
    setOpState(RMC_OPSTATE_OFFLINE);
    opComplete(nullptr);
    cu_error_t* e = sampleError("second completion");
    opComplete(e);
    cu_rel_error_1(e);
  }
  void validateSetResourceParms(const rm_attribute_value* values, cu_error_t** errors, unsigned count) override {
    for (unsigned k = 0; k < count; ++k) {
      if (values[k].rm_attribute_id == 5 && values[k].rm_value.val_uint32 > 100) errors[k] = sampleError("Level too high");
    }
  }
  void invokeAction(RMActionResponse* r, int id, const zq_structured_data_t* input) override {
    if (uint64_t node = actionTarget()) return forwardAction(r, node);
    if (id == 0) {
      zq_structured_data_t* out = qopl_rmf::RMMakeSdImm(1, ZQ_UINT64, RMRmcpGbl::instance()->getNodeId());
      r->ActionResponse(out);
      RMAgFreeSd(out);
    } else if (id == 1 && isLocal() && input && input->count == 1 && input->elems[0].data_type == ZQ_UINT32) {
      auto lock = lockRcp();
      setOpState(static_cast<rmc_opstate_t>(input->elems[0].value.val_uint32));
      r->ActionResponse(nullptr);
    } else {
      cu_error_t* e = sampleError("bad action request");
      r->ActionErrorResponse(id, e);
      cu_rel_error_1(e);
    }
    r->ResponseComplete();
  }

 private:
  RMOpHandle iv_up = nullptr;
};

class SampleRccp : public RMAgRccp {
 public:
  SampleRccp(RMRmcpGbl* rmcp) : RMAgRccp(&kClass, rmcp, 0 | RMAG_AGGREGATES) { createRCPs(); }

  RMAgRcp* createRCP(zq_resource_handle_t* h, rm_attribute_value* values, unsigned count) override {
    uint64_t node = 0;
    zq_resource_handle_t aggregate{};
    uint32_t type = 1;
    for (unsigned k = 0; k < count; ++k) {
      const rm_attribute_value& v = values[k];
      if (v.rm_attribute_id == 2 && v.rm_data_type == ZQ_UINT64_ARRAY && v.rm_value.ptr_array->count)
        node = v.rm_value.ptr_array->elems[0].val_uint64;
      if (v.rm_attribute_id == 3) type = v.rm_value.val_uint32;
      if (v.rm_attribute_id == 4 && v.rm_data_type == ZQ_RSRC_HANDLE_PTR && v.rm_value.ptr_rsrc_handle)
        aggregate = *v.rm_value.ptr_rsrc_handle;
    }
    auto* rcp = new SampleRcp(h, this, cu_rsrc_is_fixed_1(h) ? node : 0, &aggregate, type, 0, 0);
    rcp->setOpState(RMC_OPSTATE_OFFLINE);
    return rcp;
  }
  void validateDefineParms(const rm_attribute_value* values, unsigned count, const zq_structured_data_t*,
                           cu_error_t** error) override {
    auto lock = lockRccp();
    auto again = lockRccp();  // recursive
    for (unsigned k = 0; k < count; ++k) {
      if (values[k].rm_attribute_id == 5 && values[k].rm_value.val_uint32 > 100) {
        if (*error) cu_rel_error_1(*error);
        *error = sampleError("Level too high");
      }
    }
  }
  void newResourceApplied(const zq_resource_handle_t*, const rm_attribute_value* values, unsigned count,
                          const zq_structured_data_t*) override {
    for (unsigned k = 0; k < count; ++k) {
      if (values[k].rm_attribute_id == 1 && values[k].rm_data_type == ZQ_CHAR_PTR &&
          !std::strcmp(values[k].rm_value.ptr_char, "refuse-me")) {
        throw qopl_base::CErrorException(__func__, __LINE__, __FILE__, sampleError("refused by the Applied callback"));
      }
    }
  }
};

}  // namespace

int main() {
  stand_in::run("ZQ.AgSampleRM", {{kObjects, "ZQ.AgSample", "-Sample"}}, [](RMRmcpGbl* rmcp) {
    stand_in::Rccps r;
    r.push_back(std::make_unique<SampleRccp>(rmcp));
    return r;
  });
}
