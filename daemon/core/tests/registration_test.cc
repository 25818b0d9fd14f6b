// Event registrations of automated resources against a scripted domain: what is registered per
// class, refusals, answers that come late, and what is left after a failure; the validation of
// resource handles.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "daemon/core/class_info.h"
#include "daemon/core/daemon_context.h"
#include "daemon/core/droma.h"
#include "daemon/core/droma_trace.h"
#include "daemon/core/equivalency.h"
#include "daemon/core/messages.h"
#include "daemon/core/resource.h"
#include "daemon/core/rmc_exchange.h"
#include "daemon/core/tests/daemon_world.h"
#include "daemon/core/tests/policy_fixture.h"
#include "daemon/core/tests/registrations.h"
#include "daemon/core/versions.h"
#include "platform/rmc/c_values.h"
#include "platform/rmc/wire_value.h"
#include "testing/fake_trace.h"
#include "testing/test_env.h"

namespace {

using zq::testing::firstEvent;
using zq::testing::handleOf;
using zq::testing::kApp;
using zq::testing::kindOf;
using zq::testing::kTest;
using zq::testing::Registrations;
using zq::testing::ScriptedDomain;
using zq::testing::SessionWorld;
using zq::testing::worldOfNodes;
namespace wire = zq::wire;
using namespace std::chrono_literals;

zq_array_t* handles(std::initializer_list<zq_resource_handle_t> hs) {
  zq_array_t* a = zq_alloc_array(static_cast<uint32_t>(hs.size()));
  uint32_t i = 0;
  for (const auto& h : hs) a->elems[i++].ptr_rsrc_handle = zq_alloc_handle(h);
  return a;
}

struct FreeArray {
  zq_array_t* a;
  ~FreeArray() { zq_free_value(ZQ_RSRC_HANDLE_PTR_ARRAY, zq_value_t{.ptr_array = a}); }
};

struct ActiveVersion {
  explicit ActiveVersion(uint32_t v) : old(daemonContext().gActiveDROMA_VN) { daemonContext().gActiveDROMA_VN = v; }
  ~ActiveVersion() { daemonContext().gActiveDROMA_VN = old; }
  uint32_t old;
};

TEST(Registration, EveryStateTheClassHasIsRegisteredAndCountedForTheVerification) {
  ActiveVersion version(DROMA_1_2_0_0);
  struct Case {
    uint16_t cls;
    size_t registrations;
    uint32_t quorum;  // a class without the state: not supported
  } cases[] = {{kTest, 5, 0}, {kApp, 3, 65534}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cls);
    Registrations w;
    w.droma.setInVerifyForTest(true);
    Resource* r = nullptr;
    w.registerOne(handleOf(c.cls, 1), r);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->getRegEvntCount(), c.registrations);
    EXPECT_EQ(w.accepted(), c.registrations);
    for (uint64_t id : r->regEvntIdsForTest()) EXPECT_EQ(w.givenCopy().count(id), 1u);
    // OpState, ConfigChanged and MoveState counted up; their first events counted down again.
    EXPECT_EQ(w.droma.verifyCountForTest(), 0u);
    EXPECT_EQ(r->getOpQuorumState(), c.quorum);
    EXPECT_EQ(r->getHealthState(), 20u);
    EXPECT_EQ(r->getState(true), RMC_OPSTATE_OFFLINE);
    EXPECT_EQ(w.droma.findRsrcByRH(LISTMGDRSRC, r->getRsrcHndl()), r);
  }
}

TEST(Registration, ARefusalEndsTheWaitAtOnceAndRecordsNoId) {
  zq::testing::ScopedManualClock clock;  // no time passes: only the refusal can end the wait
  Registrations w;
  w.refused = [](const wire::Request& r) { return kindOf(r) == CONFIGCHG_EVENT; };
  Resource* r = nullptr;
  zq::testing::ClockedThreads threads(clock);
  auto done = threads.start([&] {
    try {
      w.registerOne(handleOf(kTest, 2), r);
    } catch (const DROMAError& e) {
      return e.getError() != nullptr ? e.getError()->error_id : -1;
    }
    return 0;
  });
  ASSERT_EQ(done.wait_for(10s), std::future_status::ready) << "a refusal waits for the time-out";
  EXPECT_EQ(done.get(), 19);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(w.droma.findRsrcByRH(LISTMGDRSRC, r->getRsrcHndl()), nullptr);  // left to the caller
  // What RMC accepted is kept by the resource or cancelled; no id is 0.
  for (uint64_t id : r->regEvntIdsForTest()) EXPECT_EQ(w.givenCopy().count(id), 1u);
  EXPECT_TRUE(w.awaitCancelled(r->getRegEvntCount()));
  r->unreg();
  delete r;
}

TEST(Registration, ALateFirstEventAfterTheListStoppedWaitingFindsItsMember) {
  zq::testing::ScopedManualClock clock;
  Registrations w(false);  // no first events
  w.droma.setInVerifyForTest(true);
  FreeArray list{handles({handleOf(kApp, 3)})};
  ObjList members;
  ObjList* out = &members;
  zq::testing::FakeTrace trace;
  zq::testing::ScopedTrace traceSet(&trace);
  zq::testing::ClockedThreads threads(clock);
  auto registrar = threads.start([&] { w.droma.regRsrcListByRH(list.a, out, TGTMBR, true, false); });
  // Every registration answered (traced by its response), then the wait ends without the first
  // events: no error.
  auto answered = [&] {
    int n = 0;
    for (const auto& e : trace.entries()) n += e.id == 541 ? 1 : 0;
    return n;
  };
  for (int i = 0; i < 2500 && answered() < 3; ++i) std::this_thread::sleep_for(2ms);
  ASSERT_EQ(answered(), 3);
  ASSERT_TRUE(clock.clock().awaitWaiters(1));
  clock.advance(31s);
  registrar.wait();
  daemonContext().pTrace = nullptr;  // the late events below trace no more
  ASSERT_EQ(members.size(), 1u);
  auto* member = static_cast<Resource*>(members.front());
  EXPECT_EQ(member->getRegEvntCount(), 3u);
  EXPECT_EQ(w.droma.verifyCountForTest(), 2u);  // OpState and ConfigChanged, no first events
  EXPECT_EQ(member->getState(true), RMC_OPSTATE_UNKNOWN);
  for (auto& [id, req] : w.givenCopy()) {
    if (kindOf(req) == OPSTATE_EVENT) w.domain.event(firstEvent(req, id));
  }
  for (int i = 0; i < 2500 && member->getState(true) != RMC_OPSTATE_OFFLINE; ++i) std::this_thread::sleep_for(2ms);
  EXPECT_EQ(member->getState(true), RMC_OPSTATE_OFFLINE);
  EXPECT_EQ(w.droma.verifyCountForTest(), 1u);
}

TEST(Registration, EachMoveStateRegistrationOfAListBelongsToItsMember) {
  Registrations w;
  zq_resource_handle_t app = handleOf(kApp, 4), test = handleOf(kTest, 5), app2 = handleOf(kApp, 6);
  FreeArray list{handles({app, test, app2})};
  ObjList members;
  ObjList* out = &members;
  w.droma.regRsrcListByRH(list.a, out, TGTMBR, false, false);
  ASSERT_EQ(members.size(), 3u);
  std::vector<size_t> counts;
  auto given = w.givenCopy();
  for (void* m : members) {
    auto* r = static_cast<Resource*>(m);
    counts.push_back(r->getRegEvntCount());
    for (uint64_t id : r->regEvntIdsForTest()) {
      ASSERT_EQ(given.count(id), 1u);
      EXPECT_EQ(given[id].handle, zq::wire::toWire(*r->getRsrcHndl())) << "registration " << id;
    }
  }
  EXPECT_EQ(counts, (std::vector<size_t>{3, 5, 3}));
}

TEST(Registration, NoRegistrationIsLeftAfterAListFails) {
  ActiveVersion version(DROMA_1_2_0_0);  // a MoveState error event is reported
  Registrations w;
  w.error = [](const wire::Request& r) { return kindOf(r) == MOVESTATE_EVENT; };
  FreeArray list{handles({handleOf(kApp, 7), handleOf(kTest, 8)})};
  ObjList members;
  ObjList* out = &members;
  EXPECT_THROW(w.droma.regRsrcListByRH(list.a, out, TGTMBR, false, false), DROMAError);
  EXPECT_TRUE(members.empty());
  EXPECT_EQ(w.droma.getCount(LISTMGDRSRC), 0);
  EXPECT_TRUE(w.awaitCancelled(0)) << w.unregistered() << " of " << w.accepted();
}

TEST(Registration, ASelectionRegistersEveryStateOfItsClassOnTheContainer) {
  Registrations w;
  zq_resource_handle_t eh = handleOf(zq::testing::kEquClass, 9);
  auto* equ = new Equivalency(&w.droma, &eh, "sel", "NRV.Test", "Name like 'a%'", ANY, 1, nullptr, nullptr);
  w.droma.regRsrcListBySlct("Name like 'a%'", "NRV.Test", equ, false);
  EXPECT_EQ(equ->getRegEvntCount(), 5u);
  size_t selects = 0;
  for (auto& [id, req] : w.givenCopy()) selects += req.kind == wire::RQ_REG_SELECT ? 1 : 0;
  EXPECT_EQ(selects, 5u);
  // An unknown class: refused with 209, nothing registered.
  try {
    w.droma.regRsrcListBySlct("x", "NRV.NoSuchClass", equ, false);
    ADD_FAILURE() << "not refused";
  } catch (const DROMAError& e) {
    EXPECT_EQ(e.getError()->error_id, 209);
  }
  EXPECT_EQ(w.accepted(), 5u);
  // The resource the selection reported became a member.
  ObjList* members = equ->getPtr(MBRS, false, true);
  ASSERT_NE(members, nullptr);
  EXPECT_EQ(members->size(), 1u);
}

TEST(Validation, OnlyTheHandlesRmcReportsGoneAreKnownNotToExist) {
  Registrations w;
  zq_resource_handle_t hs[3] = {handleOf(kTest, 10), handleOf(kTest, 11), handleOf(kTest, 12)};
  w.domain.setHandler([&](const wire::Request& req, uint32_t) -> std::optional<wire::Response> {
    wire::Response r = w.domain.defaultAnswer(req);
    if (req.kind == wire::RQ_VALIDATE) r.records[1].errnum = 0x10008;  // the second is gone
    return r;
  });
  bool gone = false;
  EXPECT_THROW(w.droma.validateRsrcRH(hs, 3, false, gone), DROMAError);
  EXPECT_TRUE(gone);
  EXPECT_FALSE(w.droma.doesNotExist(hs[0]));
  EXPECT_TRUE(w.droma.doesNotExist(hs[1]));
  EXPECT_FALSE(w.droma.doesNotExist(hs[2]));
  gone = false;
  EXPECT_NO_THROW(w.droma.validateRsrcRH(hs, 3, true, gone));  // relaxed: the error is only kept
  EXPECT_TRUE(gone);
}

TEST(Validation, HandlesOfTheDaemonsOwnClassesAreCheckedLocally) {
  Registrations w;
  zq::testing::PolicyFixture p(w.droma);
  RG* g = p.group("own", 20);
  zq_resource_handle_t hs[2] = {*g->getRsrcHndl(), *g->getRsrcHndl()};
  bool gone = false;
  EXPECT_NO_THROW(w.droma.validateRsrcRH(hs, 2, false, gone));
  size_t validations = 0;
  for (const auto& r : w.domain.requests()) validations += r.kind == wire::RQ_VALIDATE ? 1 : 0;
  EXPECT_EQ(validations, 0u);
  // A handle of an own class that names nothing is refused.
  zq_resource_handle_t unknown = handleOf(zq::testing::kGroupClass, 999);
  EXPECT_THROW(w.droma.validateRsrcRH(&unknown, 1, false, gone), DROMAError);
}


// ---- registrations sent ahead ----

std::vector<DROMA::AheadRow> aheadRows(std::initializer_list<zq_resource_handle_t> hs) {
  std::vector<DROMA::AheadRow> rows;
  for (const auto& h : hs) rows.push_back(DROMA::AheadRow{h, "g", 1, ORDEREDPOLICY});
  return rows;
}

size_t requestsOf(ScriptedDomain& d, uint32_t kind) {
  size_t n = 0;
  for (const auto& r : d.requests()) n += r.kind == kind ? 1 : 0;
  return n;
}

TEST(RegistrationAhead, ExchangesGoOutAFewAtATimeBeforeAnyIsTakenAndEachIsTakenAsItsOwnWouldBe) {
  ActiveVersion version(DROMA_1_2_0_0);
  // Resources of two classes, two of them on another node's handle: four exchanges, three of
  // them out before any resource is taken.
  const zq_resource_handle_t hs[] = {handleOf(kTest, 31), handleOf(kApp, 32), handleOf(kTest, 33, false, 2),
                                     handleOf(kApp, 34, false, 2)};
  const size_t counts[] = {5, 3, 5, 3};
  Registrations w;
  w.droma.setInVerifyForTest(true);
  w.droma.registerAhead(aheadRows({hs[0], hs[1], hs[2], hs[3]}), 30);
  EXPECT_EQ(w.droma.registrationsAheadForTest(), 4u);
  EXPECT_EQ(requestsOf(w.domain, wire::RQ_VALIDATE), 4u);
  for (int i = 0; i < 2500 && w.accepted() < 13; ++i) std::this_thread::sleep_for(2ms);
  EXPECT_EQ(w.accepted(), 13u) << "the first three exchanges are out before any resource is taken";
  EXPECT_EQ(w.droma.getCount(LISTMGDRSRC), 0);  // none is a managed resource before its call
  for (size_t k = 0; k < 4; ++k) {
    SCOPED_TRACE(k);
    Resource* r = nullptr;
    w.registerOne(hs[k], r);
    if (k == 0) {
      for (int i = 0; i < 2500 && w.accepted() < 16; ++i) std::this_thread::sleep_for(2ms);
      EXPECT_EQ(w.accepted(), 16u) << "the first one taken sends the fourth";
    }
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->getRegEvntCount(), counts[k]);
    for (uint64_t id : r->regEvntIdsForTest()) {
      auto given = w.givenCopy();
      ASSERT_EQ(given.count(id), 1u);
      EXPECT_EQ(given[id].handle, zq::wire::toWire(hs[k]));
    }
    EXPECT_EQ(r->getState(true), RMC_OPSTATE_OFFLINE);
    EXPECT_STREQ(r->getRGName(), "g");
    EXPECT_EQ(w.droma.findRsrcByRH(LISTMGDRSRC, &hs[k]), r);
  }
  EXPECT_EQ(w.droma.registrationsAheadForTest(), 0u);
  EXPECT_EQ(w.accepted(), 16u);  // no registration of a call's own
  EXPECT_EQ(requestsOf(w.domain, wire::RQ_VALIDATE), 4u);
  EXPECT_EQ(w.droma.verifyCountForTest(), 0u);
  w.droma.dropRegistrationsAhead();
  EXPECT_TRUE(w.awaitCancelled(16));
}

TEST(RegistrationAhead, WhatNoCallTakesIsEndedAndACallWithOtherValuesRegistersItself) {
  Registrations w;
  const zq_resource_handle_t a = handleOf(kApp, 41), b = handleOf(kApp, 42);
  w.droma.registerAhead(aheadRows({a, b}), 30);
  for (int i = 0; i < 2500 && w.accepted() < 6; ++i) std::this_thread::sleep_for(2ms);
  ASSERT_EQ(w.accepted(), 6u);
  // Another group than the one registered ahead: its own exchange.
  Resource* r = nullptr;
  bool gone = false;
  w.droma.regRsrcEvnt(nullptr, "other", nullptr, &a, RMC_OPSTATE_UNKNOWN, 0, 1, ORDEREDPOLICY, w.complete(kApp),
                      RESOURCE, nullptr, r, gone, 30);
  ASSERT_NE(r, nullptr);
  EXPECT_STREQ(r->getRGName(), "other");
  EXPECT_EQ(w.accepted(), 9u);
  w.droma.dropRegistrationsAhead();
  EXPECT_EQ(w.droma.registrationsAheadForTest(), 0u);
  EXPECT_EQ(w.droma.findRsrcByRH(LISTMGDRSRC, &a), r);
  EXPECT_EQ(w.droma.findRsrcByRH(LISTMGDRSRC, &b), nullptr);
  EXPECT_TRUE(w.awaitCancelled(3)) << w.unregistered() << " of " << w.accepted();
}

TEST(RegistrationAhead, AGoneHandleIsRefusedByItsCallAndNotRegistered) {
  Registrations w;
  const zq_resource_handle_t a = handleOf(kApp, 51), b = handleOf(kApp, 52);
  w.domain.setHandler([&](const wire::Request& req, uint32_t) -> std::optional<wire::Response> {
    wire::Response r = w.domain.defaultAnswer(req);
    if (req.kind == wire::RQ_VALIDATE && req.handles.size() == 1 && req.handles[0] == zq::wire::toWire(b)) {
      r.records[0].errnum = 0x10008;  // gone
    }
    return r;
  });
  w.droma.registerAhead(aheadRows({a, b}), 30);
  EXPECT_EQ(w.droma.registrationsAheadForTest(), 1u);
  Resource* r = nullptr;
  EXPECT_NO_THROW(w.registerOne(a, r));
  Resource* none = nullptr;
  bool gone = false;
  EXPECT_THROW(w.droma.regRsrcEvnt(nullptr, "g", nullptr, &b, RMC_OPSTATE_UNKNOWN, 0, 1, ORDEREDPOLICY,
                                   w.complete(kApp), RESOURCE, nullptr, none, gone, 30),
               DROMAError);
  EXPECT_TRUE(gone);
  EXPECT_EQ(none, nullptr);
  EXPECT_TRUE(w.droma.doesNotExist(b));
  EXPECT_EQ(requestsOf(w.domain, wire::RQ_REG_HANDLE), 3u);  // a's alone
  w.droma.dropRegistrationsAhead();
}

TEST(RegistrationAhead, AnExchangeLeftUnansweredHoldsTheOthersForOneWaitOnly) {
  zq::testing::ScopedManualClock clock;
  Registrations w;
  // The OpState registration of the first is never answered: its exchange (the class and node of
  // its handle) never completes, the third's with it; the second's exchange is answered.
  const zq_resource_handle_t lost = handleOf(kApp, 61), other = handleOf(kTest, 62), sameExchange = handleOf(kApp, 63);
  w.unanswered = [&](const wire::Request& r) {
    return r.kind == wire::RQ_REG_HANDLE && r.handle == zq::wire::toWire(lost) && kindOf(r) == OPSTATE_EVENT;
  };
  w.droma.registerAhead(aheadRows({lost, other, sameExchange}), 30);
  zq::testing::ClockedThreads threads(clock);
  auto take = [&](const zq_resource_handle_t& h) {
    return threads.start([&w, h] {
      Resource* r = nullptr;
      try {
        w.registerOne(h, r);
      } catch (const DROMAError& e) {
        // A resource whose registration failed is left to its caller.
        if (r != nullptr) {
          r->unreg();
          delete r;
        }
        return e.getError() != nullptr ? e.getError()->error_id : -1;
      }
      return 0;
    });
  };
  auto first = take(lost);
  ASSERT_TRUE(clock.clock().awaitWaiters(1));
  // The answered exchange's answers are in before the time jumps (on a loaded machine the domain's
  // answers can take a while; the wait they end is of the clock the test turns).
  bool answered = false;
  for (int i = 0; i < 5000 && !(answered = w.droma.registrationAheadAnsweredForTest(other)); ++i) {
    std::this_thread::sleep_for(2ms);
  }
  ASSERT_TRUE(answered);
  clock.advance(31s);
  ASSERT_EQ(first.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(first.get(), 19);
  // No more time passes: the others end at once, each as its exchange came to.
  auto second = take(other);
  ASSERT_EQ(second.wait_for(10s), std::future_status::ready) << "an answered exchange waits again";
  EXPECT_EQ(second.get(), 0);
  auto third = take(sameExchange);
  ASSERT_EQ(third.wait_for(10s), std::future_status::ready) << "a second wait for the exchange left unanswered";
  EXPECT_EQ(third.get(), 19);
  w.droma.dropRegistrationsAhead();
}


// ---- the constituents of many aggregates ----

// Floating aggregates of the application class, each with one constituent (fixed on node 1) that
// the selection of its aggregate handle finds; the worker sends the selections. Selections are
// held (answered by the test) while hold says so.
// Waits (real time, bounded: tries of 2 ms) until the condition holds.
template <class F>
bool eventually(F f) {
  for (int i = 0; i < 5000; ++i) {
    if (f()) return true;
    std::this_thread::sleep_for(2ms);
  }
  return false;
}

struct ManyAggregates {
  explicit ManyAggregates(size_t n) {
    daemonContext().gpTimerWorkerThread = worker.get();
    p.allNodes();
    p.node(1);
    w.domain.setHandler([this](const wire::Request& req, uint32_t) -> std::optional<wire::Response> {
      if (req.kind == wire::RQ_REG_SELECT && hold) return std::nullopt;
      if (req.kind == wire::RQ_REG_HANDLE && holdOwn) return std::nullopt;
      wire::Response r = w.domain.defaultAnswer(req);
      if (req.kind == wire::RQ_REG_SELECT && w.refused && w.refused(req)) {
        r.records[0] = wire::Record(), r.records[0].errnum = w.failure, r.records[0].errmsg = "refused";
      }
      return r;
    });
    w.domain.setFirstEvents([this](const wire::Request& r, uint64_t id) {
      std::vector<wire::Event> out;
      const int k = aggregateOf(r);
      if (k < 0) {
        if (ownEvents && r.kind == wire::RQ_REG_HANDLE) out.push_back(firstEvent(r, id));
        return out;
      }
      wire::Event ev = firstEvent(r, id);
      ev.handle = wire::toWire(parts[k]);
      if (kindOf(r) == OPSTATE_EVENT) {
        ev.attrs = {{"Name", -1, wire::encText("c")},
                    {"ResourceType", -1, wire::encUint32(RMC_TYPE_FIXED)},
                    {"NodeIDs", -1, wire::encUint64Array({0x101})},
                    {"AggregateResource", -1, wire::encHandle(wire::toWire(handles[k]))},
                    {"OpState", -1, wire::encUint32(RMC_OPSTATE_OFFLINE)}};
        if (withoutNode) ev.attrs.erase(ev.attrs.begin() + 2);
        std::lock_guard<std::mutex> lock(mu);
        opStateIds[k] = id;
      }
      if (listedLate) {
        // The earlier kinds list a sibling on a node that serves; only the last kind lists the
        // constituent, and without its node.
        const bool last = kindOf(r) == HEALTHSTATE_EVENT;
        if (!last) ev.handle = wire::toWire(handleOf(kApp, 2000 + k, true, 1));
        ev.attrs = {{"Name", -1, wire::encText("c")},
                    {"ResourceType", -1, wire::encUint32(RMC_TYPE_FIXED)},
                    {"AggregateResource", -1, wire::encHandle(wire::toWire(handles[k]))}};
        if (last) {
          ev.attrs.push_back({"HealthState", -1, wire::encUint32(20)});
        } else {
          ev.attrs.push_back({"NodeIDs", -1, wire::encUint64Array({0x101})});
          ev.attrs.push_back({"OpState", -1, wire::encUint32(RMC_OPSTATE_OFFLINE)});
        }
      }
      out.push_back(ev);
      return out;
    });
    ClassInfo* info = w.complete(kApp);
    for (size_t k = 0; k < n; ++k) {
      handles.push_back(handleOf(kApp, 100 + k));
      parts.push_back(handleOf(kApp, 1000 + k, true, 1));
      aggregates.push_back(new Resource(&w.droma, nullptr, nullptr, &handles[k], 0, info, RESOURCE, nullptr, false,
                                        ORDEREDPOLICY, nullptr, nullptr));
      selects.push_back(aggregates.back()->aggregateSelect());
    }
  }
  ~ManyAggregates() {
    worker.reset();  // nothing of the worker runs while the model goes
    daemonContext().gpTimerWorkerThread = nullptr;
  }
  // Makes the aggregates floating: each schedules its constituents' selection.
  void floatAll() {
    for (Resource* a : aggregates) a->setType(RMC_TYPE_FLOATING);
  }
  int aggregateOf(const wire::Request& r) const {
    for (size_t k = 0; k < selects.size(); ++k) {
      if (r.select == selects[k]) return static_cast<int>(k);
    }
    return -1;
  }
  // Answers every selection held now (those pick chooses), with its first events; how many.
  size_t answerHeld(const std::function<bool(const wire::Request&)>& pick = nullptr) {
    auto held = w.domain.held();
    for (const auto& [seq, req] : held) {
      if (pick && !pick(req)) continue;
      const wire::Response answer = w.domain.defaultAnswer(req);
      w.domain.answer(seq, answer);
      for (const wire::Event& ev : w.domain.firstEvents(req, answer.records[0].regId)) w.domain.event(ev);
    }
    return held.size();
  }
  // The kinds of the selections of aggregate k, in the order sent.
  std::vector<RegEvent_t> kindsSent(size_t k) {
    std::vector<RegEvent_t> out;
    for (const auto& r : w.domain.requests()) {
      if (r.kind == wire::RQ_REG_SELECT && r.select == selects[k]) out.push_back(kindOf(r));
    }
    return out;
  }
  bool linked(size_t k) {
    auto* part = static_cast<Resource*>(w.droma.findRsrcByRH(LISTMGDRSRC, &parts[k]));
    return part != nullptr && underMemberLock(k, [&] { return part->getAggregate() == aggregates[k]; });
  }
  // What the selection's thread sets of aggregate k's members, read under the member lock it holds.
  template <class F>
  auto underMemberLock(size_t k, F f) -> decltype(f()) {
    aggregates[k]->lockMbr();
    auto result = f();
    aggregates[k]->unlockMbr();
    return result;
  }
  bool settle() { return zq::testing::settleWorker(*worker); }
  // Whether no constituents' selection is out, asked on the worker between its work items.
  bool selectionsDone() {
    struct Ask : WorkBlock {
      explicit Ask(DROMA& d) : droma(d) {}
      void doWork() override {
        out.set_value(droma.constituentSelectionsOutForTest() == 0);
        delete this;
      }
      int getReason() override { return 0; }
      WORK_TYPE getType() override { return RESWORK_TYPE; }
      DROMA& droma;
      std::promise<bool> out;
    };
    auto* ask = new Ask(w.droma);
    std::future<bool> done = ask->out.get_future();
    worker->scheduleWork(ask, false);
    return done.wait_for(10s) == std::future_status::ready && done.get();
  }
  // Sends an event of aggregate k's OpState selection naming node 0x101 for its constituent,
  // which the daemon holds on no node, and waits until that places the constituent there.
  ::testing::AssertionResult placedByAnEventNamingItsNode(size_t k) {
    auto* part = static_cast<Resource*>(w.droma.findRsrcByRH(LISTMGDRSRC, &parts[k]));
    if (part == nullptr) return ::testing::AssertionFailure() << "the constituent is not known";
    if (underMemberLock(k, [&] { return part->getNode(); }) != nullptr) {
      return ::testing::AssertionFailure() << "the constituent is on a node already";
    }
    wire::Event ev;
    {
      std::lock_guard<std::mutex> lock(mu);
      if (opStateIds.count(int(k)) == 0) return ::testing::AssertionFailure() << "no OpState selection";
      ev.regId = opStateIds[int(k)];
    }
    ev.flags = 0;
    ev.handle = wire::toWire(parts[k]);
    ev.attrs = {{"NodeIDs", -1, wire::encUint64Array({0x101})}, {"OpState", -1, wire::encUint32(RMC_OPSTATE_OFFLINE)}};
    w.domain.event(ev);
    if (!eventually([&] { return underMemberLock(k, [&] { return part->getNode() != nullptr; }); })) {
      return ::testing::AssertionFailure() << "the selection's events no longer place it";
    }
    const uint32_t node = underMemberLock(k, [&] { return part->getNode()->getNodeID(); });
    if (node != 0x101u) return ::testing::AssertionFailure() << "placed on node " << std::hex << node;
    return ::testing::AssertionSuccess();
  }

  Registrations w;
  zq::testing::PolicyFixture p{w.droma};
  std::atomic<bool> hold{false};
  std::atomic<bool> withoutNode{false};  // the constituents' first events name no node
  std::atomic<bool> ownEvents{false};    // the aggregates' own registrations get their first events
  std::atomic<bool> holdOwn{false};      // the aggregates' own registrations are held too
  // The constituents are listed first by the selection's last kind, without their node (their
  // node's managers answered only the kinds registered after the state's).
  std::atomic<bool> listedLate{false};
  std::mutex mu;
  std::map<int, uint64_t> opStateIds;  // under mu: aggregate k's OpState selection
  std::vector<zq_resource_handle_t> handles, parts;
  std::vector<Resource*> aggregates;
  std::vector<std::string> selects;
  std::unique_ptr<Worker> worker = std::make_unique<Worker>();
};

const std::vector<RegEvent_t> kAppKinds = {OPSTATE_EVENT, CONFIGCHG_EVENT, HEALTHSTATE_EVENT};

// Many aggregates' selections are out at once, never more than the bound; each aggregate's kinds
// still go one after another, each once the one before was answered, and every aggregate ends
// with its constituent linked and its selection's registrations recorded.
TEST(ConstituentsAhead, ManySelectionsAreOutAtOnceBoundedAndEachAggregatesKindsGoInTurn) {
  constexpr size_t kAggregates = 40, kBound = 32;
  ManyAggregates m(kAggregates);
  m.hold = true;
  m.floatAll();
  ASSERT_TRUE(eventually([&] { return m.w.domain.held().size() == kBound; }));
  std::vector<bool> first(kAggregates, false);
  for (const auto& [seq, req] : m.w.domain.held()) {
    EXPECT_EQ(kindOf(req), OPSTATE_EVENT);
    const int k = m.aggregateOf(req);
    ASSERT_GE(k, 0);
    EXPECT_FALSE(first[k]) << "two selections of one aggregate out at once";
    first[k] = true;
  }
  size_t answered = 0;
  for (int round = 0; round < 1000 && answered < kAggregates * kAppKinds.size(); ++round) {
    EXPECT_LE(m.w.domain.held().size(), kBound);
    answered += m.answerHeld();
    // The next selections follow the answers (or nothing is left to send).
    eventually([&] { return !m.w.domain.held().empty() || answered == kAggregates * kAppKinds.size(); });
  }
  EXPECT_EQ(answered, kAggregates * kAppKinds.size());
  ASSERT_TRUE(m.settle());
  EXPECT_EQ(m.w.droma.constituentSelectionsOutForTest(), 0u);
  for (size_t k = 0; k < kAggregates; ++k) {
    SCOPED_TRACE(k);
    EXPECT_EQ(m.kindsSent(k), kAppKinds);
    EXPECT_EQ(m.aggregates[k]->getRegEvntCount(), kAppKinds.size());
    EXPECT_TRUE(m.linked(k));
    EXPECT_FALSE(m.aggregates[k]->constituentsDue());
  }
}

// One aggregate's OpState selection refused (its manager cannot be reached): it alone is given up
// as before (nothing more of it sent, nothing linked) and made due while the others go on; the
// registration retry sends it again and it completes.
TEST(ConstituentsAhead, AFailedSelectionIsRetriedWhileTheOthersGoOn) {
  constexpr size_t kAggregates = 6, kCut = 2;
  ManyAggregates m(kAggregates);
  std::atomic<bool> reachable{false};
  m.w.failure = 0x40004;
  m.w.refused = [&](const wire::Request& r) { return !reachable && m.aggregateOf(r) == int(kCut); };
  m.floatAll();
  ASSERT_TRUE(eventually([&] {
    for (size_t k = 0; k < kAggregates; ++k) {
      if (k != kCut && m.kindsSent(k).size() != kAppKinds.size()) return false;
    }
    return true;
  }));
  ASSERT_TRUE(m.settle());
  for (size_t k = 0; k < kAggregates; ++k) {
    SCOPED_TRACE(k);
    EXPECT_EQ(m.linked(k), k != kCut);
    EXPECT_EQ(m.aggregates[k]->constituentsDue(), k == kCut);
    EXPECT_EQ(m.aggregates[k]->getRegEvntCount(), k == kCut ? 0u : kAppKinds.size());
  }
  EXPECT_EQ(m.kindsSent(kCut), std::vector<RegEvent_t>{OPSTATE_EVENT});
  reachable = true;
  m.w.droma.registerDueNow();
  ASSERT_TRUE(eventually([&] { return m.kindsSent(kCut).size() == 1 + kAppKinds.size(); }));
  ASSERT_TRUE(m.settle());
  EXPECT_TRUE(m.linked(kCut));
  EXPECT_FALSE(m.aggregates[kCut]->constituentsDue());
  EXPECT_EQ(m.aggregates[kCut]->getRegEvntCount(), kAppKinds.size());
}

// An aggregate undefined while its selection is out: the answer that comes after changes nothing
// (no constituent linked, nothing more of it sent), and what RMC accepted is ended.
TEST(ConstituentsAhead, AnAnswerAfterTheAggregateWasUndefinedIsIgnoredAndItsRegistrationEnded) {
  ManyAggregates m(2);
  m.hold = true;
  m.floatAll();
  ASSERT_TRUE(eventually([&] { return m.w.domain.held().size() == 2; }));
  Resource* gone = m.aggregates[0];
  m.aggregates[0] = nullptr;
  gone->upRef(false, false);  // kept for the checks below
  gone->deleteSelf();
  m.hold = false;
  ASSERT_EQ(m.answerHeld(), 2u);
  ASSERT_TRUE(eventually([&] { return m.kindsSent(1).size() == kAppKinds.size(); }));
  ASSERT_TRUE(m.settle());
  EXPECT_EQ(m.kindsSent(0), std::vector<RegEvent_t>{OPSTATE_EVENT});
  EXPECT_EQ(gone->getRegEvntCount(), 0u);
  ObjList* members = gone->getPtr(MBRS, false, true);
  EXPECT_TRUE(members == nullptr || members->empty());
  delete members;
  EXPECT_TRUE(m.linked(1));
  // The accepted OpState selection of the undefined aggregate is ended.
  ASSERT_TRUE(eventually([&] { return m.w.unregistered() == 1; }));
  gone->decRef(false);
}

// A fixed constituent first listed without its node (its node's manager only starting as the list
// is made) is on no node; the next event of its selection that names its node places it there, so
// that its aggregate can be brought online on that node.
TEST(ConstituentsAhead, AFixedConstituentFirstListedWithoutItsNodeIsPlacedByTheNextEventNamingIt) {
  ManyAggregates m(1);
  m.withoutNode = true;
  m.floatAll();
  ASSERT_TRUE(eventually([&] { return m.linked(0); }));
  ASSERT_TRUE(m.settle());
  ASSERT_TRUE(m.placedByAnEventNamingItsNode(0));
  EXPECT_TRUE(m.linked(0));
}

// A fixed constituent first listed by a kind registered after the state's, without its node, is
// linked on no node (the selection is not given up) and placed by the next event naming its node.
TEST(ConstituentsAhead, AFixedConstituentFirstListedByALaterKindWithoutItsNodeIsLinked) {
  ManyAggregates m(1);
  m.listedLate = true;
  m.floatAll();
  ASSERT_TRUE(eventually([&] { return m.kindsSent(0) == kAppKinds; }));
  ASSERT_TRUE(m.settle());
  ASSERT_TRUE(eventually([&] { return m.linked(0); }));
  EXPECT_TRUE(m.aggregates[0]->hasConstInfo()) << "the selection was given up";
  EXPECT_TRUE(m.placedByAnEventNamingItsNode(0));
}

// An aggregate being defined takes its own registrations' answers while the worker takes its
// constituents' selection's: both record registrations on it at once, and it ends with all of them.
TEST(ConstituentsAhead, AnAggregatesOwnRegistrationsAndItsSelectionsAreRecordedSideBySide) {
  constexpr size_t kAggregates = 8;
  ManyAggregates m(kAggregates);
  m.ownEvents = true;
  m.hold = true;
  m.holdOwn = true;
  ClassInfo* info = m.w.complete(kApp);
  auto heldOf = [&](int k, wire::RequestKind kind) {
    size_t n = 0;
    for (const auto& [seq, req] : m.w.domain.held()) {
      const bool mine =
          kind == wire::RQ_REG_SELECT ? m.aggregateOf(req) == k : req.handle == wire::toWire(m.handles[k]);
      n += req.kind == kind && mine ? 1 : 0;
    }
    return n;
  };
  for (size_t k = 0; k < kAggregates; ++k) {
    SCOPED_TRACE(k);
    const int agg = static_cast<int>(k);
    Resource* a = m.aggregates[k];
    a->setType(RMC_TYPE_FLOATING);  // its selection goes out on the worker
    // Joined however the iteration ends (a failed assertion returns with it still waiting).
    std::jthread define([&] { m.w.droma.regRsrcEvents(a, &m.handles[k], info, 30); });
    ASSERT_TRUE(eventually([&] { return heldOf(agg, wire::RQ_REG_HANDLE) == kAppKinds.size(); }));
    // The selection's OpState answered; its ConfigChanged answer and the aggregate's own answers
    // go together: the worker records the first two kinds while the define records its own.
    ASSERT_TRUE(eventually([&] { return heldOf(agg, wire::RQ_REG_SELECT) == 1; }));
    m.answerHeld([&](const wire::Request& r) { return r.kind == wire::RQ_REG_SELECT; });
    ASSERT_TRUE(eventually([&] { return m.kindsSent(k).size() == 2 && heldOf(agg, wire::RQ_REG_SELECT) == 1; }));
    m.answerHeld();
    define.join();
    ASSERT_TRUE(eventually([&] { return heldOf(agg, wire::RQ_REG_SELECT) == 1; }));
    m.answerHeld();
  }
  ASSERT_TRUE(eventually([&] { return m.selectionsDone(); }));
  for (size_t k = 0; k < kAggregates; ++k) {
    SCOPED_TRACE(k);
    EXPECT_EQ(m.kindsSent(k), kAppKinds);
    EXPECT_EQ(m.aggregates[k]->getRegEvntCount(), 2 * kAppKinds.size());
    EXPECT_TRUE(m.linked(k));
  }
}

}  // namespace
