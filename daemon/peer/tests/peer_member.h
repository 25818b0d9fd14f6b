// Test support: a member of the daemon group on Provider, as a test program or a benchmark runs
// it. In every phase it takes the delivered segment into a message of its own (whoever sent it)
// and votes: continue while the running message is incomplete or its own has segments left to
// send, else approve; a state, join or leave phase is approved. Each ended protocol is reported
// as one line (report) and counted.
//
// Threads: callbacks on the dispatch threads; counts and waits from any thread.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "daemon/peer/droma_provider.h"

class Message;

namespace zq::peer::testing {

// FNV-1a of n bytes.
uint32_t checksum(const char* data, size_t n);
// The payload a member sends: n bytes that depend on the sender.
std::string payloadOf(unsigned sender, size_t n);

class PeerMember : public Provider {
 public:
  explicit PeerMember(unsigned node);
  ~PeerMember() override;

  bool join();
  bool sendMessage(size_t n);
  // A 60-byte group state value with the CVN.
  bool sendState(uint64_t cvn);

  // Called with a line for each ended protocol: "JOINED members=N", "MESSAGE len=N sum=X from=S",
  // "STATE len=N cvn=C", "LEFT id=..", "REJECTED protocol", "ERROR rc".
  std::function<void(const std::string&)> report;
  // Waits until more than `seen` message protocols ended; their count.
  int awaitMessages(int seen);
  int awaitJoined();

  void JoinCB(Proposal*& p) override;
  void LeaveCB(Proposal*& p) override;
  void MessageCB(Proposal*& p) override;
  void StateCB(Proposal*& p) override;
  void ErrorCB(Proposal*& p, bool type) override;

 private:
  bool inPhase() const;
  void vote(Proposal*& p, ha_gs_vote_value_t v);
  void ended(const std::string& line, bool message);

  unsigned its_Node;
  std::unique_ptr<Message> its_Incoming;
  std::mutex mu_;
  std::condition_variable cv_;
  int messages_ = 0;
  bool joined_ = false;
};

}  // namespace zq::peer::testing
