// RMC exchanges and response objects against a scripted domain, late answers included.
#include "daemon/core/rmc_exchange.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "daemon/core/class_info.h"
#include "daemon/core/droma.h"
#include "daemon/core/rmc_responses.h"
#include "daemon/core/startup_callbacks.h"
#include "daemon/core/tests/daemon_world.h"
#include "platform/rmc/c_values.h"
#include "platform/rmc/wire_value.h"
#include "testing/test_env.h"

namespace {

using zq::testing::ScriptedDomain;
using zq::testing::SessionWorld;
using zq::testing::worldOfNodes;
namespace wire = zq::wire;

// A null error gives an empty string, so a missing error fails the text comparison instead of
// dereferencing null.
std::string textOf(const cu_error_t* e) { return e ? e->message : ""; }

// Polls (real time, bounded) for what the dispatch thread does.
template <class Cond>
bool eventually(Cond cond) {
  // At most 2500 sleeps of 2 ms, about five seconds or a little more. A condition that already
  // holds costs no sleep.
  for (int i = 0; i < 2500 && !cond(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  // Evaluated once more after the loop, so the condition must stay true once reached and must bear
  // being called repeatedly.
  return cond();
}

wire::Response answerOf(uint32_t kind, std::vector<wire::Record> records) {
  wire::Response r;
  r.kind = kind;
  r.records = std::move(records);
  return r;
}

// The text is a filler: the tests that use this record check what the reader derives from the
// number, or its own message.
wire::Record withError(uint32_t errnum) {
  wire::Record r;
  r.errnum = errnum;
  r.errmsg = "error";
  return r;
}

TEST(RmcExchange, AGroupWithoutRequestsIsReleasedUnsent) {
  SessionWorld world(worldOfNodes(1));
  ExchangePtr ex = RmcExchange::create(daemonContext().gpRMACSession);
  // Read before send(), which releases the group; the index is needed afterwards to try a
  // submission into it.
  int index = ex->group()->getIndex();
  EXPECT_FALSE(RmcExchange::send(ex));
  // The group is gone from the session: nothing can be submitted into it any more.
  RMACEnumerateResourcesRequestV1 request("NRV.PeerNode");
  RMACEnumerateResourcesResponseV1 response;
  EXPECT_NE(daemonContext().gpRMACSession->submitRequest(index, &request, &response), 0);
  EXPECT_TRUE(world.domain.requests().empty());
}

// The number alone decides two separate results: whether an error is reported, and whether the
// resource counts as gone. 0x10008 gives both, 0x40001 only the error, and 0x4000a and 0x40011
// neither, although they are not zero.
TEST(RmcExchange, HandleValidationErrorsByNumber) {
  struct Case {
    uint32_t errnum;
    bool error;
    bool gone;
  } cases[] = {{0, false, false}, {0x4000a, false, false}, {0x40011, false, false},
               {0x10008, true, true}, {0x40001, true, false}};
  for (const Case& c : cases) {
    auto bundle = std::make_shared<ConditionBundle>();
    // Stands for one outstanding answer. processResponse() must bring it back to 0 in the failing
    // cases as well, or a thread waiting on the bundle would wait for an answer already processed.
    bundle->count(0) = 1;
    ValidRHResp response(bundle);
    response.setAnswer(answerOf(wire::RQ_VALIDATE, {c.errnum ? withError(c.errnum) : wire::Record{}}));
    response.processResponse();
    cu_error_t* error = nullptr;
    bool gone = false;
    response.getError(error, gone);
    EXPECT_EQ(error != nullptr, c.error) << std::hex << c.errnum;
    EXPECT_EQ(gone, c.gone) << std::hex << c.errnum;
    if (c.error) {
      EXPECT_EQ(textOf(error), "2621-102 Managed resource has an invalid resource handle.");
    }
    EXPECT_EQ(bundle->count(0), 0);
  }
}

// Three readers get definitions that lack what they look for or contain it. A missing OpState is
// an error, a missing OpQuorumState just leaves its mark unset, and a HealthState that is present
// sets its mark.
TEST(RmcExchange, DynamicAttributeDefinitionsMarkTheirBitsAndOnlyOpStateIsRequired) {
  zq::testing::ModelWorld model;
  ClassInfo info(32, 0x8004, "NRV.Application");
  auto bundle = std::make_shared<ConditionBundle>();
  auto definitions = [](std::vector<std::string> names) {
    std::vector<wire::Record> records;
    for (auto& n : names) {
      wire::Record r;
      r.text = n;
      records.push_back(r);
    }
    return answerOf(wire::RQ_QDEF_DATTR, records);
  };
  QdefDAttrResp opState(&info, bundle);
  // Names an attribute, but not the one this reader wants: a non-empty answer must not pass for a
  // definition of OpState.
  opState.setAnswer(definitions({"HealthState"}));
  opState.processResponse();
  EXPECT_EQ(textOf(opState.getError()), "2621-116 Resource does not have dynamic attribute - OpState.");
  EXPECT_FALSE(info.getOpState());
  QdefDAttrRBOQResp quorum(&info, bundle);
  quorum.setAnswer(definitions({}));
  quorum.processResponse();
  EXPECT_EQ(quorum.getError(), nullptr);
  EXPECT_FALSE(info.getOpQuorumState());
  QdefDAttrHealthResp health(&info, bundle);
  health.setAnswer(definitions({"HealthState"}));
  health.processResponse();
  EXPECT_EQ(health.getError(), nullptr);
  EXPECT_TRUE(info.getHealthState());
  EXPECT_EQ(info.stateQueried(7), 7u);
  for (int counter : {OPSTATE_DEF, OPQUORUM_DEF, HEALTH_DEF}) EXPECT_EQ(bundle->count(counter), 0);
}

TEST(RmcExchange, TheQuorumTypeFallsBackToNormalMode) {
  zq::testing::ModelWorld model;
  wire::Record trelm;
  trelm.attrs = {{"QuorumType", -1, wire::encUint32(TRELM_MODE)}};
  wire::Record asText;
  // The right attribute name with a text value: the digit in it must not be converted, so the
  // fallback applies.
  asText.attrs = {{"QuorumType", -1, wire::encText("2")}};
  wire::Record outOfRange;
  outOfRange.attrs = {{"QuorumType", -1, wire::encUint32(16386)}};
  struct Case {
    const char* what;
    wire::Record record;
    quorum_type_t expected;
  } cases[] = {{"answered", trelm, TRELM_MODE}, {"failed", withError(0x40004), NORMAL_MODE},
               {"of another type", asText, NORMAL_MODE}, {"out of range", outOfRange, NORMAL_MODE}};
  for (const Case& c : cases) {
    // Starts from a mode that no case expects. Otherwise a response that left the old value alone
    // could pass for one that fell back to NORMAL_MODE.
    model.droma.setQuorumType(PADOQ_MODE);
    auto bundle = std::make_shared<ConditionBundle>();
    bundle->count(0) = 1;
    QuorumTypeEvntRgstrResp response(&model.droma, bundle);
    response.setAnswer(answerOf(wire::RQ_QUERY_PCLASS, {c.record}));
    response.processResponse();
    EXPECT_EQ(model.droma.getQuorumType(), c.expected) << c.what;
    EXPECT_EQ(bundle->count(0), 0);
  }
}

// One answer carries the five classes of the daemon, a failed record and an ordinary class. The
// failed record comes before NRV.Test, so finding class 48 afterwards shows that the reader skips
// it and goes on.
TEST(RmcExchange, ClassDefinitionsMakeRecordsAndFillTheOwnClassTable) {
  zq::testing::ModelWorld model;
  auto record = [](uint16_t id, const char* name, uint32_t props) {
    wire::Record r;
    r.classId = id;
    r.className = name;
    r.properties = props;
    return r;
  };
  QdefClsResp response(&model.droma);
  response.setAnswer(answerOf(wire::RQ_QDEF_CLASS,
                              {record(17, "NRV.ResourceGroup", 0x4000), record(18, "NRV.ManagedResource", 0x4000),
                               record(19, "NRV.ManagedRelationship", 0x4000), record(20, "NRV.Equivalency", 0x4000),
                               record(16, "NRV.DROMAControl", 0x4000), withError(0x4000a),
                               record(48, "NRV.Test", 0x8204)}));
  response.processResponse();
  EXPECT_TRUE(model.droma.getHasClsInfo());
  struct Own {
    Lists list;
    uint16_t id;
  } own[] = {{LISTRG, 17}, {LISTMGDRSRC, 18}, {LISTMGDREL, 19}, {LISTEQU, 20}, {LISTDROMACNTRL, 16}};
  // Each list must map to the class id from the answer, for example LISTRG to 17, and that id must
  // lead to a record marked as the daemon's own.
  for (const Own& o : own) {
    EXPECT_EQ(model.droma.getDROMAclass(o.list), o.id);
    ASSERT_NE(model.droma.getClsInfo(o.id), nullptr);
    EXPECT_TRUE(model.droma.getClsInfo(o.id)->isMyClass());
  }
  ClassInfo* test = model.droma.findClassByName("NRV.Test");
  ASSERT_NE(test, nullptr);
  // Lookup by id and lookup by name must give the same object, not two records of one class.
  EXPECT_EQ(model.droma.getClsInfo(48), test);
  EXPECT_FALSE(test->isMyClass());
  EXPECT_TRUE(test->getSupportsMove());
  EXPECT_EQ(model.droma.getClsInfo(0), nullptr);  // the record with an error made none
}

// The peer-domain registration is answered after the daemon stopped waiting (30 s): start-up
// went on with error 2621-024, and the late answer and first event find their objects alive.
TEST(RmcExchange, LateAnswersOfThePeerDomainRegistrationFindTheirObjects) {
  // Declared before the world and the threads, so it is destroyed after them and they never
  // outlive the clock they wait on.
  zq::testing::ScopedManualClock clock;
  SessionWorld world(worldOfNodes(3));
  world.domain.setAutoEvents(false);
  world.domain.setHandler([&](const wire::Request& req, uint32_t) -> std::optional<wire::Response> {
    if (req.kind == wire::RQ_REG_SELECT) return std::nullopt;  // held
    return world.domain.defaultAnswer(req);
  });
  zq::testing::ClockedThreads threads(clock);
  // initQuorum() blocks until its deadline, so it runs on its own thread while this one moves the
  // clock.
  auto start = threads.start([&] { world.droma.initQuorum(); });
  ASSERT_TRUE(world.domain.awaitRequests(wire::RQ_REG_SELECT, 1));
  // Advancing is only useful once the other thread is waiting on the clock. Moved earlier, the
  // clock could already be ahead when the deadline is computed, and the wait would not end.
  ASSERT_TRUE(clock.clock().awaitWaiters(1));
  clock.advance(std::chrono::seconds(31));
  start.wait();  // returned after the deadline
  EXPECT_EQ(textOf(world.droma.getError()),
            "2621-024 Timed out waiting for resource enumeration responses for the NRV.PeerDomain class.");
  ASSERT_EQ(world.domain.held().size(), 1u);
  // The sequence number pairs the late answer with its request, and the request itself is needed
  // below to build the first event.
  auto [seq, req] = world.domain.held()[0];
  EXPECT_EQ(req.select, "Name==\"c1\"");
  wire::Record accepted;
  // The event below carries the same id, 77, which ties it to this registration; the answer is
  // therefore sent before the event.
  accepted.regId = 77;
  world.domain.answer(seq, answerOf(wire::RQ_REG_SELECT, {accepted}));
  wire::Event first = world.domain.firstEvents(req, 77)[0];
  // Relies on the attribute order in ScriptedDomain::firstEvents(): for the peer domain, index 0
  // is Name and index 1 is OpQuorumState.
  first.attrs[1].value = wire::encUint32(PENDING_QUORUM);
  world.domain.event(first);
  ASSERT_TRUE(eventually([&] { return world.droma.isInPendingQuorum(); }));
  EXPECT_FALSE(world.droma.isInQuorum());
  // The group is finished: its exchange is released.
  EXPECT_TRUE(eventually([] { return RmcExchange::liveForTest() == 0; }));
}

TEST(RmcExchange, TheTimeOfDayCarriesMicroseconds) {
  zq::testing::ScopedManualClock clock;
  // 1,500,001 microseconds are 1 s and 500,001 us, so tv_sec grows by one from 1767225600 and
  // tv_nsec becomes 500,001 * 1000 = 500001000. The deadline adds 30 to the advanced second:
  // 1767225601 + 30 = 1767225631.
  clock.advance(std::chrono::microseconds(1500001));
  timespec t;
  getCurrentTime(&t);
  EXPECT_EQ(t.tv_sec, 1767225601);
  EXPECT_EQ(t.tv_nsec, 500001000);
  EXPECT_EQ(deadlineIn(30).tv_sec, 1767225631);
}

}  // namespace
