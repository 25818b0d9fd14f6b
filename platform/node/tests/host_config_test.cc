// A host's configuration: what host.conf accepts and refuses, and the views made from it.
#include "platform/domain/host_config.h"

#include <gtest/gtest.h>

namespace zq::domain {
namespace {

// Shared by two tests. Host 1 leaves its port out and host 2 gives 7200, so one text covers both
// the default and an explicit port; the corosync test also relies on there being exactly two
// hosts.
const char* kGood =
    "# a comment\n"
    "cluster c1\n"
    "node 2\n"
    "host 1 n1 10.0.0.1\n"
    "host 2 n2 10.0.0.2 7200\n"
    "key /etc/zq/other.key\n"
    "rm /usr/bin/testresd -x\n"
    "corosync\n";

TEST(HostConfig, ParsesWhatItWritesAndGivesTheNodesView) {
  HostConfig c;
  std::string error;
  ASSERT_TRUE(c.parse(kGood, &error)) << error;
  // Set before domainView() is called, as the view's paths start with it: "/r" gives
  // "/r/var/zq/node".
  c.root = "/r";
  EXPECT_EQ(c.node, 2u);
  ASSERT_EQ(c.hosts.size(), 2u);
  EXPECT_EQ(c.hosts[0].port, HostConfig::kDefaultPort);
  EXPECT_EQ(c.hosts[1].port, 7200);
  EXPECT_EQ(c.key(), "/etc/zq/other.key");
  ASSERT_EQ(c.programs.size(), 1u);
  EXPECT_EQ(c.programs[0], "/usr/bin/testresd -x");
  EXPECT_TRUE(c.corosync);
  HostConfig again;
  ASSERT_TRUE(again.parse(c.text(), &error)) << error;
  // Text is compared with text, not with kGood, so the input's comment line and spacing need not
  // survive the round trip.
  EXPECT_EQ(again.text(), c.text());

  DomainConfig view = c.domainView();
  EXPECT_EQ(view.dir, "/r/var/zq/node");
  EXPECT_EQ(view.nodeRoot(2), "/r");
  ASSERT_EQ(view.nodes.size(), 2u);
  EXPECT_FALSE(view.node(1)->up);  // until its link is
  EXPECT_TRUE(view.node(2)->up);
  // Node 2 is the configuration's own node, the only one of the two this view supervises.
  EXPECT_TRUE(view.supervises(2));
  EXPECT_FALSE(view.supervises(1));
  EXPECT_EQ(view.node(1)->id, nodeIdFor(1));
}

TEST(HostConfig, RefusesMalformedFiles) {
  struct Case {
    const char* text;
    const char* says;
  } cases[] = {
      {"cluster c1\nnode 1\n", "no hosts"},
      {"cluster c1\nhost 1 a 1.2.3.4\n", "no node number"},
      {"cluster c1\nnode 3\nhost 1 a 1.2.3.4\n", "node 3 is not among the hosts"},
      {"cluster c1\nnode 1\nhost 1 a 1.2.3.4\nhost 1 b 1.2.3.5\n", "host 1 twice"},
      {"cluster c1\nnode 1\nhost 0 a 1.2.3.4\n", "line 3"},
      {"cluster c1\nnode 1\nhost 1 a 1.2.3.4 70000\n", "line 3"},
      {"cluster c1\nnode 1\nhost 1 a 1.2.3.4 80 extra\n", "line 3"},
      {"cluster c1\nnode 1\nhost 1 a/b 1.2.3.4\n", "line 3"},
      {"cluster c1\nnode 1x\nhost 1 a 1.2.3.4\n", "bad node number"},
      {"cluster c/1\nnode 1\nhost 1 a 1.2.3.4\n", "bad cluster name"},
      {"cluster c1\nnode 1\nhost 1 a 1.2.3.4\nrm\n", "rm needs a value"},
      {"cluster c1\nnode 1\nhost 1 a 1.2.3.4\ncorosync yes\n", "corosync takes no value"},
      {"cluster c1\nnode 1\nhost 1 a 1.2.3.4\nbogus 1\n", "unknown item \"bogus\""},
  };
  for (const Case& k : cases) {
    HostConfig c;
    // New for each case, so an earlier case's message cannot satisfy the search.
    std::string error;
    EXPECT_FALSE(c.parse(k.text, &error)) << k.text;
    EXPECT_NE(error.find(k.says), std::string::npos) << k.text << ": " << error;
  }
}

TEST(HostConfig, CorosyncConfigurationNamesEveryHostAndTwoNodesOnlyForTwo) {
  HostConfig c;
  std::string error;
  ASSERT_TRUE(c.parse(kGood, &error)) << error;
  std::string two = corosyncConf(c);
  EXPECT_NE(two.find("cluster_name: c1"), std::string::npos) << two;
  // The newline and indent in the pattern tie the address to node 1's own entry; an address
  // elsewhere in the text would not match.
  EXPECT_NE(two.find("nodeid: 1\n    ring0_addr: 10.0.0.1"), std::string::npos) << two;
  EXPECT_NE(two.find("keyfile: /etc/zq/other.key"), std::string::npos) << two;
  EXPECT_NE(two.find("two_node: 1"), std::string::npos) << two;
  c.hosts.push_back({3, "n3", "10.0.0.3", 7150});
  // Searched without a value, so even "two_node: 0" would fail with three hosts.
  EXPECT_EQ(corosyncConf(c).find("two_node"), std::string::npos);
}

}  // namespace
}  // namespace zq::domain
