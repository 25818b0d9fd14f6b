// Stage 3 of the logic deck: relationships across groups, operator requests, locks, node
// exclusion and manual mode. Each scenario names the points of docs/automation_semantics.md it
// shows.
#include "daemon/bridge/deck/tests/deck_test_support.h"

namespace zq::deck {
namespace {

// A group of A, B and C on n1.
#define ZQ_THREE_MEMBERS      \
  "node n1\n"                 \
  "group G online\n"          \
  "resource A in G on n1\n"   \
  "resource B in G on n1\n"   \
  "resource C in G on n1\n"

// Each entry is a name and one script; two also carry true and a text on the second binder. A
// shared setup macro joins its script by literal concatenation, so a comma between them would
// split the script into two fields. Notes inside a script start with #, since // there would
// become script text. Line order matters: an order stays listed until the next "expect actions",
// even if its report comes first. In the OperatorRequests case, priority 5 loses to the nominal
// state while 1 beats it, and the second withdrawal of online leaves G PendingOnline, as only its
// member is asked offline.
const ScenarioCase kCases[] = {
    {"ADependencyAcrossGroupsBringsItsSupporterOnlineFirst",
     R"(
       node n1
       node n2
       group App online
       group Net offline
       resource B in App on n1
       resource A in Net on n1
       relation B DependsOn A
       start
       expect actions: online A                # DES-7, ORD-4
       report A online
       expect actions: online B
       report B online
       expect group App Online
       nominal App offline                     # the supporter's group wants it offline
       expect actions: offline B               # B first
       report B offline
       expect actions: offline A               # then A, as nothing asks for it any more
     )", true,
     "DES-7: under the second binder a supporter in another group is not asked online by its dependent"},
    {"ASupporterInNoGroupIsAskedOnlineByItsDependent",
     R"(
       node n1
       node n2
       group App online
       resource B in App on n1
       resource A on n1                        # in no group, and no equivalency's member
       relation B DependsOn A
       start
       expect actions: online A                # DES-7, ORD-11: still started for B
       report A online
       expect actions: online B
       report B online
       expect group App Online
     )", true,
     "DES-7: under the second binder a supporter in no group is not asked online by its dependent"},
    {"DependsOnAnyAllowsAnotherNode",
     R"(
       node n1
       node n2
       group Net online
       group App online
       floating IP in Net on n1 class NRV.ServiceIP
       floating Web in App on n2
       relation Web DependsOnAny IP            # ORD-4: ordered, not collocated
       start
       expect actions: online IP.n1
       report IP.n1 online
       expect actions: online Web.n2
       report Web.n2 online
       nominal Net offline                     # the dependent first
       expect actions: offline Web.n2
       report Web.n2 offline
       expect actions: offline IP.n1
     )"},
    {"DependsOnAcrossNodesAndCollocationForDependsOn",
     R"(
       node n1
       node n2
       group Net online
       group App online
       floating IP in Net on n1,n2 class NRV.ServiceIP
       floating Web in App on n1,n2
       relation Web DependsOn IP                # collocated with its supporter
       start
       expect actions: online IP.n1
       report IP.n1 online
       expect actions: online Web.n1
       report Web.n1 online
       report IP.n1 failed                     # ORD-4: the dependent goes down first
       expect actions: offline Web.n1
       report Web.n1 offline                   # FLR-2: then both are placed again, together
       expect actions: online IP.n2
       report IP.n2 online
       expect actions: online Web.n2
       report Web.n2 online
       expect group App Online
       expect group Net Online
     )"},
    {"OperatorRequestsByPriorityBandAndTheirWithdrawal",
     R"(
       node n1
       group G online
       resource A in G on n1
       start
       report A online
       expect actions: online A
       request G offline source Operator priority 5     # DES-4: the lowest band: the nominal state wins
       expect actions: none
       request G offline source Operator priority 1     # a later request of the source replaces it
       expect actions: offline A
       report A offline
       request A offline source ExtSched priority 0     # the member's own request
       request G online source Operator priority 0      # DES-8: beats the member's request
       expect actions: online A
       report A online
       withdraw G online source Operator                # the member's request wins again
       expect actions: offline A
       report A offline
       withdraw A offline source ExtSched
       expect actions: online A
       expect reports G: PendingOnline, Online, PendingOffline, Offline, PendingOnline, Online, PendingOnline
     )"},
    {"AnOverrideStartsAndStopsThroughOrderingButNotThroughSupporters",
     ZQ_THREE_MEMBERS R"(
       relation B StartsAfter A
       relation C DependsOn A
       start
       expect actions: online A
       report A failed
       request G online-override source Operator priority 0    # DES-5: B starts, C waits for A
       expect actions: online B
       report B online
       withdraw G online source Operator
       reset G on n1
       expect actions: reset A
       report A offline
       expect actions: online A
       report A online
       expect actions: online C
       report C online
       request G offline-override source Operator priority 0   # all at once, dependents too
       expect actions: offline A, offline B, offline C
     )"},
    {"ALockCoversTheNestedGroupsOfTheTree",
     R"(
       node n1
       group G offline
       group N online in G
       resource A in N on n1
       start
       expect actions: online A
       report A online
       lock G => refused                       # LCK-1, LCK-2: a running nested group makes the tree active
       request G lock                          # LCK-3
       expect G lock/status = 1
       withdraw G lock
       nominal N offline
       expect actions: offline A
       report A offline
       lock G => granted
       unlock G
     )"},
    {"ANestedGroupIsPlacedOnceEveryGroupHoldingItIsKnown",
     R"(
       node n1
       group G online
       group M offline in G
       group N online in M
       resource A in N on n1
       start                                   # BND-1: placed only when G and M are known
       expect actions: online A
       report A online
       expect group N Online
     )"},
    {"ATopGroupFollowsItsNestedGroupsState",
     R"(
       node n1
       group G online
       group N offline in G
       resource A in N on n1
       start
       expect actions: online A
       report A online
       expect group N Online
       expect group G Online                   # OBS-3, OBS-5: the nested group's change reaches G
       nominal G offline
       expect actions: offline A
       report A offline
       expect group N Offline
       expect group G Offline
     )"},
    {"ManualModeControllabilityAndPriority",
     R"(
       node n1
       node n2
       group G online priority 7
       group H online
       resource A in G on n1 manual            # AUT-3: no orders while in manual mode
       resource B in H on n2 uncontrollable    # BND-3: not controllable, offline: nowhere to place it
       start
       expect G correlation/group/priority = 7
       expect B correlation/resource/controllable = 1
       expect actions: none
       expect group H FailedOffline
       report A offline                        # back under automation
       expect actions: online A
       report A online manual
       nominal G offline
       expect actions: none
       report A online
       expect actions: offline A
     )"},
    {"TheGroupOfHigherPriorityWinsAContestedNode",
     R"(
       node n1
       group Low online priority 1
       group High online priority 9
       floating L in Low on n1
       floating H in High on n1
       relation H AntiCollocated L             # BND-3: only one of them can run on n1
       start
       expect actions: online H.n1
       expect group Low FailedOffline
     )"},
    {"BadInputGivesAVisibleStatusAndNoStuckEvaluation",
     R"(
       node n1
       node n2
       group Cycle online
       resource A in Cycle on n1
       resource B in Cycle on n1
       relation A DependsOn B
       relation B DependsOn A                  # a cycle: neither starts
       group Nowhere online nodes n2
       resource C in Nowhere on n1             # its node is not allowed: nothing can run
       start
       expect actions: none
       expect group Cycle PendingOnline
       expect group Nowhere FailedOffline
       test Cycle => inactive
       lock Cycle => granted
       unlock Cycle
     )"},
    {"StopsAfterAndForceDown",
     ZQ_THREE_MEMBERS R"(
       relation A StopsAfter B                 # ORD-5
       relation B ForceDown C                  # ORD-6
       start
       expect actions: online A, online B, online C
       report A online
       report B online
       report C online
       report B failed                         # C is forced down
       expect actions: offline C
       report C offline
       reset G on n1
       expect actions: reset B
       report B offline
       expect actions: online C, online B      # RST-2: B once its reset is answered by its new state
       report B online
       report C online
       nominal G offline
       expect actions: offline B, offline C    # A waits for B
       report B offline
       expect actions: offline A
     )"},
    {"ConditionalDependencies",
     R"(
       node n1
       group G online
       group Opt offline
       resource A in Opt on n1
       resource B in G on n1
       resource C in G on n1
       relation B DependsOn A if IfPossible    # ORD-7: A asked offline: not possible, not waited for
       relation C DependsOn A if IfOnline
       start
       expect actions: online B, online C
       report B online
       report C online
       nominal Opt online                      # now A can be online: B waits for it again
       expect actions: online A, offline B
       report B offline
       report A online
       expect actions: online B
       report A failed                         # only while A can be online does B depend on it
       expect actions: none
     )"},
};

// The macro is handed the array by name, so it has to come after kCases, and a scenario added to
// the array needs no change here. The unnamed namespace keeps this kCases apart from the array of
// the same name in the stage 2 tests, so the two can be linked together; the stage name passed
// here differs from Stage2 as well.
ZQ_DECK_STAGE(Stage3, kCases);

}  // namespace
}  // namespace zq::deck
