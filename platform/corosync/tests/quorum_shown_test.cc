// The quorum a node shows: a loss at once, a gain only once its group services have reached the
// membership that brought it.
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

}  // namespace
}  // namespace zq::corosync
