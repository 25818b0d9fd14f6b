// The whole-policy replacement controller (gpReplaceConfig).
//
// So far (until the replacement protocol lands) the controller only keeps its state: the
// replacement state (1 while a replacement runs on this node), whether this node leads it and
// whether it is the replacement client. Nothing here enters replacement mode, so it is never in
// replacement outside tests; there are no peer control points to remove yet.
// Threads: any; each mark is atomic.
#pragma once

#include <atomic>

class ReplaceConfig {
 public:
  ReplaceConfig() = default;
  bool isInReplaceConfigMode() const { return its_ReplaceState.load() == 1; }
  int getReplaceConfigState() const { return its_ReplaceState.load(); }
  // Leaves replacement mode (state 0).
  void clearReplaceConfigMode() { its_ReplaceState = 0; }
  // 1 when this node leads the replacement.
  int getReplaceLead() const { return its_ReplaceLead.load(); }
  // 1 when this node is the replacement client (the node other than the master that started it).
  int getReplaceClient() const { return its_ReplaceClient.load(); }
  void setReplaceClient(int client) { its_ReplaceClient = client != 0 ? 1 : 0; }
  // Removes the control points made on this node for the replacement's definitions (none yet).
  void rmvPeerRcps() { ++its_PeerRemovals; }
  // Builds the model objects of a replaced policy (nothing to build without a replacement).
  void createNewRsrc() {}

  void setReplaceConfigForTest(int state, int lead, int client) {
    its_ReplaceState = state;
    its_ReplaceLead = lead;
    its_ReplaceClient = client;
  }
  int peerRemovalsForTest() const { return its_PeerRemovals.load(); }

 private:
  std::atomic<int> its_ReplaceState{0};
  std::atomic<int> its_ReplaceLead{0};
  std::atomic<int> its_ReplaceClient{0};
  std::atomic<int> its_PeerRemovals{0};
};
