// What the automation rules do with resources besides variables: configuration events fanned
// out to subscribed agent proxies, messages to subscribers once per user, operations on the
// winning request with their notifications, and history lines.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/agent/qel_agent_proxy.h"
#include "engine/agent/qel_resource_instance.h"
#include "engine/core/qel_structure.h"
#include "engine/model/qel_resource_events.h"
#include "engine/model/qel_resource_message.h"
#include "engine/model/qel_variable_history_map.h"
#include "engine/model/tests/model_test_support.h"

namespace {

using model_test::kBase;
using model_test::kDate;
using model_test::SimulatedEngine;
using Proxy = QelAgentProxy;
using Request = QelAgent::Request;

// "text" / number cells of a row part, in order, as "col=value" words.
std::string cells(const std::vector<Proxy::Cell>& cs) {
  std::string out;
  for (const Proxy::Cell& c : cs) {
    char col[16];
    // Column numbers are printed in upper-case hex without a prefix, while numeric cell values
    // come out in decimal. Column 0x16040 holding 0x10001 therefore reads "16040=65537".
    std::snprintf(col, sizeof col, "%X=", c.uColumn);
    out += (out.empty() ? "" : " ") + std::string(col) + (c.fText ? c.strText : std::to_string(c.uNumber));
  }
  return out;
}
std::string blocks(const Proxy::Row& row) {
  std::string out;
  // Each block keeps its braces even with no cells in it, so an expected string ending in "{}"
  // means a trailing empty block. The row's own cells are not included; use cells(row.cells) for
  // those.
  for (const auto& b : row.blocks) out += "{" + cells(b) + "}";
  return out;
}

class AutomationTest : public ::testing::Test {
 protected:
  ~AutomationTest() override {
    // The structure holds a plain pointer to the context. A test that sets one uses a local of its
    // body, which is already destroyed here, so the pointer is dropped before the structure is
    // torn down.
    structure->setCurrentContext(nullptr);
    structure.reset();
  }
  QelResource* make(const char* id) {
    auto* r = new QelResourceInstance(static_cast<QelConfig::Source*>(nullptr));
    // EXPECT rather than ASSERT, because a fatal assertion returns without a value and so compiles
    // only in a void function. A failed add is reported, but the test carries on with the pointer.
    EXPECT_EQ(structure->addResource(r, id), 1);
    return r;
  }
  Proxy* proxy(const char* id) {
    auto* p = new Proxy(nullptr);
    EXPECT_EQ(structure->addResource(p, id), 1);
    return p;
  }
  void subscribe(QelResource* subscriber, const char* relId, QelResource* to) {
    // A subscription is an ordinary relationship from the subscriber to the observed resource.
    // Everything else is packed into its id: "SubscribeEvent/user/mask" for events,
    // "Subscribe/user/class" for messages. A failure here leaves only this helper, not the calling
    // test.
    ASSERT_EQ(subscriber->addRelationship(relId, to->getId().getHandle(), to), 1);
  }
  static void clear(Proxy* p) {
    // The proxy's tables move into these locals and are freed on return. Afterwards the table
    // getters give nullptr until something new is written, which is why tests check for null
    // before reading rows.
    std::unique_ptr<Proxy::Table> a, b, c;
    p->takeTables(a, b, c);
  }
  // The result is a temporary when used as id("x").getHandle(); it lasts to the end of the full
  // expression, long enough for the call that receives the handle. Keep a named QelImmStr when the
  // handle is needed for longer.
  QelImmStr id(const char* t) { return QelImmStr(t, structure->dictionary()); }
  QelResource::Message* message(const char* msgId, std::vector<const char*> classes) {
    auto* m = new QelResource::Message(id(msgId).getHandle(), id("text").getHandle());
    for (const char* c : classes) m->addClass(c);
    // The classes are added first, so the message is complete when it becomes findable by its id.
    structure->addOrReplaceMessage(m);
    return m;
  }
  Request* place(QelResource* r, const char* type, unsigned modifiers, unsigned timeoutTime = 0,
                 unsigned expirationTime = 0) {
    // A time of 0 means "none" and zeroes the matching date word as well. Midnight itself
    // therefore cannot be asked for through this helper.
    Request* q = r->createRequest(type, "ops", 1, 10, modifiers, timeoutTime ? kDate : 0, timeoutTime,
                                  expirationTime ? kDate : 0, expirationTime);
    r->addRequest(q);
    // Adding a request only queues the election. Running it here lets callers test isWinningOn as
    // soon as place returns.
    structure->evaluateVotes();
    return q;
  }

  // Declaration order matters: the simulated clock and trace sink are installed before the
  // structure is built, and are removed after it is gone.
  SimulatedEngine engine;
  QelPart::Structure part;
  QelPart::Request request;
  std::unique_ptr<QelStructure> structure = std::make_unique<QelStructure>();
};

TEST_F(AutomationTest, EventsFanOutOncePerSubscriber) {
  structure->setClusterName("cl");
  QelResource* globals = make("QelGlobals");
  QelResource* a = make("A");
  Proxy* p = proxy("P");
  Proxy* other = proxy("Other");
  QelResource* plain = make("Plain");
  // The last part of the id is a bit mask of event families, with 1 for configuration. So 1 and 3
  // (1 + 2) receive the events below, while 2 does not.
  subscribe(p, "SubscribeEvent/ops/1", globals);
  subscribe(p, "SubscribeEvent/dev/3", a);
  subscribe(other, "SubscribeEvent/x/2", a);      // no configuration family bit
  subscribe(other, "SubscribeEvent/y/many", a);   // not a number: mask 0
  subscribe(plain, "SubscribeEvent/z/1", a);      // not an agent proxy
  // Subscribing adds relationships, which are configuration changes too and may already have
  // produced rows. Both proxies start empty from here.
  clear(p);
  clear(other);

  // Created resource: only the global subscription matches.
  QelResource* b = make("B");
  // No table exists until a first row is written, hence the null check before the row count.
  ASSERT_NE(p->getEventsTable(), nullptr);
  ASSERT_EQ(p->getEventsTable()->rows().size(), 1u);
  const Proxy::Row& created = p->getEventsTable()->rows()[0];
  EXPECT_EQ(cells(created.cells), "16010=1 16020=1");
  // The values are decimal forms of hex keys: 65537 is 0x10001, and the later 65553 to 65557 are
  // 0x10011 to 0x10015. In the first block, 16060 is 1 for something added and 2 for something
  // removed.
  EXPECT_EQ(blocks(created), "{16040=65537 16060=1}{16040=1 16071=B}{}");
  EXPECT_EQ(blocks(p->getEventSubscriptionsTable()->rows()[0]), "{16081=ops}");
  clear(p);

  // A relationship on A: global and own subscriptions, one event, both subscriber names.
  ASSERT_EQ(a->addRelationship("DependsOn", b->getId().getHandle(), b), 1);
  // Two subscriptions match, "ops" on QelGlobals and "dev" on A, yet the proxy gets a single event
  // row. The names share one subscription row as two blocks, the global one first.
  ASSERT_EQ(p->getEventsTable()->rows().size(), 1u);
  EXPECT_EQ(blocks(p->getEventsTable()->rows()[0]),
            "{16040=65537 16060=1}{16040=65553 16071=DependsOn}{16040=65554 16071=B}{16040=65555 16071=cl}"
            "{16040=65556 16071=A}{16040=65557 16071=cl}");
  ASSERT_EQ(p->getEventSubscriptionsTable()->rows().size(), 1u);
  EXPECT_EQ(blocks(p->getEventSubscriptionsTable()->rows()[0]), "{16081=ops}{16081=dev}");
  // Neither mask of this proxy contains bit 1 (2 & 1 is 0, and "many" counts as 0), so not even an
  // empty table was created.
  EXPECT_EQ(other->getEventsTable(), nullptr);
  clear(p);

  // A request added and removed, with its variables as parameters.
  Request* q = a->createRequest("desiredStatus", "ops", 1, 10, 0, 0, 0, 0, 0);
  // Set before addRequest, since the event written at that moment lists the variables the request
  // has by then.
  q->setRequestVariable("why", 3, "asked");
  a->addRequest(q);
  ASSERT_EQ(p->getEventsTable()->rows().size(), 1u);
  const std::string req = blocks(p->getEventsTable()->rows()[0]);
  // Only the blocks before 65572 (0x10024) are compared exactly. The variable's block, 65575
  // (0x10027), is searched for separately, so the blocks between are left open.
  EXPECT_EQ(req.substr(0, req.find("{16040=65572")),
            "{16040=65537 16060=1}{16040=65569 16071=desiredStatus}{16040=65570 16071=ops}{16040=65571 16071=A}");
  EXPECT_NE(req.find("{16040=65575 16051=why 16060=3 16071=asked}"), std::string::npos) << req;
  q->getFactory()->deleteRequest(q);
  // The table was not cleared after the add, so the removal is appended as the second row.
  ASSERT_EQ(p->getEventsTable()->rows().size(), 2u);
  EXPECT_EQ(p->getEventsTable()->rows()[1].blocks[0][1].uNumber, 2u);  // removed
  clear(p);

  // Events of "QelGlobals" itself are looked up once.
  globals->setVarInt("x", 1);
  ASSERT_EQ(globals->addRelationship("Watches", b->getId().getHandle(), b), 1);
  ASSERT_EQ(p->getEventsTable()->rows().size(), 1u);
  // Here the resource and the global lookup point are the same object. A second lookup would list
  // "ops" twice.
  EXPECT_EQ(blocks(p->getEventSubscriptionsTable()->rows()[0]), "{16081=ops}");
  clear(p);

  // Nothing while an image is restored (creation) or while events are suppressed.
  structure->setDoingRestore(true);
  make("C");
  structure->setDoingRestore(false);
  EXPECT_EQ(p->getEventsTable(), nullptr);
  // Suppression stays on until the matching unsuppress call, so the two must enclose the deletion.
  // The pointer b is invalid after it.
  structure->suppressRelationshipEvents();
  b->getResourceFactory()->deleteResource(b);
  EXPECT_EQ(p->getEventsTable(), nullptr);
  structure->unsuppressRelationshipEvents();
  a->getResourceFactory()->deleteResource(a);  // the deletion event reaches the subscribers of A
  ASSERT_NE(p->getEventsTable(), nullptr);
  // The same layout as for the creation of B, with 16060 now 2. Only the first row is checked.
  EXPECT_EQ(blocks(p->getEventsTable()->rows()[0]), "{16040=65537 16060=2}{16040=1 16071=A}{}");
}

TEST_F(AutomationTest, MessagesOncePerUserAndProxy) {
  QelResource* r = make("R");
  Proxy* p1 = proxy("P1");
  Proxy* p2 = proxy("P2");
  QelResource* plain = make("Plain");
  // Both of alice's subscriptions on this proxy match the message sent below, through "warn" and
  // through "info". They must still give one row, because rows are per user and not per matching
  // class.
  subscribe(p1, "Subscribe/alice/warn", r);
  subscribe(p1, "Subscribe/alice/info", r);
  subscribe(p1, "Subscribe/bob/warn", r);
  subscribe(p2, "Subscribe/alice/debug", r);
  subscribe(plain, "Subscribe/carol/warn", r);
  QelResource::Message* m = message("MSG1", {"warn", "info", "warn"});
  EXPECT_EQ(m->getNumberOfClasses(), 2u);
  // The subscription ids contain "warn" only as part of longer strings, which are separate
  // dictionary entries and add nothing to this count.
  EXPECT_EQ(QelImmStr::getUsage(structure->locateHandle("warn")), 1u);  // one usage for one entry
  EXPECT_EQ(m->hasClass("info"), 1);
  EXPECT_EQ(m->hasClass("never-interned"), 0);
  // Asking for an unknown class must look the text up without interning it, or each query would
  // grow the dictionary.
  EXPECT_EQ(structure->locateHandle("never-interned"), nullptr);

  // Keeps the substitution strings alive during the send; they arrive in order as the A061 cells.
  std::vector<QelImmStr> strings{id("one"), id("two")};
  r->sendMessage(m, r->getId().getHandle(), strings);
  ASSERT_NE(p1->getMessageTable(), nullptr);
  ASSERT_EQ(p1->getMessageTable()->rows().size(), 2u);  // alice once, bob once
  EXPECT_EQ(cells(p1->getMessageTable()->rows()[0].cells), "A011=alice A021=MSG1 A031=text");
  EXPECT_EQ(blocks(p1->getMessageTable()->rows()[0]), "{A041=R A061=one A061=two}");
  EXPECT_EQ(cells(p1->getMessageTable()->rows()[1].cells), "A011=bob A021=MSG1 A031=text");
  // "debug" is not among warn and info. Carol's class does match, but her subscriber is a plain
  // resource with no message table to write to.
  EXPECT_EQ(p2->getMessageTable(), nullptr);  // its class is not the message's

  // No classes: nobody; no subscriptions: nothing.
  QelResource::Message* none = message("MSG2", {});
  clear(p1);
  r->sendMessage(none, r->getId().getHandle(), strings);
  // This direct call bypasses subscriptions and adds a row even with null arguments. As the table
  // was cleared before the classless send, the count of 1 also shows that the earlier send wrote
  // nothing.
  p1->sendMessage(nullptr, m, nullptr, {});
  EXPECT_EQ(p1->getMessageTable()->rows().size(), 1u);
  make("Lonely")->sendMessage(m, nullptr, {});
  EXPECT_EQ(structure->locateMessage("MSG2"), none);
  // Deleting a message takes it out of the structure's index, so no separate removal call is
  // needed.
  delete none;
  EXPECT_EQ(structure->locateMessage("MSG2"), nullptr);
}

TEST_F(AutomationTest, WinningRequestRemoveSatisfyLockUnlock) {
  QelResource* r = make("R");
  Request* q = place(r, "desiredStatus", Request::modNotifyDromaAdd);
  ASSERT_TRUE(q->isWinningOn(r));
  EXPECT_EQ(r->satisfyWinningRequest("otherType"), 0);
  // Read after the add, which this request's modifier asks to have notified, so that only the
  // satisfaction can change the count.
  const unsigned notifications = Request::getNumberOfDromaNotifications();
  EXPECT_EQ(r->satisfyWinningRequest("desiredStatus"), 1);
  EXPECT_TRUE(q->getStatus() & Request::stsSatisfied);
  // Satisfying sets the status bit at once but leaves the follow-up to a queued status evaluation.
  EXPECT_TRUE(structure->isPendingStatusEvaluation(q));
  EXPECT_EQ(Request::getNumberOfDromaNotifications(), notifications);  // a satisfaction tells nothing

  // Locks while a vote wins: no text; twice locked needs two unlocks.
  r->lockWinningRequest("desiredStatus");
  r->lockWinningRequest("desiredStatus");
  EXPECT_EQ(r->getVarInt("request/desiredStatus/lock"), 2u);
  EXPECT_EQ(r->getVarStr("request/desiredStatus/lock"), nullptr);
  EXPECT_TRUE(r->locateVariable(structure->locateHandle("request/desiredStatus/lock"))->isPersistent());
  EXPECT_EQ(r->unlockWinningRequest("desiredStatus"), 1);
  EXPECT_EQ(r->unlockWinningRequest("desiredStatus"), 1);
  EXPECT_EQ(r->getVarInt("request/desiredStatus/lock"), 0u);
  EXPECT_EQ(r->unlockWinningRequest("desiredStatus"), 0);

  // A winner that belongs to another resource is left alone.
  QelResource* p = make("P");
  // Puts R's request up for election on P as well. It can then win on P while still belonging to
  // R, which is the case the next calls must refuse.
  Request::Vote* v = q->getVote(q->getOrderId());
  p->addVote(v);
  structure->evaluateVotes();
  ASSERT_TRUE(q->isWinningOn(p));
  EXPECT_EQ(p->removeWinningRequest("desiredStatus"), 0);
  EXPECT_EQ(p->satisfyWinningRequest("desiredStatus"), 0);
  // This deletes the request, so q and v must not be used from here on.
  EXPECT_EQ(r->removeWinningRequest("desiredStatus"), 1);
  EXPECT_EQ(r->getNumberOfRequests(), 0u);
  EXPECT_EQ(r->removeWinningRequest("desiredStatus"), 0);

  // Without a winner the first lock gets "Default"; the last unlock queues an election.
  r->lockWinningRequest("desiredStatus");
  r->lockWinningRequest("desiredStatus");
  // The "Default" text is set only when the first lock finds no winner. It survives the inner
  // unlock and disappears with the last one.
  EXPECT_STREQ(r->getVarStr("request/desiredStatus/lock"), "Default");
  EXPECT_EQ(r->unlockWinningRequest("desiredStatus"), 1);
  EXPECT_STREQ(r->getVarStr("request/desiredStatus/lock"), "Default");
  EXPECT_EQ(r->unlockWinningRequest("desiredStatus"), 1);
  EXPECT_EQ(r->getVarStr("request/desiredStatus/lock"), nullptr);
  EXPECT_TRUE(structure->isPendingEvaluation(structure->locateHandle("desiredStatus"),
                                             Request::Vote::Evaluation::REQUEST_LEVEL, r));
  // Drains the election just queued, so the next part starts with nothing pending.
  structure->evaluateVotes();

  // The last unlock of a winning lock request deletes it.
  Request* held = place(r, "desiredStatus", 0);
  // A lock request built on the held request's order. It takes over as winner, so the final unlock
  // deletes it and leaves only "held", giving a count of 1.
  auto* lock = new QelResource::Request(held->getOrderId(), held, r);
  r->addRequest(lock);
  structure->evaluateVotes();
  ASSERT_TRUE(lock->isWinningOn(r));
  r->lockWinningRequest("desiredStatus");
  EXPECT_EQ(r->unlockWinningRequest("desiredStatus"), 1);
  EXPECT_EQ(r->getNumberOfRequests(), 1u);
  EXPECT_EQ(r->getVarInt("request/desiredStatus/lock"), 0u);
}

TEST_F(AutomationTest, RequestNotificationsAtTimeoutExpirationAndSatisfaction) {
  QelResource* globals = make("QelGlobals");
  QelResource* r = make("R");
  Proxy* p = proxy("P");
  subscribe(p, "Subscribe/ops/req", r);
  // The same user also subscribes on QelGlobals. Since a notification is sent on both resources,
  // each one shows up as two rows.
  subscribe(p, "Subscribe/ops/req", globals);
  for (const char* m : {"QELL6284I", "QELL6285I", "QELL6286I", "QELL6288I"}) message(m, {"req"});
  // Returns what arrived since the previous call as "id{blocks} " per row, then empties the proxy.
  // Without the clear, later checks would see old messages again.
  auto messages = [&] {
    std::string out;
    if (const Proxy::Table* t = p->getMessageTable()) {
      for (const Proxy::Row& row : t->rows()) out += row.cells[1].strText + blocks(row) + " ";
    }
    clear(p);
    return out;
  };

  // Timeout notified and kept, then deleted at its expiration; sent on the resource and on
  // "QelGlobals", with the request id, the order's history line and the source.
  Request* q = place(r, "desiredStatus", Request::modTimeoutNotify, model_test::tod(0, 0, 1),
                     model_test::tod(0, 0, 5));
  // kBase is midnight, so adding 1000 ms lands exactly on tod(0, 0, 1). A timeout is due when its
  // time is reached, not only once it has passed.
  SimulatedEngine::nowMS() = kBase + 1000;
  EXPECT_EQ(structure->evaluateTimeouts(), 1u);
  EXPECT_EQ(messages(), "QELL6284I{A041=R A061=desiredStatus A061=00000001 A061=ops} "
                        "QELL6284I{A041=R A061=desiredStatus A061=00000001 A061=ops} ");
  ASSERT_EQ(Request::resolve(q->getIdentity()), q);
  EXPECT_TRUE(q->hasExpirationTimeout());
  EXPECT_TRUE(q->getStatus() & Request::stsTimedout);
  SimulatedEngine::nowMS() = kBase + 5000;
  // The identity is saved while q is still valid. After the evaluation the pointer may not be
  // touched, but resolve can still turn the number into a pointer or null.
  const uint32_t gone = q->getIdentity();
  EXPECT_EQ(structure->evaluateTimeouts(), 1u);
  EXPECT_EQ(Request::resolve(gone), nullptr);
  EXPECT_EQ(messages().substr(0, 10), "QELL6288I{");

  // Cancelled at its timeout.
  q = place(r, "cancelMe", Request::modTimeoutCancel, model_test::tod(0, 0, 6));
  SimulatedEngine::nowMS() = kBase + 6000;
  EXPECT_EQ(structure->evaluateTimeouts(), 1u);
  EXPECT_EQ(messages().substr(0, 10), "QELL6285I{");
  EXPECT_EQ(r->getNumberOfRequests(), 0u);

  // Satisfied: notified once however often it is evaluated; the plain timeout makes way for
  // the expiration.
  q = place(r, "desiredStatus", Request::modSatisfyNotify, model_test::tod(0, 0, 7), model_test::tod(0, 0, 9));
  EXPECT_EQ(r->satisfyWinningRequest("desiredStatus"), 1);
  q->evaluateStatus();
  q->evaluateStatus();
  EXPECT_EQ(messages().substr(0, 22), "QELL6286I{A041=R A061=");
  EXPECT_FALSE(structure->isPendingStatusEvaluation(q));
  EXPECT_TRUE(q->getStatus() & Request::stsWinning);
  EXPECT_TRUE(q->hasExpirationTimeout());
  // One timer serves both times: once the request is satisfied, it moves from the 7 s timeout to
  // the 9 s expiration.
  EXPECT_EQ(q->getTimeoutTime(), model_test::tod(0, 0, 9));

  // A missing definition: reported on the work item when there is one, never a crash.
  delete structure->locateMessage("QELL6288I");
  SimulatedEngine::nowMS() = kBase + 9000;
  EXPECT_EQ(structure->evaluateTimeouts(), 1u);
  EXPECT_EQ(r->getNumberOfRequests(), 0u);
  QelPCode::Interpreter interpreter;
  QelPCode::Interpreter::Context context(&interpreter);
  // From here there is a work item to report on, so the same kind of failure becomes a return code
  // and a trace line. The structure only borrows this local.
  structure->setCurrentContext(&context);
  q = place(r, "desiredStatus", Request::modTimeoutCancel, model_test::tod(0, 0, 10));
  delete structure->locateMessage("QELL6285I");
  SimulatedEngine::nowMS() = kBase + 10000;
  EXPECT_EQ(structure->evaluateTimeouts(), 1u);
  EXPECT_EQ(context.getRetCode(), unsigned(QelDataVector::rcWorkItemError));
  EXPECT_NE(SimulatedEngine::trace().find("(QELL6285I)"), std::string::npos) << SimulatedEngine::trace();
  EXPECT_EQ(messages(), "");
}

TEST_F(AutomationTest, HistoryLines) {
  QelResource* r = make("R");
  QelImmStr observed = id("status/observed");
  auto text = [](const QelImmStr& s) { return std::string(s.getText().c_str()); };
  // Without a history map or a prefix, the line is just the value in eight hex digits: 31 is 0x1F,
  // giving "0000001F".
  EXPECT_EQ(text(r->formatVariableHistory(nullptr, observed.getHandle(), 31, nullptr)), "0000001F");
  EXPECT_EQ(text(r->formatVariableHistory(nullptr, observed.getHandle(), 0, nullptr)), "00000000");
  // The short form takes the value from the resource itself. The variable does not exist yet, so
  // it reads as 0 with NO_TEXT.
  EXPECT_EQ(text(r->formatVariableHistory("P ", observed.getHandle())), "P status/observed set to 00000000; NO_TEXT");
  QelVariable::HistoryMap* map = structure->createVariableHistoryMap("status/observed");
  // A map replaces the default line for the given value. Each %TEXT% is filled in, and the
  // caller's prefix is dropped.
  map->addMessage(2, "Online %TEXT% (%TEXT%)");
  map->addMessage(3, "Offline");
  EXPECT_EQ(text(r->formatVariableHistory("ignored", observed.getHandle(), 2, id("x").getHandle())), "Online x (x)");
  EXPECT_EQ(text(r->formatVariableHistory(nullptr, observed.getHandle(), 2, nullptr)), "Online NO_TEXT (NO_TEXT)");
  EXPECT_EQ(text(r->formatVariableHistory(nullptr, observed.getHandle(), 3, nullptr)), "Offline");
  // Removing the map brings back the default format, which the first recorded line below relies
  // on: 512 is 0x200, shown as 00000200.
  EXPECT_EQ(structure->deleteVariableHistoryMap(observed.getHandle()), 1);

  // The typed null selects the overload taking a handle. The change records its own history line,
  // with no explicit record call on R.
  r->setVariable(observed.getHandle(), 512, static_cast<QelImmStr::Handle*>(nullptr), 0, QelResource::corrPlainChange);
  r->recordWinningVoteHistory(QelAgent::Request::WinningVoteDescriptor(id("desiredStatus").getHandle()));
  make("Other")->recordVariableHistory(observed.getHandle());
  std::vector<std::string> lines;
  // The callback has no captures, so the vector travels through the last argument. Returning 1
  // continues the walk; returning 0 makes the whole call return 0.
  auto collect = [](unsigned, unsigned, unsigned, unsigned, unsigned, const char*, const char* line, void* p) {
    static_cast<std::vector<std::string>*>(p)->push_back(line);
    return 1;
  };
  EXPECT_EQ(r->forEachResourceHistoryMsg(collect, &lines), 1);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "QELL6181I Variable status/observed set to 00000200; NO_TEXT");
  EXPECT_EQ(lines[1], "QELL6183I No votes present for desiredStatus");
  lines.clear();
  EXPECT_EQ(r->forEachResourceHistoryMsg([](unsigned, unsigned, unsigned, unsigned, unsigned, const char*,
                                            const char*, void*) { return 0; },
                                         nullptr),
            0);
  // With a winner, the request's own line.
  place(r, "desiredStatus", 0);
  r->recordWinningVoteHistory(QelAgent::Request::WinningVoteDescriptor(id("desiredStatus").getHandle()));
  r->forEachResourceHistoryMsg(collect, &lines);
  // The walk starts again from the oldest line, so the new one is at the back.
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back().substr(0, 44), "QELL6182I Winning vote for desiredStatus cha");
}

}  // namespace

namespace {

TEST_F(AutomationTest, FilterTouchesOnlyRequestsOfTheGivenId) {
  QelResource* r = make("R");
  Request* mine = r->createRequest("desiredStatus", "ops", 1, 10, 0, 0, 0, 0, 0);
  Request* other = r->createRequest("lockStatus", "ops", 1, 10, 0, 0, 0, 0, 0);
  // Both requests carry the same number and text, so the request id is the only thing that can
  // tell them apart.
  mine->setRequestVariable("flag", 4, "abc");
  other->setRequestVariable("flag", 4, "abc");
  r->addRequest(mine);
  r->addRequest(other);
  QelImmStr flag = id("flag");
  regex_t pattern;
  ASSERT_EQ(regcomp(&pattern, "^ab", REG_EXTENDED | REG_NOSUB), 0);
  const unsigned bit = 4;
  // Filtering removes what matches: one request goes and the count drops from 2 to 1. After this
  // call "mine" is no longer valid.
  EXPECT_EQ(r->filterRequests(structure->locateHandle("desiredStatus"), &pattern, flag.getHandle(), &bit), 1u);
  regfree(&pattern);
  EXPECT_EQ(Request::resolve(other->getIdentity()), other);  // another request id: kept
  EXPECT_EQ(r->getNumberOfRequests(), 1u);
  // A null pattern is accepted, and no request with this id is left to match.
  EXPECT_EQ(r->filterRequests(structure->locateHandle("desiredStatus"), nullptr, flag.getHandle(), &bit), 0u);
}

}  // namespace

namespace {

TEST_F(AutomationTest, ExpirationIsGivenInItsTimeReference) {
  // The offset is in milliseconds and is subtracted to reach GMT: 01:00:09 in CET becomes
  // 00:00:09, so the request expires at kBase + 9000.
  structure->createTimeRef("CET", nullptr, 3600000);  // one hour ahead of GMT
  QelResource* r = make("R");
  Request* q = r->createRequest("desiredStatus", "ops", 1, 1, 0, 0, 0, kDate, model_test::tod(1, 0, 9), "CET");
  r->addRequest(q);
  EXPECT_TRUE(q->hasExpirationTimeout());
  EXPECT_EQ(q->getTimeoutTime(), model_test::tod(0, 0, 9));
  EXPECT_EQ(q->getTimeRefId().getText(), "CET");
  EXPECT_EQ(q->getStartDate(), 0u);  // only the end is converted
  SimulatedEngine::nowMS() = kBase + 9000;
  EXPECT_EQ(structure->evaluateTimeouts(), 1u);
  EXPECT_EQ(r->getNumberOfRequests(), 0u);
}

}  // namespace

namespace {

TEST_F(AutomationTest, NotificationOnQelGlobalsItselfIsSentOnce) {
  QelResource* globals = make("QelGlobals");
  Proxy* p = proxy("P");
  subscribe(p, "Subscribe/ops/req", globals);
  message("QELL6285I", {"req"});
  // The counter is static and shared by the whole process, so it is compared with its starting
  // value and not with a fixed number.
  const unsigned tests = QelResource::Request::getNumOfTestRequests();
  Request* q = place(globals, "desiredStatus", Request::modTimeoutCancel | Request::modTest, model_test::tod(0, 0, 1));
  EXPECT_EQ(QelResource::Request::getNumOfTestRequests(), tests + 1);
  SimulatedEngine::nowMS() = kBase + 1000;
  EXPECT_EQ(structure->evaluateTimeouts(), 1u);
  ASSERT_NE(p->getMessageTable(), nullptr);
  // One row, where a request on an ordinary resource would give a second through QelGlobals.
  EXPECT_EQ(p->getMessageTable()->rows().size(), 1u);
  EXPECT_EQ(QelResource::Request::getNumOfTestRequests(), tests);  // the cancelled test request is gone
  (void)q;
}

}  // namespace

namespace {

// A structure event of family 4 that writes one row with the resource's id.
struct TestEvent : QelResource::StructureEvent {
  // This number is matched as a bit against the mask in the subscription id.
  unsigned getFamily() const override { return 4; }
  void generate(QelAgentProxy* proxy, QelResource* resource) override {
    QelAgentProxy::Table* t = proxy->getEventTable(4, 9);
    // The block must be open before the cell is set, so that the id lands in "{16071=R}" and not
    // among the row's own cells.
    t->addBlock();
    t->setData(0x16071, resource->getId().getHandle());
    ++written;
  }
  int written = 0;
};

TEST_F(AutomationTest, StructureEventsGoToSubscribersOfTheirFamily) {
  QelResource* globals = make("QelGlobals");
  QelResource* r = make("R");
  Proxy* p = proxy("P");
  subscribe(p, "SubscribeEvent/ops/5", globals);  // families 1 and 4
  subscribe(p, "SubscribeEvent/dev/4", r);
  subscribe(p, "SubscribeEvent/cfg/1", r);        // configuration only
  clear(p);
  TestEvent e;
  r->generateEvent(&e);
  // Two subscriptions match (5 & 4 and 4 & 4), yet generate runs once for the proxy. The
  // configuration-only one fails, as 1 & 4 is 0, so "cfg" is missing from the names.
  EXPECT_EQ(e.written, 1);
  ASSERT_EQ(p->getEventsTable()->rows().size(), 1u);
  EXPECT_EQ(blocks(p->getEventsTable()->rows()[0]), "{16071=R}");
  EXPECT_EQ(blocks(p->getEventSubscriptionsTable()->rows()[0]), "{16081=ops}{16081=dev}");
  // Despite its name, this switch also holds back structure events, so the counter stays at 1.
  structure->suppressRelationshipEvents();
  r->generateEvent(&e);
  structure->unsuppressRelationshipEvents();
  EXPECT_EQ(e.written, 1);
}

}  // namespace
