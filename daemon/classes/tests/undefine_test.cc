// Undefining resources of the four classes through their class control points, on the master:
// the registry rows checked afterwards, the model and the engine trees.
#include "daemon/classes/undefine.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "daemon/bridge/zolmq.h"
#include "daemon/classes/tests/managed_world.h"
#include "daemon/core/equivalency.h"
#include "daemon/core/managed_relationship.h"
#include "daemon/core/node.h"
#include "daemon/core/root.h"

namespace {

using classes_test::Answer;
using classes_test::arrayValue;
using classes_test::handleValue;
using classes_test::ManagedWorld;
using classes_test::number;
using classes_test::text;
using Strings = std::vector<std::string>;

// Undefines groups, managed resources, equivalencies and relationships on a small policy and
// checks what goes with them and what stays. Each test builds a Policy, whose constructor fills
// both the registry and the model, sends handles through undefine and then compares the answers,
// the rows and the model objects. Handles are turned into short names by a map filled during
// setup, so expected values can be written as "m1 0" or "[h(o2)]". A handle has to be registered
// there before its name can appear in an answer or a row.
std::string label(const zq_resource_handle_t& h) { return cu_format_rsrc_hndl_1(h); }

// A policy: web (a top group) holds the managed resources m1 and m2 and the nested group inner
// (through mi), which holds m3; other holds o1 and o2. Relationships: m1 -> {m2} (inWeb),
// o1 -> {m3, o2} (fromOther), o1 -> {m1} (toWeb).
struct Policy : ManagedWorld {
  // The order matters: groups come before the resources managed in them, and resources before the
  // relationships that look up their model objects. The group web ends up with three members, m1,
  // m2 and mi, while m3 counts for inner.
  Policy() {
    web = defineGroup("web");
    inner = defineGroup("inner");
    defineGroup("other");
    name(web, "web");
    name(inner, "inner");
    m1 = managed("m1", 1, "web");
    m2 = managed("m2", 2, "web");
    mi = manage(inner, "web");
    name(mi, "mi");
    m3 = managed("m3", 3, "inner");
    o1 = managed("o1", 4, "other");
    o2 = managed("o2", 5, "other");
    inWeb = relationship("inWeb", 1, m1, {m2});
    fromOther = relationship("fromOther", 2, o1, {m3, o2});
    toWeb = relationship("toWeb", 3, o1, {m1});
  }
  void name(const zq_resource_handle_t& h, const std::string& n) { names[label(h)] = n; }
  // The real number must differ for each resource, since the handle made from it is named too and
  // a second use would rename the first.
  zq_resource_handle_t managed(const std::string& n, uint64_t real, const char* group) {
    zq_resource_handle_t h = manage(testResource(real), group);
    name(h, n);
    name(testResource(real), n);  // the real resource stands for it in relationships' rows
    return h;
  }
  // A DependsOn relationship from a managed resource to others, with its row and control point,
  // built in the model directly.
  zq_resource_handle_t relationship(const std::string& n, uint64_t seq, const zq_resource_handle_t& source,
                                    std::vector<zq_resource_handle_t> targets) {
    // The source and the targets must already have model objects, because their handles are read
    // through them without a check.
    Resource* from = modelOf(source);
    zq_array_t* handles = zq_alloc_array(static_cast<uint32_t>(targets.size()));
    auto* list = new ObjList();
    for (size_t k = 0; k < targets.size(); ++k) {
      handles->elems[k].ptr_rsrc_handle = modelOf(targets[k])->getRsrcHndl();
      list->push_back(modelOf(targets[k]));
    }
    // The row comes first, as the control point that createRelObj is given below is looked up by
    // the handle of this row. The 7 is repeated in that call so that the row and the model
    // describe the same relationship.
    zq_resource_handle_t h = addRow(4, seq, {handleValue(2, from->getRsrcHndl()),
                                             arrayValue(3, ZQ_RSRC_HANDLE_PTR_ARRAY, handles), number(4, 7)});
    // Frees the array alone. Its entries point to handles that belong to the model objects and
    // must stay.
    std::free(handles);
    ManagedRelationship* made = nullptr;
    cu_rel_error_1(droma.createRelObj(&h, from->getRsrcHndl(), nullptr, 7, 0, n.c_str(), rel.findRcpByHandle(&h),
                                      list, from, made, false));
    name(h, n);
    return h;
  }
  // A text with the handles it shows replaced by their names.
  std::string named(std::string text) {
    // Replaces each occurrence of every known handle, so "[h(" with the handle of o2 and ")]"
    // becomes "[h(o2)]". The search resumes at the place of the last replacement, which ends as
    // long as no name contains its own handle text.
    for (const auto& [handle, n] : names) {
      for (size_t at = text.find(handle); at != std::string::npos; at = text.find(handle)) {
        text.replace(at, handle.size(), n);
      }
    }
    return text;
  }
  // What an undefine answered: "<name> <error number>" per answer, then "end".
  Strings undefine(PolicyRccp& rccp, std::vector<zq_resource_handle_t> handles) {
    Answer a;
    rccp.undefineResources(a.make<qopl_rmf2v::RMUndefineResourcesResponse>(), nullptr, handles.data(),
                           static_cast<unsigned>(handles.size()));
    Strings out;
    for (const auto& r : a.response.records) {
      zq_resource_handle_t h = zq::wire::fromWire(r.handle);
      // Only a null handle without an error is skipped. A null handle with an error is a refusal
      // of the whole request and comes out as "none", for instance "none 14" for a refused tree
      // lock.
      if (cu_rsrc_hndl_is_null_1(h) && r.errnum == 0) continue;  // the response's empty values record
      out.push_back((cu_rsrc_hndl_is_null_1(h) ? "none" : named(label(h))) + " " + std::to_string(r.errnum));
    }
    Strings calls = a.callsMade();
    // Of the calls only a final "end" is kept, so a response that was not completed lacks it in
    // the result.
    if (!calls.empty() && calls.back() == "end") out.push_back("end");
    return out;
  }
  std::string row(PolicyRccp& rccp, const zq_resource_handle_t& h, const char* column) {
    return named(rowOf(rccp, h, {column})[0]);
  }
  bool listed(Lists list, ResBase* o) {
    // Compares addresses in a snapshot and does not look into the object, so it can be asked about
    // a group that has been undefined.
    for (ResBase* x : droma.snapshot(list)) {
      if (x == o) return true;
    }
    return false;
  }

  zq_resource_handle_t web{}, inner{}, m1{}, m2{}, mi{}, m3{}, o1{}, o2{};
  zq_resource_handle_t inWeb{}, fromOther{}, toWeb{};
  std::map<std::string, std::string> names;
};

// The request is refused as a whole: only the unknown handle is answered, and m1 and m2, placed
// before and after it, both stay. No notification goes out either.
TEST(Undefine, OneUnknownHandleAmongKnownOnesUndefinesNothing) {
  Policy w;
  zq_resource_handle_t unknown = w.testResource(77);
  w.name(unknown, "unknown");
  Answer monitor;
  rm_monitoring_data m{1, 0};
  w.mr.startMonitoringClassAttrs(monitor.make<qopl_rmf2v::RMAttributeValueResponse>(), &m, 1);
  // Clears what starting the monitor produced, so that the later checks see only what the
  // undefines cause.
  w.notes.take();
  EXPECT_EQ(w.undefine(w.mr, {w.m1, unknown, w.m2}), (Strings{"unknown 65544", "end"}));
  EXPECT_TRUE(w.rowExists(w.mr, w.m1));
  EXPECT_TRUE(w.rowExists(w.rel, w.inWeb));
  EXPECT_NE(w.modelOf(w.m1), nullptr);
  EXPECT_EQ(w.membersOf("web"), 3u);
  EXPECT_EQ(w.notes.take(), Strings{});
  // Holds after a refusal as well as after success: whatever was granted for the update has been
  // handed back.
  EXPECT_EQ(w.services.granted, w.services.handedBack);
  // An empty request ends an empty update and still reports ResourceUndefined.
  EXPECT_EQ(w.undefine(w.mr, {}), Strings{"end"});
  EXPECT_EQ(w.notes.take(), Strings{"dyn class 1=-"});
}

// Undefining web takes down the nested group inner too, with its member m3. Only web is answered,
// as the others were not asked for.
TEST(Undefine, AGroupTakesItsMembersAndTheirRelationships) {
  Policy w;
  // Both objects are fetched beforehand, because they could not be found by name once the groups
  // are gone.
  RG* webGroup = w.group("web");
  RG* innerGroup = w.group("inner");
  EXPECT_EQ(w.undefine(w.rg, {w.web}), (Strings{"web 0", "end"}));
  for (const zq_resource_handle_t* h : {&w.m1, &w.m2, &w.mi, &w.m3}) EXPECT_FALSE(w.rowExists(w.mr, *h));
  EXPECT_FALSE(w.rowExists(w.rg, w.web));
  EXPECT_FALSE(w.rowExists(w.rg, w.inner));
  EXPECT_FALSE(w.rowExists(w.rel, w.inWeb));              // its source went
  EXPECT_EQ(w.row(w.rel, w.fromOther, "Target"), "[h(o2)]");  // lost its target inside the group
  // The relationship itself stays with an empty target list, since its source o1 lies outside the
  // group.
  EXPECT_EQ(w.row(w.rel, w.toWeb, "Target"), "[]");
  EXPECT_TRUE(w.rowExists(w.mr, w.o1));
  EXPECT_FALSE(w.listed(LISTRG, webGroup));
  EXPECT_FALSE(w.listed(LISTRG, innerGroup));
  // Of the three relationships only inWeb is gone.
  EXPECT_EQ(w.droma.getCount(LISTMGDREL), 2);
  EXPECT_EQ(w.mr.findRcpByHandle(&w.m1), nullptr);
  EXPECT_EQ(w.services.granted, w.services.handedBack);
}

// Removing mi only ends the nesting: inner keeps its row, its model object and its member m3, and
// becomes the base of a root of its own with no parent.
TEST(Undefine, TheManagedResourceThatNestsAGroupLeavesItATreeOfItsOwn) {
  Policy w;
  RG* innerGroup = w.group("inner");
  EXPECT_EQ(w.undefine(w.mr, {w.mi}), (Strings{"mi 0", "end"}));
  EXPECT_FALSE(w.rowExists(w.mr, w.mi));
  EXPECT_TRUE(w.rowExists(w.rg, w.inner));
  EXPECT_TRUE(w.rowExists(w.mr, w.m3));
  EXPECT_TRUE(w.listed(LISTRG, innerGroup));
  ASSERT_NE(innerGroup->getRoot(), nullptr);
  EXPECT_EQ(innerGroup->getRoot()->getBase(), innerGroup);
  EXPECT_NE(innerGroup->getRoot(), w.group("web")->getRoot());
  EXPECT_EQ(innerGroup->getParent(), nullptr);
  EXPECT_EQ(w.membersOf("web"), 2u);
  EXPECT_EQ(w.services.granted, w.services.handedBack);
  // The group can be nested again.
  zq_resource_handle_t again = w.manage(w.inner, "other");
  EXPECT_EQ(innerGroup->getRoot(), w.group("other")->getRoot());
  EXPECT_EQ(w.modelOf(again), innerGroup->getRGToRsrc(false));
}

TEST(Undefine, AnEquivalencyLeavesItsGroupsWithoutAllowedNode) {
  Policy w;
  // An equivalency of the two nodes, used by a group as its allowed nodes and targeted by o2.
  zq_resource_handle_t spare = cu_make_resource_handle_1(classes_test::kEquivalencyId, 1, 0x101, 7, false);
  rm_attribute_value row[] = {text(2, "spare"), text(3, "NRV.PeerNode"), {1, ZQ_UINT32, {.val_uint32 = 1}}};
  // The row is committed before the model object is built, since the constructor is given the
  // control point found for this handle.
  w.verUpd.addResource(5, &spare, row, 3, nullptr);
  w.commit();
  auto* equ = new Equivalency(&w.droma, &spare, "spare", "NRV.PeerNode", nullptr, ANY, 1, nullptr, w.eq.findRcpByHandle(&spare));
  equ->addMbr(w.nodes[1]);
  equ->addMbr(w.nodes[2]);
  zq_resource_handle_t onSpare = w.defineGroup("onSpare", {handleValue(5, &spare)});
  // Makes sure the group really uses the equivalency; otherwise the check for a null allowed node
  // further down would prove nothing.
  ASSERT_EQ(w.group("onSpare")->getAllowedNode(), equ);
  zq_array_t* targets = zq_alloc_array(1);
  targets->elems[0].ptr_rsrc_handle = &spare;
  zq_resource_handle_t toSpare = w.addRow(4, 9, {handleValue(2, w.modelOf(w.o2)->getRsrcHndl()),
                                                  arrayValue(3, ZQ_RSRC_HANDLE_PTR_ARRAY, targets), number(4, 1)});
  // The one entry points to a local handle, so only the array is freed.
  std::free(targets);
  ManagedRelationship* made = nullptr;
  cu_rel_error_1(w.droma.createRelObj(&toSpare, w.modelOf(w.o2)->getRsrcHndl(), nullptr, 1, 0, "toSpare",
                                      w.rel.findRcpByHandle(&toSpare), new ObjList{equ}, w.modelOf(w.o2), made, false));
  w.name(spare, "spare");
  EXPECT_EQ(w.undefine(w.eq, {spare}), (Strings{"spare 0", "end"}));
  EXPECT_FALSE(w.rowExists(w.eq, spare));
  // The row gets the invalid handle as an explicit value, while the model object ends with a null
  // pointer.
  EXPECT_EQ(w.row(w.rg, onSpare, "AllowedNode"), "h(" + label(*cu_ptr_invld_rsrc_hndl_1) + ")");
  EXPECT_EQ(w.group("onSpare")->getAllowedNode(), nullptr);
  EXPECT_EQ(w.row(w.rel, toSpare, "Target"), "[]");
  EXPECT_EQ(w.droma.findRsrcByRH(LISTEQU, &spare), nullptr);
}

// When the lock is refused, the error is given once with a null handle instead of per resource,
// and rows, members and relationship targets are all as before.
TEST(Undefine, ARefusedTreeLockChangesNothing) {
  Policy w;
  w.group("web")->getRoot()->setDefinedForTest(true);
  w.queue.enableForTest();
  w.queue.scriptResultForTest(LOCK_TREES, RC_NOGO);  // a group of the tree is online
  EXPECT_EQ(w.undefine(w.rg, {w.web}), (Strings{"none 14", "end"}));
  EXPECT_TRUE(w.rowExists(w.rg, w.web));
  EXPECT_TRUE(w.rowExists(w.mr, w.m1));
  EXPECT_TRUE(w.rowExists(w.rel, w.inWeb));
  EXPECT_EQ(w.row(w.rel, w.toWeb, "Target"), "[h(m1)]");
  EXPECT_TRUE(w.listed(LISTRG, w.group("web")));
  EXPECT_EQ(w.membersOf("web"), 3u);
  EXPECT_EQ(w.services.granted, w.services.handedBack);
}

// Rows added directly get a control point but no model object. Undefining them must still remove
// the row and the control point, and web keeps its count of three, as the extra row was never a
// member in the model.
TEST(Undefine, AControlPointWithoutItsModelObjectTakesItsOwnRow) {
  Policy w;
  zq_resource_handle_t unbuilt = w.addRow(3, 50, {text(4, "web")});
  zq_resource_handle_t unbuiltRelationship = w.addRow(4, 51, {number(4, 7)});
  w.name(unbuilt, "unbuilt");
  w.name(unbuiltRelationship, "unbuiltRelationship");
  EXPECT_EQ(w.undefine(w.mr, {unbuilt}), (Strings{"unbuilt 0", "end"}));
  EXPECT_FALSE(w.rowExists(w.mr, unbuilt));
  EXPECT_EQ(w.mr.findRcpByHandle(&unbuilt), nullptr);
  EXPECT_EQ(w.undefine(w.rel, {unbuiltRelationship}), (Strings{"unbuiltRelationship 0", "end"}));
  EXPECT_FALSE(w.rowExists(w.rel, unbuiltRelationship));
  EXPECT_EQ(w.membersOf("web"), 3u);
}

// Covers a relationship undefined by itself and two managed resources of different groups in one
// request, each with its own answer.
TEST(Undefine, ARelationshipAndAManagedResourceGoWithTheirRows) {
  Policy w;
  EXPECT_EQ(w.undefine(w.rel, {w.fromOther}), (Strings{"fromOther 0", "end"}));
  EXPECT_FALSE(w.rowExists(w.rel, w.fromOther));
  EXPECT_EQ(w.droma.getCount(LISTMGDREL), 2);
  EXPECT_EQ(w.undefine(w.mr, {w.m2, w.o1}), (Strings{"m2 0", "o1 0", "end"}));
  EXPECT_EQ(w.row(w.rel, w.inWeb, "Target"), "[]");  // m1's relationship lost its target
  EXPECT_FALSE(w.rowExists(w.rel, w.toWeb));            // o1 was its source
  EXPECT_EQ(w.membersOf("web"), 2u);
  EXPECT_EQ(w.membersOf("other"), 1u);
  // The caller owns the returned list, hence the unique_ptr. The one entry is inWeb, which
  // outlives the loss of its only target.
  EXPECT_EQ(std::unique_ptr<ObjList>(w.modelOf(w.m1)->getRelationships())->size(), 1u);
}

TEST(Undefine, AnotherNodeSendsTheRequestToTheMaster) {
  Policy w;
  w.notMaster();
  Answer a;
  // Called directly, because the undefine helper keeps only the final "end" of the calls and would
  // drop the redirect this test is about.
  w.rg.undefineResources(a.make<qopl_rmf2v::RMUndefineResourcesResponse>(), nullptr, &w.web, 1);
  EXPECT_EQ(a.callsMade(), (Strings{"redirect 5a51000000010001", "end"}));
  EXPECT_TRUE(w.rowExists(w.rg, w.web));
}

}  // namespace
