// CreatePeerRcp on the receiving node: who may ask, which input is taken, and what is made.
#include <gtest/gtest.h>

#include <exception>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "daemon/classes/class_control_points.h"
#include "daemon/classes/tests/classes_world.h"
#include "daemon/core/node.h"
#include "daemon/core/tests/daemon_world.h"
#include "daemon/core/tests/scripted_domain.h"
#include "platform/rmc/rmc_errors.h"
#include "platform/rmf/rm_errors.h"
#include "testing/test_env.h"

namespace {

using classes_test::Answer;
using classes_test::ClassesWorld;
using Strings = std::vector<std::string>;
using qopl_rmf2v::RMActionResponse;

// The replacement client of a running replacement (not the master).
struct World : ClassesWorld {
  World() {
    DROMA::AdmissionStateForTest s = master();
    s.master = false;
    droma.setAdmissionForTest(s);
    replace.setReplaceConfigForTest(1, 0, 1);
  }
  ResourceGroupRccp rg{"NRV.ResourceGroup", 0, &rmcp, &droma};
  ManagedResourceRccp mr{"NRV.ManagedResource", 0, &rmcp, &droma};
  ManagedRelationshipRccp rel{"NRV.ManagedRelationship", 0, &rmcp, &droma};
  EquivalencyRccp eq{"NRV.Equivalency", 0, &rmcp, &droma};
};

// The handle of a staged resource of a class (class ids are 0 without a domain).
zq_resource_handle_t staged(unsigned n, uint16_t classId = 0) {
  return cu_make_resource_handle_1(classId, 1, 0x5a51, n, false);
}

struct Asked {
  Strings calls;
  std::string message;  // of the error, if any
  std::string output;   // the output structure, rendered
};
Asked ask(PolicyRccp& cp, const zq_structured_data_t* input, int index = 0) {
  Answer a;
  cp.invokeClassAction(a.make<RMActionResponse>(), index, input);
  Asked out{a.callsMade(), a.error().errmsg, ""};
  if (!a.response.records.empty() && !a.response.records[0].sd.empty()) {
    zq_data_type_t t;
    zq_value_t v;
    if (zq::wire::decodeC(a.response.records[0].sd, &t, &v)) {
      out.output = classes_test::render(t, v);
      zq_free_value(t, v);
    }
  }
  return out;
}

TEST(CreatePeerRcp, TakesOneHandleOfItsClass) {
  World w;
  zq_resource_handle_t h = staged(1), other = staged(2, 5);
  zq_structured_data_t* none = zq_alloc_sd(0);
  zq_structured_data_t* two = qopl_rmf::RMMakeSdImm(2, ZQ_RSRC_HANDLE_PTR, &h, ZQ_RSRC_HANDLE_PTR, &h);
  zq_structured_data_t* number = qopl_rmf::RMMakeSdImm(1, ZQ_UINT32, 7u);
  zq_structured_data_t* foreign = qopl_rmf::RMMakeSdImm(1, ZQ_RSRC_HANDLE_PTR, &other);
  zq_structured_data_t* nullHandle = qopl_rmf::RMMakeSdImm(1, ZQ_UINT32, 0u);
  nullHandle->elems[0].data_type = ZQ_RSRC_HANDLE_PTR;
  const std::string bad = "2621-301 Input to the \"CreatePeerRcp\" action is not valid.";
  for (const zq_structured_data_t* input :
       std::vector<const zq_structured_data_t*>{nullptr, none, two, number, foreign, nullHandle}) {
    Asked a = ask(w.eq, input);
    EXPECT_EQ(a.calls, (Strings{"error 65551 @0", "end"}));
    EXPECT_EQ(a.message, bad);
  }
  for (zq_structured_data_t* sd : {none, two, number, foreign, nullHandle}) zq_free_value(ZQ_SD_PTR, {.ptr_sd = sd});
  EXPECT_TRUE(w.eq.rcpHandles().empty());
  EXPECT_TRUE(w.replace.peerRcpsForTest(EQMAP).empty());
  Asked unknown = ask(w.eq, nullptr, 1);
  EXPECT_EQ(unknown.calls, (Strings{"error 65550 @1", "end"}));
}

TEST(CreatePeerRcp, MakesAnUnnamedControlPointOnceAndListsIt) {
  World w;
  zq_resource_handle_t h = staged(1);
  zq_structured_data_t* input = qopl_rmf::RMMakeSdImm(1, ZQ_RSRC_HANDLE_PTR, &h);
  struct Row {
    PolicyRccp* cp;
    MapEntity map;
  } rows[] = {{&w.eq, EQMAP}, {&w.rg, RGMAP}, {&w.mr, MRMAP}, {&w.rel, RLMAP}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.cp->getClassName());
    for (int k = 0; k < 2; ++k) {  // a second time: RetCode 1, nothing more made
      Asked a = ask(*row.cp, input);
      EXPECT_EQ(a.calls, (Strings{"output @0", "end"}));
      EXPECT_EQ(a.output, "{1}");
    }
    auto* rcp = dynamic_cast<DROMARcp*>(row.cp->findRcpByHandle(&h));
    ASSERT_NE(rcp, nullptr);
    EXPECT_EQ(rcp->getName(), "");
    EXPECT_EQ(rcp->getResourceVariety(), 1u);
    EXPECT_EQ(w.replace.peerRcpsForTest(row.map), std::vector<qopl_rmf2v::RMRcp*>{rcp});
  }
  zq_free_value(ZQ_SD_PTR, {.ptr_sd = input});
}

TEST(CreatePeerRcp, IsRefusedOutsideTheClientOfARunningReplacement) {
  World w;
  zq_resource_handle_t h = staged(1);
  zq_structured_data_t* input = qopl_rmf::RMMakeSdImm(1, ZQ_RSRC_HANDLE_PTR, &h);
  struct Case {
    const char* what;
    bool master;
    int state, client;
  } cases[] = {
      {"no replacement", false, 0, 1},
      {"an aborted replacement", false, 2, 1},
      {"not the client", false, 1, 0},
      {"the master", true, 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DROMA::AdmissionStateForTest s = ClassesWorld::master();
    s.master = c.master;
    w.droma.setAdmissionForTest(s);
    w.replace.setReplaceConfigForTest(c.state, 0, c.client);
    Asked a = ask(w.mr, input);
    EXPECT_EQ(a.calls, (Strings{"error 65551 @0", "end"}));
    EXPECT_EQ(a.message, "2621-304 Invalid action, Tavelun is not in ReplaceConfig mode.");
  }
  EXPECT_TRUE(w.mr.rcpHandles().empty());
  zq_free_value(ZQ_SD_PTR, {.ptr_sd = input});
}

// The master of a replacement whose client is the node "localhost" (its id with a non-zero upper
// half), with a scripted RMC at that address.
struct Master : ClassesWorld {
  Master() {
    droma.setAdmissionForTest(master());
    replace.setReplaceConfigForTest(1, 1, 0);
    zq_resource_handle_t nodeRH = cu_make_resource_handle_1(1, 2, kClientId, 2, true);
    new Node(&droma, "localhost", 2, kClientId, &nodeRH, nullptr, RMC_OPSTATE_ONLINE);
    new Node(&droma, "node1", 1, 0x101, nullptr, nullptr, RMC_OPSTATE_ONLINE);
    replace.setVelmarCfgClientId(kClientId);
  }
  ~Master() { zq::testing::sweepModel(droma); }
  static constexpr uint64_t kClientId = 0x1234567800000002ull;
  zq::testing::ScriptedDomain client{zq::testing::worldOfNodes(2)};
  ManagedResourceRccp mr{"NRV.ManagedResource", 0, &rmcp, &droma};
};

// The message of the exception invokePeerRcp raised ("" when it returned).
std::string invoke(PolicyRccp& cp, const zq_resource_handle_t& h) {
  try {
    cp.invokePeerRcp(&h);
  } catch (const std::exception& e) {
    cu_error_t* error = qopl_rmf::RMMapExceptionToError(e);
    std::string text = error != nullptr ? std::string(error->message) : "?";
    cu_rel_error_1(error);
    return text.empty() ? "?" : text;
  }
  return "";
}

TEST(InvokePeerRcp, AsksTheReplacementClientAndTakesItsAnswer) {
  Master m;
  zq_resource_handle_t h = staged(7);
  struct Case {
    const char* what;
    uint32_t errnum;  // of the client's answer; 0: RetCode 1
    bool failed;
  } cases[] = {{"answered", 0, false}, {"refused", zq::rmc::RMC_ERR_RM_FAILED, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    m.client.setHandler([&](const zq::wire::Request& req, uint32_t) -> std::optional<zq::wire::Response> {
      zq::wire::Response r;
      r.kind = req.kind;
      zq::wire::Record rec;
      rec.errnum = c.errnum;
      rec.errmsg = c.errnum ? "2621-304 Invalid action, Tavelun is not in ReplaceConfig mode." : "";
      r.records.push_back(rec);
      return r;
    });
    size_t before = m.client.requests().size();
    std::string error = invoke(m.mr, h);
    EXPECT_EQ(!error.empty(), c.failed) << error;
    auto requests = m.client.requests();
    ASSERT_EQ(requests.size(), before + 1);
    EXPECT_EQ(requests.back().kind, zq::wire::RQ_CLASS_ACTION);
    EXPECT_EQ(requests.back().className, "NRV.ManagedResource");
    EXPECT_EQ(requests.back().action, "CreatePeerRcp");
    EXPECT_EQ(PeerCB::liveForTest(), 0);
  }
  // No node of the list has the recorded id: nothing is asked.
  m.replace.setVelmarCfgClientId(0x99);
  size_t before = m.client.requests().size();
  EXPECT_NE(invoke(m.mr, h), "");
  EXPECT_EQ(m.client.requests().size(), before);
}

TEST(InvokePeerRcp, GivesUpAfterItsTimeOutAndReleasesEverything) {
  Master m;
  zq::testing::ScopedManualClock clock;
  m.client.setHandler([](const zq::wire::Request&, uint32_t) -> std::optional<zq::wire::Response> {
    return std::nullopt;  // the client never answers
  });
  zq_resource_handle_t h = staged(8);
  std::string error;
  std::thread asker([&] { error = invoke(m.mr, h); });
  ASSERT_TRUE(m.client.awaitRequests(zq::wire::RQ_CLASS_ACTION, 1));
  ASSERT_TRUE(clock.clock().awaitWaiters(1));
  clock.advance(std::chrono::seconds(30));
  asker.join();
  EXPECT_NE(error.find("submitRequest"), std::string::npos) << error;
  EXPECT_EQ(PeerCB::liveForTest(), 0);
}

}  // namespace
