// Operator requests into engine requests (bands, sources, variables, moves, withdrawals,
// requests waiting for their engine resource) and the locks on trees and resources.
#include <cstring>
#include <list>
#include <string>
#include <vector>

#include "daemon/bridge/tests/tree_fixture.h"
#include "daemon/core/request.h"
#include "engine/model/qel_resource.h"

namespace bridge_test {
namespace {

using Lines = std::vector<std::string>;

// Engine names join the object's name, its kind and its class with slashes; a fixed resource adds
// its node, so app on n1 ends in "/n1". The lookups below go by the full string, so a renamed
// object in the fixture needs its constant changed too.
constexpr const char* kTop = "top/ResGroup/NRV.ResourceGroup";
constexpr const char* kApp = "app/Fixed/NRV.Test/n1";

// Builds one request on the heap. The source is duplicated and a null source stays null, which the
// band test uses as a case of its own. With 0x20000000 in flag, the tests below use the same
// record as a withdrawal of the earlier request.
request* record(uint32_t action, const char* source, uint32_t priority = 0, uint32_t flag = 0) {
  auto* r = new request();
  r->action = action;
  r->source = source != nullptr ? strdup(source) : nullptr;
  r->priority = priority;
  r->flag = flag;
  return r;
}

// Builds a small policy: group top over both nodes, with app fixed on n1 and db on n2. The two
// members sit on different nodes so that a move of top has two nodes to leave. The constructor
// only builds the model; each test calls start() itself, which lets it pick the binder.
class Requests : public TreeTest {
 protected:
  Requests() {
    n1 = node("n1");
    n2 = node("n2");
    top = group("top", equivalency("both", {n1, n2}));
    app = fixed("app", top, n1, testClass);
    db = fixed("db", top, n2, testClass);
  }
  // One request list handed over as a received request is.
  ZOLM_RC hand(ResBase* target, std::initializer_list<request*> records) {
    // The list and its records are given away with the call, so the tests build fresh records for
    // each hand(), also for a withdrawal.
    auto* list = new std::list<request*>(records);
    // The result is that of modifyAttr inside the sequence, which is how a test sees RC_NOGO for a
    // refused record.
    return inSequence([&] { return bridge_->modifyAttr(target, 0x40, list); });
  }
  Node* n1;
  Node* n2;
  RG* top;
  Resource* app;
  Resource* db;
};

// The band is a base of 0x720000 plus a part for the priority and a part for the source.
// Priorities 0, 1 and 2 add 0x1000000, 0x2000000 and 0x3000000, while 5 and 7 add nothing.
// ExtSched adds 0x2000, Automation 0x4000 and Operator 0x8000. So "OPERATOR" with priority 2 gives
// 0x3728000 and "Operator" with 7 gives 0x728000. Sources match in any of the spellings tried here
// and are stored in one; "Batch" and null become UNKNOWN with no source part.
TEST_F(Requests, PriorityBandsBySourceAndRecordPriority) {
  start();
  struct Case {
    const char* source;
    uint32_t priority;
    const char* id;
    uint32_t band;
  } cases[] = {
      {"ExtSched", 0, "ExtSched", 0x1720000 + 0x2000},   {"automation", 1, "Automation", 0x2720000 + 0x4000},
      {"OPERATOR", 2, "Operator", 0x3720000 + 0x8000},   {"Operator", 7, "Operator", 0x720000 + 0x8000},
      {"Batch", 5, "UNKNOWN", 0x720000},                  {nullptr, 1, "UNKNOWN", 0x2720000},
  };
  // The cases share one started bridge, so each must withdraw its request before the next one
  // runs.
  for (const Case& c : cases) {
    ASSERT_EQ(hand(top, {record(REQUEST_START, c.source, c.priority)}), RC_OK) << c.id;
    char line[96];
    std::snprintf(line, sizeof(line), "desiredStatus %s 8 0x%x", c.id, c.band);
    const Lines now = requests(kTop);
    // Only the presence of the line is checked, because droma's own request is listed too and its
    // place relative to this one is not the point here.
    EXPECT_NE(std::find(now.begin(), now.end(), line), now.end()) << line;
    // The withdrawal carries the source as the operator spelled it, "automation" for instance, and
    // must still find the request stored as "Automation". Comparing the whole list shows that
    // nothing but droma's own request is left.
    ASSERT_EQ(hand(top, {record(REQUEST_START, c.source, c.priority, 0x20000000)}), RC_OK);
    EXPECT_EQ(requests(kTop), (Lines{"desiredStatus droma 8 0x740000"})) << c.id;
  }
}

TEST_F(Requests, TheRecordsFieldsBecomeRequestVariables) {
  start();
  request* r = record(REQUEST_START_OVR, "operator", 1);
  r->userID = strdup("root");
  r->comments = strdup("maintenance %s %n");  // texts are data, never formats
  // The 64-bit part is written as two hexadecimal words, the low one first: 0x1122334455667788
  // becomes "55667788 11223344". The two smaller values follow without leading zeros, as "10 abc".
  r->token = new token_t{0x1122334455667788ull, {0x10, 0xabc}};
  // The nodes are given as n2, n1, against the order of their creation, to show that the node list
  // keeps the order of the record.
  r->nodes = {n2, n1};
  ASSERT_EQ(hand(top, {r}), RC_OK);
  // An override start still asks for status 8, like a plain start; the override itself travels as
  // a variable. Priority 1 from the operator gives 0x2720000 + 0x8000 = 0x2728000.
  EXPECT_EQ(requests(kTop), (Lines{"desiredStatus Operator 8 0x2728000", "desiredStatus droma 8 0x740000"}));
  EXPECT_EQ(requestVariables(kTop, "desiredStatus", "Operator"),
            (Lines{"request/desiredStatus/comment 1 maintenance %s %n",
                   "request/desiredStatus/nodelist 1 n2/Node/NRV.PeerNode n1/Node/NRV.PeerNode",
                   "request/desiredStatus/operator 1 root", "request/desiredStatus/override 1 ",
                   "request/desiredStatus/token 1 55667788 11223344 10 abc"}));
  EXPECT_TRUE(traced("ModifyAttrRequests: Online request injected:: top/ResGroup/NRV.ResourceGroup"));
}

// The nodes a move leaves are those its group's members run on, under either binder.
class Moves : public Requests, public ::testing::WithParamInterface<bool> {};

// The record names no nodes, so the bridge fills the list from where the members run: app gives n1
// and db gives n2. The same list must also arrive at MoveAnchor.
TEST_P(Moves, AMoveWithoutNodesLeavesTheNodesTheMembersRunOn) {
  start(GetParam());
  ASSERT_EQ(hand(top, {record(REQUEST_MOVE, "Operator")}), RC_OK);
  EXPECT_EQ(requestVariables(kTop, "desiredMove", "Operator"),
            (Lines{"request/desiredMove/nodelist 1 n1/Node/NRV.PeerNode n2/Node/NRV.PeerNode"}));
  EXPECT_EQ(variables("MoveAnchor", {"request/desiredMove/nodelist"}),
            (Lines{"request/desiredMove/nodelist 1 n1/Node/NRV.PeerNode n2/Node/NRV.PeerNode"}));
  // Withdrawn by its normalised source.
  ASSERT_EQ(hand(top, {record(REQUEST_MOVE, "operator", 0, 0x20000000)}), RC_OK);
  EXPECT_EQ(requests(kTop), (Lines{"desiredStatus droma 8 0x740000"}));
}
// Runs each TEST_P of Moves twice, with start(false) and start(true). The plain Requests tests are
// not repeated, since they belong to the base fixture.
INSTANTIATE_TEST_SUITE_P(Binders, Moves, ::testing::Values(false, true));

// With a null list, modifyAttrRequests works through the requests queued at the object itself. On
// this path the node list is not filled in, unlike for a move that comes through modifyAttr.
TEST_F(Requests, AMoveFromTheObjectsOwnListCarriesNoNodes) {
  start();
  top->getNewRequest()->push_back(record(REQUEST_MOVE, "Operator"));
  inSequence([&] {
    bridge_->modifyAttrRequests(top, nullptr);
    // The outcome is read from the bridge with getRc() while the sequence is still open, as the
    // call's own result is not used.
    return bridge_->getRc();
  });
  EXPECT_EQ(requestVariables(kTop, "desiredMove", "Operator"), Lines{});
  // The queue must be drained, or the same move would still be pending at the object.
  EXPECT_TRUE(top->getNewRequest()->empty());
}

// The refused move stands first, so the stop behind it shows that the loop goes on. RC_NOGO is
// still the result of the whole list, so a caller cannot take it to mean that nothing was done.
// The stop has status 4 and, with priority 2, band 0x3728000.
TEST_F(Requests, AMoveOfAManagedResourceIsRefusedAloneAndTheRestIsHandled) {
  start();
  EXPECT_EQ(hand(app, {record(REQUEST_MOVE, "Operator"), record(REQUEST_STOP, "Operator", 2)}), RC_NOGO);
  EXPECT_TRUE(traced("ModifyAttrRequests: Move called for non RG resource"));
  EXPECT_EQ(requests(kApp), (Lines{"desiredStatus Operator 4 0x3728000"}));
}

TEST_F(Requests, AnInvalidActionEndsTheDaemonAfterTheOtherRecords) {
  start();
  // The sequence is opened and closed by hand because two results matter: modifyAttr must return
  // RC_OH_NO, and endSequence must nevertheless succeed and keep the stop that followed the
  // invalid record.
  ASSERT_EQ(bridge_->beginSequence(), RC_OK);
  auto* list = new std::list<request*>{record(REQUEST_CANCEL, "Operator"), record(REQUEST_STOP, "Operator")};
  // EXPECT, not ASSERT: the test must go on to endSequence below, whatever this call returns.
  EXPECT_EQ(bridge_->modifyAttr(top, 0x40, list), RC_OH_NO);
  EXPECT_TRUE(traced("Invalid Request action"));
  EXPECT_EQ(bridge_->endSequence(nullptr, nullptr, nullptr), RC_OK);
  EXPECT_EQ(requests(kTop), (Lines{"desiredStatus Operator 4 0x1728000", "desiredStatus droma 8 0x740000"}));
}

TEST_F(Requests, ARequestForAnObjectNotYetInTheEngineWaitsForItsDeclaration) {
  start();
  Node* n3 = node("n3");
  // The node is declared first, so that the tree alone is missing from the engine when the request
  // arrives.
  inLine(DEFINE_NODE, n3);
  RG* later = group("later", n3);
  fixed("x", later, n3, testClass);
  EXPECT_EQ(hand(later, {record(REQUEST_STOP, "Operator")}), RC_OK);
  // RC_OK here means accepted, not carried out: the request is parked in the object's own list
  // until DEFINE_TREE declares the tree and hands it on.
  EXPECT_EQ(later->getNewRequest()->size(), 1u);
  inLine(DEFINE_TREE, later->getRoot());
  EXPECT_TRUE(later->getNewRequest()->empty());
  EXPECT_EQ(requests("later/ResGroup/NRV.ResourceGroup"),
            (Lines{"desiredStatus Operator 4 0x1728000", "desiredStatus droma 8 0x740000"}));
}

// ---- locks ----

class Locks : public Requests {
 protected:
  // Two more groups on a node of their own, built before start() so that they belong to the
  // configuration the engine starts with. The tests of this fixture therefore must not call
  // start() again.
  Locks() {
    n3 = node("n3");
    second = group("second", n3);
    fixed("s", second, n3, testClass);
    third = group("third", n3);
    fixed("t", third, n3, testClass);
    start();
  }
  // The number of holders the bridge keeps for a group. It is separate from lock/status, the
  // deck's grant, and from the lock request, of which there is one however many holders there are.
  unsigned count(const char* group) { return number(group, "lock/count"); }
  // Taking the list by value lets the tests pass braces and gives the bridge the address of a list
  // that lives through the call.
  ZOLM_RC lockTrees(std::list<void*> roots) {
    return inSequence([&] { return bridge_->lockTrees(&roots); });
  }
  ZOLM_RC unlockTrees(std::list<void*> roots) {
    return inSequence([&] { return bridge_->unlockTrees(&roots); });
  }
  // Makes a tree look active, upon which the deck refuses a lock that is not forced. The tests use
  // this to see whether the deck was asked at all.
  void activate(const char* group) { engine(group)->setVar("status/observed", 512, "test"); }
  Node* n3;
  RG* second;
  RG* third;
};

constexpr const char* kSecond = "second/ResGroup/NRV.ResourceGroup";
constexpr const char* kThird = "third/ResGroup/NRV.ResourceGroup";

// The first lock places the request and the second only raises the count. The first unlock lowers
// it from 2 to 1 and leaves the request alone; the step from 1 to 0 removes it.
TEST_F(Locks, TwoHoldersOneRequest) {
  EXPECT_EQ(inSequence([&] { return bridge_->lockTree(top->getRoot()); }), RC_OK);
  EXPECT_EQ(count(kTop), 1u);
  EXPECT_EQ(number(kTop, "lock/status"), 1u);
  EXPECT_EQ(inSequence([&] { return bridge_->lockTree(top->getRoot()); }), RC_OK);
  EXPECT_EQ(count(kTop), 2u);
  const Lines locked = requests(kTop);
  EXPECT_NE(std::find(locked.begin(), locked.end(), "lock droma 1 0x0"), locked.end());
  EXPECT_EQ(inSequence([&] { return bridge_->unlockTree(top->getRoot()); }), RC_OK);
  EXPECT_EQ(count(kTop), 1u);
  EXPECT_EQ(requests(kTop), locked);
  EXPECT_EQ(inSequence([&] { return bridge_->unlockTree(top->getRoot()); }), RC_OK);
  EXPECT_EQ(count(kTop), 0u);
  EXPECT_EQ(requests(kTop), (Lines{"desiredStatus droma 8 0x740000"}));
  // An unlock more changes nothing, so the next lock still asks the deck.
  EXPECT_EQ(inSequence([&] { return bridge_->unlockTree(top->getRoot()); }), RC_OK);
  EXPECT_EQ(count(kTop), 0u);
  EXPECT_TRUE(traced("UnlockResource: Not locked"));
  // On an active tree the refusal proves that the deck was asked. Had the extra unlock left a
  // wrong count, the bridge could take the tree for locked and merely count up.
  activate(kTop);
  EXPECT_EQ(inSequence([&] { return bridge_->lockTree(top->getRoot()); }), RC_NOGO);
}

// After RC_NOGO neither a count nor a request is left, so the caller has nothing to unlock.
TEST_F(Locks, ARefusedLockIsUndoneAtOnce) {
  activate(kTop);
  EXPECT_EQ(inSequence([&] { return bridge_->lockTree(top->getRoot()); }), RC_NOGO);
  EXPECT_EQ(count(kTop), 0u);
  EXPECT_EQ(requests(kTop), (Lines{"desiredStatus droma 8 0x740000"}));
  EXPECT_TRUE(traced("LockResource Request removed"));
}

TEST_F(Locks, AnOperatorsLockIsForcedAndWithdrawnByItsSource) {
  activate(kTop);  // forced: granted although the tree is active
  ASSERT_EQ(hand(top, {record(REQUEST_LOCK, "Operator")}), RC_OK);
  EXPECT_EQ(number(kTop, "lock/status"), 1u);
  // The lock request stands under droma, even though the operator sent it; the force variable is
  // what sets it apart from a tree lock.
  EXPECT_EQ(requestVariables(kTop, "lock", "droma"), (Lines{"request/lock/force 1 Force"}));
  ASSERT_EQ(hand(top, {record(REQUEST_LOCK, "operator", 0, 0x20000000)}), RC_OK);
  EXPECT_EQ(count(kTop), 0u);
  EXPECT_EQ(requests(kTop), (Lines{"desiredStatus droma 8 0x740000"}));
}

// Both holders share one count, though one comes as a request record and the other through
// lockTree. The four cases cross the order of locking with the holder that leaves first. They run
// on the same tree, so each must end with nothing locked.
TEST_F(Locks, OperatorAndTreeHoldersReleaseInAnyOrder) {
  enum Holder { Tree, Operator };
  auto lock = [&](Holder h) {
    if (h == Operator) return hand(top, {record(REQUEST_LOCK, "Operator")});
    return inSequence([&] { return bridge_->lockTree(top->getRoot()); });
  };
  auto unlock = [&](Holder h) {
    if (h == Operator) return hand(top, {record(REQUEST_LOCK, "Operator", 0, 0x20000000)});
    return inSequence([&] { return bridge_->unlockTree(top->getRoot()); });
  };
  struct Case {
    Holder first, second, firstOut;
  } cases[] = {{Tree, Operator, Tree},
               {Tree, Operator, Operator},
               {Operator, Tree, Tree},
               {Operator, Tree, Operator}};
  for (const Case& c : cases) {
    // Names the failing case by its enum values: "010" is Tree first, Operator second, Tree out
    // first.
    const std::string which = std::to_string(c.first) + std::to_string(c.second) + std::to_string(c.firstOut);
    const Holder lastOut = c.firstOut == Tree ? Operator : Tree;
    ASSERT_EQ(lock(c.first), RC_OK) << which;
    ASSERT_EQ(lock(c.second), RC_OK) << which;
    EXPECT_EQ(count(kTop), 2u) << which;
    ASSERT_EQ(unlock(c.firstOut), RC_OK) << which;
    EXPECT_EQ(number(kTop, "lock/status"), 1u) << which;  // one holder is left
    ASSERT_EQ(unlock(lastOut), RC_OK) << which;
    // No lock is left: the request went with the last holder, and the deck's grant with it.
    EXPECT_EQ(count(kTop), 0u) << which;
    EXPECT_EQ(requests(kTop), (Lines{"desiredStatus droma 8 0x740000"})) << which;
    EXPECT_EQ(number(kTop, "lock/status"), 0u) << which;
  }
}

// A root that appears twice in one call counts as one holder: top ends at 1, so a single unlock
// frees it. In the second half the active tree comes last, so the locks for top and second must be
// taken back.
TEST_F(Locks, LockingTreesCountsEachOnceAndUndoesAllWhenOneIsRefused) {
  EXPECT_EQ(lockTrees({top->getRoot(), top->getRoot(), second->getRoot()}), RC_OK);
  EXPECT_EQ(count(kTop), 1u);
  EXPECT_EQ(count(kSecond), 1u);
  EXPECT_EQ(unlockTrees({top->getRoot(), second->getRoot()}), RC_OK);
  EXPECT_EQ(count(kTop), 0u);
  EXPECT_EQ(requests(kSecond), (Lines{"desiredStatus droma 8 0x740000"}));
  // One of three new trees is active: none stays locked.
  activate(kThird);
  EXPECT_EQ(lockTrees({top->getRoot(), second->getRoot(), third->getRoot()}), RC_NOGO);
  for (const char* g : {kTop, kSecond, kThird}) {
    EXPECT_EQ(count(g), 0u) << g;
    EXPECT_EQ(requests(g), (Lines{"desiredStatus droma 8 0x740000"})) << g;
  }
}

// When each tree in the list has a holder already, the deck is not consulted and an active tree is
// no obstacle. The counts still rise, here from 1 to 2, so every successful lockTrees needs its
// own unlockTrees.
TEST_F(Locks, TreesAllLockedAlreadyAskNothing) {
  ASSERT_EQ(lockTrees({top->getRoot(), second->getRoot()}), RC_OK);
  activate(kTop);  // would be refused, were the deck asked
  EXPECT_EQ(lockTrees({top->getRoot(), second->getRoot()}), RC_OK);
  EXPECT_TRUE(traced("LockTrees: All trees already locked"));
  EXPECT_EQ(count(kTop), 2u);
}

}  // namespace
}  // namespace bridge_test
