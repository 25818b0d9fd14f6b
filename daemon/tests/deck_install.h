// Test support of the domain tests that run recoveryd: the logic deck every node's daemon loads
// once its configuration is complete, installed under each node's install root.
//
// Threads: the test's thread, before the domain starts.
#pragma once

#include <filesystem>
#include <string>

namespace zq::daemon::testing {

// Copies the deck built in buildDir into "<dir>/nodes/<k>/root/usr/sbin/qopl/bin" for nodes 1..n.
inline void installDeck(const std::string& buildDir, const std::string& dir, int nodes) {
  std::string deck = buildDir + "/daemon/bridge/deck/DROMA_LOGIC.DVS";
  for (int node = 1; node <= nodes; ++node) {
    std::string bin = dir + "/nodes/" + std::to_string(node) + "/root/usr/sbin/qopl/bin";
    std::filesystem::create_directories(bin);
    std::filesystem::copy_file(deck, bin + "/DROMA_LOGIC.DVS", std::filesystem::copy_options::overwrite_existing);
  }
}

}  // namespace zq::daemon::testing
