// Test support of the domain tests that run recoveryd: the logic deck every node's daemon loads
// once its configuration is complete, and the deactivate command built beside it, installed
// under each node's install root.
//
// Threads: the test's thread, before the domain starts.
#pragma once

#include <filesystem>
#include <string>

namespace zq::daemon::testing {

// Copies the deck and the deactivate command built in buildDir into
// "<dir>/nodes/<k>/root/usr/sbin/qopl/bin" for nodes 1..n.
inline void installDeck(const std::string& buildDir, const std::string& dir, int nodes) {
  const std::string built = buildDir + "/daemon/bridge/deck/";
  for (int node = 1; node <= nodes; ++node) {
    std::string bin = dir + "/nodes/" + std::to_string(node) + "/root/usr/sbin/qopl/bin";
    std::filesystem::create_directories(bin);
    for (const char* file : {"DROMA_LOGIC.DVS", "stopvelmar"}) {
      std::filesystem::copy_file(built + file, bin + "/" + file, std::filesystem::copy_options::overwrite_existing);
    }
  }
}

}  // namespace zq::daemon::testing
