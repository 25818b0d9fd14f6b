// Stage 2 of the logic deck: failover of floating resources over two and three nodes. Each
// scenario names the points of docs/automation_semantics.md it shows.
#include "daemon/bridge/deck/tests/deck_test_support.h"

namespace zq::deck {
namespace {

// A group of the floating F on n1 and n2, started: F is ordered online on n1.
#define ZQ_FLOATING_TWO_NODES     \
  "node n1\n"                     \
  "node n2\n"                     \
  "group G online\n"              \
  "floating F in G on n1,n2\n"    \
  "start\n"                       \
  "expect actions: online F.n1\n"

// A new master starts with F.n1 failed and n2 down: G is left unplaced.
#define ZQ_FLOATING_UNPLACED_AT_START \
  "node n1\n"                         \
  "node n2 down\n"                    \
  "group G online\n"                  \
  "floating F in G on n1,n2 n1=failed\n" \
  "start\n"

// A group of the floating F on n1, n2, n3, started: F runs on n1.
#define ZQ_FLOATING_STARTED                \
  "node n1\n"                              \
  "node n2\n"                              \
  "node n3\n"                              \
  "group G online\n"                       \
  "floating F in G on n1,n2,n3\n"          \
  "start\n"                                \
  "expect actions: online F.n1\n"          \
  "report F.n1 online\n"                   \
  "expect group G Online\n"

// The floating App of group G DependsOn E, the ordered equivalency of t1, t2 and t3 (one per
// node, in no group, online): App runs with t1 on n1.
#define ZQ_ORDERED_MEMBERS_STARTED              \
  "node n1\n"                                   \
  "node n2\n"                                   \
  "node n3\n"                                   \
  "group G online\n"                            \
  "resource t1 on n1 online\n"                  \
  "resource t2 on n2 online\n"                  \
  "resource t3 on n3 online\n"                  \
  "equivalency E of t1,t2,t3 policy ordered\n"  \
  "floating App in G on n1,n2,n3\n"             \
  "relation App DependsOn E\n"                  \
  "start\n"                                     \
  "expect actions: online App.n1\n"             \
  "report App.n1 online\n"

// App, running with t2 that went down, follows t3.
#define ZQ_ORDERED_MEMBERS_TO_T3                \
  "expect actions: offline App.n2\n"            \
  "report App.n2 offline\n"                     \
  "expect actions: online App.n3\n"             \
  "report App.n3 online\n"                      \
  "expect group G Online\n"

// A group of the collocated floating F and Q on n1 and n2.
#define ZQ_COLLOCATED_PAIR            \
  "node n1\n"                         \
  "node n2\n"                         \
  "group G online location 1\n"       \
  "floating F in G on n1,n2\n"        \
  "floating Q in G on n1,n2\n"

// F's online order on n1 timed out while F.n1 reads offline: it is stopped all the same, and
// F.n2 waits while the stop is refused for the online order still outstanding.
#define ZQ_TIMED_OUT_READING_OFFLINE            \
  ZQ_FLOATING_TWO_NODES                         \
  "progress F.n1 timed-out reason 0x800\n"      \
  "expect F.n1 deck/order/unsettled = 1\n"      \
  "expect actions: offline F.n1\n"              \
  "progress F.n1 rejected reason 0x200\n"       \
  "expect actions: none\n"                      \
  "expect F.n1 deck/order/unsettled = 1\n"

// A new master that reads A.n3 unknown: A collocates with F (DependsOn), whose constituents on n1
// and n2 failed; n3 carries NODE3 (" down": away), F.n3 carries FLOAT3 (" n3=online").
#define ZQ_A_WITH_F_UNKNOWN_ON_N3(NODE3, FLOAT3)                   \
  "node n1\n"                                                      \
  "node n2\n"                                                      \
  "node n3" NODE3 "\n"                                             \
  "group G online\n"                                               \
  "floating F in G on n1,n2,n3 n1=failed n2=failed" FLOAT3 "\n"    \
  "floating A in G on n1,n2,n3 n3=unknown\n"                       \
  "relation A DependsOn F\n"                                       \
  "start\n"

// G placed on n3 is started there: F, then A.
#define ZQ_STARTED_FROM_N3   \
  "expect actions: online F.n3\n" \
  "report F.n3 online\n"          \
  "expect actions: online A.n3\n" \
  "report A.n3 online\n"          \
  "expect group G Online\n"

// FLR-8, ORD-9: A.n1's monitor does not answer (Unknown) just as its supporter F.n1 fails: G
// fails over to n2 and F.n2 starts, but A.n2 waits while A.n1 may still run.
#define ZQ_A_UNKNOWN_AS_F_FAILS              \
  "node n1\n"                                \
  "node n2\n"                                \
  "group G online\n"                         \
  "floating F in G on n1,n2\n"               \
  "floating A in G on n1,n2\n"               \
  "relation A StartsAfter F\n"               \
  "start\n"                                  \
  "expect actions: online F.n1\n"            \
  "report F.n1 online\n"                     \
  "expect actions: online A.n1\n"            \
  "report A.n1 online\n"                     \
  "expect group G Online\n"                  \
  "report A.n1 unknown\n"                    \
  "expect A.n1 deck/ran = 1\n"               \
  "report F.n1 failed\n"                     \
  "expect actions: online F.n2\n"            \
  "report F.n2 online\n"                     \
  "expect actions: none\n"

const ScenarioCase kCases[] = {
    {"AFailedConstituentMovesToAnotherNode",
     ZQ_FLOATING_STARTED R"(
       expect F status/observed = 512          # OBS-4
       report F.n1 failed                      # FLR-2
       expect actions: online F.n2
       expect F.n1 status/observed = 8
       expect F.n1 status/startable = 2        # DIA-5, BND-9: what a "Move" group reads of it
       expect F.n2 status/startable = 1
       report F.n2 pending-online
       expect F status/observed = 256
       report F.n2 online
       expect group G Online
       expect reports G: PendingOnline, Online, PendingOnline, PendingOnline, Online    # GRP-1
     )"},
    {"ANodeThatGoesTakesItsConstituentElsewhereAndStaysThereWhenItReturns",
     ZQ_FLOATING_STARTED R"(
       report n1 gone                          # OBS-6, FLR-2
       expect actions: online F.n2
       expect F.n1 status/observed = 2
       report F.n2 online
       expect group G Online
       report F.n1 offline                     # what the daemon learns when n1 is back
       report n1 up                            # back: nothing moves back
       expect actions: none
       reset G on n1
       expect actions: none                    # nothing failed there
       expect F.n1 status/observed = 4
       report F.n2 failed                      # F.n1 is eligible again
       expect actions: online F.n1
     )"},
    {"EverythingOnANodeThatGoesMoves",
     ZQ_COLLOCATED_PAIR R"(
       group H online
       floating R in H on n1,n2
       start
       expect actions: online F.n1, online Q.n1, online R.n1
       report F.n1 online
       report Q.n1 online
       report R.n1 online
       report n1 gone                          # FLR-2: both groups are placed again
       expect actions: online F.n2, online Q.n2, online R.n2
     )"},
    {"AFailedCollocatedMemberMovesWithItsPartners",
     ZQ_COLLOCATED_PAIR R"(
       start
       expect actions: online F.n1, online Q.n1
       report F.n1 online
       report Q.n1 online
       expect group G Online
       report F.n1 failed                      # FLR-2: F can only go to n2, so Q goes with it
       expect actions: offline Q.n1            # the partner is stopped first
       report Q.n1 offline
       expect actions: online F.n2, online Q.n2    # BND-1: placed afresh, together
       report F.n2 online
       report Q.n2 online
       expect group G Online
     )"},
    {"RecoveryWaitsWhileTheLeftNodeIsSuspended",
     ZQ_FLOATING_STARTED R"(
       suspend n1                              # FLR-3: the node leaves, its recovery waits
       report n1 gone
       expect actions: none
       old: expect group G FailedOffline
       # OBS-3, BND-8: G's member is F, whose Move group is SoftDown while F.n2 and F.n3 can run
       new: expect group G PendingOnline
       resume n1
       expect actions: online F.n2
     )"},
    {"ANodeThatLeavesTheDomainIsGoneForItsConstituentOnceItsRecoveryResumes",
     ZQ_FLOATING_STARTED R"(
       suspend n1                              # FLR-3: how the daemon reports a node that leaves
       report n1 down
       expect F.n1 status/observed = 2         # OBS-6: whatever it reported last
       expect actions: none
       resume n1
       expect actions: online F.n2             # FLR-2
       report F.n2 online
       expect group G Online
       report F.n1 offline                     # what the daemon learns when n1 is back
       report n1 up                            # its constituent follows its reports again
       expect F.n1 status/observed = 4
       expect actions: none
     )"},
    {"ATimedOutOnlineOrderIsAFailureUntilReset",
     ZQ_FLOATING_TWO_NODES R"(
       progress F.n1 timed-out reason 0x800    # FLR-4
       expect F.n1 status/observed = 8
       expect actions: offline F.n1            # FLR-5: it may still come up
       progress F.n1 accepted
       expect actions: online F.n2
       expect F.n1 status/observed = 8         # the stop leaves the failure
       progress F.n2 failed reason 0x80        # retries exceeded: sticky
       expect F.n2 status/observed = 8
       expect actions: none
       expect group G FailedOffline
       reset G on n1                           # RST-1 reaches the constituents
       expect actions: reset F.n1, reset F.n2
       expect F.n1 status/observed = 4
       expect actions: none                    # RST-2: not with the reset
       progress F.n1 accepted                  # the reset is answered
       expect actions: online F.n1             # BND-6: the group is placed again
     )"},
    // BND-6: a new master that finds no constituent able to run leaves the group unplaced.
    {"ANewMasterPlacesAGroupWhoseConstituentsAllFailedOnceOneIsReset",
     ZQ_FLOATING_UNPLACED_AT_START R"(
       expect actions: none
       expect group G FailedOffline
       report F.n1 offline                     # reset by an operator
       expect actions: online F.n1             # BND-6
       report F.n1 online
       expect group G Online
     )"},
    // BND-11: a new master declares running constituents before it places their group: none is
    // stopped before the placement, and the group is placed where they run.
    {"ANewMasterKeepsRunningConstituentsWhereTheyRun",
     R"(
       node n1
       node n2
       group G online
       floating F in G on n1,n2 n2=online
       floating App in G on n1,n2 n2=online
       relation App StartsAfter F
       start
       expect actions: none
       expect group G Online
       expect F.n1 status/binding = 4          # not chosen
     )"},
    // BND-11: a new master declares the collocated group while App's other constituents are
    // still being registered: its only constituent known is on n1, F runs on n2. App is never
    // placed on n1 apart from F: the group cannot be placed, F is stopped, and once F is down
    // and App.n2 known the group is placed again, all of it on one node.
    {"ANewMasterNeverPlacesAMemberApartFromOneRunningElsewhere",
     R"(
       node n1
       node n2
       node n3
       group G online location 1
       resource eth1 on n1 online
       resource eth2 on n2 online
       resource eth3 on n3 online
       equivalency Adapters of eth1,eth2,eth3
       floating F in G on n1,n2,n3 n2=online
       floating App in G on n1
       relation App StartsAfter F
       relation App DependsOn Adapters
       start
       expect actions: offline F.n2
       expect App.n1 status/binding = 16       # sacrificed: not placed
       remove App
       floating App in G on n1,n2
       relation App StartsAfter F
       relation App DependsOn Adapters
       define
       report F.n2 offline
       expect actions: online F.n1
       report F.n1 online
       expect actions: online App.n1
       report App.n1 online
       expect group G Online
     )"},
    // BND-6: n3 comes back while A.n3 reads unknown: F.n3 is stopped, and its offline report asks
    // for G's placement twice in one work item (loop protection).
    {"AGroupRefusedASecondPlacementInOneWorkItemIsPlacedByALaterConstituent",
     ZQ_A_WITH_F_UNKNOWN_ON_N3(" down", " n3=online") R"(
       report n3 up
       expect actions: offline F.n3
       report F.n3 offline
       expect G status/binding = 258           # refused: nothing placed
       expect F %bd:groupBound = 1
       expect actions: none
       report A.n3 offline                     # a later work item
       expect G status/binding = 2
     )" ZQ_STARTED_FROM_N3},
    // BND-6: F.n3 is F's only constituent that can run; G is given up until A.n3 reports.
    {"ANewMasterPlacesAGroupGivenUpForAnUnknownConstituentOnceItReports",
     ZQ_A_WITH_F_UNKNOWN_ON_N3("", "") R"(
       expect G status/binding = 16
       expect actions: none
       report A.n3 offline
     )" ZQ_STARTED_FROM_N3},
    {"ANewMasterPlacesAGroupWhoseConstituentsAllFailedOnceANodeReturns",
     ZQ_FLOATING_UNPLACED_AT_START R"(
       expect group G FailedOffline
       report F.n2 offline                     # what the daemon learns when n2 is back
       report n2 up
       expect actions: online F.n2             # BND-6
     )"},
    {"AConstituentWhoseOrderTimedOutWhileStartingIsStoppedBeforeItsSibling",
     ZQ_FLOATING_TWO_NODES R"(
       report F.n1 pending-online
       progress F.n1 timed-out reason 0x800    # FLR-4: failed while starting
       expect actions: offline F.n1            # ORD-9: not the chosen one: stopped, the sibling waits
       report F.n1 online                      # late: still not the chosen one
       expect actions: offline F.n1
       report F.n1 offline
       expect actions: online F.n2
     )"},
    // FLR-5: what makes a constituent whose online order timed out (its reports say offline: a
    // pending report may be late) known to be down, so that its sibling starts.
    {"ATimedOutConstituentIsDownOnceItsStopIsAnswered",
     ZQ_TIMED_OUT_READING_OFFLINE "progress F.n1 accepted\nexpect actions: online F.n2\n"},
    {"ATimedOutConstituentIsDownOnceItReportsFailed",
     ZQ_TIMED_OUT_READING_OFFLINE "report F.n1 failed\nexpect actions: online F.n2\n"},
    {"ATimedOutConstituentIsDownOnceItsNodeIsGone",
     ZQ_TIMED_OUT_READING_OFFLINE "report n1 gone\nexpect actions: online F.n2\n"},
    {"ATimedOutConstituentThatComesUpLateIsStoppedAgain",
     ZQ_TIMED_OUT_READING_OFFLINE R"(
       report F.n1 pending-online              # the late report: active, still not the chosen one
       expect actions: none
       report F.n1 online
       expect actions: offline F.n1
       report F.n1 offline
       expect actions: online F.n2
     )"},
    {"ASiblingRefusedWhileTheOldConstituentRunsStartsOnceItIsDown",
     ZQ_FLOATING_STARTED R"(
       exclude n1 => excluded                  # NOD-3, NOD-5: moved off the excluded node
       expect n1 flag/excluded = 1
       expect F.n1 flag/excluded = 1
       expect actions: offline F.n1            # ORD-9: the new choice waits for the old one
       report F.n1 pending-offline
       expect actions: none
       report F.n1 offline
       expect actions: online F.n2
       expect observations: node-empty n1      # NOD-4
       progress F.n2 rejected reason 0x8000    # refused: a sibling was still active
       expect actions: none
       report F.n3 pending-online              # someone else starts F.n3 by hand
       report F.n3 offline
       expect actions: online F.n2
       include n1
       expect n1 flag/excluded = 0
     )"},
    {"AConstituentThatRanAndReadsUnknownHoldsItsSiblingUntilItIsStopped",
     ZQ_A_UNKNOWN_AS_F_FAILS R"(
       report A.n1 online
       expect actions: offline A.n1
       report A.n1 pending-offline
       expect actions: none
       report A.n1 offline
       expect A.n1 deck/ran = 0
       expect actions: online A.n2
       report A.n2 online
       expect group G Online
     )"},
    {"AConstituentThatRanAndReadsUnknownHoldsItsSiblingUntilItReadsOffline",
     ZQ_A_UNKNOWN_AS_F_FAILS "report A.n1 offline\nexpect actions: online A.n2\n"},
    {"AConstituentThatRanAndReadsUnknownHoldsItsSiblingUntilItsNodeIsGone",
     ZQ_A_UNKNOWN_AS_F_FAILS "report n1 gone\nexpect A.n1 deck/ran = 0\nexpect actions: online A.n2\n"},
    {"AnEquivalencyInAGroupRunsOneOfItsMembersAndReplacesItWhenItFails",
     R"(
       node n1
       node n2
       group G online
       resource ip1 on n1 class NRV.ServiceIP
       resource ip2 on n2 class NRV.ServiceIP
       equivalency E in G of ip1,ip2           # BND-5: placed as a concurrent resource of one
       start
       expect E %bd:inGroup = 2
       expect actions: online ip1
       expect ip1 correlation/resource/orphaned = 0    # AUT-4: the chosen member is its group's
       report ip1 online
       expect E status/observed = 512          # OBS-4
       expect group G Online
       report ip1 failed                       # FLR-2
       expect actions: online ip2
       report ip2 online
       expect group G Online
     )"},
    {"AServiceIPFollowsTheAdapterItDependsOn",
     R"(
       node n1
       node n2
       group G online
       resource eth1 on n1 online
       resource eth2 on n2 online
       equivalency Adapters of eth1,eth2
       floating IP in G on n1,n2 class NRV.ServiceIP
       relation IP DependsOn Adapters          # ORD-11: on the node of the chosen adapter
       start
       expect actions: online IP.n1
       report IP.n1 online
       report eth1 failed
       expect actions: offline IP.n1
       report IP.n1 offline                    # FLR-2: placed again, with the other adapter
       expect actions: online IP.n2
     )"},
    {"AnOrderedEquivalencysChosenMemberGoingOfflineMovesItsDependentToTheNextOnlineMember",
     ZQ_ORDERED_MEMBERS_STARTED R"(
       expect group G Online
       report t1 offline                       # stopped by hand
       expect actions: offline App.n1
       report App.n1 offline                   # FLR-2: placed again, with the next member
       expect actions: online App.n2
       report App.n2 online
       expect group G Online
       report t2 failed                        # forced to Failed Offline
     )" ZQ_ORDERED_MEMBERS_TO_T3},
    {"AfterANodeLossTheNextChosenMemberGoingOfflineMovesItsDependentOnAgain",
     ZQ_ORDERED_MEMBERS_STARTED R"(
       report n1 gone                          # FLR-2: with t2 on n2
       expect actions: online App.n2
       report App.n2 online
       expect group G Online
       report t2 offline                       # ORD-11: stopped, placed with t3
     )" ZQ_ORDERED_MEMBERS_TO_T3},
    {"AGroupWhoseMembersReadUnknownBeforeTheirNodeGoesFailsOverOnceItIsKnownAgain",
     R"(
       node n1
       node n2
       node n3
       group web online nodes n1,n2
       floating T in web on n1,n2,n3
       floating App in web on n1,n2,n3
       relation App DependsOn T
       relation App StartsAfter T
       start
       expect actions: online T.n1
       report T.n1 online
       expect actions: online App.n1
       report App.n1 online
       expect group web Online
       suspend n1
       report T.n1 unknown                     # the session to n1 failed: web is Unknown
       report App.n1 unknown
       report n1 gone                          # BND-1, FLR-2: placed once web is known again
       resume n1
       expect actions: offline App.n1, online T.n2
       report T.n2 online
       expect actions: online App.n2
       report App.n2 online
       expect group web Online
     )"},
    {"AFloatingDependentComesBackWhenAnOperatorsOfflineRequestIsWithdrawn",
     R"(
       node n1
       node n2
       group G online
       floating DB in G on n1,n2
       floating App in G on n1,n2
       relation App DependsOn DB
       start
       expect actions: online DB.n1
       report DB.n1 online
       expect actions: online App.n1
       report App.n1 online
       request G offline source Operator priority 1
       expect actions: offline App.n1
       report App.n1 offline
       expect actions: offline DB.n1
       report DB.n1 offline
       withdraw G offline source Operator     # FLR-2: nothing was lost, nothing is placed again
       expect actions: online DB.n1
       report DB.n1 online
       expect actions: online App.n1
       report App.n1 online
       expect group G Online
     )"},
};

ZQ_DECK_STAGE(Stage2, kCases);

}  // namespace
}  // namespace zq::deck
