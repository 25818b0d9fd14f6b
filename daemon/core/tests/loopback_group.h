// Test support: the singleton as the only member of its daemon group, with group services
// played in the test's process. Every message protocol the daemon proposes runs phase by phase
// on the group's own thread, as group services runs it: the proposal's segment in phase 1, then
// the segment each vote carries, until the daemon approves (approved notification, repeating the
// last segment) or rejects (rejected notification). A state proposal is approved at once.
// Deliveries can be held back.
//
// Threads: the daemon's callbacks run on the group's thread; everything else on the test's.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "daemon/core/droma.h"
#include "daemon/peer/droma_protocol.h"
#include "daemon/peer/message.h"
#include "daemon/peer/tests/provider_fake.h"

namespace zq::testing {

class LoopbackGroup {
  Attr attr_;  // first: the provider keeps a pointer to it

 public:
  explicit LoopbackGroup(DROMA& droma, unsigned node = 1) : attr_(daemonGroupAttr(node)), provider(&droma, &attr_), droma_(droma) {
    droma.setMyNodeNumForTest(node);
    droma.setProviderForTest(&provider);
    provider.answer({});
    zq::peer::testing::setMembers(provider, {static_cast<int>(node)});
    provider.onRequest([this](const zq::peer::testing::GsRequestSeen& r) {
      std::lock_guard<std::mutex> g(mu_);
      if (r.op == "message" || r.op == "vote" || r.op == "state") pending_.push_back(r);
      cv_.notify_all();
    });
    node_ = node;
    thread_ = std::thread([this] { serve(); });
  }
  ~LoopbackGroup() {
    {
      std::lock_guard<std::mutex> g(mu_);
      stop_ = true;
      cv_.notify_all();
    }
    thread_.join();
    provider.onRequest(nullptr);
    droma_.setProviderForTest(nullptr);
    provider.protocol().gPhaseState.startProtocol();
  }
  LoopbackGroup(const LoopbackGroup&) = delete;
  LoopbackGroup& operator=(const LoopbackGroup&) = delete;

  // While held, requests are recorded but nothing is delivered.
  void hold(bool held) {
    std::lock_guard<std::mutex> g(mu_);
    held_ = held;
    cv_.notify_all();
  }
  // The messages whose protocol ended, in order: id, whether approved, and the whole payload.
  struct Ended {
    uint32_t id;
    bool approved;
    std::string payload;
  };
  std::vector<Ended> ended() {
    std::lock_guard<std::mutex> g(mu_);
    return ended_;
  }
  // Waits until n protocols ended, the daemon's final callbacks included (or the test's patience
  // ran out).
  bool awaitEnded(size_t n) {
    std::unique_lock<std::mutex> g(mu_);
    return cv_.wait_for(g, std::chrono::seconds(20), [&] { return ended_.size() >= n; });
  }
  // The phases the last ended protocol took.
  int lastPhases() {
    std::lock_guard<std::mutex> g(mu_);
    return lastPhases_;
  }

  zq::peer::testing::FakeGsBase<DROMAProvider> provider;

 private:
  void serve() {
    std::unique_lock<std::mutex> g(mu_);
    for (;;) {
      cv_.wait(g, [&] { return stop_ || (!held_ && !pending_.empty()); });
      if (stop_) return;
      zq::peer::testing::GsRequestSeen r = pending_.front();
      pending_.pop_front();
      g.unlock();
      step(r);
      g.lock();
    }
  }

  void deliver(int type, unsigned phase, const std::string& segment) {
    zq::peer::testing::Notice n =
        zq::peer::testing::Notice::of(static_cast<int>(node_), HA_GS_PROVIDER_MESSAGE, phase, type);
    n.current = std::vector<int>{static_cast<int>(node_)};
    if (!segment.empty()) n.message = segment;
    if (!proposed_.empty()) n.proposedState = proposed_;  // the state value a vote proposed
    n.deliver(provider);
  }

  void step(const zq::peer::testing::GsRequestSeen& r) {
    if (r.op == "state") {
      // A state proposal (a local commit's new version) is approved at once: the value becomes
      // the group's current state.
      zq::peer::testing::Notice n = zq::peer::testing::Notice::of(static_cast<int>(node_), HA_GS_STATE_VALUE_CHANGE, 1,
                                                                  HA_GS_APPROVED_NOTIFICATION);
      n.phases = 1;
      n.current = std::vector<int>{static_cast<int>(node_)};
      n.currentState = r.state;
      n.deliver(provider);
      return;
    }
    if (r.op == "message") {
      phase_ = 1;
      proposed_.clear();
      segments_ = r.message;
      last_ = r.message;
      deliver(HA_GS_N_PHASE_NOTIFICATION, phase_, last_);
      return;
    }
    if (!r.state.empty()) proposed_ = r.state;
    if (r.vote == HA_GS_VOTE_CONTINUE) {
      if (!r.message.empty()) {
        last_ = r.message;
        segments_ += r.message;
      }
      deliver(HA_GS_N_PHASE_NOTIFICATION, ++phase_, r.message);
      return;
    }
    bool approved = r.vote == HA_GS_VOTE_APPROVE;
    deliver(approved ? HA_GS_APPROVED_NOTIFICATION : HA_GS_REJECTED_NOTIFICATION, phase_, last_);
    record(approved);  // after the daemon's final callback
  }

  // The message reassembled from the segments seen (headers stripped).
  void record(bool approved) {
    Ended e{0, approved, ""};
    size_t at = 0;
    while (at + sizeof(MsgHdr_t) <= segments_.size()) {
      MsgHdr_t h;
      std::memcpy(&h, segments_.data() + at, sizeof h);
      e.id = h.MsgID;
      size_t len = at + gMaxGSMsgSize <= segments_.size() && h.remaining != 0 ? gMaxGSMsgSize : segments_.size() - at;
      e.payload += segments_.substr(at + sizeof h, len - sizeof h);
      at += len;
    }
    std::lock_guard<std::mutex> g(mu_);
    ended_.push_back(e);
    lastPhases_ = static_cast<int>(phase_);
    cv_.notify_all();
  }

  DROMA& droma_;
  unsigned node_ = 1;
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<zq::peer::testing::GsRequestSeen> pending_;
  std::vector<Ended> ended_;
  std::string proposed_;  // the state value the last vote proposed in this protocol
  std::string segments_, last_;
  unsigned phase_ = 0;
  int lastPhases_ = 0;
  bool held_ = false;
  bool stop_ = false;
  std::thread thread_;
};

}  // namespace zq::testing
