// Equivalencies defined and changed through their control points, on the master, with the real
// registry, the update controller committing locally and a small policy in the model.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "daemon/classes/tests/policy_world.h"
#include "daemon/core/daemon_context.h"
#include "daemon/core/equivalency.h"
#include "daemon/core/resource.h"
#include "daemon/core/versions.h"
#include "platform/rmf/rm_errors.h"

namespace {

using classes_test::arrayValue;
using classes_test::Handles;
using classes_test::messageOf;
using classes_test::number;
using classes_test::PolicyWorld;
using classes_test::Strings;
using classes_test::text;
using zq::testing::handleOf;
using zq::testing::kTestClass;
using zq::testing::kAppClass;


// A Subscription array of one entry.
struct Subscription {
  // Builds one entry of consumer name, the number 1 and an event filter of 1. Request values only
  // point at the array, so the object must outlive the request that uses it.
  explicit Subscription(const char* consumer) {
    array = zq_alloc_array(1);
    array->elems[0].ptr_sd = qopl_rmf::RMMakeSdImm(3, ZQ_CHAR_PTR, consumer, ZQ_UINT32, 1u, ZQ_UINT64, uint64_t{1});
  }
  // Frees the array together with its entry, since the type passed tells zq_free_value what the
  // elements are.
  ~Subscription() { zq_free_value(ZQ_SD_PTR_ARRAY, {.ptr_array = array}); }
  zq_array_t* array;
};

// A small policy with one candidate for each kind of member: t1 and t2 of the test class, a1 of
// the application class, f1 floating, and m1 already managed by group g1.
struct World : PolicyWorld {
  World() {
    t1 = p.resource("t1", 31, nullptr, nullptr, true);
    t2 = p.resource("t2", 32, nullptr, nullptr, true);
    a1 = p.resource("a1", 33, nullptr, &p.app, true);
    f1 = p.resource("f1", 21, nullptr);
    g1 = p.group("g1", 1);
    m1 = p.resource("m1", 11, g1, nullptr, true);
  }
  Defined define(std::vector<rm_attribute_value> values) { return PolicyWorld::define(eq, std::move(values)); }
  // Gives null when no control point has the handle or when it belongs to something other than an
  // equivalency; dynamic_cast passes a null pointer through.
  Equivalency* equ(const zq_resource_handle_t& h) {
    auto* rcp = dynamic_cast<EquivalencyRcp*>(eq.findRcpByHandle(&h));
    return rcp != nullptr ? rcp->getpEqu() : nullptr;
  }
  Strings set(const zq_resource_handle_t& h, std::vector<rm_attribute_value> values) {
    return PolicyWorld::set(eq, h, std::move(values));
  }
  const zq_resource_handle_t* h(ResBase* o) { return o->getRsrcHndl(); }
  Resource *t1, *t2, *a1, *f1, *m1;
  RG* g1;
};

// Pins the order of the checks through cases that break several rules. "the name first" also has
// minimum 0 and both members and a select string, yet only 2621-200 is answered. Refused cases can
// all use the name "a" because a refusal leaves no name behind; accepted ones need names of their
// own.
TEST(EquivalencyDefine, RefusesAsTheVerificationOrdersItsChecks) {
  World w;
  Handles t1{w.h(w.t1)}, both{w.h(w.t1), w.h(w.t2)}, twice{w.h(w.t1), w.h(w.t1)}, classes{w.h(w.t1), w.h(w.a1)},
      floating{w.h(w.f1)}, managed{w.h(w.m1)};
  // A handle whose class number 99 is not known here, so the member's class cannot be found from
  // it.
  zq_resource_handle_t unknownClass = handleOf(99, 1, true);
  Handles unknown{&unknownClass};
  // Occupies the name for the first case. t1 becomes a member here and is accepted again in min1
  // and min100, so belonging to one equivalency does not bar a resource from another.
  ASSERT_EQ(w.define({text(2, "taken"), text(3, "NRV.Test"), arrayValue(4, t1.array)}).error, "");
  // "RMC" is a consumer that passes, so the case using it is refused for the version alone.
  Subscription refused("NoSuchPublisher"), accepted("RMC");
  struct Case {
    const char* what;
    std::vector<rm_attribute_value> values;
    std::string error;  // the message number, "" when accepted
    uint32_t version = 0x02020000;
  } cases[] = {
      {"the name first", {text(2, "taken"), number(7, 0), arrayValue(4, both.array), text(5, "x")}, "2621-200"},
      {"minimum 0", {text(2, "a"), number(7, 0), arrayValue(4, t1.array)}, "2621-216"},
      {"minimum 101", {text(2, "a"), number(7, 101), arrayValue(4, t1.array)}, "2621-216"},
      {"minimum 1", {text(2, "min1"), number(7, 1), arrayValue(4, t1.array)}, ""},
      {"minimum 100", {text(2, "min100"), number(7, 100), arrayValue(4, t1.array)}, ""},
      {"unknown member class", {text(2, "a"), text(3, "NRV.Nothing"), arrayValue(4, t1.array)}, "2621-209"},
      {"groups as members", {text(2, "a"), text(3, "NRV.ResourceGroup"), arrayValue(4, t1.array)}, "2621-210"},
      {"members and a select string", {text(2, "a"), arrayValue(4, t1.array), text(5, "Name like 'x%'")}, "2621-201"},
      {"unknown class of the first member", {text(2, "a"), arrayValue(4, unknown.array)}, "2621-006"},
      {"members of another class", {text(2, "a"), text(3, "NRV.Application"), arrayValue(4, t1.array)}, "2621-205"},
      {"members of two classes", {text(2, "a"), arrayValue(4, classes.array)}, "2621-207"},
      {"a floating member", {text(2, "a"), arrayValue(4, floating.array)}, "2621-218"},
      {"a member twice", {text(2, "a"), arrayValue(4, twice.array)}, "2621-206"},
      {"a managed member", {text(2, "a"), arrayValue(4, managed.array)}, "2621-212"},
      {"no members, policy ANY", {text(2, "a"), text(3, "NRV.Test")}, "2621-217"},
      {"select with ORDERED", {text(2, "a"), text(3, "NRV.Test"), text(5, "Name like 'x%'"), number(6, 1)},
       "2621-215"},
      {"select with FAILBACK, no class", {text(2, "a"), text(5, "Name like 'x%'"), number(6, 2)}, "2621-215"},
      {"select without a class", {text(2, "a"), text(5, "Name like 'x%'")}, "2621-208"},
      {"ORDERED without a class", {text(2, "a"), number(6, 1)}, "2621-208"},
      {"ORDERED, no members", {text(2, "ordered"), text(3, "NRV.Test"), number(6, 1)}, ""},
      {"subscription below 1.2.0.4", {text(2, "a"), arrayValue(4, t1.array), {8, ZQ_SD_PTR_ARRAY, {.ptr_array = accepted.array}}},
       "2621-219", 0x01020000},
      {"a subscriber that publishes nothing",
       {text(2, "a"), arrayValue(4, t1.array), {8, ZQ_SD_PTR_ARRAY, {.ptr_array = refused.array}}}, "2621-315"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    daemonContext().gActiveDROMA_VN = c.version;
    PolicyWorld::Defined d = w.define(c.values);
    EXPECT_EQ(messageOf(d.error), c.error) << d.error;
    if (!c.error.empty()) {
      // A refused define hands back an all-zero handle.
      EXPECT_EQ(cu_format_rsrc_hndl_1(d.handle), cu_format_rsrc_hndl_1(zq_resource_handle_t{}));
    } else {
      EXPECT_NE(w.equ(d.handle), nullptr);
    }
  }
  // The last cases and the text check below need the current version again, not one left over from
  // the table.
  daemonContext().gActiveDROMA_VN = 0x02020000;
  // The floating member is printed with the handle helper, the equivalency named.
  EXPECT_EQ(w.define({text(2, "a"), arrayValue(4, floating.array)}).error,
            "2621-218 Floating resource with resource handle \"" + cu_format_rsrc_hndl_1(*w.h(w.f1)) +
                "\" can not be a member of Equivalency \"a\".\n");
  // One control point for each accepted define, so the refused ones left none registered.
  EXPECT_EQ(w.eq.rcpHandles().size(), 4u);  // taken, min1, min100, ordered
}

// A given attribute is written as given and SelectString, which was not, stays without a value
// ("-"). That differs from "null", which is a string value holding no string.
TEST(EquivalencyDefine, WritesWhatWasGivenAndReleasesTheMembersOfARefusal) {
  World w;
  Handles both{w.h(w.t1), w.h(w.t2)};
  PolicyWorld::Defined d = w.define({text(2, "pair"), text(3, "NRV.Test"), arrayValue(4, both.array)});
  ASSERT_EQ(d.error, "");
  Equivalency* e = w.equ(d.handle);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->getMemberCnt(), 2u);
  EXPECT_EQ(w.row(w.eq, d.handle, {"Variety", "Name", "MemberClass", "SelectString"}),
            (Strings{"1", "'pair'", "'NRV.Test'", "-"}));
  // A member the verification took (here an unreferenced resource, as a registration makes one)
  // goes again with a refused define.
  Resource* loose = w.p.resource("loose", 40, nullptr, nullptr, true);
  // Copied by value, because the refused define releases the resource and its own handle must not
  // be read afterwards.
  zq_resource_handle_t looseRH = *loose->getRsrcHndl();
  // The order matters: the unreferenced resource comes first so that it has been taken by the time
  // the floating f1 causes the refusal.
  Handles refused{&looseRH, w.h(w.f1)};
  EXPECT_EQ(messageOf(w.define({text(2, "b"), arrayValue(4, refused.array)}).error), "2621-218");
  EXPECT_EQ(w.droma.findRsrcByRH(LISTMGDRSRC, &looseRH), nullptr);
}

// The define answers success and the object exists although its registration failed, so a caller
// cannot tell from the answer alone that the equivalency is in error.
TEST(EquivalencyDefine, AFailingSelectRegistrationKeepsTheDefinitionInError) {
  World w;
  PolicyWorld::Defined d = w.define({text(2, "sel"), text(3, "NRV.Test"), text(5, "Name like 'x%'"), number(6, 4)});
  ASSERT_EQ(d.error, "");  // the row is committed, whatever the registration did
  Equivalency* e = w.equ(d.handle);
  ASSERT_NE(e, nullptr);
  EXPECT_STREQ(e->getSelectStr(), "Name like 'x%'");
  // Without a session the registration by select string fails: the object stays, in error, until
  // a change verifies it.
  EXPECT_TRUE(e->getInError());
  // A changed select string passes the verification, and that clears the error state.
  EXPECT_EQ(w.set(d.handle, {text(5, "Name like 'y%'")}), Strings{"end"});
  EXPECT_FALSE(e->getInError());
}

// Starts from two equivalencies: "pair" with t1 and t2 as fixed members, and "sel" which finds its
// members by a select string. The queue is emptied at the end, so that work() in a test shows only
// that test's changes.
struct Changing : World {
  Changing() {
    Handles both{h(t1), h(t2)};
    PolicyWorld::Defined d = define({text(2, "pair"), text(3, "NRV.Test"), arrayValue(4, both.array)});
    handle = d.handle;
    model = equ(handle);
    sel = define({text(2, "sel"), text(3, "NRV.Test"), text(5, "Name like 'x%'"), number(6, 4)}).handle;
    work();
  }
  zq_resource_handle_t handle{}, sel{};
  // Points into the registry and stays null if the define failed, which is why the first change
  // test asserts it before use.
  Equivalency* model = nullptr;
};

// A verification failure is reported once for each attribute of the request, followed by the texts
// in the same order: two attributes give two errors, "end" and two equal texts.
TEST(EquivalencyChange, RefusesWhatTheVerificationRefuses) {
  Changing w;
  ASSERT_NE(w.model, nullptr);
  Handles apps{w.h(w.a1)};
  const std::string k14 = "2621-014 Command not allowed - one or more related resource groups are online.\n";
  struct Case {
    const char* what;
    std::vector<rm_attribute_value> values;
    Strings answer;
  } cases[] = {
      {"another member class with members", {text(3, "NRV.Application"), arrayValue(4, apps.array)},
       {"error 211 @3", "error 211 @4", "end",
        "2621-211 Resource class may not be changed in an equivalency without replacing the members.\n",
        "2621-211 Resource class may not be changed in an equivalency without replacing the members.\n"}},
      {"its own name", {text(2, "pair")},
       {"error 200 @2", "end", "2621-200 Equivalency name \"pair\" already defined.\n"}},
      {"a minimum with a name", {text(2, "other"), number(7, 500)},
       {"error 216 @2", "error 216 @7", "end", "2621-216 Minimum value must between 1 and 100.\n",
        "2621-216 Minimum value must between 1 and 100.\n"}},
      {"the handle", {{0, ZQ_RSRC_HANDLE_PTR, {.ptr_rsrc_handle = &w.handle}}},
       {"error 65541 @0", "end", "-"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Strings answer = w.set(w.handle, c.values);
    // "-" marks a case whose message text is not compared: the answer is cut to its call and
    // "end", and the marker is left out of the expected side.
    if (c.answer.back() == "-") {
      answer.resize(std::min<size_t>(answer.size(), 2));
      EXPECT_EQ(answer, Strings(c.answer.begin(), c.answer.end() - 1));
    } else {
      EXPECT_EQ(answer, c.answer);
    }
  }
  // One world serves all cases, so this one look at the end shows that no refused change left a
  // trace in the object or the row.
  EXPECT_STREQ(w.model->getName(true), "pair");
  EXPECT_EQ(w.model->getMinimum(), 1u);
  EXPECT_EQ(w.row(w.eq, w.handle, {"MemberClass", "MinimumNecessary"}), (Strings{"'NRV.Test'", "1"}));
  (void)k14;
}

TEST(EquivalencyChange, WritesPolicyAndMinimumUnverified) {
  Changing w;
  // Name and policy together: one mask for both, two work items.
  EXPECT_EQ(w.set(w.handle, {text(2, "renamed"), number(6, 8)}), Strings{"end"});
  EXPECT_STREQ(w.model->getName(true), "renamed");
  EXPECT_EQ(w.model->getPolicy(), SELPOL_NO_FAILURE);
  // Two bits are set, one for each changed attribute. Both work items refer to the same object and
  // so find the same mask.
  EXPECT_EQ(w.model->getModified(), 0x11);
  auto queued = w.work();
  ASSERT_EQ(queued.size(), 2u);
  for (const auto& q : queued) EXPECT_EQ(q, (std::pair<ResBase*, int>{w.model, MODIFY_ATTRIBUTES}));
  // A minimum alone is not verified; with a name it is.
  EXPECT_EQ(w.set(w.handle, {number(7, 500)}), Strings{"end"});
  EXPECT_EQ(w.model->getMinimum(), 500u);
  EXPECT_EQ(w.row(w.eq, w.handle, {"MinimumNecessary", "SelectFromPolicy"}), (Strings{"500", "8"}));
  EXPECT_TRUE(w.work().empty());
  // This request does not mention the minimum. The verification a name brings with it reads the
  // stored 500 and refuses, and the error lands on the name, the only attribute sent.
  EXPECT_EQ(w.set(w.handle, {text(2, "again")}).front(), "error 216 @2");
}

TEST(EquivalencyChange, DropsOfflineMembersAndRefusesToDropOnlineOnes) {
  using Work = std::vector<std::pair<ResBase*, int>>;
  {
    Changing w;
    Handles onlyT2{w.h(w.t2)};
    // Makes t1 the member that cannot simply be dropped; the new list below holds only t2.
    w.t1->setState(RMC_OPSTATE_ONLINE);
    EXPECT_EQ(w.set(w.handle, {arrayValue(4, onlyT2.array)}),
              (Strings{"error 14 @4", "end",
                       "2621-014 Command not allowed - one or more related resource groups are online.\n"}));
    // The refusal comes before anything is taken apart: both members remain and no work was
    // queued.
    EXPECT_EQ(w.model->getMemberCnt(), 2u);
    EXPECT_TRUE(w.work().empty());
    // An uncontrollable policy lets the online member go.
    EXPECT_EQ(w.set(w.handle, {arrayValue(4, onlyT2.array), number(6, SELPOL_UNCONTROLLABLE)}), Strings{"end"});
    EXPECT_EQ(w.model->getMemberCnt(), 1u);
    EXPECT_EQ(w.work(), (Work{{w.model, MODIFY_ATTRIBUTES}, {w.model, RESET_TREE}}));
  }
  // A fresh world, since the block above has already dropped a member. Here the policy is not
  // touched, so RESET_TREE is queued without MODIFY_ATTRIBUTES.
  Changing w;
  std::string t1 = cu_format_rsrc_hndl_1(*w.h(w.t1));
  Handles onlyT1{w.h(w.t1)};
  EXPECT_EQ(w.set(w.handle, {arrayValue(4, onlyT1.array)}), Strings{"end"});  // t2 is offline
  EXPECT_EQ(w.model->getMemberCnt(), 1u);
  EXPECT_EQ(w.work(), (Work{{w.model, RESET_TREE}}));
  EXPECT_EQ(w.row(w.eq, w.handle, {"Membership"}), Strings{"[h(" + t1 + ")]"});
}

// A define refuses members together with a select string (2621-201). A change that brings members
// to an equivalency with a select string is accepted and removes the string, so the two still
// never stand together.
TEST(EquivalencyChange, NewMembersClearTheSelectString) {
  Changing w;
  Handles members{w.h(w.t1)};
  EXPECT_EQ(w.set(w.sel, {arrayValue(4, members.array)}), Strings{"end"});
  Equivalency* e = w.equ(w.sel);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->getSelectStr(), nullptr);
  EXPECT_EQ(e->getMemberCnt(), 1u);
  EXPECT_EQ(w.row(w.eq, w.sel, {"SelectString"}), Strings{"null"});  // a string value without a string
}

TEST(EquivalencyChange, AnEquivalencyInErrorLeavesItWithTheFirstPassingVerification) {
  Changing w;
  // Put in error by hand, because "pair" passed its verification when it was defined.
  w.model->setInError(true);
  w.model->incInvalidCnt(false);
  // Three strings are one error, "end" and its text: its own name counts as already defined.
  EXPECT_EQ(w.set(w.handle, {text(2, "pair")}).size(), 3u);  // refused: still in error
  EXPECT_TRUE(w.model->getInError());
  // A verification that passes clears it even when the update then fails.
  w.services.failNextEnd = true;
  Strings failed = w.set(w.handle, {text(2, "fresh")});
  // The update failed after the verification had passed. The name stays "pair", but the error
  // state is not put back.
  EXPECT_EQ(failed.front(), "error 8 @2");
  EXPECT_FALSE(w.model->getInError());
  EXPECT_STREQ(w.model->getName(true), "pair");
}

TEST(EquivalencyWork, OnlyTheSubscriberBitResetDoesAnything) {
  Changing w;
  zq_array_t* subscription = zq_alloc_array(1);
  subscription->elems[0].ptr_sd = qopl_rmf::RMMakeSdImm(3, ZQ_CHAR_PTR, "RMC", ZQ_UINT32, 1u, ZQ_UINT64, uint64_t{7});
  w.model->setSubscription(subscription);
  // Freed straight after the call, while the filter still reads 7 below: the equivalency keeps a
  // copy of its own.
  zq_free_value(ZQ_SD_PTR_ARRAY, {.ptr_array = subscription});
  // Reads the event filter of the single subscription. 99 stands for no list or a list of another
  // length, so it cannot be mistaken for the expected 7 or 0.
  auto filter = [&] {
    SubscriptionList* held = w.model->getSubscriptions();
    const uint64_t f = held != nullptr && held->size() == 1 ? (*held)[0]->EventFilter : 99;
    // The list belongs to the caller, so the filter is copied out before the list is deleted.
    delete held;
    return f;
  };
  ResWork other(w.model, 0);
  // Work with reason 0 must leave the filter alone, which shows that the reset below depends on
  // its reason.
  w.model->doWork(&other);
  EXPECT_EQ(filter(), 7u);
  ResWork reset(w.model, RESET_SUBSCRIBER_EVENTBIT);
  w.model->doWork(&reset);
  EXPECT_EQ(filter(), 0u);  // the initial-event bits cleared, in the registry too
  // Only the third field changed, from 7 to 0; the consumer and the 1 in the middle are written
  // back as they were.
  EXPECT_EQ(w.row(w.eq, w.handle, {"Subscription"}), Strings{"[{'RMC',1,0}]"});
}

}  // namespace
