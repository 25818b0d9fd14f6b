// The deck verifier: the built deck passes it, and a deck that lacks what the daemon relies on
// fails with a finding that names what is missing (each broken deck is the built deck with one
// edit).
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

#include "daemon/bridge/deck/deck_verifier.h"
#include "testing/test_env.h"

namespace zq::deck {
namespace {

// Reads the whole file in one go. A file that can't be opened gives an empty string rather than an
// error, so each caller has to notice that itself: Passes asserts on it, and the broken cases stop
// when their text isn't found.
std::string builtDeckText() {
  std::ifstream in(ZQ_DECK_TVS, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Under each binder implementation (operational flags 0 and 8).
class BuiltDeck : public ::testing::TestWithParam<unsigned> {};

TEST_P(BuiltDeck, Passes) {
  zq::testing::TempRoot root;
  const std::string text = builtDeckText();
  // Stops here so that an unreadable deck is reported by its path, not as a list of verifier
  // findings.
  ASSERT_FALSE(text.empty()) << ZQ_DECK_TVS;
  // The expected list is empty, so a single finding fails the test and gtest prints it.
  EXPECT_EQ(verifyDeck(text, "deck.tvs", GetParam()), std::vector<std::string>{});
}

// The suffix comes from bit 8 of the flags: 0 & 8 is 0, giving OldBinder, and 8 & 8 is 8, giving
// NewBinder. gtest needs distinct suffixes, so another value would need a name of its own.
INSTANTIATE_TEST_SUITE_P(Deck, BuiltDeck, ::testing::Values(0u, 8u), [](const ::testing::TestParamInfo<unsigned>& i) {
  return std::string(i.param & 8 ? "NewBinder" : "OldBinder");
});

// The table below fills these fields by position, so their order matters.
struct Broken {
  // Becomes the test's suffix, so it must be unique and hold only letters, digits and underscores.
  const char* name;
  // Must match the built deck byte for byte, spaces and newlines included; only its first
  // occurrence is edited.
  const char* find;
  // An empty text deletes what was found.
  const char* replace;
  const char* finding;  // a part of one finding
};

// An edit keeps the rest of the deck well formed unless the case is about reading it: dropping
// "status/binding" also lowers the array's count from 9 to 8. Findings give numbers in decimal, so
// 0x1000 is expected as 4096.
const Broken kBroken[] = {
    {"NoObserverRole", "AddAgentRole \"CMObserver\", NON-SHARED, 0x1000, NULL;", "",
     "role \"CMObserver\" is missing"},
    {"WrongDisconnectOrder", "AddAgentRole \"ClusterManager\", NON-SHARED, 0x1000, NULL;",
     "AddAgentRole \"ClusterManager\", NON-SHARED, 0, NULL;",
     "role \"ClusterManager\": disconnect order 0, the daemon needs 4096"},
    {"OrderWithoutAVariable", "string[ 9 ]={ \"config/pointer\", \"status/binding\",",
     "string[ 8 ]={ \"config/pointer\",", "order CMObserver 1 lacks the variable \"status/binding\""},
    {"NoResetOrder", "AddAgentOrder \"ClusterManager\", 4,", "AddAgentOrder \"ClusterManager\", 0x40,",
     "order ClusterManager 4 is missing"},
    {"NoBaseTrigger", "CreateTrigger \"DromaBase\"", "CreateTrigger \"OtherBase\"",
     "trigger \"DromaBase\" is missing"},
    {"NoSetupAction", "AssignTriggerAction \"DromaBase\", \"DeckSetup\", NULL;",
     "AssignTriggerAction \"DromaBase\", NULL, NULL;", "trigger \"DromaBase\" has no set-up action"},
    {"BindOnAnEmptySelection", "procedure \"DeckBind\" rank 0 {\n  Branch NO-RESOURCES-SELECTED, done;\n  Bind;",
     "procedure \"DeckBind\" rank 0 {\n  Bind;",
     "procedure DeckBind: Bind without a branch on an empty resource selection before it"},
    {"AnOrderThatMayWarn",
     "procedure \"DeckStart\" rank 0 {\n  SetWarningSuppression instSendOrder, SUPPRESS, uInt[ 2 ]={ "
     "rsnOrderIsNotSupported, rsnNoResourcesSelected };",
     "procedure \"DeckStart\" rank 0 {", "procedure DeckStart: SendOrder without a warning suppression before it"},
    {"AFilterThatMayWarn",
     "procedure \"DeckSetup\" rank 0 {\n  SetWarningSuppression instFilterByNumVariable, SUPPRESS, uInt[ 1 ]={ rsnNoMatches };",
     "procedure \"DeckSetup\" rank 0 {",
     "procedure DeckSetup: FilterByNumVariable without a warning suppression before it"},
    {"AWarningInMain", "CompleteConfiguration;", "SendOrder \"ClusterManager\", 1;\nCompleteConfiguration;",
     "the deck ends with return code 4 (the daemon needs 0)"},
    {"RefusedByTheReader", "SetWarningSuppression instFilterByNumVariable, SUPPRESS",
     "SetWarningSuppression 0x7777, SUPPRESS", "the deck ends with return code 12"},
    {"OnlyTheFirstBindersForm", "AddRelationshipCondition \"stopsAfter\", \"StopsAfter/IfOnline\"",
     "AddRelationshipCondition \"stopsAfter\", \"Unrelated\"",
     "condition \"stopsAfter\" on \"bind/StopsAfter/IfOnline\" has none on \"StopsAfter/IfOnline\""},
    {"NotADeck", "CompleteConfiguration;", "CompleteConfiguration", "expected"},
};

// gtest finds this by argument-dependent lookup, so it must stay in the namespace of Broken;
// otherwise a case prints as raw bytes, mostly pointer values.
void PrintTo(const Broken& b, std::ostream* os) { *os << b.name; }

class BrokenDeck : public ::testing::TestWithParam<Broken> {};

TEST_P(BrokenDeck, FailsNamingWhatIsMissing) {
  zq::testing::TempRoot root;
  std::string text = builtDeckText();
  const Broken& b = GetParam();
  const std::size_t at = text.find(b.find);
  // Fails once the deck's wording has drifted from the table; without this stop, replace would
  // throw on npos.
  ASSERT_NE(at, std::string::npos) << b.find;
  text.replace(at, std::string(b.find).size(), b.replace);
  const std::vector<std::string> findings = verifyDeck(text, "deck.tvs");
  bool named = false;
  // One edit may cause several findings, so one that contains the wanted part is enough; an empty
  // list leaves named false.
  for (const std::string& f : findings) named = named || f.find(b.finding) != std::string::npos;
  EXPECT_TRUE(named) << "wanted \"" << b.finding << "\" among " << ::testing::PrintToString(findings);
}

INSTANTIATE_TEST_SUITE_P(Deck, BrokenDeck, ::testing::ValuesIn(kBroken),
                         [](const ::testing::TestParamInfo<Broken>& i) { return std::string(i.param.name); });

}  // namespace
}  // namespace zq::deck
