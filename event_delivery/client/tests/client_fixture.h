// Shared fixture of the client tests: a temporary install root, a fresh process-wide
// configuration, and helpers to write configuration files and wait (bounded) for a condition.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "event_delivery/lib/agent_config.h"
#include "event_delivery/lib/ed_diag.h"
#include "event_delivery/lib/ed_runtime.h"
#include "event_delivery/lib/ed_text.h"
#include "testing/test_env.h"

class ClientFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    ac_reset_ForTest();
    EdDiag_reset_ForTest();
    mox_utf8_reset_ForTest();
  }
  void TearDown() override {
    ac_reset_ForTest();
    EdDiag_reset_ForTest();
  }
  // Writes a configuration file (one key=value per line) and returns its path.
  std::string conf(const std::string& text, const std::string& name = "/etc/Brasko/client.conf") {
    root_.write(name, text);
    return root_.file(name);
  }
  // Polls `done` every 10 ms for at most 5 seconds.
  static bool eventually(const std::function<bool()>& done) {
    for (int i = 0; i < 500; ++i) {
      if (done()) return true;
      doSleepMs(10000);
    }
    return done();
  }
  zq::testing::TempRoot root_;
};
