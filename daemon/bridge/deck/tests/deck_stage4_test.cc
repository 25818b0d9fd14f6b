// Stage 4 of the logic deck: a group's quorum, health and operational state, the statuses the
// diagnostics show, the delayed shutdown and moves. Each scenario names the points of
// docs/automation_semantics.md it shows.
#include "daemon/bridge/deck/tests/deck_test_support.h"

namespace zq::deck {
namespace {

// G holds A and F (fixed, floating) and the nested group N holding H.
#define ZQ_AGGREGATING              \
  "node n1\n"                       \
  "group G online\n"                \
  "resource A in G on n1\n"         \
  "floating F in G on n1\n"         \
  "group N online in G\n"           \
  "floating H in N on n1\n"         \
  "start\n"                         \
  "report A online\n"               \
  "report F.n1 online\n"            \
  "report H.n1 online\n"            \
  "expect actions: online A, online F.n1, online H.n1\n"

// G holding the floating F, online on n1 (n2 is the other node).
#define ZQ_FLOATING_ONLINE            \
  "node n1\n"                         \
  "node n2\n"                         \
  "group G online\n"                  \
  "floating F in G on n1,n2\n"        \
  "start\n"                           \
  "expect actions: online F.n1\n"     \
  "report F.n1 online\n"

// ZQ_FLOATING_ONLINE moved away from n1 by the operator: F.n2 ordered online.
#define ZQ_MOVED_TO_N2                                  \
  ZQ_FLOATING_ONLINE                                    \
  "request G move away n1 source Operator\n"            \
  "expect actions: offline F.n1\n"                      \
  "report F.n1 offline\n"                               \
  "expect actions: online F.n2\n"                       \
  "expect G order/move/phase = 0x10\n"

// F.NODE comes online: the move has ended, its request removed.
#define ZQ_MOVE_ENDS_ONLINE(NODE)           \
  "report F." NODE " online\n"              \
  "expect G order/move/phase = 1\n"         \
  "expect G request/desiredMove = absent\n" \
  "expect group G Online\n"

// G holding the fixed A, started.
#define ZQ_ONE_MEMBER            \
  "node n1\n"                    \
  "group G online\n"             \
  "resource A in G on n1\n"      \
  "start\n"                      \
  "expect actions: online A\n"

// Steps run in script order on a fresh engine, and a line relies on what the lines above it
// reported. The lists of actions, reports, events and observations hold what came since the same
// kind of expectation was last met: after the first three reports, G's quorum scenario expects one
// more "Online" and not four. "none" therefore proves that nothing was added meanwhile. Inserting
// a step that makes the engine order or report something means updating the next list of that
// kind.
const ScenarioCase kCases[] = {
    {"AGroupsQuorumIsTheWorstItsMembersSupport",
     ZQ_AGGREGATING R"(
       expect G group/quorum = 2               # GRP-2: no member supports a quorum
       expect group G Online
       expect reports G: PendingOnline, PendingOnline, Online
       resource-quorum F held
       expect G group/quorum = 0x10
       expect reports G: Online                # GRP-1: reported again
       resource-quorum A pending
       expect G group/quorum = 8
       resource-quorum H lost                  # through the nested group
       expect N group/quorum = 4
       expect G group/quorum = 4
       resource-quorum H unknown
       expect G group/quorum = 8               # pending beats unknown
       resource-quorum A unsupported
       expect G group/quorum = 1
       resource-quorum H unsupported
       expect N group/quorum = 2
       expect G group/quorum = 0x10
       expect reports G: Online, Online, Online, Online, Online
       expect actions: none
     )"},
    {"AGroupsHealthIsTheWorstItsMembersHave",
     ZQ_AGGREGATING R"(
       expect G correlation/status/health = 4  # GRP-3: no member has a health
       health F normal
       expect G correlation/status/health = 0x10
       health A unknown
       expect G correlation/status/health = 2
       health A gone
       expect G correlation/status/health = 1
       health H warning                        # through the nested group
       expect N correlation/status/health = 0x20
       expect G correlation/status/health = 0x20
       health F fatal
       expect G correlation/status/health = 0x100
       health F none
       health H critical
       expect G correlation/status/health = 0x80
       health H minor
       expect G correlation/status/health = 0x40
       health H none
       health A none
       expect G correlation/status/health = 4
       expect group G Online
       expect actions: none
     )"},
    {"AFailedMandatoryMemberPutsItsGroupInError",
     R"(
       node n1
       group G online
       group N online in G
       resource A in N on n1
       resource B in G on n1 nonmandatory
       start
       report A online
       report B online
       expect actions: online A, online B
       expect G correlation/status/operational = 2
       report B failed                         # GRP-4: a non-mandatory member does not count
       expect G correlation/status/operational = 2
       report A failed
       expect N correlation/status/operational = 8
       expect G correlation/status/operational = 8
       expect group N FailedOffline
       expect group G FailedOffline
       reset G on n1
       expect actions: reset A, reset B
       report A offline
       report B offline
       expect G correlation/status/operational = 2
       expect actions: online A, online B
     )"},
    {"AFailedConstituentThatIsReplacedLeavesItsGroupOkay",
     ZQ_FLOATING_ONLINE R"(
       report F.n1 failed                      # GRP-4, FLR-2
       expect actions: online F.n2
       expect G correlation/status/operational = 2
       report F.n2 online
       expect group G Online
       report F.n2 failed                      # none left: the floating resource failed
       expect G correlation/status/operational = 8
       expect group G FailedOffline
     )"},
    {"TheStatusesTheDiagnosticsShowFollowAnOrder",
     R"(
       node n1
       group G online
       resource A in G on n1
       resource B in G on n1
       relation B DependsOn A
       start
       expect actions: online A                # DIA-3, DIA-4: ordered, not answered yet
       expect A order/automation/outstanding = 4
       expect A status/automation = 8
       expect A status/compound = 0x10
       expect B correlation/dependency/start = 1    # DIA-2: A is not online
       expect B status/compound = 8
       expect A status/startable = 1
       expect A correlation/node/available = 1
       progress A accepted
       expect A status/automation = 0x10
       report A online
       expect actions: online B
       expect A order/automation/outstanding = 1
       expect A status/automation = 4
       expect A status/compound = 0x40
       expect B correlation/dependency/start = 2
       expect A correlation/dependency/stop = 2     # DIA-2: B is down
       report B online
       expect A correlation/dependency/stop = 1     # B must stop first
       report A online manual                  # DIA-5
       expect A status/startable = 8
       report A online
       automation off
       expect A status/startable = 4
       automation on
       report A failed
       expect actions: offline B
       expect A status/compound = 1
       expect A status/startable = 2
       expect B order/automation/outstanding = 0x10
       report B offline
       expect B order/automation/outstanding = 1
       reset G on n1
       expect actions: reset A
       expect A order/automation/outstanding = 0x200
       report A offline
       expect actions: online A
       progress A failed                       # DIA-4: the order failed
       expect A status/automation = 0x40
       expect A order/automation/outstanding = 1
       report n1 down
       expect A correlation/node/available = 2 # DIA-1
       expect Cluster deck/attributes = 3      # DIA-8: the deck's texts are on the Cluster
     )"},
    {"ForceDownAndUnplaceableMembersShowOnTheirGroups",
     R"(
       node n1
       group G online
       resource A in G on n1
       resource B in G on n1
       relation A ForceDown B
       group H online nodes n1
       resource C in H on n2
       node n2
       start
       expect actions: online A, online B
       report A online
       report B online
       expect B request/desiredStatus/forceDown = 0
       report A failed                         # DIA-7
       expect actions: offline B
       expect B request/desiredStatus/forceDown = 1
       expect G %fd:membersForcedDown = 2
       expect A %bd:membersForcedDown = 2
       expect H %fd:membersUnbindable = 2
     )"},
    {"StatusEventsOfAFailoverCarryTheOldAndNewState",
     R"(
       node n1
       node n2
       group G online
       floating F in G on n1,n2
       subscribe G                             # EVT-1: only what is subscribed sends events
       start
       subscribe F.n1 changed                  # a resource's subscriptions come as a change
       expect actions: online F.n1
       report F.n1 online
       expect events G: None>SoftDown, SoftDown>Available    # the first: nothing published before
       expect events F.n1: SoftDown>Available    # subscribed after its first change
       report F.n1 failed
       expect actions: online F.n2
       report F.n2 online
       expect events G: Available>SoftDown, SoftDown>Available    # placed again, then online
       expect events F.n1: Available>HardDown
       expect events F: none
     )"},
    {"ADelayedShutdownStopsEverythingInReverseOrderThenReportsTheClusterEmpty",
     R"(
       node n1
       node n2
       group Net online
       group App online
       resource DB in App on n1
       resource Web in App on n1
       floating IP in Net on n1,n2
       relation Web DependsOn DB
       relation DB StartsAfter IP
       start
       expect actions: online IP.n1
       report IP.n1 online
       expect actions: online DB
       report DB online
       expect actions: online Web
       report Web online
       expect Cluster %bd:clusterEmpty = 1     # NOD-6
       shutdown                                # AUT-2: the last started goes first
       expect actions: offline Web
       report Web offline
       expect actions: offline DB
       report DB offline
       expect actions: offline IP.n1
       expect observations: none
       report IP.n1 offline                    # NOD-6: nothing of a group runs any more
       expect Cluster %bd:clusterEmpty = 0
       expect observations: cluster-empty
       expect Cluster flag/mode = 0            # the report ended the shutdown
       expect history Cluster: Delayed shutdown: nothing runs in the cluster, Delayed shutdown ended    # HIS-1: once each
       automation on                           # AUT-1: started again, all comes back
       expect actions: online IP.n1
     )"},
    {"ADelayedShutdownOfAClusterThatRunsNothingEndsAtOnce",
     ZQ_ONE_MEMBER R"(
       report A online
       nominal G offline
       expect actions: offline A
       report A offline
       expect observations: none
       shutdown                                # AUT-2, NOD-6: nothing to stop
       expect actions: none
       expect observations: cluster-empty
       expect Cluster flag/mode = 0
       expect history Cluster: Delayed shutdown: nothing runs in the cluster, Delayed shutdown ended
     )"},
    {"AResourcesHistoryTellsItsStatesInTheDecksWords",
     ZQ_ONE_MEMBER R"(
       report A online
       expect history A has Desired state: Online          # HIS-1
       expect history G has Observed state: Online
       expect history G has Group start: allowed
       nominal G offline
       expect actions: offline A
       expect history A has Desired state: Offline
       report A offline
       expect history G has Observed state: Offline
       expect history Cluster: none
     )"},
    {"ModeZeroOrdersNothing",
     ZQ_ONE_MEMBER R"(
       automation off                          # AUT-1: mode 0
       expect actions: none
       expect observations: none
       report A online
       nominal G offline
       expect actions: none
       automation on
       expect actions: offline A
     )"},
    {"AFailureIsReplicatedAndANewMasterKeepsIt",
     R"(
       node n1
       group G online
       resource A in G on n1
       group H online
       resource B in H on n1 replicated 1      # REP-2: the previous master saw B's order fail
       start
       expect B status/observed = 8
       expect actions: online A
       expect replications: none
       progress A failed                       # REP-1: A's failure goes to the peers
       expect replications: A
       expect A flag/replicate = 1
       reset G on n1
       expect actions: reset A
       expect replications: A                  # the reset cleared A's failure
       expect A flag/replicate = 0
       reset H on n1
       expect actions: reset B
       expect replications: B
       report B offline
       expect B status/observed = 4            # its reports count again
     )"},
    {"AReplicatedFailureOfAResourceThatAlreadyReadsOnlineIsDropped",
     R"(
       node n1
       group H online
       resource B in H on n1 online replicated 1   # REP-2: it came up after the old master gave up
       start
       expect B status/observed = 512
       expect B deck/failed = 0
       expect replications: B                  # the peers drop the failure too
       expect B flag/replicate = 0
       expect group H Online
       expect actions: none
     )"},
    {"AMoveStopsTheGroupWhereItRunsAndStartsItElsewhere",
     ZQ_FLOATING_ONLINE R"(
       node n3
       request G move away n1 token 1,2,3,4    # MOV-1: offline on the old node first
       expect actions: offline F.n1
       expect G order/move/phase = 4
       expect G request/desiredMove/token is 1 2 3 4     # the reports carry it
       expect MoveAnchor request/desiredMove/nodelist is n1/Node/NRV.PeerNode
       report F.n1 offline                     # MOV-3: placed afresh away from n1
       expect actions: online F.n2
       expect G order/move/phase = 0x10
       expect F correlation/in/move/scope = 2
       report F.n2 online                      # MOV-4: done, the request satisfied and removed
       expect G order/move/phase = 1
       expect G request/desiredMove = absent
       expect group G Online
       expect reports G: PendingOnline, Online, Online, PendingOnline, Online
       expect actions: none
     )"},
    {"AMoveWithdrawnBeforeItIsCarriedOutEnds",
     ZQ_FLOATING_ONLINE R"(
       request G move away n1 source Operator
       expect actions: offline F.n1
       withdraw G move source Operator         # MOV-4: the group starts again where it is
       expect G order/move/phase = 1
       report F.n1 offline
       expect actions: online F.n1
     )"},
    {"AMoveWhoseStartFailsIsBackedOut",
     ZQ_MOVED_TO_N2 R"(
       progress F.n2 failed                    # MOV-5: back where it ran
       expect G order/move/phase = 0x40
       expect actions: online F.n1
       expect F correlation/in/move/scope = 1
       report F.n1 online                      # the move ends, the request removed
       expect G order/move/phase = 1
       expect G request/desiredMove = absent
       expect reports G: PendingOnline, Online, Online, PendingOnline, PendingOnline, Online
       expect group G Online
       expect actions: none
     )"},
    {"AMoveWhoseStartTimesOutIsBackedOutOnceTheTargetIsDown",
     ZQ_MOVED_TO_N2 R"(
       progress F.n2 timed-out reason 0x800    # MOV-5, FLR-5: it may still come up
       expect G order/move/phase = 0x40
       expect actions: offline F.n2
       progress F.n2 accepted
       expect actions: online F.n1
     )" ZQ_MOVE_ENDS_ONLINE("n1")},
    {"AMoveWithNoOptionAwayFromItsNodesIsBackedOut",
     R"(
       node n1
       node n2
       group G online
       floating F in G on n1,n2 n2=failed
       start
       expect actions: online F.n1
       report F.n1 online
       request G move away n1
       expect actions: offline F.n1
       report F.n1 offline                     # MOV-5: F.n2 failed, n1 left out
       expect G order/move/phase = 0x40
       expect actions: online F.n1
     )" ZQ_MOVE_ENDS_ONLINE("n1")},
    {"AMoveBackedOutWithNowhereToRunEndsOnceTheGroupIsOnlineAgain",
     ZQ_FLOATING_ONLINE R"(
       request G move away n1
       expect actions: offline F.n1
       report F.n1 failed                      # stopping, it fails
       expect actions: online F.n2
       progress F.n2 failed                    # MOV-5: nowhere left to run
       expect G order/move/phase = 0x40
       expect actions: none
       expect group G FailedOffline
       reset G on n1                           # RST-1
       expect actions: reset F.n1, reset F.n2
       progress F.n1 accepted
       progress F.n2 accepted
       report F.n1 offline
       report F.n2 offline
       expect actions: online F.n2
     )" ZQ_MOVE_ENDS_ONLINE("n2")},
    {"AMoveWithdrawnWhileItStartsEndsAndTheGroupFailsOverAsOutsideAMove",
     ZQ_MOVED_TO_N2 R"(
       withdraw G move source Operator         # MOV-6
       expect G order/move/phase = 1
       expect F correlation/in/move/scope = 1
       expect actions: none
       progress F.n2 failed                    # FLR-2
       expect actions: online F.n1
       report F.n1 online
       expect group G Online
       expect G order/move/phase = 1
     )"},
    {"AMoveWithdrawnWhileItIsBackedOutEnds",
     ZQ_MOVED_TO_N2 R"(
       progress F.n2 timed-out reason 0x800
       expect G order/move/phase = 0x40
       expect actions: offline F.n2
       withdraw G move source Operator         # MOV-6
       expect G order/move/phase = 1
       expect G request/desiredMove = absent
       progress F.n2 accepted
       expect actions: online F.n1
       report F.n1 online
       expect group G Online
       expect G order/move/phase = 1
     )"},
    {"AMoveInterruptedByAnOfflineRequestEndsOfflineAndGoesOnAfterTheCancel",
     ZQ_FLOATING_ONLINE R"(
       node n3
       request G move away n1 source Operator
       expect actions: offline F.n1
       request G offline source Operator priority 1
       expect actions: offline F.n1            # the request's own order
       report F.n1 offline                     # MOV-3: not placed afresh while asked offline
       expect actions: none
       expect group G Offline
       expect G status/binding = 1
       expect G order/move/phase = 4
       withdraw G offline source Operator      # the move goes on away from n1
       expect actions: online F.n2
       expect G order/move/phase = 0x10
       report F.n2 online
       expect group G Online
       expect G order/move/phase = 1
       expect G request/desiredMove = absent
     )"},
};

// Each row becomes two tests, one per binder, with names such as
// "AMoveWithdrawnWhileItIsBackedOutEnds_NewBinder". Row names must therefore be unique and use
// only letters and digits, as GoogleTest requires of parameter names. The rows set just a name and
// a script, so they run with the binder placing and with no skip reason. The scripts carry no
// "old:" or "new:" lines either: both binders must give the same orders in the same sequence,
// which the fixed random draw keeps repeatable.
ZQ_DECK_STAGE(Stage4, kCases);

}  // namespace
}  // namespace zq::deck
