// Test support for recoveryd in a simulated domain: the logic deck the build made, installed on
// every node of a domain as an installation has it ("/usr/sbin/qopl/bin/DROMA_LOGIC.DVS" under the
// node's root). Without it a master ends when it starts the engine. Needs ZQ_DECK_DVS, the built
// deck's path, from the test's build definitions.
#pragma once

#include <filesystem>
#include <string>

namespace zq::daemon::testing {

inline void installLogicDeck(const std::string& domainDir, int nodes) {
  for (int n = 1; n <= nodes; ++n) {
    std::filesystem::path bin = domainDir + "/nodes/" + std::to_string(n) + "/root/usr/sbin/qopl/bin";
    std::filesystem::create_directories(bin);
    std::filesystem::copy_file(ZQ_DECK_DVS, bin / "DROMA_LOGIC.DVS", std::filesystem::copy_options::overwrite_existing);
  }
}

}  // namespace zq::daemon::testing
