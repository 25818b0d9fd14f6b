// The logic deck places again a group the engine refused to bind a second time in one work item
// (its bind loop protection). Each scenario names the points of docs/automation_semantics.md it
// shows.
#include "daemon/bridge/deck/tests/deck_test_support.h"

namespace zq::deck {
namespace {

// G of the fixed a (n1) and b (n2), stopped by an operator's offline request, with a move asked
// while it is down: withdrawing the request places G, and in the same work item the move, which
// finds G inactive, places it again at once. The engine refuses that second placement.
#define ZQ_FIXED_GROUP_REFUSED_A_SECOND_PLACEMENT     \
  "node n1\n"                                         \
  "node n2\n"                                         \
  "group G online\n"                                  \
  "resource a in G on n1\n"                           \
  "resource b in G on n2\n"                           \
  "relation b StartsAfter a\n"                        \
  "start\n"                                           \
  "expect actions: online a\n"                        \
  "report a online\n"                                 \
  "expect actions: online b\n"                        \
  "report b online\n"                                 \
  "request G offline source Operator priority 1\n"    \
  "expect actions: offline b\n"                       \
  "report b offline\n"                                \
  "expect actions: offline a\n"                       \
  "report a offline\n"                                \
  "request G move\n"                                  \
  "expect G order/move/phase = 1\n"                   \
  "withdraw G offline source Operator\n"              \
  "expect G status/binding = 258\n"                   \
  "expect a status/binding = 1\n"                     \
  "expect b status/binding = 1\n"

const ScenarioCase kCases[] = {
    // BND-1: the next report of a member, in a later work item, places G once; the move is then
    // carried out.
    {"AGroupOfFixedMembersRefusedASecondPlacementIsPlacedByAMembersNextReport",
     ZQ_FIXED_GROUP_REFUSED_A_SECOND_PLACEMENT R"(
       expect actions: online a
       report a pending-online
       expect G status/binding = 2
       expect a deck/looped/waiting = 0
       report a online
       expect actions: online b
       report b online
       expect group G Online
       expect G order/move/phase = 1
     )"},
};

ZQ_DECK_STAGE(PlacementRetry, kCases);

}  // namespace
}  // namespace zq::deck
