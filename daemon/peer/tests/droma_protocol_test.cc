// The singleton's side of the daemon group: the group state value it builds and proposes, the
// start of a protocol callback (getPhaseInfo) and the handling of one received message.
#include "daemon/core/daemon_context.h"
#include "daemon/peer/droma_protocol.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "daemon/classes/class_tables.h"
#include "daemon/core/node.h"
#include "daemon/core/tests/daemon_world.h"
#include "daemon/core/versions.h"
#include "daemon/peer/droma_provider.h"
#include "daemon/peer/message.h"
#include "daemon/peer/registry_failure.h"
#include "daemon/peer/replace_config.h"
#include "daemon/peer/tests/provider_fake.h"
#include "daemon/peer/tests/upd_world.h"
#include "daemon/peer/upd_ctl.h"
#include "platform/cu/cu_error.h"
#include "platform/cu/cu_handle.h"
#include "platform/cu/exception.h"
#include "platform/sr/rm_ver_upd.h"
#include "platform/sr/sr_store.h"
#include "testing/test_env.h"

namespace {

using zq::peer::testing::FakeGsBase;
using zq::peer::testing::groupAttr;
using zq::peer::testing::Notice;
using zq::peer::testing::setMembers;
using zq::peer::testing::stateBytes;

// The singleton of node 1 with a provider on a faked base and a replacement controller; the
// nodes 1 to 3 are the group's members.
struct ProtocolWorld {
  ProtocolWorld() : provider(&model.droma, &attr) {
    model.droma.setMyNodeNumForTest(1);
    model.droma.setProviderForTest(&provider);
    daemonContext().gpReplaceConfig = &replace;
    daemonContext().policyReplacement = &replace;
    setMembers(provider, {1, 2, 3});
    provider.answer({});
  }
  ~ProtocolWorld() {
    zq::testing::sweepModel(model.droma);
    model.droma.setProviderForTest(nullptr);
    daemonContext().gpReplaceConfig = nullptr;
    daemonContext().policyReplacement = nullptr;
    protocol().gPhaseState.resetForTest();
  }
  DROMA& droma() { return model.droma; }
  PeerProtocol& protocol() { return provider.protocol(); }
  // The provider's view becomes that of notification n (no callback runs).
  Proposal* see(const Notice& n) {
    seen = n;
    return provider.phaseInfoForTest(seen.record());
  }

  zq::testing::ModelWorld model;
  Attr attr = groupAttr();
  FakeGsBase<DROMAProvider> provider;
  ReplaceConfig replace{daemonContext(), &model.droma};
  Notice seen;
};

// An outgoing message of node sender with the payload.
Message* messageOf(MSGID id, unsigned sender, const std::string& payload = "") {
  char* data = nullptr;
  if (!payload.empty()) {
    data = static_cast<char*>(std::malloc(payload.size()));
    std::memcpy(data, payload.data(), payload.size());
  }
  return new Message(new MsgHdr(daemonContext(), id, 1, sender, false), data, static_cast<int>(payload.size()), true,
                     true);
}

// The first segment of such a message as a peer sends it.
std::string segmentOf(MSGID id, unsigned sender, const std::string& payload = "") {
  Message* m = messageOf(id, sender, payload);
  ha_gs_provider_message_t seg{};
  m->sendData(&seg);
  std::string out(seg.gs_message, static_cast<size_t>(seg.gs_length));
  delete[] seg.gs_message;
  delete m;
  return out;
}

Notice phase(int proposer, unsigned number, int type = HA_GS_N_PHASE_NOTIFICATION) {
  return Notice::of(proposer, HA_GS_PROVIDER_MESSAGE, number, type);
}

State stateOf(const std::string& bytes) {
  State s{};
  std::memcpy(&s, bytes.data(), std::min(bytes.size(), sizeof s));
  return s;
}

TEST(GroupState, BuiltFromTheDaemonsViewAndProposedInOnePhase) {
  ProtocolWorld w;
  w.droma().setGroupStateForTest(true, true, 5);
  w.replace.setReplaceConfigState(2);
  State* s = w.protocol().bldState(0);
  EXPECT_EQ(s->len, 60);
  EXPECT_EQ(s->DROMA_VN, 0x02020001u);
  EXPECT_EQ(s->CVN, 5u);
  EXPECT_EQ(s->endianness, 1u);
  EXPECT_EQ(s->state_VN, 1u);
  EXPECT_EQ(s->activeDROMA_VN, daemonContext().gActiveDROMA_VN);
  EXPECT_EQ(s->replaceConfigMode, 2);
  EXPECT_EQ(s->InConfig, 0);
  for (uint32_t r : s->reserve) EXPECT_EQ(r, 0u);
  std::free(s);
  s = w.protocol().bldState(7);
  EXPECT_EQ(s->CVN, 7u);
  EXPECT_EQ(w.droma().getOurCVN(), 5u);
  std::free(s);
  w.droma().sendState(7);
  EXPECT_EQ(w.droma().getOurCVN(), 7u);
  ASSERT_EQ(w.provider.count("state"), 1);
  auto r = w.provider.requests().back();
  EXPECT_EQ(r.phases, HA_GS_1_PHASE);
  ASSERT_EQ(r.state.size(), 60u);
  EXPECT_EQ(stateOf(r.state).CVN, 7u);
  // The cluster being formed (seen in a state value) shows in the next value.
  w.see([] {
    Notice n = phase(2, 1);
    n.currentState = stateBytes(7, true, 0);
    return n;
  }());
  Proposal* p = nullptr;
  w.protocol().getPhaseInfo(p, "test");
  EXPECT_TRUE(w.droma().isInConfig());
  delete p;
  s = w.protocol().bldState(0);
  EXPECT_EQ(s->InConfig, 1);
  std::free(s);
}

// The end of a replacement reaching a master that took over from its lead before the master
// loss was handled there: the master leaves replacement mode, and the state it proposes (now,
// or once its configuration is built) takes back no daemon that had left it already.
TEST(GroupState, AnEndOnAMasterThatDoesNotLeadProposesNoReplacementMode) {
  for (const bool built : {true, false}) {
    SCOPED_TRACE(built ? "configuration built" : "configuration to build");
    ProtocolWorld w;
    w.droma().setGroupStateForTest(true, true, 5);
    daemonContext().gInConfig = built;
    w.replace.setReplaceConfigForTest(1, 0, 0);
    cu_error_t* refused = w.replace.endReplaceConfig();
    ASSERT_NE(refused, nullptr);
    EXPECT_EQ(refused->message.substr(0, 8), "2621-304");
    cu_rel_error_1(refused);
    EXPECT_EQ(w.replace.getReplaceConfigState(), 0);
    EXPECT_EQ(w.provider.count("state"), built ? 1 : 0);
    w.replace.masterLost(true);  // the lead's loss, handled after
    w.replace.proposeOwedState();
    ASSERT_EQ(w.provider.count("state"), 1);
    EXPECT_EQ(stateOf(w.provider.requests().back().state).replaceConfigMode, 0);
    daemonContext().gInConfig = false;
  }
}

TEST(GroupState, MessagesGoAsMessageProtocolsAndARefusalEndsTheDaemon) {
  ProtocolWorld w;
  ASSERT_TRUE(w.droma().sendMsg(messageOf(SENDIVN_MSGID, 1, std::string(8, 'i'))));
  ASSERT_EQ(w.provider.count("message"), 1);
  auto r = w.provider.requests().back();
  EXPECT_EQ(r.phases, HA_GS_N_PHASE);
  EXPECT_EQ(r.message.size(), 52u);
  zq::testing::ExitTrap trap;
  auto* vote = new Proposal();
  vote->setProtocol(VOTE_PROTOCOL);
  vote->setVote(HA_GS_VOTE_APPROVE);
  Proposal* p = vote;
  ProtocolWorld idle;  // nothing runs there: a vote is refused
  EXPECT_THROW(idle.protocol().proposeProtocol(p), zq::testing::ExitTrapped);
  EXPECT_EQ(p, nullptr);
  ASSERT_EQ(trap.calls().size(), 1u);
  EXPECT_EQ(trap.calls()[0].kind, zq::env::ExitKind::DIE);
  // Without a provider (a singleton without services) a proposal is only traced.
  DROMA bare{DROMA::NoServicesForTest{}};
  PeerProtocol(&bare).sendState(3);
  EXPECT_EQ(trap.calls().size(), 1u);
}

// What the singleton proposes goes through its context's link: a provider's protocol while the
// provider lives (the one its callbacks run on), then the link it had before; without any, nothing.
TEST(PeerLinkOfTheSingleton, IsTheProvidersProtocolWhileTheProviderLives) {
  {
    zq::testing::ModelWorld model;
    PeerLink* before = model.droma.context().peerLink;
    ASSERT_NE(before, nullptr);
    {
      Attr attr = groupAttr();
      FakeGsBase<DROMAProvider> provider(&model.droma, &attr);
      EXPECT_EQ(model.droma.context().peerLink, &provider.protocol());
    }
    EXPECT_EQ(model.droma.context().peerLink, before);
  }
  {
    ProtocolWorld w;
    EXPECT_EQ(w.droma().membership(), static_cast<Membership*>(&w.provider));
    w.droma().setGroupStateForTest(true, false, 1);
    w.droma().sendState(4);
    EXPECT_EQ(w.provider.count("state"), 1);
    EXPECT_EQ(w.droma().getOurCVN(), 4u);
  }
  DaemonContext none;
  DROMA bare{DROMA::NoServicesForTest{}};
  bare.setContextForTest(&none);
  bare.setGroupStateForTest(true, true, 2);
  bare.sendState(3);
  EXPECT_EQ(bare.getOurCVN(), 2u);
  EXPECT_FALSE(bare.stopEngine(true));
  EXPECT_EQ(bare.membership(), nullptr);
  // A message it cannot send stays the sender's to free.
  Message* unsent = messageOf(SENDIVN_MSGID, 1, std::string(8, 'i'));
  EXPECT_FALSE(bare.sendMsg(unsent));
  delete unsent;
}

// Each daemon's protocol keeps its own phase state: one daemon's cluster formed in a join shows
// in its group value only.
TEST(PeerLinkOfTheSingleton, EachDaemonsProtocolKeepsItsOwnPhaseState) {
  ProtocolWorld formed;
  ProtocolWorld other;
  formed.protocol().gPhaseState.sInCluster = true;
  for (ProtocolWorld* w : {&formed, &other}) {
    State* s = w->protocol().bldState(0);
    EXPECT_EQ(s->InConfig, w == &formed ? 1 : 0);
    std::free(s);
  }
}

// A proposal refused once group services answered a request HA_GS_NOT_OK (the node gave up its
// group state; the died announcement comes on another thread) ends the daemon as that
// announcement does: an exit without restart, not an internal error.
TEST(GroupState, ARefusalOnceGroupServicesAreGoneEndsTheDaemonWithoutRestart) {
  struct Case {
    const char* name;
    std::vector<ha_gs_rc_t> answers;
    bool voteInProtocol;  // the refused proposal is a vote in the state protocol proposed first
  };
  for (const Case& c : {Case{"state proposal", {HA_GS_NOT_OK}, false},
                        Case{"vote in a running protocol", {HA_GS_OK, HA_GS_NOT_OK}, true}}) {
    SCOPED_TRACE(c.name);
    ProtocolWorld w;
    w.provider.answer(c.answers);
    zq::testing::ExitTrap trap;
    if (c.voteInProtocol) {
      w.droma().sendState(0);
      ASSERT_TRUE(trap.calls().empty());
      auto* vote = new Proposal();
      vote->setProtocol(VOTE_PROTOCOL);
      vote->setVote(HA_GS_VOTE_APPROVE);
      EXPECT_THROW(w.protocol().proposeProtocol(vote), zq::testing::ExitTrapped);
      EXPECT_EQ(vote, nullptr);
    } else {
      EXPECT_THROW(w.droma().sendState(0), zq::testing::ExitTrapped);
      // A later proposal is refused by the provider itself, for the same reason.
      EXPECT_THROW(w.droma().sendState(0), zq::testing::ExitTrapped);
    }
    EXPECT_TRUE(w.provider.groupServicesLost());
    ASSERT_EQ(trap.calls().size(), c.voteInProtocol ? 1u : 2u);
    for (const auto& call : trap.calls()) {
      EXPECT_EQ(call.kind, zq::env::ExitKind::EXIT_NO_RESTART);
      EXPECT_EQ(call.code, 255);
    }
  }
}

TEST(PhaseInfo, ThePhaseTheProposerAndTheStateValues) {
  ProtocolWorld w;
  w.droma().setGroupStateForTest(true, false, 4);
  // A phase without a message leaves the proposal's own message alone.
  Proposal* p = new Proposal();
  Message* own = messageOf(SENDDELTAS_MSGID, 1, "abc");
  p->setMsg(own, true);
  p->setProtocol(MESSAGE_PROTOCOL);
  w.see(phase(2, 2));
  w.protocol().getPhaseInfo(p, "test");
  EXPECT_EQ(p->getMsg(), own);
  EXPECT_EQ(w.protocol().gPhaseState.spBuf, nullptr);
  EXPECT_EQ(w.protocol().gPhaseState.sVote, HA_GS_VOTE_CONTINUE);
  EXPECT_EQ(w.protocol().gPhaseState.sProtocol, MESSAGE_PROTOCOL);
  EXPECT_EQ(p->getProtocol(), VOTE_PROTOCOL);
  // No current state value: CVN 0 and the configuration flag untouched.
  EXPECT_EQ(w.protocol().gPhaseState.sCState.len, 0);
  EXPECT_EQ(w.protocol().gPhaseState.sCCVN, 0u);
  EXPECT_FALSE(w.droma().isInConfig());
  // The values of the notification, and the sender's member object.
  int two = 0;
  w.provider.RegisterChange(2, &two);
  Notice n = phase(2, 1);
  n.currentState = stateBytes(9, false, 0);
  n.proposedState = stateBytes(10, false, 0);
  w.see(n);
  w.protocol().gPhaseState.sSendReq = true;
  w.protocol().gPhaseState.sConfig = messageOf(SENDCONFIG_MSGID, 2);
  p->setState(static_cast<char*>(std::calloc(1, 60)), 60, true);
  w.protocol().getPhaseInfo(p, "test");
  EXPECT_EQ(w.protocol().gPhaseState.sCCVN, 9u);
  EXPECT_EQ(w.protocol().gPhaseState.sPCVN, 10u);
  EXPECT_EQ(w.protocol().gPhaseState.sCState.len, 60);
  EXPECT_EQ(w.protocol().gPhaseState.spSender, reinterpret_cast<ResBase*>(&two));
  EXPECT_FALSE(w.protocol().gPhaseState.sSendReq);  // a first phase clears the flags
  EXPECT_EQ(w.protocol().gPhaseState.sConfig, nullptr);
  EXPECT_FALSE(p->isState());  // the answer is a vote without a value yet
  delete p;
}

TEST(PhaseInfo, TheApprovedValueTellsWhatTheMessageCarried) {
  struct Case {
    uint32_t reserve0;
    bool request, replication;
  };
  for (const Case& c : {Case{0, false, false}, Case{1, true, false}, Case{2, false, true}, Case{3, true, true}}) {
    ProtocolWorld w;
    Notice n = phase(2, 3, HA_GS_APPROVED_NOTIFICATION);
    n.proposedState = stateBytes(3, true, 0, c.reserve0);
    w.see(n);
    Proposal* p = nullptr;
    w.protocol().getPhaseInfo(p, "test");
    EXPECT_EQ(w.protocol().gPhaseState.sSendReq, c.request) << c.reserve0;
    EXPECT_EQ(w.protocol().gPhaseState.sSendStateRepl, c.replication) << c.reserve0;
    delete p;
  }
}

TEST(PhaseInfo, AnotherMembersReplacementStateIsAdopted) {
  struct Case {
    int proposer;
    int local, proposed;
    int after;
    int clientAfter;
  };
  // Node 2 is the master, node 3 another member.
  const Case cases[] = {
      {2, 0, 1, 1, 1},  // a replacement began elsewhere: this daemon's client role stays
      {2, 1, 0, 0, 0},  // it ended: the peer side is cleaned up
      {2, 1, 2, 2, 0},  // it was aborted: not replacement mode either
      {1, 1, 0, 1, 1},  // this daemon's own value is not adopted
      {2, 1, 1, 1, 1},
      {3, 1, 0, 0, 0},  // any member's value ends it
      {3, 0, 1, 0, 1},  // only the master's begins it: a value built before the master went
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.proposer * 100 + c.local * 10 + c.proposed);
    ProtocolWorld w;
    w.droma().setMasterForTest(2);
    w.replace.setReplaceConfigState(c.local);
    w.replace.setReplaceClient(1);
    if (c.proposer == 1) w.droma().sendState(0);  // this daemon's protocol runs
    Notice n = phase(c.proposer, 1);
    n.proposedState = stateBytes(1, false, c.proposed);
    Proposal* p = w.see(n);
    if (p == nullptr) p = new Proposal();
    w.protocol().getPhaseInfo(p, "test");
    EXPECT_EQ(w.replace.getReplaceConfigState(), c.after);
    EXPECT_EQ(w.replace.getReplaceClient(), c.clientAfter);
    delete p;
  }
}

TEST(PhaseInfo, SegmentsAreTakenIntoAnIncomingMessage) {
  ProtocolWorld w;
  // A segment of another member replaces this daemon's outgoing message.
  Proposal* p = new Proposal();
  p->setMsg(messageOf(SENDDELTAS_MSGID, 1, "mine"), true);
  Notice n = phase(2, 1);
  n.message = segmentOf(SENDCONFIG_MSGID, 2, "theirs");
  w.see(n);
  w.protocol().getPhaseInfo(p, "test");
  ASSERT_NE(p->getMsg(), nullptr);
  EXPECT_FALSE(p->getMsg()->getType());
  EXPECT_EQ(std::string(p->getMsg()->getData(), 6), "theirs");
  EXPECT_EQ(p->getMsg()->getHdr()->getSenderID(), 2u);
  // The approval repeats the segment of the last phase: it is not taken in twice.
  Notice approved = n;
  approved.type = HA_GS_APPROVED_NOTIFICATION;
  w.see(approved);
  w.protocol().getPhaseInfo(p, "test");
  EXPECT_EQ(p->getMsg()->getLen(), 6);
  // This daemon's own segment is not taken in: the outgoing message stays as it is.
  Message* own = messageOf(SENDDELTAS_MSGID, 1, "mine");
  p->setMsg(own, true);
  w.droma().sendState(0);  // this daemon's protocol runs
  n.proposer = 1;
  n.message = segmentOf(SENDDELTAS_MSGID, 1, "mine");
  delete w.see(n);
  w.protocol().getPhaseInfo(p, "test");
  EXPECT_EQ(p->getMsg(), own);
  EXPECT_EQ(own->getOffset(), 0);
  delete p;
  // A refused segment raises; the callback guard answers it with a reject vote.
  Notice bad = phase(2, 1);
  bad.message = std::string(20, 'x');
  w.see(bad);
  Proposal* q = nullptr;
  EXPECT_THROW(w.protocol().getPhaseInfo(q, "test"), qopl_base::CErrorException);
  delete q;
  q = nullptr;
  w.protocol().runProtocolCallback(q, "test", [&] { w.protocol().getPhaseInfo(q, "test"); });
  EXPECT_EQ(q, nullptr);
  ASSERT_EQ(w.provider.count("vote"), 1);
  EXPECT_EQ(w.provider.requests().back().vote, HA_GS_VOTE_REJECT);
  EXPECT_TRUE(w.provider.requests().back().message.empty());
}

TEST(PhaseInfo, TheCallbacksGuardDropsTheProposalAfterAFinalNotification) {
  ProtocolWorld w;
  // A final notification repeats the last phase's segment: it is not taken in, even a bad one.
  Notice bad = phase(2, 2, HA_GS_REJECTED_NOTIFICATION);
  bad.message = std::string(20, 'x');
  w.see(bad);
  Proposal* q = new Proposal();
  EXPECT_NO_THROW(w.protocol().getPhaseInfo(q, "test"));
  // What a callback raises after one ends the protocol for this daemon without a vote.
  w.protocol().runProtocolCallback(q, "test", [&] {
    w.protocol().getPhaseInfo(q, "test");
    throw qopl_base::CException(1, "raised by the callback");
  });
  EXPECT_EQ(q, nullptr);
  EXPECT_EQ(w.provider.count("vote"), 0);
}

// ---- processMsg ----

struct Handled {
  bool result;
  Proposal* p;
};

// processMsg of a message with id from sender, received in phase 1 of node 2's protocol.
Handled handle(ProtocolWorld& w, MSGID id, unsigned sender, const std::string& payload = "") {
  Notice n = phase(2, 1);
  n.message = segmentOf(id, sender, payload);
  w.see(n);
  Proposal* p = nullptr;
  w.protocol().getPhaseInfo(p, "test");
  bool result = false;
  try {
    result = w.protocol().processMsg(p);
  } catch (...) {  // a trapped exit: the proposal is the test's to free
    delete p;
    throw;
  }
  return {result, p};
}

MSGID attached(const Handled& h) {
  Message* m = h.p->getMsg();
  return m != nullptr && m->getHdr() != nullptr ? m->getHdr()->getMsgID() : NO_MSGID;
}

TEST(ProcessMsg, InvalidAnswersMakeTheMasterApproveAndOthersReject) {
  for (bool master : {true, false}) {
    ProtocolWorld w;
    w.droma().setGroupStateForTest(true, master, 1);
    Handled h = handle(w, INVALID_MSGID, 2);
    EXPECT_EQ(h.result, master);
    EXPECT_EQ(h.p->getVote(), master ? HA_GS_VOTE_APPROVE : HA_GS_VOTE_REJECT);
    EXPECT_EQ(h.p->getMsg(), nullptr);
    delete h.p;
  }
}

TEST(ProcessMsg, UnknownIdsAreAnsweredInvalid) {
  for (uint32_t id : {0u, 6u, 13u, 0xffffu}) {
    SCOPED_TRACE(id);
    ProtocolWorld w;
    Handled h = handle(w, static_cast<MSGID>(id), 2);
    EXPECT_TRUE(h.result);
    EXPECT_EQ(h.p->getVote(), HA_GS_VOTE_CONTINUE);
    EXPECT_EQ(attached(h), INVALID_MSGID);
    EXPECT_TRUE(h.p->getMsg()->getType());
    EXPECT_EQ(h.p->getMsg()->getHdr()->getSenderID(), 1u);
    EXPECT_EQ(h.p->getMsg()->getLen(), 0);
    delete h.p;
  }
}

TEST(ProcessMsg, MessagesSetTheFlagsOfTheProtocol) {
  struct Case {
    MSGID id;
    bool PhaseState::*flag;
  };
  const Case cases[] = {
      {SENDCONFIG_MSGID, &PhaseState::sRCVDcfgMsg},
      {SENDDELTAS_MSGID, &PhaseState::sRCVDcfgMsg},
      {SENDREQ_MSGID, &PhaseState::sSendReq},
      {STATE_REPL_MSGID, &PhaseState::sSendStateRepl},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    ProtocolWorld w;
    w.protocol().gPhaseState.sSendConfig = true;
    Handled h = handle(w, c.id, 2, std::string(30, 'r'));
    EXPECT_TRUE(h.result);
    EXPECT_EQ(h.p->getVote(), HA_GS_VOTE_CONTINUE);
    EXPECT_TRUE(w.protocol().gPhaseState.*c.flag);
    EXPECT_TRUE(w.protocol().gPhaseState.sSendComplete);
    EXPECT_EQ(attached(h), c.id);  // the message stays for the callback
    delete h.p;
  }
  // An incoming configuration clears this daemon's send flag; an incomplete one is not complete.
  ProtocolWorld w;
  Notice n = phase(2, 1);
  n.message = segmentOf(SENDCONFIG_MSGID, 2, std::string(3000, 'c'));
  w.see(n);
  Proposal* p = nullptr;
  w.protocol().getPhaseInfo(p, "test");
  w.protocol().gPhaseState.sSendConfig = true;
  EXPECT_TRUE(w.protocol().processMsg(p));
  EXPECT_FALSE(w.protocol().gPhaseState.sSendConfig);
  EXPECT_FALSE(w.protocol().gPhaseState.sSendComplete);
  delete p;
}

TEST(ProcessMsg, AnUpdateErrorMarksItsNodeOnlyWhenItIsAMember) {
  struct Case {
    const char* what;
    unsigned sender;
    bool known;          // a Node exists for it
    bool failedSynch;    // this daemon failed to apply too
    bool marked;
    bool sentError;
    MSGID answer;
  };
  const Case cases[] = {
      {"a member with a node", 2, true, false, true, false, NO_MSGID},
      {"a member without a node yet", 3, false, false, true, false, NO_MSGID},
      {"not a member", 7, false, false, false, false, NO_MSGID},
      {"this daemon's own", 1, true, true, true, true, NO_MSGID},
      {"another's while this daemon failed too", 2, true, true, true, false, UPDERROR_MSGID},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ProtocolWorld w;
    if (c.known) new Node(&w.droma(), nullptr, c.sender, c.sender, nullptr, nullptr, RMC_OPSTATE_ONLINE);
    int nodes = w.droma().getCount(LISTNODE);
    Notice n = phase(2, 1);
    n.message = segmentOf(UPDERROR_MSGID, c.sender);
    w.see(n);
    Proposal* p = nullptr;
    w.protocol().getPhaseInfo(p, "test");
    w.protocol().gPhaseState.sFailedSynch = c.failedSynch;
    EXPECT_TRUE(w.protocol().processMsg(p));
    EXPECT_TRUE(w.protocol().gPhaseState.sRCVDError);
    EXPECT_EQ(w.protocol().gPhaseState.sSentError, c.sentError);
    Node* node = w.droma().nodeNum2nodeObj(c.sender);
    EXPECT_EQ(node != nullptr, c.marked);
    if (node != nullptr) { EXPECT_TRUE(node->getSynchError()); }
    EXPECT_EQ(w.droma().getCount(LISTNODE), nodes + (c.marked && !c.known ? 1 : 0));
    EXPECT_EQ(attached({true, p}), c.answer);
    EXPECT_EQ(p->getVote(), HA_GS_VOTE_CONTINUE);
    delete p;
  }
}

// A master asked for the configuration that cannot read it: a registry found failed meanwhile
// makes it leave for its registry (exit 1, restarted with the others' configuration); without one
// it cannot go on.
TEST(ProcessMsg, AMasterWhoseRegistryFailedLeavesForItWhenAskedForTheConfiguration) {
  zq::testing::TempRoot root;
  zq::testing::ScopedGlobal<UpdCtl*> noUpdates(daemonContext().gpUpdCtl, nullptr);  // no configuration to send
  zq::testing::ScopedGlobal<ConfigUpdates*> noUpdatesPort(daemonContext().configUpdates, nullptr);
  for (bool failed : {true, false}) {
    SCOPED_TRACE(failed ? "registry failed" : "registry sound");
    forgetRegistryFailureForTest();
    ProtocolWorld w;
    w.droma().setGroupStateForTest(true, true, 1);
    // Met by this daemon: it is the one that leaves its group.
    if (failed) registryFailed(zq::sr::StoreFailure{root.path() + "/registry.db", true, "malformed"}, &w.droma());
    zq::testing::ExitTrap trap;
    EXPECT_THROW(handle(w, REQCONFIG_MSGID, 2), zq::testing::ExitTrapped);
    ASSERT_EQ(trap.calls().size(), 1u);
    EXPECT_EQ(trap.calls()[0].kind, failed ? zq::env::ExitKind::EXIT : zq::env::ExitKind::DIE);
    if (failed) {
      EXPECT_EQ(trap.calls()[0].code, 1);
      EXPECT_EQ(w.provider.count("goodbye"), 1);
    }
  }
  forgetRegistryFailureForTest();
}

TEST(ProcessMsg, AConfigurationRequestIsAnsweredByTheMasterWithTheWholeConfiguration) {
  zq::testing::TempRoot root;
  const RMVuObject objects[] = {{0xff, 5, &equivalencyClassDef}};
  qopl_rmf2v::RMVerUpd vu(objects, 1, "c1", root.path().c_str());
  zq_resource_handle_t h = cu_make_resource_handle_1(4, 1, 1, 9, false);
  vu.addResource(5, &h, nullptr, 0, nullptr);
  zq::peer::testing::commitCollected(vu);
  zq::testing::ScopedGlobal<qopl_rmf2v::RMVerUpd*> verUpdSet(daemonContext().gpRMVerUpd, &vu);
  for (MSGID id : {REQCONFIG_MSGID, SYNCHCONFIG_MSGID}) {
    for (bool master : {true, false}) {
      SCOPED_TRACE(std::string(msg_name(id)) + (master ? " on the master" : " elsewhere"));
      ProtocolWorld w;
      UpdCtl ctl(daemonContext(), &w.droma());  // the configuration goes out in the name of this daemon's node
      zq::testing::ScopedGlobal<UpdCtl*> updSet(daemonContext().gpUpdCtl, &ctl);
      zq::testing::ScopedGlobal<ConfigUpdates*> updPortSet(daemonContext().configUpdates, &ctl);
      w.droma().setGroupStateForTest(true, master, 1);
      Handled hd = handle(w, id, 2);
      EXPECT_TRUE(hd.result);
      EXPECT_EQ(w.protocol().gPhaseState.sSendConfig, master);
      if (master) {
        ASSERT_EQ(attached(hd), SENDCONFIG_MSGID);
        Message* m = hd.p->getMsg();
        EXPECT_TRUE(m->getType());
        EXPECT_GT(m->getLen(), 0);
        EXPECT_EQ(m->getHdr()->getSenderID(), 1u);
      } else {
        EXPECT_EQ(hd.p->getMsg(), nullptr);
      }
      delete hd.p;
    }
  }
  // A joining daemon with the newer configuration learns it is to receive... and sends nothing.
  ProtocolWorld joining;
  joining.droma().setGroupStateForTest(false, false, 8);
  Notice n = phase(2, 1);
  n.currentState = stateBytes(5, true, 0);
  n.message = segmentOf(SYNCHCONFIG_MSGID, 2);
  joining.see(n);
  Proposal* p = nullptr;
  joining.protocol().getPhaseInfo(p, "test");
  EXPECT_TRUE(joining.protocol().processMsg(p));
  EXPECT_TRUE(joining.protocol().gPhaseState.sSynchConfig);
  EXPECT_TRUE(joining.protocol().gPhaseState.sRcvConfig);
  EXPECT_FALSE(joining.protocol().gPhaseState.sSendConfig);
  delete p;
}

TEST(ProcessMsg, TheMastersTimeIsKeptUpTo199Characters) {
  struct Case {
    std::string payload;
    std::string kept;
  };
  const std::string longText(300, 't');
  for (const Case& c : {Case{"Sun Dec 27 06:00:00 2026\n", "Sun Dec 27 06:00:00 2026\n"},
                        Case{longText, longText.substr(0, 199)}}) {
    ProtocolWorld w;
    Handled h = handle(w, TIME_SYNCH_MSGID, 2, c.payload);
    EXPECT_STREQ(w.droma().getItsTime(), c.kept.c_str());
    EXPECT_EQ(h.p->getVote(), HA_GS_VOTE_CONTINUE);
    delete h.p;
  }
}

}  // namespace
