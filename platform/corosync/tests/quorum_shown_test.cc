// The quorum and the other hosts' nodes a node shows: a loss at once, a gain or a return only once
// its group services have reached the membership that brought it.
#include <gtest/gtest.h>

#include "platform/corosync/cluster_state.h"

namespace zq::corosync {
namespace {

TEST(ShownQuorum, ALossShowsAtOnceAGainWaitsForGroupServices) {
  struct Case {
    const char* name;
    int shown;
    bool quorate, reached;
    int expected;
  };
  const Case cases[] = {
      {"lost, group services behind", 0, false, false, 2},
      {"lost, group services there", 0, false, true, 2},
      {"not known yet, not quorate", -1, false, false, 2},
      {"kept while a change waits in group services", 0, true, false, 0},
      {"gained, a merge still held in group services", 2, true, false, 2},
      {"gained, group services there", 2, true, true, 0},
      {"at the start, group services not there yet", -1, true, false, -1},
      {"at the start, group services there", -1, true, true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(shownQuorum(c.shown, c.quorate, c.reached), c.expected);
  }
}

// Two halves of a cut that meet again: the host that comes back links at once, while the
// departure of its programs' old daemons still waits in group services here. Its node shows up
// only once that departure and the merge have passed.
TEST(ShownNodeUp, ALossShowsAtOnceAReturnWaitsForGroupServices) {
  struct Case {
    const char* name;
    bool shown, member, linked, reached;
    bool expected;
  };
  const Case cases[] = {
      {"its host left the membership", true, false, true, false, false},
      {"its node process unlinked", true, true, false, true, false},
      {"kept while another change waits in group services", true, true, true, false, true},
      {"back, its departure still held in group services", false, true, true, false, false},
      {"back, group services there", false, true, true, true, true},
      {"linked, its host not yet in the membership", false, false, true, true, false},
      {"in the membership, its node process not linked yet", false, true, false, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(shownNodeUp(c.shown, c.member, c.linked, c.reached), c.expected);
  }
}

}  // namespace
}  // namespace zq::corosync
