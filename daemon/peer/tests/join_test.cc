// The join of the daemon group: the configuration decision of each member, the active version of
// the joining daemon, the transfer of the newer configuration, and the retries of a rejected join.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <future>
#include <optional>
#include <string>
#include <vector>

#include "daemon/core/daemon_context.h"
#include "daemon/core/droma_migration.h"
#include "daemon/core/versions.h"
#include "daemon/peer/droma_protocol.h"
#include "daemon/peer/peer_protocol.h"
#include "daemon/peer/tests/upd_world.h"

namespace {

using namespace zq::peer::testing;  // NOLINT: the test support of this folder

// Feeds node 1's daemon made-up group notifications and checks the votes, messages, proposed
// versions and committed configuration that result. The decision and version tests turn a notice
// into a proposal and call the protocol steps directly, getPhaseInfo first and then testCVN or
// verifyDROMAVersion. The join tests deliver notices to the provider in phase order: phase 1
// compares versions, phase 2 may bring a configuration, and the approved notification commits it.
// GroupValue is the version and configured flag that a notice's state value carries. Settings in
// the shared daemon context outlast a case, so JoinWorld's destructor resets them.
struct GroupValue {
  CVN_t cvn;
  bool inConfig;
};

// A phase of a join of the members changing (by node 4 unless given) into a group of members.
Notice joinPhase(int members, int changing, unsigned phase, std::optional<GroupValue> current,
                 std::optional<GroupValue> proposed = std::nullopt) {
  Notice n = Notice::of(4, HA_GS_JOIN, phase);
  // Set even when there are no members: an empty list describes a group without members, which is
  // what the first daemon meets.
  n.current = std::vector<int>{};
  for (int k = 0; k < members; ++k) n.current->push_back(2 + k);
  n.changing = std::vector<int>{};
  // Node 1, this daemon, comes first among the changing nodes and further ones start at 6:
  // changing 2 gives {1, 6}.
  for (int k = 0; k < changing; ++k) n.changing->push_back(k == 0 ? 1 : 5 + k);
  // Without a current value the notice carries no state at all, which the decision treats as a
  // group that has no version yet.
  if (current) n.currentState = stateBytes(current->cvn, current->inConfig, 0, 0, DROMA_INSTALL_VN);
  if (proposed) n.proposedState = stateBytes(proposed->cvn, proposed->inConfig, 0, 0, DROMA_INSTALL_VN);
  return n;
}

// Node 1's daemon in a group whose members are nodes 2 and 3 (joined: it is a member too).
struct JoinWorld : PeerWorld {
  JoinWorld() : PeerWorld(0, {2, 3}) {
    record(1);  // a configuration to send
    // Brings the registry to committed version 1, the starting point that the transfer tests count
    // from.
    zq::peer::testing::commitCollected(vu);
    setActiveVersion(daemonContext(), DROMA_INSTALL_VN);  // as the joining daemon's version check leaves it
  }
  ~JoinWorld() {
    protocol().gJoinRetryCnt = 0;
    daemonContext().gAVNInRegistry = 0;
    // The constructor and the tests change the active version in the shared context; left as it
    // is, it would decide how the next test compares versions.
    setActiveVersion(daemonContext(), DROMA_1_1_1_0);
    daemonContext().gMixVersions = false;
    daemonContext().gReplicateIsNeeded = false;
  }
  // Sets the daemon's standing: formed becomes the in-cluster flag, and ours the version the
  // singleton claims. The decision table passes versions such as 5 or 8 while the registry stays
  // at 1, so ours need not match what is committed.
  void daemon(bool joined, bool master, bool formed, CVN_t ours) {
    DROMA::AdmissionStateForTest s;
    s.inSession = true;
    s.inCluster = formed;
    model.droma.setAdmissionForTest(s);
    model.droma.setGroupStateForTest(joined, master, ours);
  }
};

// What one notification made the daemon decide. The table and decide() both fill it by position,
// so reordering the fields would silently swap the four flags.
struct Decision {
  ha_gs_vote_value_t vote;
  MSGID message;
  CVN_t state;  // the CVN of the proposed state value (0: none)
  bool send, receive, synch, request;
};

Decision decide(JoinWorld& w, const Notice& n) {
  // The proposal belongs to the caller, so the guard below deletes it on the normal return as well
  // as on a throw.
  Proposal* p = w.see(n);
  struct Owner {
    Proposal*& p;
    ~Owner() { delete p; }  // also when the decision ends the daemon (a trapped exit throws)
  } owner{p};
  // Comes before testCVN, which decides on the phase information gathered here.
  w.protocol().getPhaseInfo(p, "test");
  w.protocol().testCVN(p);
  const PhaseState& ph = w.protocol().gPhaseState;
  // The flags are copied because the protocol keeps a single phase state that the next
  // notification changes. NO_MSGID and 0 remain when the proposal carries no message or no state
  // value.
  Decision d{p->getVote(), NO_MSGID, 0, ph.sSendConfig, ph.sRcvConfig, ph.sSynchConfig, ph.sReqConfig};
  if (p->getMsg() != nullptr) d.message = p->getMsg()->getHdr()->getMsgID();
  if (p->isState()) {
    State s{};
    // Copied out rather than cast, because the state value is plain bytes with no promised
    // alignment.
    std::memcpy(&s, p->getStateValue(), sizeof s);
    d.state = s.CVN;
  }
  return d;
}

TEST(JoinDecision, TheOlderConfigurationReceivesTheNewer) {
  constexpr auto A = HA_GS_VOTE_APPROVE;
  constexpr auto C = HA_GS_VOTE_CONTINUE;
  struct Case {
    const char* what;
    int members, changing;
    unsigned phase;
    std::optional<GroupValue> current, proposed;
    CVN_t ours;
    bool joined, master, formed;
    Decision expected;
  };
  // After the phase and the two state values, each row gives our version and then joined, master
  // and formed. In the second row the group is at 2 and we are at 5, so the joiner votes to
  // continue, proposes 5 and attaches its configuration. With two nodes joining at once the send
  // flag stays set but no message goes out. An expected state of 0 means that no version is
  // proposed.
  const Case cases[] = {
      {"the first daemon approves its own join and proposes its version", 0, 1, 1, std::nullopt, std::nullopt, 3,
       false, false, false, {A, NO_MSGID, 3, false, false, false, false}},
      {"a joiner with the newer version sends it when it joins alone", 2, 1, 1, GroupValue{2, false}, std::nullopt, 5,
       false, false, false, {C, SENDCONFIG_MSGID, 5, true, false, false, false}},
      {"... and not when two join at once", 2, 2, 1, GroupValue{2, false}, std::nullopt, 5, false, false, false,
       {C, NO_MSGID, 5, true, false, false, false}},
      {"a joiner sends its version to a group that has none yet", 2, 1, 1, std::nullopt, std::nullopt, 5, false, false,
       false, {C, SENDCONFIG_MSGID, 5, true, false, false, false}},
      {"a joiner with the group's version approves", 2, 1, 1, GroupValue{4, false}, std::nullopt, 4, false, false,
       false, {A, NO_MSGID, 0, false, false, false, false}},
      {"a joiner with the older version asks for the configuration", 2, 1, 1, GroupValue{6, false}, std::nullopt, 4,
       false, false, false, {C, REQCONFIG_MSGID, 0, false, true, false, true}},
      {"a configured cluster: a joiner with the older version asks for the configuration", 2, 1, 1,
       GroupValue{6, true}, std::nullopt, 4, false, false, false, {C, REQCONFIG_MSGID, 0, false, true, false, true}},
      {"a configured cluster: a joiner with the newer version asks too, to be synchronised", 2, 1, 1,
       GroupValue{6, true}, std::nullopt, 8, false, false, false, {C, REQCONFIG_MSGID, 0, false, true, true, true}},
      {"a configured cluster: a joined member approves", 2, 1, 1, GroupValue{6, true}, std::nullopt, 6, true, false,
       false, {A, NO_MSGID, 0, false, false, false, false}},
      {"a configured cluster: its master sends when a version above its own was seen", 2, 1, 1,
       GroupValue{7, true}, std::nullopt, 6, true, true, false, {C, SENDCONFIG_MSGID, 0, true, false, false, false}},
      {"the master of a formed cluster proposes its version", 2, 1, 1, GroupValue{6, false}, std::nullopt, 6, true,
       true, true, {A, NO_MSGID, 6, false, false, false, false}},
      {"... and sends when a higher version was seen", 2, 1, 1, GroupValue{7, false}, std::nullopt, 6, true, true,
       true, {C, SENDCONFIG_MSGID, 6, true, false, true, false}},
      {"a higher proposed version: this member receives", 2, 1, 2, GroupValue{4, false}, GroupValue{9, false}, 4,
       true, false, false, {C, NO_MSGID, 0, false, true, false, false}},
      {"a lower proposed version: this member sends", 2, 1, 2, GroupValue{4, false}, GroupValue{3, false}, 4, true,
       false, false, {C, NO_MSGID, 4, true, false, false, false}},
      {"a later phase with nothing to transfer approves", 2, 1, 2, GroupValue{4, false}, std::nullopt, 4, true,
       false, false, {A, NO_MSGID, 0, false, false, false, false}},
  };
  // Each row gets a world of its own, so no flags or votes carry over from the row before.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    JoinWorld w;
    w.daemon(c.joined, c.master, c.formed, c.ours);
    // Rows for phase 2 pass through phase 1 first, without a proposed value. With the group and
    // ourselves at 4, for example, phase 1 has nothing to transfer; the 9 proposed in phase 2 is
    // what turns this member into a receiver.
    if (c.phase > 1) decide(w, joinPhase(c.members, c.changing, 1, c.current));  // the flags of phase 1
    Decision d = decide(w, joinPhase(c.members, c.changing, c.phase, c.current, c.proposed));
    EXPECT_EQ(d.vote, c.expected.vote);
    EXPECT_EQ(d.message, c.expected.message);
    EXPECT_EQ(d.state, c.expected.state);
    EXPECT_EQ(d.send, c.expected.send);
    EXPECT_EQ(d.receive, c.expected.receive);
    EXPECT_EQ(d.synch, c.expected.synch);
    EXPECT_EQ(d.request, c.expected.request);
  }
}

TEST(JoinDecision, TheVersionsOfAGroupOfOldReleasesAreNotCompared) {
  JoinWorld w;
  w.daemon(false, false, false, 4);
  // Has to follow the world's constructor, which sets the installed version.
  setActiveVersion(daemonContext(), DROMA_1_2_0_0);
  Decision d = decide(w, joinPhase(2, 1, 1, GroupValue{6, false}));
  // The group's version 6 is read as 0, so our 4 counts as the newer one and is proposed. With the
  // installed version active, the same numbers make the joiner ask for the configuration, as the
  // table above shows.
  EXPECT_EQ(w.protocol().gPhaseState.sCCVN, 0u);
  // The daemon counts itself as configured although the group value says it is not.
  EXPECT_TRUE(w.model.droma.isInConfig());
  EXPECT_EQ(d.vote, HA_GS_VOTE_CONTINUE);
  EXPECT_EQ(d.message, NO_MSGID);
  EXPECT_EQ(d.state, 4u);
}

TEST(JoinDecision, AMemberWhoseVersionDiffersInAnUnformedGroupEndsTheDaemon) {
  JoinWorld w;
  // Joined but not master, in a cluster that is not formed. A member should already hold the
  // group's version, so 4 against 6 ends the daemon where a joiner would ask for the
  // configuration.
  w.daemon(true, false, false, 4);
  zq::testing::ExitTrap trap;
  EXPECT_THROW(decide(w, joinPhase(2, 1, 1, GroupValue{6, false})), zq::testing::ExitTrapped);
  ASSERT_EQ(trap.calls().size(), 1u);
  EXPECT_EQ(trap.calls()[0].kind, zq::env::ExitKind::DIE);
}

TEST(JoinVersion, TheActiveVersionOfAJoiningDaemon) {
  constexpr uint32_t I = DROMA_INSTALL_VN;
  // The table uses this value twice: as a group version too low to be usable, and as the expected
  // result, which is then replaced by the version that the migration reports.
  constexpr uint32_t kOldGroup = 1;  // the migration's initial version of a group below 1.2.0.0
  struct Case {
    const char* what;
    uint32_t registry;            // R (0: none)
    std::optional<uint32_t> group;  // A of the current state value (none: no value)
    uint32_t active;              // 0: the daemon exits
    const char* entry;            // the exit's text
    bool replicate, mixed;
  };
  const Case cases[] = {
      {"a new cluster starts at the initial version and stores it", 0, std::nullopt, I, nullptr, true, false},
      {"the group's version", 0, 0x02010000, 0x02010000, nullptr, false, true},
      {"a group without a usable version: the initial version of an old group", 0, 1, kOldGroup, nullptr, false,
       true},
      {"a group above the installed version", 0, 0x02020002, 0, "IVN (2.2.0.1), AVN (2.2.0.2)", false, false},
      {"the registry's version without a group value", 0x02010000, std::nullopt, 0x02010000, nullptr, false, true},
      {"the group's version over the registry's lower one", 0x02010000, I, I, nullptr, false, false},
      {"the registry's over a group without a usable one", 0x02010000, 0, 0x02010000, nullptr, false, true},
      {"a registry above the group's version", I, 0x02010000, 0, "AVN (2.2.0.1), GAVN (2.1.0.0)", false, false},
      {"a registry above the installed version", 0x02020002, std::nullopt, 0, "IVN (2.2.0.1), AVN (2.2.0.2)", false,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SysLog log;
    JoinWorld w;
    w.daemon(false, false, false, 0);
    daemonContext().gAVNInRegistry = c.registry;
    // Starts without a state value. joinPhase would write the installed version into one, so the
    // value is added below with the version of the row.
    Notice n = joinPhase(2, 1, 1, std::nullopt);
    // A group version of 0 still makes a state value, which is a different case from having no
    // value: the registry's version is used in both, but the first one tests the fallback.
    if (c.group) n.currentState = stateBytes(4, false, 0, 0, *c.group);
    Proposal* p = w.see(n);
    w.protocol().getPhaseInfo(p, "test");
    zq::testing::ExitTrap trap;
    // An active version of 0 marks the rows that must exit. Those are also the rows with an exit
    // text, so the null entries of the others are never looked up in the log.
    if (c.active == 0) {
      EXPECT_THROW(w.protocol().verifyDROMAVersion(p), zq::testing::ExitTrapped);
      ASSERT_EQ(trap.calls().size(), 1u);
      EXPECT_EQ(trap.calls()[0].kind, zq::env::ExitKind::EXIT_NO_RESTART);
      EXPECT_EQ(trap.calls()[0].code, 255);
      EXPECT_EQ(log.count("NRV.Tavelun daemon is exiting."), 1);
      EXPECT_EQ(log.count(c.entry), 1) << (log.texts().empty() ? "" : log.texts().back());
    } else {
      w.protocol().verifyDROMAVersion(p);
      EXPECT_TRUE(trap.calls().empty());
      // The old group's initial version comes from the migration itself, so the table does not
      // repeat it; the check below merely requires it to be under 1.2.0.0.
      const uint32_t active = c.active == kOldGroup ? w.protocol().migration().getInitialAVN(true) : c.active;
      if (c.active == kOldGroup) { EXPECT_LT(active, static_cast<uint32_t>(DROMA_1_2_0_0)); }
      EXPECT_EQ(daemonContext().gActiveDROMA_VN, active);
      EXPECT_EQ(activeVersionText(daemonContext()), versionText(active));
      EXPECT_EQ(daemonContext().gReplicateIsNeeded.load(), c.replicate);
      EXPECT_EQ(daemonContext().gMixVersions.load(), c.mixed);
    }
    // Reached in the exit rows too, because EXPECT_THROW catches the trapped exit.
    delete p;
  }
}

// ---- the join protocol ----

const char* const kBase = "/var/zq/c1/log/mc/NRV.Tavelun/oldConfig";

// The first segment of a message of sender with the payload.
std::string segment(MSGID id, unsigned sender, const std::string& payload) {
  std::unique_ptr<Message> m(newOutgoingMessage(daemonContext(), id, sender, payload.data(), payload.size()));
  ha_gs_provider_message_t seg{};
  // Fills the segment with a buffer that the caller has to release, done below with delete[] once
  // the bytes are copied.
  m->sendData(&seg);
  // Built with an explicit length because a configuration block is binary and may contain zero
  // bytes.
  std::string out(seg.gs_message, static_cast<size_t>(seg.gs_length));
  delete[] seg.gs_message;
  return out;
}

// A notification of this daemon's own join (node 1) into the group of nodes 2 and 3.
Notice ownJoin(unsigned phase, int type, GroupValue group, std::optional<std::string> message = std::nullopt) {
  Notice n = Notice::of(1, HA_GS_JOIN, phase, type);
  // Once the join is approved the group already counts the joiner, so node 1 is in the current
  // list then and not in the phases before.
  n.current = type == HA_GS_APPROVED_NOTIFICATION ? std::vector<int>{2, 3, 1} : std::vector<int>{2, 3};
  n.changing = std::vector<int>{1};
  n.currentState = stateBytes(group.cvn, group.inConfig, 0, 0, DROMA_INSTALL_VN);
  n.message = std::move(message);
  return n;
}

// The whole configuration of a registry (a full block).
std::string wholeConfiguration(qopl_rmf2v::RMVerUpd& vu) {
  void* data = nullptr;
  int length = 0;
  // The null first argument asks for the whole configuration instead of a list of changes. The
  // block comes back in memory that the caller must free.
  vu.bldChanges(nullptr, data, length);
  std::string out(static_cast<char*>(data), static_cast<size_t>(length));
  std::free(data);
  return out;
}

// Holds two registries: this daemon's, at version 1, and one standing for the group, at version 2.
// With the group value at 2 this daemon is the older side. The blocks taken in the constructor are
// the reference for what is later saved and what is sent.
struct Transfer : JoinWorld {
  Transfer() {
    std::snprintf(daemonContext().gMyClusterName, sizeof daemonContext().gMyClusterName, "c1");
    model.droma.setSvConfigFnForTest(kBase);
    // Our version is taken from the registry here, unlike in the decision table, so the version
    // compared and the configuration held agree.
    daemon(false, false, false, committed());
    // Taken before any transfer, to be compared with the copy the daemon saves of the
    // configuration it gives up.
    previous = wholeConfiguration(vu);
    // The group's configuration: two more resources in a registry of its own, at version 2.
    groupRoot = root.path() + "/group";
    group = std::make_unique<qopl_rmf2v::RMVerUpd>(cluster_objects, num_cluster_objects, "c1", groupRoot.c_str());
    for (uint32_t seq : {21u, 22u}) {
      zq_resource_handle_t h = cu_make_resource_handle_1(5, 2, 2, seq, false);
      group->addResource(5, &h, nullptr, 0, nullptr);
      // Each resource is committed on its own, which brings the new registry to version 2.
      zq::peer::testing::commitCollected(*group);
    }
    groupConfig = wholeConfiguration(*group);
  }
  ~Transfer() { std::snprintf(daemonContext().gMyClusterName, sizeof daemonContext().gMyClusterName, "%s", ""); }
  // This daemon's join up to the phase in which the group's configuration arrives.
  void joinUntilTheConfigurationArrives(const std::string& config) {
    model.droma.Join();
    // A failed ASSERT leaves just this helper, not the test that called it.
    ASSERT_EQ(provider.count("join"), 1);
    // The group is configured at 2 and we are at 1, so the daemon votes to continue and attaches a
    // request for the configuration.
    ownJoin(1, HA_GS_N_PHASE_NOTIFICATION, {2, true}).deliver(provider);
    ASSERT_EQ(provider.count("vote"), 1);
    auto asked = provider.requests().back();
    EXPECT_EQ(asked.vote, HA_GS_VOTE_CONTINUE);
    MsgHdr_t h{};
    // The size is checked first, so that the copy of the header below does not read past a short
    // message.
    ASSERT_GE(asked.message.size(), sizeof h);
    std::memcpy(&h, asked.message.data(), sizeof h);
    EXPECT_EQ(h.MsgID, REQCONFIG_MSGID);  // the older side asks
    // Node 2 is the sender because it acts as the master here; a configuration sent by node 3 is
    // not taken, as a later test shows.
    ownJoin(2, HA_GS_N_PHASE_NOTIFICATION, {2, true}, segment(SENDCONFIG_MSGID, 2, config)).deliver(provider);
    // The vote itself is left to the caller: a block that applies is approved, one that does not
    // leads to a vote to continue.
    ASSERT_EQ(provider.count("vote"), 2);
  }

  std::string previous, groupRoot, groupConfig;
  std::unique_ptr<qopl_rmf2v::RMVerUpd> group;
};

TEST(Join, TheOlderSideTakesTheGroupsConfigurationAndSavesItsOwn) {
  SysLog log;
  Transfer w;
  w.joinUntilTheConfigurationArrives(w.groupConfig);
  EXPECT_EQ(w.provider.requests().back().vote, HA_GS_VOTE_APPROVE);
  EXPECT_EQ(w.committed(), 1u);  // applied, not committed yet
  // The approved notification is what commits: the registry goes from 1 to 2 here, not when the
  // block arrived.
  ownJoin(3, HA_GS_APPROVED_NOTIFICATION, {2, true}).deliver(w.provider);
  EXPECT_TRUE(w.model.droma.isJoined());
  EXPECT_FALSE(w.model.droma.isMaster());
  EXPECT_EQ(w.committed(), 2u);
  EXPECT_EQ(wholeConfiguration(w.vu), wholeConfiguration(*w.group));
  EXPECT_EQ(w.model.droma.getOurCVN(), 2u);
  EXPECT_TRUE(w.model.droma.isInConfig());
  // The saved copy is the configuration from before the join, byte for byte.
  EXPECT_EQ(w.root.read(std::string(kBase) + ".10"), w.previous);
  EXPECT_EQ(log.count("This node has joined the NRV.Tavelun group."), 1);
  EXPECT_EQ(w.protocol().gJoinRetryCnt, 0);
}

// A daemon back after an expulsion with a newer configuration of its own than the master's finds
// its version in the group value (it left it there) and sends nothing; the master sends its
// configuration. The joiner takes it, or it would refuse the master's next change.
TEST(Join, AJoinerThatSendsNothingTakesTheConfigurationOfTheMaster) {
  Transfer w;
  // Two more commits take this daemon from version 1 to 3, past the group's configuration at 2.
  for (uint32_t seq : {2u, 3u}) {
    w.record(seq);
    zq::peer::testing::commitCollected(w.vu);
  }
  ASSERT_EQ(w.committed(), 3u);
  // Repeated because the constructor passed on version 1; without it our version would still look
  // older than the group's 3.
  w.daemon(false, false, false, w.committed());
  w.model.droma.Join();
  // The group value of 3 equals ours, so this phase is approved and no configuration is asked for.
  ownJoin(1, HA_GS_N_PHASE_NOTIFICATION, {3, true}).deliver(w.provider);
  ASSERT_EQ(w.provider.count("vote"), 1);
  EXPECT_EQ(w.provider.requests().back().vote, HA_GS_VOTE_APPROVE);  // the group value carries our version
  // The configuration arrives unasked and is older than ours, yet it is taken because it comes
  // from the master.
  ownJoin(2, HA_GS_N_PHASE_NOTIFICATION, {3, true}, segment(SENDCONFIG_MSGID, 2, w.groupConfig)).deliver(w.provider);
  ASSERT_EQ(w.provider.count("vote"), 2);
  EXPECT_EQ(w.provider.requests().back().vote, HA_GS_VOTE_APPROVE);
  ownJoin(3, HA_GS_APPROVED_NOTIFICATION, {3, true}).deliver(w.provider);
  EXPECT_TRUE(w.model.droma.isJoined());
  // The committed version goes down from 3 to 2: the master's configuration replaces ours whatever
  // its number.
  EXPECT_EQ(w.committed(), 2u);
  EXPECT_EQ(wholeConfiguration(w.vu), wholeConfiguration(*w.group));
  EXPECT_EQ(w.model.droma.getOurCVN(), 2u);
  // Another member's configuration is not the master's: the joiner keeps its own.
  Transfer other;
  // A fresh daemon at version 1 in a group at 1, so again nothing is asked for.
  other.daemon(false, false, false, other.committed());
  other.model.droma.Join();
  ownJoin(1, HA_GS_N_PHASE_NOTIFICATION, {1, true}).deliver(other.provider);
  ownJoin(2, HA_GS_N_PHASE_NOTIFICATION, {1, true}, segment(SENDCONFIG_MSGID, 3, other.groupConfig))
      .deliver(other.provider);
  ownJoin(3, HA_GS_APPROVED_NOTIFICATION, {1, true}).deliver(other.provider);
  // The block from node 3 was at version 2, newer than ours, and is still not applied.
  EXPECT_EQ(other.committed(), 1u);
}

// A phase of the join of node 4 into the group of nodes 1 (this daemon, joined), 2 and 3.
Notice othersJoin(unsigned phase, int type, GroupValue group, std::optional<GroupValue> proposed = std::nullopt,
                  std::optional<std::string> message = std::nullopt) {
  Notice n = Notice::of(4, HA_GS_JOIN, phase, type);
  // As in ownJoin, the joining node, here 4, is in the current list once its join is approved.
  n.current = type == HA_GS_APPROVED_NOTIFICATION ? std::vector<int>{1, 2, 3, 4} : std::vector<int>{1, 2, 3};
  n.changing = std::vector<int>{4};
  n.currentState = stateBytes(group.cvn, group.inConfig, 0, 0, DROMA_INSTALL_VN);
  if (proposed) n.proposedState = stateBytes(proposed->cvn, proposed->inConfig, 0, 0, DROMA_INSTALL_VN);
  n.message = std::move(message);
  return n;
}

TEST(Join, AMemberOfAGroupNotYetConfiguredTakesTheNewerConfigurationOfAJoiner) {
  Transfer w;
  // This daemon is already a member, though not the master, and holds version 1.
  w.daemon(true, false, false, w.committed());
  othersJoin(1, HA_GS_N_PHASE_NOTIFICATION, {1, false}).deliver(w.provider);
  ASSERT_EQ(w.provider.count("vote"), 1);
  EXPECT_EQ(w.provider.requests().back().vote, HA_GS_VOTE_APPROVE);  // the group's version is ours
  // The joiner's configuration and its version arrive together in the next phase.
  othersJoin(2, HA_GS_N_PHASE_NOTIFICATION, {1, false}, GroupValue{2, false}, segment(SENDCONFIG_MSGID, 4, w.groupConfig))
      .deliver(w.provider);
  ASSERT_EQ(w.provider.count("vote"), 2);
  EXPECT_EQ(w.provider.requests().back().vote, HA_GS_VOTE_APPROVE);
  EXPECT_EQ(w.committed(), 1u);  // applied, not committed yet
  // The group value now carries the 2 that the joiner proposed, and the approval commits the block
  // applied in phase 2.
  othersJoin(3, HA_GS_APPROVED_NOTIFICATION, {2, false}).deliver(w.provider);
  EXPECT_EQ(w.committed(), 2u);
  EXPECT_EQ(wholeConfiguration(w.vu), wholeConfiguration(*w.group));
  EXPECT_EQ(w.model.droma.getOurCVN(), 2u);
  // A member that takes a joiner's configuration saves its previous one too, just as a joiner
  // does.
  EXPECT_EQ(w.root.read(std::string(kBase) + ".10"), w.previous);
}

TEST(Join, AConfigurationThatCannotBeAppliedEndsTheDaemon) {
  Transfer w;
  // The text travels as a well-formed message, so the failure comes from applying its payload.
  w.joinUntilTheConfigurationArrives("not a block of the registry");
  auto failed = w.provider.requests().back();
  EXPECT_EQ(failed.vote, HA_GS_VOTE_CONTINUE);
  MsgHdr_t h{};
  ASSERT_GE(failed.message.size(), sizeof h);
  std::memcpy(&h, failed.message.data(), sizeof h);
  EXPECT_EQ(h.MsgID, UPDERROR_MSGID);  // the group learns of it
  // This mark separates the failed transfer from an ordinary rejected join: the rejection below
  // ends the daemon, whereas the next test shows a plain rejection being retried.
  EXPECT_TRUE(w.protocol().gPhaseState.sFailedSynch);
  zq::testing::ExitTrap trap;
  EXPECT_THROW(ownJoin(3, HA_GS_REJECTED_NOTIFICATION, {2, true}).deliver(w.provider), zq::testing::ExitTrapped);
  ASSERT_EQ(trap.calls().size(), 1u);
  EXPECT_EQ(trap.calls()[0].kind, zq::env::ExitKind::DIE);
  // Version 1 is still the committed one, so the failed block left no commit behind.
  EXPECT_EQ(w.committed(), 1u);
  EXPECT_EQ(w.root.read(std::string(kBase) + ".10"), "");
}

TEST(Join, ARejectedJoinIsRetriedTwentySecondsLaterFiveTimesAndTheSixthEndsTheProcess) {
  // Declared before the world, so the manual clock is in place when the world is built and still
  // there when it is torn down.
  zq::testing::ScopedManualClock clock;
  SysLog log;
  JoinWorld w;
  w.daemon(false, false, false, w.committed());
  w.model.droma.Join();
  // Two seconds pass for the worker: it runs what it was given (a fresh wait begins), then its
  // wait times out and the timers due by then fire.
  const auto tick = [&] {
    w.settle();
    // The worker must be waiting before the clock moves; a step made earlier would not count
    // towards its wait.
    ASSERT_TRUE(clock.clock().awaitWaiters(1));
    clock.advance(std::chrono::seconds(2));
  };
  for (int rejected = 1; rejected <= 5; ++rejected) {
    SCOPED_TRACE(rejected);
    ownJoin(1, HA_GS_REJECTED_NOTIFICATION, {2, false}).deliver(w.provider);
    EXPECT_EQ(w.protocol().gJoinRetryCnt, rejected);
    // Nine ticks of two seconds make 18, still short of the twenty, so no new join may have gone
    // out; the tenth tick reaches 20.
    for (int t = 0; t < 9; ++t) tick();  // 18 seconds: the worker keeps running items
    // The first join plus the retries so far: after the second rejection, for example, two joins
    // have been made until the timer fires.
    EXPECT_EQ(w.provider.count("join"), rejected);
    tick();
    // The retry is made by the worker thread, so its join request is waited for rather than read
    // at once.
    EXPECT_TRUE(within([&] { return w.provider.count("join") == rejected + 1; }));
  }
  zq::testing::ExitTrap trap;
  // By now six joins have been made, the first and five retries. This sixth rejection sets no
  // further timer but ends the process during the delivery.
  EXPECT_THROW(ownJoin(1, HA_GS_REJECTED_NOTIFICATION, {2, false}).deliver(w.provider), zq::testing::ExitTrapped);
  ASSERT_EQ(trap.calls().size(), 1u);
  EXPECT_EQ(trap.calls()[0].kind, zq::env::ExitKind::EXIT);
  EXPECT_EQ(trap.calls()[0].code, 1);
  EXPECT_EQ(log.count("Internal error - GS_JOIN_RETRY_COUNT exceeded limit ."), 1);
}

}  // namespace
