// The service IP class's address helpers, value checks and the choice of device, alias number
// and netmask, on interface lists built by hand.
#include "globalres/serviceip_class.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <cstring>
#include <string>
#include <vector>

#include "globalres/ip_alias.h"
#include "globalres/sontor_messages.h"

namespace {

// An interface list built from rows; freed with the object.
class List {
 public:
  struct Row {
    std::string name, addr, mask;
    int flags = 0x3;  // up, broadcast
  };
  explicit List(const std::vector<Row>& rows) {
    // Rows are given in list order: insert from the back.
    for (auto it = rows.rbegin(); it != rows.rend(); ++it) add(*it);
  }
  ~List() { freeNetIfList(head_); }
  void add(const Row& r) {
    NetIfList* e = newNetIfBlock(r.name.c_str(), AF_INET);
    std::strcpy(e->ipaddr, r.addr.c_str());
    std::strcpy(e->netmask, r.mask.c_str());
    e->flags = r.flags;
    e->pNext = head_;
    head_ = e;
  }
  const NetIfList* get() const { return head_; }

 private:
  NetIfList* head_ = nullptr;
};

TEST(ServiceIPAddress, NormaliseValidateAndSubnet) {
  EXPECT_EQ(normaliseAddress("192.0.2.7"), "192.0.2.7");
  EXPECT_EQ(normaliseAddress("0xc0.0.2.7"), "192.0.2.7");  // the permissive parser
  EXPECT_EQ(normaliseAddress("3221225991"), "192.0.2.7");
  EXPECT_EQ(normaliseAddress("not an address"), "0.0.0.0");
  EXPECT_EQ(normaliseAddress("2001:db8::1"), "2001:db8::1");
  struct {
    const char* text;
    int ok;
  } valid[] = {{"192.0.2.1", 1}, {"10.1", 1}, {"2001:db8::5", 1}, {"", 0}, {"192.0.2.", 0}, {"2001:db8:::1", 0},
               {"300.1.1.1", 0}, {"fe80::1%eth0", 0}};
  for (const auto& c : valid) EXPECT_EQ(isNetAddrOk(c.text), c.ok) << c.text;
  char out[kNetIfAddrLen];
  EXPECT_EQ(computeSubnetId("192.0.2.77", "255.255.255.192", out), 0);
  EXPECT_STREQ(out, "192.0.2.64");
  EXPECT_EQ(computeSubnetId("2001:db8::abcd", "ffff:ffff::", out), 0);
  EXPECT_STREQ(out, "2001:db8::");
  EXPECT_EQ(computeSubnetId("192.0.2.1", "bad", out), -1);
  EXPECT_STREQ(out, "");
  EXPECT_EQ(computeSubnetId("2001:db8::1", "255.255.0.0", out), -1);
  EXPECT_EQ(computeSubnetId("2001:db8:::1", "ffff::", out), -2);
}

rm_attribute_value text(int id, const char* t) {
  rm_attribute_value v{};
  v.rm_attribute_id = id;
  v.rm_data_type = ZQ_CHAR_PTR;
  v.rm_value.ptr_char = const_cast<char*>(t);
  return v;
}

TEST(ServiceIPValidation, ValuesTable) {
  rm_attribute_value prot{};
  prot.rm_attribute_id = SIP_PROTECTION_MODE;
  prot.rm_data_type = ZQ_UINT32;
  prot.rm_value.val_uint32 = 2;
  rm_attribute_value missing{};
  missing.rm_attribute_id = SIP_IP_ADDRESS;
  missing.rm_data_type = ZQ_CHAR_PTR;  // a text value without text
  struct Case {
    rm_attribute_value v;
    int msg;
  } cases[] = {
      {text(SIP_IP_ADDRESS, "192.0.2.10"), 0}, {text(SIP_IP_ADDRESS, ""), SONTOR_MSG_BAD_IP},
      {text(SIP_IP_ADDRESS, "192.0.2.999"), SONTOR_MSG_BAD_IP}, {missing, SONTOR_MSG_BAD_IP},
      {text(SIP_NET_MASK, ""), 0}, {text(SIP_NET_MASK, "255.255.255.0"), 0},
      {text(SIP_NET_MASK, "255.255.x"), SONTOR_MSG_BAD_NETMASK}, {prot, SONTOR_MSG_BAD_PROTECTION},
      {text(SIP_NAME, "anything"), 0},
  };
  for (const Case& c : cases) {
    cu_error_t* e = sipValidateDefine(&c.v, 1);
    EXPECT_EQ(e ? e->msg_num : 0, c.msg) << c.v.rm_attribute_id;
    if (e) {
      EXPECT_EQ(e->error_id, SONTOR_ERR_BAD_VALUE);
      cu_rel_error_1(e);
    }
    cu_error_t* slot = nullptr;
    sipValidateSet(&c.v, &slot, 1);
    EXPECT_EQ(slot ? slot->msg_num : 0, c.msg);
    if (slot) cu_rel_error_1(slot);
  }
  // The last failure of a define wins.
  rm_attribute_value two[] = {text(SIP_IP_ADDRESS, "x"), text(SIP_NET_MASK, "y")};
  cu_error_t* e = sipValidateDefine(two, 2);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->msg_num, SONTOR_MSG_BAD_NETMASK);
  EXPECT_NE(e->message.find("\"y\""), std::string::npos) << e->message;
  cu_rel_error_1(e);
}

const List::Row kEth0{"eth0", "192.0.2.1", "255.255.255.0"};

TEST(ServiceIPPlan, DeviceAndAliasChoice) {
  struct Case {
    const char* what;
    std::vector<List::Row> rows;
    std::string ip, mask, device;
    bool alreadyUp;
    int error;
    std::string alias, chosenMask;
  } cases[] = {
      {"subnet rule", {{"lo", "127.0.0.1", "255.0.0.0", 0x9}, kEth0}, "192.0.2.10", "", "", false, 0, "eth0:0",
       "255.255.255.0"},
      {"already on an up interface", {kEth0, {"eth0:0", "192.0.2.10", "255.255.255.0"}}, "192.0.2.10", "", "", true, 0,
       "", ""},
      {"no interface in the subnet", {kEth0}, "198.51.100.4", "", "", false, SONTOR_MSG_BAD_INTERFACE, "", ""},
      {"own mask is the subnet rule's", {kEth0}, "192.0.2.10", "255.255.0.0", "", false, SONTOR_MSG_BAD_INTERFACE, "", ""},
      {"subnet device down", {{"eth0", "192.0.2.1", "255.255.255.0", 0x2}}, "192.0.2.10", "", "", false,
       SONTOR_MSG_BAD_INTERFACE, "", ""},
      {"address on a down alias only", {kEth0, {"eth0:3", "192.0.2.10", "255.255.255.0", 0x2}}, "192.0.2.10", "", "",
       false, SONTOR_MSG_BAD_INTERFACE, "", ""},
      {"hole in the alias numbers",
       {kEth0, {"eth0:0", "192.0.2.20", "255.255.255.0"}, {"eth0:2", "192.0.2.22", "255.255.255.0"},
        {"eth0:3", "192.0.2.23", "255.255.255.0"}},
       "192.0.2.10", "", "", false, 0, "eth0:1", "255.255.255.0"},
      {"subnet found through an alias", {kEth0, {"eth1", "198.51.100.1", "255.255.255.0"},
                                         {"eth1:4", "203.0.113.1", "255.255.255.0"}},
       "203.0.113.9", "", "", false, 0, "eth1:0", "255.255.255.0"},
      {"own mask that contains the parent", {kEth0}, "192.0.2.10", "255.255.0.0", "eth0", false, 0, "eth0:0",
       "255.255.255.0"},
      {"own mask of another subnet", {kEth0}, "198.51.100.10", "255.255.255.128", "eth0", false, 0, "eth0:0",
       "255.255.255.128"},
      {"supporting interface", {kEth0, {"eth1", "198.51.100.1", "255.255.255.0"}}, "192.0.2.10", "", "eth1", false, 0,
       "eth1:0", "255.255.255.0"},
      {"supporting interface missing", {kEth0}, "192.0.2.10", "", "eth7", false, SONTOR_MSG_BAD_INTERFACE, "", ""},
      {"IPv6 address", {kEth0}, "2001:db8::1", "", "eth0", false, SONTOR_MSG_BAD_INTERFACE, "", ""},
  };
  for (const Case& c : cases) {
    List list(c.rows);
    OnlinePlan p = planOnline(list.get(), c.ip, c.mask, c.device);
    EXPECT_EQ(p.alreadyUp, c.alreadyUp) << c.what;
    EXPECT_EQ(p.errorMsg, c.error) << c.what;
    EXPECT_EQ(p.alias, c.alias) << c.what;
    EXPECT_EQ(p.mask, c.chosenMask) << c.what;
  }
}

TEST(ServiceIPPlan, AllAliasNumbersInUse) {
  List list({kEth0});
  for (int k = 0; k < 256; ++k) list.add({"eth0:" + std::to_string(k), "10.0.0." + std::to_string(k % 250), "255.0.0.0"});
  list.add({"eth0:999", "10.1.0.1", "255.0.0.0"});  // out of range: not counted
  OnlinePlan p = planOnline(list.get(), "192.0.2.10", "", "");
  EXPECT_EQ(p.errorMsg, SONTOR_MSG_MAX_ALIASES);
  EXPECT_EQ(p.device, "eth0");
  List other({kEth0, {"eth0:abc", "10.0.0.1", "255.0.0.0"}, {"eth0:", "10.0.0.2", "255.0.0.0"}});
  EXPECT_EQ(freeAliasNumber(other.get(), "eth0"), 1);  // "abc" counts as 0, an empty suffix not at all
}

TEST(ServiceIPList, CompareIgnoresBroadcastAndOrder) {
  List a({kEth0, {"eth1", "198.51.100.1", "255.255.255.0"}});
  List b({{"eth1", "198.51.100.1", "255.255.255.0"}, kEth0});
  EXPECT_EQ(cmpNetIfList(a.get(), b.get()), 0);
  std::strcpy(const_cast<NetIfList*>(b.get())->brdaddr, "198.51.100.255");
  EXPECT_EQ(cmpNetIfList(a.get(), b.get()), 0);
  const_cast<NetIfList*>(b.get())->flags = 0x2;
  EXPECT_EQ(cmpNetIfList(a.get(), b.get()), 1);
  List c({kEth0});
  EXPECT_EQ(cmpNetIfList(a.get(), c.get()), 1);
  EXPECT_EQ(cmpNetIfList(nullptr, nullptr), 0);
}

TEST(ServiceIPArp, FrameLayout) {
  const unsigned char hw[6] = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55};
  in_addr ip;
  ASSERT_EQ(::inet_pton(AF_INET, "192.0.2.10", &ip), 1);
  for (int type : {1, 2}) {
    unsigned char f[UnArp::kFrameSize];
    buildArpFrame(f, hw, ip.s_addr, type);
    const unsigned char head[] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x02, 0x11, 0x22, 0x33, 0x44, 0x55,
                                  0x08, 0x06, 0x00, 0x01, 0x08, 0x00, 6, 4, 0x00};
    EXPECT_EQ(std::memcmp(f, head, sizeof head), 0);
    EXPECT_EQ(f[21], type);
    EXPECT_EQ(std::memcmp(f + 22, hw, 6), 0);
    EXPECT_EQ(std::memcmp(f + 28, &ip.s_addr, 4), 0);
    const unsigned char zero[6] = {};
    EXPECT_EQ(std::memcmp(f + 32, type == 2 ? hw : zero, 6), 0);
    EXPECT_EQ(std::memcmp(f + 38, &ip.s_addr, 4), 0);
  }
}

}  // namespace
