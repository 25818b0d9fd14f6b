// Attribute changes into the engine (the change mask's steps, renames, exclude lists,
// subscriptions) and the fail-over when members leave an equivalency.
#include <cstring>
#include <string>
#include <vector>

#include "daemon/bridge/tests/tree_fixture.h"
#include "daemon/bridge/zolm_contract.h"
#include "engine/core/qel_zolme.h"
#include "engine/model/qel_resource.h"

namespace bridge_test {
namespace {

using Lines = std::vector<std::string>;

// The engine names an object by its name, kind and class joined with slashes, and a fixed resource
// adds its node. These strings must match what the fixture's constructor builds, since the lookups
// below use them as keys.
constexpr const char* kTop = "top/ResGroup/NRV.ResourceGroup";
constexpr const char* kApp = "app/Fixed/NRV.Test/n1";
constexpr const char* kPool = "pool/Equivalency/NRV.Equivalency";
constexpr const char* kAgent = "DROMA_Agent/AGT";

// A Subscription attribute value: (consumer, family, filter) per element.
struct SubscriptionValue {
  // The three fields of an element are positional and typed: consumer as a string, family as 32
  // bits, filter as 64 bits. The array starts with exactly as many slots as there are elements, so
  // each slot is filled.
  explicit SubscriptionValue(std::vector<std::tuple<const char*, uint32_t, uint64_t>> elements) {
    array = zq_alloc_array(static_cast<uint32_t>(elements.size()));
    for (size_t i = 0; i < elements.size(); ++i) {
      zq_structured_data_t* sd = zq_alloc_sd(3);
      sd->elems[0] = {ZQ_CHAR_PTR, {.ptr_char = zq_alloc_string(std::get<0>(elements[i]))}};
      sd->elems[1] = {ZQ_UINT32, {.val_uint32 = std::get<1>(elements[i])}};
      sd->elems[2] = {ZQ_UINT64, {.val_uint64 = std::get<2>(elements[i])}};
      array->elems[i].ptr_sd = sd;
    }
  }
  ~SubscriptionValue() { zq_free_value(ZQ_SD_PTR_ARRAY, zq_value_t{.ptr_array = array}); }
  zq_array_t* array;
};

// The tree under test: the group top spans all three nodes and holds app on n1, while a on n2 and
// b on n3 belong to no group and are joined only by the equivalency pool. The STARTAFTER
// relationship ties app to pool.
class Attributes : public TreeTest {
 protected:
  Attributes() {
    n1 = node("n1");
    n2 = node("n2");
    n3 = node("n3");
    top = group("top", equivalency("all", {n1, n2, n3}));
    app = fixed("app", top, n1, testClass);
    a = fixed("a", nullptr, n2, testClass);
    b = fixed("b", nullptr, n3, testClass);
    pool = equivalency("pool", {a, b});
    relate(app, STARTAFTER, NOCONDITION, {pool});
    // Starting comes last, after the whole tree is built, because the tests expect app and pool to
    // be in the engine already when their bodies begin.
    start();
  }
  ~Attributes() override {
    top->setExcludedList(nullptr);
    top->updExcludedNodes();
  }
  // A changed Subscription attribute of the group, handed to the engine as the model does.
  void changeSubscriptions(const SubscriptionValue& value) {
    top->setSubscription(value.array);
    // The work item names only the group and the action, so the modified bit must be set before
    // the batch runs to say that the subscriptions changed.
    top->setModified(0x400);
    queue_.enqueue(new ResWork(top, MODIFY_ATTRIBUTES), false);
    queue_.runBatchForTest();
  }
  // Calls the bridge directly inside a sequence, bypassing the queue. The mask therefore comes
  // from the test and not from the object's modified bits.
  ZOLM_RC modify(ResBase* object, long mask) {
    return inSequence([&] { return bridge_->modifyAttr(object, mask, nullptr); });
  }
  Node* n1;
  Node* n2;
  Node* n3;
  RG* top;
  Resource* app;
  Resource* a;
  Resource* b;
  Equivalency* pool;
};

TEST_F(Attributes, TheMaskSaysWhichStepsRun) {
  // Masks are written in hexadecimal but traced in decimal: 0x002 | 0x008 | 0x100 is 2 + 8 + 256 =
  // 266. The object matters as much as the bit: 0x020 is refused for app and accepted for pool.
  struct Case {
    ResBase* object;
    long mask;
    ZOLM_RC rc;
    const char* traced;
  } cases[] = {
      {top, 0, RC_NOGO, "ModifyAttr: Call to modifyAttr with bad specification.: 0"},
      {top, 0x800, RC_NOGO, "ModifyAttr: Call to modifyAttr with bad specification.: 2048"},
      {top, 0x200, RC_OK, "MODIFY ATTR what: 512"},
      {top, 0x002 | 0x008 | 0x100, RC_OK, "MODIFY ATTR what: 266"},
      {pool, 0x004 | 0x010, RC_NOGO, "ModifyAttrRG: called for non RG resource"},
      {app, 0x020, RC_NOGO, "ModifyAttr: called for POLICY on non Equivalency resource"},
      {pool, 0x020, RC_OK, "MODIFY ATTR what: 32"},
      {app, 0x080, RC_NOGO, "ModifyAttrRGExcludeList: called for non RG resource"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(modify(c.object, c.mask), c.rc) << c.mask;
    EXPECT_TRUE(traced(c.traced)) << c.traced;
  }
  // A failed step ends the change: the equivalency's resource attributes were not written.
  EXPECT_FALSE(traced("ModifyAttrAttr: Processing: pool"));
}

TEST_F(Attributes, GroupAndResourceAttributes) {
  // The arguments 2 and 7 reach the engine as constraint 8 and priority 7, so the constraint is
  // translated while the priority passes unchanged.
  top->changeRGObj(nullptr, nullptr, 2, 7, RMC_OPSTATE_OFFLINE, nullptr, nullptr, nullptr);
  ASSERT_EQ(modify(top, 0x004), RC_OK);
  EXPECT_EQ(variables(kTop, {"group/constraint", "group/priority", "status/desired/default"}),
            (Lines{"group/constraint 8 Anti-Collocated", "group/priority 7 Priority",
                   "status/desired/default 2 Nominal State: Offline"}));
  // The nominal state shows up twice, as a default in the group's variables and as a request.
  // Comparing the whole list also proves that there is just one request.
  EXPECT_EQ(requests(kTop), (Lines{"desiredStatus droma 4 0x720000"}));
  app->setMandatory(0);
  ASSERT_EQ(modify(app, 0x010), RC_OK);
  EXPECT_EQ(variables(kApp, {"resource/mandatory"}), (Lines{"resource/mandatory 0 Non-mandatory"}));
  // A floating resource keeps the selection policy of its declaration, an equivalency its own.
  floating("ip", top, {n1, n2}, appClass);
  // The new resource was added after start(), so the tree is declared again before its attributes
  // are modified.
  inLine(CHANGE_TREE, top->getRoot());
  Resource* ip = static_cast<Resource*>(droma_.findRsrcByName(LISTMGDRSRC, "ip", nullptr));
  ASSERT_NE(ip, nullptr);
  ASSERT_EQ(modify(ip, 0x010), RC_OK);
  EXPECT_EQ(variables("ip/Float/NRV.Application", {"policy/selection"}), (Lines{"policy/selection 1 Selection policy set"}));
  ASSERT_EQ(modify(pool, 0x010), RC_OK);
  EXPECT_EQ(variables(kPool, {"policy/selection"}), (Lines{"policy/selection 0 Selection policy set"}));
}

TEST_F(Attributes, ARenameReplacesTheEngineResource) {
  // The model already carries the new name when the bridge is called; the old name is what
  // identifies the engine resource to delete. Both must be set before the 0x001 step.
  app->setOldName("app");
  app->setName("web");
  ASSERT_EQ(modify(app, 0x001), RC_OK);
  EXPECT_EQ(engine(kApp), nullptr);
  EXPECT_NE(engine("web/Fixed/NRV.Test/n1"), nullptr);
  // To a name the engine knows: refused without deleting anything (the synchronisation that
  // follows still declares the tree anew).
  Resource* other = fixed("other", top, n1, testClass);
  inLine(CHANGE_TREE, top->getRoot());
  other->setOldName("other");
  // The first half of the test left "web" in the engine, which makes this rename collide.
  other->setName("web");
  EXPECT_EQ(modify(other, 0x001), RC_NOGO);
  EXPECT_TRUE(traced("ModifyAttrName: ZOLM Resource with new name already exists for"));
  // This trace would accompany the deletion, so its absence shows that the name check comes first.
  EXPECT_FALSE(traced("ModifyAttrName, oldName : other/Fixed/NRV.Test/n1"));
  // Without an old name: nothing to delete, still synchronised.
  Resource* fresh = fixed("fresh", top, n1, testClass);
  EXPECT_EQ(modify(fresh, 0x001), RC_OK);
  EXPECT_NE(engine("fresh/Fixed/NRV.Test/n1"), nullptr);
}

TEST_F(Attributes, ExcludedNodesOfAGroup) {
  ASSERT_EQ(modify(top, 0x080), RC_OK);
  EXPECT_EQ(variables(kTop, {"resource/exclude/list"}), Lines{});
  zq_array_t* handles = zq_alloc_array(3);
  // Deliberately unsorted: the engine must report the count 3 and then n3, n1, n2 in the order
  // given.
  Node* order[] = {n3, n1, n2};
  // Each element gets a newly allocated handle, because freeing the array below must not release
  // the nodes' own handles.
  for (int i = 0; i < 3; ++i) handles->elems[i].ptr_rsrc_handle = zq_alloc_handle(*order[i]->getRsrcHndl());
  top->setExcludedList(handles);
  top->updExcludedNodes();
  // The handles are freed before the modification runs, so the list written to the engine has to
  // come from what updExcludedNodes derived from them.
  zq_free_value(ZQ_RSRC_HANDLE_PTR_ARRAY, zq_value_t{.ptr_array = handles});
  ASSERT_EQ(modify(top, 0x080), RC_OK);
  EXPECT_EQ(variables(kTop, {"resource/exclude/list"}),
            (Lines{"resource/exclude/list 3 n3/Node/NRV.PeerNode n1/Node/NRV.PeerNode n2/Node/NRV.PeerNode"}));
}

TEST_F(Attributes, SubscriptionsWantingAnInitialEventAreLinkedFirst) {
  SubscriptionValue value({{"pubA", 2, 0}, {"pubB", 3, 1}});
  changeSubscriptions(value);
  const Lines agent = relationships(kAgent);
  EXPECT_NE(std::find(agent.begin(), agent.end(), std::string("SubscribeEvent/pubA/2 -> ") + kTop), agent.end());
  EXPECT_NE(std::find(agent.begin(), agent.end(), std::string("SubscribeEvent/pubB/3 -> ") + kTop), agent.end());
  EXPECT_EQ(number(kTop, "resource/initial/event"), 1u);
  EXPECT_EQ(number(kTop, "test/initial/seen"), 1u);
  // pubA stands first in the value, yet pubB, whose filter is 1, must be traced earlier. Each
  // index keeps the last matching entry.
  size_t first = 0, second = 0;
  const auto entries = trace_.entries();
  for (size_t i = 0; i < entries.size(); ++i) {
    if (entries[i].text.find("Establish subscription : SubscribeEvent/pubB/3") != std::string::npos) first = i;
    if (entries[i].text.find("Establish subscription : SubscribeEvent/pubA/2") != std::string::npos) second = i;
  }
  EXPECT_LT(first, second);
  // A new list replaces the old subscriptions.
  SubscriptionValue fewer({{"pubC", 4, 0}});
  changeSubscriptions(fewer);
  Lines now;
  // The agent may have relationships to other objects, so only those pointing at the group are
  // compared. Equality then proves that pubA and pubB are gone.
  for (const std::string& l : relationships(kAgent)) {
    if (l.find(kTop) != std::string::npos) now.push_back(l);
  }
  EXPECT_EQ(now, (Lines{std::string("SubscribeEvent/pubC/4 -> ") + kTop}));
}

TEST_F(Attributes, OnlyAnAttributeChangeEvaluatesForTheInitialEvent) {
  SubscriptionValue value({{"pubB", 3, 1}});
  top->setSubscription(value.array);
  // Within a declaration the relationships join the update around it, without an evaluation.
  ASSERT_EQ(bridge_->beginSequence(), RC_OK);
  // The configuration update is opened inside the sequence and must be completed before the
  // sequence ends. The check between the two calls sees 0 because nothing has been evaluated yet.
  ASSERT_EQ(bridge_->engine()->Qel_Ins_Update_Configuration("DROMA Resources", 1), 0);
  bridge_->modifyAttrSubscriptionList(top, false);
  EXPECT_EQ(number(kTop, "test/initial/seen"), 0u);
  ASSERT_EQ(bridge_->engine()->Qel_Ins_Complete_Configuration(), 0);
  EXPECT_EQ(bridge_->endSequence(nullptr, nullptr, nullptr), RC_OK);
  EXPECT_EQ(number(kTop, "test/initial/seen"), 1u);  // at the end of the sequence
}

// ---- fail-over ----

TEST_F(Attributes, RemovedMembersAreExcludedForOneEvaluation) {
  ASSERT_NE(engine(kPool), nullptr);
  EXPECT_EQ(inSequence([&] { return bridge_->initiateFailover(pool, new ObjList{a, b}); }), RC_OK);
  // Two exclusions were present during the evaluation, a and b, but the list is empty again once
  // the call returns.
  EXPECT_EQ(number(kPool, "test/exclude/seen"), 2u);  // the evaluation saw both
  EXPECT_EQ(variables(kPool, {"resource/exclude/list"}), Lines{});
  EXPECT_TRUE(traced("InitiateFailover: Set the exclude list to: a/Fixed/NRV.Test/n2 b/Fixed/NRV.Test/n3"));
  EXPECT_EQ(inSequence([&] { return bridge_->initiateFailover(pool, new ObjList{}); }), RC_OK);
  // Created after start() and never declared, so the engine has no resource for it and the
  // fail-over is refused.
  Equivalency* unknown = equivalency("unknown", {a});
  EXPECT_EQ(inSequence([&] { return bridge_->initiateFailover(unknown, new ObjList{a}); }), RC_NOGO);
}

TEST_F(Attributes, AFailingFailoverEvaluationLeavesTheDaemonRunning) {
  // Arms a failure in the pool's evaluation. The bridge must still return RC_OK and clear the
  // exclude list, or the removed member would stay excluded.
  engine(kPool)->setVar("test/exclude/fails", 1, "set by the test");
  EXPECT_EQ(inSequence([&] { return bridge_->initiateFailover(pool, new ObjList{a}); }), RC_OK);
  EXPECT_EQ(number(kPool, "test/exclude/failed"), 1u);  // the evaluation answered 8
  EXPECT_EQ(variables(kPool, {"resource/exclude/list"}), Lines{});
}

TEST_F(Attributes, OnlyAKnownEquivalencyIsEvaluated) {
  Equivalency* unknown = equivalency("unknown", {a});
  struct Case {
    Equivalency* equivalency;
    ObjList* removed;
    ZOLM_RC rc;
    unsigned evaluated;
  } cases[] = {{unknown, new ObjList{a}, RC_NOGO, 0u}, {pool, new ObjList{}, RC_OK, 1u}};
  for (const Case& c : cases) {
    inSequence([&] {
      engine(kPool)->setVar("test/evaluate", 1, "set by the test");
      // Both cases watch the same pool, so the counter is reset inside each sequence.
      engine(kPool)->setVar("test/evaluated", 0, "set by the test");
      EXPECT_EQ(bridge_->initiateFailover(c.equivalency, c.removed), c.rc);
      EXPECT_EQ(number(kPool, "test/evaluated"), c.evaluated);  // before the sequence's own evaluation
      return RC_OK;
    });
  }
}

TEST_F(Attributes, TheEquivalencyHandsOnlyRemovedMembersStillListedToTheFailover) {
  size_t before = queue_.invokedForTest().size();
  // Runs one removal through the queue and reports whether the equivalency followed it with
  // EQV_MBRSRMVD, the fail-over action.
  auto removed = [&](ObjList members) {
    pool->setPtr(EQV_RMVDMBRS, new ObjList(members), false, false);
    queue_.enqueue(new ResWork(pool, EQV_RMVDMBRS), false);
    queue_.runBatchForTest();
    const auto all = queue_.invokedForTest();
    // The log of invoked actions keeps growing, so the search starts where the previous call
    // stopped. Otherwise the fail-over for a would also be found when stranger is checked.
    const bool failedOver = std::find(all.begin() + static_cast<long>(before), all.end(), EQV_MBRSRMVD) != all.end();
    before = all.size();
    return failedOver;
  };
  EXPECT_TRUE(removed({a}));
  // This resource was never a member of pool, which lists a and b, so its removal must not lead to
  // a fail-over.
  Resource* stranger = fixed("stranger", nullptr, n1, testClass);
  EXPECT_FALSE(removed({stranger}));
}

}  // namespace
}  // namespace bridge_test
