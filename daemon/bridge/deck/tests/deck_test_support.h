// Shared by the deck tests: the built logic deck, a driver over a fresh engine in a temporary
// install root, and the scenario check.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "daemon/bridge/deck/deck_engine.h"
#include "daemon/bridge/deck/deck_scenario.h"
#include "engine/binder/qel_bind_run.h"
#include "testing/test_env.h"

namespace zq::deck {

inline std::vector<char> builtDeck() {
  std::ifstream in(ZQ_DECK_DVS, std::ios::binary);
  return std::vector<char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class DeckTest : public ::testing::Test {
 protected:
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
  void scenario(const std::string& script, bool placing = true) {
    EngineDeckDriver& d = driver(placing);
    const std::vector<std::string> failures = runScenario(d, script);
    if (failures.empty()) return;
    std::string trace;
    const auto& lines = d.traces();
    for (std::size_t i = lines.size() > 40 ? lines.size() - 40 : 0; i < lines.size(); ++i) trace += lines[i] + "\n";
    ADD_FAILURE() << ::testing::PrintToString(failures) << "\nengine trace (last lines):\n" << trace;
  }

  zq::testing::TempRoot iv_root;
  std::unique_ptr<EngineDeckDriver> iv_driver;
};

}  // namespace zq::deck
