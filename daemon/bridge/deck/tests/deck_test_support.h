// Shared by the deck tests: the built logic deck, a driver over a fresh engine in a temporary
// install root, and the scenario check under either binder implementation.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "daemon/bridge/deck/deck_engine.h"
#include "daemon/bridge/deck/deck_scenario.h"
#include "engine/binder/qel_bind_prefer.h"
#include "engine/binder/qel_bind_run.h"
#include "testing/test_env.h"

namespace zq::deck {

inline std::vector<char> builtDeck() {
  std::ifstream in(ZQ_DECK_DVS, std::ios::binary);
  return std::vector<char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The binder implementation a scenario runs under: bit 8 of the cluster's code version.
enum class Binder { Old, New };
constexpr unsigned kNewBinderFlags = 8;
inline const char* binderName(Binder b) { return b == Binder::Old ? "OldBinder" : "NewBinder"; }

// The script as one binder sees it: a line beginning "old:" or "new:" holds only under that binder
// (the prefix is dropped); every other line under both. Dropped lines stay blank, so failures
// keep the script's line numbers.
inline std::string scriptFor(const std::string& script, Binder b) {
  std::istringstream in(script);
  std::string out, line;
  const std::string mine = b == Binder::Old ? "old:" : "new:";
  const std::string theirs = b == Binder::Old ? "new:" : "old:";
  while (std::getline(in, line)) {
    const std::size_t at = line.find_first_not_of(" \t");
    if (at != std::string::npos && line.compare(at, 4, mine) == 0) line = line.substr(at + 4);
    else if (at != std::string::npos && line.compare(at, 4, theirs) == 0) line.clear();
    out += line + "\n";
  }
  return out;
}

class DeckTest : public ::testing::Test {
 protected:
  // The binder's draws among equal choices are fixed: every scenario places alike on every run.
  DeckTest() { set_binder_rand([] { return 0; }); }
  ~DeckTest() override { set_binder_rand(nullptr); }

  // A driver on the built deck; with the binder when `placing`.
  EngineDeckDriver& driver(bool placing = true, unsigned operationalFlags = 0) {
    EngineOptions o;
    o.deck = builtDeck();
    o.operationalFlags = operationalFlags;
    o.warningsAreBreaches = true;  // the deck aims at 0 everywhere
    if (placing) o.bindFunc = &binderBindResources;
    iv_driver = std::make_unique<EngineDeckDriver>(std::move(o));
    return *iv_driver;
  }
  // Runs the scenario on a fresh driver; the failures, with the engine's last trace lines.
  void scenario(const std::string& script, bool placing = true, Binder binder = Binder::Old) {
    EngineDeckDriver& d = driver(placing, binder == Binder::New ? kNewBinderFlags : 0);
    const std::vector<std::string> failures = runScenario(d, scriptFor(script, binder));
    if (failures.empty()) return;
    std::string trace;
    const auto& lines = d.traces();
    for (std::size_t i = lines.size() > 40 ? lines.size() - 40 : 0; i < lines.size(); ++i) trace += lines[i] + "\n";
    ADD_FAILURE() << ::testing::PrintToString(failures) << "\nengine trace (last lines):\n" << trace;
  }

  zq::testing::TempRoot iv_root;
  std::unique_ptr<EngineDeckDriver> iv_driver;
};

// A named scenario of a stage's table, run on a fresh driver (with the binder when `placing`).
struct ScenarioCase {
  const char* name;
  const char* script;
  bool placing = true;
  // Why the scenario cannot hold under the second binder (docs/automation_semantics.md says so);
  // it is then skipped there with this reason.
  const char* newBinderGap = nullptr;
  // The same for the first binder.
  const char* oldBinderGap = nullptr;
};
inline void PrintTo(const ScenarioCase& c, std::ostream* os) { *os << c.name; }

class StageTest : public DeckTest, public ::testing::WithParamInterface<std::tuple<ScenarioCase, Binder>> {};

// Instantiates the stage's table as one test per scenario and binder, named after both.
#define ZQ_DECK_STAGE(stage, table)                                                                   \
  class stage : public StageTest {};                                                                  \
  TEST_P(stage, Scenario) {                                                                           \
    const auto& [c, binder] = GetParam();                                                             \
    if (binder == Binder::New && c.newBinderGap) GTEST_SKIP() << c.newBinderGap;                       \
    if (binder == Binder::Old && c.oldBinderGap) GTEST_SKIP() << c.oldBinderGap;                       \
    scenario(c.script, c.placing, binder);                                                            \
  }                                                                                                   \
  INSTANTIATE_TEST_SUITE_P(                                                                           \
      Deck, stage, ::testing::Combine(::testing::ValuesIn(table), ::testing::Values(Binder::Old, Binder::New)), \
      [](const ::testing::TestParamInfo<std::tuple<ScenarioCase, Binder>>& i) {                       \
        return std::string(std::get<0>(i.param).name) + "_" + binderName(std::get<1>(i.param));       \
      })

}  // namespace zq::deck
