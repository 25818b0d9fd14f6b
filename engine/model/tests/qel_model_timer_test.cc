// Resource timers on a simulated engine clock: each way of giving the end, override, permanent
// re-arm, broken timers and failed set-ups, and the clean-up when timers or resources go.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>

#include "engine/agent/qel_resource_instance.h"
#include "engine/core/qel_structure.h"
#include "engine/model/qel_resource_timer.h"
#include "engine/model/tests/model_test_support.h"

namespace {

using model_test::CountingAction;
using model_test::kBase;
using model_test::kDate;
using model_test::SimulatedEngine;
using model_test::tod;

class TimerTest : public ::testing::Test {
 protected:
  TimerTest() { r = make("R"); }
  ~TimerTest() override {
    structure->setCurrentContext(nullptr);
    structure.reset();
  }
  QelResource* make(const char* id) {
    auto* res = new QelResourceInstance(static_cast<QelConfig::Source*>(nullptr));
    EXPECT_EQ(structure->addResource(res, id), 1);
    return res;
  }
  QelResource::Timer* timer(const char* id, unsigned modifiers, const char* varResource = nullptr,
                            QelTrigger::Action* a = nullptr) {
    auto* t = new QelResource::Timer(id, "a timer", "delay", "stopDate", "stopTime", "timeRef", varResource,
                                     modifiers, a ? a : &action, "P1");
    structure->addOrReplaceTimer(t);
    return t;
  }
  QelResource::Timer::Timeout* timeout(QelResource::Timer* t) { return t->locateTimeout(r); }

  SimulatedEngine engine;
  std::int64_t& g_nowMS = SimulatedEngine::nowMS();
  QelPart::Structure part;
  QelPart::Request request;
  std::unique_ptr<QelStructure> structure = std::make_unique<QelStructure>();
  CountingAction action;
  QelResource* r;
};

TEST_F(TimerTest, EachWayOfGivingTheEnd) {
  QelTime::Ref& ref = *structure->createTimeRef("CET", nullptr, 3600000);  // one hour ahead of GMT
  struct Case {
    const char* name;
    unsigned stopDate, stopTime;
    QelTime::Ref* given;
    unsigned endDate, endTime;
    const char* refId;
  };
  r->setVarInt("delay", 1500);
  r->setVarInt("stopDate", kDate);
  r->setVarInt("stopTime", tod(12, 0, 0));
  r->setVar("timeRef", 0, "CET");
  const Case cases[] = {
      {"delay variable", 0, 0, &ref, kDate, tod(0, 0, 1, 500), nullptr},
      {"stop variables in their reference", 1, 0, nullptr, kDate, tod(11, 0, 0), "CET"},
      {"milliseconds from the start, no reference", 2, 250, &ref, kDate, tod(0, 0, 0, 250), nullptr},
      {"given date and time in the given reference", kDate, tod(10, 0, 0), &ref, kDate, tod(9, 0, 0), "CET"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QelResource::Timer* t = timer("T", 0);
    ASSERT_EQ(t->startOn(r, c.stopDate, c.stopTime, c.given), 1);
    QelResource::Timer::Timeout* to = timeout(t);
    ASSERT_NE(to, nullptr);
    EXPECT_EQ(to->getStartDate(), kDate);
    EXPECT_EQ(to->getStartTime(), 0u);
    EXPECT_EQ(to->getTimeoutDate(), c.endDate);
    EXPECT_EQ(to->getTimeoutTime(), c.endTime);
    EXPECT_STREQ(to->getTimeRefId().isNull() ? nullptr : to->getTimeRefId().getText().c_str(), c.refId);
    EXPECT_TRUE(structure->holdsTimeout(to));
    EXPECT_EQ(r->locateTimeout(t->getId().getHandle()), to);
    delete t;  // its timeouts go with it
    EXPECT_EQ(r->getNumberOfTimeouts(), 0u);
    EXPECT_EQ(structure->getNumberOfTimeouts(), 0u);
  }
}

TEST_F(TimerTest, ExpiryRunsTheActionOnceAndEnds) {
  r->setVarInt("delay", 1500);
  QelResource::Timer* t = timer("T", 0);
  ASSERT_EQ(t->startOn(r, 0, 0, nullptr), 1);
  EXPECT_EQ(t->startOn(r, 0, 0, nullptr), 0);  // running, no override
  g_nowMS = kBase + 1499;
  EXPECT_EQ(structure->evaluateTimeouts(), 0u);
  g_nowMS = kBase + 1500;
  EXPECT_EQ(structure->evaluateTimeouts(), 1u);
  EXPECT_EQ(action.queued, 1);
  EXPECT_EQ(t->getNumberOfTimeouts(), 0u);
  EXPECT_EQ(r->getNumberOfTimeouts(), 0u);
  EXPECT_EQ(structure->getNumberOfTimeouts(), 0u);
  EXPECT_EQ(t->stopOn(r), 0);  // nothing runs any more
  // A delay variable that is not set: due at the start.
  r->resetVariable(structure->locateHandle("delay"), nullptr);
  ASSERT_EQ(t->startOn(r, 0, 0, nullptr), 1);
  EXPECT_EQ(structure->evaluateTimeouts(), 1u);
  EXPECT_EQ(action.queued, 2);
}

TEST_F(TimerTest, OverrideRestartsFromTheNewStart) {
  r->setVarInt("delay", 1000);
  QelResource::Timer* t = timer("T", QelResource::Timer::modOverride);
  ASSERT_EQ(t->startOn(r, 0, 0, nullptr), 1);
  QelResource::Timer::Timeout* first = timeout(t);
  g_nowMS = kBase + 800;
  ASSERT_EQ(t->startOn(r, 0, 0, nullptr), 1);
  EXPECT_EQ(timeout(t), first);  // the same timeout, set up again
  EXPECT_EQ(first->getTimeoutTime(), tod(0, 0, 1, 800));
  EXPECT_EQ(structure->getNumberOfTimeouts(), 1u);
  g_nowMS = kBase + 1000;
  EXPECT_EQ(structure->evaluateTimeouts(), 0u);
  g_nowMS = kBase + 1800;
  EXPECT_EQ(structure->evaluateTimeouts(), 1u);
  EXPECT_EQ(t->stopOn(r), 0);
}

TEST_F(TimerTest, PermanentTimerReArmsFromItsExpiryNeverIntoThePast) {
  r->setVarInt("delay", 1000);
  QelResource::Timer* t = timer("T", QelResource::Timer::modPermanent);
  // Started with an explicit end, it re-arms with its delay variable.
  ASSERT_EQ(t->startOn(r, 2, 300, nullptr), 1);
  g_nowMS = kBase + 350;  // processed a little late
  EXPECT_EQ(structure->evaluateTimeouts(), 1u);
  EXPECT_EQ(timeout(t)->getTimeoutTime(), tod(0, 0, 1, 300));  // from the expiry, not from now
  g_nowMS = kBase + 5000;  // far behind: from now, not to a time already past
  EXPECT_EQ(structure->evaluateTimeouts(), 1u);
  EXPECT_EQ(timeout(t)->getTimeoutTime(), tod(0, 0, 6));
  EXPECT_EQ(action.queued, 2);
  // Without a delay it fires once per pass and stays queued.
  r->setVarInt("delay", 0);
  g_nowMS = kBase + 6000;
  EXPECT_EQ(structure->evaluateTimeouts(), 1u);
  EXPECT_EQ(structure->evaluateTimeouts(), 1u);
  EXPECT_EQ(action.queued, 4);
  structure->evaluate(nullptr, 0);  // an evaluation cycle ends too
  EXPECT_EQ(action.queued, 5);
  EXPECT_EQ(structure->getNumberOfTimeouts(), 1u);
  EXPECT_EQ(t->stopOn(r), 1);
  EXPECT_EQ(structure->getNumberOfTimeouts(), 0u);
}

TEST_F(TimerTest, BrokenTimerAndFailedSetUps) {
  QelResource* v = make("V");
  v->setVarInt("delay", 100);
  QelResource::Timer* t = timer("T", QelResource::Timer::modPermanent, "V");
  EXPECT_FALSE(t->isBroken());
  ASSERT_EQ(t->startOn(r, 0, 0, nullptr), 1);
  v->getResourceFactory()->deleteResource(v);
  EXPECT_TRUE(t->isBroken());
  EXPECT_TRUE(t->isBrokenForStart(0, 0));
  EXPECT_TRUE(t->isBrokenForStart(1, 0));
  EXPECT_FALSE(t->isBrokenForStart(2, 10));
  EXPECT_EQ(structure->getNumberOfBrokenResourceIds(), 1u);
  // The permanent broken timer ends at its next expiry, with the failure on the work item.
  QelPCode::Interpreter interpreter;
  QelPCode::Interpreter::Context context(&interpreter);
  structure->setCurrentContext(&context);
  g_nowMS = kBase + 100;
  EXPECT_EQ(structure->evaluateTimeouts(), 1u);
  EXPECT_EQ(t->getNumberOfTimeouts(), 0u);
  EXPECT_EQ(context.getRetCode(), unsigned(QelDataVector::rcWorkItemError));
  EXPECT_NE(SimulatedEngine::trace().find("(T on R)"), std::string::npos) << SimulatedEngine::trace();
  // A set-up that fails starts nothing.
  EXPECT_EQ(t->startOn(r, 0, 0, nullptr), 0);
  EXPECT_EQ(structure->getNumberOfTimeouts(), 0u);
  QelResource* back = make("V");  // the timer is whole again
  EXPECT_EQ(t->getVariableResource(), back);
  EXPECT_EQ(structure->getNumberOfBrokenResourceIds(), 0u);
  // A time reference that does not exist fails the set-up and names itself.
  structure->setCurrentContext(nullptr);  // nothing to tell outside a work item, and no crash
  back->setVar("timeRef", 0, "NOWHERE");
  EXPECT_EQ(t->startOn(r, 1, 0, nullptr), 0);
  structure->setCurrentContext(&context);
  EXPECT_EQ(t->startOn(r, 1, 0, nullptr), 0);
  EXPECT_NE(SimulatedEngine::trace().find("(NOWHERET on R)"), std::string::npos);
  EXPECT_EQ(t->getNumberOfTimeouts(), 0u);
  EXPECT_EQ(structure->getNumberOfTimeouts(), 0u);
}

TEST_F(TimerTest, TimerWithoutActionAndResourceTeardown) {
  QelResource::Timer* t = new QelResource::Timer("Lost", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0,
                                                 nullptr, "Missing");
  structure->addOrReplaceTimer(t);
  QelResource* other = make("O");
  ASSERT_EQ(t->startOn(r, 2, 10, nullptr), 1);
  ASSERT_EQ(t->startOn(other, 2, 10, nullptr), 1);
  g_nowMS = kBase + 10;
  EXPECT_EQ(structure->evaluateTimeouts(), 2u);  // no action, no context: reported nowhere, ended
  EXPECT_EQ(t->getNumberOfTimeouts(), 0u);
  ASSERT_EQ(t->startOn(other, 2, 10, nullptr), 1);
  other->getResourceFactory()->deleteResource(other);  // the resource takes its timeouts along
  EXPECT_EQ(t->getNumberOfTimeouts(), 0u);
  EXPECT_EQ(structure->getNumberOfTimeouts(), 0u);
  EXPECT_EQ(structure->locateTimer("Lost"), t);
  delete t;
  EXPECT_EQ(structure->locateTimer("Lost"), nullptr);
}

}  // namespace
