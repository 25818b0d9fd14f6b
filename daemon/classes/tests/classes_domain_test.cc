// The resource classes of recoveryd in a simulated domain of three nodes (real processes): what
// every node answers itself, and what goes to the master.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include <string>
#include <vector>

#include "daemon/tests/group_status.h"
#include "daemon/tests/logic_deck_install.h"
#include "platform/domain/tests/domain_fixture.h"
#include "platform/rmc/c_values.h"
#include "platform/rmc/domain_link.h"
#include "platform/rmc/protocol.h"

namespace {

using zq::domain::testing::eventually;
using zq::domain::testing::run;

class ClassesDomain : public zq::domain::testing::DomainFixture {
 protected:
  // Node names that resolve to the nodes' addresses, so that a daemon can reach another's RMC.
  void startWithRecoveryd(int nodes) {
    ASSERT_NO_FATAL_FAILURE(prepareFolder());
    std::string names;
    for (int n = 1; n <= nodes; ++n) names += (n > 1 ? "," : "") + std::string("127.0.0.") + std::to_string(n);
    auto c = run(tools_ + "zqdomain create " + dir_ + " --nodes " + std::to_string(nodes) + " --name c1 --node-names " +
                 names + " --rm " + zq::domain::testing::quote(built("daemon/recoveryd")));
    ASSERT_EQ(c.rc, 0) << c.out;
    zq::daemon::testing::installLogicDeck(dir_, nodes);
    ASSERT_NO_FATAL_FAILURE(startCreated());
  }
  // The handles of the resources of a class as a client of node lists them.
  std::vector<std::string> handles(int node, const std::string& cls) {
    return attrValues(rmc(node, "list " + cls + " ResourceHandle").out, "ResourceHandle");
  }
};

// The answers of node's class control point to a validation of handles: one error number each.
std::vector<uint32_t> validate(const std::string& dir, int node, const std::string& handleText) {
  zq::wire::DomainLink link;
  zq::wire::Hello hello;
  hello.role = zq::wire::ROLE_TOOL;
  hello.node = static_cast<uint32_t>(node);
  hello.pid = static_cast<uint32_t>(::getpid());
  hello.program = "classes_domain_test";
  zq::wire::HelloAck ack;
  std::string error;
  if (!link.open(dir, zq::wire::FAMILY_RMC, hello, &ack, &error)) return {0xFFFFFFFF};
  zq::wire::Request q;
  q.kind = zq::wire::RQ_VALIDATE;
  zq_resource_handle_t h{};
  unsigned v[6] = {};
  if (std::sscanf(handleText.c_str(), "%x %x %x %x %x %x", &v[0], &v[1], &v[2], &v[3], &v[4], &v[5]) != 6) return {};
  h.header[0] = static_cast<uint16_t>(v[0]);
  h.header[1] = static_cast<uint16_t>(v[1]);
  for (int k = 0; k < 4; ++k) h.word[k] = v[k + 2];
  q.handles.push_back(zq::wire::toWire(h));
  zq::wire::Frame reply;
  zq::wire::Response r;
  if (!link.call(zq::wire::FAMILY_RMC, zq::wire::MSG_REQUEST, 1, zq::wire::encode(q), &reply) ||
      !zq::wire::decode(reply.body, &r)) {
    return {0xFFFFFFFE};
  }
  std::vector<uint32_t> out;
  for (const auto& rec : r.records) out.push_back(rec.errnum);
  return out;
}

TEST_F(ClassesDomain, CreatePeerRcpIsRefusedOutsideAReplacement) {
  startWithRecoveryd(3);
  for (int node = 1; node <= 3; ++node) {
    SCOPED_TRACE(node);
    for (const char* cls : {"NRV.ManagedResource", "NRV.Equivalency", "NRV.ResourceGroup", "NRV.ManagedRelationship"}) {
      auto r = rmc(node, std::string("class-action ") + cls +
                             " CreatePeerRcp RepCfgRH=\"0x0001 0x0002 0x00000000 0x00000077 0x00000000 0x00000001\"");
      EXPECT_EQ(r.rc, 1) << r.out;
      EXPECT_NE(r.out.find("2621-304 Invalid action, Tavelun is not in ReplaceConfig mode."), std::string::npos)
          << r.out;
      EXPECT_TRUE(handles(node, cls).empty());
    }
  }
}

TEST_F(ClassesDomain, AGroupDefinedAnywhereIsKnownEverywhere) {
  startWithRecoveryd(3);
  // Defined on a node that is not the master: sent on to the master, which answers with the new
  // handle.
  ASSERT_TRUE(eventually([&] { return zq::daemon::testing::groupFormed(domain("status " + dir_).out, {1, 2, 3}); },
                         60000))
      << domain("status " + dir_).out;
  const std::string master =
      zq::daemon::testing::statusMaster(zq::daemon::testing::recoverydStatus(domain("status " + dir_).out, 1));
  const int other = master == "2" ? 1 : 2;
  std::string define;
  ASSERT_TRUE(eventually([&] {
    auto r = rmc(other, "define NRV.ResourceGroup Name=web Priority=10");
    define = r.out;
    return r.rc == 0;
  }, 60000)) << define;
  std::vector<std::string> listed;
  ASSERT_TRUE(eventually([&] { return !(listed = handles(3, "NRV.ResourceGroup")).empty(); })) << listed.size();
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_NE(define.find(listed[0]), std::string::npos) << define;
  for (int node = 1; node <= 3; ++node) {
    SCOPED_TRACE(node);
    EXPECT_EQ(validate(dir_, node, listed[0]), std::vector<uint32_t>{0});
    EXPECT_EQ(attrValues(rmc(node, "list NRV.ResourceGroup Name Priority NominalState").out, "Name"),
              std::vector<std::string>{"web"});
  }
  // ConfigChanged of the group watched on node 3; NominalState changed on node 2.
  std::string watch = watchInBackground(3, "NRV.ResourceGroup", "Name == \"web\"", "ConfigChanged == 1", 2,
                                        "ConfigChanged NominalState");
  auto set = rmc(2, "set NRV.ResourceGroup -s 'Name == \"web\"' NominalState=0");
  EXPECT_EQ(set.rc, 0) << set.out;
  for (int node = 1; node <= 3; ++node) {
    SCOPED_TRACE(node);
    EXPECT_TRUE(eventually([&] {
      return attrValues(rmc(node, "list NRV.ResourceGroup NominalState").out, "NominalState") ==
             std::vector<std::string>{"0"};
    }));
  }
  EXPECT_TRUE(eventually([&] {
    std::vector<std::string> pulses = attrValues(slurp(watch), "ConfigChanged");
    return std::find(pulses.begin(), pulses.end(), "1") != pulses.end();
  })) << slurp(watch);
  stopWatch(watch);
}

}  // namespace
