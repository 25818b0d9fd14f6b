// globalresd's NRV.ServiceIP in a simulated domain of two nodes, each node's globalresd inside a
// network namespace of the test's own: a veth pair zqa <-> zqp with zqa carrying 192.0.2.K/24
// (node K), and the node's NRV.NetworkInterface named zqa. The host's interfaces are never
// touched.
#include <sys/stat.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <thread>

#include "globalres/netif_list.h"
#include "globalres/tests/arp_capture.h"
#include "testing/netns_fixture.h"
#include "platform/domain/domain_config.h"
#include "platform/domain/tests/domain_fixture.h"
#include "platform/rmc/rmac.h"
#include "platform/rmf/rm_errors.h"

namespace zq::domain::testing {
namespace {

using zq::globalres::testing::ArpCapture;
using zq::testing::NetNs;

constexpr int kNodes = 2;

struct Entry {
  std::string ip, mask, brd;
  int flags = 0;
};

class ServiceIPDomainTest : public DomainFixture {
 protected:
  void SetUp() override {
    std::string why = zq::testing::netnsSkipReason();
    if (!why.empty()) GTEST_SKIP() << why;
    ::signal(SIGPIPE, SIG_IGN);
    char tmpl[] = "/tmp/zqsipXXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    for (int k = 1; k <= kNodes; ++k) {
      auto ns = std::make_unique<NetNs>("sip" + std::to_string(k) + "_");
      ASSERT_TRUE(ns->ok());
      ASSERT_TRUE(ns->veth("192.0.2." + std::to_string(k) + "/24 brd 192.0.2.255"));
      ns_.push_back(std::move(ns));
    }
    // Each node's resource manager runs in its node's namespace.
    std::string wrap = dir_ + "/in-node-ns.sh";
    std::ofstream(wrap) << "#!/bin/sh\nexec ip netns exec zqsip${ZQ_NODE}_" << ::getpid() << " \"$@\"\n";
    ::chmod(wrap.c_str(), 0755);
    ::setenv("ZQ_DOMAIN", dir_.c_str(), 1);
    ::setenv("ZQ_TIME_SCALE", "50", 1);
    tools_ = std::filesystem::absolute(buildDir() + "/platform/domain/").lexically_normal().string();
    auto path = [](const std::string& p) { return std::filesystem::absolute(buildDir() + p).lexically_normal().string(); };
    // Every node's NRV.NetworkInterface is the namespace's "zqa".
    RunResult c = run(tools_ + "zqdomain create " + dir_ + " --nodes " + std::to_string(kNodes) +
                      " --name c1 --iface zqa --netmask 255.255.255.0 --rm " +
                      quote(path("/globalres/zq_policy_stand_in_rm")) + " --rm " +
                      quote(wrap + " " + path("/globalres/globalresd")));
    ASSERT_EQ(c.rc, 0) << c.out;
    RunResult s = run(tools_ + "zqdomain start " + dir_);
    ASSERT_EQ(s.rc, 0) << s.out;
    for (int k = 1; k <= kNodes; ++k) {
      ASSERT_TRUE(eventually([&] { return rmc(k, "define NRV.ServiceIP IPAddress=192.0.2.99").out.find("0x18006") != std::string::npos; }))
          << rmc(k, "define NRV.ServiceIP IPAddress=192.0.2.99").out;
      ASSERT_TRUE(eventually([&] { return rmc(k, "list NRV.Equivalency").rc == 0; }));
    }
  }
  void TearDown() override {
    DomainFixture::TearDown();
    ns_.clear();
  }

  const NetNs& ns(int node) { return *ns_[node - 1]; }
  std::map<std::string, Entry> interfaces(int node) {
    std::map<std::string, Entry> out;
    ns(node).within([&] {
      NetIfListHolder list;
      list.read();
      for (const NetIfList* e = list.get(); e; e = e->pNext) out[e->pName] = Entry{e->ipaddr, e->netmask, e->brdaddr, e->flags};
    });
    return out;
  }
  std::string errorLog(int node) {
    std::ifstream in(dir_ + "/nodes/" + std::to_string(node) + "/root/var/zq/log/error_log");
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
  std::string fixedOn(int node) { return "NodeIDs={" + std::to_string(nodeIdFor(node)) + "}"; }
  std::string sel(const std::string& name) { return "Name == \"" + name + "\""; }
  // The handle text of the first resource of cls that sel selects (whose text starts with
  // prefix, when given).
  std::string handleOf(int node, const std::string& cls, const std::string& s, const std::string& prefix = "") {
    std::string out = rmc(node, "list " + cls + " -s " + quote(s)).out;
    const std::string key = "Resource Handle = ";
    for (size_t at = out.find(key); at != std::string::npos; at = out.find(key, at + 1)) {
      std::string h = out.substr(at + key.size(), out.find('\n', at) - at - key.size());
      if (h.rfind(prefix, 0) == 0) return h;
    }
    ADD_FAILURE() << cls << " " << s << ": " << out;
    return "";
  }
  // Watches the service IP sel on node until expr holds (the first event is the current state).
  RunResult watchUntil(int node, const std::string& s, const std::string& expr, const std::function<void()>& act) {
    RunResult watched;
    std::thread watcher([&] {
      watched = run("timeout 30 " + tools_ + "zqrmc -n " + std::to_string(node) + " watch NRV.ServiceIP -s " + quote(s) +
                    " -e " + quote(expr) + " --count 2 OpState");
    });
    ::poll(nullptr, 0, 400);
    act();
    watcher.join();
    return watched;
  }

  std::vector<std::unique_ptr<NetNs>> ns_;
};

TEST_F(ServiceIPDomainTest, OnlineAddsAnAnnouncedAliasAndOfflineRemovesOnlyIt) {
  ASSERT_EQ(rmc(2, "define NRV.ServiceIP Name=web IPAddress=192.0.2.50 NetMask=255.255.255.0 " + fixedOn(1)).rc, 0);
  std::string agg = sel("web") + " && ResourceType == 1";
  std::vector<std::vector<unsigned char>> frames;
  RunResult online;
  std::string con = sel("web") + " && ResourceType == 0";
  EXPECT_EQ(watchUntil(1, con, "OpState == 1", [&] {
              ns(1).within([&] {
                ArpCapture capture("zqp");
                online = rmc(2, "online NRV.ServiceIP -s " + quote(agg));
                frames = capture.frames(3, 300);
              });
            }).rc, 0);
  ASSERT_EQ(online.rc, 0) << online.out;
  auto ifs = interfaces(1);
  ASSERT_EQ(ifs.count("zqa:0"), 1u);
  EXPECT_EQ(ifs["zqa:0"].ip, "192.0.2.50");
  EXPECT_EQ(ifs["zqa:0"].mask, "255.255.255.0");
  EXPECT_EQ(ifs["zqa:0"].brd, "192.0.2.255");
  EXPECT_EQ(interfaces(2).count("zqa:0"), 0u);  // only the constituent's node
  ASSERT_EQ(frames.size(), 2u);
  const unsigned char ip[4] = {192, 0, 2, 50};
  EXPECT_EQ(frames[0].size(), 42u);
  EXPECT_EQ(std::memcmp(frames[0].data() + 28, ip, 4), 0);
  EXPECT_EQ(std::memcmp(frames[0].data() + 38, ip, 4), 0);

  EXPECT_NE(errorLog(1).find("assigned address on device"), std::string::npos) << errorLog(1);
  EXPECT_NE(errorLog(1).find("zqa:0 192.0.2.50"), std::string::npos) << errorLog(1);
  // A second online finds the address up and adds nothing.
  ASSERT_EQ(rmc(1, "online NRV.ServiceIP -s " + quote(agg)).rc, 0);
  EXPECT_EQ(interfaces(1).count("zqa:1"), 0u);
  // Undefining while the alias is up is refused.
  RunResult un = rmc(1, "undefine NRV.ServiceIP -s " + quote(agg));
  EXPECT_NE(un.rc, 0);
  EXPECT_NE(un.out.find("2661-024"), std::string::npos) << un.out;
  EXPECT_NE(un.out.find("\"web\""), std::string::npos) << un.out;

  // Offline takes the alias away; the base address and its up flag stay.
  RunResult off;
  EXPECT_EQ(watchUntil(1, con, "OpState == 2", [&] { off = rmc(1, "offline NRV.ServiceIP -s " + quote(agg)); }).rc, 0);
  EXPECT_EQ(off.rc, 0) << off.out;
  ifs = interfaces(1);
  EXPECT_EQ(ifs.count("zqa:0"), 0u);
  EXPECT_EQ(ifs["zqa"].ip, "192.0.2.1");
  EXPECT_TRUE(ifs["zqa"].flags & 0x1);
  EXPECT_NE(errorLog(1).find("removed address"), std::string::npos) << errorLog(1);
  RunResult again = rmc(1, "offline NRV.ServiceIP -s " + quote(agg));  // nothing carries it: completes
  EXPECT_EQ(again.rc, 0) << again.out;
  // A base interface that also carries the address keeps its up flag when the address goes
  // offline: only the alias is taken down.
  ASSERT_EQ(rmc(1, "online NRV.ServiceIP -s " + quote(agg)).rc, 0);
  ASSERT_EQ(interfaces(1).count("zqa:0"), 1u);
  ASSERT_TRUE(ns(1).ip("addr add 192.0.2.50/32 dev zqp"));
  off = rmc(1, "offline NRV.ServiceIP -s " + quote(agg));
  EXPECT_EQ(off.rc, 0) << off.out;
  ifs = interfaces(1);
  EXPECT_EQ(ifs.count("zqa:0"), 0u);
  EXPECT_EQ(ifs["zqp"].ip, "192.0.2.50");
  EXPECT_TRUE(ifs["zqp"].flags & 0x1);
  EXPECT_TRUE(ifs["zqa"].flags & 0x1);
  EXPECT_EQ(rmc(1, "undefine NRV.ServiceIP -s " + quote(agg)).rc, 0);
}

TEST_F(ServiceIPDomainTest, AnOnlineByNameWithANodeBringsTheAddressUpThereOnly) {
  // The selection by name matches the floating address and its constituents on every node.
  ASSERT_EQ(rmc(1, "define NRV.ServiceIP Name=vip IPAddress=192.0.2.70 NetMask=255.255.255.0").rc, 0);
  ASSERT_TRUE(eventually([&] { return attrValues(rmc(2, "list NRV.ServiceIP -s " + quote(sel("vip")) + " Name").out, "Name").size() ==
                                      kNodes + 1; }));
  RunResult on = rmc(2, "online NRV.ServiceIP -s " + quote(sel("vip")) + " --node node1");
  ASSERT_EQ(on.rc, 0) << on.out;
  EXPECT_TRUE(eventually([&] { return interfaces(1).count("zqa:0") == 1; }));
  for (int node = 2; node <= kNodes; ++node) EXPECT_EQ(interfaces(node).count("zqa:0"), 0u) << node;
  RunResult off = rmc(2, "offline NRV.ServiceIP -s " + quote(sel("vip")) + " --node node1");
  ASSERT_EQ(off.rc, 0) << off.out;
  EXPECT_TRUE(eventually([&] { return interfaces(1).count("zqa:0") == 0; }));
  // Undefined by name: the constituents go with the aggregate, without errors.
  RunResult un = rmc(2, "undefine NRV.ServiceIP -s " + quote(sel("vip")));
  EXPECT_EQ(un.rc, 0) << un.out;
  EXPECT_EQ(un.out.find("zqrmc:"), std::string::npos) << un.out;
}

TEST_F(ServiceIPDomainTest, InterfaceGoingDownTakesTheAddressOffline) {
  ASSERT_EQ(rmc(1, "define NRV.ServiceIP Name=db IPAddress=192.0.2.60 ResourceType=0 " + fixedOn(2)).rc, 0);
  std::string s = sel("db");
  EXPECT_EQ(watchUntil(2, s, "OpState == 1", [&] { EXPECT_EQ(rmc(2, "online NRV.ServiceIP -s " + quote(s)).rc, 0); }).rc, 0);
  // Without its own mask the alias takes the interface's.
  EXPECT_EQ(interfaces(2)["zqa:0"].mask, "255.255.255.0");
  // The periodic check sees the interface down, takes the alias off and reports Offline.
  EXPECT_EQ(watchUntil(2, s, "OpState == 2", [&] { ASSERT_TRUE(ns(2).ip("link set zqa down")); }).rc, 0);
  EXPECT_TRUE(eventually([&] { return interfaces(2).count("zqa:0") == 0; }));
  EXPECT_EQ(interfaces(2)["zqa"].ip, "192.0.2.2");
  // With the subnet's device down, online fails with 2661-014.
  RunResult r = rmc(2, "online NRV.ServiceIP -s " + quote(s));
  EXPECT_NE(r.rc, 0);
  EXPECT_NE(r.out.find("2661-014"), std::string::npos) << r.out;
}

TEST_F(ServiceIPDomainTest, DefinitionsAreChecked) {
  struct Case {
    std::string args;
    const char* message;
  } cases[] = {
      {"Name=b1 IPAddress=192.0.2.1", "2661-023"},  // node 1's base address
      {"Name=b2 IPAddress=192.0.2.2 " + fixedOn(1), "2661-023"},  // node 2's, whichever node owns it
      {"Name=b3 IPAddress=192.0.2.300", "2661-013"},
      {"Name=b4 IPAddress=192.0.2.70 NetMask=255.255.x", "2661-012"},
      {"Name=b5 IPAddress=192.0.2.70 ProtectionMode=2", "2661-020"},
  };
  for (const Case& c : cases) {
    RunResult d = rmc(2, "define NRV.ServiceIP " + c.args);
    EXPECT_NE(d.rc, 0) << c.args;
    EXPECT_NE(d.out.find(c.message), std::string::npos) << c.args << ": " << d.out;
  }
  EXPECT_EQ(rmc(1, "list NRV.ServiceIP Name").out.find("Name = b"), std::string::npos);
  // An address outside every node's subnets has no device: 2661-014.
  ASSERT_EQ(rmc(1, "define NRV.ServiceIP Name=far IPAddress=203.0.113.5 " + fixedOn(1)).rc, 0);
  RunResult r = rmc(1, "online NRV.ServiceIP -s " + quote(sel("far") + " && ResourceType == 1"));
  EXPECT_NE(r.rc, 0);
  EXPECT_NE(r.out.find("2661-014"), std::string::npos) << r.out;
  EXPECT_NE(errorLog(1).find("failed to set address on device"), std::string::npos) << errorLog(1);
  EXPECT_NE(errorLog(1).find("none 203.0.113.5"), std::string::npos) << errorLog(1);
}

TEST_F(ServiceIPDomainTest, SupportingInterfaceComesFromTheEquivalency) {
  // 203.0.113.0/24 is in no node's subnet: only a supporting interface lets it online.
  ASSERT_EQ(rmc(1, "define NRV.ServiceIP Name=ext IPAddress=203.0.113.5 NetMask=255.255.255.0 " + fixedOn(1)).rc, 0);
  std::string agg = sel("ext") + " && ResourceType == 1";
  std::string nic = handleOf(1, "NRV.NetworkInterface", "Name == \"zqa\"", "0x4001 ");  // node 1's
  ASSERT_FALSE(nic.empty());
  ASSERT_EQ(rmc(1, "define NRV.Equivalency Name=nics MemberClass=NRV.NetworkInterface " +
                       quote("Membership={\"" + nic + "\"}")).rc, 0);
  std::string equ = handleOf(1, "NRV.Equivalency", sel("nics"));
  std::string sip = handleOf(1, "NRV.ServiceIP", agg);
  ASSERT_EQ(rmc(1, "define NRV.ManagedRelationship Name=r1 " + quote("Source=" + sip) + " " +
                       quote("Target={\"" + equ + "\"}") + " Relationship=7").rc, 0);
  RunResult r = rmc(1, "online NRV.ServiceIP -s " + quote(agg));
  ASSERT_EQ(r.rc, 0) << r.out;
  auto ifs = interfaces(1);
  ASSERT_EQ(ifs.count("zqa:0"), 1u);
  EXPECT_EQ(ifs["zqa:0"].ip, "203.0.113.5");
  EXPECT_EQ(ifs["zqa:0"].brd, "203.0.113.255");
}

TEST_F(ServiceIPDomainTest, ChangesWhileOnlineAndTheCoordinationCheck) {
  ASSERT_EQ(rmc(1, "define NRV.ServiceIP Name=app IPAddress=192.0.2.80 NetMask=255.255.255.0 " + fixedOn(1)).rc, 0);
  std::string agg = sel("app") + " && ResourceType == 1";
  ASSERT_EQ(rmc(1, "online NRV.ServiceIP -s " + quote(agg)).rc, 0);
  // A new mask, then a new address, go onto the same alias.
  RunResult r = rmc(2, "set NRV.ServiceIP -s " + quote(agg) + " NetMask=255.255.255.128");
  ASSERT_EQ(r.rc, 0) << r.out;
  EXPECT_TRUE(eventually([&] { return interfaces(1)["zqa:0"].mask == "255.255.255.128"; }));
  EXPECT_EQ(interfaces(1)["zqa:0"].brd, "192.0.2.127");
  r = rmc(2, "set NRV.ServiceIP -s " + quote(agg) + " IPAddress=192.0.2.81");
  ASSERT_EQ(r.rc, 0) << r.out;
  EXPECT_TRUE(eventually([&] { return interfaces(1)["zqa:0"].ip == "192.0.2.81"; }));
  EXPECT_EQ(interfaces(1).size(), 3u);  // lo, zqa, zqa:0: the old address is gone
  // A node's base address is refused as a new address too.
  r = rmc(2, "set NRV.ServiceIP -s " + quote(agg) + " IPAddress=192.0.2.1");
  EXPECT_NE(r.rc, 0);
  EXPECT_NE(r.out.find("2661-023"), std::string::npos) << r.out;

  // The coordination check refuses on the node where the address is up, passes elsewhere.
  RunResult busy = rmc(1, "class-action NRV.ServiceIP configCoordinationAll Opeation=0 DomainName=d");
  EXPECT_NE(busy.out.find("2661-025"), std::string::npos) << busy.out;
  RunResult there = rmc(2, "class-action NRV.ServiceIP configCoordinationAll Opeation=0 DomainName=d");
  EXPECT_NE(there.out.find("Output = {1}"), std::string::npos) << there.out;
  RunResult other = rmc(1, "class-action NRV.ServiceIP configCoordinationAll Opeation=1 DomainName=d NodeName=n NodeId=" +
                               std::to_string(nodeIdFor(2)));
  EXPECT_NE(other.out.find("Output = {1}"), std::string::npos) << other.out;
  RunResult bad = rmc(1, "class-action NRV.ServiceIP configCoordinationAll Opeation=3 DomainName=d");
  EXPECT_NE(bad.out.find("2661-026"), std::string::npos) << bad.out;

  // Undefine option 1 skips the online check.
  std::string text = handleOf(1, "NRV.ServiceIP", agg);
  unsigned v[6] = {};
  ASSERT_EQ(std::sscanf(text.c_str(), "%x %x %x %x %x %x", &v[0], &v[1], &v[2], &v[3], &v[4], &v[5]), 6) << text;
  zq_resource_handle_t h{};
  h.header[0] = static_cast<uint16_t>(v[0]);
  h.header[1] = static_cast<uint16_t>(v[1]);
  for (int k = 0; k < 4; ++k) h.word[k] = v[k + 2];
  ::setenv("ZQ_NODE", "1", 1);
  RMACSessionV1 session(RMAC_TRACE_LEVEL_NONE, nullptr, 0, MC_SESSION_OPTS_NONE);
  ::unsetenv("ZQ_NODE");
  ASSERT_TRUE(session.isOpen()) << session.openError();
  zq_structured_data_t* options = qopl_rmf::RMMakeSdImm(1, ZQ_UINT32, 1u);
  RMACUndefineResourceRequestV1 undef(&h, 1, options);
  RMACResponseBaseV1 rsp;
  EXPECT_EQ(session.submitRequest(&undef, &rsp), 0);
  zq_value_t ov;
  ov.ptr_sd = options;
  zq_free_value(ZQ_SD_PTR, ov);
  EXPECT_TRUE(eventually([&] { return rmc(1, "list NRV.ServiceIP Name").out.find("Name = app") == std::string::npos; }))
      << rmc(1, "list NRV.ServiceIP Name").out;
}

}  // namespace
}  // namespace zq::domain::testing
