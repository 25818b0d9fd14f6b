// Multi-process tests of group services: a domain process and member processes, one per node.
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <thread>

#include "platform/gs/gs_types.h"
#include "platform/gs/gs_wire.h"
#include "platform/gs/tests/gs_domain.h"

namespace zq::gs::testing {
namespace {

const char kGroup[] = "NRV.Tavelun";

class GsProtocolTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(domain_.start(4)); }
  void TearDown() override {
    members_.clear();
    domain_.cleanup();
  }

  // A member on the node with a provider of the daemon group (instance = node number).
  Member& add(uint32_t node, const std::string& attrs = "2 3 180", const std::string& init = "init") {
    members_.push_back(std::make_unique<Member>(domain_, node));
    Member& m = *members_.back();
    EXPECT_EQ(m.run(init), 0);
    EXPECT_EQ(m.run(std::string("provider ") + kGroup + " " + std::to_string(node) + " " + attrs), 0);
    return m;
  }
  // Members on nodes 1..n that approve every phase, joined in node order, each join once the
  // previous one has ended on every member (a join proposed during another collides).
  void joinAll(uint32_t n, const std::string& init = "init") {
    std::string cur;
    for (uint32_t k = 1; k <= n; ++k) {
      Member& m = add(k, "2 3 180", init);
      m.run("policy approve");
      ASSERT_EQ(m.run("join"), 0);
      cur += (k > 1 ? "," : "") + std::to_string(k);
      for (uint32_t j = 1; j <= k; ++j) {
        ASSERT_FALSE(at(j).expect("A req=1 cur=" + cur).empty()) << "member " << j << "\n" << at(j).transcript();
      }
    }
  }
  Member& at(uint32_t node) { return *members_[node - 1]; }
  // A subscriber of the host membership on node 1, which has seen the four nodes.
  std::unique_ptr<Member> watcher() {
    auto w = std::make_unique<Member>(domain_, 1);
    EXPECT_EQ(w->run("init"), 0);
    EXPECT_EQ(w->run("subscribe"), 0);
    EXPECT_FALSE(w->expect("SUB type=8 full=1,2,3,4").empty()) << w->transcript();
    return w;
  }

  Domain domain_;
  std::vector<std::unique_ptr<Member>> members_;
};

TEST_F(GsProtocolTest, ControllerReportsLimitsAndVersionOnceInitialised) {
  Member m(domain_, 1);
  EXPECT_EQ(m.run("limits"), HA_GS_NO_INIT);
  ASSERT_EQ(m.run("init /usr/sbin/qopl/bin/stopvelmar"), 0);
  EXPECT_EQ(m.run("deactivate /usr/sbin/qopl/bin/stopvelmar"), 0);  // the second registration
  EXPECT_EQ(m.run("deactivate relative/path"), HA_GS_BAD_PARAMETER);
  EXPECT_EQ(m.run("deactivate /a/../b"), HA_GS_BAD_PARAMETER);
  EXPECT_EQ(m.run("limits"), 0);
  EXPECT_FALSE(m.expect("LIMITS 2048 256 32").empty()) << m.transcript();
  EXPECT_EQ(m.run("version"), 0);
  EXPECT_FALSE(m.expect("VERSION 2.4.6.1 0x02040601").empty()) << m.transcript();
  // Another controller object of the process leaves the connection alone.
  EXPECT_EQ(m.run("provider NRV.Tavelun 1"), 0);
  EXPECT_EQ(m.run("policy approve"), 0);
  EXPECT_EQ(m.run("join"), 0);
  EXPECT_FALSE(m.expect("A req=1 cur=1").empty()) << m.transcript();
}

TEST_F(GsProtocolTest, ProvidersJoinInTurnAndSeeMembershipAndLeader) {
  Member& m1 = add(1);
  m1.run("policy approve");
  ASSERT_EQ(m1.run("join"), 0);
  // The first joiner of a new group sees no current providers and itself as changing.
  EXPECT_FALSE(m1.expect("N req=1 phase=1 proposer=1 cur=- chg=1").empty()) << m1.transcript();
  EXPECT_FALSE(m1.expect("A req=1 cur=1 chg=1").empty()) << m1.transcript();
  Member& m2 = add(2);
  m2.run("policy approve");
  ASSERT_EQ(m2.run("join"), 0);
  for (Member* m : {&m1, &m2}) {
    EXPECT_FALSE(m->expect("N req=1 phase=1 proposer=2 cur=1 chg=2").empty()) << m->transcript();
    EXPECT_FALSE(m->expect("A req=1 cur=1,2 chg=2").empty()) << m->transcript();
  }
  Member& m3 = add(3);
  m3.run("policy approve");
  ASSERT_EQ(m3.run("join"), 0);
  // Join order: the first provider (the leader) stays node 1 on every member.
  for (Member* m : {&m1, &m2, &m3}) EXPECT_FALSE(m->expect("A req=1 cur=1,2,3").empty()) << m->transcript();
  // A second join of a joined provider is refused.
  EXPECT_EQ(m3.run("join"), HA_GS_EXISTS);
  // The leader leaves: the next oldest leads.
  ASSERT_EQ(m1.run("leave 1 2"), 0);
  for (Member* m : {&m1, &m2, &m3}) EXPECT_FALSE(m->expect("A req=3 cur=2,3 chg=1 leave=1").empty()) << m->transcript();
}

TEST_F(GsProtocolTest, TwoPhaseProtocolEndsAsTheVotesSay) {
  joinAll(3);
  // Continue in phase 1 opens phase 2; all approve there: approved with the new state value.
  at(1).run("policy continue,approve");
  ASSERT_EQ(at(1).run("state S1"), 0);
  for (uint32_t k = 1; k <= 3; ++k) {
    Member& m = at(k);
    EXPECT_FALSE(m.expect("N req=5 phase=1 proposer=1 pstate=S1").empty()) << m.transcript();
    EXPECT_FALSE(m.expect("N req=5 phase=2 pstate=S1").empty()) << m.transcript();
    EXPECT_FALSE(m.expect("A req=5 phase=2 state=S1").empty()) << m.transcript();
  }
  // A reject in phase 2 ends it rejected everywhere; the state value stays.
  at(3).run("policy approve,reject");
  ASSERT_EQ(at(1).run("state S2"), 0);
  for (uint32_t k = 1; k <= 3; ++k) {
    EXPECT_FALSE(at(k).expect("R req=5 phase=2 state=S1 pstate=S2").empty()) << at(k).transcript();
  }
  // The next protocol sees the state value of the last approved one.
  at(3).run("policy approve");
  at(1).run("policy approve");
  ASSERT_EQ(at(2).run("msg 10"), 0);
  for (uint32_t k = 1; k <= 3; ++k) EXPECT_FALSE(at(k).expect("A req=6 state=S1 msg=10").empty()) << at(k).transcript();
}

TEST_F(GsProtocolTest, ConcurrentProposalsCollideAndVotesCheckTheirProtocol) {
  joinAll(3);
  for (uint32_t k = 1; k <= 3; ++k) at(k).run("policy none");
  EXPECT_EQ(at(1).run("vote approve"), HA_GS_VOTE_NOT_EXPECTED);  // nothing runs
  ASSERT_EQ(at(1).run("state X"), 0);
  for (uint32_t k = 1; k <= 3; ++k) ASSERT_FALSE(at(k).expect("N req=5 phase=1").empty());
  EXPECT_EQ(at(2).run("state Y"), HA_GS_COLLIDE);
  EXPECT_EQ(at(3).run("msg 5"), HA_GS_COLLIDE);
  EXPECT_EQ(at(3).run("leave 1 2"), HA_GS_COLLIDE);
  EXPECT_EQ(at(2).run("vote 7"), HA_GS_VOTE_VALUE_NOT_ALLOWED);
  for (uint32_t k = 1; k <= 3; ++k) EXPECT_EQ(at(k).run("vote approve"), 0);
  EXPECT_EQ(at(1).run("vote approve"), HA_GS_VOTE_NOT_EXPECTED);  // already ended
  for (uint32_t k = 1; k <= 3; ++k) EXPECT_FALSE(at(k).expect("A req=5 state=X").empty()) << at(k).transcript();
  // Once it ended, the collided proposal goes through.
  for (uint32_t k = 1; k <= 3; ++k) at(k).run("policy approve");
  ASSERT_EQ(at(2).run("state Y"), 0);
  for (uint32_t k = 1; k <= 3; ++k) EXPECT_FALSE(at(k).expect("A req=5 state=Y").empty());
}

TEST_F(GsProtocolTest, ExpelDuringAProtocolIsAcceptedAndRunsRightAfterIt) {
  joinAll(3);
  for (uint32_t k = 1; k <= 3; ++k) at(k).run("policy none");
  ASSERT_EQ(at(2).run("state E"), 0);
  for (uint32_t k = 1; k <= 3; ++k) ASSERT_FALSE(at(k).expect("N req=5 phase=1").empty()) << at(k).transcript();
  EXPECT_EQ(at(1).run("expel 3"), 0);  // no collision, unlike other proposals
  EXPECT_EQ(at(1).run("msg 5"), HA_GS_COLLIDE);
  for (uint32_t k = 1; k <= 3; ++k) EXPECT_EQ(at(k).run("vote approve"), 0);
  for (uint32_t k = 1; k <= 2; ++k) {
    EXPECT_FALSE(at(k).expect("A req=4 cur=1,2 chg=3 leave=4").empty()) << at(k).transcript();
    std::string t = at(k).transcript();
    size_t state = t.find("A req=5"), expel = t.find("A req=4");
    EXPECT_TRUE(state != std::string::npos && state < expel) << t;  // the running protocol ends first
  }
}

TEST_F(GsProtocolTest, AQueuedExpelOfProvidersGoneMeanwhileEndsInADelayedError) {
  joinAll(3);
  for (uint32_t k = 1; k <= 3; ++k) at(k).run("policy none");
  ASSERT_EQ(at(2).run("state E"), 0);
  for (uint32_t k = 1; k <= 3; ++k) ASSERT_FALSE(at(k).expect("N req=5 phase=1").empty()) << at(k).transcript();
  // Two members expel the same provider; the first expulsion removes it.
  EXPECT_EQ(at(1).run("expel 3"), 0);
  EXPECT_EQ(at(2).run("expel 3"), 0);
  for (uint32_t k = 1; k <= 3; ++k) EXPECT_EQ(at(k).run("vote approve"), 0);
  for (uint32_t k = 1; k <= 2; ++k) EXPECT_FALSE(at(k).expect("A req=4 cur=1,2 chg=3").empty()) << at(k).transcript();
  EXPECT_FALSE(at(1).expect("ERR req=4 rc=" + std::to_string(HA_GS_UNKNOWN_PROVIDER)).empty()) << at(1).transcript();
  EXPECT_EQ(at(2).transcript().find("ERR req=4"), std::string::npos) << at(2).transcript();
}

TEST_F(GsProtocolTest, CrashMidProtocolGivesDefaultVoteThenFailureLeave) {
  joinAll(3);
  at(3).run("policy none");
  ASSERT_EQ(at(1).run("state Z"), 0);
  ASSERT_FALSE(at(3).expect("N req=5 phase=1").empty());
  at(3).kill();
  // The group's default vote (reject) stands for the crashed member.
  for (uint32_t k = 1; k <= 2; ++k) {
    EXPECT_FALSE(at(k).expect("R req=5 pstate=Z").empty()) << at(k).transcript();
    EXPECT_FALSE(at(k).expect("N req=2 phase=1 proposer=-1 cur=1,2,3 chg=3 leave=2").empty()) << at(k).transcript();
    EXPECT_FALSE(at(k).expect("A req=2 cur=1,2 chg=3").empty()) << at(k).transcript();
  }
  // A joiner that crashes during its join is not admitted.
  Member& joiner = add(4);
  ASSERT_EQ(joiner.run("join"), 0);
  ASSERT_FALSE(joiner.expect("N req=1 phase=1 chg=4").empty()) << joiner.transcript();
  joiner.kill();
  for (uint32_t k = 1; k <= 2; ++k) EXPECT_FALSE(at(k).expect("R req=1 cur=1,2 chg=4").empty()) << at(k).transcript();
}

TEST_F(GsProtocolTest, LateVoterGetsDefaultVoteAndTimeLimitAnnouncement) {
  // Time limit 40 s (2 s of real time at the test's time scale).
  for (uint32_t k = 1; k <= 2; ++k) {
    Member& m = add(k, "2 1 40");
    m.run("policy approve");
    ASSERT_EQ(m.run("join"), 0);
    ASSERT_FALSE(at(1).expect("A req=1 cur=" + std::string(k == 1 ? "1" : "1,2")).empty()) << at(1).transcript();
  }
  at(2).run("policy none");
  ASSERT_EQ(at(1).run("state T"), 0);
  // Default vote approve for this group: the silent member does not block it.
  EXPECT_FALSE(at(1).expect("ANN code=16 ids=2").empty()) << at(1).transcript();
  EXPECT_FALSE(at(1).expect("A req=5 state=T").empty()) << at(1).transcript();
  EXPECT_FALSE(at(2).expect("A req=5 state=T").empty()) << at(2).transcript();
}

TEST_F(GsProtocolTest, ExpelRemovesMemberAndRunsItsDeactivateCommand) {
  std::string script = domain_.config.nodeRoot(3) + "/usr/sbin/qopl/bin/stopvelmar";
  std::filesystem::create_directories(std::filesystem::path(script).parent_path());
  {
    std::ofstream s(script);
    s << "#!/bin/sh\necho \"$1\" >> \"$ZQ_ROOT/deactivated\"\n";
  }
  std::filesystem::permissions(script, std::filesystem::perms::owner_all);
  joinAll(3, "init /usr/sbin/qopl/bin/stopvelmar");
  EXPECT_EQ(at(1).run("expel 4"), HA_GS_UNKNOWN_PROVIDER);
  EXPECT_EQ(at(1).run("expel 3 3"), HA_GS_PROVIDER_APPEARS_TWICE);
  ASSERT_EQ(at(1).run("expel 3"), 0);
  for (uint32_t k = 1; k <= 3; ++k) EXPECT_FALSE(at(k).expect("A req=4 cur=1,2 chg=3 leave=4").empty()) << at(k).transcript();
  std::string flagFile = domain_.config.nodeRoot(3) + "/deactivated";
  bool ran = false;
  for (int k = 0; k < 250 && !ran; ++k, ::poll(nullptr, 0, 20)) {
    std::ifstream f(flagFile);
    std::string text;
    ran = std::getline(f, text) && text == "EXPEL";
  }
  EXPECT_TRUE(ran);
  EXPECT_EQ(at(3).run("state Q"), HA_GS_NOT_A_MEMBER);
}

TEST_F(GsProtocolTest, DispatchThreadsDeliverInOrderAndOneAtATimePerProvider) {
  joinAll(2);
  at(1).run("slow 30");
  for (int len = 1; len <= 6; ++len) ASSERT_EQ(at(2).run("msg " + std::to_string(len) + " 1"), 0);
  for (int len = 1; len <= 6; ++len) {
    EXPECT_FALSE(at(1).expect("A req=6 msg=" + std::to_string(len)).empty()) << at(1).transcript();
  }
  // The approved notifications came in the order of the protocols, none while another ran.
  std::istringstream lines(at(1).transcript());
  std::string line, order;
  while (std::getline(lines, line)) {
    EXPECT_EQ(line.find("OVERLAP"), std::string::npos);
    size_t msg = line.find(" msg=");
    if (line.find("A req=6") != std::string::npos && msg != std::string::npos) order += line.substr(msg + 5) + " ";
  }
  EXPECT_EQ(order, "1 2 3 4 5 6 ");
}

TEST_F(GsProtocolTest, StateValueAndMessageLimits) {
  joinAll(2);
  ASSERT_EQ(at(2).run("msg 2048"), 0);
  for (uint32_t k = 1; k <= 2; ++k) EXPECT_FALSE(at(k).expect("A req=6 proposer=2 msg=2048").empty()) << at(k).transcript();
  EXPECT_EQ(at(2).run("msg 2049"), HA_GS_MESSAGE_TOO_LONG);
  ASSERT_EQ(at(1).run("state " + std::string(256, 's')), 0);
  for (uint32_t k = 1; k <= 2; ++k) EXPECT_FALSE(at(k).expect("A req=5 state=" + std::string(256, 's')).empty());
  EXPECT_EQ(at(1).run("state " + std::string(257, 's')), HA_GS_STATE_VALUE_TOO_LONG);
}

TEST_F(GsProtocolTest, VoteMessagesTravelInLaterPhases) {
  joinAll(3);
  // Member 2 attaches a message to its continue vote, member 3 one to its approve vote: both
  // reach every member, one per phase, before the protocol ends.
  at(2).run("policy none");
  at(3).run("policy none");
  ASSERT_EQ(at(1).run("msg 100"), 0);
  ASSERT_FALSE(at(2).expect("N req=6 phase=1 msg=100").empty());
  ASSERT_FALSE(at(3).expect("N req=6 phase=1 msg=100").empty());
  EXPECT_EQ(at(2).run("vote continue msg=30"), 0);
  EXPECT_EQ(at(3).run("vote approve msg=40"), 0);
  for (uint32_t k = 1; k <= 3; ++k) EXPECT_FALSE(at(k).expect("N req=6 phase=2 msg=30").empty()) << at(k).transcript();
  EXPECT_EQ(at(2).run("vote approve"), 0);
  EXPECT_EQ(at(3).run("vote approve state=V"), 0);
  for (uint32_t k = 1; k <= 3; ++k) EXPECT_FALSE(at(k).expect("N req=6 phase=3 msg=40 pstate=V").empty());
  EXPECT_EQ(at(2).run("vote approve"), 0);
  EXPECT_EQ(at(3).run("vote approve"), 0);
  for (uint32_t k = 1; k <= 3; ++k) EXPECT_FALSE(at(k).expect("A req=6 phase=3 state=V").empty()) << at(k).transcript();
}

TEST_F(GsProtocolTest, GoodbyeLeavesAtOnce) {
  joinAll(3);
  ASSERT_EQ(at(2).run("goodbye"), 0);
  for (uint32_t k : {1u, 3u}) EXPECT_FALSE(at(k).expect("A req=3 cur=1,3 chg=2 leave=1").empty()) << at(k).transcript();
  EXPECT_EQ(at(2).run("state G"), HA_GS_NOT_A_MEMBER);
}

TEST_F(GsProtocolTest, HostMembershipFollowsNodesDownAndUp) {
  joinAll(3);
  std::unique_ptr<Member> w = watcher();
  Member& watcher = *w;
  ASSERT_TRUE(domain_.node(3, "down"));
  EXPECT_FALSE(watcher.expect("SUB type=4 full=1,2,4 chg=3").empty()) << watcher.transcript();
  // The node's provider leaves by failure; its process loses group services.
  for (uint32_t k = 1; k <= 2; ++k) EXPECT_FALSE(at(k).expect("A req=2 cur=1,2 chg=3 leave=2").empty()) << at(k).transcript();
  EXPECT_FALSE(at(3).expect("ANN code=512").empty()) << at(3).transcript();
  ASSERT_TRUE(domain_.node(3, "up"));
  EXPECT_FALSE(watcher.expect("SUB type=2 full=1,2,4,3 chg=3").empty()) << watcher.transcript();
  // A client of a node that is down is refused.
  ASSERT_TRUE(domain_.node(4, "down"));
  Member late(domain_, 4);
  EXPECT_EQ(late.run("init"), HA_GS_CONNECT_FAILED);
}

TEST_F(GsProtocolTest, APartitionSplitsGroupsAndHostMembershipUntilItHeals) {
  joinAll(3);
  std::unique_ptr<Member> w = watcher();
  Member& watcher = *w;
  ASSERT_TRUE(domain_.control("partition", 0, {"1,2", "3,4"}));
  // Each side sees the other side's providers fail and its nodes leave.
  for (uint32_t k = 1; k <= 2; ++k) EXPECT_FALSE(at(k).expect("A req=2 cur=1,2 chg=3 leave=2").empty()) << at(k).transcript();
  EXPECT_FALSE(at(3).expect("A req=2 cur=3 chg=2 leave=2").empty()) << at(3).transcript();
  EXPECT_FALSE(watcher.expect("SUB type=4 full=1,2 chg=3,4").empty()) << watcher.transcript();
  // A provider joining on node 4 joins its side's group only.
  Member& m4 = add(4);
  m4.run("policy approve");
  ASSERT_EQ(m4.run("join"), 0);
  EXPECT_FALSE(m4.expect("A req=1 cur=3,4 chg=4").empty()) << m4.transcript();
  EXPECT_FALSE(at(1).sees("chg=4", 300)) << at(1).transcript();
  // Refused: a second partition, a node on both sides or on neither; a heal of a whole domain.
  EXPECT_FALSE(domain_.control("partition", 0, {"1", "2,3,4"}));
  ASSERT_TRUE(domain_.control("heal", 0, {}));
  EXPECT_FALSE(domain_.control("heal", 0, {}));
  EXPECT_FALSE(domain_.control("partition", 0, {"1,2", "2,3,4"}));
  EXPECT_FALSE(domain_.control("partition", 0, {"1,2", "3"}));
  // Two against two: the side of node 1 keeps the group; nodes 3 and 4 rejoin as restarted.
  EXPECT_FALSE(at(3).expect("ANN code=512").empty()) << at(3).transcript();
  EXPECT_FALSE(watcher.expect("SUB type=2 full=1,2,3 chg=3").empty()) << watcher.transcript();
  EXPECT_FALSE(watcher.expect("SUB type=2 full=1,2,3,4 chg=4").empty()) << watcher.transcript();
  Member again(domain_, 3);
  ASSERT_EQ(again.run("init"), 0);
  ASSERT_EQ(again.run(std::string("provider ") + kGroup + " 3 2 3 180"), 0);
  again.run("policy approve");
  ASSERT_EQ(again.run("join"), 0);
  EXPECT_FALSE(again.expect("A req=1 cur=1,2,3 chg=3").empty()) << again.transcript();
}

// A partition while a join runs: the joiner's side ends the join, and the other side, which
// had every vote but one, ends it too once that one fails. The joiner hears only its own side.
TEST_F(GsProtocolTest, AJoinCutByAPartitionEndsOnceForTheJoiner) {
  joinAll(3);
  at(3).run("policy none");  // 3 leaves the join open on the side of 1 and 2
  Member& j = add(4);
  j.run("policy approve");
  ASSERT_EQ(j.run("join"), 0);
  for (uint32_t k : {1u, 2u, 3u}) ASSERT_FALSE(at(k).expect("N req=1").empty()) << at(k).transcript();
  ASSERT_FALSE(j.expect("N req=1").empty()) << j.transcript();
  // The votes of 1, 2 and the joiner reach the domain before the cut (they have no notice).
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  ASSERT_TRUE(domain_.control("partition", 0, {"1,2", "3,4"}));
  ASSERT_EQ(at(3).run("vote approve"), 0);
  EXPECT_FALSE(j.expect("A req=1").empty()) << j.transcript();
  EXPECT_FALSE(j.sees("R req=1", 500)) << j.transcript();
}

TEST_F(GsProtocolTest, UnresponsiveClientIsAnnouncedAndItsLateAnswerToo) {
  // Pings every 2 s, answers within 40 s (0.1 s and 2 s of real time at the test's time scale).
  // Each joins once the one before it is in: a join while another runs collides.
  ASSERT_NO_FATAL_FAILURE(joinAll(3, "init - 2 40"));
  // Pings answered in time announce nothing.
  EXPECT_FALSE(at(1).sees("ANN", 500)) << at(1).transcript();
  at(3).signal(SIGSTOP);
  for (uint32_t k = 1; k <= 2; ++k) EXPECT_FALSE(at(k).expect("ANN code=64 ids=3").empty()) << at(k).transcript();
  at(3).signal(SIGCONT);
  for (uint32_t k = 1; k <= 3; ++k) EXPECT_FALSE(at(k).expect("ANN code=128 ids=3").empty()) << at(k).transcript();
  EXPECT_FALSE(at(3).sees("ANN code=64", 300)) << at(3).transcript();
}

TEST_F(GsProtocolTest, DomainEndTellsEveryClientGroupServicesDied) {
  joinAll(1);
  Member watcher(domain_, 2);
  ASSERT_EQ(watcher.run("init"), 0);
  ASSERT_EQ(watcher.run("subscribe"), 0);
  ASSERT_FALSE(watcher.expect("SUB type=8").empty());
  domain_.stop();
  EXPECT_FALSE(at(1).expect("ANN code=512").empty()) << at(1).transcript();
  EXPECT_FALSE(watcher.expect("SUB type=256").empty()) << watcher.transcript();
  EXPECT_FALSE(watcher.expect("DISPATCH 1").empty()) << watcher.transcript();
}

// ---- bad input from a client that does not use the library ----

class RawClient {
 public:
  explicit RawClient(const Domain& d, uint32_t node) {
    wire::Hello h;
    h.role = wire::ROLE_CLIENT;
    h.node = node;
    wire::HelloAck ack;
    std::string error;
    ok = link.open(d.dir, wire::FAMILY_GS, h, &ack, &error);
  }
  // The reply code of a frame, or -1 when the connection ended instead.
  int call(uint16_t type, const std::string& body) {
    wire::Frame reply;
    int32_t rc = -1;
    if (!link.call(wire::FAMILY_GS, type, ++seq, body, &reply)) return -1;
    return decodeReply(reply.body, &rc) ? rc : -2;
  }
  wire::DomainLink link;
  bool ok = false;
  uint32_t seq = 1;
};

GsRequest joinRequest(const char* group, uint32_t object, int16_t instance, int32_t phases, int32_t defaultVote) {
  GsRequest join;
  join.op = OP_JOIN;
  join.object = object;
  join.group = group;
  join.instance = instance;
  join.attrs = {HA_GS_GROUP_ATTRIBUTES_SIZE, 1, 3, phases, defaultVote, 0, 180, false};
  return join;
}

TEST_F(GsProtocolTest, MalformedClientMessagesCloseOnlyThatClient) {
  joinAll(2);
  RawClient good(domain_, 1);
  ASSERT_TRUE(good.ok);
  ASSERT_EQ(good.call(GS_SETUP, encode(gs::Setup{})), 0);
  // Oversized proposals are refused with their code, the connection stays.
  GsRequest join = joinRequest(kGroup, 7, 9, HA_GS_N_PHASE, 3);
  GsRequest big = join;
  big.op = OP_MESSAGE;
  big.hasMessage = true;
  big.message.assign(2049, 'x');
  EXPECT_EQ(good.call(GS_REQUEST, encode(big)), HA_GS_NOT_A_MEMBER);
  big.group = std::string(33, 'g');
  big.op = OP_JOIN;
  EXPECT_EQ(good.call(GS_REQUEST, encode(big)), HA_GS_NAME_TOO_LONG);
  GsRequest badAttrs = join;
  badAttrs.attrs.size = 40;
  EXPECT_EQ(good.call(GS_REQUEST, encode(badAttrs)), HA_GS_BAD_GROUP_ATTRIBUTES);
  GsRequest otherAttrs = join;
  otherAttrs.attrs.timeLimit = 60;
  EXPECT_EQ(good.call(GS_REQUEST, encode(otherAttrs)), HA_GS_BAD_GROUP_ATTRIBUTES);
  gs::Setup escape;
  escape.deactivatePath = "/usr/../../etc/x";
  EXPECT_EQ(good.call(GS_SETUP, encode(escape)), HA_GS_BAD_PARAMETER);
  GsRequest unknownOp = join;
  unknownOp.op = 99;
  EXPECT_EQ(good.call(GS_REQUEST, encode(unknownOp)), HA_GS_BAD_PARAMETER);

  std::string request = encode(join);
  for (const std::string& body : {request.substr(0, request.size() - 1), request + "x", std::string("\x01", 1)}) {
    RawClient bad(domain_, 2);
    ASSERT_TRUE(bad.ok);
    EXPECT_EQ(bad.call(GS_REQUEST, body), -1);
  }
  RawClient unknownType(domain_, 2);
  EXPECT_EQ(unknownType.call(55, ""), -1);
  // The members and the well-behaved raw client go on.
  ASSERT_EQ(at(1).run("state OK"), 0);
  for (uint32_t k = 1; k <= 2; ++k) EXPECT_FALSE(at(k).expect("A req=5 state=OK").empty()) << at(k).transcript();
  GsRequest msg = join;
  msg.op = OP_MESSAGE;
  msg.hasMessage = true;
  msg.message = "hi";
  EXPECT_EQ(good.call(GS_REQUEST, encode(msg)), HA_GS_NOT_A_MEMBER);
}

// The domain keeps the group services limits whatever the client library does: a proposal past
// them is refused with its code, one far past them closes the connection, and a hello in a
// protocol family the domain does not speak is refused.
TEST_F(GsProtocolTest, TheServerKeepsTheLimitsAndRefusesUnknownFamilies) {
  RawClient raw(domain_, 1);
  ASSERT_TRUE(raw.ok);
  ASSERT_EQ(raw.call(GS_SETUP, encode(gs::Setup{})), 0);
  GsRequest join = joinRequest("raw", 1, 1, HA_GS_1_PHASE, HA_GS_VOTE_APPROVE);
  ASSERT_EQ(raw.call(GS_REQUEST, encode(join)), HA_GS_OK);
  GsRequest msg = join;
  msg.op = OP_MESSAGE;
  msg.phases = HA_GS_1_PHASE;
  msg.hasMessage = true;
  GsRequest state = msg;
  state.op = OP_STATE;
  state.hasMessage = false;
  state.hasState = true;
  struct Case {
    GsRequest* request;
    std::string* field;
    size_t size;
    int rc;
  } cases[] = {
      {&msg, &msg.message, HA_GS_MAX_PROVIDER_MESSAGE + 1, HA_GS_MESSAGE_TOO_LONG},
      {&state, &state.state, HA_GS_MAX_STATE_VALUE + 1, HA_GS_STATE_VALUE_TOO_LONG},
      {&msg, &msg.message, MAX_WIRE_MESSAGE + 1, -1},
  };
  for (const Case& c : cases) {
    c.field->assign(c.size, 'x');
    EXPECT_EQ(raw.call(GS_REQUEST, encode(*c.request)), c.rc) << c.size;
  }
  RawClient bigState(domain_, 2);
  state.state.assign(MAX_WIRE_STATE + 1, 's');
  EXPECT_EQ(bigState.call(GS_REQUEST, encode(state)), -1);

  wire::Hello h;
  h.role = wire::ROLE_CLIENT;
  h.node = 1;
  wire::HelloAck ack;
  std::string error;
  wire::DomainLink unknown;
  EXPECT_FALSE(unknown.open(domain_.dir, 99, h, &ack, &error));
  EXPECT_NE(error.find("unknown protocol family 99"), std::string::npos) << error;
  // The well-behaved members go on.
  joinAll(2);
}

}  // namespace
}  // namespace zq::gs::testing
