// The daemon-group provider with group services faked at its base: the queue and counting
// rules, submissions and their return codes, phase notifications, delayed errors and
// announcements.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "daemon/core/daemon_context.h"
#include "daemon/core/droma.h"
#include "daemon/core/worker.h"
#include "daemon/peer/droma_provider.h"
#include "daemon/peer/message.h"
#include "daemon/peer/tests/protocol_link.h"
#include "daemon/peer/tests/provider_fake.h"
#include "testing/test_env.h"

namespace {

using zq::peer::testing::FakeGsBase;
using zq::peer::testing::Notice;
using zq::peer::testing::setMembers;

// The record is static and rewritten by each call, so pointers from earlier calls show the latest
// member number. Tests that need another number pass it as they construct the provider.
const Attr* attrOf(unsigned me) {
  static Attr a;
  a.groupName = "NRV.Tavelun";
  a.vn = 1;
  a.to = 180;
  a.instNO = me;
  a.myID = me;
  a.localname = "NRV.Tavelun";
  return &a;
}

// A provider whose callbacks act as the daemon's do: in a phase they vote (approve, or what
// phaseVote says) with the proposal they got; at the end they keep it for the test.
class TestProvider : public FakeGsBase<Provider> {
 public:
  // owner: the singleton the provider asks (null: none).
  explicit TestProvider(unsigned me = 1, DROMA* owner = nullptr) : FakeGsBase<Provider>(attrOf(me), owner) {}
  // Proposals that ended are freed here and not in the callbacks, so a test can still compare and
  // read them after the protocol is over.
  ~TestProvider() override {
    for (Proposal* p : kept) delete p;
  }

  // One callback as it arrived. The pointer is the proposal handed in, null when there was none.
  // It is meant for comparing, since a proposal that went back as a vote may be gone later.
  struct Call {
    std::string cb;
    Proposal* p;
    ha_gs_vote_value_t vote;  // of the notification
  };
  std::vector<Call> calls;
  std::vector<Proposal*> kept;
  // The vote act gives in a phase. Tests change it between phases, for example to continue while a
  // message has segments left.
  ha_gs_vote_value_t phaseVote = HA_GS_VOTE_APPROVE;
  // Counts votes that propose turned down; act deletes those proposals itself because they never
  // reached the queue.
  int refusedVotes = 0;

  void JoinCB(Proposal*& p) override { act("join", p); }
  void LeaveCB(Proposal*& p) override { act("leave", p); }
  void MessageCB(Proposal*& p) override { act("message", p); }
  void StateCB(Proposal*& p) override { act("state", p); }
  // Keeps the failed proposal like any ended one, so its return code can be read afterwards.
  // Clearing the pointer tells the provider that the callback took it.
  void ErrorCB(Proposal*& p, bool) override {
    calls.push_back({"error", p, getVote()});
    if (p != nullptr) kept.push_back(p);
    p = nullptr;
  }

 private:
  // The notification's vote tells a running phase (null or continue) from the end. In a phase the
  // proposal handed in is turned into the vote, so a member's own message proposal is also its
  // vote and stays the same object through the protocol. In another member's first phase there is
  // none, and a new one is made.
  void act(const char* cb, Proposal*& p) {
    calls.push_back({cb, p, getVote()});
    if (getVote() == HA_GS_NULL_VOTE || getVote() == HA_GS_VOTE_CONTINUE) {
      if (p == nullptr) p = new Proposal();
      p->clearState();
      p->setProtocol(VOTE_PROTOCOL);
      p->setVote(phaseVote);
      if (!propose(p)) {
        ++refusedVotes;
        delete p;
      }
    } else if (p != nullptr) {
      kept.push_back(p);
    }
    // By now the proposal is queued, deleted or kept, so the provider must not see it again
    // through this reference.
    p = nullptr;
  }
};

// A state proposal with 60 bytes of value 7. As for all proposals here, the provider owns it once
// propose returns true; after a refusal the test still has to delete it.
Proposal* stateProposal(Phases_t phases = ONE_PHASE) {
  auto* p = new Proposal();
  p->setProtocol(STATE_PROTOCOL);
  p->setPhases(phases);
  char* bytes = static_cast<char*>(std::malloc(60));
  std::memset(bytes, 7, 60);
  p->setState(bytes, 60, true);
  return p;
}

// The phases asked for are only a wish: a message that needs more than one segment goes out as
// N_PHASE whatever is given here.
Proposal* messageProposal(size_t n, Phases_t phases = N_PHASE, unsigned me = 1) {
  char* data = static_cast<char*>(std::malloc(n));
  for (size_t k = 0; k < n; ++k) data[k] = static_cast<char>(k * 7);
  auto* p = new Proposal();
  p->setProtocol(MESSAGE_PROTOCOL);
  p->setPhases(phases);
  auto* header = new MsgHdr(daemonContext(), SENDDELTAS_MSGID, 1, me, false);
  p->setMsg(new Message(header, data, static_cast<int>(n), true, true), true);
  return p;
}

Notice phaseOf(int proposer, int request, unsigned phase, int type = HA_GS_N_PHASE_NOTIFICATION) {
  return Notice::of(proposer, request, phase, type);
}

// Both tables are probed one step outside each end: -1 and 8 for the protocols, -1 and 4 for the
// votes. The name functions must answer such values with their unknown name and not index past the
// table.
TEST(ProviderNames, ProtocolsAndVotes) {
  const char* const protocols[] = {"UNKNOWN_PROTOCOL", "JOIN_PROTOCOL",    "LEAVE_PROTOCOL", "EXPEL_PROTOCOL",
                                   "MESSAGE_PROTOCOL", "STATE_PROTOCOL",   "VOTE_PROTOCOL",  "ERROR_PROTOCOL",
                                   "UNKNOWN_PROTOCOL"};
  for (int k = 0; k <= 8; ++k) EXPECT_STREQ(protocol_name(k), protocols[k]) << k;
  EXPECT_STREQ(protocol_name(-1), "UNKNOWN_PROTOCOL");
  const char* const votes[] = {"HA_GS_NULL_VOTE", "HA_GS_VOTE_APPROVE", "HA_GS_VOTE_CONTINUE", "HA_GS_VOTE_REJECT",
                               "UNKNOWN_TYPE"};
  for (int k = 0; k <= 4; ++k) EXPECT_STREQ(gs_vote_type_name(k), votes[k]) << k;
  EXPECT_STREQ(gs_vote_type_name(-1), "UNKNOWN_TYPE");
}

TEST(ProviderQueue, AVoteWhileNoProtocolRunsIsRefusedAndNotQueued) {
  TestProvider p;
  // Puts member 1, this provider, into the group, so the refusal below comes from the absence of a
  // running protocol and not from being outside the group.
  setMembers(p, {1, 2});
  auto* vote = new Proposal();
  vote->setProtocol(VOTE_PROTOCOL);
  vote->setVote(HA_GS_VOTE_APPROVE);
  EXPECT_FALSE(p.propose(vote));
  EXPECT_TRUE(p.queueForTest().empty());
  EXPECT_EQ(p.count("vote"), 0);
  EXPECT_FALSE(p.propose(nullptr));
  // A refused proposal stays with its maker. Had the provider queued it as well, this would free
  // it twice.
  delete vote;
}

TEST(ProviderQueue, AStateProposalDuringAnotherMembersProtocolGoesAfterItsEnd) {
  for (int end : {HA_GS_APPROVED_NOTIFICATION, HA_GS_REJECTED_NOTIFICATION}) {
    SCOPED_TRACE(end);
    TestProvider p;
    setMembers(p, {1, 2, 3});
    // setMembers works by delivering an approved state protocol, which itself reaches StateCB;
    // clearing drops that call so the counts below start at zero.
    p.calls.clear();
    phaseOf(2, HA_GS_PROVIDER_MESSAGE, 1).deliver(p);
    EXPECT_EQ(p.inProtocolForTest(), 1);
    ASSERT_EQ(p.count("vote"), 1);  // the callback answered phase 1
    Proposal* s = stateProposal();
    ASSERT_TRUE(p.propose(s));
    EXPECT_EQ(p.count("state"), 0);
    // The vote of phase 1 is in front and the state proposal waits behind it. A vote stays queued
    // after its submission until the next notification of its protocol takes it back.
    ASSERT_EQ(p.queueForTest().size(), 2u);
    EXPECT_EQ(p.queueForTest().back(), s);
    phaseOf(2, HA_GS_PROVIDER_MESSAGE, 2, end).deliver(p);
    // The last vote came back to the callback; then the state proposal went.
    ASSERT_EQ(p.calls.size(), 2u);
    EXPECT_NE(p.calls[1].p, nullptr);
    EXPECT_NE(p.calls[1].p, s);
    ASSERT_EQ(p.count("state"), 1);
    EXPECT_EQ(p.requests().back().phases, HA_GS_1_PHASE);
    // The count fell to 0 with the end of member 2's protocol and rose again with the state
    // proposal's submission. The proposal stays in the queue while its own protocol runs.
    EXPECT_EQ(p.inProtocolForTest(), 1);
    EXPECT_EQ(p.queueForTest(), std::vector<Proposal*>{s});
  }
}

TEST(ProviderQueue, AnExpulsionGoesAheadOfTheQueueAndIsNeverCounted) {
  for (int end : {HA_GS_APPROVED_NOTIFICATION, HA_GS_REJECTED_NOTIFICATION}) {
    SCOPED_TRACE(end);
    TestProvider p;
    setMembers(p, {1, 2, 3});
    phaseOf(2, HA_GS_PROVIDER_MESSAGE, 1).deliver(p);
    Proposal* s = stateProposal();
    ASSERT_TRUE(p.propose(s));
    // The expulsion's parameters do not travel in the Proposal. They are stored with the provider
    // first, and the submission picks them up, so setExpelReq has to come before propose.
    auto* request = new ha_gs_expel_request_t{};
    request->gs_expel_list = new ha_gs_membership_t{1, new ha_gs_provider_t[1]{{3, 3}}};
    request->gs_num_phases = HA_GS_1_PHASE;
    p.setExpelReq(request);
    auto* e = new Proposal();
    e->setProtocol(EXPEL_PROTOCOL);
    ASSERT_TRUE(p.propose(e));
    ASSERT_EQ(p.count("expel"), 1);  // submitted at once, while the other protocol runs
    EXPECT_EQ(p.requests().back().expelled, std::vector<int>{3});
    EXPECT_EQ(p.queueForTest().front(), e);
    // Still 1 for member 2's message alone. If the expulsion were counted, the end of that message
    // would not bring the count to 0 and the queue would stay blocked.
    EXPECT_EQ(p.inProtocolForTest(), 1);
    // The proposer is member 1, this provider, so the notification has to be matched with the
    // queued expulsion e. The changing list names the member that goes.
    Notice done = phaseOf(1, HA_GS_EXPEL, 1, end);
    done.phases = 1;
    done.changing = std::vector<int>{3};
    done.deliver(p);
    ASSERT_FALSE(p.calls.empty());
    EXPECT_EQ(p.calls.back().cb, "leave");  // an expulsion reaches the daemon as a departure
    EXPECT_EQ(p.calls.back().p, e);
    // Member 2's message is still running after the expulsion has ended, so the count stays and
    // the state proposal keeps waiting.
    EXPECT_EQ(p.inProtocolForTest(), 1);
    EXPECT_EQ(p.count("state"), 0);
  }
  // While idle: submitted at once and still not counted.
  TestProvider idle;
  setMembers(idle, {1, 2});
  auto* e = new Proposal();
  e->setProtocol(EXPEL_PROTOCOL);
  idle.answer({HA_GS_BAD_PARAMETER});  // no request was stored
  // The refused expulsion is taken out of the provider's hands and leaves the count at 0, so the
  // test deletes it.
  EXPECT_FALSE(idle.propose(e));
  EXPECT_EQ(idle.inProtocolForTest(), 0);
  delete e;
}

// An expulsion of member `target`, its request stored with the provider.
Proposal* expelProposal(Provider& p, int16_t target) {
  // The request and its lists come from new, and the tests do not free them after setExpelReq.
  // Both halves of the provider id carry the member number, as in the notices.
  auto* request = new ha_gs_expel_request_t{};
  request->gs_expel_list = new ha_gs_membership_t{1, new ha_gs_provider_t[1]{{target, target}}};
  request->gs_num_phases = HA_GS_1_PHASE;
  p.setExpelReq(request);
  auto* e = new Proposal();
  e->setProtocol(EXPEL_PROTOCOL);
  return e;
}

// A one-phase expulsion has no voting phase, so this approval is the first and last notification
// of it.
Notice expelDone(int proposer, int16_t target) {
  Notice done = phaseOf(proposer, HA_GS_EXPEL, 1, HA_GS_APPROVED_NOTIFICATION);
  done.phases = 1;
  done.changing = std::vector<int>{target};
  return done;
}

// Group services runs an expulsion after the protocol in progress: that protocol's end must not
// take the expulsion's proposal, nor leave this daemon's vote behind, and the expulsion's own
// notification finds its proposal.
TEST(ProviderQueue, AProtocolEndingBeforeAnExpulsionTakesItsOwnProposalOnly) {
  // The three proposers differ in how the queue got its entry. For its own message the provider
  // finds a proposal there already; for another member or group services the callback makes a new
  // vote.
  struct Case {
    const char* what;
    int proposer;  // -1: group services
    int request;
  };
  const Case cases[] = {
      {"own message", 1, HA_GS_PROVIDER_MESSAGE},
      {"another member's message", 2, HA_GS_PROVIDER_MESSAGE},
      {"a failed member's departure", -1, HA_GS_FAILURE_LEAVE},
  };
  zq::testing::ExitTrap trap;
  for (const Case& c : cases) {
    for (int end : {HA_GS_APPROVED_NOTIFICATION, HA_GS_REJECTED_NOTIFICATION}) {
      SCOPED_TRACE(std::string(c.what) + (end == HA_GS_APPROVED_NOTIFICATION ? ", approved" : ", rejected"));
      TestProvider p;
      setMembers(p, {1, 2, 3});
      if (c.proposer == 1) { ASSERT_TRUE(p.propose(messageProposal(100))); }
      phaseOf(c.proposer, c.request, 1).deliver(p);
      ASSERT_EQ(p.count("vote"), 1);
      // One entry in all three cases: the member's own message proposal has itself become the
      // vote, so no second entry appears beside it.
      ASSERT_EQ(p.queueForTest().size(), 1u);
      Proposal* vote = p.queueForTest().front();
      Proposal* e = expelProposal(p, 3);
      ASSERT_TRUE(p.propose(e));
      // The expulsion went in front of the vote although the running protocol ends first. Taking
      // simply the front entry at that end would hand the expulsion to the wrong callback.
      ASSERT_EQ(p.queueForTest(), (std::vector<Proposal*>{e, vote}));
      phaseOf(c.proposer, c.request, 1, end).deliver(p);
      // The end must look past e and take the vote behind it. The expulsion then remains alone in
      // the queue, with no protocol counted, until its own notification.
      EXPECT_EQ(p.calls.back().p, vote);
      EXPECT_EQ(p.queueForTest(), std::vector<Proposal*>{e});
      EXPECT_EQ(p.inProtocolForTest(), 0);
      expelDone(1, 3).deliver(p);
      EXPECT_EQ(p.calls.back().cb, "leave");
      EXPECT_EQ(p.calls.back().p, e);
      EXPECT_TRUE(p.queueForTest().empty());
      // With the count at 0 and e still queued, a restart of the queue could have sent something a
      // second time; both request counts stay at 1.
      EXPECT_EQ(p.count("vote"), 1);  // nothing submitted again
      EXPECT_EQ(p.count("expel"), 1);
    }
  }
  // The trap records each attempt to end the process. None may occur, since an expulsion's
  // notification that finds no proposal would be one.
  EXPECT_TRUE(trap.calls().empty());
}

TEST(ProviderQueue, AnExpulsionGroupServicesTookIsNotSubmittedAgain) {
  // Replaces the clock for both halves of the test, so the pause after a collision lasts until the
  // test advances the time.
  zq::testing::ScopedManualClock clock;
  TestProvider p;
  setMembers(p, {1, 2, 3});
  Proposal* e = expelProposal(p, 3);
  ASSERT_TRUE(p.propose(e));
  // A proposal made while the expulsion waits for its outcome goes at once.
  Proposal* s = stateProposal();
  ASSERT_TRUE(p.propose(s));
  // The state proposal restarted the queue with the expulsion in front. It was passed over as
  // already submitted, and the state proposal behind it went out.
  EXPECT_EQ(p.count("expel"), 1);
  EXPECT_EQ(p.count("state"), 1);
  EXPECT_EQ(p.queueForTest(), (std::vector<Proposal*>{e, s}));
  expelDone(1, 3).deliver(p);
  EXPECT_EQ(p.calls.back().p, e);
  EXPECT_EQ(p.queueForTest(), std::vector<Proposal*>{s});
  // One that collided is submitted again after the pause.
  TestProvider q;
  setMembers(q, {1, 2, 3});
  q.answer({HA_GS_COLLIDE});
  Proposal* collided = expelProposal(q, 3);
  // propose does not return until the pause is over, so it needs a thread of its own. awaitWaiters
  // then confirms that this thread has reached the pause before anything is checked.
  std::thread proposer([&] { q.propose(collided); });
  ASSERT_TRUE(clock.clock().awaitWaiters(1));
  EXPECT_EQ(q.count("expel"), 1);
  clock.advance(std::chrono::seconds(2));
  proposer.join();
  // One request that collided and one after the pause. The expulsion is still queued because its
  // outcome has yet to arrive.
  EXPECT_EQ(q.count("expel"), 2);
  EXPECT_EQ(q.queueForTest(), std::vector<Proposal*>{collided});
}

// The queue restarted on another thread (a protocol's end, the worker) while the expulsion's own
// thread is about to submit it: group services must get it once. A second request would find the
// member expelled already and drop the proposal, and the expulsion's notification would then end
// the daemon.
TEST(ProviderQueue, AnExpulsionIsSubmittedOnlyByItsOwnThread) {
  class Raced : public TestProvider {
   protected:
    // Plays the other thread inside the gap: just before the real submission of the expulsion it
    // restarts the queue. The flag is set first, so a submission caused by that restart would pass
    // straight through and be counted, not recurse.
    Submitted submit(Proposal* p, Protocol_t kind) override {
      if (kind == EXPEL_PROTOCOL && !raced_) {
        raced_ = true;
        doNextProtocol();
      }
      return TestProvider::submit(p, kind);
    }

   private:
    bool raced_ = false;
  };
  zq::testing::ExitTrap trap;
  Raced p;
  setMembers(p, {1, 2, 3});
  // The second code is there for a second request, as group services would answer once the member
  // is gone. When the expulsion is submitted once, this code is never used.
  p.answer({HA_GS_OK, HA_GS_UNKNOWN_PROVIDER});
  Proposal* e = expelProposal(p, 3);
  ASSERT_TRUE(p.propose(e));
  EXPECT_EQ(p.count("expel"), 1);
  // The queued expulsion is what its notification will look for. A second request answered with
  // the unknown provider code would have removed it.
  EXPECT_EQ(p.queueForTest(), std::vector<Proposal*>{e});
  expelDone(1, 3).deliver(p);
  EXPECT_EQ(p.calls.back().cb, "leave");
  EXPECT_EQ(p.calls.back().p, e);
  EXPECT_TRUE(p.queueForTest().empty());
  EXPECT_TRUE(trap.calls().empty());
}

TEST(ProviderQueue, AnotherMembersProtocolTakesOnlyAVoteBack) {
  // The vote of phase 1 is refused: the state proposal queued afterwards is no vote.
  TestProvider p;
  setMembers(p, {1, 2, 3});
  // The vote is turned down with this code and leaves the queue, so nothing of this daemon's
  // stands for member 2's protocol any more.
  p.answer({HA_GS_BAD_PARAMETER});
  phaseOf(2, HA_GS_PROVIDER_MESSAGE, 1).deliver(p);
  ASSERT_EQ(p.refusedVotes, 1);
  Proposal* s = stateProposal();
  ASSERT_TRUE(p.propose(s));
  phaseOf(2, HA_GS_PROVIDER_MESSAGE, 1, HA_GS_REJECTED_NOTIFICATION).deliver(p);
  // With the vote gone, the state proposal is at the front when member 2's protocol ends. The
  // callback must get null and not that proposal, which is submitted afterwards as its own
  // protocol.
  EXPECT_EQ(p.calls.back().p, nullptr);
  EXPECT_EQ(p.count("state"), 1);
  EXPECT_EQ(p.queueForTest(), std::vector<Proposal*>{s});
}

TEST(ProviderQueue, AVoteAfterTheTimeLimitWaitsForTheEndOfItsProtocol) {
  zq::testing::ExitTrap trap;
  TestProvider p;
  setMembers(p, {1, 2, 3});
  // For a vote this code means that the phase is already closed. It is no reason to end the daemon
  // or drop the vote; the vote waits for the end notification, which hands it back to the
  // callback.
  p.answer({HA_GS_VOTE_NOT_EXPECTED});
  phaseOf(2, HA_GS_PROVIDER_MESSAGE, 1).deliver(p);
  EXPECT_TRUE(trap.calls().empty());
  ASSERT_EQ(p.count("vote"), 1);
  ASSERT_EQ(p.queueForTest().size(), 1u);  // the vote, still queued
  Proposal* vote = p.queueForTest().front();
  phaseOf(2, HA_GS_PROVIDER_MESSAGE, 1, HA_GS_REJECTED_NOTIFICATION).deliver(p);
  EXPECT_EQ(p.calls.back().p, vote);
  EXPECT_TRUE(p.queueForTest().empty());
  EXPECT_EQ(p.inProtocolForTest(), 0);
}

// Follows one proposal through a collision: it pauses, another member's protocol runs to its end
// in that time, that end submits the proposal again, and the pause then finds nothing left to do.
TEST(ProviderQueue, ACollisionKeepsItsPlaceAndPausesWithoutTheLock) {
  zq::testing::ScopedManualClock clock;
  TestProvider p;
  setMembers(p, {1, 2, 3});
  p.answer({HA_GS_COLLIDE});
  Proposal* m = messageProposal(3000);
  bool accepted = false;
  std::thread proposer([&] { accepted = p.propose(m); });
  ASSERT_TRUE(clock.clock().awaitWaiters(1));
  // Pausing: the lock is free, the proposal keeps its place with its message rewound.
  EXPECT_TRUE(p.lockFreeForTest());
  EXPECT_EQ(p.queueForTest(), std::vector<Proposal*>{m});
  // The first submission had already consumed a segment. Unless offset and segment number were set
  // back, the next submission would begin in the middle of the message.
  EXPECT_EQ(m->getMsg()->getOffset(), 0);
  EXPECT_EQ(m->getMsg()->getHdr()->getSegment(), 1u);
  EXPECT_EQ(p.inProtocolForTest(), 0);
  // The colliding protocol of member 2 runs and ends meanwhile: the proposal goes at its end.
  phaseOf(2, HA_GS_STATE_VALUE_CHANGE, 1).deliver(p);
  // Still just the collided request: while member 2's protocol runs, the waiting message must not
  // be tried again.
  EXPECT_EQ(p.count("message"), 1);
  phaseOf(2, HA_GS_STATE_VALUE_CHANGE, 2, HA_GS_APPROVED_NOTIFICATION).deliver(p);
  ASSERT_EQ(p.count("message"), 2);
  // 3000 bytes need two segments, so the first is full at 2048. A message that had not been
  // rewound would send the shorter second one here.
  EXPECT_EQ(p.requests().back().message.size(), 2048u);  // segment 1 again
  EXPECT_EQ(p.inProtocolForTest(), 1);
  // The proposer wakes after its message has been resubmitted by the other protocol's end, and
  // must notice that from the count of running protocols.
  clock.advance(std::chrono::seconds(2));
  proposer.join();
  EXPECT_TRUE(accepted);  // a collision is no failure
  EXPECT_EQ(p.count("message"), 2);  // the pause found the protocol running: nothing more
}

TEST(ProviderQueue, AProposalMadeWhileACollidedOneWaitsGoesBehindIt) {
  zq::testing::ScopedManualClock clock;
  TestProvider p;
  setMembers(p, {1, 2, 3});
  p.answer({HA_GS_COLLIDE});
  Proposal* first = stateProposal();
  std::thread proposer([&] { p.propose(first); });
  ASSERT_TRUE(clock.clock().awaitWaiters(1));
  Proposal* second = stateProposal();
  // A new proposal restarts the queue from the front. The collided one therefore goes out before
  // its pause is over, and the new one takes its place behind it.
  ASSERT_TRUE(p.propose(second));
  // The waiting one was submitted, not the new one.
  ASSERT_EQ(p.count("state"), 2);
  EXPECT_EQ(p.queueForTest(), (std::vector<Proposal*>{first, second}));
  EXPECT_EQ(p.inProtocolForTest(), 1);
  clock.advance(std::chrono::seconds(2));
  proposer.join();
  // Both requests were for the first proposal: the collision and the resubmission. The end of the
  // pause adds none, and the second is still waiting for its turn.
  EXPECT_EQ(p.count("state"), 2);
  // When nothing ran meanwhile, the pause ends in a new submission.
  TestProvider q;
  setMembers(q, {1, 2});
  q.answer({HA_GS_COLLIDE});
  Proposal* alone = stateProposal();
  std::thread again([&] { q.propose(alone); });
  ASSERT_TRUE(clock.clock().awaitWaiters(1));
  EXPECT_EQ(q.count("state"), 1);
  clock.advance(std::chrono::seconds(2));
  again.join();
  // Here no notification and no other proposal restarted the queue, so the paused thread has to do
  // it itself, or the proposal would stay queued with nobody to send it.
  EXPECT_EQ(q.count("state"), 2);
  EXPECT_EQ(q.inProtocolForTest(), 1);
}

// Another member's protocol begins between the check that none runs and the submission (its first
// notification comes on a dispatch thread meanwhile): the vote this daemon owes there is no
// reason to give its own proposal up, which would end the daemon. It waits as after a collision
// and goes at that protocol's end, whether the end comes before or after the pause.
// Its first submission of a proposal of kind `on` meets the first notification of `first`.
class MeetsAnotherProtocol : public TestProvider {
 public:
  // Takes the kind of submission to disturb and the notification that gets in the way. The notice
  // is held by value because it owns the records its delivery points to.
  MeetsAnotherProtocol(Protocol_t on, Notice first) : on_(on), first_(std::move(first)) {}

 protected:
  // Delivers the other protocol's first phase inside the gap and then submits as usual. The flag
  // goes up before the delivery, and later submissions of the same kind pass undisturbed, so the
  // proposal can succeed once that protocol is over.
  Submitted submit(Proposal* p, Protocol_t kind) override {
    if (kind == on_ && !met_) {
      met_ = true;
      first_.deliver(*this);
    }
    return TestProvider::submit(p, kind);
  }

 private:
  Protocol_t on_;
  Notice first_;
  bool met_ = false;
};

TEST(ProviderQueue, AProposalMeetingTheStartOfAnotherMembersProtocolWaitsForItsEnd) {
  // The cases cross the kind of proposal with the moment the other protocol ends. Ended during the
  // pause, its end submits the proposal at once or the waking thread does; ended later, the end
  // notification has to do it.
  struct Case {
    const char* what;
    Protocol_t kind;
    int request;
    bool endBeforePause;
  };
  const Case cases[] = {
      {"a message meeting a join, ended during the pause", MESSAGE_PROTOCOL, HA_GS_JOIN, true},
      {"a message meeting a message, ended after the pause", MESSAGE_PROTOCOL, HA_GS_PROVIDER_MESSAGE, false},
      {"a state proposal meeting a join, ended after the pause", STATE_PROTOCOL, HA_GS_JOIN, false},
      {"a state proposal meeting a state change, ended during the pause", STATE_PROTOCOL, HA_GS_STATE_VALUE_CHANGE,
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    zq::testing::ExitTrap trap;
    zq::testing::ScopedManualClock clock;
    MeetsAnotherProtocol p(c.kind, phaseOf(2, c.request, 1));
    setMembers(p, {1, 2, 3});
    const char* op = c.kind == MESSAGE_PROTOCOL ? "message" : "state";
    Proposal* mine = c.kind == MESSAGE_PROTOCOL ? messageProposal(100, ONE_PHASE) : stateProposal();
    bool accepted = false;
    std::thread proposer([&] { accepted = p.propose(mine); });
    if (!clock.clock().awaitWaiters(1)) {
      // If the proposal was given up, the thread has finished without pausing. It is joined before
      // FAIL returns, since destroying a joinable std::thread would terminate the test program.
      proposer.join();
      FAIL() << "no pause: the proposal was " << (accepted ? "submitted" : "given up");
    }
    EXPECT_TRUE(p.lockFreeForTest());
    EXPECT_EQ(p.count("vote"), 1);  // the other member's phase was answered
    // The proposal never reached group services. It was held back inside the provider because a
    // vote for member 2's protocol was owed.
    EXPECT_EQ(p.count(op), 0);
    // It is last because the vote for member 2's phase now stands before it. The end of that
    // protocol takes the vote and leaves this proposal next.
    EXPECT_EQ(p.queueForTest().back(), mine);
    EXPECT_EQ(p.inProtocolForTest(), 1);  // the other member's protocol only
    auto end = [&] { phaseOf(2, c.request, 2, HA_GS_APPROVED_NOTIFICATION).deliver(p); };
    if (c.endBeforePause) end();
    clock.advance(std::chrono::seconds(2));
    proposer.join();
    if (!c.endBeforePause) {
      EXPECT_EQ(p.count(op), 0);  // the pause found the other protocol running
      end();
    }
    EXPECT_TRUE(accepted);
    EXPECT_TRUE(trap.calls().empty());
    // Exactly one request, whichever of the pause and the protocol's end came first; two would
    // start the same protocol twice.
    EXPECT_EQ(p.count(op), 1);
    EXPECT_EQ(p.queueForTest(), std::vector<Proposal*>{mine});
    EXPECT_EQ(p.inProtocolForTest(), 1);
    // Its own protocol then runs as any other.
    const int request = c.kind == MESSAGE_PROTOCOL ? HA_GS_PROVIDER_MESSAGE : HA_GS_STATE_VALUE_CHANGE;
    // The proposal asked for one phase, so the approval comes without a voting phase. The count
    // goes back to 0 and the callback gets the very proposal the test made, which shows that the
    // wait did not replace it.
    Notice done = phaseOf(1, request, 1, HA_GS_APPROVED_NOTIFICATION);
    done.phases = 1;
    done.deliver(p);
    EXPECT_EQ(p.calls.back().p, mine);
    EXPECT_TRUE(p.queueForTest().empty());
    EXPECT_EQ(p.inProtocolForTest(), 0);
  }
}

// The same when the queue is submitted at the end of a protocol (a new master's state proposal
// waiting behind a join): given up there, the proposal went to the error callback, and a master
// whose state proposal is lost never starts its engine.
TEST(ProviderQueue, AQueuedProposalMeetingTheStartOfAnotherMembersProtocolIsNotLost) {
  zq::testing::ExitTrap trap;
  zq::testing::ScopedManualClock clock;
  // Two joins are involved: member 2's, behind which the state proposal waits, and member 3's,
  // which begins just as the proposal is about to go.
  MeetsAnotherProtocol p(STATE_PROTOCOL, phaseOf(3, HA_GS_JOIN, 1));
  setMembers(p, {1, 2, 3});
  phaseOf(2, HA_GS_JOIN, 1).deliver(p);
  Proposal* s = stateProposal();
  ASSERT_TRUE(p.propose(s));  // waits behind member 2's join
  // Delivering the end of member 2's join also submits the queue, so the pause happens on the
  // delivering thread. That is why the delivery runs on a thread of its own here.
  std::thread end([&] { phaseOf(2, HA_GS_JOIN, 2, HA_GS_APPROVED_NOTIFICATION).deliver(p); });
  if (!clock.clock().awaitWaiters(1)) {
    end.join();
    FAIL() << "no pause: the state proposal went to the " << (p.calls.back().cb);
  }
  EXPECT_EQ(p.count("state"), 0);
  EXPECT_EQ(p.queueForTest().back(), s);
  // The pause ends while member 3's join is still running, so nothing is sent yet. The end of that
  // join, delivered below, lets the state proposal go.
  clock.advance(std::chrono::seconds(2));
  end.join();
  phaseOf(3, HA_GS_JOIN, 2, HA_GS_APPROVED_NOTIFICATION).deliver(p);
  EXPECT_EQ(p.count("state"), 1);
  EXPECT_EQ(p.queueForTest(), std::vector<Proposal*>{s});
  // An error call would mean that the proposal had been given up on the way, even if a later
  // request happened to succeed.
  for (const TestProvider::Call& c : p.calls) EXPECT_NE(c.cb, "error");
  EXPECT_TRUE(trap.calls().empty());
}

// Collisions again and again: the thread that submitted pauses once more and lets go (it may
// be the one that delivers the protocol in the way); the proposal waits queued.
TEST(ProviderQueue, RepeatedCollisionsDoNotHoldTheSubmittingThread) {
  zq::testing::ScopedManualClock clock;
  TestProvider p;
  setMembers(p, {1, 2, 3});
  // Twice as many collisions as submissions expected, so a thread that kept retrying would be seen
  // to go on colliding and not succeed by chance.
  p.answer({HA_GS_COLLIDE, HA_GS_COLLIDE, HA_GS_COLLIDE, HA_GS_COLLIDE});
  Proposal* s = stateProposal();
  std::atomic<bool> done{false};
  std::thread proposer([&] {
    p.propose(s);
    done = true;
  });
  // Real time, the clock being manual: true once the condition holds, false after a second.
  auto within = [](const std::function<bool()>& holds) {
    for (int i = 0; i < 100 && !holds(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return holds();
  };
  // Each turn waits for a submission, then for the pause after it, and then ends that pause. The
  // order matters: advancing before the thread waits would not release it.
  for (int submitted = 1; submitted <= 2; ++submitted) {
    ASSERT_TRUE(within([&] { return p.count("state") == submitted; }));
    ASSERT_TRUE(clock.clock().awaitWaiters(1));
    clock.advance(std::chrono::seconds(2));
  }
  EXPECT_TRUE(within([&] { return done.load(); }));
  while (!done) {  // an older form goes on submitting: let it run out of collisions
    clock.clock().awaitWaiters(1, std::chrono::milliseconds(100));
    clock.advance(std::chrono::seconds(2));
  }
  proposer.join();
  // Two submissions and two pauses, then the thread returned. The proposal keeps its place with no
  // protocol counted, so a later notification or proposal can start it again.
  EXPECT_EQ(p.count("state"), 2);
  EXPECT_EQ(p.queueForTest(), std::vector<Proposal*>{s});
  EXPECT_EQ(p.inProtocolForTest(), 0);
}

// A registration in use cannot be taken out meanwhile (a membership change uses the node that
// another thread replaces or removes).
TEST(ProviderRegistry, AUseOfARegistrationHoldsOffItsRemoval) {
  TestProvider p;
  int node = 0;
  ASSERT_TRUE(p.Register(&node, 3));
  std::atomic<bool> removed{false};
  std::thread remover;
  EXPECT_TRUE(p.useRegistered(3, [&](void* obj) {
    EXPECT_EQ(obj, &node);
    // The removal starts while the callback holds the registration and must block until the
    // callback returns. It is joined outside: a join in here would wait for a thread that waits
    // for this callback.
    remover = std::thread([&] {
      p.UnRegister(3);
      removed = true;
    });
    // Gives the remover time to get as far as it can; without the pause the check could pass
    // merely because the thread had not started.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(removed);
  }));
  remover.join();
  EXPECT_TRUE(removed);
  // After the removal the callback must not run at all, and the false result says so.
  EXPECT_FALSE(p.useRegistered(3, [](void*) { ADD_FAILURE() << "no registration to use"; }));
}

TEST(ProviderQueue, MessagesLongerThanOneSegmentGoNPhase) {
  struct Case {
    size_t payload;
    Phases_t asked;
    int sent;
  };
  // Each segment holds 2048 bytes, 44 of them not payload: 5000 bytes travel as 2048 + 2048 + 1036
  // = 5132, which is 3 * 44 more. So 2004 bytes just fit into one segment, while 2005 need a
  // second one and the one phase asked for becomes N_PHASE.
  for (const Case& c : {Case{100, ONE_PHASE, HA_GS_1_PHASE}, Case{100, N_PHASE, HA_GS_N_PHASE},
                        Case{2004, ONE_PHASE, HA_GS_1_PHASE}, Case{2005, ONE_PHASE, HA_GS_N_PHASE}}) {
    SCOPED_TRACE(c.payload);
    TestProvider p;
    setMembers(p, {1, 2});
    ASSERT_TRUE(p.propose(messageProposal(c.payload, c.asked)));
    ASSERT_EQ(p.count("message"), 1);
    EXPECT_EQ(p.requests().back().phases, c.sent);
  }
}

TEST(ProviderQueue, OwnMessageSendsOneSegmentPerPhaseWithItsVotes) {
  TestProvider p;
  setMembers(p, {1, 2, 3});
  Proposal* m = messageProposal(5000);
  ASSERT_TRUE(p.propose(m));
  // Continue asks for another phase. The last segment leaves with the vote of phase 2, so in phase
  // 3 nothing is left to send and the vote changes to approve.
  p.phaseVote = HA_GS_VOTE_CONTINUE;
  for (unsigned phase = 1; phase <= 3; ++phase) {
    if (phase == 3) p.phaseVote = HA_GS_VOTE_APPROVE;
    phaseOf(1, HA_GS_PROVIDER_MESSAGE, phase).deliver(p);
    EXPECT_EQ(p.calls.back().p, m);  // the front proposal, this daemon's, every time
  }
  phaseOf(1, HA_GS_PROVIDER_MESSAGE, 3, HA_GS_APPROVED_NOTIFICATION).deliver(p);
  std::vector<zq::peer::testing::GsRequestSeen> seen = p.requests();
  // One message request and three votes. The request itself carries segment 1 and the votes of
  // phases 1 and 2 carry segments 2 and 3. The vote of phase 3 has none, hence the length 0 at the
  // end.
  ASSERT_EQ(seen.size(), 4u);
  EXPECT_EQ(seen[0].op, "message");
  EXPECT_EQ(seen[0].phases, HA_GS_N_PHASE);
  std::vector<size_t> lengths;
  for (const auto& r : seen) lengths.push_back(r.message.size());
  EXPECT_EQ(lengths, (std::vector<size_t>{2048, 2048, 1036, 0}));
  EXPECT_EQ(seen[3].vote, HA_GS_VOTE_APPROVE);
  EXPECT_EQ(p.calls.back().p, m);
  EXPECT_EQ(p.inProtocolForTest(), 0);
  EXPECT_TRUE(p.queueForTest().empty());
}

TEST(ProviderQueue, OwnProtocolWithoutAQueuedProposalAndUnknownNotificationsEndTheDaemon) {
  zq::testing::ExitTrap trap;
  TestProvider p;
  setMembers(p, {1, 2});
  // The notice names this provider as proposer though it proposed nothing, so no queued proposal
  // can belong to it. The trap turns the exit into an exception, which lets the test go on.
  EXPECT_THROW(phaseOf(1, HA_GS_PROVIDER_MESSAGE, 1).deliver(p), zq::testing::ExitTrapped);
  Notice odd = phaseOf(2, HA_GS_PROVIDER_MESSAGE, 1);
  // A notification type that the phase callback does not handle; it ends the daemon with another
  // code than the case above.
  odd.type = HA_GS_MERGE_NOTIFICATION;
  EXPECT_THROW(p.nPhaseCb(odd.record()), zq::testing::ExitTrapped);
  ASSERT_EQ(trap.calls().size(), 2u);
  for (const auto& c : trap.calls()) EXPECT_EQ(c.kind, zq::env::ExitKind::DIE);
  EXPECT_NE(trap.calls()[0].reason.find("code 4"), std::string::npos);
  EXPECT_NE(trap.calls()[1].reason.find("code 5"), std::string::npos);
  // The exception passed through the provider's code, and the lock must have been released on the
  // way.
  EXPECT_TRUE(p.lockFreeForTest());
}

// ---- submissions and return codes ----

TEST(ProviderSubmission, ReturnCodesAsTheTableSays) {
  // OK queues and counts the proposal. FAILS gives it back to the caller, and IO_ERROR does so too
  // and marks the provider as cut off. DIES and NO_RESTART end the process in two different ways,
  // the second with exit code 255.
  enum Outcome { OK, FAILS, IO_ERROR, DIES, NO_RESTART };
  struct Case {
    ha_gs_rc_t rc;
    Outcome outcome;
  };
  std::vector<Case> cases = {
      {HA_GS_OK, OK},
      {HA_GS_NOT_OK, IO_ERROR},
      {HA_GS_BAD_PARAMETER, FAILS},
      {HA_GS_UNKNOWN_PROVIDER, FAILS},
      {HA_GS_PROVIDER_APPEARS_TWICE, FAILS},
      {HA_GS_SOCK_CREATE_FAILED, NO_RESTART},
      {HA_GS_SOCK_INIT_FAILED, NO_RESTART},
      {HA_GS_CONNECT_FAILED, NO_RESTART},
  };
  // Codes given by number that all end the daemon when a state proposal meets them. A collision is
  // not part of this table, because it makes the proposer pause; the queue tests cover it.
  for (int rc : {2, 3, 4, 5, 6, 7, 8, 10, 11, 12, 13, 14, 20, 21, 22, 24, 26, 27, 28, 29, 30, 31}) {
    cases.push_back({static_cast<ha_gs_rc_t>(rc), DIES});
  }
  zq::testing::ExitTrap trap;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rc);
    TestProvider p;
    setMembers(p, {1, 2});
    p.answer({c.rc});
    Proposal* s = stateProposal();
    // One trap serves all the cases, so the exits are counted from here to show that this case
    // added exactly one.
    size_t exits = trap.calls().size();
    bool accepted = false;
    bool trapped = false;
    try {
      accepted = p.propose(s);
    } catch (const zq::testing::ExitTrapped&) {
      trapped = true;
    }
    EXPECT_EQ(trapped, c.outcome == DIES || c.outcome == NO_RESTART);
    if (trapped) {
      ASSERT_EQ(trap.calls().size(), exits + 1);
      // A local copy, because e refers into it in the checks that follow.
      const auto calls = trap.calls();
      const auto& e = calls.back();
      EXPECT_EQ(e.kind, c.outcome == DIES ? zq::env::ExitKind::DIE : zq::env::ExitKind::EXIT_NO_RESTART);
      if (c.outcome == NO_RESTART) { EXPECT_EQ(e.code, 255); }
      if (c.outcome == DIES) { EXPECT_NE(e.reason.find("code 5"), std::string::npos) << e.reason; }
      EXPECT_TRUE(p.lockFreeForTest());
      continue;
    }
    EXPECT_EQ(accepted, c.outcome == OK);
    EXPECT_EQ(s->getGSRC(), c.rc);
    EXPECT_EQ(p.ioErrorForTest(), c.outcome == IO_ERROR);
    EXPECT_EQ(p.inProtocolForTest(), c.outcome == OK ? 1 : 0);
    EXPECT_EQ(p.queueForTest().empty(), c.outcome != OK);
    // An accepted proposal belongs to the provider, which still has it queued; deleting it here
    // would leave a dangling entry.
    if (!accepted) delete s;
  }
}

TEST(ProviderSubmission, AFailedJoinOrLostGroupServicesRefuseEveryLaterProposal) {
  // Either code on a join marks the provider as cut off. The state proposal in the table above
  // gets the same mark from HA_GS_NOT_OK.
  for (ha_gs_rc_t rc : {HA_GS_NO_INIT, HA_GS_NOT_OK}) {
    SCOPED_TRACE(rc);
    TestProvider p;
    p.answer({rc});
    auto* join = new Proposal();
    join->setProtocol(JOIN_PROTOCOL);
    EXPECT_FALSE(p.propose(join));
    EXPECT_TRUE(p.ioErrorForTest());
    delete join;
    size_t before = p.requests().size();
    // Makes the provider a member after all, so the refusals below can only stem from the mark
    // left by the failed join and not from the check for membership.
    setMembers(p, {1, 2});
    for (Proposal* q : {stateProposal(), messageProposal(10)}) {
      EXPECT_FALSE(p.propose(q));
      EXPECT_EQ(q->getPRC(), NOT_CONNECTED_RC);
      delete q;
    }
    // The refusal comes before any request, so group services are not asked again.
    EXPECT_EQ(p.requests().size(), before);
  }
}

TEST(ProviderSubmission, ChecksBeforeAnyRequest) {
  auto proposal = [](Protocol_t kind) {
    auto* p = new Proposal();
    p->setProtocol(kind);
    return p;
  };
  struct Case {
    const char* what;
    bool joined;
    Proposal* p;
    Provider_RC rc;
  };
  Proposal* noHeader = proposal(MESSAGE_PROTOCOL);
  // A default Message has no header, which is a different case from a proposal with no message at
  // all; both must give INVALID_MSG_RC.
  noHeader->setMsg(new Message(), true);
  const Case cases[] = {
      {"a join while joined", true, proposal(JOIN_PROTOCOL), NOT_CONNECTED_RC},
      {"a state proposal while not joined", false, stateProposal(), NOT_CONNECTED_RC},
      {"a leave while not joined", false, proposal(LEAVE_PROTOCOL), NOT_CONNECTED_RC},
      {"a message while not joined", false, messageProposal(10), NOT_CONNECTED_RC},
      {"a message without a message", true, proposal(MESSAGE_PROTOCOL), INVALID_MSG_RC},
      {"a message without header", true, noHeader, INVALID_MSG_RC},
      {"a state proposal without bytes", true, proposal(STATE_PROTOCOL), INVALID_STATE_RC},
      {"an error protocol", true, proposal(ERROR_PROTOCOL), INVALID_PROTOCOL_RC},
      {"nothing", true, proposal(NO_PROTOCOL), INVALID_PROTOCOL_RC},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The group is always 1 and 2, so member 1 counts as joined and member 9 does not. This lets
    // one table cover both states without changing the group.
    TestProvider p(c.joined ? 1 : 9);
    setMembers(p, {1, 2});
    EXPECT_FALSE(p.propose(c.p));
    // The provider's own return code tells why the proposal was refused. No request was made, so
    // there is no answer of group services to go by.
    EXPECT_EQ(c.p->getPRC(), c.rc);
    EXPECT_TRUE(p.requests().empty());
    EXPECT_TRUE(p.queueForTest().empty());
    EXPECT_EQ(p.inProtocolForTest(), 0);
    delete c.p;
  }
  // A vote of an unknown value while a protocol runs.
  TestProvider p;
  setMembers(p, {1, 2});
  // 0 is the null vote, which is no answer to a phase. The callback proposes it while member 2's
  // protocol runs, so it is refused for its value and not for its timing.
  p.phaseVote = static_cast<ha_gs_vote_value_t>(0);
  phaseOf(2, HA_GS_STATE_VALUE_CHANGE, 1).deliver(p);  // the callback's vote is refused
  EXPECT_EQ(p.count("vote"), 0);
  EXPECT_EQ(p.refusedVotes, 1);
}

// ---- what notifications leave behind ----

TEST(ProviderNotifications, StateValuesMembersAndProposerAsGroupServicesGaveThem) {
  TestProvider p(3);
  // 32767 is the largest number a signed 16-bit half can hold, so a conversion that narrowed or
  // changed the sign on the way would show up in getSenderID.
  Notice n = phaseOf(32767, HA_GS_STATE_VALUE_CHANGE, 2, HA_GS_APPROVED_NOTIFICATION);
  n.current = std::vector<int>{2, 3, 32767};
  n.currentState = std::string(60, 'c');
  n.currentStateUpdated = true;
  n.proposedState = std::string(60, 'p');
  n.deliver(p);
  EXPECT_EQ(p.getSenderID(), 32767u);  // ids are the signed 16-bit halves
  // The leader is the first member in the list as group services gave it.
  EXPECT_EQ(p.getGrpLdr(), 2u);
  EXPECT_EQ(p.getMemberCt(), 3);
  EXPECT_TRUE(p.joinedForTest());
  char buf[100];
  EXPECT_EQ(p.getCState(buf, sizeof buf), 60);
  EXPECT_EQ(buf[59], 'c');
  // The copy is cut to the caller's buffer and the result is the number of bytes copied: 10 of the
  // 60. With a size of 0 nothing is written.
  EXPECT_EQ(p.getPState(buf, 10), 10);
  EXPECT_EQ(p.getCState(buf, 0), 0);
  // Exactly 4 bytes of current state count as none, though they are copied.
  Notice four = phaseOf(-1, HA_GS_STATE_VALUE_CHANGE, 1, HA_GS_APPROVED_NOTIFICATION);
  four.phases = 1;
  four.currentState = std::string("abcd");
  four.currentStateUpdated = true;
  four.deliver(p);
  std::memset(buf, 0, sizeof buf);
  EXPECT_EQ(p.getCState(buf, sizeof buf), 0);
  EXPECT_EQ(std::string(buf, 4), "abcd");
  EXPECT_EQ(p.getSenderID(), 0u);  // no proposer
  // The state value of a notification without it stays; the proposed one does not.
  Notice plain = phaseOf(-1, HA_GS_STATE_VALUE_CHANGE, 1, HA_GS_APPROVED_NOTIFICATION);
  plain.phases = 1;
  // Member 3, this provider, is no longer in the list, so it stops being joined although no
  // departure was announced.
  plain.current = std::vector<int>{2, 4};
  plain.deliver(p);
  EXPECT_EQ(p.getPState(buf, sizeof buf), 0);
  EXPECT_FALSE(p.joinedForTest());
  EXPECT_EQ(p.getMemberCt(), 2);
}

TEST(ProviderNotifications, RegistrationsAndChangingMembers) {
  TestProvider p;
  int a = 0, b = 0;
  EXPECT_TRUE(p.Register(&a, 2));
  // A number that already has an object keeps it; the second registration is refused and changes
  // nothing.
  EXPECT_FALSE(p.Register(&b, 2));
  Notice join = phaseOf(3, HA_GS_JOIN, 1);
  // In the first phase of a join the newcomer is in the changing list and not yet in the current
  // one, so getChgMembers finds member 3 while getCurrMembers still returns two.
  join.current = std::vector<int>{1, 2};
  join.changing = std::vector<int>{3};
  join.deliver(p);
  std::list<MEMBER_INFO> changing;
  ASSERT_EQ(p.getChgMembers(changing), 1);
  EXPECT_EQ(changing.front().id, 3u);
  EXPECT_EQ(changing.front().pObj, nullptr);
  // The membership made a registration without object for 3 (and 1): a later one fills it in.
  EXPECT_TRUE(p.Register(&b, 3));
  // RegisterChange replaces the object of a number the provider knows; 7 was never registered or
  // seen in a membership, so there is nothing to change.
  EXPECT_FALSE(p.RegisterChange(7, &a));
  EXPECT_TRUE(p.RegisterChange(3, &a));
  std::list<CBRegister*> current;
  ASSERT_EQ(p.getCurrMembers(current), 2);
  EXPECT_EQ(current.back()->pObj, &a);  // member 2
  // A member whose object goes stays a member; its registration is made again without object.
  p.UnRegister(2);
  EXPECT_EQ(p.getMemberCt(), 2);
  ASSERT_EQ(p.getCurrMembers(current), 2);
  EXPECT_EQ(current.back()->id, 2u);
  EXPECT_EQ(current.back()->pObj, nullptr);
  void* sender = nullptr;
  // The sender is the proposer of the last notification, member 3, and comes with the object
  // RegisterChange gave it.
  EXPECT_EQ(p.getSender(sender), 3u);
  EXPECT_EQ(sender, &a);
  Notice leave = phaseOf(2, HA_GS_FAILURE_LEAVE, 1);
  leave.proposer = -1;
  leave.changing = std::vector<int>{2};
  // The leave records stand beside the changing list by position: the first explains why its first
  // member left. The code and the reason must come back unchanged through MEMBER_INFO.
  leave.leaves = {{HA_GS_PROVIDER_FAILED, 7}};
  leave.deliver(p);
  ASSERT_EQ(p.getChgMembers(changing), 1);
  EXPECT_EQ(changing.front().leave, static_cast<unsigned>(HA_GS_PROVIDER_FAILED));
  EXPECT_EQ(changing.front().reason, 7u);
  EXPECT_EQ(p.getChangeCt(), 1);
}

// A singleton that records the worker items it is given.
struct RecordingDroma : DROMA {
  RecordingDroma() : DROMA(NoServicesForTest{}) {}
  // Notes the reason and does not carry out the work, so the queue is not restarted here and the
  // tests can see what was left waiting.
  void doWork(ResWork* work) override {
    std::lock_guard<std::mutex> g(mu);
    reasons.push_back(work->reason);
    cv.notify_all();
  }
  // Waits in real time because the worker thread delivers the items. The limit of ten seconds
  // turns a lost item into a failed check and not a test that hangs.
  bool awaitReasons(size_t n) {
    std::unique_lock<std::mutex> g(mu);
    return cv.wait_for(g, std::chrono::seconds(10), [&] { return reasons.size() >= n; });
  }
  std::mutex mu;
  std::condition_variable cv;
  std::vector<int> reasons;
  zq::peer::testing::ProtocolLink link{*this};  // the provider's restart reaches the worker through it
};

ha_gs_delayed_error_notification_t delayed(int request, ha_gs_rc_t rc) {
  return {HA_GS_DELAYED_ERROR_NOTIFICATION, request, rc, "NRV.Tavelun"};
}

TEST(ProviderNotifications, DelayedErrorsEndTheFrontProposalAndRestartTheQueueOnTheWorker) {
  RecordingDroma droma;
  Worker worker;
  // The restart is handed to this worker. It is set for the whole test, while the providers live
  // in the inner block and so are gone before the worker is.
  zq::testing::ScopedGlobal<Worker*> workerSet(daemonContext().gpTimerWorkerThread, &worker);
  {
    TestProvider p(1, &droma);
    setMembers(p, {1, 2});
    Proposal* s = stateProposal();
    ASSERT_TRUE(p.propose(s));
    Proposal* later = stateProposal();
    ASSERT_TRUE(p.propose(later));
    p.calls.clear();
    auto n = delayed(HA_GS_STATE_VALUE_CHANGE, HA_GS_BAD_PARAMETER);
    // The late error belongs to the proposal in front, since that is the one submitted. It goes to
    // the error callback with the code, the count falls to 0, and the next one waits for the
    // worker to restart the queue.
    p.delayedErrorCb(&n);
    ASSERT_EQ(p.calls.size(), 1u);
    EXPECT_EQ(p.calls[0].cb, "error");
    EXPECT_EQ(p.calls[0].p, s);
    EXPECT_EQ(s->getGSRC(), HA_GS_BAD_PARAMETER);
    EXPECT_EQ(p.inProtocolForTest(), 0);
    EXPECT_EQ(p.queueForTest(), std::vector<Proposal*>{later});
    ASSERT_TRUE(droma.awaitReasons(1));
    // A delayed collision keeps the proposal; an error with nothing queued reaches no callback.
    auto collided = delayed(HA_GS_STATE_VALUE_CHANGE, HA_GS_COLLIDE);
    // The proposal in front stays because a collision asks for another attempt, not for an end.
    // The restart is requested all the same.
    p.delayedErrorCb(&collided);
    EXPECT_EQ(p.queueForTest(), std::vector<Proposal*>{later});
    TestProvider empty(1, &droma);
    auto lost = delayed(HA_GS_PROVIDER_MESSAGE, HA_GS_NOT_OK);
    empty.delayedErrorCb(&lost);
    EXPECT_TRUE(empty.calls.empty());
    // On a late error HA_GS_NOT_OK alone does not mark the provider as cut off; compare the failed
    // join below, which does.
    EXPECT_FALSE(empty.ioErrorForTest());
    ASSERT_TRUE(droma.awaitReasons(3));
    // One item each for the failed proposal, the collision and the error that found nothing
    // queued.
    EXPECT_EQ(droma.reasons, (std::vector<int>{START_QUEUED_PROTOCOL, START_QUEUED_PROTOCOL, START_QUEUED_PROTOCOL}));
    // A join that fails late leaves the provider refusing everything.
    TestProvider joining(1, &droma);
    auto* join = new Proposal();
    join->setProtocol(JOIN_PROTOCOL);
    ASSERT_TRUE(joining.propose(join));
    auto failed = delayed(HA_GS_JOIN, HA_GS_BAD_PARAMETER);
    joining.delayedErrorCb(&failed);
    // A late refusal of the join has the same effect as an immediate one, even with a code that
    // would merely fail another proposal.
    EXPECT_TRUE(joining.ioErrorForTest());
    ASSERT_TRUE(droma.awaitReasons(4));
  }
}

TEST(ProviderNotifications, ADelayedErrorOfAnExpulsionEndsTheExpulsion) {
  TestProvider p;
  setMembers(p, {1, 2, 3});
  Proposal* e = expelProposal(p, 3);
  ASSERT_TRUE(p.propose(e));
  phaseOf(2, HA_GS_PROVIDER_MESSAGE, 1).deliver(p);
  ASSERT_EQ(p.queueForTest().size(), 2u);
  // The vote of the running message was put ahead of the expulsion, so the front entry is not the
  // one the error is about.
  Proposal* vote = p.queueForTest().front();
  ASSERT_NE(vote, e);
  auto n = delayed(HA_GS_EXPEL, HA_GS_UNKNOWN_PROVIDER);
  // The error names the kind of request, and the provider has to find the expulsion by that kind.
  // Ending the front entry would lose the vote and leave the expulsion queued.
  p.delayedErrorCb(&n);
  EXPECT_EQ(p.calls.back().cb, "error");
  EXPECT_EQ(p.calls.back().p, e);
  EXPECT_EQ(p.queueForTest(), std::vector<Proposal*>{vote});
  EXPECT_EQ(p.inProtocolForTest(), 1);
}

TEST(ProviderNotifications, TheWorkersRestartSubmitsTheQueue) {
  DROMA droma{DROMA::NoServicesForTest{}};
  // The cast is needed because this constructor takes a non-const pointer, while attrOf returns a
  // const one.
  FakeGsBase<DROMAProvider> p(&droma, const_cast<Attr*>(attrOf(1)));
  droma.setProviderForTest(&p);
  setMembers(p, {1, 2});
  Proposal* s = stateProposal();
  ASSERT_TRUE(p.propose(s));
  auto collided = delayed(HA_GS_STATE_VALUE_CHANGE, HA_GS_COLLIDE);
  p.delayedErrorCb(&collided);  // no worker here: the item is not queued
  EXPECT_EQ(p.inProtocolForTest(), 0);
  EXPECT_EQ(p.count("state"), 1);
  // The test runs by hand the item that a worker would have run, which leads from the singleton
  // through its provider back to the queue.
  ResWork work(&droma, START_QUEUED_PROTOCOL);
  droma.doWork(&work);
  EXPECT_EQ(p.count("state"), 2);
  EXPECT_EQ(p.inProtocolForTest(), 1);
  // The provider is destroyed before the singleton, in reverse order of declaration, so the
  // singleton must forget it first.
  droma.setProviderForTest(nullptr);
}

// ---- announcements ----

ha_gs_announcement_notification_t announcement(int code, ha_gs_membership_t* list) {
  return {HA_GS_ANNOUNCEMENT_NOTIFICATION, code, "NRV.Tavelun", list};
}

TEST(ProviderAnnouncements, TheMasterOrWhoeverSeesTheMasterUnresponsiveProposesTheExpulsion) {
  struct Case {
    const char* what;
    bool master;
    int code;
    std::vector<int16_t> listed;
    std::vector<int> expelled;  // empty: no expulsion proposed
  };
  const Case cases[] = {
      {"master, a member late", true, HA_GS_RESPONSIVENESS_NO_RESPONSE, {3}, {3}},
      {"master, a member over the time limit", true, HA_GS_TIME_LIMIT_EXCEEDED, {3, 4}, {3, 4}},
      {"not master, the master late", false, HA_GS_RESPONSIVENESS_NO_RESPONSE, {2, 4}, {2, 4}},
      {"not master, a member late", false, HA_GS_RESPONSIVENESS_NO_RESPONSE, {3}, {}},
      {"master, only a node not joined", true, HA_GS_RESPONSIVENESS_NO_RESPONSE, {9}, {}},
      {"a late answer of others", true, HA_GS_RESPONSIVENESS_RESPONSE, {3}, {}},
      {"something else", true, 1024, {3}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DROMA droma{DROMA::NoServicesForTest{}};
    // The provider asks the singleton whether this node is the master. That must agree with the
    // list below, where member 2 stands first, hence the number 2 for the master and 1 otherwise.
    droma.setGroupStateForTest(true, c.master, 0);
    TestProvider p(c.master ? 2 : 1, &droma);
    // The order is that of joining and not of numbers: member 2 is the leader though member 1 has
    // the lower number.
    setMembers(p, {2, 1, 3, 4});  // 2 leads
    std::vector<ha_gs_provider_t> providers;
    for (int16_t id : c.listed) providers.push_back({id, id});
    ha_gs_membership_t list{static_cast<unsigned>(providers.size()), providers.data()};
    auto n = announcement(c.code, &list);
    p.announcementCb(&n);
    // No expulsion is proposed when another node is responsible, when no listed node belongs to
    // the group, or when the announcement is of a kind that asks for none.
    if (c.expelled.empty()) {
      EXPECT_EQ(p.count("expel"), 0);
    } else {
      ASSERT_EQ(p.count("expel"), 1);
      auto r = p.requests().back();
      // The request names the listed members in their order. In the case where the master is late,
      // member 4 goes along with it, because the whole list is taken over.
      EXPECT_EQ(r.expelled, c.expelled);
      EXPECT_EQ(r.phases, HA_GS_1_PHASE);
      EXPECT_EQ(r.deactivateFlag, "EXPEL");
      EXPECT_EQ(p.getChangeCt(), static_cast<int>(c.expelled.size()));
    }
    // The expulsion has been submitted but is not counted as a running protocol.
    EXPECT_EQ(p.inProtocolForTest(), 0);
  }
}

TEST(ProviderAnnouncements, TheStoredRequestGoesWithTheNextExpulsion) {
  DROMA droma{DROMA::NoServicesForTest{}};
  TestProvider p(1, &droma);
  setMembers(p, {2, 1, 3});
  ha_gs_provider_t three{3, 3};
  ha_gs_membership_t list{1, &three};
  auto n = announcement(HA_GS_RESPONSIVENESS_NO_RESPONSE, &list);
  // This node is not the master and the late member 3 is not the leader, so it proposes nothing
  // itself. The request is built and stored all the same.
  p.announcementCb(&n);
  EXPECT_EQ(p.count("expel"), 0);
  auto* e = new Proposal();
  e->setProtocol(EXPEL_PROTOCOL);
  // No setExpelReq comes before this proposal. The member it expels can only come from the
  // announcement above.
  ASSERT_TRUE(p.propose(e));
  ASSERT_EQ(p.count("expel"), 1);
  EXPECT_EQ(p.requests().back().expelled, std::vector<int>{3});
}

TEST(ProviderAnnouncements, OwnNameLostGroupAndLostGroupServicesEndTheDaemon) {
  struct Case {
    int code;
    std::vector<int16_t> listed;
    zq::env::ExitKind kind;
    int exitCode;
  };
  const Case cases[] = {
      {HA_GS_RESPONSIVENESS_NO_RESPONSE, {3, 1}, zq::env::ExitKind::DIE, 0},
      {HA_GS_TIME_LIMIT_EXCEEDED, {1}, zq::env::ExitKind::DIE, 0},
      {HA_GS_RESPONSIVENESS_RESPONSE, {1}, zq::env::ExitKind::DIE, 0},
      {HA_GS_GROUP_DISSOLVED, {}, zq::env::ExitKind::EXIT_NO_RESTART, 255},
      {HA_GS_GROUP_SERVICES_HAS_DIED_HORRIBLY, {}, zq::env::ExitKind::EXIT_NO_RESTART, 255},
  };
  zq::testing::ExitTrap trap;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    TestProvider p(1);
    setMembers(p, {2, 1, 3});
    std::vector<ha_gs_provider_t> providers;
    for (int16_t id : c.listed) providers.push_back({id, id});
    ha_gs_membership_t list{static_cast<unsigned>(providers.size()), providers.data()};
    auto n = announcement(c.code, &list);
    // Ending the process is replaced by an exception, so the loop can go through all the cases.
    // None of them may send an expulsion first or leave the provider's lock held.
    EXPECT_THROW(p.announcementCb(&n), zq::testing::ExitTrapped);
    auto calls = trap.calls();
    EXPECT_EQ(calls.back().kind, c.kind);
    if (c.kind == zq::env::ExitKind::DIE) {
      EXPECT_NE(calls.back().reason.find("code 4"), std::string::npos);
    } else {
      // The exit code matters only where the daemon leaves without a restart; for the other kind
      // the reason text is checked and the 0 in the table is not used.
      EXPECT_EQ(calls.back().code, c.exitCode);
    }
    EXPECT_EQ(p.count("expel"), 0);
    EXPECT_TRUE(p.lockFreeForTest());
  }
}

}  // namespace
