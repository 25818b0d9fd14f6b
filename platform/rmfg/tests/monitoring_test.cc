// The monitoring of a resource of the aggregate framework without a domain process: a query of a
// dynamic attribute nobody watches starts its monitoring for itself and ends it once answered,
// unless a watch took it on meanwhile.
#include <gtest/gtest.h>

#include <cstdlib>
#include <mutex>
#include <vector>

#include "platform/rmf/rm_control_points.h"
#include "platform/rmf/rm_responses.h"
#include "platform/rmfg/rm_ag_control_points.h"
#include "platform/rmfg/rm_ag_ver_upd.h"
#include "platform/rmfg/rm_gbl.h"
#include "testing/test_env.h"

namespace qopl_rmf2v {
namespace {

const RMPersAttrDefs kPersRes[] = {{"ResourceHandle", ZQ_RSRC_HANDLE_PTR, nullptr, nullptr, 0, 0x32, {2}},
                                   {"Name", ZQ_CHAR_PTR, nullptr, nullptr, 0, 0x7, {2}}};
const RMDynAttrDefs kDynRes[] = {{"OpState", ZQ_UINT32, nullptr, 2, 0x1, {2}}};
const RMClassDef kClass = {"ZQ.MonUnit", 0x3e, nullptr, nullptr, nullptr, nullptr, 0, kPersRes, 2,
                           nullptr, 0, kDynRes, 1, nullptr, 0, nullptr, 0};
const RMVuObject kObjects[] = {{255, 1, &kClass}};
constexpr int kOpState = 0;

struct Rmcp : RMRmcpGbl {
  Rmcp() : RMRmcpGbl("ZQ.MonUnitRM", 1, nullptr, 0, 2) {}
};

class Monitoring : public ::testing::Test {
 protected:
  void SetUp() override {
    rmcp_.observeNotificationsForTest([this](RMRccp*, const zq_resource_handle_t*, bool persistent,
                                             const rm_attribute_value* values, unsigned count) {
      std::lock_guard<std::mutex> lock(mu_);
      for (unsigned k = 0; !persistent && k < count; ++k) {
        if (values[k].rm_attribute_id == kOpState) notified_.push_back(values[k].rm_value.val_uint32);
      }
    });
    // A fixed resource of this node (no domain: node id 0), built with the default class slots,
    // whose starts and stops of monitoring complete at once.
    const zq_resource_handle_t h = cu_make_resource_handle_1(0x3e, 1, 0, 5, true);
    rcp_ = new RMAgRcp(&h, &rccp_, 0, nullptr, 0, 0, 0);  // the class control point owns it
    ASSERT_TRUE(rcp_->isLocal());
  }
  void TearDown() override { rmcp_.observeNotificationsForTest(nullptr); }

  void query() {
    const int ids[] = {kOpState};
    rcp_->reportDynAttributeValues(ids, 1, new RMAttributeValueResponse([](zq::wire::Response&&) {}));
  }
  void watch() {
    const rm_monitoring_data data[] = {{kOpState, 0}};
    rcp_->startMonitoringResourceAttrs(new RMAttributeValueResponse([](zq::wire::Response&&) {}), data, 1);
  }
  std::vector<uint32_t> notified() {
    std::lock_guard<std::mutex> lock(mu_);
    return notified_;
  }

  struct NoDomain {
    NoDomain() { ::unsetenv("ZQ_DOMAIN"); }
  } noDomain_;
  zq::testing::TempRoot root_;
  Rmcp rmcp_;
  RMAgVerUpd vu_{kObjects, 1, &rmcp_, "unit", nullptr, "ZQ.MonUnit", 0, ""};
  RMAgRccp rccp_{&kClass, &rmcp_, 0};
  RMAgRcp* rcp_ = nullptr;
  std::mutex mu_;
  std::vector<uint32_t> notified_;
};

TEST_F(Monitoring, AQueryEndsTheMonitoringItStartedForItself) {
  query();
  EXPECT_FALSE(rcp_->testMonitoringFlag(kOpState));
  rcp_->setOpState(RMC_OPSTATE_ONLINE);
  EXPECT_TRUE(notified().empty());
}

// A watch that comes once the query is answered, before the query ends its own monitoring,
// finds the attribute monitored and is answered at once: the monitoring stays with it, and
// later changes reach it.
TEST_F(Monitoring, AWatchThatComesBetweenAQuerysAnswerAndItsEndKeepsTheMonitoring) {
  int watches = 0;
  rcp_->onQueryAnsweredForTest([&] {
    ++watches;
    watch();
  });
  query();
  rcp_->onQueryAnsweredForTest(nullptr);
  ASSERT_EQ(watches, 1);
  EXPECT_TRUE(rcp_->testMonitoringFlag(kOpState));
  rcp_->setOpState(RMC_OPSTATE_ONLINE);
  EXPECT_EQ(notified(), std::vector<uint32_t>{RMC_OPSTATE_ONLINE});
  // A later query of the watched attribute is answered from its current value and ends nothing.
  query();
  rcp_->setOpState(RMC_OPSTATE_OFFLINE);
  EXPECT_EQ(notified(), (std::vector<uint32_t>{RMC_OPSTATE_ONLINE, RMC_OPSTATE_OFFLINE}));
}

}  // namespace
}  // namespace qopl_rmf2v
