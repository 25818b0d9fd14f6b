// A test resource of this node without a domain process: the order in which a command's answer
// and the state it brings are seen by a caller that acts on the state at once.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "platform/rmf/rm_responses.h"
#include "platform/rmfg/rm_ag_ver_upd.h"
#include "platform/rmfg/rm_gbl.h"
#include "testing/test_env.h"
#include "testres/test_class.h"

namespace {

using namespace qopl_rmf2v;

struct Rmcp : RMRmcpGbl {
  Rmcp() : RMRmcpGbl("NRV.FennixUnit", 1, nullptr, 0, 2) {}
};

const RMVuObject kObjects[] = {{255, 1, &TestClassDef}};

class TestResource : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fixed resource of this node (no domain: node id 0), its OpState watched; a start stays
    // pending for the whole test.
    const zq_resource_handle_t h = cu_make_resource_handle_1(0x3d, 1, 0, 7, true);
    TestRcp::Settings slow;
    slow.timeToStart = 300;
    rcp_ = new TestRcp(&h, &rccp_, 0, nullptr, 0, 0, slow);  // the class control point owns it
    ASSERT_TRUE(rcp_->isLocal());
    const rm_monitoring_data data[] = {{TEST_OP_STATE, 0}};
    rcp_->startMonitoringResourceAttrs(new RMAttributeValueResponse([](zq::wire::Response&&) {}), data, 1);
    ASSERT_TRUE(rcp_->testMonitoringFlag(TEST_OP_STATE));
  }
  void TearDown() override { rmcp_.observeNotificationsForTest(nullptr); }

  // Each state notified, as it comes, with what onState did on it.
  void onState(std::function<void(uint32_t)> f) {
    rmcp_.observeNotificationsForTest([f](RMRccp*, const zq_resource_handle_t*, bool persistent,
                                          const rm_attribute_value* values, unsigned count) {
      for (unsigned k = 0; !persistent && k < count; ++k) {
        if (values[k].rm_attribute_id == TEST_OP_STATE) f(values[k].rm_value.val_uint32);
      }
    });
  }
  // A response whose calls go to calls, prefixed with what.
  RMSimpleResponse* answer(const std::string& what) {
    auto* r = new RMSimpleResponse([](zq::wire::Response&&) {});
    r->logCallsForTest([this, what](const std::string& call) {
      std::lock_guard<std::mutex> lock(mu_);
      calls_.push_back(what + " " + call);
    });
    return r;
  }
  std::vector<std::string> calls() {
    std::lock_guard<std::mutex> lock(mu_);
    return calls_;
  }

  struct NoDomain {
    NoDomain() { ::unsetenv("ZQ_DOMAIN"); }
  } noDomain_;
  zq::testing::TempRoot root_;
  Rmcp rmcp_;
  RMAgVerUpd vu_{kObjects, 1, &rmcp_, "unit", nullptr, "NRV.Test", 0, ""};
  TestRccp rccp_{&TestClassDef, &rmcp_, 0};
  TestRcp* rcp_ = nullptr;
  std::mutex mu_;
  std::vector<std::string> calls_;
};

// The automation orders a start as soon as a failed resource that was reset shows offline: the
// reset is answered before that state goes out, so the start finds no request in progress.
TEST_F(TestResource, AResetIsAnsweredBeforeItsOfflineStateIsSeen) {
  rcp_->setOpState(RMC_OPSTATE_FAILED_OFFLINE);
  bool ordered = false;
  onState([&](uint32_t state) {
    if (state != RMC_OPSTATE_OFFLINE || ordered) return;
    ordered = true;
    {
      std::lock_guard<std::mutex> lock(mu_);
      calls_.push_back("offline seen");
    }
    rcp_->online(answer("online"), nullptr, nullptr);
  });
  rcp_->reset(answer("reset"), nullptr);
  ASSERT_TRUE(ordered);
  EXPECT_EQ(calls(), (std::vector<std::string>{"reset end", "offline seen", "online end"}));
  EXPECT_EQ(rcp_->getOpState(), RMC_OPSTATE_PENDING_ONLINE);
}

}  // namespace
