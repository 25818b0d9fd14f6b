// The whole-policy replacement controller (gpReplaceConfig). So far never in replacement mode.
// Threads: any.
#pragma once

#include <atomic>

class ReplaceConfig {
 public:
  ReplaceConfig() = default;
  bool isInReplaceConfigMode() const { return its_ReplaceMode.load(); }
  // Builds the model objects of a replaced policy (nothing to build without a replacement).
  void createNewRsrc() {}

 private:
  std::atomic<bool> its_ReplaceMode{false};
};
