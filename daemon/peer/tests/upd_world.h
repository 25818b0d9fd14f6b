// Test support for the update controller: a master daemon (node 1) on a real registry in a
// temporary root, with a real worker, an update controller and a provider whose group-services
// requests are recorded. The test plays the daemon group for the blocks this daemon sends: it
// applies a block in its phase and delivers the protocol's end, whose callback commits or aborts
// it as the peer protocol does.
//
// Threads: the test's thread drives the group; updates may run on threads of their own; follow-ups
// run on the worker.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "daemon/classes/class_tables.h"
#include "daemon/core/daemon_context.h"
#include "daemon/core/node.h"
#include "daemon/core/tests/daemon_world.h"
#include "daemon/core/messages.h"
#include "daemon/core/worker.h"
#include "daemon/peer/droma_protocol.h"
#include "daemon/peer/droma_provider.h"
#include "daemon/peer/message.h"
#include "daemon/peer/tests/provider_fake.h"
#include "daemon/peer/upd_ctl.h"
#include "platform/cu/cu_handle.h"
#include "platform/ffdc/ffdc.h"
#include "platform/sr/rm_ver_upd.h"
#include "platform/sr/sr_block.h"
#include "testing/test_env.h"

namespace zq::peer::testing {

// A group state value as a member writes it.
inline std::string stateBytes(CVN_t cvn, bool inConfig, int replace = 0, uint32_t reserve0 = 0, uint32_t avn = 0) {
  State s{};
  s.len = 60;
  s.DROMA_VN = 0x02020001;
  s.CVN = cvn;
  s.InConfig = inConfig ? 1 : 0;
  s.endianness = 1;
  s.state_VN = 1;
  s.activeDROMA_VN = avn;
  s.replaceConfigMode = replace;
  s.reserve[0] = reserve0;
  return std::string(reinterpret_cast<const char*>(&s), sizeof s);
}

// Commits what the registry collected, as a block of this node alone.
inline void commitCollected(qopl_rmf2v::RMVerUpd& vu) {
  void* data = nullptr;
  int length = 0;
  vu.getUpdates(data, length);
  vu.applyUpdates(data, length);
  vu.commitUpdates(data, length);
  vu.clearUpdates();
}

// The system-log texts the daemon writes while this lives (error-log entries are written too).
class SysLog {
 public:
  SysLog() {
    fc_init_1(nullptr);
    fc_set_syslog_hook_for_test([this](int, const char*, const char* text) {
      std::lock_guard<std::mutex> g(mu_);
      texts_.push_back(text);
    });
    daemonContext().doSysMsgLogging = true;
  }
  ~SysLog() {
    daemonContext().doSysMsgLogging = false;
    fc_set_syslog_hook_for_test(nullptr);
  }
  // How many entries hold the text.
  int count(const std::string& text) {
    std::lock_guard<std::mutex> g(mu_);
    int n = 0;
    for (const std::string& t : texts_) n += t.find(text) != std::string::npos ? 1 : 0;
    return n;
  }
  std::vector<std::string> texts() {
    std::lock_guard<std::mutex> g(mu_);
    return texts_;
  }

 private:
  std::mutex mu_;
  std::vector<std::string> texts_;
};

// Waits in real time, briefly, for a condition another thread makes true.
template <class Pred>
bool within(Pred pred, std::chrono::milliseconds limit = std::chrono::milliseconds(5000)) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::yield();
  }
  return true;
}

// What the owners of one test heard through their follow-ups (kept apart from the owners, which
// may destroy themselves).
struct Heard {
  struct Item {
    upd_reason_t reason;
    int ctr;
    upd_rc_t rc;
  };
  std::mutex mu;
  std::condition_variable cv;
  std::vector<Item> items;
  int destroyed = 0;
  void add(const Item& i) {
    std::lock_guard<std::mutex> g(mu);
    items.push_back(i);
    cv.notify_all();
  }
  // Blocks until n follow-ups of the reason were heard; their results, in order.
  std::vector<Item> await(upd_reason_t reason, size_t n) {
    std::unique_lock<std::mutex> lk(mu);
    std::vector<Item> out;
    cv.wait_for(lk, std::chrono::seconds(5), [&] {
      out.clear();
      for (const Item& i : items) {
        if (i.reason == reason) out.push_back(i);
      }
      return out.size() >= n;
    });
    return out;
  }
  int destroyedCount() {
    std::lock_guard<std::mutex> g(mu);
    return destroyed;
  }
};

// An update that tells the test of its hand-overs (a wait is one). With heard it has an owner (it
// never waits): its follow-ups are reported there, a begun one records a change (onBegun) and
// ends itself, and it destroys itself once its outcome was handed to it and every hand-over is
// closed.
class TrackedUpd : public UpdObj {
 public:
  explicit TrackedUpd(upd_type_t type, Heard* heard = nullptr)
      : UpdObj(type, nullptr, heard), heard_(heard) {}
  ~TrackedUpd() override {
    if (heard_ != nullptr) {
      std::lock_guard<std::mutex> g(heard_->mu);
      ++heard_->destroyed;
    }
  }
  void scheduled() override {
    std::lock_guard<std::mutex> g(mu_);
    UpdObj::scheduled();
    ++handOvers_;
    cv_.notify_all();
  }
  void descheduled() override {
    bool last;
    {
      std::lock_guard<std::mutex> g(mu_);
      if (its_Outstanding > 0) --its_Outstanding;
      last = heard_ != nullptr && ended_ && its_Outstanding == 0;
    }
    if (last) delete this;
  }
  void doUpd(upd_reason_t reason) override {
    heard_->add({reason, getCtr(), getRC()});
    if (reason == BGN_DONE) {
      if (getRC() != UPD_OWNED_RC) return;
      if (onBegun_) onBegun_();
      daemonContext().gpUpdCtl->endUpdate(this);
      return;
    }
    {
      std::lock_guard<std::mutex> g(mu_);
      ended_ = true;
    }
    descheduled();  // the follow-up's hand-over
  }
  // Blocks until n hand-overs happened.
  bool awaitHandOvers(int n) {
    std::unique_lock<std::mutex> lk(mu_);
    return cv_.wait_for(lk, std::chrono::seconds(5), [&] { return handOvers_ >= n; });
  }
  void onBegun(std::function<void()> f) { onBegun_ = std::move(f); }

 private:
  Heard* heard_;
  std::mutex mu_;
  std::condition_variable cv_;
  int handOvers_ = 0;
  bool ended_ = false;
  std::function<void()> onBegun_;
};

// The provider of the test's group: the end of a block's protocol is committed or aborted by the
// controller, as the peer protocol's final phase does.
class GroupProvider : public FakeGsBase<DROMAProvider> {
 public:
  using FakeGsBase<DROMAProvider>::FakeGsBase;
  void MessageCB(Proposal*& p) override {
    const ha_gs_vote_value_t vote = getVote();
    if (p != nullptr && (vote == HA_GS_VOTE_APPROVE || vote == HA_GS_VOTE_REJECT)) {
      cu_error_t* error = nullptr;
      daemonContext().gpUpdCtl->applyUpd(p->getMsg(), vote, error, false, false);
      if (error != nullptr) cu_rel_error_1(error);
    }
    delete p;
    p = nullptr;
  }
  void StateCB(Proposal*& p) override {
    delete p;
    p = nullptr;
  }
};

// A work item that tells the test it ran.
struct WorkerPing : WorkBlock {
  explicit WorkerPing(std::promise<void>* p) : ran(p) {}
  void doWork() override {
    ran->set_value();
    delete this;
  }
  int getReason() override { return 0; }
  WORK_TYPE getType() override { return RESWORK_TYPE; }
  std::promise<void>* ran;
};

// Provider: GroupProvider (the test plays the peer protocol) or FakeGsBase<DROMAProvider> (the
// daemon's own protocol callbacks run).
template <class Provider>
class BasicWorld {
 public:
  // providers: how many nodes' daemons are providers of the group (1: this daemon alone).
  // members: the group's members as the provider sees them at first.
  explicit BasicWorld(int providers = 2, std::vector<int> members = {1, 2, 3})
      : vu(cluster_objects, num_cluster_objects, "c1", root.path().c_str()), provider(&model.droma, &attr) {
    daemonContext().gpRMVerUpd = &vu;
    daemonContext().gpUpdCtl = &ctl;
    daemonContext().configUpdates = &ctl;
    worker = std::make_unique<Worker>();
    daemonContext().gpTimerWorkerThread = worker.get();
    model.droma.setMyNodeNumForTest(1);
    model.droma.setProviderForTest(&provider);
    DROMA::AdmissionStateForTest s;
    s.master = s.joined = s.inConfig = s.inCluster = s.inConfigQuorum = s.inSession = true;
    model.droma.setAdmissionForTest(s);
    for (unsigned n = 1; n <= 3; ++n) provider.Register(new Node(&model.droma, n), n);
    self = daemonContext().gpSelf;
    for (int n = 1; n <= providers; ++n) node(n)->setProvider(true);
    setMembers(provider, std::move(members));
  }
  ~BasicWorld() {
    worker.reset();  // stopped before what its items use goes
    daemonContext().gpTimerWorkerThread = nullptr;
    protocol().gPhaseState.resetForTest();
    model.droma.setProviderForTest(nullptr);
    daemonContext().gpUpdCtl = nullptr;
    daemonContext().configUpdates = nullptr;
    daemonContext().gpRMVerUpd = nullptr;
  }

  Node* node(int number) { return model.droma.nodeNum2nodeObj(static_cast<unsigned>(number)); }
  // This daemon's part in the protocol (the provider's).
  PeerProtocol& protocol() { return provider.protocol(); }
  // Returns once the worker has run every item given to it before (it runs them in order).
  void settle() {
    std::promise<void> ran;
    worker->scheduleWork(new WorkerPing(&ran), false);
    ASSERT_EQ(ran.get_future().wait_for(std::chrono::seconds(5)), std::future_status::ready);
  }
  // The provider's view becomes that of notification n (no callback runs); the proposal a
  // callback would get.
  Proposal* see(const Notice& n) {
    seen = n;
    return provider.phaseInfoForTest(seen.record());
  }

  // Records a change: an equivalency resource of sequence number seq.
  void record(uint32_t seq) {
    zq_resource_handle_t h = cu_make_resource_handle_1(5, 1, 1, seq, false);
    vu.addResource(5, &h, nullptr, 0, nullptr);
  }
  qopl_rmf2v::vu_version_t committed() {
    qopl_rmf2v::vu_version_t v = 0;
    vu.getCommittedVersion(v);
    return v;
  }
  // The blocks this daemon proposed so far (the segments of its message requests).
  int messagesSent() { return provider.count("message"); }
  // The running block: this daemon's MESSAGE proposal at the front of the provider's queue.
  Message* runningBlock() {
    for (Proposal* p : provider.queueForTest()) {
      if (p->getProtocol() == MESSAGE_PROTOCOL) return p->getMsg();
    }
    return nullptr;
  }
  // The group runs the running block's protocol: this daemon applies it in the phase and the
  // protocol ends approved (when approve and the apply succeeded) or rejected.
  void runBlock(bool approve) {
    Message* m = runningBlock();
    ASSERT_NE(m, nullptr);
    cu_error_t* error = nullptr;
    const ha_gs_vote_value_t vote = ctl.applyUpd(m, HA_GS_NULL_VOTE, error, false, false);
    if (error != nullptr) cu_rel_error_1(error);
    Notice end = Notice::of(1, HA_GS_PROVIDER_MESSAGE, 2,
                            approve && vote == HA_GS_VOTE_APPROVE ? HA_GS_APPROVED_NOTIFICATION
                                                                  : HA_GS_REJECTED_NOTIFICATION);
    end.deliver(provider);
  }
  // The number of changes in the block of the running protocol.
  size_t changesInRunningBlock() {
    Message* m = runningBlock();
    return m == nullptr ? 0 : zq::sr::decodeBlock(m->getData(), static_cast<size_t>(m->getLen())).changes.size();
  }

  zq::testing::TempRoot root;
  qopl_rmf2v::RMVerUpd vu;
  zq::testing::ModelWorld model;
  Attr attr = groupAttr(1);
  Provider provider;
  Notice seen;
  UpdCtl ctl{daemonContext(), &model.droma};
  Node* self = nullptr;
  std::unique_ptr<Worker> worker;
};

using UpdWorld = BasicWorld<GroupProvider>;
using PeerWorld = BasicWorld<FakeGsBase<DROMAProvider>>;

}  // namespace zq::peer::testing
