// The master's replication to the peers (the table replication of a join and the state batch),
// what the other daemons take from those messages, and the list comparison.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "daemon/core/peer_payloads.h"
#include "daemon/core/tests/daemon_world.h"
#include "daemon/core/tests/loopback_group.h"
#include "daemon/core/tests/policy_fixture.h"
#include "daemon/peer/message.h"
#include "daemon/peer/peer_protocol.h"
#include "daemon/peer/peer_protocol.h"

namespace {

using zq::testing::LoopbackGroup;
using zq::testing::ModelWorld;
using zq::testing::PolicyFixture;

// Puts a held request on an object without any group message: the payload is encoded and handed
// straight to modifyRequest, whose last argument is true only for a resource group.
void applyTo(ResBase* o, uint32_t action, const char* source) {
  SendReqPayload p;
  p.handle = *o->getRsrcHndl();
  p.action = action;
  p.source = source;
  // Node id 7 is not a node of this world; the table replication test looks for it in each request
  // it receives, which shows that the token travels with the request.
  p.token = {7, {1, 2}};
  int len = 0;
  char* data = encodeSendReq(p, false, &len);
  o->modifyRequest(data, len, o->getKind() == RESGROUP);
  // The encoded buffer belongs to the caller and is gone before the tests read the held requests,
  // so nothing held may point into it.
  std::free(data);
}

struct Master {
  Master() {
    world.droma.setGroupStateForTest(true, true, 1);
    p.allNodes();
    p.node(1);
  }
  // Must stay ahead of p, whose initializer takes world.droma; members are built in declaration
  // order and destroyed in reverse.
  ModelWorld world;
  PolicyFixture p{world.droma};
};

// Node 2 of a domain whose master is node 1, with app in the group web.
struct NonMaster {
  NonMaster() {
    world.droma.setGroupStateForTest(true, false, 1);
    // Own number 2 against master 1: the deliveries below come from sender 1 and so count as
    // another daemon's.
    world.droma.setMyNodeNumForTest(2);
    p.allNodes();
    p.node(1);
    app = p.resource("app", 3, p.group("web", 1));
  }
  ModelWorld world;
  PolicyFixture p{world.droma};
  Resource* app = nullptr;
};

// Five messages are expected: the time, web's two requests, app's one, and a single batch with
// both states. The group db adds to neither the requests nor the batch.
TEST(TableReplication, TimeThenEveryRequestThenTheStatesInOneMessage) {
  Master m;
  LoopbackGroup group(m.world.droma);
  RG* web = m.p.group("web", 1);
  RG* db = m.p.group("db", 2);
  Resource* app = m.p.resource("app", 3, web);
  applyTo(web, REQUEST_START, "Operator");
  applyTo(web, REQUEST_LOCK, "ExtSched");
  applyTo(app, REQUEST_STOP, "Automation");
  // The three numbers after the handle are the observed state, the desired state and the flag, in
  // that order.
  web->setReplicatedState(StateReplication(*web->getRsrcHndl(), 1, 1, 0));
  app->setReplicatedState(StateReplication(*app->getRsrcHndl(), 2, 1, 0));
  (void)db;  // its state record holds nothing: no record, and no request
  m.world.droma.sendAllRequests();
  ASSERT_TRUE(group.awaitEnded(5));
  std::vector<LoopbackGroup::Ended> sent = group.ended();
  ASSERT_EQ(sent.size(), 5u);
  EXPECT_EQ(sent[0].id, TIME_SYNCH_MSGID);
  // 26 bytes are the 25 characters of a date line, its newline included, plus the closing NUL,
  // which is part of the payload.
  EXPECT_EQ(sent[0].payload.size(), 26u);
  EXPECT_EQ(sent[0].payload.back(), '\0');
  EXPECT_EQ(std::string(m.world.droma.getItsTime()), sent[0].payload.c_str());
  std::vector<std::string> requests;
  for (size_t k = 1; k <= 3; ++k) {
    ASSERT_EQ(sent[k].id, SENDREQ_MSGID);
    SendReqPayload p;
    ASSERT_TRUE(decodeSendReq(sent[k].payload.data(), sent[k].payload.size(), false, &p));
    // Requests sent again by a replication carry the kSendReqScheduled bit on top of the action,
    // so it is masked off before the actions are compared as 0 (start), 4 (lock) and 1 (stop).
    EXPECT_NE(p.action & kSendReqScheduled, 0u);
    EXPECT_EQ(p.token.nodeID, 7u);
    requests.push_back(std::to_string(p.action & ~kSendReqScheduled) + " " + p.source);
  }
  EXPECT_EQ(requests, (std::vector<std::string>{"0 Operator", "4 ExtSched", "1 Automation"}));
  ASSERT_EQ(sent[4].id, STATE_REPL_MSGID);
  std::vector<StateReplication> states;
  ASSERT_TRUE(decodeStateRepl(sent[4].payload.data(), sent[4].payload.size(), &states));
  ASSERT_EQ(states.size(), 2u);
  // Groups come before resources in the batch, so index 1 is app with its observed state 2.
  EXPECT_EQ(states[1].observedState, 2u);
  // The master ignores its own requests sent again: they are held once.
  std::list<request*> held = web->copyRequests();
  EXPECT_EQ(held.size(), 2u);
  // copyRequests hands out copies that the caller has to delete.
  for (request* r : held) delete r;
}

TEST(TableReplication, WithNothingToReplicateOnlyTheTimeGoes) {
  Master m;
  LoopbackGroup group(m.world.droma);
  m.world.droma.sendAllRequests();
  ASSERT_TRUE(group.awaitEnded(1));
  ASSERT_EQ(group.ended().size(), 1u);
  EXPECT_EQ(group.ended()[0].id, TIME_SYNCH_MSGID);
}

// A batch is 4 bytes plus 32 for each record: 4 + 32 = 36 for one, 4 + 70 * 32 = 2244 for seventy.
// The larger one takes two phases instead of one and must still be approved as a whole.
TEST(StateReplication, OneRecordIs36BytesAndSeventyGoInTwoSegments) {
  Master m;
  LoopbackGroup group(m.world.droma);
  zq_resource_handle_t h = zq::testing::handleOf(zq::testing::kGroupClass, 9);
  // An empty batch sends nothing: the first message to end below is already the one with 36 bytes.
  m.world.droma.sendStateReplication({});
  m.world.droma.sendStateReplication({StateReplication(h, 1, 2, 3)});
  ASSERT_TRUE(group.awaitEnded(1));
  EXPECT_EQ(group.ended()[0].payload.size(), 36u);
  EXPECT_EQ(group.lastPhases(), 1);
  m.world.droma.sendStateReplication(std::vector<StateReplication>(70, StateReplication(h, 1, 2, 3)));
  ASSERT_TRUE(group.awaitEnded(2));
  EXPECT_EQ(group.ended()[1].payload.size(), 2244u);
  EXPECT_TRUE(group.ended()[1].approved);
  EXPECT_EQ(group.lastPhases(), 2);
}

// What a daemon that is not the master takes from the group's messages.
TEST(PeerMessages, AnotherDaemonKeepsRequestsAndStatesOnTemporaryObjects) {
  ModelWorld world;
  world.droma.setGroupStateForTest(true, false, 1);
  world.droma.setMyNodeNumForTest(2);
  world.droma.setDROMAclass(LISTRG, zq::testing::kGroupClass);
  zq_resource_handle_t group = zq::testing::handleOf(zq::testing::kGroupClass, 5);
  // Wraps a copy of the payload in a message and applies it as if the group had just ended it. By
  // default it is approved and comes from node 1, the master.
  auto deliver = [&](MSGID id, const std::string& payload, bool approved = true, unsigned sender = 1) {
    char* data = copyPayload(payload.data(), payload.size());
    Message m(new MsgHdr(world.droma.context(), id, 1, sender, false), data, static_cast<int>(payload.size()), false,
              true);
    PeerProtocol(&world.droma).applyPeerMessage(&m, approved);
  };
  SendReqPayload req;
  req.handle = group;
  // The scheduled bit is what a master skips and any other daemon applies; the held request below
  // has the plain action again, without the bit.
  req.action = REQUEST_MOVE | kSendReqScheduled;
  req.source = "Operator";
  req.nodeIds = {0x101};
  int len = 0;
  char* bytes = encodeSendReq(req, false, &len);
  std::string wire(bytes, static_cast<size_t>(len));
  std::free(bytes);
  deliver(SENDREQ_MSGID, wire, false);  // not approved: nothing
  EXPECT_EQ(world.droma.getCount(LISTTEMPRSRC), 0);
  deliver(SENDREQ_MSGID, wire);
  // This world has no group with that handle, so the request can only be kept on a temporary
  // object made for it.
  ResBase* temp = world.droma.findRsrcByRH(LISTTEMPRSRC, &group);
  ASSERT_NE(temp, nullptr);
  std::list<request*> held = temp->copyRequests();
  ASSERT_EQ(held.size(), 1u);
  EXPECT_EQ(held.front()->action, REQUEST_MOVE);
  EXPECT_EQ(held.front()->nodeIDs->count, 1u);  // a group's move keeps its node ids
  for (request* r : held) delete r;
  // The first record belongs to the temporary that the request already made, the second to an
  // unknown handle, so the count goes from 1 to 2 and not to 3.
  std::vector<StateReplication> states{StateReplication(group, 1, 2, 0),
                                       StateReplication(zq::testing::handleOf(zq::testing::kMgdRsrcClass, 6), 2, 2, 0)};
  len = 0;
  bytes = encodeStateRepl(states, &len);
  std::string stateWire(bytes, static_cast<size_t>(len));
  std::free(bytes);
  deliver(STATE_REPL_MSGID, stateWire);
  EXPECT_EQ(world.droma.getCount(LISTTEMPRSRC), 2);
  EXPECT_EQ(temp->getReplicatedState().desiredState, 2u);
  // Malformed payloads are dropped and change nothing.
  deliver(STATE_REPL_MSGID, std::string("\x05\0\0\0", 4) + stateWire.substr(4));
  // The request is cut after 30 bytes, and the time text on the next line lacks its closing NUL.
  deliver(SENDREQ_MSGID, wire.substr(0, 30));
  deliver(TIME_SYNCH_MSGID, "no end of text");
  EXPECT_EQ(world.droma.getCount(LISTTEMPRSRC), 2);
  EXPECT_EQ(world.droma.getItsTime(), nullptr);
  // The length is given because a string built from the bare literal would stop at the NUL and
  // lose the byte that makes the payload valid.
  deliver(TIME_SYNCH_MSGID, std::string("Thu Jan  1 00:00:00 1970\n\0", 26));
  EXPECT_STREQ(world.droma.getItsTime(), "Thu Jan  1 00:00:00 1970\n");
  // The installed version of another node.
  auto* n = new Node(&world.droma, "node3", 3, 0x103, nullptr, nullptr, RMC_OPSTATE_ONLINE);
  // The payload is the raw bytes of this struct: the node number and its installed version.
  INVinfo_t ivn{3, 0x02010000};
  deliver(SENDIVN_MSGID, std::string(reinterpret_cast<const char*>(&ivn), sizeof ivn), true, 3);
  EXPECT_EQ(n->get_DROMA_IVN(), 0x02010000u);
  ivn.vIVN = 0x01010100;
  deliver(SENDIVN_MSGID, std::string(reinterpret_cast<const char*>(&ivn), sizeof ivn), true, 2);  // its own: ignored
  EXPECT_EQ(n->get_DROMA_IVN(), 0x02010000u);
}

// The replicated state of an object is written and read on several threads: these run under
// ThreadSanitizer too.
std::string stateWire(const StateReplication& s) {
  int len = 0;
  char* bytes = encodeStateRepl({s}, &len);
  // The bytes are copied by length, as the encoding is binary and may contain zeros.
  std::string wire(bytes, static_cast<size_t>(len));
  std::free(bytes);
  return wire;
}

// Builds fresh bytes on each call, so deliveries from different threads share no buffer. The
// action goes without the scheduled bit.
std::string requestWire(const zq_resource_handle_t& h, uint32_t action) {
  SendReqPayload p;
  p.handle = h;
  p.action = action;
  p.source = "Operator";
  int len = 0;
  char* bytes = encodeSendReq(p, false, &len);
  std::string wire(bytes, static_cast<size_t>(len));
  std::free(bytes);
  return wire;
}

// Applies an approved message from node 1 on the calling thread, so the work is finished when it
// returns.
void deliverTo(DROMA& droma, MSGID id, const std::string& wire) {
  Message m(new MsgHdr(droma.context(), id, 1, 1, false), copyPayload(wire.data(), wire.size()),
            static_cast<int>(wire.size()), false, true);
  PeerProtocol(&droma).applyPeerMessage(&m, true);
}

// One thread delivers requests and states while another keeps moving the temporary's content to
// the object. Whatever the interleaving, the last delivery must end on the object and no temporary
// may remain.
TEST(ReplicatedState, RequestsAndRecordsArrivingWhileAnObjectTakesItsTemporaryOverEndOnTheObject) {
  NonMaster n;
  ModelWorld& world = n.world;
  Resource* app = n.app;
  constexpr uint32_t kRecords = 300;
  std::thread peer([&] {  // the group-services dispatch thread of a daemon that is not the master
    for (uint32_t k = 1; k <= kRecords; ++k) {
      deliverTo(world.droma, SENDREQ_MSGID, requestWire(*app->getRsrcHndl(), k % 2 ? REQUEST_START : REQUEST_STOP));
      // The observed state counts up with k and the flag is its parity, so the last record is
      // known in advance: k = 300 gives observed state 300 and flag 0.
      deliverTo(world.droma, STATE_REPL_MSGID, stateWire(StateReplication(*app->getRsrcHndl(), k, 1, k % 2)));
    }
  });
  for (int k = 0; k < 300; ++k) app->takeOverTemporary();  // as a new master's rebuild does
  peer.join();
  // The last request of the loop is a stop, since 300 is even. One more start, delivered after the
  // join, replaces it and makes the outcome independent of timing.
  deliverTo(world.droma, SENDREQ_MSGID, requestWire(*app->getRsrcHndl(), REQUEST_START));
  // Picks up what arrived after the loop's last takeover; without it the final records could still
  // sit on a temporary.
  app->takeOverTemporary();
  std::list<request*> held = app->copyRequests();
  ASSERT_EQ(held.size(), 1u);
  EXPECT_EQ(held.front()->action, REQUEST_START);
  for (request* r : held) delete r;
  EXPECT_EQ(world.droma.getCount(LISTTEMPRSRC), 0);
  const StateReplication last = app->getReplicatedState();
  EXPECT_EQ(last.observedState, kRecords);
  EXPECT_EQ(last.flag, 0u);
  EXPECT_TRUE(cu_rsrcs_are_same_1(&last.rsrcHndl, app->getRsrcHndl()));
}

// A temporary holds only what reached it: one made by a request alone leaves the state the object
// took before, one made by a state record alone leaves its requests.
TEST(ReplicatedState, ATemporaryReplacesOnlyWhatItHeard) {
  NonMaster n;
  ModelWorld& world = n.world;
  Resource* app = n.app;
  const zq_resource_handle_t h = *app->getRsrcHndl();
  deliverTo(world.droma, STATE_REPL_MSGID, stateWire(StateReplication(h, 7, 1, 0)));
  deliverTo(world.droma, SENDREQ_MSGID, requestWire(h, REQUEST_START));
  app->takeOverTemporary();
  deliverTo(world.droma, SENDREQ_MSGID, requestWire(h, REQUEST_STOP));
  app->takeOverTemporary();
  // The second temporary was made by the stop alone, so the 7 taken over with the first one must
  // survive it.
  EXPECT_EQ(app->getReplicatedState().observedState, 7u);
  deliverTo(world.droma, STATE_REPL_MSGID, stateWire(StateReplication(h, 9, 1, 0)));
  app->takeOverTemporary();
  EXPECT_EQ(app->getReplicatedState().observedState, 9u);
  std::list<request*> held = app->copyRequests();
  ASSERT_EQ(held.size(), 1u);
  // The temporary with state 9 brought no request, so the stop from the takeover before is still
  // held.
  EXPECT_EQ(held.front()->action, REQUEST_STOP);
  for (request* r : held) delete r;
  EXPECT_EQ(world.droma.getCount(LISTTEMPRSRC), 0);
}

TEST(ReplicatedState, TheTableReplicationReadsStatesTheEngineThreadWrites) {
  Master m;
  LoopbackGroup group(m.world.droma);
  Resource* app = m.p.resource("app", 3, m.p.group("web", 1));
  const zq_resource_handle_t h = *app->getRsrcHndl();
  // A state has to be there before the first round: with an empty record no state message would go
  // out, and the wait for two messages per round would not be met.
  app->setReplicatedState(StateReplication(h, 1, 1, 1));
  std::atomic<bool> done{false};
  std::thread engine([&] {
    // Only the observed state changes between writes; handle and flag stay the same, so a
    // half-written record would show up in the checks at the end.
    for (uint32_t k = 1; !done; ++k) app->setReplicatedState(StateReplication(h, k, 1, 1));
  });
  constexpr size_t kJoins = 20;
  for (size_t k = 1; k <= kJoins; ++k) {
    m.world.droma.sendAllRequests();
    // EXPECT and not ASSERT: returning here would destroy a std::thread that is still joinable,
    // which terminates the process.
    EXPECT_TRUE(group.awaitEnded(2 * k));  // its time and state messages
  }
  // Has to come before the join, as the engine loop ends only on this flag.
  done = true;
  engine.join();
  for (const LoopbackGroup::Ended& e : group.ended()) {
    if (e.id != STATE_REPL_MSGID) continue;
    std::vector<StateReplication> states;
    ASSERT_TRUE(decodeStateRepl(e.payload.data(), e.payload.size(), &states));
    ASSERT_EQ(states.size(), 1u);
    EXPECT_TRUE(cu_rsrcs_are_same_1(&states[0].rsrcHndl, &h));
    EXPECT_EQ(states[0].flag, 1u);
  }
}

// With next = a, b, c and old = b, d, the added are a and c, the kept is b and the removed is d.
// Lists passed as null are created, and existing ones are emptied before they are filled.
TEST(DiffList, AddedKeptAndRemovedInTheirListsOrder) {
  int a = 0, b = 0, c = 0, d = 0;
  ObjList next{&a, &b, &c};
  ObjList old{&b, &d};
  ObjList* removed = new ObjList{&a};  // emptied first
  ObjList* added = nullptr;
  ObjList* both = nullptr;
  DROMA::diffList(&next, &old, &removed, &added, &both);
  EXPECT_EQ(*added, (ObjList{&a, &c}));
  EXPECT_EQ(*both, (ObjList{&b}));
  EXPECT_EQ(*removed, (ObjList{&d}));
  // Without an old list everything in next counts as added, and a caller that does not want the
  // kept elements passes null for them.
  DROMA::diffList(&next, nullptr, &removed, &added, nullptr);
  EXPECT_EQ(*added, next);
  EXPECT_TRUE(removed->empty());
  // The lists belong to the caller; their elements do not belong to the lists, being local
  // variables here.
  delete removed;
  delete added;
  delete both;
}

}  // namespace
