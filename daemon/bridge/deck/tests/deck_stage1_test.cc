// Stage 1 of the logic deck: one group of fixed members on one node. Each scenario names the
// points of docs/automation_semantics.md it shows; those whose `placing` is false run without
// the binder.
#include "daemon/bridge/deck/tests/deck_test_support.h"

namespace zq::deck {
namespace {

// A group of A and B on n1 with the given relationship B -> A.
#define ZQ_TWO_MEMBERS(relationship) \
  "node n1\n"                        \
  "group G online\n"                 \
  "resource A in G on n1\n"          \
  "resource B in G on n1\n"          \
  "relation B " relationship " A\n"

// A group of A on n1, started.
#define ZQ_ONE_MEMBER_STARTED \
  "node n1\n"                  \
  "group G online\n"           \
  "resource A in G on n1\n"    \
  "start\n"

// A group of A on n1 (with n2 beside it), A online already; n1 in the given state.
#define ZQ_ONLINE_MEMBER_OF_TWO_NODES(state) \
  "node n1 " state "\n"                    \
  "node n2\n"                              \
  "group G online\n"                       \
  "resource A in G on n1 online\n"

// Each row is a name, a script read line by line, and an optional flag that defaults to running
// with the binder. Adjacent literals join into one script, so a macro's lines must each end in \n.
// Orders pile up until an "expect actions" line takes them: in
// DependsOnStopsTheDependentWhenItsSupporterFails, both online orders are checked together after
// both reports, and the next check sees only "offline B". "expect reports" drains the same way, so
// moving or dropping a check changes what the later ones see. Lines starting "old:" or "new:" hold
// under one binder only.
const ScenarioCase kCases[] = {
    {"StartsAfterStartsInOrderAndStopsInReverse",
     ZQ_TWO_MEMBERS("StartsAfter") R"(
       start
       expect actions: online A                # ORD-1, ORD-3: B waits for A
       expect group G PendingOnline
       report A pending-online
       expect actions: none
       report A online
       expect actions: online B
       report B online
       expect actions: none
       expect reports G: PendingOnline, PendingOnline, Online    # GRP-1: only on a change
       test G => active                        # evaluating again changes nothing
       lock G => refused                       # LCK-2: a running group is not changed
       expect actions: none
       expect reports G: none
       nominal G offline                       # DES-3, DES-6
       expect actions: offline B               # ORD-3: the reverse order
       expect group G PendingOffline
       report B offline
       expect actions: offline A
       report A offline
       expect actions: none
       expect group G Offline                  # BND-2: unbound once down
       expect G status/binding = 1
       expect A status/binding = 1
     )"},
    {"DependsOnStartsInOrderAndStopsInReverse",
     ZQ_TWO_MEMBERS("DependsOn") R"(
       start
       expect actions: online A                # ORD-4
       report A online
       expect actions: online B
       report B online
       expect group G Online
       nominal G offline
       expect actions: offline B
       report B offline
       expect actions: offline A
       report A offline
       expect group G Offline
     )"},
    {"DependsOnStopsTheDependentWhenItsSupporterFails",
     ZQ_TWO_MEMBERS("DependsOn") R"(
       start
       report A online
       report B online
       expect actions: online A, online B
       report A failed                         # ORD-4: B goes first
       expect actions: offline B
       expect group G FailedOffline            # GRP-4: a mandatory member failed
       expect G correlation/status/operational = 8
       report B offline
       expect actions: none                    # FLR-1: A stays failed
       expect group G FailedOffline
     )"},
    {"NothingStartsWithoutQuorumAndAllStartsOnceItIsBack",
     R"(
       node n1
       group G offline
       resource A in G on n1
       start
       quorum lost                             # AUT-1
       nominal G online
       expect actions: none
       expect group G Offline                  # not placed while automation waits
       quorum ok
       expect actions: online A
     )"},
    {"AnOperatorRequestBeatsTheNominalStateUntilWithdrawn",
     ZQ_ONE_MEMBER_STARTED R"(
       report A online
       expect actions: online A
       request G offline source Operator priority 1    # DES-4
       expect actions: offline A
       report A offline
       expect group G Offline
       withdraw G offline source Operator
       expect actions: online A
     )"},
    {"AFailedMemberIsResetAndStartedAgain",
     ZQ_ONE_MEMBER_STARTED R"(
       expect actions: online A
       report A failed
       expect actions: none
       expect group G FailedOffline
       reset G on n1                           # RST-1
       expect actions: reset A
       report A offline
       expect actions: online A                # FLR-1
     )"},
    {"AFailedMemberOfAnOfflineGroupIsReset",
     R"(
       node n1
       group G offline
       resource A in G on n1 failed
       start
       expect group G FailedOffline
       reset G on n1                           # RST-1
       expect actions: reset A
       report A offline
       expect actions: none
       expect group G Offline
     )", false},
    {"AMemberJoinsAndLeavesAnOfflineGroupUnderALock",
     R"(
       node n1
       group G offline
       resource A in G on n1
       start
       lock G => granted                       # LCK-1
       expect G lock/status = 1
       resource C in G on n1
       define
       unlock G
       expect G lock/status = absent           # LCK-4
       expect C status/observed = 4
       lock G => granted
       remove C
       define
       unlock G
       expect actions: disconnect C
       expect group G Offline
     )", false},
    {"ALockIsRefusedOnAnActiveTreeUnlessForced",
     R"(
       node n1
       group G online
       resource A in G on n1 online
       start
       test G => active
       lock G => refused                       # LCK-2
       expect G lock/status = absent
       request G lock                          # LCK-3: an operator's lock is forced
       expect G lock/status = 1
       withdraw G lock
       expect G lock/status = absent
     )", false},
    {"ANodeIsExcludedOnlyOnceItRunsNothing",
     ZQ_ONE_MEMBER_STARTED R"(
       report A online
       expect actions: online A
       exclude n1 if empty => refused          # NOD-2
       nominal G offline
       expect actions: offline A
       report A offline
       exclude n1 if empty => excluded
       expect observations: node-empty n1      # NOD-4
       expect n1 node/excluded = 0x80000001
       include n1
       expect n1 node/excluded = absent
       exclude n1 => excluded
       expect n1 node/excluded = 1
       expect observations: node-empty n1      # reported again after an inclusion
     )"},
    {"ObservedAndDesiredStatus",
     R"(
       node n1
       group G offline
       resource A in G on n1 manual            # AUT-3: observed, never ordered
       start
       expect A status/observed = 4            # OBS-1
       expect A status/desired = 2             # DES-2
       expect G status/desired = 2             # DES-3
       expect reports G: Offline               # GRP-1
       report A online manual
       expect A status/observed = 512
       report A stuck manual
       expect A status/observed = 2048
       report A pending-offline manual
       expect A status/observed = 4096
       report A ineligible manual
       expect A status/observed = 16384
       report A unknown manual                 # OBS-2
       expect A status/observed = 1
       report A failed manual
       expect A status/observed = 8
       expect actions: none
       old: expect reports G: PendingOffline, Ineligible, Offline, FailedOffline    # only on a change
       # OBS-3: under the second binder A is a member from its definition, so G observes it
       new: expect reports G: PendingOffline, StuckOnline, PendingOffline, Ineligible, Offline, FailedOffline
       report n1 down
       expect n1 status/observed = 4
       test G => inactive
     )", false},
    // A new master declares what runs already: its group is Online at once, also when the state
    // of the member or of its node arrives after the declaration (OBS-5: the group hears of every
    // value of a member its status reads).
    {"ANewMasterTakesOverARunningFixedMember",
     ZQ_ONLINE_MEMBER_OF_TWO_NODES("") R"(
       start
       expect actions: none
       expect group G Online
     )"},
    {"ANewMasterLearnsTheNodeOfARunningMemberLate",
     ZQ_ONLINE_MEMBER_OF_TWO_NODES("unknown") R"(
       start
       report n1 up
       expect actions: none
       expect group G Online
     )"},
    {"ANewMasterLearnsTheStateOfTheMemberLate",
     R"(
       node n1 unknown
       node n2
       group G online
       resource A in G on n1 unknown
       start
       report n1 up
       report A online
       expect actions: none
       expect group G Online
     )"},
    // BND-10: a member whose node is down when its group is first placed is left unplaced; once
    // the node is back the group is placed again, and the member runs or is started.
    {"AGroupPlacedWhileItsMembersNodeWasDownIsPlacedWhenTheNodeReturns",
     ZQ_ONLINE_MEMBER_OF_TWO_NODES("down") R"(
       start
       expect group G FailedOffline
       expect A status/binding = 8
       report n1 up
       expect actions: none
       expect group G Online
       expect A status/binding = 2
     )"},
    {"AMemberLeftUnplacedIsStartedWhenItsNodeReturns",
     ZQ_ONLINE_MEMBER_OF_TWO_NODES("gone") R"(
       start
       expect group G FailedOffline
       report A offline
       report n1 up
       expect actions: online A
       report A online
       expect group G Online
     )"},
    // FLR-4, OBS-6: an online order that failed is forgotten once the member's node has left the
    // domain (its resource manager starts afresh with it); back, the member is started again.
    {"AMemberWhoseOrderFailedIsStartedAgainOnceItsNodeLeftAndReturned",
     "node n1\n"
     "node n2\n"
     "group G online\n"
     "resource A in G on n1\n"
     "start\n" R"(
       expect actions: online A
       progress A failed reason 0x80           # the node went away with the order
       expect A status/observed = 8
       expect group G FailedOffline
       report n1 down
       report A offline                        # as the daemon reports a node that left
       report n1 up
       expect A status/observed = 4
       expect actions: online A
       report A online
       expect group G Online
     )"},
    {"AGroupAskedOfflineStopsAMemberThatRuns",
     R"(
       node n1
       group G offline
       resource A in G on n1 online
       resource S on n1
       relation A DependsOn S
       start
       expect actions: offline A               # ORD-2: the nominal state holds
       expect A correlation/resource/orphaned = 0    # AUT-4: in a group
       expect S correlation/resource/orphaned = 1    # in no group
       report A offline
       expect actions: none
       expect group G Offline
     )", false},
};

// The macro takes the table by name, so kCases must be declared above this line.
// deck_placement_retry_test.cc has a table of the same name; the anonymous namespace gives each
// its own internal linkage, so the two do not clash when linked into one program. The first
// argument is what tells the stages apart (Stage1 here, PlacementRetry there), so keep it
// different in each file.
ZQ_DECK_STAGE(Stage1, kCases);

}  // namespace
}  // namespace zq::deck
