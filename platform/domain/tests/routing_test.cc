// The node a request for a resource held on several nodes goes to: the requester's own, else one
// that can serve it now; a node just taken down that is still listed is passed over.
#include <gtest/gtest.h>

#include <set>

#include "platform/domain/domain_server.h"

namespace {

TEST(ServingNode, TheRequesterOrElseAUsableNodeServes) {
  struct Case {
    const char* name;
    uint32_t preferred;
    std::set<uint32_t> serving, usable;
    uint32_t expected;
  } cases[] = {
      {"held by no node: the requester", 3, {}, {1, 2, 3}, 3},
      {"held by the requester", 2, {1, 2}, {1, 2, 3}, 2},
      {"held by the requester, down", 2, {1, 2}, {1}, 2},
      {"the first listed is down", 3, {1, 2}, {2, 3}, 2},
      {"the first listed is up", 3, {1, 2}, {1, 2, 3}, 1},
      {"none usable: the first", 3, {1, 2}, {3}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(zq::domain::servingNode(c.preferred, c.serving, [&](uint32_t n) { return c.usable.count(n) != 0; }),
              c.expected);
  }
}

}  // namespace
