// Requests, votes and their elections, and vote propagation along relationships.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "engine/agent/qel_agent.h"
#include "engine/core/qel_bridge_callbacks.h"
#include "engine/core/tests/core_fixture.h"
#include "engine/model/qel_resource.h"

namespace {

using Request = QelAgent::Request;
using Vote = QelAgent::Request::Vote;
using Propagation = QelAgent::Request::Propagation;

std::vector<std::string> gNotified;
void notifyDouble(void* object, unsigned priority, unsigned orderWord, const char* sourceId, unsigned reason) {
  char b[64];
  std::snprintf(b, sizeof b, " %u %u %s %x", priority, orderWord, sourceId, reason);
  gNotified.push_back(static_cast<const char*>(object) + std::string(b));
}

class RequestTest : public CoreTest {
 protected:
  RequestTest() {
    gNotified.clear();
    qelInstallBridgeCallbacks(nullptr, &notifyDouble);
  }
  ~RequestTest() override { qelInstallBridgeCallbacks(nullptr, nullptr); }

  QelImmStr id(const char* text) { return QelImmStr(text, structure()->dictionary()); }
  Request* place(QelResource* r, const char* rid, const char* source, unsigned order, unsigned priority,
                 unsigned modifiers = 0) {
    Request* q = r->createRequest(rid, source, order, priority, modifiers, 0, 0, 0, 0);
    r->addRequest(q);
    return q;
  }
  void link(QelResource* from, const char* relId, QelResource* to) {
    ASSERT_EQ(from->addRelationship(relId, to->getId().getHandle(), to), 1);
  }
  unsigned var(QelResource* r, const char* name, std::string* text = nullptr) {
    QelImmStr::Handle* h = structure()->locateHandle(name);
    QelImmStr::Handle* t = nullptr;
    const unsigned n = h ? r->getVariable(h, &t) : 0;
    if (text) *text = t ? QelImmStr::getText(t).c_str() : "";
    return n;
  }
};

// The precedence rule, case by case: (this vote, other vote, resource, checkLocal) -> beats.
TEST_F(RequestTest, VotePrecedenceRule) {
  QelResource* r = make("R");
  QelResource* elsewhere = make("E");
  Request* low = place(r, "desiredStatus", "a", 8, 10);
  Request* high = place(r, "desiredStatus", "b", 8, 20);
  Request* sameAsLow = place(r, "desiredStatus", "c", 8, 10);  // younger: higher global id
  Request* voidHere = place(r, "desiredStatus", "d", 8, 50, Request::modVoidLocally);
  Request* order16 = place(r, "desiredStatus", "e", 0x10, 10);
  auto* lock = new QelResource::Request(8, low, r);
  r->addRequest(lock);
  structure()->evaluateVotes();
  Vote* vLow = low->getVote(8);
  Vote* vHigh = high->getVote(8);
  Vote* vSame = sameAsLow->getVote(8);
  Vote* vVoid = voidHere->getVote(8);
  Vote* v16 = order16->getVote(0x10);
  Vote* vLock = lock->getVote(8);
  struct Case {
    const char* what;
    Vote* self;
    Vote* other;
    QelResource* at;
    int checkLocal;
    int beats;
  } cases[] = {
      {"a lock beats a higher priority", vLock, vHigh, r, 0, 1},
      {"a lock beats another lock", vLock, vLock, r, 1, 1},
      {"nothing beats a lock", vHigh, vLock, r, 0, 0},
      {"nothing beats a lock with local checks", vHigh, vLock, r, 1, 0},
      {"higher priority wins", vHigh, vLow, r, 0, 1},
      {"lower priority loses", vLow, vHigh, r, 0, 0},
      {"no other vote", vLow, nullptr, r, 0, 1},
      {"void locally loses at home against none", vVoid, nullptr, r, 1, 0},
      {"void locally loses at home whatever its priority", vVoid, vLow, r, 1, 0},
      {"any vote beats a void-locally vote at its home", vLow, vVoid, r, 1, 1},
      {"void locally counts elsewhere", vVoid, vLow, elsewhere, 1, 1},
      {"void locally counts without local checks", vVoid, vLow, r, 0, 1},
      {"equal priorities: the older request wins", vLow, vSame, r, 0, 1},
      {"equal priorities: the younger request loses", vSame, vLow, r, 0, 0},
      {"a vote never beats itself", vLow, vLow, r, 0, 0},
      {"order id bits count: 0x10 beats 8", v16, vLow, r, 1, 1},
      {"order id bits count: 8 loses to 0x10", vLow, v16, r, 1, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(c.self->isBeating(c.other, c.at, c.checkLocal), c.beats) << c.what;
  // The request election agrees: the lock wins; without it the void-locally vote sits out at
  // home and 8 + 20 beats 0x10 + 10.
  EXPECT_EQ(r->findRequestWinningVote(low->getId(), nullptr), vLock);
  EXPECT_EQ(r->findRequestWinningVote(low->getId(), lock), vHigh);
}

TEST_F(RequestTest, ElectionsOfOneRequestIdAndOrderAreMerged) {
  std::vector<QelResource*> rs;
  for (int i = 0; i < 20; ++i) rs.push_back(make(("R" + std::to_string(i)).c_str()));
  Request* q = place(rs[0], "desiredStatus", "op", 8, 1);
  Vote* v = q->getVote(8);
  for (QelResource* r : rs) {
    r->addVote(v);  // the owner a second time: usage 2, no second entry
    place(r, "desiredStatus", "other", 8, 0);
  }
  EXPECT_EQ(structure()->getNumberOfPendingElections(), 1u);
  EXPECT_TRUE(structure()->isPendingEvaluation(q->getId(), 8, rs[19]));
  structure()->evaluateVotes();
  EXPECT_EQ(structure()->getNumberOfPendingElections(), 0u);
  for (QelResource* r : rs) EXPECT_EQ(v->getStatusOn(r), 6u) << QelImmStr::getText(r->getId().getHandle()).c_str();
}

TEST_F(RequestTest, GlobalIdsCarryIntoTheHighWordAndFollowRestoredOnes) {
  QelResource* r = make("R");
  Request::setLastGId(0xFFFFFFFEu, 5);
  Request* a = place(r, "x", "s", 1, 0);
  EXPECT_EQ(a->getGIdHI(), 6u);
  EXPECT_EQ(a->getGIdLO(), 0u);
  Request* b = place(r, "x", "t", 1, 0);
  EXPECT_EQ(b->getGIdLO(), 1u);
  // A restored id above the counters raises them.
  Request::Saved saved{id("x").getHandle(), structure()->locateOrAddRequestSource("u", 0), (uint64_t(9) << 32) | 7,
                       0, 1, 0, 0, 0, 0, 0, 0, 0, 0, nullptr};
  auto* restored = new QelResource::Request(saved, r);
  r->addRequest(restored);
  Request* c = place(r, "x", "v", 1, 0);
  EXPECT_EQ(c->getGIdHI(), 9u);
  EXPECT_EQ(c->getGIdLO(), 8u);
}

TEST_F(RequestTest, DaemonIsToldOfPlacingRemovalAndSatisfaction) {
  QelResource* r = make("R");
  QelResource* bare = make("Bare");
  QelResource* junk = make("Junk");
  r->setVariable(id("config/pointer").getHandle(), 0, "0x5a5a", 0, nullptr);
  junk->setVariable(id("config/pointer").getHandle(), 0, "not a pointer", 0, nullptr);
  const unsigned both = Request::modNotifyDromaAdd | Request::modNotifyDromaDel;
  place(r, "desiredStatus", "op", 8, 7, Request::modNotifyDromaAdd);
  ASSERT_EQ(gNotified.size(), 1u);
  EXPECT_EQ(gNotified[0], "0x5a5a 7 8 op 20000000");
  place(bare, "desiredStatus", "op", 8, 7, both);
  place(junk, "desiredStatus", "op", 8, 7, both);
  Request* quiet = place(r, "desiredStatus", "quiet", 4, 1);
  EXPECT_EQ(gNotified.size(), 1u);  // no text, a text that is no pointer, no modifier
  Request* del = place(r, "other", "op", 4, 1, Request::modNotifyDromaDel);
  structure()->evaluateVotes();
  ASSERT_EQ(r->satisfyWinningRequest("other"), 1);
  ASSERT_EQ(gNotified.size(), 2u);
  EXPECT_EQ(gNotified[1], "0x5a5a 1 4 op 0");
  (void)quiet;
  delete del;
  ASSERT_EQ(gNotified.size(), 3u);
  EXPECT_EQ(gNotified[2], "0x5a5a 1 4 op 40000000");
}

TEST_F(RequestTest, WinnerVariablesAndTheWinningVoteOfAnAdjustedOrderWord) {
  QelResource* g = make("G");
  QelResource* m = make("M");
  Request* q = place(g, "desiredStatus", "op", 8, 0x20);
  q->addVariable("request/desiredStatus/who", 3, "operator");
  // A vote whose word carries an adjustment (as groups make them) wins on the member.
  Vote* adjusted = q->getVote(0x300 | 8);
  m->addVote(adjusted);
  structure()->evaluateVotes();
  std::string text;
  EXPECT_EQ(var(g, "request/desiredStatus", &text), 0x80000008u);  // the owner's flag
  EXPECT_EQ(text, std::to_string(q->getVote(8)->getIdentity()) + " op G 8 20");
  EXPECT_EQ(var(m, "request/desiredStatus", &text), 8u);  // only the order id, no flag
  EXPECT_EQ(text, std::to_string(adjusted->getIdentity()) + " op G 8 320");
  EXPECT_EQ(var(m, "request/desiredStatus/priority"), 0x320u);
  EXPECT_EQ(var(m, "request/desiredStatus/changed"), 1u);
  EXPECT_EQ(var(m, "request/desiredStatus/who", &text), 3u);
  // The reader maps the variable back to exactly that vote (not to a vote of word 8) and
  // makes no vote of its own.
  const size_t votes = q->getVotes().size();
  EXPECT_EQ(Request::WinningVoteDescriptor("desiredStatus").getWinningVote(m), adjusted);
  EXPECT_EQ(q->getVotes().size(), votes);
  // The election sees the recorded winner as the current one: nothing changes on a re-run.
  structure()->addForEvaluation(Request::WinningVoteDescriptor("desiredStatus"), m);
  structure()->evaluateVotes();
  EXPECT_EQ(adjusted->getStatusOn(m), 6u);
  m->removeVote(adjusted);
  structure()->evaluateVotes();
  EXPECT_EQ(var(m, "request/desiredStatus"), 0u);
  EXPECT_EQ(var(m, "request/desiredStatus/who"), 0u);
  EXPECT_EQ(var(m, "request/desiredStatus/changed"), 1u);
}

TEST_F(RequestTest, WinningStateResetsByMode) {
  QelResource* r = make("R");
  Request* q = place(r, "desiredStatus", "op", 8, 1);
  structure()->evaluateVotes();
  Vote* v = q->getVote(8);
  ASSERT_EQ(v->getStatusOn(r), 6u);
  v->resetWinningState(r, 0, -1);  // only the request win ends
  EXPECT_EQ(v->getStatusOn(r), unsigned(Vote::WINNING));
  EXPECT_EQ(r->getVariable(v->getDescriptorVariable()), v->getIdentity());
  EXPECT_EQ(var(r, "request/desiredStatus"), 0u);
  v->setWinningState(r, 1);
  v->resetWinningState(r, 0, 1);  // both wins end
  EXPECT_EQ(v->getStatusOn(r), unsigned(Vote::PENDING));
  EXPECT_EQ(r->getVariable(v->getDescriptorVariable()), 0u);
  EXPECT_EQ(var(r, "request/desiredStatus"), 0u);
  // A vote added twice has usage 2; one removal keeps it with its status.
  r->addVote(v);
  EXPECT_EQ(v->getUsageDescriptor(r)->getUsage(), 2u);
  r->removeVote(v);
  EXPECT_TRUE(v->isUsedOn(r));
  EXPECT_EQ(v->getStatusOn(r), unsigned(Vote::PENDING));
}

TEST_F(RequestTest, VoteDescriptorNamesKeepTheOrderCharacterAndItsLength) {
  QelResource* r = make("R");
  Request* q = place(r, "X", "s", 0x1000, 0);  // order id 0: the character is NUL
  Vote* zero = q->getVote(0x1000);
  Vote* one = q->getVote(1);
  QelImmStr::Handle* h = zero->getDescriptorVariable();
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(QelImmStr::getTextLength(h), std::string("request/X/").size() + 1);
  EXPECT_NE(h, structure()->locateHandle("request/X/"));
  EXPECT_NE(h, one->getDescriptorVariable());
  EXPECT_EQ(Vote::descriptorName(q->getId(), 0).getHandle(), h);
  structure()->evaluateVotes();
  EXPECT_EQ(r->getVariable(h), zero->getIdentity());
  EXPECT_EQ(zero->getStatusOn(r), 6u);
}

TEST_F(RequestTest, TestRequestHoldsTheOtherAsideAndPlacesItAgain) {
  QelResource* r = make("R");
  Request* held = place(r, "desiredStatus", "op", 8, 1);
  structure()->evaluateVotes();
  Request* test = place(r, "desiredStatus", "op", 4, 1, Request::modTest);
  EXPECT_EQ(r->getNumberOfRequests(), 1u);
  EXPECT_EQ(held->getPendOwnerRequest(), test);
  structure()->evaluateVotes();
  EXPECT_EQ(var(r, "request/desiredStatus"), 0x80000004u);
  delete test;
  EXPECT_EQ(r->getNumberOfRequests(), 1u);
  EXPECT_EQ(held->getPendOwnerRequest(), nullptr);
  structure()->evaluateVotes();
  EXPECT_EQ(var(r, "request/desiredStatus"), 0x80000008u);
  EXPECT_EQ(var(r, "request/desiredStatus/counter"), 1u);
}

TEST_F(RequestTest, SourcesGoWithTheirLastRequest) {
  QelResource* r = make("R");
  Request* a = place(r, "x", "once", 1, 0);
  Request* b = place(r, "y", "once", 1, 0);
  ASSERT_NE(structure()->locateOrAddRequestSource("once", 1), nullptr);
  delete a;
  EXPECT_NE(structure()->locateOrAddRequestSource("once", 1), nullptr);
  delete b;
  EXPECT_EQ(structure()->locateOrAddRequestSource("once", 1), nullptr);
}

class PropagationTest : public RequestTest {
 protected:
  PropagationTest() {
    structure()->prepareConfigUpdate("rules", QelConfig::PartialUpdate);
    structure()->createPropagation("desiredStatus", 8, "HasMember", QelRelationship::FORWARD, 0, 8);
    structure()->createPropagation("desiredStatus", 8, "DependsOn", QelRelationship::FORWARD, 1, 4);
    structure()->completeConfigUpdate();
  }
};

TEST_F(PropagationTest, AWinningVotePutsVotesOnTheMembers) {
  QelResource* g = make("G");
  QelResource* m1 = make("M1");
  QelResource* m2 = make("M2");
  QelResource* s = make("S");
  link(g, "HasMember", m1);
  link(g, "HasMember", m2);
  link(m1, "DependsOn/Strong", s);
  link(m1, "DependsOnX", make("NotASubRelationship"));
  Request* q = place(g, "desiredStatus", "op", 8, 5);
  structure()->evaluateVotes();
  Vote* v = q->getVote(8);
  EXPECT_EQ(v->getStatusOn(m1), 6u);
  EXPECT_EQ(v->getStatusOn(m2), 6u);
  EXPECT_EQ(var(m1, "request/desiredStatus"), 8u);
  // M1 passes it on over a sub-relationship of "DependsOn" as order 4.
  Vote* supporting = q->locateVote(4);
  ASSERT_NE(supporting, nullptr);
  EXPECT_EQ(supporting->getStatusOn(s), 6u);
  EXPECT_EQ(structure()->locateResource("NotASubRelationship")->getNumberOfVotes(), 0u);
  // A member joining later gets the winning vote; one leaving loses it. Over a rule with
  // sub-relationships a link below "DependsOn/" counts, one that only begins with its letters
  // does not.
  QelResource* m3 = make("M3");
  link(g, "HasMember", m3);
  EXPECT_TRUE(m3->holdsVote(v));
  QelResource* late = make("Late");
  QelResource* lookalike = make("Lookalike");
  link(m1, "DependsOn/Late", late);
  link(m1, "DependsOnY", lookalike);
  EXPECT_TRUE(late->holdsVote(supporting));
  EXPECT_EQ(lookalike->getNumberOfVotes(), 0u);
  ASSERT_EQ(g->removeRelationship("HasMember", m2->getId().getHandle(), 0), 1);
  EXPECT_FALSE(m2->holdsVote(v));
  // The request going takes every propagated vote with it.
  delete q;
  structure()->evaluateVotes();
  EXPECT_EQ(m1->getNumberOfVotes() + m3->getNumberOfVotes() + s->getNumberOfVotes() + late->getNumberOfVotes(), 0u);
  EXPECT_EQ(var(m1, "request/desiredStatus"), 0u);
}

TEST_F(PropagationTest, TheTargetWordKeepsThePriorityAdjustment) {
  QelResource* m = make("M");
  QelResource* s = make("S");
  link(m, "DependsOn/x", s);
  Request* q = place(m, "desiredStatus", "op", 4, 0);
  Vote* adjusted = q->getVote(0x500 | 8);
  m->addVote(adjusted);
  structure()->evaluateVotes();
  Vote* target = q->locateVote(0x500 | 4);
  ASSERT_NE(target, nullptr);
  EXPECT_TRUE(s->holdsVote(target));
}

TEST_F(PropagationTest, RulesByKeyRemovalAndReplacement) {
  Propagation* p = structure()->locatePropagation(structure()->locateHandle("desiredStatus"), 8);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->getDescriptors().size(), 2u);
  QelConfig::Source* rules = structure()->locateConfigSource("rules");
  ASSERT_NE(rules, nullptr);
  // A second rule of one key only changes the target.
  structure()->prepareConfigUpdate("rules", QelConfig::PartialUpdate);
  auto* d = structure()->createPropagation("desiredStatus", 8, "HasMember", QelRelationship::FORWARD, 0, 0x10);
  EXPECT_EQ(p->getDescriptors().size(), 2u);
  EXPECT_EQ(d->getTargetOrderId(), 0x10u);
  IString name;
  d->getConfigObjectId(name);
  EXPECT_EQ(std::string(name.c_str()), "HasMember::FORWARD");
  // Restoring a rule over one of the same key keeps the propagation alive.
  auto* again = new Propagation::Descriptor(structure()->locateHandle("HasMember"), 0, 0, 2);
  p->addOrReplaceDescriptor(again);
  EXPECT_EQ(structure()->locatePropagation(structure()->locateHandle("desiredStatus"), 8), p);
  EXPECT_EQ(p->getDescriptors().size(), 2u);
  EXPECT_EQ(p->locateDescriptor(structure()->locateHandle("HasMember"), 0, 0), again);
  structure()->completeConfigUpdate();
  // Removing by key deletes the rule; the last one takes the propagation with it, and the
  // source that held the rules no longer reaches them (deleting it touches nothing freed).
  EXPECT_EQ(structure()->destroyPropagation("desiredStatus", 8, "DependsOn", 0, 0), 0);
  EXPECT_EQ(structure()->destroyPropagation("desiredStatus", 8, "DependsOn", 0, 1), 1);
  EXPECT_EQ(structure()->destroyPropagation("desiredStatus", 8, "HasMember", 0, 0), 1);
  EXPECT_EQ(structure()->getNumberOfPropagations(), 0u);
  EXPECT_EQ(structure()->destroyPropagation("desiredStatus", 8, "HasMember", 0, 0), 0);
  EXPECT_EQ(structure()->destroyPropagation("neverInterned", 8, "HasMember", 0, 0), 0);
  rules->getConfigSourceFactory()->deleteConfigSource(rules);
  EXPECT_EQ(structure()->getNumberOfPropagations(), 0u);
}

// The global tables of request propagation (scope 19) and propagation rules (scope 24).
TEST_F(PropagationTest, GlobalRowsOfRulesAndOfVoteUsage) {
  QelResource* g = make("G");
  QelResource* m = make("M");
  link(g, "HasMember", m);
  place(g, "desiredStatus", "op", 8, 5);
  structure()->evaluateVotes();
  const unsigned scope19 = 0x80000200u + (19 - 17), scope24 = 0x80000200u + (24 - 17);
  B w;
  w.procedure("MAIN");
  w.record(P::instQueryData, descriptor(1, scope24, {0x4011, 0x4040}, {0x3011, 0x3020, 0x5020, 0x5010}));
  w.record(P::instQueryData, descriptor(2, scope19, {0x4011, 0x4021}, {0x1011, 0x5010, 0x5030, 0x4060, 0x4070}));
  ASSERT_EQ(run(w), 0) << (retCodeRows().empty() ? "" : retCodeRows()[0]);
  const auto* rules = answer.table(1);
  ASSERT_NE(rules, nullptr);
  ASSERT_EQ(rules->rows.size(), 1u);
  EXPECT_EQ(answer.text(rules->rows[0].cells[0]), "desiredStatus");
  EXPECT_EQ(rules->rows[0].cells[1], 8u);
  std::vector<std::string> blocks;
  for (const auto& b : rules->rows[0].blocks) {
    blocks.push_back(answer.text(b[0]) + " " + std::to_string(b[1]) + " " + std::to_string(b[2]) + " " +
                     std::to_string(b[3]));
  }
  std::sort(blocks.begin(), blocks.end());
  EXPECT_EQ(blocks, std::vector<std::string>({"DependsOn 0 1 4", "HasMember 0 0 8"}));
  const auto* usage = answer.table(2);
  ASSERT_NE(usage, nullptr);
  ASSERT_EQ(usage->rows.size(), 1u);
  EXPECT_EQ(answer.text(usage->rows[0].cells[1]), "op");
  std::vector<std::string> used;
  for (const auto& b : usage->rows[0].blocks) {
    used.push_back(answer.text(b[0]) + " " + std::to_string(b[1]) + " " + std::to_string(b[2]) + " " +
                   std::to_string(b[3]) + " " + std::to_string(b[4]));
  }
  std::sort(used.begin(), used.end());
  EXPECT_EQ(used, std::vector<std::string>({"G 8 8 6 1", "M 8 8 6 1"}));
}

}  // namespace
