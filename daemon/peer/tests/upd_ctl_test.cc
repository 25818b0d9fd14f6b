// The update controller on a real registry, with real threads: serialised command updates,
// RMC-reported changes that collect while a block is carried, the local commit of a single
// provider, rejection, a registry that fails, and waits that only a wake ends.
#include "daemon/peer/upd_ctl.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <random>
#include <thread>

#include "daemon/peer/tests/upd_world.h"
#include "platform/sr/sr_store.h"

namespace {

using namespace zq::peer::testing;  // NOLINT: the test support of this folder

// A command update on a thread of its own: begin, one change, end, command completion.
struct Command {
  Command(UpdWorld& w, uint32_t seq) : upd(COMMAND_UPD) {
    done = std::async(std::launch::async, [&w, this, seq]() -> upd_rc_t {
      begun = w.ctl.bgnUpdate(&upd);
      if (begun != UPD_OWNED_RC) return begun.load();
      number = upd.getCtr();
      w.record(seq);
      upd_rc_t ended = w.ctl.endUpdate(&upd);
      w.ctl.CMDComplete(&upd);
      return ended;
    });
  }
  upd_rc_t result() { return done.get(); }
  bool finished() { return done.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }

  TrackedUpd upd;
  std::atomic<upd_rc_t> begun{UPD_INVALID_RC};
  std::atomic<int> number{0};
  std::future<upd_rc_t> done;
};

TEST(UpdCtl, CommandUpdatesSerialise) {
  UpdWorld w;
  const auto start = w.committed();
  Command first(w, 1);
  ASSERT_TRUE(within([&] { return w.messagesSent() == 1; }));  // its block is carried
  Command second(w, 2);
  ASSERT_TRUE(second.upd.awaitHandOvers(1));  // it waits to begin
  EXPECT_EQ(w.ctl.stateForTest().waiting, 1u);
  w.runBlock(true);
  EXPECT_EQ(first.result(), UPD_SUCCESSFUL_RC);
  // The second began only after the first's command completed, with the next number.
  ASSERT_TRUE(within([&] { return w.messagesSent() == 2; }));
  EXPECT_EQ(second.number, first.number + 1);
  EXPECT_EQ(w.changesInRunningBlock(), 1u);
  w.runBlock(true);
  EXPECT_EQ(second.result(), UPD_SUCCESSFUL_RC);
  EXPECT_EQ(w.committed(), start + 2);
  auto s = w.ctl.stateForTest();
  EXPECT_FALSE(s.inBgn || s.inEnd || s.pending || s.inProtocol || s.inCmd || s.hold);
}

TEST(UpdCtl, ACommandWaitsInItsEndWhileAnRmcBlockIsCarriedAndIsSentWhenItEnds) {
  UpdWorld w;
  Heard heard;
  auto* rmc = new TrackedUpd(RMC_UPD, &heard);
  ASSERT_EQ(w.ctl.bgnUpdate(rmc), UPD_OWNED_RC);
  w.record(1);
  ASSERT_EQ(w.ctl.endUpdate(rmc), UPD_SENT_RC);
  // A command update may begin meanwhile; its end waits for the carried block.
  Command cmd(w, 2);
  ASSERT_TRUE(within([&] { return w.ctl.stateForTest().waitsInEnd; }));
  EXPECT_EQ(w.messagesSent(), 1);
  EXPECT_FALSE(cmd.finished());
  w.runBlock(true);
  auto ends = heard.await(END_DONE, 1);
  ASSERT_EQ(ends.size(), 1u);
  EXPECT_EQ(ends[0].rc, UPD_SUCCESSFUL_RC);
  ASSERT_TRUE(within([&] { return w.messagesSent() == 2; }));
  EXPECT_EQ(w.changesInRunningBlock(), 1u);
  w.runBlock(true);
  EXPECT_EQ(cmd.result(), UPD_SUCCESSFUL_RC);
  EXPECT_TRUE(within([&] { return heard.destroyedCount() == 1; }));
}

TEST(UpdCtl, RmcChangesThatEndMeanwhileCollectInOneBlock) {
  UpdWorld w;
  Heard heard;
  const auto start = w.committed();
  auto* carried = new TrackedUpd(RMC_UPD, &heard);
  ASSERT_EQ(w.ctl.bgnUpdate(carried), UPD_OWNED_RC);
  w.record(1);
  ASSERT_EQ(w.ctl.endUpdate(carried), UPD_SENT_RC);
  for (uint32_t seq : {2u, 3u}) {
    TrackedUpd pending(RMC_UPD, &heard);
    ASSERT_EQ(w.ctl.bgnUpdate(&pending), UPD_OWNED_RC);
    w.record(seq);
    EXPECT_EQ(w.ctl.endUpdate(&pending), UPD_PENDING_RC);
  }
  EXPECT_EQ(w.messagesSent(), 1);
  // The completion sends what collected, as one block.
  w.runBlock(true);
  ASSERT_EQ(w.messagesSent(), 2);
  EXPECT_EQ(w.changesInRunningBlock(), 2u);
  w.runBlock(true);
  EXPECT_EQ(w.committed(), start + 2);
  // While RMC-reported updates may not be sent, they stay pending until startUpdates.
  DROMA::AdmissionStateForTest out;
  out.master = out.joined = out.inConfig = out.inSession = true;  // not in the cluster
  w.model.droma.setAdmissionForTest(out);
  TrackedUpd later(RMC_UPD, &heard);
  ASSERT_EQ(w.ctl.bgnUpdate(&later), UPD_OWNED_RC);
  w.record(4);
  EXPECT_EQ(w.ctl.endUpdate(&later), UPD_PENDING_RC);
  w.ctl.startUpdates();
  EXPECT_EQ(w.messagesSent(), 2);
  out.inCluster = true;
  w.model.droma.setAdmissionForTest(out);
  w.ctl.startUpdates();
  ASSERT_EQ(w.messagesSent(), 3);
  w.ctl.startUpdates();  // a block is carried: nothing more is sent
  EXPECT_EQ(w.messagesSent(), 3);
  w.runBlock(true);
  EXPECT_EQ(w.committed(), start + 3);
}

TEST(UpdCtl, EndsWithoutAProtocol) {
  struct Case {
    const char* what;
    int providers;
    bool change;
    bool wrongUpdateFirst;
    int versions;  // committed versions added
    int states;    // group state values proposed
  };
  const Case cases[] = {
      {"a single provider commits alone and proposes its version", 1, true, false, 1, 1},
      {"the end of another update first changes nothing", 1, true, true, 1, 1},
      {"an empty block needs no protocol", 2, false, false, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    UpdWorld w(c.providers);
    const auto start = w.committed();
    UpdObj upd(COMMAND_UPD, nullptr, nullptr);
    ASSERT_EQ(w.ctl.bgnUpdate(&upd), UPD_OWNED_RC);
    if (c.change) w.record(1);
    UpdObj other(COMMAND_UPD, nullptr, nullptr);
    if (c.wrongUpdateFirst) {
      EXPECT_EQ(w.ctl.endUpdate(&other), UPD_INCORRECT_RC);
      auto st = w.ctl.stateForTest();
      EXPECT_TRUE(st.inBgn && st.pending && st.inCmd && !st.inEnd);
    }
    EXPECT_EQ(w.ctl.endUpdate(&upd), UPD_SUCCESSFUL_RC);
    EXPECT_EQ(upd.getRC(), UPD_SUCCESSFUL_RC);
    EXPECT_EQ(w.messagesSent(), 0);
    EXPECT_EQ(w.committed(), start + c.versions);
    EXPECT_EQ(w.provider.count("state"), c.states);
    if (c.states == 1) {
      State st{};
      std::string bytes = w.provider.requests().back().state;
      ASSERT_EQ(bytes.size(), sizeof st);
      std::memcpy(&st, bytes.data(), sizeof st);
      EXPECT_EQ(st.CVN, start + 1);
      EXPECT_EQ(w.model.droma.getOurCVN(), start + 1);
    }
    EXPECT_EQ(w.ctl.CMDComplete(&other), UPD_INVALID_RC);  // a wrong number keeps the command's hold
    EXPECT_TRUE(w.ctl.stateForTest().inCmd);
    EXPECT_EQ(w.ctl.CMDComplete(&upd), UPD_SUCCESSFUL_RC);
    EXPECT_FALSE(w.ctl.stateForTest().inCmd);
  }
}

TEST(UpdCtl, ARejectedBlockIsBackedOutAndFails) {
  UpdWorld w;
  const auto start = w.committed();
  Command cmd(w, 1);
  ASSERT_TRUE(within([&] { return w.messagesSent() == 1; }));
  w.runBlock(false);
  EXPECT_EQ(cmd.result(), UPD_FAILED_RC);
  EXPECT_EQ(w.committed(), start);
  qopl_rmf2v::vu_version_t applied = 0;
  w.vu.getAppliedVersion(applied);
  EXPECT_EQ(applied, start);
  // The controller goes on: the next update commits.
  Command next(w, 2);
  ASSERT_TRUE(within([&] { return w.messagesSent() == 2; }));
  w.runBlock(true);
  EXPECT_EQ(next.result(), UPD_SUCCESSFUL_RC);
  EXPECT_EQ(w.committed(), start + 1);
}

TEST(UpdCtl, ARegistryThatThrowsMakesUpdatesInvalidForGood) {
  UpdWorld w;
  // A block of another daemon committed without having been applied: the registry refuses.
  zq::sr::Block b;
  b.baseVersion = w.committed();
  b.targetVersion = b.baseVersion + 1;
  zq::sr::Bytes bytes = zq::sr::encodeBlock(b);
  Message incoming(new MsgHdr(daemonContext(), SENDDELTAS_MSGID, 1, 2, false), reinterpret_cast<char*>(bytes.data()),
                   static_cast<int>(bytes.size()), false, false);
  cu_error_t* error = nullptr;
  EXPECT_EQ(w.ctl.applyUpd(&incoming, HA_GS_VOTE_APPROVE, error, false, false), HA_GS_VOTE_REJECT);
  ASSERT_NE(error, nullptr);
  cu_rel_error_1(error);
  error = nullptr;
  EXPECT_TRUE(w.ctl.getUpdInvalid());
  // Every later command is refused, and every later phase is voted against.
  UpdObj cmd(COMMAND_UPD, nullptr, nullptr);
  EXPECT_EQ(w.ctl.bgnUpdate(&cmd), UPD_INVALID_RC);
  EXPECT_EQ(w.ctl.applyUpd(&incoming, HA_GS_NULL_VOTE, error, false, false), HA_GS_VOTE_REJECT);
  EXPECT_EQ(w.ctl.applyUpd(&incoming, HA_GS_VOTE_CONTINUE, error, false, false), HA_GS_VOTE_REJECT);
  // An RMC-reported update begins, but is told the controller is invalid, and its end drops it.
  TrackedUpd rmc(RMC_UPD);
  EXPECT_EQ(w.ctl.bgnUpdate(&rmc), UPD_INVALID_RC);
  w.record(1);
  EXPECT_EQ(w.ctl.endUpdate(&rmc), UPD_INVALID_RC);
  EXPECT_EQ(w.vu.collectedCount(), 0u);
  EXPECT_EQ(w.messagesSent(), 0);
  if (error != nullptr) cu_rel_error_1(error);
}

// A daemon whose own registry failed leaves the group and comes back with the others'
// configuration: a block of another daemon that it cannot apply gets no vote against it, so the
// others commit it, and nothing is committed or backed out here for it. Its own block still fails.
TEST(UpdCtl, ADaemonWhoseRegistryFailedDoesNotHoldBackAnotherDaemonsBlock) {
  UpdWorld w;
  std::atomic<int> failures{0};
  zq::sr::setStoreFailureListener([&](const zq::sr::StoreFailure&) {
    ++failures;
    w.ctl.registryFailed();
  });
  zq::sr::Block b;
  b.baseVersion = w.committed();
  b.targetVersion = b.baseVersion + 1;
  zq::sr::Bytes bytes = zq::sr::encodeBlock(b);
  // The registry's files overwritten while the daemon runs (its shared index too, so that what
  // it cached is read again).
  std::mt19937 random(67);
  for (const char* file : {"registry.db", "registry.db-wal", "registry.db-shm"}) {
    const std::string path = w.root.file("/var/zq/c1/registry/") + file;
    if (!std::filesystem::exists(path)) continue;
    const auto size = std::filesystem::file_size(path);
    std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
    for (uintmax_t k = 0; k < size; ++k) f.put(static_cast<char>(random()));
  }
  cu_error_t* error = nullptr;
  for (int n = 0; n < 2; ++n) {
    // The first block meets the failure in its apply; the second comes once it is known.
    Message other(new MsgHdr(daemonContext(), SENDDELTAS_MSGID, 1, 2, false), bytes.data(),
                  static_cast<int>(bytes.size()), false, false);
    EXPECT_EQ(w.ctl.applyUpd(&other, n == 0 ? HA_GS_NULL_VOTE : HA_GS_VOTE_CONTINUE, error, false, false),
              HA_GS_VOTE_APPROVE)
        << n;
    EXPECT_EQ(error, nullptr);
    EXPECT_GT(failures.load(), 0);
    // The daemon leaves only once the block's protocol ended.
    EXPECT_FALSE(w.ctl.awaitAbstentions(std::chrono::milliseconds(0)));
    const ha_gs_vote_value_t end = n == 0 ? HA_GS_VOTE_APPROVE : HA_GS_VOTE_REJECT;
    EXPECT_EQ(w.ctl.applyUpd(&other, end, error, false, false), end) << n;
    EXPECT_EQ(error, nullptr);
    EXPECT_TRUE(w.ctl.awaitAbstentions(std::chrono::milliseconds(0)));
  }
  Message own(new MsgHdr(daemonContext(), SENDDELTAS_MSGID, 1, 1, false), bytes.data(), static_cast<int>(bytes.size()),
              true, false);
  EXPECT_EQ(w.ctl.applyUpd(&own, HA_GS_NULL_VOTE, error, false, false), HA_GS_VOTE_REJECT);
  EXPECT_NE(error, nullptr);
  if (error != nullptr) cu_rel_error_1(error);
  zq::sr::setStoreFailureListener(nullptr);
}

TEST(UpdCtl, OnlyAWakeEndsAWait) {
  UpdWorld w;
  UpdObj first(COMMAND_UPD, nullptr, nullptr);
  ASSERT_EQ(w.ctl.bgnUpdate(&first), UPD_OWNED_RC);
  TrackedUpd second(COMMAND_UPD);
  std::promise<upd_rc_t> began;
  std::thread t([&] { began.set_value(w.ctl.bgnUpdate(&second)); });
  ASSERT_TRUE(second.awaitHandOvers(1));
  auto result = began.get_future();
  for (int k = 0; k < 20; ++k) {
    second.signalOnlyForTest();
    EXPECT_EQ(result.wait_for(std::chrono::milliseconds(5)), std::future_status::timeout);
  }
  EXPECT_EQ(w.ctl.stateForTest().waiting, 1u);
  EXPECT_TRUE(w.ctl.stateForTest().inBgn);
  // The real turn comes with the first update's end and command completion.
  EXPECT_EQ(w.ctl.endUpdate(&first), UPD_SUCCESSFUL_RC);
  EXPECT_EQ(w.ctl.CMDComplete(&first), UPD_SUCCESSFUL_RC);
  EXPECT_EQ(result.get(), UPD_OWNED_RC);
  t.join();
  EXPECT_EQ(second.getCtr(), first.getCtr() + 1);
  EXPECT_EQ(w.ctl.endUpdate(&second), UPD_SUCCESSFUL_RC);
  EXPECT_EQ(w.ctl.CMDComplete(&second), UPD_SUCCESSFUL_RC);
}

TEST(UpdCtl, OwnersHearTheirOutcomeAndAreDestroyedOnce) {
  UpdWorld w;
  Heard heard;
  UpdObj cmd(COMMAND_UPD, nullptr, nullptr);
  ASSERT_EQ(w.ctl.bgnUpdate(&cmd), UPD_OWNED_RC);
  // Two owners queue behind the command; one of them is cancelled before its turn.
  auto* queued = new TrackedUpd(RMC_UPD, &heard);
  uint32_t seq = 10;
  queued->onBegun([&] { w.record(seq++); });
  auto* cancelled = new TrackedUpd(RMC_UPD, &heard);
  EXPECT_EQ(w.ctl.bgnUpdate(queued), UPD_QUEUED_RC);
  EXPECT_EQ(w.ctl.bgnUpdate(cancelled), UPD_QUEUED_RC);
  EXPECT_EQ(w.ctl.cancelUpd(cancelled), UPD_CANCEL_RC);
  auto ends = heard.await(END_DONE, 1);
  ASSERT_EQ(ends.size(), 1u);
  EXPECT_EQ(ends[0].rc, UPD_CANCEL_RC);
  // A cancel of an update that is neither current nor waiting changes nothing.
  UpdObj stranger(COMMAND_UPD, nullptr, nullptr);
  EXPECT_EQ(w.ctl.cancelUpd(&stranger), UPD_INVALID_RC);
  // The command ends empty; the owner's begin goes through on the worker, it records and ends.
  EXPECT_EQ(w.ctl.endUpdate(&cmd), UPD_SUCCESSFUL_RC);
  EXPECT_EQ(w.ctl.CMDComplete(&cmd), UPD_SUCCESSFUL_RC);
  auto begins = heard.await(BGN_DONE, 1);
  ASSERT_EQ(begins.size(), 1u);
  EXPECT_EQ(begins[0].rc, UPD_OWNED_RC);
  EXPECT_EQ(begins[0].ctr, cmd.getCtr() + 1);
  ASSERT_TRUE(within([&] { return w.messagesSent() == 1; }));
  w.runBlock(true);
  ends = heard.await(END_DONE, 2);
  ASSERT_EQ(ends.size(), 2u);
  EXPECT_EQ(ends[1].rc, UPD_SUCCESSFUL_RC);
  EXPECT_TRUE(within([&] { return heard.destroyedCount() == 2; }));
  w.worker.reset();
  EXPECT_EQ(heard.destroyedCount(), 2);
}

// A controller hands its owners' follow-ups to the worker of the daemon it was made for, even
// where the process has none.
TEST(UpdCtl, FollowUpsGoToTheWorkerOfTheControllersDaemon) {
  UpdWorld w;
  zq::testing::ScopedGlobal<Worker*> noWorker(daemonContext().gpTimerWorkerThread, nullptr);
  Heard heard;
  DaemonContext context;
  Worker worker;
  context.gpTimerWorkerThread = &worker;
  UpdCtl ctl(context, &w.model.droma);
  UpdObj cmd(COMMAND_UPD, nullptr, nullptr);
  ASSERT_EQ(ctl.bgnUpdate(&cmd), UPD_OWNED_RC);
  auto* cancelled = new TrackedUpd(RMC_UPD, &heard);
  EXPECT_EQ(ctl.bgnUpdate(cancelled), UPD_QUEUED_RC);
  EXPECT_EQ(ctl.cancelUpd(cancelled), UPD_CANCEL_RC);
  auto ends = heard.await(END_DONE, 1);
  ASSERT_EQ(ends.size(), 1u);
  EXPECT_EQ(ends[0].rc, UPD_CANCEL_RC);
  EXPECT_TRUE(within([&] { return heard.destroyedCount() == 1; }));
  EXPECT_EQ(ctl.endUpdate(&cmd), UPD_SUCCESSFUL_RC);
  EXPECT_EQ(ctl.CMDComplete(&cmd), UPD_SUCCESSFUL_RC);
}

}  // namespace

namespace {

// A reported change's update as the daemon core makes it: it frees itself at its last
// descheduled(); its creator gives up its reference unless the begin was queued, and every
// delivery closes with descheduled().
class SelfFreeing : public UpdObj {
 public:
  SelfFreeing(UpdWorld& w, Heard& heard, uint32_t seq) : UpdObj(RMC_UPD, nullptr, &heard), w_(w), heard_(heard), seq_(seq) {}
  ~SelfFreeing() override {
    std::lock_guard<std::mutex> g(heard_.mu);
    ++heard_.destroyed;
    heard_.items.push_back({END_DONE, -1, getRC()});  // marks the destruction in order
  }
  // Begins and, unless queued, applies the change and gives up the creator's reference.
  upd_rc_t start() {
    const upd_rc_t rc = w_.ctl.bgnUpdate(this);
    if (rc == UPD_QUEUED_RC) return rc;
    const upd_rc_t ended = apply();
    descheduled();
    return ended;
  }
  void doUpd(upd_reason_t reason) override {
    heard_.add({reason, getCtr(), getRC()});
    if (reason == BGN_DONE && getRC() == UPD_OWNED_RC) apply();
    descheduled();
  }
  void descheduled() override {
    if (its_Outstanding > 0) {
      --its_Outstanding;
    } else {
      delete this;
    }
  }

 private:
  upd_rc_t apply() {
    w_.record(seq_);
    return w_.ctl.endUpdate(this);
  }
  UpdWorld& w_;
  Heard& heard_;
  uint32_t seq_;
};

TEST(UpdCtl, AnUpdateThatFreesItselfIsFreedOnceAfterItsLastDelivery) {
  enum Path { SENT_AT_ONCE, QUEUED_THEN_SENT, QUEUED_THEN_CANCELLED };
  struct Case {
    const char* what;
    Path path;
    upd_rc_t outcome;  // what its END_DONE carries
  };
  const Case cases[] = {
      {"begun at once, its block carried by the group", SENT_AT_ONCE, UPD_SUCCESSFUL_RC},
      {"queued behind a command, begun on the worker, then carried", QUEUED_THEN_SENT, UPD_SUCCESSFUL_RC},
      {"queued behind a command and cancelled before it began", QUEUED_THEN_CANCELLED, UPD_CANCEL_RC},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    UpdWorld w;
    Heard heard;
    UpdObj cmd(COMMAND_UPD, nullptr, nullptr);
    if (c.path != SENT_AT_ONCE) { ASSERT_EQ(w.ctl.bgnUpdate(&cmd), UPD_OWNED_RC); }
    auto* u = new SelfFreeing(w, heard, 40);
    const upd_rc_t rc = u->start();
    EXPECT_EQ(rc, c.path == SENT_AT_ONCE ? UPD_SENT_RC : UPD_QUEUED_RC);
    if (c.path == QUEUED_THEN_CANCELLED) { EXPECT_EQ(w.ctl.cancelUpd(u), UPD_CANCEL_RC); }
    if (c.path != SENT_AT_ONCE) {
      EXPECT_EQ(w.ctl.endUpdate(&cmd), UPD_SUCCESSFUL_RC);
      EXPECT_EQ(w.ctl.CMDComplete(&cmd), UPD_SUCCESSFUL_RC);
    }
    if (c.path != QUEUED_THEN_CANCELLED) {
      ASSERT_TRUE(within([&] { return w.messagesSent() == 1; }));
      EXPECT_EQ(heard.destroyedCount(), 0);  // the carried block keeps it
      w.runBlock(true);
    }
    ASSERT_TRUE(within([&] { return heard.destroyedCount() == 1; }));
    w.settle();
    EXPECT_EQ(heard.destroyedCount(), 1);
    std::lock_guard<std::mutex> g(heard.mu);
    ASSERT_GE(heard.items.size(), 2u);
    // The outcome was delivered, and the destruction came last.
    const auto& end = heard.items[heard.items.size() - 2];
    EXPECT_EQ(end.reason, END_DONE);
    EXPECT_EQ(end.rc, c.outcome);
    EXPECT_EQ(heard.items.back().ctr, -1);
  }
}

TEST(UpdCtl, ACommandsOwnThreadMayBeginAFollowUpBeforeItsCompletion) {
  UpdWorld w(1);  // a single provider: blocks commit at once
  const auto start = w.committed();
  UpdObj outer(COMMAND_UPD, nullptr, nullptr);
  ASSERT_EQ(w.ctl.bgnUpdate(&outer), UPD_OWNED_RC);
  w.record(50);
  ASSERT_EQ(w.ctl.endUpdate(&outer), UPD_SUCCESSFUL_RC);
  // Another command waits for the outer one's completion.
  Command other(w, 52);
  ASSERT_TRUE(other.upd.awaitHandOvers(1));
  // The outer command's thread writes once more before it completes: no wait.
  UpdObj follow(COMMAND_UPD, nullptr, nullptr);
  ASSERT_EQ(w.ctl.bgnUpdate(&follow), UPD_OWNED_RC);
  EXPECT_EQ(follow.getCtr(), outer.getCtr() + 1);
  w.record(51);
  EXPECT_EQ(w.ctl.endUpdate(&follow), UPD_SUCCESSFUL_RC);
  EXPECT_EQ(w.ctl.CMDComplete(&follow), UPD_SUCCESSFUL_RC);
  // The outer command holds the controller again until its own completion.
  EXPECT_TRUE(w.ctl.stateForTest().inCmd);
  EXPECT_FALSE(other.finished());
  EXPECT_EQ(w.ctl.CMDComplete(&outer), UPD_SUCCESSFUL_RC);
  EXPECT_EQ(other.result(), UPD_SUCCESSFUL_RC);
  EXPECT_EQ(w.committed(), start + 3);
  EXPECT_FALSE(w.ctl.stateForTest().inCmd);
}

}  // namespace
