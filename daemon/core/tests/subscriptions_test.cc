// Event subscriptions: the held records, the initial-event bits of a value being set, their
// reset in the registry as an update of its own, and the validation of consumer names.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "daemon/core/registry_write.h"
#include "daemon/core/tests/daemon_world.h"
#include "daemon/core/tests/policy_fixture.h"
#include "daemon/core/tests/registry_recorder.h"
#include "daemon/core/rmc_obj.h"
#include "platform/rmf/rm_errors.h"

namespace {

using zq::testing::ModelWorld;
using zq::testing::PolicyFixture;
using zq::testing::RegistryRecorder;

// A Subscription value of (consumer, family, filter) elements.
zq_array_t* value(std::vector<std::tuple<const char*, uint32_t, uint64_t>> elements) {
  zq_array_t* a = zq_alloc_array(static_cast<uint32_t>(elements.size()));
  for (size_t i = 0; i < elements.size(); ++i) {
    auto [consumer, family, filter] = elements[i];
    // The leading 3 counts the type and value pairs that follow. Their order fixes the positions:
    // consumer 0, family 1, filter 2. filterOf and the case that overwrites a filter rely on index
    // 2.
    a->elems[i].ptr_sd = qopl_rmf::RMMakeSdImm(3, ZQ_CHAR_PTR, consumer, ZQ_UINT32, family, ZQ_UINT64, filter);
  }
  return a;
}
// Frees the structures along with the array. It is meant for arrays allocated in these tests, not
// for the predefined cu_ptr_empty_array.
void release(zq_array_t* a) { zq_free_value(ZQ_SD_PTR_ARRAY, zq_value_t{.ptr_array = a}); }
uint64_t filterOf(zq_array_t* a, int i) { return a->elems[i].ptr_sd->elems[2].value.val_uint64; }

// getSubscriptions hands out a new list that the caller deletes, while the records in it outlive a
// change of the object's own subscriptions.
TEST(Subscriptions, HeldRecordsAreSharedAndAMalformedValueChangesNothing) {
  ModelWorld world;
  PolicyFixture p(world.droma);
  RG* g = p.group("G", 1);
  zq_array_t* v = value({{"TEC", 1, 5}, {"EIF", 2, 0}});
  g->setSubscription(v);
  // The object does not depend on the value once it is set, so it can be released before the
  // records are read.
  release(v);
  SubscriptionList* held = g->getSubscriptions();
  ASSERT_NE(held, nullptr);
  ASSERT_EQ(held->size(), 2u);
  EXPECT_EQ((*held)[0]->Consumer, "TEC");
  EXPECT_EQ((*held)[0]->EventFilter, 5u);
  // Replaced while a copy is held: the copy's records stay valid.
  zq_array_t* bad = zq_alloc_array(1);
  // Two numbers stand where consumer, family and filter belong. The value is refused as a whole,
  // so the count below is still 2.
  bad->elems[0].ptr_sd = qopl_rmf::RMMakeSdImm(2, ZQ_UINT32, 1, ZQ_UINT32, 2);
  g->setSubscription(bad);
  release(bad);
  EXPECT_EQ(g->getSubscriptionCount(), 2u);
  // Unlike the malformed value, an empty array is accepted and removes the subscriptions; the
  // getter then answers null, not an empty list.
  g->setSubscription(cu_ptr_empty_array);
  EXPECT_EQ(g->getSubscriptions(), nullptr);
  EXPECT_EQ((*held)[1]->Consumer, "EIF");
  delete held;
}

// The filters start at 5 (binary 101) and 0. Clearing bit 0 turns 5 into 4, and restoring it gives
// 5 again. The second element did not have the bit, so it must stay 0 throughout: restoring goes
// by what was remembered, not by position.
TEST(Subscriptions, InitialEventBitsAreRecordedRestoredAndForgotten) {
  struct Case {
    const char* what;
    std::function<void(ResBase&, zq_array_t*)> steps;
    uint64_t first, second;
  } cases[] = {
      {"prep clears bit 0 and remembers it", [](ResBase& o, zq_array_t* v) { o.prepSubscription(v); }, 4, 0},
      {"prep2 sets it again",
       [](ResBase& o, zq_array_t* v) {
         o.prepSubscription(v);
         o.prepSubscription2(v, false);
       },
       5, 0},
      {"prep2 with last clears it for good",
       [](ResBase& o, zq_array_t* v) {
         o.prepSubscription(v);
         o.prepSubscription2(v, false);
         // Here the filter goes 5, 4, 5, 4: the last call takes away the bit that the call before
         // it restored.
         o.prepSubscription2(v, true);
       },
       4, 0},
      {"nothing after invalidate",
       [](ResBase& o, zq_array_t* v) {
         o.prepSubscription(v);
         o.invalidateResetBit();
         // Fixes the filter at 4 whatever came before, so a 5 afterwards would mean that the bit
         // was still remembered.
         v->elems[0].ptr_sd->elems[2].value.val_uint64 = 4;
         o.prepSubscription2(v, false);
       },
       4, 0},
      {"an empty value invalidates",
       [](ResBase& o, zq_array_t* v) {
         // The empty array takes the place of v here, so v's filter was not cleared and still has
         // its original 5.
         o.prepSubscription(cu_ptr_empty_array);
         o.prepSubscription2(v, false);
       },
       5, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Both carry state from step to step, the object its remembered bits and the array its
    // filters, so each case gets new ones.
    ResBase object;
    zq_array_t* v = value({{"TEC", 1, 5}, {"EIF", 2, 0}});
    c.steps(object, v);
    EXPECT_EQ(filterOf(v, 0), c.first);
    EXPECT_EQ(filterOf(v, 1), c.second);
    release(v);
  }
}

// A group and a resource, each with one subscription of filter 3 and each defined in the recorder,
// so that a reset has an entry to change. The flag sets the three admission marks together.
struct ResetWorld {
  explicit ResetWorld(bool master) {
    DROMA::AdmissionStateForTest a;
    a.master = a.joined = a.inCluster = master;
    world.droma.setAdmissionForTest(a);
    g = p.group("G", 1);
    r = p.resource("R", 2, g);
    reg.define(REG_RESOURCEGROUP, {g->getRsrcHndl()});
    // A resource is recorded under its managed-resource handle, the group above under its own
    // resource handle.
    reg.define(REG_MANAGEDRESOURCE, {r->getMgdResHndl()});
    for (ResBase* o : std::vector<ResBase*>{g, r}) {
      zq_array_t* v = value({{"TEC", 1, 3}});
      o->setSubscription(v);
      release(v);
    }
    world.queue.enableForTest();
  }
  // Drains in the destructor body, while the world and its objects still exist; the members are
  // destroyed after it.
  ~ResetWorld() { world.queue.drainForTest(); }
  ModelWorld world;
  PolicyFixture p{world.droma};
  RegistryRecorder reg{world.droma};
  RG* g = nullptr;
  Resource* r = nullptr;
};

// The filter goes from 3 to 0 both in the registry and in the held record. Clearing bit 0 alone
// would have left 2.
TEST(Subscriptions, TheResetWritesEachObjectInOneUpdateOnTheMaster) {
  ResetWorld w(true);
  uint64_t version = w.reg.committedVersion();
  w.g->resetSubscriberInitBit();
  w.r->resetSubscriberInitBit();
  EXPECT_EQ(w.reg.committedVersion(), version + 2);
  EXPECT_EQ(w.reg.lines(), (std::vector<std::string>{"chg 2 1 8=[{TEC,1,0}]", "chg 3 2 6=[{TEC,1,0}]"}));
  SubscriptionList* held = w.g->getSubscriptions();
  EXPECT_EQ((*held)[0]->EventFilter, 0u);
  delete held;
  EXPECT_EQ(w.g->getModified(), 0x400);
}

TEST(Subscriptions, TheResetWritesNothingOnAnotherDaemon) {
  ResetWorld other(false);
  other.g->resetSubscriberInitBit();
  EXPECT_EQ(other.reg.collected(), 0u);
  EXPECT_TRUE(other.reg.lines().empty());
  SubscriptionList* held = other.g->getSubscriptions();
  EXPECT_EQ((*held)[0]->EventFilter, 3u);  // unchanged where nothing was written
  delete held;
}

// Covers two points of failure: the callback of the begin is called directly with each failing
// code, then a regular reset runs into a failing registry write.
TEST(Subscriptions, ABeginThatFailedWritesNothingAndAFailedWriteKeepsTheFilters) {
  ResetWorld w(true);
  for (int rc : {UPD_FAILED_RC, UPD_CANCEL_RC, UPD_INVALID_RC}) {
    // Built by hand in place of a scheduled update. descheduled() ends the test's use of it,
    // instead of a delete.
    auto* update = new RMCObj(RMC_UPD, nullptr, new RMCParms(CHG_SUBSEVENTBIT, w.g, nullptr));
    ResBase::doSubscriptionRMCBgn(rc, update);
    update->descheduled();
  }
  EXPECT_EQ(w.reg.collected(), 0u);
  // With 0 the write of the next reset fails. The setting is not part of this world, so -1 has to
  // end it before other tests run.
  registryFailAfterForTest(0);
  w.g->resetSubscriberInitBit();
  registryFailAfterForTest(-1);
  SubscriptionList* held = w.g->getSubscriptions();
  EXPECT_EQ((*held)[0]->EventFilter, 3u);
  delete held;
  // The controller was left free.
  const UpdCtl::StateForTest s = daemonContext().gpUpdCtl->stateForTest();
  EXPECT_FALSE(s.inBgn || s.inEnd || s.inCmd || s.hold);
  EXPECT_EQ(s.waiting, 0u);
}

// The text is handed to the caller to free. For a null or empty value it is an empty string rather
// than a null pointer, and one consumer with an empty name gives a single space.
TEST(Subscriptions, ConsumerNames) {
  ModelWorld world;
  struct Case {
    const char* what;
    zq_array_t* v;
    bool valid;
    const char* text;
  } cases[] = {
      {"none", nullptr, true, ""},
      {"empty", cu_ptr_empty_array, true, ""},
      {"one empty consumer", value({{"", 1, 0}}), true, " "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    char* text = nullptr;
    EXPECT_EQ(world.droma.validateSubscribers(c.v, &text), c.valid);
    EXPECT_STREQ(text, c.text);
    std::free(text);
    // Null and the predefined empty array were not allocated by the table, so they are left out of
    // the release.
    if (c.v != nullptr && c.v != cu_ptr_empty_array) release(c.v);
  }
  zq_array_t* bad = zq_alloc_array(1);
  bad->elems[0].ptr_sd = qopl_rmf::RMMakeSdImm(1, ZQ_UINT32, 7);
  char* text = nullptr;
  EXPECT_FALSE(world.droma.validateSubscribers(bad, &text));
  std::free(text);
  // Copies the element although validation refused its shape. The structure is a new one, so both
  // arrays are released separately.
  zq_array_t* copy = DROMA::copySubscriptionValues(bad);
  EXPECT_NE(copy->elems[0].ptr_sd, bad->elems[0].ptr_sd);
  EXPECT_EQ(copy->elems[0].ptr_sd->elems[0].value.val_uint32, 7u);
  release(copy);
  release(bad);
}

}  // namespace
