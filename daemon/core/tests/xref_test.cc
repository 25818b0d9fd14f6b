// Cross-reference lists of the model classes: both sides, member counts and the deletion of
// resources nothing references any more.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <string>

#include "daemon/core/droma.h"
#include "daemon/core/equivalency.h"
#include "daemon/core/managed_relationship.h"
#include "daemon/core/node.h"
#include "daemon/core/resource.h"
#include "daemon/core/resource_group.h"
#include "daemon/core/root.h"
#include "daemon/core/tests/daemon_world.h"

namespace {

using zq::testing::ModelWorld;

// The sequence number is what tells two handles of one class apart here, so objects of one class
// in a test need different ones.
zq_resource_handle_t handle(uint16_t cls, uint64_t seq, bool fixed = false) {
  return cu_make_resource_handle_1(cls, 1, 0x101, seq, fixed);
}

// A resource that reports its destruction.
struct Probe : Resource {
  // An unmanaged probe gets no first handle but still gets the second, by which findRsrcByRH finds
  // it. The flag behind gone is written in the destructor and must outlive the probe.
  Probe(DROMA* droma, bool* gone, const zq_resource_handle_t* h, bool managed)
      : Resource(droma, "rg", managed ? h : nullptr, h, 0, nullptr, RESOURCE, nullptr, false, ORDEREDPOLICY, nullptr, nullptr),
        gone_(gone) {}
  ~Probe() override { *gone_ = true; }
  bool* gone_;
};

class Xref : public ::testing::Test {
 protected:
  RG* group(const char* name, uint64_t seq) {
    zq_resource_handle_t h = handle(17, seq);
    return new RG(&model.droma, &h, nullptr, name, 0, 0, RMC_OPSTATE_OFFLINE, nullptr, nullptr, nullptr, nullptr);
  }
  // Managed unless told otherwise, which keeps the resource alive when its last reference is
  // removed; the tests go on using r after such a removal.
  Resource* resource(uint64_t seq, bool managed = true) {
    zq_resource_handle_t h = handle(48, seq, true);
    return new Resource(&model.droma, "rg", managed ? &h : nullptr, &h, 0, nullptr, RESOURCE, nullptr, false, ORDEREDPOLICY, nullptr,
                        nullptr);
  }
  ModelWorld model;
};

TEST_F(Xref, ListsExistOnlyWhileTheyHoldEntries) {
  RG* g = group("g", 1);
  Resource* r = resource(2);
  // The result tells whether the list changed: 1 for an entry added or removed, 0 when there was
  // nothing to do.
  EXPECT_EQ(g->chgResinList(CHG_ADD, MBRS, r, false, false), 1);
  EXPECT_EQ(g->getMemberCnt(), 1u);
  EXPECT_EQ(g->chgResinList(CHG_ADD, MBRS, r, false, false), 0);  // already there
  EXPECT_EQ(g->getMemberCnt(), 1u);
  // With true as the last argument getPtr hands out the object's own list, which the caller must
  // not delete; with false it makes a copy that the caller owns.
  ObjList* own = g->getPtr(MBRS, false, true);
  EXPECT_EQ(g->getPtr(MBRS, false, true), own);  // the own list, not a copy
  EXPECT_EQ(g->chgResinList(CHG_REMOVE, MBRS, r, false, false), 1);
  EXPECT_EQ(g->getMemberCnt(), 0u);  // removing a fixed member lowers the count adding raised
  EXPECT_FALSE(g->hasPtr(MBRS, false));
  // Once the last entry is gone, both the copying and the direct form give null rather than an
  // empty list, so callers have to test for null.
  EXPECT_EQ(g->getPtr(MBRS, false, false), nullptr);
  EXPECT_EQ(g->getPtr(MBRS, false, true), nullptr);
  EXPECT_EQ(g->chgResinList(CHG_REMOVE, MBRS, r, false, false), 0);  // nothing to remove
  struct NotKept {
    ObjChg_t list;
  } notKept[] = {{DELETE_LIST}, {MBR_EXCLUDEDNODES}, {INVALID_RES}, {CHG_MAX}};
  // These kinds are refused quietly: the change reports 0 and no list comes into being.
  for (const NotKept& k : notKept) {
    EXPECT_EQ(r->chgResinList(CHG_ADD, k.list, g, false, false), 0) << getListName(k.list);
    EXPECT_EQ(r->chgResinList(CHG_REMOVE, k.list, g, false, false), 0) << getListName(k.list);
    EXPECT_EQ(r->getPtr(k.list, false, false), nullptr);
  }
  EXPECT_EQ(r->chgResinList(CHG_REPLACE, MBRS, g, false, false), 0);
}

TEST_F(Xref, SetPtrTakesListsAndDropsEmptyOnes) {
  RG* g = group("g", 1);
  Node* n = new Node(&model.droma, "n1", 1, 0x101, nullptr, nullptr, RMC_OPSTATE_ONLINE);
  auto* list = new ObjList{n};
  // setPtr takes the list over instead of copying it, as the equal pointer on the next line shows,
  // so the test does not delete it.
  g->setPtr(ALLOWEDNODES, list, false, false);
  EXPECT_EQ(g->getPtr(ALLOWEDNODES, false, true), list);
  // Freeing the old list before storing the new one would leave a dangling pointer here, since
  // both are the same list.
  g->setPtr(ALLOWEDNODES, list, false, false);  // the list it holds: nothing changes
  EXPECT_EQ(g->getPtr(ALLOWEDNODES, false, true), list);
  // An empty list is not stored: handing one over removes the list held before.
  g->setPtr(ALLOWEDNODES, new ObjList(), false, false);
  EXPECT_FALSE(g->hasPtr(ALLOWEDNODES, false));
  EXPECT_EQ(g->getPtr(ALLOWEDNODES, false, true), nullptr);
  model.droma.setPtr(MBRS, new ObjList{n}, false, false);  // the singleton keeps none
  EXPECT_EQ(model.droma.getPtr(MBRS, false, true), nullptr);
}

TEST_F(Xref, EmptyContainersJoinTheCountOnceTheyHaveMembers) {
  RG* parent = group("parent", 1);
  RG* nested = group("nested", 2);
  // The resource that stands for the nested group; it, and not the group itself, goes into the
  // parent's member list.
  Resource* rep = nested->getRGToRsrc(false);
  rep->setRG(parent);
  nested->setRG(parent);
  parent->chgResinList(CHG_ADD, MBRS, rep, false, false);
  EXPECT_EQ(parent->getMemberCnt(), 0u);  // an empty group is not counted
  Resource* r = resource(3);
  // This adds to the nested group only, yet the parent's count rises from 0 to 1, because the
  // nested group has stopped being empty.
  nested->chgResinList(CHG_ADD, MBRS, r, false, false);
  EXPECT_EQ(nested->getMemberCnt(), 1u);
  EXPECT_EQ(parent->getMemberCnt(), 1u);  // its first member counts it in its parent
  // The last argument, dontDelete, keeps the representing resource although it leaves the parent.
  parent->chgResinList(CHG_REMOVE, MBRS, rep, false, true);
  EXPECT_EQ(parent->getMemberCnt(), 0u);
}

TEST_F(Xref, ResourcesNothingReferencesAreDeleted) {
  // Every row but the first sets exactly one reason to keep the resource, so a failure names the
  // reason that was not honoured.
  struct Case {
    const char* what;
    bool managed;
    bool representsGroup;
    bool inEquivalency;
    bool dontDelete;
    bool deleted;
  } cases[] = {{"plain", false, false, false, false, true},
               {"managed", true, false, false, false, false},
               {"standing for a group", false, true, false, false, false},
               {"member of an equivalency", false, false, true, false, false},
               {"dontDelete", false, false, false, true, false}};
  uint64_t seq = 10;
  // Outlive the test body: the resources kept are destroyed with the fixture's model.
  static bool goneFlags[std::size(cases)];
  std::fill(std::begin(goneFlags), std::end(goneFlags), false);
  for (const Case& c : cases) {
    bool& gone = goneFlags[&c - cases];
    zq_resource_handle_t h = handle(48, ++seq, true);
    auto* r = new Probe(&model.droma, &gone, &h, c.managed);
    RG* g = c.representsGroup ? group("g", ++seq) : nullptr;
    if (g != nullptr) r->setRsrcToRG(g);
    Equivalency* e = nullptr;
    if (c.inEquivalency) {
      e = new Equivalency(&model.droma, nullptr, "e", "NRV.Test", nullptr, ANY, 1, nullptr, nullptr);
      r->chgResinList(CHG_ADD, EQUIVS, e, false, false);
    }
    ManagedRelationship* rel = nullptr;
    // Creating the relationship enters it in the TGTS_OF list of r, which gives the resource a
    // reference to lose.
    model.droma.createRelObj(nullptr, nullptr, nullptr, DEPENDSON, NOCONDITION, "rel", nullptr, new ObjList{r},
                             nullptr, rel, false);
    ASSERT_TRUE(r->hasPtr(TGTS_OF, false));
    // Removing the last TGTS_OF entry is what sets off the deletion. From here on r may dangle, so
    // the flag is read before r is used again.
    r->chgResinList(CHG_REMOVE, TGTS_OF, rel, false, c.dontDelete);
    EXPECT_EQ(gone, c.deleted) << c.what;
    if (!gone) {
      EXPECT_EQ(model.droma.findRsrcByRH(LISTMGDRSRC, &h), r) << c.what;
      // Undoes the link that kept the resource; the equivalency is removed with dontDelete set, so
      // that undoing it does not delete r after all.
      if (g != nullptr) r->setRsrcToRG(nullptr);
      if (e != nullptr) r->chgResinList(CHG_REMOVE, EQUIVS, e, false, true);
    } else {
      // Looks up by the handle kept in h, since r no longer points to an object.
      EXPECT_EQ(model.droma.findRsrcByRH(LISTMGDRSRC, &h), nullptr) << c.what;
    }
    rel->setPtr(MBRS, nullptr, false, false);
  }
}

TEST_F(Xref, CopiesOfNodeListsLeaveOutDeletedNodes) {
  Node* a = new Node(&model.droma, "a", 1, 0x101, nullptr, nullptr, RMC_OPSTATE_ONLINE);
  Node* b = new Node(&model.droma, "b", 2, 0x102, nullptr, nullptr, RMC_OPSTATE_ONLINE);
  Resource* r = resource(5);
  zq_array_t* ids = zq_alloc_array(3);
  ids->elems[0].val_uint64 = 0x101;
  ids->elems[1].val_uint64 = 0x999;  // no such node
  ids->elems[2].val_uint64 = 0x102;
  // The ids are resolved to nodes at this point and the unknown 0x999 is dropped, so three ids
  // give a list of two.
  r->setNodeList(ids);
  b->setNodeDeletion(true);
  // The filter works on the copy: b is left out of it, while the resource's own list keeps both
  // nodes, as the size of 2 below shows.
  ObjList* copy = r->getNodeList();
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(*copy, (ObjList{a}));
  delete copy;
  EXPECT_EQ(r->getPtr(NODELIST, false, true)->size(), 2u);
  ids->count = 0;
  r->setNodeList(ids);  // an empty array changes nothing
  EXPECT_EQ(r->getPtr(NODELIST, false, true)->size(), 2u);
  zq_free_value(ZQ_UINT64_ARRAY, zq_value_t{.ptr_array = ids});
}

TEST(XrefTexts, ListAndChangeNames) {
  struct Case {
    // A plain int lets one table type serve both enumerations and hold 42, which names no list and
    // must give the fallback text.
    int kind;
    const char* text;
  } lists[] = {{TGTS_OF, "Targets Of"}, {RG_ALLOWEDNODES, "referenced from RG Allowed Nodes"},
               {DELETE_LIST, "Resources pending Deletion"}, {MOVEFROMNODES, "Unknown ObjChg_t"},
               {EQUIV_INVALID_RES, "Invalid Resource on Equivalency"}, {42, "Unknown ObjChg_t"}},
    changes[] = {{CHG_DELETE, "Delete"}, {CHG_REPLACE, "Replace"}, {CHG_SUBSEVENTBIT, "Unknown chgd_t"}};
  for (const Case& c : lists) EXPECT_STREQ(getListName(static_cast<ObjChg_t>(c.kind)), c.text);
  for (const Case& c : changes) EXPECT_STREQ(getChgName(static_cast<chgd_t>(c.kind)), c.text);
  ObjList to{nullptr};
  ObjList from{&to, &to};
  // copyList appends and does not replace: one entry in the target and two in the source make
  // three. The entries are mere pointer values and are not followed.
  copyList(&from, &to);
  EXPECT_EQ(to.size(), 3u);
}

}  // namespace
