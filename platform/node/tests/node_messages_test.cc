// The encoding of the calls between node processes: whether a call was made for a client travels
// with it, and a frame of a sender that does not say it (it ends after the request) stays readable.
#include <gtest/gtest.h>

#include <string>

#include "platform/node/node_messages.h"
#include "platform/rmc/wire.h"

namespace zq::node {
namespace {

NodeCall sampleCall(bool forClient) {
  NodeCall m;
  m.node = 3;
  m.classId = 0x3d;
  m.req.kind = wire::RQ_QUERY_P;
  m.req.className = "ZQ.Sample";
  m.req.names = {"Name", "OpState"};
  m.req.timeout = 7;
  m.forClient = forClient;
  return m;
}

// A call's frame as a sender wrote it before calls said whether they were made for a client.
std::string withoutFlags(const NodeCall& m) {
  wire::Writer w;
  w.u32(m.node);
  w.u16(m.classId);
  w.str(wire::encode(m.req));
  return w.take();
}

TEST(NodeMessages, ACallSaysWhetherItWasMadeForAClientAndOneThatDoesNotIsNot) {
  struct Case {
    const char* what;
    std::string frame;
    bool decodes, forClient;
  } cases[] = {
      {"for a client", encode(sampleCall(true)), true, true},
      {"not for a client", encode(sampleCall(false)), true, false},
      {"of a sender that does not say", withoutFlags(sampleCall(true)), true, false},
      {"flags of a later sender", withoutFlags(sampleCall(false)) + std::string(1, '\x03'), true, true},
      {"a byte after the flags", encode(sampleCall(true)) + std::string(1, '\0'), false, false},
      {"cut in its request", withoutFlags(sampleCall(true)).substr(0, 12), false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    NodeCall m;
    ASSERT_EQ(decode(c.frame, &m), c.decodes);
    if (!c.decodes) continue;
    EXPECT_EQ(m.forClient, c.forClient);
    EXPECT_EQ(m.node, 3u);
    EXPECT_EQ(m.classId, 0x3d);
    EXPECT_EQ(m.req.kind, wire::RQ_QUERY_P);
    EXPECT_EQ(m.req.className, "ZQ.Sample");
    EXPECT_EQ(m.req.names, (std::vector<std::string>{"Name", "OpState"}));
    EXPECT_EQ(m.req.timeout, 7u);
  }
}

}  // namespace
}  // namespace zq::node
