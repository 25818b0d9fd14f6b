// The alias operations, the interface list and the announcement on real interfaces, inside a
// network namespace of the test's own (veth pair zqa <-> zqp, zqa carrying 192.0.2.1/24).
#include <gtest/gtest.h>

#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <cstring>
#include <map>
#include <string>

#include "globalres/ip_alias.h"
#include "globalres/netif_list.h"
#include "globalres/tests/arp_capture.h"
#include "testing/netns_fixture.h"
#include "platform/cu/exception.h"

namespace zq::globalres::testing {
namespace {

using ::zq::testing::NetNs;
using ::zq::testing::netnsSkipReason;

struct Entry {
  std::string ip, mask, brd;
  int flags = 0;
  int alias = 0;
};

// The interface list by name ("name/address" for names that carry several addresses).
std::map<std::string, Entry> readList() {
  NetIfListHolder list;
  list.read();
  std::map<std::string, Entry> out;
  for (const NetIfList* e = list.get(); e; e = e->pNext) {
    std::string key = e->pName;
    if (out.count(key)) key += std::string("/") + e->ipaddr;
    out[key] = Entry{e->ipaddr, e->netmask, e->brdaddr, e->flags, e->alias};
  }
  return out;
}

class ServiceIPNetnsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why = netnsSkipReason();
    if (!why.empty()) GTEST_SKIP() << why;
    ns_ = std::make_unique<NetNs>("sipa");
    ASSERT_TRUE(ns_->ok());
    ASSERT_TRUE(ns_->veth("192.0.2.1/24 brd 192.0.2.255"));
  }
  std::unique_ptr<NetNs> ns_;
};

TEST_F(ServiceIPNetnsTest, AddAnnouncesAndDelRemovesOnlyThatAlias) {
  ns_->within([] {
    ArpCapture capture("zqp");
    ha_ip_alias::add4("zqa:0", "192.0.2.10", "255.255.255.0", "");
    auto frames = capture.frames(3, 300);
    // Exactly two identical requests announcing 192.0.2.10 from zqa's hardware address.
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[0], frames[1]);
    ASSERT_EQ(frames[0].size(), 42u);
    const unsigned char* f = frames[0].data();
    struct ifreq ifr{};
    std::strcpy(ifr.ifr_name, "zqa");
    int s = ::socket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_EQ(::ioctl(s, SIOCGIFHWADDR, &ifr), 0);
    ::close(s);
    EXPECT_EQ(std::memcmp(f + 6, ifr.ifr_hwaddr.sa_data, 6), 0);
    EXPECT_EQ(std::memcmp(f + 22, ifr.ifr_hwaddr.sa_data, 6), 0);
    EXPECT_EQ(f[20] * 256 + f[21], 1);
    const unsigned char ip[4] = {192, 0, 2, 10};
    EXPECT_EQ(std::memcmp(f + 28, ip, 4), 0);
    EXPECT_EQ(std::memcmp(f + 38, ip, 4), 0);

    ha_ip_alias::add4("zqa:1", "192.0.2.11", "255.255.255.0", "192.0.2.127");
    auto list = readList();
    ASSERT_TRUE(list.count("zqa:0") && list.count("zqa:1") && list.count("zqa"));
    EXPECT_EQ(list["zqa:0"].ip, "192.0.2.10");
    EXPECT_EQ(list["zqa:0"].mask, "255.255.255.0");
    EXPECT_EQ(list["zqa:0"].brd, "192.0.2.255");  // derived from address and mask
    EXPECT_EQ(list["zqa:0"].alias, 1);
    EXPECT_TRUE(list["zqa:0"].flags & IFF_UP);
    EXPECT_EQ(list["zqa:1"].brd, "192.0.2.127");  // given: used as it stands

    ha_ip_alias::del4("zqa:0", "192.0.2.10");
    list = readList();
    EXPECT_EQ(list.count("zqa:0"), 0u);
    EXPECT_EQ(list["zqa:1"].ip, "192.0.2.11");
    EXPECT_EQ(list["zqa"].ip, "192.0.2.1");
    EXPECT_TRUE(list["zqa"].flags & IFF_UP);
    EXPECT_EQ(list["zqa"].alias, 0);
  });
}

TEST_F(ServiceIPNetnsTest, RefusalsChangeNothing) {
  ns_->within([] {
    auto before = readList();
    struct {
      const char *name, *ip, *mask, *brd;
    } bad[] = {{"zqa:0", "2001:db8::1", "255.255.255.0", ""},
               {"zqa:0", "192.0.2.10", "255.255.x", ""},
               {"zqa:0", "192.0.2.10", "255.255.255.0", "nope"},
               {"zqabcdefghijklm:0", "192.0.2.10", "255.255.255.0", ""},  // longer than the name limit
               {"zqnone:0", "192.0.2.10", "255.255.255.0", ""}};
    for (const auto& b : bad) {
      EXPECT_THROW(ha_ip_alias::add4(b.name, b.ip, b.mask, b.brd), qopl_base::CErrorException) << b.name << " " << b.ip;
    }
    auto after = readList();
    EXPECT_EQ(after.size(), before.size());
  });
  // An interface that is already down is written the same flags again.
  ASSERT_TRUE(ns_->ip("link set zqp down"));
  ns_->within([] {
    EXPECT_NO_THROW(ha_ip_alias::del4("zqp", ""));
    EXPECT_THROW(ha_ip_alias::del4("zqnone", ""), qopl_base::CErrorException);
  });
}

TEST_F(ServiceIPNetnsTest, LongListIsReadWhole) {
  // More addresses than the first buffer holds: every record is read with the system's record
  // size and the length the system reports.
  std::string batch;
  for (int k = 0; k < 150; ++k)
    batch += "addr add 198.51.100." + std::to_string(k + 1) + "/32 dev zqp label zqp:" + std::to_string(k) + "\n";
  FILE* p = ::popen(("ip -n " + ns_->name() + " -batch - >/dev/null 2>&1").c_str(), "w");
  ASSERT_NE(p, nullptr);
  std::fputs(batch.c_str(), p);
  ASSERT_EQ(::pclose(p), 0);
  ns_->within([] {
    auto list = readList();
    for (int k = 0; k < 150; ++k) {
      std::string name = "zqp:" + std::to_string(k);
      ASSERT_EQ(list.count(name), 1u) << name;
      EXPECT_EQ(list[name].ip, "198.51.100." + std::to_string(k + 1));
      EXPECT_EQ(list[name].mask, "255.255.255.255");
    }
    EXPECT_EQ(list["zqa"].ip, "192.0.2.1");
    EXPECT_EQ(list["lo"].ip, "127.0.0.1");
    EXPECT_EQ(list.size(), 152u);
  });
}

}  // namespace
}  // namespace zq::globalres::testing
