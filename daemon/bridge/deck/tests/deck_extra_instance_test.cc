// A floating resource seen online on more than one node: the extra instance is stopped, each
// return counts, and once the daemon refuses its next stop (offline retries exceeded) it is given
// up (FLR-7 of docs/automation_semantics.md) while the chosen one runs on.
#include "daemon/bridge/deck/tests/deck_test_support.h"

namespace zq::deck {
namespace {

// F of group G on n1 and n2 runs on n1; its instance on n2 reads online too, is stopped, and
// comes back after each of three stops; the daemon refuses the fourth.
#define ZQ_EXTRA_INSTANCE_GIVEN_UP                               \
  "node n1\n"                                                    \
  "node n2\n"                                                    \
  "group G online\n"                                             \
  "floating F in G on n1,n2\n"                                   \
  "start\n"                                                      \
  "expect actions: online F.n1\n"                                \
  "report F.n1 online\n"                                         \
  "expect group G Online\n"                                      \
  "report F.n2 online\n"                                         \
  "expect actions: offline F.n2\n"                               \
  "progress F.n2 accepted\n"                                     \
  "report F.n2 offline\n"                                        \
  "report F.n2 online\n"                                         \
  "expect actions: offline F.n2\n"                               \
  "report F.n2 offline\n"                                        \
  "report F.n2 online\n"                                         \
  "expect actions: offline F.n2\n"                               \
  "report F.n2 offline\n"                                        \
  "report F.n2 online\n"                                         \
  "expect actions: offline F.n2\n"                               \
  "progress F.n2 failed reason 0x10000\n"                        \
  "expect F.n2 status/observed = 8\n"                            \
  "expect F.n2 deck/failed = 2\n"                                \
  "expect actions: none\n"                                       \
  "expect group G Online\n"

const ScenarioCase kCases[] = {
    {"AnExtraInstanceBackAfterEachStopIsGivenUpAndTheChosenOneKept",
     ZQ_EXTRA_INSTANCE_GIVEN_UP R"(
       expect history F.n2 has Online on more than one node
       report F.n1 online                      # nothing more is stopped or started
       expect actions: none
       report F.n2 offline                     # it went down after all: followed again
       expect F.n2 deck/failed = 0
       expect F.n2 status/observed = 4
       expect actions: none
       report F.n2 online                      # and stopped again when it returns
       expect actions: offline F.n2
     )"},
    {"AnExtraInstanceGivenUpIsResetLikeAFailedOne",
     ZQ_EXTRA_INSTANCE_GIVEN_UP R"(
       reset G on n2                           # RST-1: automated again, and so stopped
       expect actions: offline F.n2            # (the stop takes the reset's place)
       expect F.n2 deck/failed = 0
     )"},
    {"AnExtraInstanceWhoseStopsTimeOutIsStoppedAgainThenGivenUp",
     R"(
       node n1
       node n2
       group G online
       floating F in G on n1,n2
       start
       expect actions: online F.n1
       report F.n1 online
       report F.n2 online
       expect actions: offline F.n2
       progress F.n2 timed-out reason 0x800    # it never went down
       expect actions: offline F.n2
       progress F.n2 accepted
       progress F.n2 timed-out reason 0x800
       expect actions: offline F.n2
       progress F.n2 failed reason 0x10000
       expect F.n2 deck/failed = 2
       expect actions: none
       expect group G Online
     )"},
    // The binder chooses no instance while more than one runs: each is stopped and given up, and
    // the group, with no instance left that may run, is Failed Offline.
    {"EveryInstanceOnlineBeforeItsGroupIsPlacedIsStoppedThenGivenUp",
     R"(
       node n1
       node n2
       group G online
       floating F in G on n1,n2 n1=online n2=online
       start
       expect actions: offline F.n1, offline F.n2
       progress F.n1 timed-out reason 0x800
       progress F.n2 timed-out reason 0x800
       expect actions: offline F.n1, offline F.n2
       progress F.n1 timed-out reason 0x800
       progress F.n2 timed-out reason 0x800
       expect actions: offline F.n1, offline F.n2
       progress F.n1 failed reason 0x10000
       expect actions: none
       progress F.n2 failed reason 0x10000
       expect actions: none
       expect group G FailedOffline
     )"},
    {"AStopOfAResourceInNoFloatingResourceRefusedAsExceededGivesNothingUp",
     R"(
       node n1
       group G online
       resource A in G on n1
       start
       expect actions: online A
       report A online
       nominal G offline
       expect actions: offline A
       progress A timed-out reason 0x800       # not stopped again
       expect actions: none
       progress A failed reason 0x10000
       expect A deck/failed = 0
       expect A status/observed = 512
     )"},
};

ZQ_DECK_STAGE(ExtraInstance, kCases);

}  // namespace
}  // namespace zq::deck
