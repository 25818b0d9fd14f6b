// The MESSAGE protocols as a member and as the master take part in them: the master's clock,
// migrations, replicated states and requests, configuration updates in several segments and the
// failure of an apply, and payloads that are not what their message id says.
#include <gtest/gtest.h>

#include <time.h>

#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "daemon/core/daemon_context.h"
#include "daemon/core/droma_trace.h"
#include "daemon/core/peer_payloads.h"
#include "daemon/core/versions.h"
#include "daemon/peer/tests/upd_world.h"
#include "testing/fake_trace.h"

namespace {

using namespace zq::peer::testing;  // NOLINT: the test support of this folder

// The payload of a state replication of these records.
std::string replicationPayload(const std::vector<StateReplication>& records) {
  // The encoder returns a malloc'd buffer, so the bytes are copied into a string and the buffer is
  // released with free. Two records give 4 + 2 x 32 = 68 bytes.
  int len = 0;
  char* bytes = encodeStateRepl(records, &len);
  std::string out(bytes, static_cast<size_t>(len));
  std::free(bytes);
  return out;
}

// The segments of a message of sender with the payload, in order.
std::vector<std::string> segments(MSGID id, unsigned sender, const std::string& payload) {
  std::unique_ptr<Message> m(newOutgoingMessage(daemonContext(), id, sender, payload.data(), payload.size()));
  std::vector<std::string> out;
  for (;;) {
    ha_gs_provider_message_t seg{};
    m->sendData(&seg);
    // The end is taken from a segment of length 0, not from the result of sendData. An empty
    // payload still yields one segment holding the header alone, so callers may take element [0]
    // even for "".
    if (seg.gs_length == 0) break;
    out.emplace_back(seg.gs_message, static_cast<size_t>(seg.gs_length));
    // The caller owns each segment, an array from new[], and has to release it once it is copied.
    delete[] seg.gs_message;
  }
  return out;
}

// Node 1's daemon, a member (or the master) of the group of nodes 1 to 3.
struct MessageWorld : PeerWorld {
  explicit MessageWorld(bool master = false) {
    DROMA::AdmissionStateForTest s;
    s.master = master;
    s.joined = s.inConfig = s.inCluster = s.inConfigQuorum = s.inSession = true;
    model.droma.setAdmissionForTest(s);
    model.droma.setGroupStateForTest(true, master, committed());
    // Members vote on migrations and take part in updates at this active version. It is written to
    // the process's context, which outlives the world, so the destructor has to set it back.
    setActiveVersion(daemonContext(), DROMA_INSTALL_VN);
  }
  ~MessageWorld() {
    // Both versions live in daemonContext(), not in the world. Left as a migration case put them,
    // they would reach the next test run in the same process.
    setActiveVersion(daemonContext(), DROMA_1_1_1_0);
    daemonContext().gProposedDROMA_AVN = 0;
  }
  // A phase of the protocol of proposer (its segment, when given, delivered in it).
  void phase(int proposer, unsigned number, const std::string* segment = nullptr,
             std::optional<std::string> proposed = std::nullopt, int type = HA_GS_N_PHASE_NOTIFICATION) {
    // With the default type this is a phase still open for votes. The approved and rejected types
    // end the protocol, and tests deliver them under the next phase number.
    Notice n = Notice::of(proposer, HA_GS_PROVIDER_MESSAGE, number, type);
    if (segment != nullptr) n.message = *segment;
    n.proposedState = std::move(proposed);
    n.deliver(provider);
  }
  // This daemon's last vote.
  GsRequestSeen lastVote() {
    // The search runs from the newest request back, since requests other than votes are recorded
    // in the same list. With no vote yet the result is an empty record.
    auto all = provider.requests();
    for (auto it = all.rbegin(); it != all.rend(); ++it) {
      if (it->op == "vote") return *it;
    }
    return {};
  }
  MSGID lastVoteMessage() {
    GsRequestSeen v = lastVote();
    MsgHdr_t h{};
    // A vote need not carry a message. Anything shorter than a header counts as none, which also
    // keeps the copy below inside the string.
    if (v.message.size() < sizeof h) return NO_MSGID;
    std::memcpy(&h, v.message.data(), sizeof h);
    return static_cast<MSGID>(h.MsgID);
  }
  static State stateOf(const std::string& bytes) {
    State s{};
    // The shorter of the two sizes is copied, so a short state value leaves the remaining fields
    // zero.
    std::memcpy(&s, bytes.data(), std::min(bytes.size(), sizeof s));
    return s;
  }
};

std::string localTime() {
  const time_t now = static_cast<time_t>(zq::env::wallSeconds());
  char text[32] = {0};
  ctime_r(&now, text);
  // ctime_r writes the 24 characters, a newline and a terminating null. The newline stays in the
  // text, as it does in the literal of the second case below, and the null is left out.
  return std::string(text, std::strlen(text));
}

TEST(MessageProtocol, TheMastersClockIsApprovedAtOnceAndAClockOutOfStepIsAudited) {
  struct Case {
    std::string time;
    size_t audits;
  };
  // The manual clock has to be in place before the case list is built, because localTime() reads
  // the time there.
  zq::testing::ScopedManualClock clock;
  for (const Case& c : {Case{localTime(), 0}, Case{"Sun Dec 27 06:00:00 2026\n", 3}}) {
    zq::testing::FakeTrace trace;
    daemonContext().pTrace = &trace;
    MessageWorld w;
    const std::string seg = segments(TIME_SYNCH_MSGID, 2, c.time)[0];
    w.phase(2, 1, &seg);
    // The vote is the same for both cases: a clock out of step leads to audit entries, not to a
    // rejection.
    EXPECT_EQ(w.lastVote().vote, HA_GS_VOTE_APPROVE);
    w.phase(2, 2, &seg, std::nullopt, HA_GS_APPROVED_NOTIFICATION);
    EXPECT_STREQ(w.model.droma.getItsTime(), c.time.c_str());
    size_t audits = 0;
    for (const auto& e : trace.entries()) audits += e.category == TR_AUDIT ? 1 : 0;
    EXPECT_EQ(audits, c.audits);
    // The context holds a bare pointer to the trace of this round, so it is cleared before that
    // trace goes out of scope.
    daemonContext().pTrace = nullptr;
  }
}

TEST(MessageProtocol, AMigrationIsVotedOnItsVersionAndOnRejectionTheMasterResumesAutomation) {
  struct Case {
    const char* what;
    bool master;
    uint32_t proposed;
    ha_gs_vote_value_t vote;  // this daemon's
    bool approved;            // the group's outcome
  };
  const Case cases[] = {
      {"a member approves a version it can run at", false, 0x02010000, HA_GS_VOTE_APPROVE, true},
      {"a member rejects one above its own", false, 0x02020002, HA_GS_VOTE_REJECT, false},
      {"the master's migration another member rejected", true, 0x02020001, HA_GS_VOTE_APPROVE, false},
      {"the master's migration approved", true, 0x02020001, HA_GS_VOTE_APPROVE, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MessageWorld w(c.master);
    // Automation starts off and the migration flag on, so a later change of either can only come
    // from the handling of the outcome. On a member both must stay as set here.
    w.model.droma.setAutomation(0);
    w.model.droma.setInMigration(1);
    MigrationRequest request{1, c.proposed, 0, {}};
    const std::string seg =
        segments(MIGRATE_MSGID, c.master ? 1 : 2, std::string(reinterpret_cast<const char*>(&request), sizeof request))[0];
    const int proposer = c.master ? 1 : 2;
    // The master is also the proposer, so its proposed version and its own outgoing message are
    // set up before the group's notifications for that message arrive.
    if (c.master) {
      daemonContext().gProposedDROMA_AVN = c.proposed;
      ASSERT_TRUE(w.model.droma.sendMsg(newOutgoingMessage(w.model.droma.context(), MIGRATE_MSGID, 1, &request, sizeof request)));
    }
    w.phase(proposer, 1, &seg);
    // This is only node 1's vote. In the third case it approves and the group still rejects, so
    // the outcome has to come from the final notification.
    EXPECT_EQ(w.lastVote().vote, c.vote);
    w.phase(proposer, 2, &seg, std::nullopt, c.approved ? HA_GS_APPROVED_NOTIFICATION : HA_GS_REJECTED_NOTIFICATION);
    EXPECT_EQ(daemonContext().gActiveDROMA_VN, c.approved ? c.proposed : DROMA_INSTALL_VN);
    if (!c.approved) {
      // A rejected migration resumes the master's automation in the callback itself.
      EXPECT_EQ(w.model.droma.getAutomation(), c.master ? 1u : 0u);
    }
    // An approved one completes on the master's worker.
    w.settle();
    // Once the worker has run, approval and rejection leave the master in the same condition:
    // automation on and no migration in progress.
    EXPECT_EQ(w.model.droma.getAutomation(), c.master ? 1u : 0u);
    EXPECT_EQ(w.model.droma.getInMigration(), !c.master);
  }
}

// A state replication of the master (node 2) with these records, approved.
void replicate(MessageWorld& w, const std::vector<StateReplication>& records) {
  const std::string seg = segments(STATE_REPL_MSGID, 2, replicationPayload(records))[0];
  w.phase(2, 1, &seg);
  GsRequestSeen vote = w.lastVote();
  EXPECT_EQ(vote.vote, HA_GS_VOTE_APPROVE);
  ASSERT_EQ(vote.state.size(), sizeof(State));
  // The flag in the voted state records that the message carried a replication. That state is then
  // delivered with the approval, so the final phase sees what the vote proposed.
  EXPECT_EQ(MessageWorld::stateOf(vote.state).reserve[0], kStateCarriedReplication);
  w.phase(2, 2, &seg, vote.state, HA_GS_APPROVED_NOTIFICATION);
}

StateReplication record(uint32_t seq, uint32_t observed) {
  // After the handle come the observed state and the desired state, which is 1 in every record
  // made here.
  return {cu_make_resource_handle_1(2, 2, 2, seq, false), observed, 1, 0};
}

TEST(MessageProtocol, ReplicatedStatesAreKeptByTemporaryHoldersOfTheirHandles) {
  MessageWorld member;
  replicate(member, {record(1, 2), record(2, 2)});
  ASSERT_EQ(member.model.droma.getCount(LISTTEMPRSRC), 2);
  // The same two handles come again with other observed states. Holders are found by handle, so
  // the count stays at 2 instead of growing to 4.
  replicate(member, {record(1, 1), record(2, 3)});
  ASSERT_EQ(member.model.droma.getCount(LISTTEMPRSRC), 2);  // updated in place
  const zq_resource_handle_t second = cu_make_resource_handle_1(2, 2, 2, 2, false);
  ResBase* holder = member.model.droma.findRsrcByRH(LISTTEMPRSRC, &second);
  ASSERT_NE(holder, nullptr);
  EXPECT_EQ(holder->getReplicatedState().observedState, 3u);
  EXPECT_EQ(holder->getReplicatedState().desiredState, 1u);
}

TEST(MessageProtocol, TheMasterKeepsNoReplicatedStates) {
  MessageWorld master(true);
  // The master still votes to approve and flags the replication, which replicate() checks. Only
  // the keeping of the records differs from a member.
  replicate(master, {record(1, 2), record(2, 2)});
  EXPECT_EQ(master.model.droma.getCount(LISTTEMPRSRC), 0);
}

TEST(MessageProtocol, ARequestForAnObjectAMemberDoesNotKnowGoesToATemporaryHolder) {
  MessageWorld member;
  const zq_resource_handle_t h = cu_make_resource_handle_1(2, 2, 2, 9, false);
  // A request payload begins with the raw handle of its target, followed by the request itself,
  // here 40 filler bytes.
  std::string payload(reinterpret_cast<const char*>(&h), sizeof h);
  payload += std::string(40, 'r');
  const std::string seg = segments(SENDREQ_MSGID, 2, payload)[0];
  member.phase(2, 1, &seg);
  GsRequestSeen vote = member.lastVote();
  EXPECT_EQ(vote.vote, HA_GS_VOTE_APPROVE);
  EXPECT_EQ(MessageWorld::stateOf(vote.state).reserve[0], kStateCarriedRequest);
  member.phase(2, 2, &seg, vote.state, HA_GS_APPROVED_NOTIFICATION);
  EXPECT_NE(member.model.droma.findRsrcByRH(LISTTEMPRSRC, &h), nullptr);
}

TEST(MessageProtocol, PayloadsThatAreNotWhatTheirIdSaysAreRejected) {
  struct Case {
    const char* what;
    MSGID id;
    std::string payload;
  };
  // A count of 1000 would need 4 + 32 x 1000 = 32004 bytes, far more than the 36 that arrive.
  uint32_t thousand = 1000;
  const Case cases[] = {
      {"a replication of 1000 records in 36 bytes", STATE_REPL_MSGID,
       std::string(reinterpret_cast<const char*>(&thousand), 4) + std::string(32, 's')},
      {"a replication one byte short", STATE_REPL_MSGID, std::string(4 + 32 * 2 - 1, '\0')},
      {"a request of 10 bytes", SENDREQ_MSGID, std::string(10, 'q')},
      {"an installed version of 7 bytes", SENDIVN_MSGID, std::string(7, 'i')},
      {"a migration of 35 bytes", MIGRATE_MSGID, std::string(35, 'm')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MessageWorld member;
    const std::string seg = segments(c.id, 2, c.payload)[0];
    member.phase(2, 1, &seg);
    EXPECT_EQ(member.lastVote().vote, HA_GS_VOTE_REJECT);
    // Even an approval hands nothing on.
    member.phase(2, 2, &seg, stateBytes(1, true, 0, kStateCarriedRequest | kStateCarriedReplication),
                 HA_GS_APPROVED_NOTIFICATION);
    // The approval above carries both flags, so this shows that the flags alone create no holder
    // when the payload was refused.
    EXPECT_EQ(member.model.droma.getCount(LISTTEMPRSRC), 0);
    EXPECT_EQ(member.protocol().gPhaseState.sConfig, nullptr);
  }
}

// A configuration update of node 2 (the master) with count changes, as its block.
std::string updateOf(PeerWorld& w, int count) {
  // The master's copy gets its own directory under the world's root, which keeps its files apart
  // from those of the member under test.
  std::string dir = w.root.path() + "/master";
  qopl_rmf2v::RMVerUpd master(cluster_objects, num_cluster_objects, "c1", dir.c_str());
  for (int k = 0; k < count; ++k) {
    zq_resource_handle_t h = cu_make_resource_handle_1(5, 2, 2, 100 + k, false);
    // The padding makes the block outgrow one segment. A name has 60 or 61 characters, so 40 of
    // them take 2430 bytes, more than the 2004 payload bytes a segment holds.
    const std::string name = "equivalency number " + std::to_string(k) + std::string(40, 'x');
    rm_attribute_value v[1] = {};
    v[0].rm_attribute_id = 2;  // Name
    v[0].rm_data_type = ZQ_CHAR_PTR;
    v[0].rm_value.ptr_char = const_cast<char*>(name.c_str());
    master.addResource(5, &h, v, 1, nullptr);
  }
  void* data = nullptr;
  int length = 0;
  master.getUpdates(data, length);
  // The bytes are copied while master is still in scope, so the result does not depend on its
  // memory.
  return std::string(static_cast<char*>(data), static_cast<size_t>(length));
}

TEST(MessageProtocol, AnUpdateInSeveralSegmentsIsAppliedOnceItsLastOneIsInAndCommittedOnApproval) {
  MessageWorld member;
  const std::string block = updateOf(member, 40);
  const std::vector<std::string> segs = segments(SENDDELTAS_MSGID, 2, block);
  // With a single segment the loop below would not run and the votes to continue would go
  // unchecked.
  ASSERT_GE(segs.size(), 2u);
  const auto start = member.committed();
  // Writing k + 1 < size() leaves out the last segment without subtracting from an unsigned size.
  // Segment k belongs to phase k + 1.
  for (size_t k = 0; k + 1 < segs.size(); ++k) {
    member.phase(2, static_cast<unsigned>(k + 1), &segs[k]);
    EXPECT_EQ(member.lastVote().vote, HA_GS_VOTE_CONTINUE) << k;
  }
  member.phase(2, static_cast<unsigned>(segs.size()), &segs.back());
  EXPECT_EQ(member.lastVote().vote, HA_GS_VOTE_APPROVE);
  // The update has been applied at this point, yet the committed version has not moved. Only the
  // approval below takes it to start + 1.
  EXPECT_EQ(member.committed(), start);
  // The master's approving vote proposed the version the update leads to.
  member.phase(2, static_cast<unsigned>(segs.size() + 1), &segs.back(), stateBytes(start + 1, true),
               HA_GS_APPROVED_NOTIFICATION);
  EXPECT_EQ(member.committed(), start + 1);
  EXPECT_EQ(member.model.droma.getOurCVN(), start + 1);
  EXPECT_EQ(member.protocol().gPhaseState.sConfig, nullptr);
}

TEST(MessageProtocol, AMemberThatCannotApplyAnUpdateTellsTheGroupAndItIsBackedOut) {
  MessageWorld member;
  const auto start = member.committed();
  const std::string seg = segments(SENDDELTAS_MSGID, 2, "not a block")[0];
  member.phase(2, 1, &seg);
  // The broken block fits one segment, so the apply is tried in phase 1. The member votes to
  // continue instead of rejecting, because that vote carries its error message to the group.
  EXPECT_EQ(member.lastVote().vote, HA_GS_VOTE_CONTINUE);
  EXPECT_EQ(member.lastVoteMessage(), UPDERROR_MSGID);
  // Its own error comes back in the next phase; the phase after it, it rejects.
  const std::string error = segments(UPDERROR_MSGID, 1, "")[0];
  member.phase(2, 2, &error);
  // The error names node 1 as its sender, so the mark is set on the member's own node, just as it
  // would be on another sender's.
  EXPECT_TRUE(member.node(1)->getSynchError());
  member.phase(2, 3);
  EXPECT_EQ(member.lastVote().vote, HA_GS_VOTE_REJECT);
  member.phase(2, 4, nullptr, std::nullopt, HA_GS_REJECTED_NOTIFICATION);
  EXPECT_EQ(member.committed(), start);
  EXPECT_EQ(member.protocol().gPhaseState.sConfig, nullptr);
}

TEST(PeerPayloads, TheReadersRefuseWhatRunsPastThePayload) {
  const std::vector<StateReplication> two = {record(1, 2), record(2, 3)};
  const std::string replication = replicationPayload(two);
  ASSERT_EQ(replication.size(), 4u + 2 * 32);
  std::vector<StateReplication> back;
  ASSERT_TRUE(decodeStateRepl(replication.data(), replication.size(), &back));
  ASSERT_EQ(back.size(), 2u);
  EXPECT_EQ(back[1].observedState, 3u);
  // The count still says two records, which need 68 bytes, so a length of 4 is refused even though
  // more bytes follow in memory.
  EXPECT_TRUE(decodeStateRepl(replication.data(), 4, &back) == false);
  uint32_t huge = 0x08000001;  // 4 + 32 x count overflows 32 bits: still refused
  std::string overflowing(reinterpret_cast<const char*>(&huge), 4);
  overflowing += std::string(32, 'o');  // 36 bytes, what the count gives in 32-bit arithmetic
  EXPECT_FALSE(decodeStateRepl(overflowing.data(), overflowing.size(), &back));
  uint32_t zero = 0;
  // A count of 0 in exactly 4 bytes is a valid replication. The result ends empty although the
  // first decode put two records into the same vector.
  EXPECT_TRUE(decodeStateRepl(reinterpret_cast<const char*>(&zero), 4, &back));
  EXPECT_TRUE(back.empty());
  MigrationRequest m{};
  INVinfo_t i{};
  const std::string bytes(64, 'b');
  // The lengths lie on both sides of the two limits, 8 and 36. Both readers set a minimum only: 9
  // bytes pass as an installed version and 37 as a migration.
  for (size_t n : {0u, 7u, 8u, 9u, 19u, 20u, 35u, 36u, 37u}) {
    SCOPED_TRACE(n);
    EXPECT_EQ(decodeMigrate(bytes.data(), n, &m), n >= 36);
    EXPECT_EQ(decodeSendIVN(bytes.data(), n, &i), n >= 8);
  }
}

}  // namespace
