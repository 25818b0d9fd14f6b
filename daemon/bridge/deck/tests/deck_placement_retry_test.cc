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
    // BND-1: a's node is of unknown state when G is refused; its coming back places G, though a
    // reports nothing new.
    {"AGroupOfFixedMembersRefusedASecondPlacementIsPlacedWhenAMembersNodeComesBack",
     ZQ_FIXED_GROUP_STOPPED_BY_AN_OPERATOR "report n1 unknown\n" ZQ_SECOND_PLACEMENT_REFUSED(
         "request G online source Operator priority 1") R"(
       expect actions: none
       report n1 up
       expect G status/binding = 2
       expect actions: online a
     )" ZQ_FIXED_GROUP_ONLINE_AGAIN},
};

ZQ_DECK_STAGE(PlacementRetry, kCases);

}  // namespace
}  // namespace zq::deck
