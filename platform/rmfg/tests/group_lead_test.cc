// Which node's registry a class group follows when nodes that were cut apart are in step again.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/rmfg/rm_gbl.h"

namespace qopl_rmf2v {
namespace {

TEST(GroupLead, TheSideWithMoreNodesInStepLeadsAndWithinItTheLowestNodeAtItsHighestVersion) {
  struct Case {
    const char* what;
    std::vector<RMGroupNode> inStep;
    uint32_t leader;
    std::vector<uint32_t> members;
  } cases[] = {
      {"none in step", {}, 0, {}},
      {"one group, one version", {{1, 7, 10}, {2, 7, 10}, {3, 7, 10}}, 1, {1, 2, 3}},
      // Node 1 started again while cut off and founded a group of its own; 2 and 3 changed theirs.
      {"a lone founder does not overwrite the others", {{1, 5, 99}, {2, 6, 10}, {3, 6, 10}}, 2, {2, 3}},
      // Node 1 stayed in step while cut off; 2 and 3 committed changes meanwhile.
      {"an older version of the same group follows", {{1, 5, 10}, {2, 6, 10}, {3, 6, 10}}, 2, {1, 2, 3}},
      {"two founded apart, one each: the higher version", {{1, 3, 20}, {2, 4, 10}}, 2, {2}},
      {"two founded apart at one version: the lowest node", {{3, 4, 10}, {1, 4, 20}}, 1, {1}},
      {"five cut 2/3", {{1, 8, 10}, {3, 8, 10}, {2, 9, 10}, {4, 9, 10}, {5, 9, 10}}, 2, {1, 2, 3, 4, 5}},
      {"five cut 2/3, the two founded anew", {{1, 8, 30}, {3, 8, 30}, {2, 9, 10}, {4, 9, 10}, {5, 9, 10}}, 2, {2, 4, 5}},
  };
  for (const Case& c : cases) {
    const RMGroupLead lead = rmGroupLead(c.inStep);
    EXPECT_EQ(lead.node, c.leader) << c.what;
    EXPECT_EQ(lead.members, c.members) << c.what;
  }
}

}  // namespace
}  // namespace qopl_rmf2v
