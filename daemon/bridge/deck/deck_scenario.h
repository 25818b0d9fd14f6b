// Deck scenarios: a small line language that builds a cluster, acts on it and states what the
// automation must do, run against any DeckDriver. One command per line, "#" starts a comment.
//
//   node n1 [down|gone|unknown] [excluded]          a node (before "start", or then "define")
//   group G [online|offline] [in P] [location N] [priority N] [nodes n1,n2]
//   resource A [in G] on n1 [STATE] [class C] [nonmandatory] [uncontrollable] [manual] [replicated F]
//   floating F [in G] on n1,n2 [class C] [n1=STATE]   constituents F.n1, F.n2 (offline)
//   equivalency E [in G] of A1,A2                   an equivalency of its members
//   relation B StartsAfter A[,A2] [if IfOnline]     a managed relationship B -> A
//   remove A                                        out of the model (then "define")
//   subscribe G [families N] [changed]             events of G for the consumer "Test" (2: status);
//                                                   "changed": at once, as an attribute change
//   start | define
//   report A STATE [manual] | report n1 up|down|gone|unknown
//   nominal G online|offline
//   request G online|offline|online-override|offline-override|lock|move [source S] [priority P]
//           [away n1,n2] [token 1,2,3,4]              (a move: the nodes to leave, its token)
//   withdraw G online|offline|lock [source S]
//   lock G => granted|refused       unlock G       reset G on n1       test G => active|inactive
//   exclude n1 [if empty] => excluded|refused       include n1
//   progress A accepted|rejected|timed-out|failed [reason N]     how A's last order fared
//   health A fatal|critical|minor|warning|gone|unknown|normal|none    its health report
//   resource-quorum A held|pending|lost|unsupported|unknown           its quorum report
//   suspend n1 | resume n1                          the node's recovery delay
//   quorum ok|lost|pending          session ok|lost        automation on|off
//   shutdown                                        a delayed shutdown (the cluster's mode 2)
//   expect actions: online A, offline B            (or "none"; exact, in order, since the last)
//   expect observations: node-empty n1             (node-empty and cluster-empty reports, exact)
//   expect replications: A                          (state replication orders, exact, in order)
//   expect reports G: PendingOnline, Online         (G's reports since the last, exact)
//   expect events G: SoftDown>Starting, ...         (G's status events, old>new observed, exact)
//   expect group G Online                           (G's latest report)
//   expect A status/observed = 512                  (a number; "absent" for none)
//   expect G request/desiredMove/token is 1 2 3 4    (the variable's text)
//
// STATE is online, offline, failed, stuck, pending-online, pending-offline, ineligible, unknown.
// Every command also requires that the driver saw no breach of the daemon's contract.
// Threads: the caller's.
#pragma once

#include <string>
#include <vector>

#include "daemon/bridge/deck/deck_driver.h"

namespace zq::deck {

// Runs the script; the result lists every failure as "line N: text" (empty: the scenario held).
// The run stops at the first failure of a command; failed expectations are all listed.
std::vector<std::string> runScenario(DeckDriver& driver, const std::string& script);

}  // namespace zq::deck
