// Operator requests: the record, the submission checks, the hand-over to the daemon group and
// back, the application of received requests with the engine's change list, the listings and
// the engine's feedback.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <future>
#include <string>
#include <vector>

#include "daemon/core/daemon_context.h"
#include "daemon/core/peer_payloads.h"
#include "daemon/core/tests/daemon_world.h"
#include "daemon/core/tests/loopback_group.h"
#include "daemon/core/tests/policy_fixture.h"
#include "daemon/core/versions.h"
#include "platform/rmf/rm_errors.h"
#include "testing/test_env.h"

namespace {

using zq::testing::LoopbackGroup;
using zq::testing::ModelWorld;
using zq::testing::PolicyFixture;

// The active version for the life of the object.
struct ActiveVersion {
  // The initializer saves the current version before the body replaces it. The version lives in
  // the daemon-wide context, so a test that left its own behind would change the encoding in the
  // tests after it.
  explicit ActiveVersion(uint32_t v) : before(daemonContext().gActiveDROMA_VN) { setActiveVersion(daemonContext(), v); }
  ~ActiveVersion() { setActiveVersion(daemonContext(), before); }
  uint32_t before;
};

// Applies a received request (action, source) to o as the group delivers it.
void applyTo(ResBase* o, uint32_t action, const char* source, bool rg = true) {
  SendReqPayload p;
  p.handle = *o->getRsrcHndl();
  p.action = action;
  p.source = source;
  int len = 0;
  // Whether the user fields go into the bytes follows the active version, so the helper fits
  // whatever ActiveVersion the calling test has set.
  char* data = encodeSendReq(p, DROMA::codeEnabled(daemonContext(), DROMA_1_2_0_4), &len);
  o->modifyRequest(data, len, rg);
  std::free(data);
}

// Copies the text out before the error is released, since the message belongs to the error. A null
// error gives an empty text.
std::string messageOf(cu_error_t* e) {
  std::string text = e != nullptr ? e->message : "";
  if (e != nullptr) cu_rel_error_1(e);
  return text;
}

// A master with nodes 1 to 3 (ids 0x101..0x103) and the group "web" on all of them.
struct RequestWorld {
  RequestWorld() {
    DROMA::AdmissionStateForTest a;
    a.master = a.joined = a.inCluster = a.inConfig = true;
    // This id is also the node id that the tokens of submitted requests carry.
    a.masterId = 0x101;
    world.droma.setAdmissionForTest(a);
    world.droma.setGroupStateForTest(true, true, 1);
    p.allNodes();
    for (unsigned k = 1; k <= 3; ++k) nodes.push_back(p.node(k));
    // Collocated and online are what a move needs: the refusal cases take away one condition at a
    // time from a group that would otherwise pass.
    web = p.group("web", 1, 0, COLLOCATED);
    web->setRGState(RMC_OPSTATE_ONLINE);
  }
  // The input of SubmitRequest for a group: priority, action, source, node ids, user, comments.
  static zq_structured_data_t* groupInput(uint32_t priority, uint32_t action, const char* source,
                                          std::vector<uint64_t> ids = {}, const char* user = "root",
                                          const char* comments = "") {
    // The empty array is a shared constant of the library, so only an array allocated here is
    // freed below, once the structured value has been built from it.
    zq_array_t* a = ids.empty() ? cu_ptr_empty_array : zq_alloc_array(static_cast<uint32_t>(ids.size()));
    for (size_t k = 0; k < ids.size(); ++k) a->elems[k].val_uint64 = ids[k];
    zq_structured_data_t* sd = qopl_rmf::RMMakeSdImm(6, ZQ_UINT32, priority, ZQ_UINT32, action, ZQ_CHAR_PTR, source,
                                                     ZQ_UINT64_ARRAY, a, ZQ_CHAR_PTR, user, ZQ_CHAR_PTR, comments);
    if (a != cu_ptr_empty_array) std::free(a);
    return sd;
  }
  // Submits on the group; "" on success, else the error's text.
  std::string submit(zq_structured_data_t* in, bool rg = true, std::string* token = nullptr, ResBase* on = nullptr) {
    // sendRequest fills these by reference: on success the packet holds the token, on failure the
    // error is set. The input is used up by this helper, so a caller must build a new one for each
    // submission.
    char* packet = nullptr;
    int len = 0;
    cu_error_t* error = nullptr;
    char* mesg = nullptr;
    bool ok = (on != nullptr ? on : web)->sendRequest(in, packet, len, rg, error, mesg);
    if (in != nullptr) zq_free_value(ZQ_SD_PTR, zq_value_t{.ptr_sd = in});
    // Assigned with its length because the token is binary and contains zero bytes.
    if (token != nullptr && packet != nullptr) token->assign(packet, static_cast<size_t>(len));
    std::free(packet);
    std::free(mesg);
    return ok ? "" : messageOf(error);
  }
  // Renders each held request as "action source flag" in decimal, so a start from Operator without
  // flags reads "0 Operator 0". A null source becomes an empty text, and the copies are deleted on
  // the way.
  std::vector<std::string> held(ResBase* o = nullptr) {
    std::vector<std::string> out;
    for (request* r : (o ? o : web)->copyRequests()) {
      out.push_back(std::to_string(r->action) + " " + (r->source ? r->source : "") + " " + std::to_string(r->flag));
      delete r;
    }
    return out;
  }

  ModelWorld world;
  // Built from world.droma, so it has to follow world in the declaration order.
  PolicyFixture p{world.droma};
  std::vector<Node*> nodes;
  RG* web = nullptr;
};

// Copies own their texts, so copy.source has another address with the same content. The
// constructor's last argument decides whether a token and an empty user id are created or both
// stay null.
TEST(RequestRecord, CopiesAssignsAndCompares) {
  request full(REQUEST_MOVE, "Operator", true);
  ASSERT_NE(full.token, nullptr);
  EXPECT_STREQ(full.userID, "");
  request copy(full);
  EXPECT_NE(copy.source, full.source);
  EXPECT_STREQ(copy.source, "Operator");
  EXPECT_TRUE(copy == full);
  request bare(REQUEST_STOP);
  bare.userID = strdup("kept");
  // Assignment skips a null user id but not a null token.
  bare = request(REQUEST_START, "ExtSched", false);  // no user id there: bare keeps its own
  EXPECT_STREQ(bare.userID, "kept");
  EXPECT_STREQ(bare.source, "ExtSched");
  EXPECT_EQ(bare.token, nullptr);
  // Here the user id is empty and not null, so it counts as present and overwrites "kept".
  bare = full;
  ASSERT_NE(bare.token, nullptr);
  EXPECT_STREQ(bare.userID, "");
  EXPECT_FALSE(request(REQUEST_START, "Operator", false) == request(REQUEST_START, "ExtSched", false));
  // Two requests without a source are equal; one without and one with a source are not.
  EXPECT_TRUE(request(REQUEST_LOCK) == request(REQUEST_LOCK));
  EXPECT_FALSE(request(REQUEST_LOCK) == request(REQUEST_LOCK, "Operator", false));
}

// Each row breaks one condition and expects the text of that refusal. In the row with an unknown
// node the first id, 0x102, is valid and the second, 0x999, is reported in decimal as 2457.
TEST(SubmitRequest, ChecksInTheirOrder) {
  struct Case {
    const char* what;
    // May be empty; the loop tests it first, because calling an empty std::function throws.
    std::function<void(RequestWorld&)> setUp;
    // A function and not a value, since submit frees its input and the setup may have to run
    // before the input is built.
    std::function<zq_structured_data_t*(RequestWorld&)> input;
    const char* expected;  // the catalogued number of the refusal
  } cases[] = {
      {"no input", {}, [](RequestWorld&) { return nullptr; }, "2621-025"},
      {"priority 3", {}, [](RequestWorld&) { return RequestWorld::groupInput(3, REQUEST_START, "Operator"); }, "Priority"},
      {"action 9", {}, [](RequestWorld&) { return RequestWorld::groupInput(0, 9, "Operator"); }, "Action"},
      {"empty source", {}, [](RequestWorld&) { return RequestWorld::groupInput(0, REQUEST_START, ""); }, "Source"},
      {"a text where the action belongs", {},
       [](RequestWorld&) { return qopl_rmf::RMMakeSdImm(3, ZQ_UINT32, 0, ZQ_CHAR_PTR, "2", ZQ_CHAR_PTR, "Operator"); },
       "\"Action\""},
      {"two elements only", {}, [](RequestWorld&) { return qopl_rmf::RMMakeSdImm(2, ZQ_UINT32, 0, ZQ_UINT32, 0); },
       "\"Source\""},
      {"a cancel without a request", {}, [](RequestWorld&) { return RequestWorld::groupInput(0, REQUEST_CANCEL, "Operator"); },
       "2621-027"},
      {"a move while another moves", [](RequestWorld& w) { ASSERT_TRUE(w.world.droma.setMoveInProgress(w.nodes[0])); },
       [](RequestWorld&) { return RequestWorld::groupInput(0, REQUEST_MOVE, "Operator"); }, "2621-029"},
      {"a move of an offline group", [](RequestWorld& w) { w.web->setRGState(RMC_OPSTATE_PENDING_OFFLINE); },
       [](RequestWorld&) { return RequestWorld::groupInput(0, REQUEST_MOVE, "Operator"); }, "2621-063"},
      {"a move of a nested group",
       [](RequestWorld& w) {
         RG* outer = w.p.group("outer", 2, 0, COLLOCATED);
         // Being a member of another group is enough for the refusal, although web itself is still
         // online and collocated.
         PolicyFixture::nest(w.web, outer);
       },
       [](RequestWorld&) { return RequestWorld::groupInput(0, REQUEST_MOVE, "Operator"); }, "2621-066"},
      {"a move of a group with a fixed member",
       [](RequestWorld& w) {
         w.p.resource("float", 11, w.web, &w.p.app);
         // The last argument makes this member fixed; one such member beside a floating one
         // already rules out the move.
         w.p.resource("fixed", 12, w.web, &w.p.app, true);
       },
       [](RequestWorld&) { return RequestWorld::groupInput(0, REQUEST_MOVE, "Operator"); }, "2621-067"},
      {"a move without nodes of a non-collocated group",
       [](RequestWorld& w) {
         // submit works on web, so the pointer is moved to the new group. It is set online as
         // well, or the refusal for an offline group could come first.
         w.web = w.p.group("spread", 3, 0, NO_LOCATION);
         w.web->setRGState(RMC_OPSTATE_ONLINE);
       },
       [](RequestWorld&) { return RequestWorld::groupInput(0, REQUEST_MOVE, "Operator"); }, "2621-064"},
      {"a move to an unknown node", {},
       [](RequestWorld&) { return RequestWorld::groupInput(0, REQUEST_MOVE, "Operator", {0x102, 0x999}); },
       "2621-059 Node ID 2457"},
      {"a move to a node outside the allowed nodes",
       [](RequestWorld& w) { w.p.node(4); /* not among the group's allowed nodes */
                             // Node 0x104 stays known to the daemon and so passes the check for
                             // unknown nodes; only its membership in the allowed nodes is taken
                             // away.
                             w.p.allNodes()->removeMbr(w.world.droma.findNodeByID(0x104)); },
       [](RequestWorld&) { return RequestWorld::groupInput(0, REQUEST_MOVE, "Operator", {0x104}); }, "2621-062"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new world for each row keeps the state of one setup, such as a move in progress, from
    // deciding the next case.
    RequestWorld w;
    LoopbackGroup group(w.world.droma);
    if (c.setUp) c.setUp(w);
    std::string answer = w.submit(c.input(w));
    EXPECT_NE(answer.find(c.expected), std::string::npos) << answer;
    // A refused submission leaves no trace, neither on the object nor in the group.
    EXPECT_TRUE(w.held().empty());
    EXPECT_TRUE(group.ended().empty());  // nothing was sent
  }
}

TEST(SubmitRequest, TheMasterHoldsItThroughTheGroupInCanonicalForm) {
  // The installed version enables the user fields on the wire, which the decoding below relies on
  // with its true argument.
  ActiveVersion v(DROMA_INSTALL_VN);
  RequestWorld w;
  LoopbackGroup group(w.world.droma);
  std::string token;
  EXPECT_EQ(w.submit(RequestWorld::groupInput(1, REQUEST_START, "operator"), true, &token), "");
  EXPECT_EQ(w.submit(RequestWorld::groupInput(0, REQUEST_LOCK, "batch")), "");
  // The spelling of a known source is normalized ("operator" becomes "Operator"), and one that is
  // not known, "batch", is held as UNKNOWN.
  EXPECT_EQ(w.held(), (std::vector<std::string>{"0 Operator 0", "4 UNKNOWN 0"}));
  ASSERT_EQ(token.size(), 16u);
  token_t t;
  // Copied out and not cast, as the characters of a string need not be aligned for a token_t.
  std::memcpy(&t, token.data(), sizeof t);
  EXPECT_EQ(t.nodeID, 0x101u);
  // What went to the group: one SENDREQ each, source canonical, the user fields from 1.2.0.4.
  ASSERT_TRUE(group.awaitEnded(2));
  ASSERT_EQ(group.ended().size(), 2u);
  SendReqPayload sent;
  ASSERT_TRUE(decodeSendReq(group.ended()[0].payload.data(), group.ended()[0].payload.size(), true, &sent));
  // The normalized spelling is already in the message, so all daemons hold the same text. That
  // matters because later requests are matched to held ones by an exact comparison of the source.
  EXPECT_EQ(sent.source, "Operator");
  EXPECT_EQ(sent.userID, "root");
  // A move names its nodes and is the move in progress; its cancel ends it.
  EXPECT_EQ(w.submit(RequestWorld::groupInput(0, REQUEST_MOVE, "ExtSched", {0x102, 0x103})), "");
  EXPECT_EQ(w.world.droma.getMoveInProgress(), w.web);
  // "extsched" is normalized too and so finds the move submitted as "ExtSched". The cancel is not
  // held itself: the list is back to the two earlier requests.
  EXPECT_EQ(w.submit(RequestWorld::groupInput(0, REQUEST_MOVE_CANCEL, "extsched")), "");
  EXPECT_EQ(w.world.droma.getMoveInProgress(), nullptr);
  EXPECT_EQ(w.held(), (std::vector<std::string>{"0 Operator 0", "4 UNKNOWN 0"}));
}

TEST(SubmitRequest, TheSenderGivesUpAfterTheGroupsTimeLimit) {
  // Replaces real time before the world and the sender exist, so the sender's wait runs on this
  // clock.
  zq::testing::ScopedManualClock clock;
  RequestWorld w;
  LoopbackGroup group(w.world.droma);
  // With the group on hold the message never ends by itself, and the sender has to run into its
  // limit.
  group.hold(true);
  // submit blocks until the group answers, so it runs on its own thread while this one moves the
  // clock.
  auto answer = std::async(std::launch::async, [&] { return w.submit(RequestWorld::groupInput(0, REQUEST_START, "Operator")); });
  // The clock may be moved only when the sender is already waiting; an earlier advance would be
  // over before its wait began.
  clock.clock().awaitWaiters(1);
  clock.advance(std::chrono::seconds(179));
  // After 179 seconds the sender must still be waiting; the two further seconds bring it to 181,
  // past the limit. The 50 milliseconds here are real time.
  EXPECT_EQ(answer.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
  clock.advance(std::chrono::seconds(2));
  std::string text = answer.get();
  EXPECT_NE(text.find("2621-018"), std::string::npos) << text;
  EXPECT_NE(text.find("DROMA::sendMsg"), std::string::npos) << text;
  EXPECT_NE(text.find(std::to_string(ETIMEDOUT)), std::string::npos) << text;
  // A late application wakes nobody and is held all the same.
  group.hold(false);
  // The sender's failure does not withdraw the message. Once released it is applied, so a
  // timed-out submission can still take effect.
  ASSERT_TRUE(group.awaitEnded(1));
  EXPECT_EQ(w.held(), (std::vector<std::string>{"0 Operator 0"}));
}

// A received request applied to the held ones; on the master the copies for the engine.
TEST(ModifyRequest, HeldRequestsAndTheEngineChanges) {
  struct Held {
    uint32_t action;
    const char* source;
  };
  // The large flags in the changes tell what happened to a request: 2147483648 (0x80000000) for
  // one that was added, 3221225472 (0xC0000000) for a start replaced by a stop, 3758096384
  // (0xE0000000) for one that was cancelled. For the stop that replaces a start, the engine's
  // change names the start with action 0 and not the stop.
  struct Case {
    const char* what;
    std::vector<Held> before;
    uint32_t action;
    const char* source;
    bool master;
    std::vector<std::string> after;    // action source flag
    std::vector<std::string> changes;  // action source flag, for the engine
  } cases[] = {
      {"added", {}, REQUEST_START, "Operator", true, {"0 Operator 0"}, {"0 Operator 2147483648"}},
      {"a stop replaces a start", {{REQUEST_START, "Operator"}}, REQUEST_STOP, "Operator", true, {"1 Operator 0"},
       {"0 Operator 3221225472"}},
      {"a cancel removes its source's start only",
       {{REQUEST_START, "Operator"}, {REQUEST_START, "ExtSched"}}, REQUEST_CANCEL, "Operator", true,
       {"0 ExtSched 0"}, {"0 Operator 3758096384"}},
      {"a second lock is a duplicate", {{REQUEST_LOCK, "Operator"}}, REQUEST_LOCK, "Operator", true, {"4 Operator 0"}, {}},
      {"a lock beside a start", {{REQUEST_START, "Operator"}}, REQUEST_LOCK, "Operator", true,
       {"0 Operator 0", "4 Operator 0"}, {"4 Operator 2147483648"}},
      {"the removal of a move", {{REQUEST_MOVE, "Automation"}, {REQUEST_MOVE, "Operator"}}, kSendReqRemove, "Automation",
       true, {"2 Operator 0"}, {}},
      {"scheduled, on the master", {}, REQUEST_START | kSendReqScheduled, "Operator", true, {}, {}},
      {"scheduled, elsewhere", {}, REQUEST_START | kSendReqScheduled, "Operator", false, {"0 Operator 0"}, {}},
      {"sources compare exactly", {{REQUEST_START, "Operator"}}, REQUEST_CANCEL, "OPERATOR", true, {"0 Operator 0"}, {}},
      {"an unknown action", {}, 9, "Operator", true, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RequestWorld w;
    // The role is set in the group state here and in the admission state below; both have to agree
    // for the row's daemon to be consistent.
    w.world.droma.setGroupStateForTest(true, c.master, 1);
    DROMA::AdmissionStateForTest a;
    a.master = c.master;
    w.world.droma.setAdmissionForTest(a);
    auto apply = [&](uint32_t action, const char* source) { applyTo(w.web, action, source); };
    // The earlier requests go in before the queue is enabled, so the queue shows only the change
    // made by the action under test.
    for (const Held& h : c.before) apply(h.action, h.source);
    w.world.queue.enableForTest();
    apply(c.action, c.source);
    EXPECT_EQ(w.held(), c.after);
    std::vector<std::string> changes;
    for (const ZOLMQ::QueuedForTest& q : w.world.queue.drainForTest()) {
      ASSERT_EQ(q.reason, MODIFY_REQUEST);
      EXPECT_EQ(w.web->getModified(), 0x40);
      // The queue entry carries the list as a plain parameter, and whoever takes the entry owns
      // both the list and its requests, hence the two deletes.
      auto* list = reinterpret_cast<std::list<request*>*>(q.parm);
      for (request* r : *list) {
        changes.push_back(std::to_string(r->action) + " " + r->source + " " + std::to_string(r->flag));
        delete r;
      }
      delete list;
    }
    EXPECT_EQ(changes, c.changes);
  }
}

// A master whose engine has not started (a new master) keeps the engine's changes on the object,
// in their order, for the object's translation; a daemon that is not the master keeps none.
TEST(ModifyRequest, AMasterWithoutItsEngineKeepsTheChangesForTheTranslation) {
  // The queue is never enabled here, which stands for an engine that has not started. Start, move
  // and cancel give three changes for the master, in order of arrival, although only the move is
  // still held.
  for (bool master : {true, false}) {
    SCOPED_TRACE(master ? "master" : "elsewhere");
    RequestWorld w;
    DROMA::AdmissionStateForTest a;
    a.master = master;
    w.world.droma.setAdmissionForTest(a);
    applyTo(w.web, REQUEST_START, "Operator");
    applyTo(w.web, REQUEST_MOVE, "Operator");
    applyTo(w.web, REQUEST_CANCEL, "Operator");
    std::vector<std::string> kept;
    // These are the object's own entries and not copies, so unlike those from copyRequests they
    // are not deleted here.
    for (request* r : *w.web->getNewRequest()) {
      kept.push_back(std::to_string(r->action) + " " + r->source + " " + std::to_string(r->flag));
    }
    const std::vector<std::string> engine = {"0 Operator 2147483648", "2 Operator 2147483648", "0 Operator 3758096384"};
    EXPECT_EQ(kept, master ? engine : std::vector<std::string>());
    EXPECT_TRUE(w.world.queue.drainForTest().empty());
  }
}

TEST(ModifyRequest, APayloadThatRunsPastItsEndChangesNothing) {
  RequestWorld w;
  SendReqPayload p;
  p.handle = *w.web->getRsrcHndl();
  p.action = REQUEST_MOVE;
  p.source = "Operator";
  p.nodeIds = {0x101, 0x102};
  int len = 0;
  char* data = encodeSendReq(p, false, &len);
  // The cuts range from no bytes at all to one byte short of the end, and each must be refused as
  // a whole. The same buffer is then applied at full length, which shows that the length was the
  // only reason.
  for (int cut : {0, 20, 51, len - 1}) w.web->modifyRequest(data, cut, true);
  EXPECT_TRUE(w.held().empty());
  w.web->modifyRequest(data, len, true);
  std::free(data);
  std::list<request*> held = w.web->copyRequests();
  ASSERT_EQ(held.size(), 1u);
  EXPECT_EQ(held.front()->nodes.size(), 2u);
  // The ids are kept beside the nodes they were resolved to, so both count 2.
  EXPECT_EQ(held.front()->nodeIDs->count, 2u);
  for (request* r : held) delete r;
}

TEST(ListRequest, TextLinesAndTheStructuredForm) {
  for (bool user : {false, true}) {
    SCOPED_TRACE(user);
    // The two versions lie on either side of the one that brought the user fields; the format of
    // the payload and of the listing both depend on it.
    ActiveVersion v(user ? DROMA_1_2_0_4 : DROMA_1_2_0_0);
    RequestWorld w;
    // applyTo cannot set a priority, a token, node ids or user fields, so the payload is built
    // here. The user flag passed to the encoder has to match the active version.
    auto apply = [&](uint32_t action, std::vector<uint64_t> ids) {
      SendReqPayload p;
      p.handle = *w.web->getRsrcHndl();
      p.priority = 1;
      p.action = action;
      p.token = {0x101, {0x5f, 7}};
      p.source = "Operator";
      p.nodeIds = std::move(ids);
      p.userID = "root";
      p.comments = "go";
      int len = 0;
      char* data = encodeSendReq(p, user, &len);
      w.web->modifyRequest(data, len, true);
      std::free(data);
    };
    apply(REQUEST_START, {});
    apply(REQUEST_MOVE, {0x102, 0x103});
    char* text = nullptr;
    int total = 0;
    // The fourth argument of a group's listing is the same resource group flag as elsewhere; the
    // third chooses the form, 1 for text and 0 for structured values.
    int written = w.web->listRequest(text, total, 1, true);
    // The token is printed byte by byte as it lies in memory, low byte first: 0x101 in eight bytes
    // gives 0101000000000000, and 0x5f in four gives 5f000000.
    std::string token = "0101000000000000" "5f000000" "07000000";
    std::string tail = user ? "::UserID::root::Comments::go\n" : "\n";
    // Node ids are listed in hexadecimal without a prefix, and a group's request without nodes
    // still shows an empty pair of braces.
    std::string expected = "priority::1::action::0::source::Operator::nodes::{}::flag::00000000::token::" + token + tail +
                           "priority::1::action::2::source::Operator::nodes::{102,103}::flag::00000000::token::" + token +
                           tail;
    EXPECT_EQ(std::string(text), expected);
    EXPECT_EQ(written, static_cast<int>(expected.size()));
    EXPECT_EQ(total, written + 1);  // exactly the text and its NUL
    std::free(text);
    // A managed resource's line has no nodes piece.
    Resource* r = w.p.resource("db", 20, w.web);
    applyTo(r, REQUEST_START, "ExtSched", false);
    r->listRequest(text, total, 1, false);
    // Searching backwards from position 0 matches only at the start, so this compares the
    // beginning of the line and leaves the token's value open.
    EXPECT_EQ(std::string(text).rfind("priority::0::action::0::source::ExtSched::flag::00000000::token::", 0), 0u) << text;
    std::free(text);
    // The structured form: one value per request, the token left out, in one buffer.
    char* packet = nullptr;
    // In this form the returned size equals the total, while the text form returns one less,
    // without its NUL.
    int size = w.web->listRequest(packet, total, 0, true);
    ASSERT_NE(packet, nullptr);
    EXPECT_EQ(size, total);
    auto* array = reinterpret_cast<zq_array_t*>(packet);
    ASSERT_EQ(array->count, 2u);
    const zq_structured_data_t* move = array->elems[1].ptr_sd;
    // Five values are priority, action, source, node ids and flag; the user id and the comments
    // make it seven.
    ASSERT_EQ(move->count, user ? 7u : 5u);
    EXPECT_EQ(move->elems[1].value.val_uint32, REQUEST_MOVE);
    EXPECT_STREQ(move->elems[2].value.ptr_char, "Operator");
    ASSERT_EQ(move->elems[3].data_type, ZQ_UINT64_ARRAY);
    EXPECT_EQ(move->elems[3].value.ptr_array->elems[1].val_uint64, 0x103u);
    // The value and its texts are checked to lie between the start and the end of the packet,
    // since one free of the packet has to release all of them.
    for (const char* at : {reinterpret_cast<const char*>(move), static_cast<const char*>(move->elems[2].value.ptr_char)}) {
      EXPECT_GE(at, packet);
      EXPECT_LT(at, packet + total);  // the copies lie inside the buffer
    }
    if (user) { EXPECT_STREQ(move->elems[6].value.ptr_char, "go"); }
    std::free(packet);
    // For a form it does not know the call returns 0. The pointer still holds the freed address
    // when it goes in, so the null below shows that the call reset it.
    EXPECT_EQ(w.web->listRequest(packet, total, 2, true), 0);
    EXPECT_EQ(packet, nullptr);
  }
}

TEST(FlagResourceRequest, FlagsFollowTheNoticeAndAChosenRequestGoesToTheGroup) {
  RequestWorld w;
  LoopbackGroup group(w.world.droma);
  auto apply = [&](uint32_t action, const char* source) { applyTo(w.web, action, source); };
  apply(REQUEST_START, "Operator");
  apply(REQUEST_LOCK, "ExtSched");
  // Sends one notice as the engine does. flagResourceRequest takes the requests over and empties
  // the list, so nothing is deleted here.
  auto notice = [&](uint32_t action, const char* source, uint32_t flag) {
    auto* r = new request(action, source, false);
    r->flag = flag;
    std::list<request*> list{r};
    w.web->flagResourceRequest(&list);
    EXPECT_TRUE(list.empty());
  };
  notice(REQUEST_START, "Operator", 1);
  // The notice is matched by action and source, and only the matching request gets the flag.
  EXPECT_EQ(w.held(), (std::vector<std::string>{"0 Operator 1", "4 ExtSched 0"}));
  notice(REQUEST_LOCK, "ExtSched", 1);  // a flag-1 notice of another source clears the others
  EXPECT_EQ(w.held(), (std::vector<std::string>{"0 Operator 0", "4 ExtSched 1"}));
  // Flag 4: the request is ended by the group (the removal of a move: nothing else goes).
  apply(REQUEST_MOVE, "Automation");
  // Set by hand so that the notice has a move to clear.
  ASSERT_TRUE(w.world.droma.setMoveInProgress(w.web));
  notice(REQUEST_MOVE, "Automation", 4);
  EXPECT_EQ(w.world.droma.getMoveInProgress(), nullptr);
  EXPECT_EQ(w.held(), (std::vector<std::string>{"0 Operator 0", "4 ExtSched 1"}));
  // Flag 2: sent with the notice's action (a cancel of the start).
  notice(REQUEST_CANCEL, "Operator", 2);
  // The notice carries the cancel and not the held start. It travels through the group and removes
  // the start when it is applied, leaving the lock with its flag.
  EXPECT_EQ(w.held(), (std::vector<std::string>{"4 ExtSched 1"}));
  ASSERT_TRUE(group.awaitEnded(2));
  // Only the flag 4 and flag 2 notices sent a message, one each; the two with flag 1 changed the
  // flags on this daemon alone.
  ASSERT_EQ(group.ended().size(), 2u);
  // An object the daemon does not hold changes nothing.
  ResBase stray;
  auto* r = new request(REQUEST_START, "Operator", false);
  // Flag 4 sent a message for web above, so the unchanged count of 2 shows that the stray object
  // was turned away.
  r->flag = 4;
  std::list<request*> list{r};
  stray.flagResourceRequest(&list);
  EXPECT_EQ(group.ended().size(), 2u);
}

}  // namespace
