// The resource classes of recoveryd in a simulated domain of three nodes (real processes): what
// every node answers itself, what goes to the master, and what the daemon group then copies into
// every node's registry (settings, groups, managed resources, equivalencies, relationships, a
// whole policy replaced from another node).
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "daemon/tests/daemon_domain.h"
#include "daemon/tests/deck_install.h"
#include "daemon/tests/group_status.h"
#include "platform/domain/domain_config.h"
#include "platform/domain/tests/domain_fixture.h"
#include "platform/rmc/c_values.h"
#include "platform/rmc/domain_link.h"
#include "platform/rmc/protocol.h"
#include "platform/rmc/wire_value.h"

namespace {

using zq::domain::testing::eventually;
using zq::domain::testing::run;

class ClassesDomain : public zq::daemon::testing::DaemonDomain {
 protected:
  // Node names that resolve to the nodes' addresses, so that a daemon can reach another's RMC.
  // With testres, every node runs testresd before recoveryd, so that NRV.Test is there when
  // recoveryd looks at the classes. Returns once the daemon group has formed.
  void startWithRecoveryd(int nodes, bool testres = false) {
    ASSERT_NO_FATAL_FAILURE(prepareFolder());
    if (scale_ != nullptr) ::setenv("ZQ_TIME_SCALE", scale_, 1);
    std::string names;
    for (int n = 1; n <= nodes; ++n) names += (n > 1 ? "," : "") + std::string("127.0.0.") + std::to_string(n);
    std::string managers = testres ? " --rm " + zq::domain::testing::quote(built("testres/testresd")) : "";
    auto c = run(tools_ + "zqdomain create " + dir_ + " --nodes " + std::to_string(nodes) + " --name c1 --node-names " +
                 names + managers + " --rm " + zq::domain::testing::quote(built("daemon/recoveryd")));
    ASSERT_EQ(c.rc, 0) << c.out;
    zq::daemon::testing::installDeck(zq::domain::testing::buildDir(), dir_, nodes);
    ASSERT_NO_FATAL_FAILURE(startCreated());
    // Every daemon in configuration under one master: before that a daemon refuses commands.
    std::set<int> all;
    for (int n = 1; n <= nodes; ++n) all.insert(n);
    ASSERT_TRUE(eventually([&] { return zq::daemon::testing::groupFormed(domain("status " + dir_).out, all); }, 60000))
        << domain("status " + dir_).out;
  }
  // How many times faster time runs in the domain's processes, when not the fixture's default.
  const char* scale_ = nullptr;
  // The handles of the resources of a class as a client of node lists them.
  std::vector<std::string> handles(int node, const std::string& cls) {
    return attrValues(rmc(node, "list " + cls + " ResourceHandle").out, "ResourceHandle");
  }
  // The value of one class attribute of NRV.DROMAControl as node reads it.
  std::string setting(int node, const std::string& name) {
    std::vector<std::string> v = attrValues(rmc(node, "get-class NRV.DROMAControl " + name).out, name);
    return v.size() == 1 ? v[0] : "";
  }
  // The master's node number as every daemon names it, once all are in configuration; 0 until then.
  int master() {
    int m = 0;
    eventually([&] {
      std::string s = domain("status " + dir_).out;
      std::regex line("Master Node Name +: \\S+ \\(node number = ([0-9]+)\\)");
      std::vector<int> named;
      for (auto it = std::sregex_iterator(s.begin(), s.end(), line); it != std::sregex_iterator(); ++it) {
        named.push_back(std::stoi((*it)[1]));
      }
      // Every daemon names the same master and is in configuration (commands are taken).
      const bool configured = std::regex_search(s, std::regex("(In Config State +: TRUE[^]*){3}"));
      m = configured && named.size() == 3 && std::count(named.begin(), named.end(), named[0]) == 3 ? named[0] : 0;
      return m != 0;
    }, 60000);
    return m;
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
  ASSERT_NO_FATAL_FAILURE(raiseActiveVersion(2));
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


// The new master's rebuild can run before testresd of its node serves NRV.Test again: it keeps
// the rows and builds the managed resources once the class is served.
TEST_F(ManagedDomain, ADomainStartedAgainRebuildsThePolicyOnItsMaster) {
  ASSERT_TRUE(listedEverywhere({"web", "web", "web"}));
  auto stopped = domain("stop " + dir_ + " 60");
  ASSERT_EQ(stopped.rc, 0) << stopped.out;
  ASSERT_NO_FATAL_FAILURE(startCreated());
  ASSERT_TRUE(eventually([&] { return zq::daemon::testing::groupFormed(domain("status " + dir_).out, {1, 2, 3}); },
                         60000))
      << domain("status " + dir_).out;
  const int m = master();
  ASSERT_NE(m, 0);
  // The master's model (its diagnostics) holds the three managed resources of the registry.
  std::string model;
  EXPECT_TRUE(eventually([&] {
    model = domain("daemon " + dir_ + " " + std::to_string(m) + " NRV.Tavelun 776 0 0 x").out;
    return model.find("Total entries in Managed Resource list 3") != std::string::npos;
  }, 60000)) << model;
  EXPECT_TRUE(listedEverywhere({"web", "web", "web"}));
}

// Equivalencies and relationships over the managed resources of ManagedDomain: defined and
// changed on nodes other than the master, which makes them; every node's registry then holds
// what the master committed.
class PolicyObjectsDomain : public ManagedDomain {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(ManagedDomain::SetUp());
    master_ = master();
    ASSERT_NE(master_, 0);
    for (int n = 1; n <= 3; ++n) {
      if (n != master_) others_.push_back(n);
    }
    for (const std::string& t : tests) {
      std::vector<std::string> h = attrValues(
          rmc(1, "list NRV.ManagedResource -s " + zq::domain::testing::quote("ManagedResource == \"" + t + "\"") +
                     " ResourceHandle").out,
          "ResourceHandle");
      ASSERT_EQ(h.size(), 1u) << t;
      managed_.push_back(h[0]);
    }
  }
  // The values of attr of the resources of cls that select names, as node lists them.
  std::vector<std::string> values(int node, const std::string& cls, const std::string& select, const std::string& attr) {
    std::string sel = select.empty() ? "" : " -s " + zq::domain::testing::quote(select);
    return attrValues(rmc(node, "list " + cls + sel + " " + attr).out, attr);
  }
  // Whether every node comes to list exactly want as the values of attr.
  bool everywhere(const std::string& cls, const std::string& select, const std::string& attr,
                  const std::vector<std::string>& want) {
    for (int node = 1; node <= 3; ++node) {
      if (!eventually([&] { return values(node, cls, select, attr) == want; })) {
        ADD_FAILURE() << "node " << node << ": " << rmc(node, "list " + cls + " " + attr).out;
        return false;
      }
    }
    return true;
  }
  // The handles of the nodes (NRV.PeerNode), as node lists them.
  std::vector<std::string> peerNodes(int node) {
    std::string out = rmc(node, "list NRV.PeerNode Name").out;
    std::vector<std::string> hs;
    std::regex line("Resource Handle = ([^\n]*)");
    for (auto it = std::sregex_iterator(out.begin(), out.end(), line); it != std::sregex_iterator(); ++it) {
      hs.push_back((*it)[1]);
    }
    return hs;
  }
  // A handle array as zqrmc takes it (quoted: true) or shows it.
  static std::string handleArray(const std::vector<std::string>& hs, bool quoted = true) {
    std::string out, q = quoted ? "\"" : "";
    for (const std::string& h : hs) out += (out.empty() ? "{" : ", ") + q + h + q;
    return (out.empty() ? "{" : out) + "}";
  }
  // Defines a resource of cls on node with these attributes (each quoted for the shell).
  zq::domain::testing::RunResult define(int node, const std::string& cls, const std::vector<std::string>& attrs) {
    std::string args = "define " + cls;
    for (const std::string& a : attrs) args += " " + zq::domain::testing::quote(a);
    return rmc(node, args);
  }

  int master_ = 0;
  std::vector<int> others_;
  std::vector<std::string> managed_;  // the managed resources of tests, in their order
};

TEST_F(PolicyObjectsDomain, ADefineAChangeAndAnUndefineOnNonMastersAreSeenEverywhere) {
  std::vector<std::string> nodes = peerNodes(1);
  ASSERT_EQ(nodes.size(), 3u);
  struct Case {
    std::string cls;
    std::vector<std::string> define;
    std::string select, shown, value;   // what every node lists once it is defined
    std::string change, changed;        // a change and what every node lists after it
  };
  const Case cases[] = {
      {"NRV.Equivalency", {"Name=spare", "MemberClass=NRV.PeerNode", "Membership=" + handleArray({nodes[1], nodes[2]})},
       "Name == \"spare\"", "Membership", handleArray({nodes[1], nodes[2]}, false), "MinimumNecessary=2", "2"},
      {"NRV.ManagedRelationship",
       {"Name=oneAfterTwo", "Source=\"" + tests[0] + "\"", "Target=" + handleArray({tests[1]}), "Relationship=6"},
       "Name == \"oneAfterTwo\"", "Target", handleArray({tests[1]}, false), "Target=" + handleArray({tests[1], tests[2]}),
       handleArray({tests[1], tests[2]}, false)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cls);
    auto d = define(others_[0], c.cls, c.define);
    ASSERT_EQ(d.rc, 0) << d.out;
    EXPECT_TRUE(everywhere(c.cls, c.select, c.shown, {c.value}));
    std::vector<std::string> h = values(1, c.cls, c.select, "ResourceHandle");
    ASSERT_EQ(h.size(), 1u);
    // The master answered the define with the handle every node now holds.
    EXPECT_NE(d.out.find(h[0]), std::string::npos) << d.out;
    auto set = rmc(others_[1], "set " + c.cls + " -s " + zq::domain::testing::quote(c.select) + " " +
                                   zq::domain::testing::quote(c.change));
    EXPECT_EQ(set.rc, 0) << set.out;
    const std::string attr = c.change.substr(0, c.change.find('='));
    EXPECT_TRUE(everywhere(c.cls, c.select, attr, {c.changed}));
    auto undefine = rmc(others_[1], "undefine " + c.cls + " -s " + zq::domain::testing::quote(c.select));
    EXPECT_EQ(undefine.rc, 0) << undefine.out;
    EXPECT_TRUE(everywhere(c.cls, c.select, "ResourceHandle", {}));
    for (int node = 1; node <= 3; ++node) EXPECT_NE(validate(dir_, node, h[0]), std::vector<uint32_t>{0}) << node;
  }
}

TEST_F(PolicyObjectsDomain, AnEquivalencyOfTheNodesAllowsAGroupUntilItIsUndefined) {
  std::vector<std::string> nodes = peerNodes(others_[0]);
  ASSERT_EQ(nodes.size(), 3u);
  auto eq = define(others_[0], "NRV.Equivalency",
                   {"Name=allNodes", "MemberClass=NRV.PeerNode", "Membership=" + handleArray(nodes)});
  ASSERT_EQ(eq.rc, 0) << eq.out;
  std::vector<std::string> eqHandle;
  ASSERT_TRUE(eventually([&] {
    return (eqHandle = values(others_[1], "NRV.Equivalency", "Name == \"allNodes\"", "ResourceHandle")).size() == 1;
  }));
  auto group = define(others_[1], "NRV.ResourceGroup", {"Name=pinned", "AllowedNode=\"" + eqHandle[0] + "\""});
  ASSERT_EQ(group.rc, 0) << group.out;
  EXPECT_TRUE(everywhere("NRV.Equivalency", "Name == \"allNodes\"", "Membership", {handleArray(nodes, false)}));
  EXPECT_TRUE(everywhere("NRV.ResourceGroup", "Name == \"pinned\"", "AllowedNode", {eqHandle[0]}));
  // Undefined on a node that is not the master: the group's AllowedNode is reset in every registry.
  auto undefine = rmc(others_[1], "undefine NRV.Equivalency -s 'Name == \"allNodes\"'");
  ASSERT_EQ(undefine.rc, 0) << undefine.out;
  EXPECT_TRUE(everywhere("NRV.Equivalency", "Name == \"allNodes\"", "ResourceHandle", {}));
  EXPECT_TRUE(everywhere("NRV.ResourceGroup", "Name == \"pinned\"", "AllowedNode",
                         {"0x3fff 0xffff 0xffffffff 0xffffffff 0xffffffff 0xffffffff"}));
}

TEST_F(PolicyObjectsDomain, AStartsAfterLeftWithoutTargetsIsRemovedFromEveryRegistry) {
  // Defined on the last node that is not the master, emptied on the master.
  auto rel = define(others_[1], "NRV.ManagedRelationship",
                    {"Name=oneAfterTwo", "Source=\"" + tests[0] + "\"", "Target=" + handleArray({tests[1]}), "Relationship=6"});
  ASSERT_EQ(rel.rc, 0) << rel.out;
  const std::string select = "Name == \"oneAfterTwo\"";
  EXPECT_TRUE(everywhere("NRV.ManagedRelationship", select, "Source", {tests[0]}));
  EXPECT_TRUE(everywhere("NRV.ManagedRelationship", select, "Relationship", {"6"}));
  std::vector<std::string> h = values(master_, "NRV.ManagedRelationship", select, "ResourceHandle");
  ASSERT_EQ(h.size(), 1u);
  // Its reverse would close a circle: refused by the master.
  auto reverse = define(others_[0], "NRV.ManagedRelationship",
                         {"Name=twoAfterOne", "Source=\"" + tests[1] + "\"", "Target=" + handleArray({tests[0]}), "Relationship=6"});
  EXPECT_NE(reverse.out.find("2621-160"), std::string::npos) << reverse.out;
  auto set = rmc(master_, "set NRV.ManagedRelationship -s " + zq::domain::testing::quote(select) + " 'Target={}'");
  EXPECT_EQ(set.rc, 0) << set.out;
  EXPECT_TRUE(everywhere("NRV.ManagedRelationship", "", "ResourceHandle", {}));
  for (int node = 1; node <= 3; ++node) EXPECT_NE(validate(dir_, node, h[0]), std::vector<uint32_t>{0}) << node;
}

// A handle as zqrmc shows it.
std::string textOf(const zq_resource_handle_t& h) {
  char text[80];
  std::snprintf(text, sizeof text, "0x%04x 0x%04x 0x%08x 0x%08x 0x%08x 0x%08x", h.header[0], h.header[1], h.word[0],
                h.word[1], h.word[2], h.word[3]);
  return text;
}

// The handles node's class control point enumerates.
std::vector<std::string> enumerated(const std::string& dir, int node, const std::string& cls) {
  zq::wire::Request q;
  q.kind = zq::wire::RQ_ENUMERATE;
  q.className = cls;
  zq::wire::Response r;
  std::vector<std::string> out;
  if (!call(dir, node, q, &r)) return {"no answer"};
  for (const auto& rec : r.records) {
    if (rec.errnum == 0) out.push_back(textOf(zq::wire::fromWire(rec.handle)));
  }
  std::sort(out.begin(), out.end());
  return out;
}

// Whole-policy replacement driven from a node other than the master (the client), over the
// policy of PolicyObjectsDomain (groups web and db, three managed resources in web). Time runs 5
// times faster: a replacement ends 18 s after its last command.
class ReplacementDomain : public PolicyObjectsDomain {
 protected:
  ReplacementDomain() { scale_ = "5"; }
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(PolicyObjectsDomain::SetUp());
    ASSERT_NO_FATAL_FAILURE(raiseActiveVersion(2));
    client_ = others_[0];
    third_ = others_[1];
  }
  zq::domain::testing::RunResult replace(int node, int action) {
    return rmc(node, "class-action NRV.DROMAControl VelmarReplaceConfig UserName=operator Action=" + std::to_string(action));
  }
  // Whether every running daemon's status says it is (or is not) in a replacement.
  bool replacingEverywhere(bool replacing) {
    return eventually([&] {
      std::string all = domain("status " + dir_).out;
      for (int node = 1; node <= 3; ++node) {
        std::string s = zq::daemon::testing::recoverydStatus(all, node);
        if (zq::daemon::testing::statusLine(s, "Replace Config State") != (replacing ? "TRUE" : "FALSE")) return false;
      }
      return true;
    }, 30000);
  }
  // What every node lists of the policy: names of groups, equivalencies and relationships, the
  // groups of the managed resources; each sorted, one text.
  std::string policyOf(int node) {
    std::string out;
    for (auto [cls, attr] : {std::pair<const char*, const char*>{"NRV.ResourceGroup", "Name"},
                             {"NRV.Equivalency", "Name"},
                             {"NRV.ManagedResource", "MemberOf"},
                             {"NRV.ManagedRelationship", "Name"}}) {
      std::vector<std::string> v = attrValues(rmc(node, std::string("list ") + cls + " " + attr).out, attr);
      std::sort(v.begin(), v.end());
      out += std::string(cls) + ":";
      for (const std::string& x : v) out += " " + x;
      out += "\n";
    }
    return out;
  }
  bool policyEverywhere(const std::string& want) {
    for (int node = 1; node <= 3; ++node) {
      if (!eventually([&] { return policyOf(node) == want; }, 30000)) {
        ADD_FAILURE() << "node " << node << ":\n" << policyOf(node) << "want:\n" << want;
        return false;
      }
    }
    return true;
  }
  static constexpr const char* kOldPolicy =
      "NRV.ResourceGroup: db web\nNRV.Equivalency:\nNRV.ManagedResource: web web web\nNRV.ManagedRelationship:\n";
  // A replacement begun on the client with one group staged, then the master's recoveryd ended
  // at once (the domain starts it again).
  void beginAndLoseMaster() {
    auto begun = replace(client_, 1);
    ASSERT_EQ(begun.rc, 0) << begun.out;
    ASSERT_TRUE(replacingEverywhere(true)) << domain("status " + dir_).out;
    ASSERT_EQ(define(client_, "NRV.ResourceGroup", {"Name=newA"}).rc, 0);
    ASSERT_NO_FATAL_FAILURE(killMaster());
  }
  void killMaster() {
    std::smatch m;
    const std::string all = domain("status " + dir_).out;
    const size_t at = all.find("node " + std::to_string(master_) + " ");
    ASSERT_NE(at, std::string::npos) << all;
    const std::string section = all.substr(at, all.find("\nnode ", at + 1) - at);
    ASSERT_TRUE(std::regex_search(section, m, std::regex("rm recoveryd running pid ([0-9]+)"))) << all;
    ASSERT_EQ(::kill(std::stoi(m[1]), SIGKILL), 0);
  }

  int client_ = 0, third_ = 0;
};

TEST_F(ReplacementDomain, APolicyReplacedFromANonMasterIsTheOnlyOneOnEveryNode) {
  // A fourth test resource, and a setting the replacement returns to its default.
  ASSERT_EQ(rmc(1, "define NRV.Test Name=t4 NodeIDs={" + std::to_string(zq::domain::nodeIdFor(2)) + "}").rc, 0);
  std::vector<std::string> t4;
  ASSERT_TRUE(eventually([&] { return (t4 = values(1, "NRV.Test", "Name == \"t4\"", "ResourceHandle")).size() == 1; }));
  ASSERT_EQ(rmc(third_, "set-class NRV.DROMAControl TimeOut=120").rc, 0);
  ASSERT_TRUE(policyEverywhere(kOldPolicy));

  auto begun = replace(client_, 1);
  ASSERT_EQ(begun.rc, 0) << begun.out;
  EXPECT_TRUE(replacingEverywhere(true)) << domain("status " + dir_).out;

  // The new policy, defined on the client: each definition is staged by the master and answered
  // with its handle.
  std::vector<std::string> nodes = peerNodes(1);
  ASSERT_EQ(nodes.size(), 3u);
  const std::vector<std::string> members = {tests[0], tests[1], tests[2], t4[0]};
  struct Definition {
    const char* cls;
    std::vector<std::string> attrs;
  };
  const Definition policy[] = {
      {"NRV.Equivalency", {"Name=frontNodes", "MemberClass=NRV.PeerNode", "Membership=" + handleArray({nodes[0], nodes[1]})}},
      {"NRV.Equivalency", {"Name=backNodes", "MemberClass=NRV.PeerNode", "Membership=" + handleArray({nodes[1], nodes[2]})}},
      {"NRV.ResourceGroup", {"Name=front", "Priority=5"}},
      {"NRV.ResourceGroup", {"Name=back"}},
      {"NRV.ManagedResource", {"ManagedResource=\"" + members[0] + "\"", "MemberOf=front"}},
      {"NRV.ManagedResource", {"ManagedResource=\"" + members[1] + "\"", "MemberOf=front"}},
      {"NRV.ManagedResource", {"ManagedResource=\"" + members[2] + "\"", "MemberOf=back"}},
      {"NRV.ManagedResource", {"ManagedResource=\"" + members[3] + "\"", "MemberOf=back"}},
      {"NRV.ManagedRelationship",
       {"Name=oneAfterTwo", "Source=\"" + members[0] + "\"", "Target=" + handleArray({members[1]}), "Relationship=6"}},
      {"NRV.ManagedRelationship",
       {"Name=threeAfterFour", "Source=\"" + members[2] + "\"", "Target=" + handleArray({members[3]}), "Relationship=6"}},
  };
  std::vector<std::string> staged;  // the managed resources' handles the defines answered
  for (const Definition& d : policy) {
    auto r = define(client_, d.cls, d.attrs);
    ASSERT_EQ(r.rc, 0) << d.cls << " " << d.attrs[0] << ": " << r.out;
    std::smatch handle;
    ASSERT_TRUE(std::regex_search(r.out, handle, std::regex("Resource Handle = ([^\n]*)"))) << r.out;
    if (std::string(d.cls) == "NRV.ManagedResource") staged.push_back(handle[1]);
  }
  // Another node refuses the definitions of the other classes but passes a group on to the
  // master, which stages it; the client enumerates the staged resources.
  auto refused = define(third_, "NRV.Equivalency", {"Name=late", "MemberClass=NRV.PeerNode", "Membership=" + handleArray({nodes[0]})});
  EXPECT_EQ(refused.rc, 1);
  EXPECT_NE(refused.out.find("2621-313"), std::string::npos) << refused.out;
  auto passedOn = define(third_, "NRV.ResourceGroup", {"Name=late"});
  EXPECT_EQ(passedOn.rc, 0) << passedOn.out;
  std::sort(staged.begin(), staged.end());
  EXPECT_EQ(enumerated(dir_, client_, "NRV.ManagedResource"), staged);

  // The end commits on every node: the new policy alone, the settings at their defaults; the
  // master leaves and the supervisor starts it again.
  const int lead = master_;
  auto ended = replace(client_, 2);
  ASSERT_EQ(ended.rc, 0) << ended.out;
  EXPECT_TRUE(policyEverywhere("NRV.ResourceGroup: back front late\nNRV.Equivalency: backNodes frontNodes\n"
                               "NRV.ManagedResource: back back front front\n"
                               "NRV.ManagedRelationship: oneAfterTwo threeAfterFour\n"));
  for (int node = 1; node <= 3; ++node) {
    SCOPED_TRACE(node);
    EXPECT_TRUE(eventually([&] { return setting(node, "TimeOut") == "60"; })) << setting(node, "TimeOut");
    for (const std::string& h : managed_) EXPECT_NE(validate(dir_, node, h), std::vector<uint32_t>{0}) << h;
  }
  EXPECT_TRUE(replacingEverywhere(false));
  EXPECT_TRUE(eventually([&] {
    return domain("status " + dir_).out.find("restarts 1 last exit \"exit code 0\"") != std::string::npos;
  }, 60000)) << domain("status " + dir_).out;
  // The new master builds its model from the registry: the four managed resources.
  int next = 0;
  EXPECT_TRUE(eventually([&] {
    next = master();
    return next != 0 && domain("daemon " + dir_ + " " + std::to_string(next) + " NRV.Tavelun 776 0 0 x")
                                .out.find("Total entries in Managed Resource list 4") != std::string::npos;
  }, 60000)) << lead << " -> " << next << ": "
             << domain("daemon " + dir_ + " " + std::to_string(next) + " NRV.Tavelun 776 0 0 x").out;
}

TEST_F(ReplacementDomain, ADuplicateNameEndsTheReplacementAndLeavesThePolicy) {
  auto begun = replace(client_, 1);
  ASSERT_EQ(begun.rc, 0) << begun.out;
  EXPECT_TRUE(replacingEverywhere(true));
  std::vector<std::string> nodes = peerNodes(1);
  const std::vector<std::string> eq = {"Name=spare", "MemberClass=NRV.PeerNode", "Membership=" + handleArray(nodes)};
  auto first = define(client_, "NRV.Equivalency", eq);
  ASSERT_EQ(first.rc, 0) << first.out;
  auto again = define(client_, "NRV.Equivalency", eq);
  EXPECT_EQ(again.rc, 1) << again.out;
  EXPECT_TRUE(replacingEverywhere(false)) << domain("status " + dir_).out;
  EXPECT_TRUE(policyEverywhere(kOldPolicy));
  // Ended: the end is refused, and definitions are taken again.
  EXPECT_EQ(replace(client_, 2).rc, 1);
  auto later = define(third_, "NRV.Equivalency", eq);
  EXPECT_EQ(later.rc, 0) << later.out;
}

TEST_F(ReplacementDomain, AReplacementWhoseMasterIsLostIsAbortedEverywhereAndNothingOfItGoesLive) {
  ASSERT_NO_FATAL_FAILURE(beginAndLoseMaster());
  // Every daemon leaves replacement mode at once (well before the command timer's 18 s).
  EXPECT_TRUE(replacingEverywhere(false)) << domain("status " + dir_).out;
  // The administrator goes on through the client: told of the abort, nothing reaches the live
  // policy, until a replacement command passes through the client.
  for (const char* group : {"newA", "newB"}) {
    auto refused = define(client_, "NRV.ManagedResource", {"ManagedResource=\"" + tests[0] + "\"", std::string("MemberOf=") + group});
    EXPECT_EQ(refused.rc, 1) << refused.out;
    EXPECT_NE(refused.out.find("2621-304"), std::string::npos) << refused.out;
  }
  auto newB = define(client_, "NRV.ResourceGroup", {"Name=newB"});
  EXPECT_NE(newB.out.find("2621-304"), std::string::npos) << newB.out;
  auto ended = replace(client_, 2);
  EXPECT_NE(ended.out.find("2621-304"), std::string::npos) << ended.out;
  EXPECT_TRUE(policyEverywhere(kOldPolicy));
  auto later = define(client_, "NRV.ResourceGroup", {"Name=later"});
  EXPECT_EQ(later.rc, 0) << later.out;
}

TEST_F(ReplacementDomain, AMasterLostAsTheEndIsSentLeavesNoDaemonInReplacementMode) {
  ASSERT_NO_FATAL_FAILURE(beginAndLoseMaster());
  replace(client_, 2);  // the end goes to the master being lost
  EXPECT_TRUE(replacingEverywhere(false)) << domain("status " + dir_).out;
  EXPECT_TRUE(policyEverywhere(kOldPolicy));
  // The end was the client's own: definitions go on, on any node.
  for (int node : {client_, third_}) {
    auto later = define(node, "NRV.ResourceGroup", {"Name=later" + std::to_string(node)});
    EXPECT_EQ(later.rc, 0) << later.out;
  }
}

// The daemon that takes over from a lost lead rebuilds its model as any new master: its engine
// starts once that is done, with every valid group and automation on (it was seen started by the
// replacement's own ending state, before the rebuild had read the settings: manual, and the
// groups validated later never reached it).
TEST_F(ReplacementDomain, TheMasterAfterALostLeadAutomatesEveryGroup) {
  const auto report = [&](int node) {
    return rmc(node, "class-action NRV.DROMAControl velmardiag Resource=str:Cluster").out;
  };
  // web, whose members make its tree valid (db has none).
  ASSERT_TRUE(eventually([&] { return report(master_).find("web/ResGroup") != std::string::npos; }, 30000))
      << report(master_);
  const int lead = master_;
  ASSERT_NO_FATAL_FAILURE(beginAndLoseMaster());
  EXPECT_TRUE(replacingEverywhere(false)) << domain("status " + dir_).out;
  int next = 0;
  ASSERT_TRUE(eventually([&] { return (next = master()) != 0 && next != lead; }, 60000)) << domain("status " + dir_).out;
  EXPECT_TRUE(eventually([&] {
    const std::string r = report(next);
    return r.find("  Automated\n") != std::string::npos && r.find("web/ResGroup") != std::string::npos;
  }, 30000)) << report(next);
}

// Time ten times faster: the replacement's command timer (90 s without a command) ends it in 9 s.
class ReplacementTimerDomain : public ReplacementDomain {
 protected:
  ReplacementTimerDomain() { scale_ = "10"; }
  std::string cvnOf(int node) {
    return zq::daemon::testing::statusLine(zq::daemon::testing::recoverydStatus(domain("status " + dir_).out, node),
                                           "Our CVN");
  }
};

TEST_F(ReplacementTimerDomain, AReplacementLeftWithoutCommandsIsAbortedEverywhere) {
  const std::string before = cvnOf(1);
  auto begun = replace(client_, 1);
  ASSERT_EQ(begun.rc, 0) << begun.out;
  auto staged = define(client_, "NRV.Equivalency",
                       {"Name=spare", "MemberClass=NRV.PeerNode", "Membership=" + handleArray(peerNodes(1))});
  ASSERT_EQ(staged.rc, 0) << staged.out;
  EXPECT_TRUE(replacingEverywhere(true)) << domain("status " + dir_).out;
  EXPECT_TRUE(replacingEverywhere(false)) << domain("status " + dir_).out;
  EXPECT_TRUE(policyEverywhere(kOldPolicy));
  for (int node = 1; node <= 3; ++node) EXPECT_EQ(cvnOf(node), before) << node;
}

}  // namespace
