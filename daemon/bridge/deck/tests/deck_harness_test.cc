// The deck harness itself, on small decks of the test's own: the tree translation writes what
// the bridge writes, scenario failures name the line and what differed, and an order the daemon
// would not take (a parameter missing, an action for a group) is a breach the harness reports.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "daemon/bridge/deck/deck_engine.h"
#include "daemon/bridge/deck/deck_scenario.h"
#include "engine/model/qel_resource.h"
#include "tarnwick/tvs_compiler.h"
#include "testing/test_env.h"

namespace zq::deck {
namespace {

// The roles and orders a deck needs, with `groupReport` as the variables of CMObserver 1, and
// `rules` (MAIN statements) after them.
std::vector<char> smallDeck(const std::string& groupReport, const std::string& rules) {
  const std::string text = R"(
    UpdateConfiguration COMPLETE, "Test Deck";
    AddAgentRole "ClusterManager", NON-SHARED, 0x1000, NULL;
    AddAgentOrder "ClusterManager", 1, 0, NULL, "Online", string[ 2 ]={ "config/pointer", "flag/failed" }, string[ 0 ];
    AddAgentRole "CMObserver", NON-SHARED, 0x1000, NULL;
    AddAgentOrder "CMObserver", 1, 0, NULL, "Update", { )" + groupReport + R"( }, string[ 0 ];
    AddAgentRole "GroupAutomater", NON-SHARED, 0, NULL;
    AddAgentRole "GroupObserver", SHARED, 0, NULL;
    CreateTrigger "DromaBase", "test";
  )" + rules + "\nCompleteConfiguration;\n";
  tvs::Diagnostics diag;
  std::map<std::string, unsigned> definitions;
  tvs::Compiler compiler(diag, &definitions);
  compiler.compile(text, "small.tvs");
  const tvs::Words words = compiler.finish();
  EXPECT_EQ(diag.errors, 0) << ::testing::PrintToString(diag.lines);
  const char* bytes = reinterpret_cast<const char*>(words.data());
  return std::vector<char>(bytes, bytes + words.size() * 4);
}

// Every group reports itself, every fixed resource is ordered online, at their set-up.
constexpr const char* kOrderAll = R"(
    procedure "Order" rank 0 {
      SendOrder "CMObserver", 1;
      SendOrder "ClusterManager", 1;
    }
    AssignTriggerAction "DromaBase", "Order", NULL;
)";
constexpr const char* kFullReport =
    R"("config/pointer", "status/binding", "status/observed", "status/desired", "group/quorum",
       "correlation/status/health", "order/move/phase")";

constexpr const char* kTree = R"(
    node n1
    node n2 down
    group G offline
    resource A in G on n1
    start
)";

class Harness : public ::testing::Test {
 protected:
  std::vector<std::string> run(std::vector<char> deck, const std::string& script) {
    EngineOptions o;
    o.deck = std::move(deck);
    iv_driver = std::make_unique<EngineDeckDriver>(std::move(o));
    return runScenario(*iv_driver, script);
  }
  zq::testing::TempRoot iv_root;
  std::unique_ptr<EngineDeckDriver> iv_driver;
};

TEST_F(Harness, TheTreeIsTranslatedAsTheBridgeDoes) {
  EXPECT_EQ(run(smallDeck(kFullReport, ""), std::string(kTree) + R"(
    expect n1 resource/nature = 32
    expect n1 node/bit = 1
    expect n2 node/bit = 2
    expect n2 status/reported = 4
    expect n1 status/binding = 2
    expect G resource/nature = 8
    expect G status/desired/default = 2
    expect G node/mask_0 = 3
    expect A resource/nature = 1
    expect A node/mask_0 = 1
    expect A status/reported = 4
    expect A resource/controllable = 0
    expect A flag/failed = absent
    expect actions: none
  )"),
            std::vector<std::string>{});
  EXPECT_EQ(iv_driver->engineName("A"), "A/Fixed/NRV.Test/n1");
  EXPECT_EQ(iv_driver->engineName("G"), "G/ResGroup/NRV.ResourceGroup");
  EXPECT_EQ(iv_driver->engineName("n1"), "n1/Node/NRV.PeerNode");
  // The group's nominal request, and the old binder's membership.
  QelResource* g = iv_driver->engineResource("G");
  ASSERT_NE(g, nullptr);
  EXPECT_EQ(g->getVarInt("request/desiredStatus") & 0xFF, 4u);
}

TEST_F(Harness, FailuresNameTheLineAndWhatDiffered) {
  EXPECT_EQ(run(smallDeck(kFullReport, ""), std::string(kTree) + R"(
    expect actions: online A
    expect A status/reported = 512
    frobnicate
  )"),
            (std::vector<std::string>{"line 8: actions: none; expected online A",
                                      "line 9: A status/reported is 4; expected 512",
                                      "line 10: unknown command: frobnicate"}));
}

TEST_F(Harness, OrdersTheDaemonWouldNotTakeAreBreaches) {
  // The group's report lacks "group/quorum", and the online order reaches the group and the
  // node too (they have no ClusterManager link but the node, which is no fixed resource).
  const std::vector<std::string> failures = run(
      smallDeck(R"("config/pointer", "status/binding", "status/observed", "status/desired",
                   "correlation/status/health", "order/move/phase")",
                kOrderAll),
      kTree);
  const std::string all = ::testing::PrintToString(failures);
  EXPECT_NE(all.find("order CMObserver 1 for G/ResGroup/NRV.ResourceGroup: parameter \\\"group/quorum\\\" missing"),
            std::string::npos)
      << all;
  EXPECT_NE(all.find("an action for n1, which is not a fixed resource"), std::string::npos) << all;
}

}  // namespace
}  // namespace zq::deck
