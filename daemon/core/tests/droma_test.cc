/*
 * Tests DROMA's lists, look-ups, class maps, settings and status text on an instance built without
 * services. Small stack objects with chosen names and handles are put into the lists, and the
 * results are compared by address, so it matters which object comes back and not just an equal
 * one. Enumeration goes through a cursor that DROMA keeps per call sequence: getFirst sets it,
 * getNext moves it, and several tests change or search a list between the two. gtest builds the
 * fixture anew for each test, so no list content or setting carries over.
 */
#include "daemon/core/droma.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "daemon/core/class_info.h"
#include "daemon/peer/droma_provider.h"
#include "daemon/peer/tests/provider_fake.h"

namespace {

// Only seq and fixed vary, so two calls with the same seq give equal handles. The tests use this
// both to make duplicates and to build a search key apart from the object.
zq_resource_handle_t handle(uint64_t seq, bool fixed = false) {
  return cu_make_resource_handle_1(5, 1, 42, seq, fixed);
}

struct Obj : ResBase {
  Obj(const char* name, uint64_t seq, ResKind kind = RESOURCE) {
    setName(name);
    setKind(kind);
    zq_resource_handle_t h = handle(seq);
    setRsrcHndl(&h);
  }
};

class DromaTest : public ::testing::Test {
 protected:
  DROMA droma{DROMA::NoServicesForTest{}};
};

TEST_F(DromaTest, ManagedResourcesAreKeyedByHandle) {
  Obj a("a", 1), b("b", 1), c("c", 2);
  droma.enqueue(LISTMGDRSRC, &a);
  droma.enqueue(LISTMGDRSRC, &b);  // same handle: replaces a
  droma.enqueue(LISTMGDRSRC, &c);
  EXPECT_EQ(droma.getCount(LISTMGDRSRC), 2);
  zq_resource_handle_t h1 = handle(1);
  EXPECT_EQ(droma.findRsrcByRH(LISTMGDRSRC, &h1), &b);
  // out starts non-null, so the null seen afterwards must have been written by dequeue. This list
  // gives nothing from its front, and the count stays at 2.
  ResBase* out = &a;
  droma.dequeue(LISTMGDRSRC, out);
  EXPECT_EQ(out, nullptr);
  droma.removeThis(LISTMGDRSRC, &a);  // not the entry under that handle any more
  EXPECT_EQ(droma.getCount(LISTMGDRSRC), 2);
  std::vector<ResBase*> taken;
  // Passing true takes each entry out as it is returned, hence the count of 0 afterwards. Only the
  // number taken is checked, not the order.
  for (ResBase* o = droma.getFirst(LISTMGDRSRC, true); o; o = droma.getNext(LISTMGDRSRC, true)) {
    taken.push_back(o);
  }
  EXPECT_EQ(taken.size(), 2u);
  EXPECT_EQ(droma.getCount(LISTMGDRSRC), 0);
}

TEST_F(DromaTest, ListsEnumerateInInsertionOrderAndEmptyWithRemove) {
  Obj n1("n1", 1, NODE), n2("n2", 2, NODE), n3("n3", 3, NODE);
  for (ResBase* n : {static_cast<ResBase*>(&n1), static_cast<ResBase*>(&n2), static_cast<ResBase*>(&n3)}) {
    droma.enqueue(LISTNODE, n);
  }
  // lastElmt gives an iterator to the last entry itself, not one past it, so it can be
  // dereferenced here.
  ResListIter last = droma.lastElmt(LISTNODE);
  EXPECT_EQ(*last, &n3);
  // A look-up inside an enumeration leaves the shared cursor where it was.
  EXPECT_EQ(droma.getFirst(LISTNODE, false), &n1);
  EXPECT_EQ(droma.findRsrcByName(LISTNODE, "n3", nullptr), &n3);
  // getFirst returned n1 and left the cursor on n2. The search in between walked as far as n3, yet
  // n2 still comes next.
  EXPECT_EQ(droma.getNext(LISTNODE, false), &n2);
  std::vector<ResBase*> order;
  // getFirst starts again at the front although the cursor had already passed n2, so all three
  // entries are taken.
  for (ResBase* o = droma.getFirst(LISTNODE, true); o; o = droma.getNext(LISTNODE, true)) order.push_back(o);
  EXPECT_EQ(order, (std::vector<ResBase*>{&n1, &n2, &n3}));
  EXPECT_EQ(droma.getCount(LISTNODE), 0);
  EXPECT_EQ(droma.getNext(LISTNODE, false), nullptr);
}

TEST_F(DromaTest, RemoveAndEraseKeepTheCursorValid) {
  Obj a("a", 1, RESGROUP), b("b", 2, RESGROUP), c("c", 3, RESGROUP);
  droma.enqueue(LISTRG, &a);
  droma.enqueue(LISTRG, &b);
  // Unlike the list keyed by handle, this one accepts the same object twice and now holds a, b, a,
  // c.
  droma.enqueue(LISTRG, &a);
  droma.enqueue(LISTRG, &c);
  EXPECT_EQ(droma.getFirst(LISTRG, false), &a);  // cursor now on b
  droma.removeThis(LISTRG, &b);                   // every occurrence, cursor moves on
  // Removing b moved the cursor to the second a. This call drops both a entries, so the cursor has
  // to move once more, to c.
  droma.removeThis(LISTRG, &a);
  EXPECT_EQ(droma.getNext(LISTRG, false), &c);
  EXPECT_EQ(droma.getCount(LISTRG), 1);
  // eraseThis takes a position where removeThis takes an object. It removes c, the one entry left.
  droma.eraseThis(LISTRG, droma.lastElmt(LISTRG));
  EXPECT_EQ(droma.getCount(LISTRG), 0);
  ResBase* out = &a;
  droma.dequeue(LISTRG, out);
  EXPECT_EQ(out, nullptr);
}

TEST_F(DromaTest, LookUpsByHandleAndName) {
  Obj e("equ", 7, EQUIVALENCY), unnamed("x", 8, EQUIVALENCY);
  // The nameless entry is queued ahead of e, so the search by name must pass a null name before it
  // can reach its match.
  unnamed.setName(nullptr);
  droma.enqueue(LISTEQU, &unnamed);
  droma.enqueue(LISTEQU, &e);
  zq_resource_handle_t h = handle(7), missing = handle(9);
  EXPECT_EQ(droma.findRsrcByRH(LISTEQU, &h), &e);
  EXPECT_EQ(droma.findRsrcByRH(LISTEQU, &missing), nullptr);
  EXPECT_EQ(droma.findRsrcByName(LISTEQU, "equ", nullptr), &e);
  EXPECT_EQ(droma.findRsrcByName(LISTEQU, "EQU", nullptr), nullptr);
  // Only a fixed resource on the named node matches a node-bound look-up.
  EXPECT_EQ(droma.findRsrcByName(LISTEQU, "equ", "node1"), nullptr);
  char name[32];
  DROMA::getListName(name, LISTTEMPRSRC);
  EXPECT_STREQ(name, "LISTTEMPRSRC");
  // A value without a list name yields a fixed text instead of leaving the buffer unwritten.
  DROMA::getListName(name, static_cast<Lists>(11));
  EXPECT_STREQ(name, "Unknown list");
}

// A look-up goes on from where it is when the entry after the one it visits is erased meanwhile.
TEST_F(DromaTest, ALookUpSurvivesTheErasureOfTheNextEntry) {
  // findRsrcByName calls matchesFixedNode on an entry whose name matches when a node is given.
  // Overriding it lets the test change the list in the middle of that walk.
  struct Eraser : Obj {
    Eraser(const char* name, uint64_t seq, DROMA* d) : Obj(name, seq, NODE), droma(d) {}
    bool matchesFixedNode(const char*) override {
      if (victim != nullptr) droma->removeThis(LISTNODE, victim);
      return answer;
    }
    DROMA* droma;
    ResBase* victim = nullptr;
    bool answer = false;
  };
  Eraser a("x", 1, &droma), b("x", 2, &droma), c("x", 3, &droma);
  // While the walk visits a, b is erased and a answers false. An iterator to b saved beforehand
  // would dangle; the walk must go on to c, which answers true, leaving a and c in the list.
  a.victim = &b;
  c.answer = true;
  for (ResBase* o : {static_cast<ResBase*>(&a), static_cast<ResBase*>(&b), static_cast<ResBase*>(&c)}) {
    droma.enqueue(LISTNODE, o);
  }
  EXPECT_EQ(droma.findRsrcByName(LISTNODE, "x", "node1"), &c);
  EXPECT_EQ(droma.getCount(LISTNODE), 2);
}

TEST_F(DromaTest, ClassMapsAndClassIds) {
  ClassInfo a(5, 0, "NRV.Application"), b(5, 0, "Other");
  droma.mapInsert(5, &a);
  droma.mapInsert(5, &b);  // an existing key keeps its record
  // The explicit std::string selects the map keyed by name, which is filled separately from the
  // one keyed by class id.
  droma.mapInsert(std::string("NRV.Application"), &a);
  EXPECT_EQ(droma.getClsInfo(5), &a);
  EXPECT_EQ(droma.getClsInfo(6), nullptr);
  EXPECT_EQ(droma.findClassByName("NRV.Application"), &a);
  EXPECT_EQ(droma.findClassByName("nrv.application"), nullptr);
  EXPECT_FALSE(droma.getHasClsInfo());
  droma.setHasClsInfo(true);
  EXPECT_TRUE(droma.getHasClsInfo());
  droma.setDROMAclass(9, 0x1234);
  // Index 9 keeps its value, but 10 is out of range: nothing is stored and reading it gives 0.
  droma.setDROMAclass(10, 0x55);
  droma.setDROMAclass(-1, 0x55);
  EXPECT_EQ(droma.getDROMAclass(9), 0x1234);
  EXPECT_EQ(droma.getDROMAclass(10), 0);
}

TEST_F(DromaTest, SettingsKeepOwnCopies) {
  droma.setEnablePublishers("pub1 pub2");
  EXPECT_STREQ(droma.getEnablePublishers(), "pub1 pub2");
  droma.setEnablePublishers("");
  EXPECT_EQ(droma.getEnablePublishers(), nullptr);
  droma.setLogicDeck("/usr/sbin/qopl/bin/DROMA_LOGIC.DVS");
  EXPECT_STREQ(droma.getLogicDeck(), "/usr/sbin/qopl/bin/DROMA_LOGIC.DVS");
  EXPECT_FALSE(droma.getLogicDeckLoaded());
  droma.setLogicDeckLoaded();
  EXPECT_TRUE(droma.getLogicDeckLoaded());
  zq_array_t* nodes = zq_alloc_array(2);
  zq_resource_handle_t h1 = handle(1), h2 = handle(2);
  nodes->elems[0].ptr_rsrc_handle = &h1;
  nodes->elems[1].ptr_rsrc_handle = &h2;
  droma.setExcludedNodes(nodes);
  // The array is released before the getter is used, so the checks below hold only if DROMA made
  // its own copy. The handles are locals and are not freed.
  std::free(nodes);
  ASSERT_EQ(droma.getExcludedNodesArray()->count, 2u);
  EXPECT_TRUE(cu_rsrcs_are_same_1(droma.getExcludedNodesArray()->elems[1].ptr_rsrc_handle, &h2));
  // Equal content at a different address shows that the handles were copied too, not just the
  // array of pointers.
  EXPECT_NE(droma.getExcludedNodesArray()->elems[1].ptr_rsrc_handle, &h2);
  droma.setExcludedNodes(nullptr);
  EXPECT_EQ(droma.getExcludedNodesArray(), nullptr);
  droma.setRetryCount(3);
  EXPECT_EQ(droma.getRetryCount(), 3u);
  char longText[300];
  std::memset(longText, 'x', sizeof(longText) - 1);
  longText[299] = '\0';
  // The input has 299 characters and the stored text 199: a longer text is cut, not refused.
  droma.setItsTime(longText);
  EXPECT_EQ(std::strlen(droma.getItsTime()), 199u);
}

TEST_F(DromaTest, ClusterViewTextsAndHandles) {
  // With both flags false the view number reads as 0 even though 77 was set; with both true it
  // reads 77.
  droma.setGroupStateForTest(false, false, 77);
  EXPECT_EQ(droma.getOurCVN(), 0u);
  droma.setGroupStateForTest(true, true, 77);
  EXPECT_EQ(droma.getOurCVN(), 77u);
  EXPECT_STREQ(droma.getQuorumTypeStr(2), "TRELM_MODE");
  EXPECT_STREQ(droma.getQuorumTypeStr(9), "UNKNOWN [9]");
  EXPECT_STREQ(droma.getQuorumState(0), "HAS_QUORUM");
  EXPECT_STREQ(droma.getQuorumState(7), "UNKNOWN [7]");
  zq_resource_handle_t h{};
  // The two header values differ only in their top two bits, and these decide the answer.
  h.header[0] = 0x4001;
  EXPECT_TRUE(DROMA::isAFixedRsrc(&h));
  h.header[0] = 0x8001;
  EXPECT_FALSE(DROMA::isAFixedRsrc(&h));
  EXPECT_EQ(DROMA::swap16(0x1234), 0x3412);
  EXPECT_EQ(DROMA::swap32(0x11223344), 0x44332211);
}

TEST_F(DromaTest, StatusTextShowsTheClusterView) {
  Attr attr;
  zq::peer::testing::FakeGsBase<DROMAProvider> provider(&droma, &attr);
  zq::peer::testing::setMembers(provider, {1, 2});
  droma.setProviderForTest(&provider);
  droma.setMyNodeName("node1");
  // The three counts appear in the text as total nodes 3, config quorum 2 and startup quorum 1.
  // The joined count of 2 matches the provider's two members.
  droma.setCountsForTest(3, 2, 1);
  droma.setGroupStateForTest(true, true, 255);
  std::string s = buildStatusText(&droma);
  // rfind with position 0 can match only at the start, so this checks the opening of the text. The
  // lines below may stand anywhere in it.
  EXPECT_EQ(s.rfind("\n   My Node Name         : node1\n", 0), 0u) << s;
  for (const char* line : {"   Master Node Name     :  (node number = 0)\n",
                           "   Our IVN              : 2.2.0.1\n", "   Our AVN              : 1.1\n",
                           "   Our CVN              : 255 (0xff)\n", "   Total Node Count     : 3\n",
                           "   Joined Member Count  : 2\n", "   Config Quorum Count  : 2\n",
                           "   Startup Quorum Count : 1\n",
                           "   Operational Quorum State: NO_QUORUM\n",
                           "   In Config Quorum     : FALSE\n",
                           "   Replace Config State : FALSE\n"}) {
    EXPECT_NE(s.find(line), std::string::npos) << line << s;
  }
}

}  // namespace
