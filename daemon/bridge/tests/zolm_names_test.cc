// Engine names of model objects and the bridge's trace lines.
#include <climits>
#include <string>

#include "daemon/bridge/tests/bridge_test_support.h"
#include "engine/base/istring.h"

namespace bridge_test {
namespace {

// Checks the names getName2 builds for model objects and the trace lines that log and auditlog
// make with them. A full name joins name, kind and class with slashes, and a fixed resource adds
// its node; the plain form is the object's name alone. The fixture starts the bridge before each
// of its tests, while the last test builds a bridge with no daemon and reads standard output
// instead of the trace.
class NamesTest : public BridgeTest {
 protected:
  NamesTest() { startBridge(); }
  // getName2 takes the two flags in the other order, old before plain.
  std::string name(ResBase* o, bool plain = false, bool old = false) {
    IString n;
    EXPECT_EQ(bridge_->getName2(o, n, nullptr, old, plain), 0);
    return n.c_str();
  }
};

// A slash separates the parts, so one inside the object's own name becomes a question mark:
// "web/tier" gives "web?tier/ResGroup/NRV.ResourceGroup". The plain form keeps the slash.
TEST_F(NamesTest, EveryKindHasItsFormOfTheEngineName) {
  Object node("node1", NODE, "NRV.Node");
  Object nodeSlash("n/1", NODE, "NRV.Node");
  struct Case {
    Object object;
    const char* full;
    const char* plain;
  } cases[] = {
      {{"web/tier", RESGROUP, "NRV.ResourceGroup"}, "web?tier/ResGroup/NRV.ResourceGroup", "web/tier"},
      {{"ips", EQUIVALENCY, "NRV.Equivalency"}, "ips/Equivalency/NRV.Equivalency", "ips"},
      {{"dep", RELATIONSHIP, "NRV.ManagedRelationship"}, "dep/Relationship/NRV.ManagedRelationship", "dep"},
      {{"app/1", RESOURCE, "NRV.Application", RMC_TYPE_FLOATING}, "app?1/Float/NRV.Application", "app/1"},
      {{"db", RESOURCE, "NRV.Application", RMC_TYPE_CONCURRENT}, "db/Concurrent/NRV.Application", "db"},
      {{"disk", RESOURCE, "NRV.Test", RMC_TYPE_FIXED, &node}, "disk/Fixed/NRV.Test/node1", "disk"},
      // The node's own name, not escaped.
      {{"disk", RESOURCE, "NRV.Test", RMC_TYPE_FIXED, &nodeSlash}, "disk/Fixed/NRV.Test/n/1", "disk"},
      {{"bare", RESOURCE, nullptr, RMC_TYPE_FLOATING}, "bare/Float/(null)", "bare"},
      {{"node1", NODE, "NRV.Node"}, "node1/Node/NRV.Node", "node1"},
      {{"other", ROOT, "NRV.ResourceGroup"}, "other/Unknown/NRV.ResourceGroup", "other"},
      {{"aggr", AGGREGATE, "NRV.Application", RMC_TYPE_FLOATING}, "aggr/Float/NRV.Application", "aggr"},
  };
  for (Case& c : cases) {
    EXPECT_EQ(name(&c.object), c.full);
    EXPECT_EQ(name(&c.object, true), c.plain);
  }
  // Without an object each of the three parts gets the placeholder; the plain form has just one.
  EXPECT_EQ(name(nullptr), "Unknown/Unknown/Unknown");
  EXPECT_EQ(name(nullptr, true), "Unknown");
}

TEST_F(NamesTest, TheEngineNameSetOnAnObjectAndItsOldNameReplaceItsOwn) {
  Object g("new", RESGROUP, "NRV.ResourceGroup");
  g.setOldName("old/name");
  // The old name is used because the last argument asks for it, and it is escaped like any other.
  EXPECT_EQ(name(&g, false, true), "old?name/ResGroup/NRV.ResourceGroup");
  g.setEngineName("engine");
  EXPECT_EQ(name(&g), "engine/ResGroup/NRV.ResourceGroup");
  // Starts with a stale value to prove that the class is overwritten.
  IString n, cls("stale");
  bridge_->getName2(&g, n, &cls, false, false);
  EXPECT_STREQ(cls.c_str(), "NRV.ResourceGroup");
  // An object without a class yields "(null)", not the class left by the previous call.
  Object none("x", RESGROUP);
  bridge_->getName2(&none, n, &cls, false, false);
  EXPECT_STREQ(cls.c_str(), "(null)");
}

TEST_F(NamesTest, TraceLinesNameTheirObjectAndAreCut) {
  Object r("r/1", RESOURCE, "NRV.Test", RMC_TYPE_FLOATING);
  bridge_->log("Report", &r);
  // The cast picks the overload for objects; a bare nullptr would also fit the one for text.
  bridge_->log("Report", static_cast<ResBase*>(nullptr));
  bridge_->log("Count", 42L);
  bridge_->auditlog("Audit", &r);
  EXPECT_TRUE(traced("Report: r?1/Float/NRV.Test"));
  EXPECT_TRUE(traced("Report: <NULL RESOURCE>"));
  EXPECT_TRUE(traced("Count: 42"));
  bool audited = false;
  // Searches the entries directly because the category has to match as well as the text.
  for (const auto& e : trace_.entries()) audited = audited || (e.category == TR_AUDIT && e.text == "Audit: r?1/Float/NRV.Test");
  EXPECT_TRUE(audited);
  // Plain names while a simulation runs.
  DROMA_ZOLM::simulationMode = 1;
  bridge_->log("Simulated", &r);
  // The mode is static and outlives this test; left at 1, it would give later lines plain names.
  DROMA_ZOLM::simulationMode = 0;
  EXPECT_TRUE(traced("Simulated: r/1"));
  // The magnitude of LONG_MIN does not fit in a long, so printing it by negating first would
  // overflow. The expected text assumes a 64-bit long.
  bridge_->log("Lowest", LONG_MIN);
  EXPECT_TRUE(traced("Lowest: -9223372036854775808"));
  // A line longer than its buffer is cut to 1,023 characters, in its first part or its second.
  const std::string longText(2000, 'x');
  bridge_->log(longText.c_str());
  bridge_->log("Key", std::string(2000, 'y').c_str());
  size_t longest = 0;
  for (const auto& e : trace_.entries()) longest = std::max(longest, e.text.size());
  EXPECT_EQ(longest, 1023u);
  // "Key: " takes 5 characters, which leaves 1,018 of the 2,000 for the second part.
  EXPECT_EQ(trace_.entries().back().text, "Key: " + std::string(1018, 'y'));
}

TEST(NamesWithoutDaemon, LinesGoToStandardOutput) {
  DROMA_ZOLM bridge(nullptr);
  ::testing::internal::CaptureStdout();
  // With no daemon to trace to, the line gets the class name in front and a newline at its end.
  bridge.log("Lonely", "line");
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(out, "DROMA_ZOLM: Lonely: line\n");
}

}  // namespace
}  // namespace bridge_test
