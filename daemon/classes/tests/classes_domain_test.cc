// The resource classes of recoveryd in a simulated domain of three nodes (real processes): what
// every node answers itself, and what goes to the master.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <regex>
#include <string>
#include <vector>

#include "daemon/tests/deck_install.h"
#include "platform/domain/domain_config.h"
#include "platform/domain/tests/domain_fixture.h"
#include "platform/rmc/c_values.h"
#include "platform/rmc/domain_link.h"
#include "platform/rmc/protocol.h"
#include "platform/rmc/wire_value.h"

namespace {

using zq::domain::testing::eventually;
using zq::domain::testing::run;

class ClassesDomain : public zq::domain::testing::DomainFixture {
 protected:
  // Node names that resolve to the nodes' addresses, so that a daemon can reach another's RMC.
  // With testres, every node runs testresd before recoveryd, so that NRV.Test is there when
  // recoveryd looks at the classes.
  void startWithRecoveryd(int nodes, bool testres = false) {
    ASSERT_NO_FATAL_FAILURE(prepareFolder());
    std::string names;
    for (int n = 1; n <= nodes; ++n) names += (n > 1 ? "," : "") + std::string("127.0.0.") + std::to_string(n);
    std::string managers = testres ? " --rm " + zq::domain::testing::quote(built("testres/testresd")) : "";
    auto c = run(tools_ + "zqdomain create " + dir_ + " --nodes " + std::to_string(nodes) + " --name c1 --node-names " +
                 names + managers + " --rm " + zq::domain::testing::quote(built("daemon/recoveryd")));
    ASSERT_EQ(c.rc, 0) << c.out;
    zq::daemon::testing::installDeck(zq::domain::testing::buildDir(), dir_, nodes);
    ASSERT_NO_FATAL_FAILURE(startCreated());
  }
  // The handles of the resources of a class as a client of node lists them.
  std::vector<std::string> handles(int node, const std::string& cls) {
    return attrValues(rmc(node, "list " + cls + " ResourceHandle").out, "ResourceHandle");
  }
};

// A handle as zqrmc shows it.
zq_resource_handle_t handleOf(const std::string& text) {
  zq_resource_handle_t h{};
  unsigned v[6] = {};
  if (std::sscanf(text.c_str(), "%x %x %x %x %x %x", &v[0], &v[1], &v[2], &v[3], &v[4], &v[5]) != 6) return h;
  h.header[0] = static_cast<uint16_t>(v[0]);
  h.header[1] = static_cast<uint16_t>(v[1]);
  for (int k = 0; k < 4; ++k) h.word[k] = v[k + 2];
  return h;
}

// One request to node's RMC as a tool; false when it could not be made.
bool call(const std::string& dir, int node, const zq::wire::Request& q, zq::wire::Response* r) {
  zq::wire::DomainLink link;
  zq::wire::Hello hello;
  hello.role = zq::wire::ROLE_TOOL;
  hello.node = static_cast<uint32_t>(node);
  hello.pid = static_cast<uint32_t>(::getpid());
  hello.program = "classes_domain_test";
  zq::wire::HelloAck ack;
  std::string error;
  zq::wire::Frame reply;
  return link.open(dir, zq::wire::FAMILY_RMC, hello, &ack, &error) &&
         link.call(zq::wire::FAMILY_RMC, zq::wire::MSG_REQUEST, 1, zq::wire::encode(q), &reply) &&
         zq::wire::decode(reply.body, r);
}

// The answers of node's class control point to a validation of handles: one error number each.
std::vector<uint32_t> validate(const std::string& dir, int node, const std::string& handleText) {
  zq::wire::Request q;
  q.kind = zq::wire::RQ_VALIDATE;
  q.handles.push_back(zq::wire::toWire(handleOf(handleText)));
  zq::wire::Response r;
  if (!call(dir, node, q, &r)) return {0xFFFFFFFF};
  std::vector<uint32_t> out;
  for (const auto& rec : r.records) out.push_back(rec.errnum);
  return out;
}

// Sets a text attribute of one resource by its handle on node: the error number (0: done).
uint32_t setText(const std::string& dir, int node, const std::string& cls, const std::string& handleText,
                 const std::string& name, const std::string& value) {
  zq::wire::Request q;
  q.kind = zq::wire::RQ_SET_P;
  q.className = cls;
  q.hasHandle = true;
  q.handle = zq::wire::toWire(handleOf(handleText));
  zq::wire::Attr a;
  a.name = name;
  a.value = zq::wire::encText(value);
  q.attrs.push_back(a);
  zq::wire::Response r;
  if (!call(dir, node, q, &r)) return 0xFFFFFFFF;
  for (const auto& rec : r.records) {
    if (rec.errnum != 0) return rec.errnum;
  }
  return 0;
}

// What a resource action answered on node: its error number, the bytes of its first binary
// output and its numbers.
struct Acted {
  uint32_t errnum = 0;
  std::string errmsg;
  std::string bytes;
  std::vector<uint32_t> numbers;
};
Acted act(const std::string& dir, int node, const std::string& cls, const std::string& handleText,
          const std::string& action, const std::vector<std::string>& elements) {
  zq::wire::Request q;
  q.kind = zq::wire::RQ_RES_ACTION;
  q.className = cls;
  q.hasHandle = true;
  q.handle = zq::wire::toWire(handleOf(handleText));
  q.action = action;
  if (!elements.empty()) q.sd = zq::wire::encStruct(elements);
  zq::wire::Response r;
  Acted out;
  if (!call(dir, node, q, &r)) {
    out.errnum = 0xFFFFFFFF;
    return out;
  }
  for (const auto& rec : r.records) {
    if (rec.errnum != 0) {
      out.errnum = rec.errnum;
      out.errmsg = rec.errmsg;
    }
    zq_data_type_t t;
    zq_value_t v;
    if (rec.sd.empty() || !zq::wire::decodeC(rec.sd, &t, &v)) continue;
    for (uint32_t i = 0; t == ZQ_SD_PTR && i < v.ptr_sd->count; ++i) {
      const zq_sd_element_t& e = v.ptr_sd->elems[i];
      if (e.data_type == ZQ_BINARY_PTR && out.bytes.empty()) {
        out.bytes.assign(reinterpret_cast<const char*>(e.value.ptr_binary->data), e.value.ptr_binary->length);
      }
      if (e.data_type == ZQ_UINT32) out.numbers.push_back(e.value.val_uint32);
    }
    zq_free_value(t, v);
  }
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
  // Defined on a node that is not the master (node 1 leads the daemon group): sent on to the
  // master, which answers with the new handle.
  std::string define;
  ASSERT_TRUE(eventually([&] {
    auto r = rmc(2, "define NRV.ResourceGroup Name=web Priority=10");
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

// The control class's settings and migration across the daemon group.
class ControlDomain : public ClassesDomain {
 protected:
  void SetUp() override { ASSERT_NO_FATAL_FAILURE(startWithRecoveryd(3)); }
  // The master's node number as every daemon names it; 0 until they agree.
  int master() {
    int m = 0;
    eventually([&] {
      std::string s = domain("status " + dir_).out;
      std::regex line("Master Node Name +: \\S+ \\(node number = ([0-9]+)\\)");
      std::vector<int> named;
      for (auto it = std::sregex_iterator(s.begin(), s.end(), line); it != std::sregex_iterator(); ++it) {
        named.push_back(std::stoi((*it)[1]));
      }
      m = named.size() == 3 && std::count(named.begin(), named.end(), named[0]) == 3 ? named[0] : 0;
      return m != 0;
    }, 60000);
    return m;
  }
  // The value of one class attribute of NRV.DROMAControl as node reads it.
  std::string setting(int node, const std::string& name) {
    std::vector<std::string> v = attrValues(rmc(node, "get-class NRV.DROMAControl " + name).out, name);
    return v.size() == 1 ? v[0] : "";
  }
};

TEST_F(ControlDomain, ASettingChangedOnANonMasterIsMadeByTheMaster) {
  int m = master();
  ASSERT_NE(m, 0);
  int other = m == 3 ? 2 : 3;
  auto set = rmc(other, "set-class NRV.DROMAControl TimeOut=120");
  ASSERT_EQ(set.rc, 0) << set.out;
  EXPECT_EQ(setting(m, "TimeOut"), "120");
  // A value out of range is refused by the master, whichever node is asked.
  auto refused = rmc(other, "set-class NRV.DROMAControl RetryCount=21");
  EXPECT_EQ(refused.rc, 1);
  EXPECT_NE(refused.out.find("2621-302"), std::string::npos) << refused.out;
  EXPECT_EQ(setting(m, "RetryCount"), "3");
}

TEST_F(ControlDomain, ASettingChangedOnANonMasterIsReadEverywhere) {
  int m = master();
  ASSERT_NE(m, 0);
  auto set = rmc(m == 3 ? 2 : 3, "set-class NRV.DROMAControl TimeOut=120");
  ASSERT_EQ(set.rc, 0) << set.out;
  for (int node = 1; node <= 3; ++node) {
    SCOPED_TRACE(node);
    EXPECT_TRUE(eventually([&] { return setting(node, "TimeOut") == "120"; }, 30000)) << setting(node, "TimeOut");
  }
}

class MigrationDomain : public ControlDomain {
 protected:
  // With one daemon down the master refuses a normal completion, then completes it forced (the
  // migration chooses the version: this release's).
  void migrateForced() {
    master_ = master();
    ASSERT_NE(master_, 0);
    down_ = master_ == 3 ? 2 : 3;
    ASSERT_EQ(domain("node " + dir_ + " " + std::to_string(down_) + " down").rc, 0);
    std::string refused;
    ASSERT_TRUE(eventually([&] {
      refused = rmc(master_, "class-action NRV.DROMAControl CompleteMigration Options=0 "
                             "NewActiveVersion='\"\"' TimeOutValue=0").out;
      return refused.find("2621-310") != std::string::npos;
    }, 30000)) << refused;
    auto forced = rmc(master_, "class-action NRV.DROMAControl CompleteMigration Options=1 "
                               "NewActiveVersion='\"\"' TimeOutValue=0");
    ASSERT_EQ(forced.rc, 0) << forced.out;
  }
  int master_ = 0, down_ = 0;
};

TEST_F(MigrationDomain, CompleteMigrationWaitsForEveryDaemonUnlessForced) {
  ASSERT_NO_FATAL_FAILURE(migrateForced());
  EXPECT_TRUE(eventually([&] { return setting(master_, "ActiveVersion").find("2.2.0.1") != std::string::npos; },
                         60000))
      << setting(master_, "ActiveVersion");
}

TEST_F(MigrationDomain, TheNewActiveVersionIsOnEveryNode) {
  ASSERT_NO_FATAL_FAILURE(migrateForced());
  ASSERT_EQ(domain("node " + dir_ + " " + std::to_string(down_) + " up").rc, 0);
  for (int node = 1; node <= 3; ++node) {
    SCOPED_TRACE(node);
    EXPECT_TRUE(eventually([&] { return setting(node, "ActiveVersion").find("2.2.0.1") != std::string::npos; },
                           60000))
        << setting(node, "ActiveVersion");
  }
}

// Managed resources of NRV.Test resources (one fixed on each node) in groups web and db, defined
// on a node other than the master (node 1 leads the daemon group); returns the handles of the
// NRV.Test resources and of the group web.
class ManagedDomain : public ClassesDomain {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(startWithRecoveryd(3, true));
    for (int n = 1; n <= 3; ++n) {
      std::string define = "define NRV.Test Name=t" + std::to_string(n) + " NodeIDs={" +
                           std::to_string(zq::domain::nodeIdFor(static_cast<uint32_t>(n))) + "}";
      ASSERT_TRUE(eventually([&] { return rmc(1, define).rc == 0; }, 60000)) << rmc(1, define).out;
    }
    ASSERT_TRUE(eventually([&] { return (tests = handles(2, "NRV.Test")).size() == 3; })) << tests.size();
    for (const char* group : {"web", "db"}) {
      std::string define = std::string("define NRV.ResourceGroup Name=") + group;
      ASSERT_TRUE(eventually([&] { return rmc(2, define).rc == 0; }, 60000)) << rmc(2, define).out;
    }
    for (const std::string& t : tests) {
      auto r = rmc(2, "define NRV.ManagedResource ManagedResource=\"" + t + "\" MemberOf=web");
      ASSERT_EQ(r.rc, 0) << r.out;
    }
    std::vector<std::string> groups = handles(3, "NRV.ResourceGroup");
    std::vector<std::string> names = attrValues(rmc(3, "list NRV.ResourceGroup Name").out, "Name");
    ASSERT_EQ(groups.size(), 2u);
    web = names[0] == "web" ? groups[0] : groups[1];
  }
  // Whether every node lists the managed resources (of select, when given) with these groups.
  bool listedEverywhere(const std::vector<std::string>& memberOf, const std::string& select = "") {
    std::string sel = select.empty() ? "" : " -s " + zq::domain::testing::quote(select);
    for (int node = 1; node <= 3; ++node) {
      bool shown = eventually([&] {
        std::vector<std::string> v = attrValues(rmc(node, "list NRV.ManagedResource" + sel + " MemberOf").out, "MemberOf");
        std::sort(v.begin(), v.end());
        return v == memberOf;
      });
      if (!shown) {
        ADD_FAILURE() << "node " << node << ": " << rmc(node, "list NRV.ManagedResource" + sel + " MemberOf").out;
        return false;
      }
    }
    return true;
  }

  std::vector<std::string> tests;
  std::string web;
};

TEST_F(ManagedDomain, ManagedResourcesAreKnownEverywhereAndGoWithTheirGroup) {
  EXPECT_TRUE(listedEverywhere({"web", "web", "web"}));
  // One moves to db through MemberOf, changed on node 3.
  std::string moved = "ManagedResource == \"" + tests[0] + "\"";
  std::vector<std::string> movedHandle =
      attrValues(rmc(3, "list NRV.ManagedResource -s " + zq::domain::testing::quote(moved) + " ResourceHandle").out,
                 "ResourceHandle");
  ASSERT_EQ(movedHandle.size(), 1u);
  EXPECT_EQ(setText(dir_, 3, "NRV.ManagedResource", movedHandle[0], "MemberOf", "db"), 0u);
  EXPECT_TRUE(listedEverywhere({"db"}, moved));
  // Undefining web on node 3 takes its managed resources from every node.
  std::vector<std::string> inWeb =
      attrValues(rmc(3, "list NRV.ManagedResource -s 'MemberOf == \"web\"' ResourceHandle").out, "ResourceHandle");
  ASSERT_EQ(inWeb.size(), 2u);
  auto undefine = rmc(3, "undefine NRV.ResourceGroup -s 'Name == \"web\"'");
  EXPECT_EQ(undefine.rc, 0) << undefine.out;
  EXPECT_TRUE(listedEverywhere({"db"}));
  for (const std::string& h : inWeb) EXPECT_NE(validate(dir_, 2, h), std::vector<uint32_t>{0}) << h;
  EXPECT_EQ(validate(dir_, 2, movedHandle[0]), std::vector<uint32_t>{0});
}

// Operator requests need active version 1.2.0.0, which the cluster reaches by the migration
// action of the control class (every daemon is up: the normal completion).
TEST_F(ManagedDomain, ARequestSubmittedOnOneNodeIsListedOnAnother) {
  std::string migrated;
  ASSERT_TRUE(eventually([&] {
    auto r = rmc(2, "class-action NRV.DROMAControl CompleteMigration Options=0 NewActiveVersion='\"\"' TimeOutValue=0");
    migrated = r.out;
    return r.rc == 0;
  }, 60000)) << migrated;
  for (int node = 1; node <= 3; ++node) {
    SCOPED_TRACE(node);
    EXPECT_TRUE(eventually([&] {
      std::vector<std::string> v = attrValues(rmc(node, "get-class NRV.DROMAControl ActiveVersion").out, "ActiveVersion");
      return v.size() == 1 && v[0].find("2.2.0.1") != std::string::npos;
    }, 60000));
  }
  Acted submitted = act(dir_, 3, "NRV.ResourceGroup", web, "SubmitRequest",
                        {zq::wire::encUint32(0), zq::wire::encUint32(0), zq::wire::encText("Operator"),
                         zq::wire::encUint64Array({}), zq::wire::encText("me"), zq::wire::encText("nightly")});
  EXPECT_EQ(submitted.errnum, 0u) << submitted.errmsg;
  EXPECT_EQ(submitted.bytes.size(), 16u);
  EXPECT_EQ(submitted.numbers, std::vector<uint32_t>{0});
  Acted listed;
  EXPECT_TRUE(eventually([&] {
    listed = act(dir_, 2, "NRV.ResourceGroup", web, "ListRequest", {zq::wire::encUint32(1)});
    return listed.bytes.rfind("priority::0::action::0::source::Operator::", 0) == 0;
  })) << listed.errmsg << listed.bytes;
}

}  // namespace
