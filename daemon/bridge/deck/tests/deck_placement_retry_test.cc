// The logic deck places again a group the engine refused to bind a second time in one work item
// (its bind loop protection). Each scenario names the points of docs/automation_semantics.md it
// shows.
#include "daemon/bridge/deck/tests/deck_test_support.h"

namespace zq::deck {
namespace {

// G of the fixed a (n1) and b (n2), stopped by an operator's offline request.
#define ZQ_FIXED_GROUP_STOPPED_BY_AN_OPERATOR        \
  "node n1\n"                                        \
  "node n2\n"                                        \
  "group G online\n"                                 \
  "resource a in G on n1\n"                          \
  "resource b in G on n2\n"                          \
  "relation b StartsAfter a\n"                       \
  "start\n"                                          \
  "expect actions: online a\n"                       \
  "report a online\n"                                \
  "expect actions: online b\n"                       \
  "report b online\n"                                \
  "request G offline source Operator priority 1\n"   \
  "expect actions: offline b\n"                      \
  "report b offline\n"                               \
  "expect actions: offline a\n"                      \
  "report a offline\n"

// A move asked while G is down waits (it begins on a placed group). Once G wants online again
// (REQUEST: the operator's next request) G is placed, and in the same work item the move, finding
// G inactive, places it again at once: the engine refuses that second placement.
#define ZQ_SECOND_PLACEMENT_REFUSED(REQUEST) \
  "request G move\n"                         \
  "expect G order/move/phase = 1\n"          \
  REQUEST "\n"                               \
  "expect G status/binding = 258\n"          \
  "expect a status/binding = 1\n"            \
  "expect b status/binding = 1\n"

// G runs again, the move carried out.
#define ZQ_FIXED_GROUP_ONLINE_AGAIN \
  "report a online\n"               \
  "expect actions: online b\n"      \
  "report b online\n"               \
  "expect group G Online\n"         \
  "expect G order/move/phase = 1\n"

// G of the floating F and D (F DependsOn and StartsAfter D) on n1 and n2, stopped by an
// operator's offline request.
#define ZQ_FLOATING_GROUP_STOPPED_BY_AN_OPERATOR    \
  "node n1\n"                                       \
  "node n2\n"                                       \
  "group G online\n"                                \
  "floating F in G on n1,n2\n"                      \
  "floating D in G on n1,n2\n"                      \
  "relation F StartsAfter D\n"                      \
  "relation F DependsOn D\n"                        \
  "start\n"                                         \
  "expect actions: online D.n1\n"                   \
  "report D.n1 online\n"                            \
  "expect actions: online F.n1\n"                   \
  "report F.n1 online\n"                            \
  "expect group G Online\n"                         \
  "request G offline source Operator priority 1\n"  \
  "expect actions: offline F.n1\n"                  \
  "report F.n1 offline\n"                           \
  "expect actions: offline D.n1\n"                  \
  "report D.n1 offline\n"

// A move away from n1 asked while G is down waits; the withdrawal places G, the move places it
// again in the same work item and the engine refuses that. Nothing G's members report follows
// (all four constituents can run): the daemon's retry places G in a work item of its own.
#define ZQ_FLOATING_SECOND_PLACEMENT_REFUSED    \
  "request G move away n1\n"                    \
  "expect G order/move/phase = 1\n"             \
  "withdraw G offline source Operator\n"        \
  "expect G status/binding = 2\n"               \
  "expect G deck/looped/kick = 0\n"

// G runs on n2.
#define ZQ_FLOATING_GROUP_ONLINE_ON_N2 \
  "report F.n2 online\n"              \
  "expect group G Online\n"           \
  "expect F.n2 status/binding = 2\n"  \
  "expect D.n2 status/binding = 2\n"

// G of the floating F and D (F DependsOn D) on n1 and n2, online on n1.
#define ZQ_DEPENDENT_GROUP_ONLINE_ON_N1 \
  "node n1\n"                           \
  "node n2\n"                           \
  "group G online\n"                    \
  "floating F in G on n1,n2\n"          \
  "floating D in G on n1,n2\n"          \
  "relation F DependsOn D\n"            \
  "start\n"                             \
  "expect actions: online D.n1\n"       \
  "report D.n1 online\n"                \
  "expect actions: online F.n1\n"       \
  "report F.n1 online\n"                \
  "expect group G Online\n"

const ScenarioCase kCases[] = {
    // BND-1: the next report of a member, in a later work item, places G once.
    {"AGroupOfFixedMembersRefusedASecondPlacementIsPlacedByAMembersNextReport",
     ZQ_FIXED_GROUP_STOPPED_BY_AN_OPERATOR ZQ_SECOND_PLACEMENT_REFUSED(
         "withdraw G offline source Operator") R"(
       expect actions: online a
       report a pending-online
       expect G status/binding = 2
       expect a deck/looped/waiting = 0
     )" ZQ_FIXED_GROUP_ONLINE_AGAIN},
    // BND-1: a's node is of unknown state when G is refused; the daemon's retry places G in the
    // next work item, a waits for its node and starts once it is back, though a reports nothing new.
    {"AGroupOfFixedMembersRefusedASecondPlacementIsPlacedAndStartsWhenAMembersNodeComesBack",
     ZQ_FIXED_GROUP_STOPPED_BY_AN_OPERATOR R"(
       report n1 unknown
       request G move
       expect G order/move/phase = 1
       request G online source Operator priority 1
       expect G status/binding = 2
       expect G deck/looped/kick = 0
       expect actions: none
       report n1 up
       expect actions: online a
     )" ZQ_FIXED_GROUP_ONLINE_AGAIN},
    // BND-1, BND-6: G of floating members whose constituents can all run and report nothing new
    // is placed again once the work item that refused it ended (the move carried out on n2).
    {"AGroupOfFloatingMembersRefusedASecondPlacementIsPlacedInTheNextWorkItem",
     ZQ_FLOATING_GROUP_STOPPED_BY_AN_OPERATOR ZQ_FLOATING_SECOND_PLACEMENT_REFUSED R"(
       expect actions: online D.n2
       report D.n2 online
       expect actions: online F.n2
     )" ZQ_FLOATING_GROUP_ONLINE_ON_N2, true, nullptr,
     "the first binder also starts D.n1, from the refused placement: the next case"},
    // The first binder starts D.n1 from the refused placement: the retry waits until D.n1 is down
    // (no second constituent starts beside it), then places G away from n1.
    {"UnderTheFirstBinderAGroupOfFloatingMembersRefusedASecondPlacementIsPlacedOnceNoConstituentStarts",
     ZQ_FLOATING_GROUP_STOPPED_BY_AN_OPERATOR R"(
       request G move away n1
       expect G order/move/phase = 1
       withdraw G offline source Operator
       expect G status/binding = 258
       expect G deck/looped/kick = 1
       expect actions: online D.n1
       report D.n1 pending-online
       expect actions: none
       report D.n1 online
       expect actions: offline D.n1
       report D.n1 offline
       expect G status/binding = 2
       expect G deck/looped/kick = 0
       expect actions: online D.n2
       report D.n2 online
       expect actions: online F.n2
     )" ZQ_FLOATING_GROUP_ONLINE_ON_N2, true, "the second binder starts D.n2 only: the case before"},
    // FLR-2, BND-1: F.n1 is stopped because its supporter D.n1 failed while G still wanted it online;
    // G goes to n2. Once D.n1 is reset and D.n2 fails, G is placed on n1 again: that placement is
    // not read as F.n1 lost once more (its supporter D.n1 is not up yet), so G is not placed a
    // second time in the work item, refused by the loop protection and left unplaced: D.n1 and
    // F.n1 start.
    {"AGroupPlacedBackWhereItsMemberWasStoppedForALostSupporterStartsThere",
     ZQ_DEPENDENT_GROUP_ONLINE_ON_N1 R"(
       report D.n1 failed
       expect actions: offline F.n1
       report F.n1 offline
       expect F.n1 deck/stop/lost = 0
       expect actions: online D.n2
       report D.n2 online
       expect actions: online F.n2
       report F.n2 online
       expect group G Online
       reset G on n1
       expect actions: reset D.n1
       report D.n1 offline
       expect actions: none
       report D.n2 failed
       expect actions: offline F.n2
       report F.n2 offline
       expect actions: online D.n1
       report D.n1 online
       expect actions: online F.n1
       report F.n1 online
       expect group G Online
       expect G status/binding = 2
     )"},
    // FLR-2, BND-1: n1 is lost as the daemon sees a node's loss: D.n1 reads Unknown first while F.n1
    // still reads online, so F.n1 is stopped for its lost supporter while G wants it online; then
    // n1 is gone and G goes to n2. n1 comes back; when D.n2 fails, G is placed on n1 and starts
    // there.
    {"AGroupFailsOverBackToTheNodeItLostWhileItsMemberWasStoppedThere",
     ZQ_DEPENDENT_GROUP_ONLINE_ON_N1 R"(
       report D.n1 unknown
       expect actions: offline F.n1
       report n1 gone
       expect actions: online D.n2
       report D.n2 online
       expect actions: online F.n2
       report F.n2 online
       expect group G Online
       report D.n1 offline
       report F.n1 offline
       report n1 up
       expect actions: none
       report D.n2 failed
       expect actions: offline F.n2
       report F.n2 offline
       expect actions: online D.n1
       report D.n1 online
       expect actions: online F.n1
       report F.n1 online
       expect group G Online
     )"},
};

ZQ_DECK_STAGE(PlacementRetry, kCases);

}  // namespace
}  // namespace zq::deck
