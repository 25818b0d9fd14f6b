// The aggregate's watch on its constituents, against a scripted registrar: events of the watched
// attribute reach the handler until the watch ends, refusals come back as errors, a watch whose
// monitoring stopped while it registered ends at once, and the destructor unregisters.
#include "platform/rmfg/rm_constituent_watch.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "platform/cu/cu_handle.h"
#include "platform/rmc/c_values.h"
#include "platform/rmf/rm_errors.h"

namespace qopl_rmf2v {
namespace {

using zq::wire::Record;

// Answers registrations with ids 7, 8, ... (or refuses them) and delivers events to the
// callback of the registration in force.
struct Registrations {
  uint32_t refuseRegistration = 0;
  uint32_t refuseCancel = 0;
  std::function<void()> duringSubmit;
  std::vector<std::string> expressions;
  std::vector<uint64_t> cancelled;
  RMACEventCallbackV1* callback = nullptr;
  uint64_t nextId = 7;

  static void answer(RMACResponseBaseV1* rsp, uint32_t errnum, uint64_t id) {
    Record r;
    r.errnum = errnum;
    r.errmsg = errnum ? "refused" : "";
    r.regId = id;
    zq::wire::Response answer;
    answer.records.push_back(r);
    rsp->setAnswer(answer);
  }
  RMConstituentWatch::Registrar registrar() {
    return {[this](const char* expression, RMACEventCallbackV1* cb, RMACRegistrationResponseV1* rsp) {
              expressions.push_back(expression);
              if (duringSubmit) duringSubmit();
              answer(rsp, refuseRegistration, refuseRegistration ? 0 : nextId++);
              if (!refuseRegistration) callback = cb;
              return 0;
            },
            [this](uint64_t id, RMACUnregEventResponseV1* rsp) {
              cancelled.push_back(id);
              callback = nullptr;
              answer(rsp, refuseCancel, 0);
              return 0;
            }};
  }
  // An event of the constituent on node `nodeId` with one attribute.
  void event(uint64_t nodeId, const char* attribute, uint32_t value, uint32_t errnum = 0) {
    ASSERT_NE(callback, nullptr);
    zq::wire::Event ev;
    ev.errnum = errnum;
    ev.handle = zq::wire::toWire(cu_make_resource_handle_1(3, 2, nodeId, 1, true));
    zq_value_t v{};
    v.val_uint32 = value;
    ev.attrs.push_back(zq::wire::Attr{attribute, 0, zq::wire::encodeC(ZQ_UINT32, v)});
    RMACEventResponseV1 rsp;
    rsp.setEvent(ev);
    callback->setCurrentForDispatch(rsp.getEvent());
    callback->handleCallback(&rsp);
  }
};

class ConstituentWatch : public ::testing::Test {
 protected:
  std::unique_ptr<RMConstituentWatch> make() {
    return std::make_unique<RMConstituentWatch>(reg.registrar(), "OpState",
                                                [this](uint64_t node, uint32_t value) { seen.emplace_back(node, value); });
  }
  static bool always() { return true; }

  Registrations reg;
  std::vector<std::pair<uint64_t, uint32_t>> seen;
};

TEST_F(ConstituentWatch, EventsOfTheAttributeReachTheHandlerUntilTheWatchEnds) {
  auto watch = make();
  ASSERT_EQ(watch->start(always), nullptr);
  EXPECT_EQ(watch->start(always), nullptr);  // registered already: nothing more
  EXPECT_EQ(reg.expressions, std::vector<std::string>{"OpState != OpState@P"});
  EXPECT_TRUE(watch->active());
  reg.event(5, "OpState", 1);
  reg.event(6, "HealthState", 2);  // another attribute
  reg.event(6, "OpState", 2, 1);   // an error event
  reg.event(6, "OpState", 2);
  EXPECT_EQ(seen, (std::vector<std::pair<uint64_t, uint32_t>>{{5, 1}, {6, 2}}));
  EXPECT_EQ(watch->stop(), nullptr);
  EXPECT_EQ(watch->stop(), nullptr);  // nothing registered any more
  EXPECT_EQ(reg.cancelled, std::vector<uint64_t>{7});
  EXPECT_FALSE(watch->active());
  ASSERT_EQ(watch->start(always), nullptr);  // a new watch after the end
  watch.reset();
  EXPECT_EQ(reg.cancelled, (std::vector<uint64_t>{7, 8}));  // the destructor ends it
}

TEST_F(ConstituentWatch, RefusalsComeBackAsErrorsAndAnEndedWatchStaysEnded) {
  struct {
    uint32_t refuseRegistration, refuseCancel;
    bool startFails, stopFails;
  } cases[] = {{5, 0, true, false}, {0, 5, false, true}};
  for (const auto& c : cases) {
    reg = Registrations{};
    reg.refuseRegistration = c.refuseRegistration;
    reg.refuseCancel = c.refuseCancel;
    auto watch = make();
    cu_error_t* started = watch->start(always);
    EXPECT_EQ(started != nullptr, c.startFails);
    if (started) {
      EXPECT_EQ(started->error_id, qopl_rmf::RM_COMMON_EVENT_REG);
    }
    cu_rel_error_1(started);
    EXPECT_EQ(watch->active(), !c.startFails);
    cu_error_t* stopped = watch->stop();
    EXPECT_EQ(stopped != nullptr, c.stopFails);
    cu_rel_error_1(stopped);
    EXPECT_FALSE(watch->active());
    EXPECT_EQ(reg.cancelled.size(), c.startFails ? 0u : 1u);
  }
}

TEST_F(ConstituentWatch, MonitoringStoppedWhileRegisteringEndsTheWatchAtOnce) {
  auto watch = make();
  bool wanted = true;
  reg.duringSubmit = [&] {
    EXPECT_EQ(watch->start(always), nullptr);  // a second start while the first registers
    wanted = false;
    EXPECT_EQ(watch->stop(), nullptr);  // nothing registered yet
  };
  EXPECT_EQ(watch->start([&] { return wanted; }), nullptr);
  EXPECT_EQ(reg.expressions.size(), 1u);
  EXPECT_EQ(reg.cancelled, std::vector<uint64_t>{7});
  EXPECT_FALSE(watch->active());
}

}  // namespace
}  // namespace qopl_rmf2v
