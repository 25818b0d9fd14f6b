// Orders refused because the resource's resource manager could not be reached (reason 64): held
// back until the daemon's back-off ends (progress "none"), the resource reports another state or
// its node goes, then ordered again once. Each scenario names the points of
// docs/automation_semantics.md it shows.
#include "daemon/bridge/deck/tests/deck_test_support.h"

namespace zq::deck {
namespace {

// A group of A on n1, A online.
#define ZQ_ONLINE_MEMBER        \
  "node n1\n"                   \
  "group G online\n"            \
  "resource A in G on n1\n"     \
  "start\n"                     \
  "expect actions: online A\n"  \
  "report A online\n"           \
  "expect group G Online\n"

// Reason 64 alone sets deck/unreachable and holds the order; after reason 4096 the flag stays 0
// and a later "none" orders nothing. A report that repeats the known state, such as A still
// online, does not release the hold, whereas "stuck" does. Changing the nominal state to online
// and back while held adds no order, so one stop goes out at the release and not two. When the
// node is gone the hold is dropped without an order, as nothing is left to stop.
const ScenarioCase kCases[] = {
    {"AStopRefusedAsUnreachableIsOrderedAgainAfterTheBackOff",
     ZQ_ONLINE_MEMBER R"(
       nominal G offline
       expect actions: offline A
       progress A rejected reason 64           # FLR-6: its resource manager was away
       expect actions: none
       expect A deck/unreachable = 1
       report A online                         # it came back and still runs: no change
       expect actions: none
       progress A none reason 64               # the daemon's back-off ended
       expect actions: offline A
       expect A deck/unreachable = 0
       progress A rejected reason 64           # away again: held again
       expect actions: none
       progress A none reason 64               # one order per back-off
       expect actions: offline A
       progress A accepted
       expect actions: none
       report A offline
       expect group G Offline
     )"},
    {"AStopRefusedForAnotherReasonIsNotOrderedAgain",
     ZQ_ONLINE_MEMBER R"(
       nominal G offline
       expect actions: offline A
       progress A rejected reason 4096         # the resource manager refused it
       expect actions: none
       expect A deck/unreachable = 0
       progress A none
       expect actions: none
     )"},
    {"AnOrderHeldAsUnreachableGoesOnceTheResourceReportsAgain",
     ZQ_ONLINE_MEMBER R"(
       nominal G offline
       expect actions: offline A
       progress A rejected reason 64
       nominal G online                        # wanted online again meanwhile: nothing to do
       expect actions: none
       nominal G offline
       expect actions: none                    # still held: not before the resource answers
       report A stuck                          # FLR-6: its resource manager answers again
       expect actions: offline A
     )"},
    {"AStartRefusedAsUnreachableIsOrderedAgain",
     R"(
       node n1
       group G online
       resource A in G on n1
       start
       expect actions: online A
       progress A rejected reason 64
       expect actions: none
       report A offline                        # the restarted resource manager reads it offline
       expect actions: none
       progress A none reason 64
       expect actions: online A
       report A online
       expect group G Online
     )"},
    {"AStopHeldAsUnreachableIsDroppedWhenItsNodeGoes",
     ZQ_ONLINE_MEMBER R"(
       nominal G offline
       expect actions: offline A
       progress A rejected reason 64
       report n1 gone                          # OBS-6: gone, nothing to stop
       expect A deck/unreachable = 0
       expect actions: none
     )"},
    {"AResetRefusedAsUnreachableIsSentAgain",
     ZQ_ONLINE_MEMBER R"(
       report A failed
       expect group G FailedOffline
       reset G on n1                           # RST-1
       expect actions: reset A
       progress A rejected reason 64           # FLR-6: the request is gone, the reset is kept
       expect actions: none
       progress A none reason 64
       expect actions: reset A
       progress A accepted
       report A offline
       expect actions: online A                # FLR-1
     )"},
};

// The table runs under both binders with a fresh engine per test, so a hold left standing at the
// end of one script, as in the reason 64 scenarios that stop early, cannot reach the next. The
// suite name and kCases sit in the unnamed namespace, which lets another test source reuse the
// name kCases for its own table.
ZQ_DECK_STAGE(Unreachable, kCases);

}  // namespace
}  // namespace zq::deck
