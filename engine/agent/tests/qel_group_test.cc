// Resource groups: status rules of basic and DROMA groups, group requests, PASSIVE, move group
// selection and recovery mode, AVOID/EXCLUDE/INCLUDE, member policies, server group targets,
// the definition instructions and the saved forms.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "engine/agent/qel_group.h"
#include "engine/agent/qel_group_instance.h"
#include "engine/core/tests/core_fixture.h"

namespace {

using L = QelLogic;
using Bit = QelLogic::ObservedStatus::Bit;

// Maps a status text to its observed status number: 0 for Null, one bit for each of the others.
// Lookups use at(), so a misspelt status in a test throws instead of passing as 0.
const std::map<std::string, unsigned>& statusBits() {
  static const std::map<std::string, unsigned> m = {
      {"Null", 0},        {"Unknown", 1},      {"SysGone", 2},    {"SoftDown", 4},       {"HardDown", 8},
      {"Starting", 256},  {"Available", 512},  {"Degraded", 1024}, {"Problem", 2048},   {"Stopping", 4096},
      {"WasAvailable", 8192}, {"StandBy", 16384}, {"Inhibited", 32768}};
  return m;
}

// A test makes groups and members, changes a status or sends an automation order, runs eval() and
// reads the group's variables and the members' votes. Status and automation orders only prepare
// work; the derived status, the group request and the votes are worked out in eval(), so most
// checks need one in between.
class GroupTest : public CoreTest {
 protected:
  GroupTest() { roles(); }

  // Runs again in tests that destroy a role, and then replaces both pointers. It names both roles
  // even if just one is gone, so it also has to work over a role that still exists.
  void roles() {
    observer = structure()->createRole("GroupObserver", 1, 0);
    observer->createOrder(1, 0, "StatusUpdate", nullptr);
    automater = structure()->createRole("GroupAutomater", 0, 0);
    // The three orders share one name because the tests go by id. Order 1 leads to a group request
    // for order 8 and order 2 to one for order 4, so the ids sent and the words voted differ.
    for (unsigned id : {1u, 2u, 4u}) automater->createOrder(id, 0, "order", nullptr);
  }
  // Interned for the test's life (released before the engine goes).
  QelImmStr::Handle* h(const char* text) {
    // `kept` belongs to the derived fixture and is therefore destroyed before the engine in
    // CoreTest. A test that resets the engine itself must not have taken handles here, since they
    // would then be released too late.
    kept.emplace_back(text, structure()->dictionary());
    return kept.back().getHandle();
  }
  // Null if the structure makes no resource; otherwise the group view of it. Callers that need the
  // concrete kind cast the result themselves.
  QelResourceGroup* group(const char* nature, const char* id) {
    QelResource* r = structure()->createResource(id, 0, structure()->locateResourceGroupFactory(nature));
    return r ? r->castToResourceGroup() : nullptr;
  }
  // An id that already exists is reused and only gets the new status, so two groups that need
  // separate members need separate ids.
  QelResource* member(const char* id, const std::string& status, unsigned startable = 1) {
    QelResource* r = structure()->locateResource(id);
    if (!r) r = structure()->createResource(id, 0);
    r->setVarInt("status/startable", startable);
    setStatus(r, status);
    return r;
  }
  // Writes the status first and then sends the order, so that the groups find the new value when
  // the order reaches them.
  void setStatus(QelResource* r, const std::string& status) {
    r->setVar("status/observed", statusBits().at(status), status.c_str());
    // Looked up each time: tests delete and make the roles again.
    QelAgent::Role* role = structure()->locateRole("GroupObserver");
    QelAgent::Order* update = role ? role->locateOrder(1) : nullptr;
    // A resource that no group observes does not support the order yet; its status is then just
    // stored and read at the first evaluation after it joins.
    if (update && r->isOrderSupported(update)) r->sendOrder(update);
  }
  // A failed assertion here leaves the helper only; the test itself goes on.
  void add(QelResourceGroup* g, QelResource* m) { ASSERT_EQ(g->addGroupMember(m, m->getId().getHandle()), 1); }
  void eval() { structure()->evaluate(nullptr, 0); }
  std::string status(QelResource* r) {
    const char* t = r->getVarStr("status/observed");
    return t ? t : "";
  }
  unsigned var(QelResource* r, const char* name) { return r->getVarInt(name); }
  // Whether the member holds the group request's vote for the order word.
  bool votes(QelResourceGroup* g, QelResource* m, unsigned word) {
    // False as well when the group has no request yet, so a negative check alone does not prove
    // that a request exists. The word is normally the order id, 8 to start and 4 to stop, but a
    // raised vote has a larger one.
    return g->getGroupRequest() && m->holdsVote(g->getGroupRequest()->vote(word));
  }
  // Does nothing if the role or the order is missing. The order takes effect at the next eval().
  void automate(QelResourceGroup* g, unsigned orderId) {
    QelAgent::Role* role = structure()->locateRole("GroupAutomater");
    if (QelAgent::Order* o = role ? role->locateOrder(orderId) : nullptr) g->sendOrder(o);
  }

  // Dangling once the role is destroyed, until roles() sets them again.
  QelAgent::Role* observer;
  QelAgent::Role* automater;
  std::vector<QelImmStr> kept;
};

// --- basic and DROMA status rules --------------------------------------------------------------

TEST_F(GroupTest, BasicAndDromaStatusFromMemberStatuses) {
  // `failed` stands for a HardDown member, which marks either kind of group. The expected
  // startable flag is not listed but derived from the expected status below.
  struct Case {
    std::vector<std::string> members;
    std::string basic, droma;
    bool failed;
  } cases[] = {
      {{}, "Unknown", "Unknown", false},
      {{"Available", "WasAvailable"}, "Available", "Available", false},
      {{"WasAvailable", "WasAvailable"}, "WasAvailable", "WasAvailable", false},
      {{"Available", "Degraded"}, "Degraded", "Degraded", false},
      {{"Available", "StandBy"}, "Available", "Available", false},
      {{"Available", "HardDown"}, "Problem", "Problem", true},
      {{"Available", "SoftDown"}, "Starting", "Starting", false},
      {{"Available", "Unknown"}, "Problem", "Starting", false},
      {{"Available", "Starting"}, "Starting", "Starting", false},
      {{"Stopping", "Available"}, "Stopping", "Stopping", false},
      {{"Null", "Null"}, "HardDown", "HardDown", false},
      {{"SoftDown", "HardDown"}, "HardDown", "HardDown", true},
      {{"SoftDown", "SysGone"}, "SysGone", "SysGone", false},
      {{"SoftDown", "StandBy"}, "StandBy", "StandBy", false},
      {{"SoftDown", "SoftDown"}, "SoftDown", "SoftDown", false},
      {{"Problem", "Available"}, "Problem", "Problem", false},
      {{"Inhibited", "Available"}, "Available", "Available", false},  // Inhibited is neither up nor down
  };
  int n = 0;
  for (const Case& c : cases) {
    for (const char* nature : {"Basic", "Droma"}) {
      const std::string gid = std::string(nature) + std::to_string(n);
      QelResourceGroup* g = group(nature, gid.c_str());
      int m = 0;
      // Member ids start with the group's id, as in "Basic5/m0". Without that, member() would hand
      // the same resource to several groups and a later case would change the statuses of an
      // earlier one.
      for (const std::string& s : c.members) add(g, member((gid + "/m" + std::to_string(m++)).c_str(), s));
      eval();
      const std::string& want = std::string(nature) == "Basic" ? c.basic : c.droma;
      EXPECT_EQ(status(g), want) << gid;
      // The all-Null HardDown marks a DROMA group failed; a HardDown member marks either failed.
      const bool failed = c.failed || (std::string(nature) == "Droma" && want == "HardDown");
      EXPECT_EQ(var(g, "group/flag/failed"), failed ? 1u : 0u) << gid;
      // SoftDown is not among these: a group of two startable SoftDown members has the startable
      // flag 0, while one with a SoftDown and a StandBy member has 1.
      const bool down = want == "Unknown" || want == "SysGone" || want == "HardDown" || want == "StandBy";
      EXPECT_EQ(var(g, "group/flag/startable"), down ? 1u : 0u) << gid;
    }
    ++n;
  }
}

// Both groups watch the same two members, so a difference in their status can only come from how
// each kind treats the suspended flag.
TEST_F(GroupTest, SuspendedMembersAndTheFailedFlagThatStays) {
  QelResourceGroup* basic = group("Basic", "B");
  QelResourceGroup* droma = group("Droma", "D");
  QelResource* a = member("A", "Available");
  QelResource* u = member("U", "Unknown");
  u->setVarInt("flag/suspended/registration", 1);
  // The comma keeps both calls in the loop body.
  for (QelResourceGroup* g : {basic, droma}) add(g, a), add(g, u);
  eval();
  EXPECT_EQ(status(basic), "Available");  // the suspended Unknown member is not counted
  EXPECT_EQ(status(droma), "Available");
  // The suspended flag is still set here. The basic group now sees Available with HardDown, which
  // is Problem as in the table above; the DROMA group still sees A alone.
  setStatus(u, "HardDown");
  eval();
  EXPECT_EQ(status(basic), "Problem");    // a suspended member is counted unless Null or Unknown
  EXPECT_EQ(status(droma), "Available");  // the DROMA group never counts a suspended member
  EXPECT_EQ(var(basic, "group/flag/failed"), 1u);
  u->setVarInt("flag/suspended/registration", 0);
  setStatus(u, "Available");
  eval();
  EXPECT_EQ(status(basic), "Available");
  EXPECT_EQ(var(basic, "group/flag/failed"), 1u);  // never cleared by the group
}

TEST_F(GroupTest, DromaAlternativesUnboundAndBoundMembers) {
  QelResourceGroup* g = group("Droma", "D");
  add(g, member("A", "Available"));
  QelResource* alt = member("Alt", "Available");
  // The alternative is tied by a relationship of its own. While it is Available next to an
  // Available member, the group reports Problem.
  ASSERT_EQ(g->addRelationship("HasAlternative", alt->getId().getHandle(), alt), 1);
  eval();
  EXPECT_EQ(status(g), "Problem");
  // Passes if the alternative is no group member or has no start vote; it rules out only the two
  // together.
  EXPECT_FALSE(g->hasGroupMember(alt) && votes(g, alt, 8));
  setStatus(alt, "SoftDown");
  g->setVarInt("%fd:membersUnbound", 2);
  // Writing a variable does not reach the group the way a status order does, so the group has to
  // be queued by hand.
  g->queueForEvaluation();
  eval();
  EXPECT_EQ(status(g), "Starting");

  QelResourceGroup* b = group("Droma", "Bound");
  QelResource* up = member("Up", "Available");
  QelResource* sb = member("Sb", "StandBy");
  // The mandatory flag decides this case: with the same Available and StandBy members the group is
  // StandBy while the flag is 1 and Stopping once it is 0.
  sb->setVarInt("resource/mandatory", 1);
  for (QelResource* r : {up, sb}) ASSERT_EQ(b->addRelationship("bind/HasMember", r->getId().getHandle(), r), 1);
  eval();
  EXPECT_EQ(status(b), "StandBy");
  EXPECT_EQ(var(b, "group/flag/startable"), 1u);
  EXPECT_EQ(var(b, "group/priority/toStart"), 0u);
  EXPECT_EQ(b->getGroupRequest(), nullptr);  // no votes propagated
  sb->setVarInt("resource/mandatory", 0);
  b->queueForEvaluation();
  eval();
  EXPECT_EQ(status(b), "Stopping");
  // Removing the bound relationship stops observing the member.
  ASSERT_EQ(b->removeRelationship(h("bind/HasMember"), up->getId().getHandle(), 0), 1);
  EXPECT_FALSE(b->hasGroupMember(up));
}

// --- roles, membership ------------------------------------------------------------------------

TEST_F(GroupTest, BrokenWithoutRolesAndRepairedWhenTheyCome) {
  // The fixture has already made both roles, so they are removed first to get a group that is
  // created without them.
  ASSERT_EQ(structure()->destroyRole("GroupObserver"), 1);
  ASSERT_EQ(structure()->destroyRole("GroupAutomater"), 1);
  QelResourceGroup* g = group("Basic", "G");
  QelResource* a = member("A", "Available");
  // Adding a member succeeds although the group is broken. The membership is remembered and starts
  // to count when the roles come.
  add(g, a);
  eval();
  EXPECT_TRUE(g->isBroken());
  EXPECT_EQ(status(g), "Unknown");
  // A broken group shows values a working one does not have in the table test: startable 2, the
  // highest unsigned number as start priority, and Unknown although its member is Available.
  EXPECT_EQ(var(g, "group/flag/startable"), 2u);
  EXPECT_EQ(var(g, "group/priority/toStart"), 0xFFFFFFFFu);
  roles();
  // The repair happens while the roles are being made; no evaluation is needed for the group to be
  // whole again.
  EXPECT_FALSE(g->isBroken());
  EXPECT_TRUE(g->hasGroupMember(a));
  eval();
  EXPECT_EQ(status(g), "Available");
  // The automater role deleted and made again: orders reach the group again.
  ASSERT_EQ(structure()->destroyRole("GroupAutomater"), 1);
  EXPECT_TRUE(g->isBroken());
  roles();
  automate(g, 2);
  eval();
  EXPECT_EQ(g->getRequestedOrderId(), 4u);
  // Renamed, the group is the roles' dependent under its new id only.
  ASSERT_EQ(g->rename("G2"), 1);
  // A count of 2 would mean that the role still lists the old id beside the new one.
  EXPECT_EQ(automater->getNumberOfDependents(), 1u);
  EXPECT_EQ(observer->getNumberOfDependents(), 1u);
  ASSERT_EQ(structure()->destroyRole("GroupObserver"), 1);
  EXPECT_TRUE(g->isBroken());
  g->getResourceFactory()->deleteResource(g);
  // Only GroupObserver was destroyed, so `automater` may still be read, while `observer` may not.
  // Deleting a broken group also has to withdraw the id of the role it was waiting for.
  EXPECT_EQ(automater->getNumberOfDependents(), 0u);
  EXPECT_EQ(structure()->getNumberOfBrokenRoleIds(), 0u);
}

TEST_F(GroupTest, MembershipRefusesTheGroupAndCleansUpOnRemoval) {
  QelResourceGroup* g = group("Basic", "G");
  // The group is refused as its own member both with its resource and, in the next call, by its id
  // alone.
  EXPECT_EQ(g->addGroupMember(g, g->getId().getHandle()), 0);
  EXPECT_EQ(g->addGroupMember(nullptr, g->getId().getHandle()), 0);
  EXPECT_FALSE(g->hasMember(g->getId().getHandle()));
  QelResource* a = member("A", "Available");
  add(g, a);
  automate(g, 2);
  eval();
  QelResourceGroup::GroupRequest* gr = g->getGroupRequest();
  ASSERT_NE(gr, nullptr);
  EXPECT_TRUE(votes(g, a, 4));
  // Set by hand so that the removal has a selection to reset. The variable is the one read below
  // as "group/selected/G".
  a->setVariable(g->getSelectionVariable(), 1, static_cast<QelImmStr::Handle*>(nullptr), 0, nullptr);
  ASSERT_EQ(g->removeGroupMember(a, a->getId().getHandle()), 1);
  EXPECT_FALSE(votes(g, a, 4));
  EXPECT_EQ(var(a, (std::string("group/selected/G")).c_str()), 0u);
  EXPECT_FALSE(g->hasGroupMember(a));
  // The second removal finds nothing and answers 0.
  EXPECT_EQ(g->removeGroupMember(a, a->getId().getHandle()), 0);
  // A member defined later joins when it comes.
  ASSERT_EQ(g->addGroupMember(nullptr, h("Later")), 1);
  QelResource* later = member("Later", "Available");
  EXPECT_TRUE(g->hasGroupMember(later));
}

// --- group requests ---------------------------------------------------------------------------

TEST_F(GroupTest, DefaultGroupRequestsAndAutomationOrders) {
  QelResourceGroup* b = group("Basic", "B");
  QelResourceGroup* m = group("Move", "M");
  QelResource* a = member("A", "SoftDown");
  add(b, a);
  eval();
  QelResourceGroup::GroupRequest* r = b->getGroupRequest();
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->getOrderId(), 8u);
  EXPECT_EQ(r->getPriority(), 0u);
  EXPECT_TRUE(r->isEntryPoint());
  EXPECT_EQ(std::string(QelImmStr::getText(r->getSource()->getId().getHandle()).c_str()), "GROUP B");
  EXPECT_EQ(std::string(QelImmStr::getText(r->getId()).c_str()), "desiredStatus");
  unsigned defaults = 0;
  // The lambda captures nothing and gets its counter through the last argument. It counts the
  // variables that are still at their default, number 0 and no text.
  r->forEachVariable([](QelImmStr::Handle*, unsigned n, QelImmStr::Handle* t, void* p) {
    if (n == 0 && !t) ++*static_cast<unsigned*>(p);
  }, &defaults);
  EXPECT_EQ(defaults, 10u);
  EXPECT_FALSE(votes(b, a, 8));  // the default request of priority 0 places no vote
  eval();
  ASSERT_NE(m->getGroupRequest(), nullptr);
  // The move group has no members and still makes a default request. Its priority is 4096 where
  // the basic group's is 0.
  EXPECT_EQ(m->getGroupRequest()->getPriority(), 4096u);

  // MakeAvailable then MakeUnavailable before the next evaluation: one request, order 4.
  automate(b, 1);
  automate(b, 2);
  eval();
  EXPECT_EQ(b->getRequestedOrderId(), 4u);
  EXPECT_TRUE(votes(b, a, 4));
  // Hides the fixture's `kept` in this test. The pointer is compared, to tell a request left in
  // place from one made anew for the same order.
  const QelResourceGroup::GroupRequest* kept = b->getGroupRequest();
  // A TriggerBind after an unused MakeAvailable clears it: the present request stays.
  automate(b, 1);
  automate(b, 4);
  eval();
  EXPECT_EQ(b->getGroupRequest(), kept);
  EXPECT_EQ(b->getRequestedOrderId(), 4u);
}

TEST_F(GroupTest, GroupRequestPriorityFromTheWinningVote) {
  QelResourceGroup* m = group("Move", "M");
  QelAgent::Request::Source* src = structure()->locateOrAddRequestSource("Op", 0);
  // A source goes with its last request: this one keeps it.
  QelAgent::Request keeper(h("desiredStatus"), src, 8, 0, nullptr, 0, 0, 0, 0, 0);
  src->addRequest(&keeper);
  // For a move group 0x100 and 0x1000 gain 0x1000, while 0xF000 and 0x2F000 come through
  // unchanged. A basic group adds nothing: GroupRequestFromTheGroupsWinningVote expects 0x300 to
  // stay 0x300.
  struct Case {
    unsigned priority;
    unsigned expected;
  } cases[] = {{0x100, 0x1100}, {0xF000, 0xF000}, {0x2F000, 0x2F000}, {0x1000, 0x2000}};
  for (const Case& c : cases) {
    QelAgent::Request req(h("desiredStatus"), src, 8, c.priority, m, 0, 0, 0, 0, 0);
    EXPECT_EQ(QelResourceGroup::GroupRequest::priorityFor(req.getVote(8), m), c.expected) << c.priority;
  }
  // Made from a vote: the vote's source and variables; owned by the group itself: an entry point.
  QelAgent::Request own(h("desiredStatus"), src, 8, 0x200, m, 0, 0, 0, 0, 0);
  own.setRequestVariable("request/desiredStatus/restart", 3, "x");
  QelResourceGroup::GroupRequest gr(8, own.getVote(8), m);
  EXPECT_EQ(std::string(QelImmStr::getText(gr.getSource()->getId().getHandle()).c_str()), "GROUP M: Op");
  EXPECT_EQ(gr.getPriority(), 0x1200u);
  EXPECT_TRUE(gr.isEntryPoint());
  QelImmStr::Handle* text = nullptr;
  EXPECT_EQ(gr.getVariable(h("request/desiredStatus/restart"), &text), 3u);
  QelResource* other = structure()->createResource("Other", 0);
  // The same kind of request, but owned by another resource: the group request made from its vote
  // is then no entry point.
  QelAgent::Request foreign(h("desiredStatus"), src, 8, 0, other, 0, 0, 0, 0, 0);
  QelResourceGroup::GroupRequest notEntry(8, foreign.getVote(8), m);
  EXPECT_FALSE(notEntry.isEntryPoint());
}

// --- policies ---------------------------------------------------------------------------------

TEST_F(GroupTest, PolicyTextsAndWordLists) {
  using G = QelResourceGroup;
  // Writes each parsed setting as [key|value], so that blanks kept in a value can be seen.
  auto keys = [](const char* t) {
    std::string out;
    for (const G::Setting& s : G::parseSettings(t)) out += "[" + s.key + "|" + s.value + "]";
    return out;
  };
  EXPECT_EQ(keys("PREF=1 PREFADJ=0"), "[PREF|1][PREFADJ|0]");
  // Blanks around the key are dropped, those after the equals sign stay in the value. A value runs
  // up to the next key, so it can hold several words, and a text without an equals sign yields no
  // setting.
  EXPECT_EQ(keys("  PASSIVE  =  YES"), "[PASSIVE|  YES]");
  EXPECT_EQ(keys("AVOID=node1 node2 INCLUDE = node3"), "[AVOID|node1 node2][INCLUDE| node3]");
  EXPECT_EQ(keys("SYSTEMS= a  b "), "[SYSTEMS| a  b ]");
  EXPECT_EQ(keys("no setting"), "");
  // Leading blanks and a sign are accepted, reading stops at the first character that is no digit,
  // and a text without digits gives 0.
  EXPECT_EQ(G::asInt(" -42x"), -42);
  EXPECT_EQ(G::asInt("+7"), 7);
  EXPECT_EQ(G::asInt("x"), 0);
  EXPECT_EQ(G::asInt("-2147483647"), -2147483647);

  // Whole words are compared, so "node1" is not found in "node10". In the next check one match,
  // node1, is enough although node3 is missing.
  EXPECT_FALSE(G::hasWords("node10 node2", "node1"));
  EXPECT_TRUE(G::hasWords("node10 node1", "node3 node1"));
  EXPECT_FALSE(G::hasWords("", "node1"));
  QelImmStr list;
  EXPECT_EQ(G::removeWords(list, "a"), 0u);
  EXPECT_EQ(G::addWords(list, ""), 0u);
  EXPECT_TRUE(list.isNull());
  // The result counts the words really added: node10 is given twice but enters once, which makes
  // 2.
  EXPECT_EQ(G::addWords(list, "node10 node1 node10"), 2u);
  EXPECT_EQ(G::addWords(list, "node1"), 0u);
  EXPECT_EQ(std::string(QelImmStr::getText(list.getHandle()).c_str()), "node10 node1");
  EXPECT_EQ(G::removeWords(list, "node1"), 1u);
  EXPECT_EQ(std::string(QelImmStr::getText(list.getHandle()).c_str()), "node10");
  EXPECT_EQ(G::removeWords(list, "node10"), 1u);
  // Taking out the last word leaves a null string and not an empty one; the policy tests use
  // isNull() to see that a list is empty.
  EXPECT_TRUE(list.isNull());
}

TEST_F(GroupTest, PassivePolicyWithOverrides) {
  auto* g = static_cast<QelBasicGroup*>(group("Basic", "G"));
  QelResource* a = member("A", "Available");
  add(g, a);
  automate(g, 2);
  eval();
  ASSERT_TRUE(votes(g, a, 4));
  EXPECT_EQ(g->setGroupPolicy("PASSIVE=yes"), 0);  // values are upper case
  EXPECT_EQ(g->setGroupPolicy("PASSIVE"), 0);
  // parseSettings() keeps the blanks before YES, so the comparison of the value has to skip them.
  EXPECT_EQ(g->setGroupPolicy("  PASSIVE =  YES"), 1);
  EXPECT_TRUE(g->isPassive());
  EXPECT_EQ(var(g, "group/passive"), 1u);  // the configured "not passive", plus 1
  // No evaluation has run since the policy was set: turning passive withdraws the votes at once.
  // Getting them back after the RESET below takes an eval().
  EXPECT_FALSE(votes(g, a, 4));
  // A configuration that says NO: the override stays in force.
  structure()->prepareConfigUpdate("Policy", QelConfig::PartialUpdate);
  // Inside a configuration update the text sets the configured value; outside one it is an
  // override on top of it.
  EXPECT_EQ(g->setGroupPolicy("PASSIVE=NO"), 1);
  structure()->completeConfigUpdate();
  EXPECT_TRUE(g->isPassive());
  EXPECT_EQ(var(g, "group/passive"), 1u);
  // A passive group still replaces its group request on an automation order but places no vote.
  const uint64_t before = g->getGroupRequest()->getGlobalId();
  automate(g, 2);
  eval();
  EXPECT_NE(g->getGroupRequest()->getGlobalId(), before);
  EXPECT_EQ(g->getRequestedOrderId(), 4u);
  EXPECT_FALSE(votes(g, a, 4));
  EXPECT_EQ(var(g, "group/flag/startable"), 0u);
  // RESET drops the override and leaves the configured NO in force.
  EXPECT_EQ(g->setGroupPolicy("PASSIVE=RESET"), 1);
  EXPECT_FALSE(g->isPassive());
  EXPECT_EQ(var(g, "group/passive"), 0u);
  eval();
  EXPECT_TRUE(votes(g, a, 4));
  // Several settings in one text, each applied; one refused makes the result 0.
  EXPECT_EQ(g->setGroupPolicy("PASSIVE=YES PASSIVE=NO"), 1);
  EXPECT_FALSE(g->isPassive());
  // A basic group does not know AVOID. The refusal makes the result 0 but does not undo the
  // PASSIVE=YES before it.
  EXPECT_EQ(g->setGroupPolicy("PASSIVE=YES AVOID=x"), 0);
  EXPECT_TRUE(g->isPassive());

  auto* d = static_cast<QelDromaGroup*>(group("Droma", "D"));
  EXPECT_EQ(d->setGroupPolicy("PASSIVE=YES"), 1);
  EXPECT_TRUE(d->isPassive());
  // Unlike a basic group, a DROMA group answers RESET with 0.
  EXPECT_EQ(d->setGroupPolicy("PASSIVE=RESET"), 0);
  EXPECT_EQ(var(d, "group/passive"), 0u);
}

// --- move groups ------------------------------------------------------------------------------

class MoveGroupTest : public GroupTest {
 protected:
  QelMoveGroup* move(const char* id = "M") { return static_cast<QelMoveGroup*>(group("Move", id)); }
  QelResource* viable(const char* id, const std::string& s) {
    QelResource* r = member(id, s);
    r->setVarInt("correlation/isViable", 1);
    return r;
  }
  // Joins the ids of the given members that are selected, in the order given. Members left out of
  // the list are not looked at, so an empty result says nothing about them.
  std::string selected(QelMoveGroup* g, std::vector<QelResource*> members) {
    std::string out;
    for (QelResource* r : members) {
      // For the group M this reads "group/selected/M" on the member; just the value 1 counts as
      // selected.
      if (r->getVarInt(("group/selected/" + std::string(QelImmStr::getText(g->getId().getHandle()).c_str())).c_str()) == 1) {
        out += QelImmStr::getText(r->getId().getHandle()).c_str();
      }
    }
    return out;
  }
};

TEST_F(MoveGroupTest, PreferenceSelectsAndTheSelectedMemberKeepsItsBonus) {
  QelMoveGroup* g = move();
  QelResource* a = viable("A", "Available");
  QelResource* b = viable("B", "Available");
  add(g, a);
  add(g, b);
  // A member without a PREF has preference 0 and would be passive, so both get one.
  EXPECT_EQ(g->setGroupMemberPolicy(a->getId().getHandle(), "PREF=1000"), 1);
  EXPECT_EQ(g->setGroupMemberPolicy(b->getId().getHandle(), "PREF=1000"), 1);
  automate(g, 1);
  eval();
  // Equal preference: one of them (the first in link order) is selected.
  const std::string first = selected(g, {a, b});
  ASSERT_EQ(first.size(), 1u);
  QelResource* x = first == "A" ? a : b;
  QelResource* y = first == "A" ? b : a;
  EXPECT_TRUE(votes(g, x, 8));
  EXPECT_TRUE(votes(g, y, 4));
  EXPECT_EQ(status(g), "Available");
  // Selected last time: 1000 + 25 + 225 against 1225 + PREFADJ; x stays at 24, y wins at 26.
  EXPECT_EQ(g->setGroupMemberPolicy(y->getId().getHandle(), "PREFADJ=24"), 1);
  eval();
  EXPECT_EQ(selected(g, {x}), first);
  // With 24, y came to 1249 against the 1250 of x; with 26 it comes to 1251 and takes over the
  // selection.
  EXPECT_EQ(g->setGroupMemberPolicy(y->getId().getHandle(), "PREFADJ=26"), 1);
  eval();
  EXPECT_EQ(selected(g, {x}), "");
  EXPECT_TRUE(votes(g, y, 8));
  EXPECT_TRUE(votes(g, x, 4));
  a = y, b = x;  // a is now the selected one
  // PREF + PREFADJ = 1: never selected; 0: passive, no vote at all.
  EXPECT_EQ(g->setGroupMemberPolicy(b->getId().getHandle(), "PREF=1 PREFADJ=0"), 1);
  eval();
  EXPECT_EQ(selected(g, {b}), "");
  EXPECT_NE(selected(g, {a}), "");
  // The sum 0 makes the member passive, which differs from the sum 1 above: that one is never
  // selected but is still voted on.
  EXPECT_EQ(g->setGroupMemberPolicy(a->getId().getHandle(), "PREF=0 PREFADJ=0"), 1);
  eval();
  EXPECT_FALSE(votes(g, a, 8) || votes(g, a, 4));
  EXPECT_NE(selected(g, {a}), "");  // an up passive member counts 3600 and fills the place
  EXPECT_EQ(selected(g, {b}), "");
}

TEST_F(MoveGroupTest, FailureEntersRecoveryModeAndAnotherMemberIsSelected) {
  QelMoveGroup* g = move();
  QelResource* a = viable("A", "Available");
  QelResource* b = viable("B", "SoftDown");
  QelResource* c = viable("C", "SoftDown");
  for (QelResource* r : {a, b, c}) add(g, r);
  g->setGroupMemberPolicy(a->getId().getHandle(), "PREF=1800");
  g->setGroupMemberPolicy(b->getId().getHandle(), "PREF=300");
  g->setGroupMemberPolicy(c->getId().getHandle(), "PREF=500");
  automate(g, 1);
  eval();
  EXPECT_EQ(selected(g, {a, b, c}), "A");
  EXPECT_FALSE(g->isInRecoveryMode());
  setStatus(a, "HardDown");
  // The status order alone enters recovery mode; the evaluation that follows already selects under
  // its rules.
  EXPECT_TRUE(g->isInRecoveryMode());
  eval();
  // A drops to 1; in recovery mode C (500) is selected although below 600.
  EXPECT_EQ(selected(g, {a, b, c}), "C");
  EXPECT_TRUE(votes(g, c, 8));
  EXPECT_EQ(var(g, "group/mode"), 1u);
  EXPECT_EQ(std::string(g->getVarStr("group/mode")), "In recovery mode");
  // A back: it is selected again, and with a policy head of 600 or more recovery mode ends.
  setStatus(a, "Available");
  eval();
  EXPECT_EQ(selected(g, {a, b, c}), "A");
  EXPECT_FALSE(g->isInRecoveryMode());
  EXPECT_EQ(std::string(g->getVarStr("group/mode")), "Normal operation");
  // Outside recovery mode a SoftDown member of PREF 300 is not selected; 500 SoftDown is 500 too.
  setStatus(a, "SoftDown");
  eval();
  EXPECT_EQ(selected(g, {a, b, c}), "A");
}

TEST_F(MoveGroupTest, AvoidExcludeAndIncludeTakeEffect) {
  QelMoveGroup* g = move();
  QelResource* a = viable("A", "SoftDown");
  QelResource* b = viable("B", "SoftDown");
  add(g, a);
  add(g, b);
  g->setGroupMemberPolicy(a->getId().getHandle(), "PREF=1000 SYSTEMS=node1");
  g->setGroupMemberPolicy(b->getId().getHandle(), "PREF=900 SYSTEMS=node10");
  automate(g, 1);
  eval();
  // Neither system is avoided yet, so the higher PREF decides, 1000 against 900.
  EXPECT_EQ(selected(g, {a, b}), "A");
  // AVOID: a SoftDown member on an avoided system drops to 100 (and "node1" is not "node10").
  EXPECT_EQ(g->setGroupPolicy("AVOID=node1"), 1);
  eval();
  EXPECT_EQ(selected(g, {a, b}), "B");
  // EXCLUDE moves the word from AVOID, enters recovery mode, and gives A the raised stop vote.
  EXPECT_EQ(g->setGroupPolicy("EXCLUDE=node1"), 1);
  // Recovery mode and the two word lists change with the policy call itself, before any
  // evaluation.
  EXPECT_TRUE(g->isInRecoveryMode());
  EXPECT_TRUE(g->getPolicyAvoid().isNull());
  EXPECT_EQ(std::string(QelImmStr::getText(g->getPolicyExclude().getHandle()).c_str()), "node1");
  eval();
  EXPECT_EQ(selected(g, {a, b}), "B");
  const unsigned p = g->getGroupRequest()->getPriority();
  // A vote's priority is the request's priority plus its word, so the word is chosen to reach a
  // fixed level whatever p is. If p were 0x1000, the word would be 0x375F004 and the sum
  // 0x3760004.
  EXPECT_TRUE(votes(g, a, 4 + (0x3760000 - p)));
  EXPECT_EQ(g->getGroupRequest()->vote(4 + (0x3760000 - p))->getPriority(), 0x3760004u);
  // An empty EXCLUDE adds nothing; INCLUDE of an unknown word still answers 1.
  EXPECT_EQ(g->setGroupPolicy("EXCLUDE="), 1);
  EXPECT_EQ(g->setGroupPolicy("INCLUDE=nowhere"), 1);
  EXPECT_EQ(g->setGroupPolicy("INCLUDE=node1"), 1);
  EXPECT_TRUE(g->getPolicyExclude().isNull());
  // A still wins its raised stop vote once more (it would not be started against it); with the
  // plain stop vote in place it is selected again.
  eval();
  EXPECT_EQ(selected(g, {a, b}), "B");
  EXPECT_TRUE(votes(g, a, 4));
  // No status changed since the last evaluation, so the group is queued by hand for the second
  // one.
  g->queueForEvaluation();
  eval();
  EXPECT_EQ(selected(g, {a, b}), "A");
}

TEST_F(MoveGroupTest, MakeUnavailableAndMemberPolicies) {
  QelMoveGroup* g = move();
  QelResource* a = viable("A", "Available");
  QelResource* b = viable("B", "Available");
  add(g, a);
  add(g, b);
  g->setGroupMemberPolicy(a->getId().getHandle(), "PREF=3200");
  // This text sets no PREF, so B stays at 0 and gets no stop vote below, in contrast to A.
  g->setGroupMemberPolicy(b->getId().getHandle(), "SYSTEMS= x y");
  automate(g, 2);
  eval();
  EXPECT_TRUE(votes(g, a, 4));
  EXPECT_FALSE(votes(g, b, 4));  // passive (PREF 0)
  // Later policy texts change this same object, which is why `pa` can be read again after them. It
  // must not be used once the member is removed.
  QelMoveGroup::GroupMemberPolicy* pa = g->locateGroupMemberPolicy(a->getId().getHandle());
  ASSERT_NE(pa, nullptr);
  EXPECT_EQ(pa->getPrefAdj(), 0);
  EXPECT_EQ(std::string(QelImmStr::getText(g->locateGroupMemberPolicy(b->getId().getHandle())->getSystems().getHandle()).c_str()),
            " x y");
  g->setGroupMemberPolicy(a->getId().getHandle(), "PREF=1000");
  // Keys not named in a text keep their values: PREF stays 1000 and the sum becomes 500.
  g->setGroupMemberPolicy(a->getId().getHandle(), "PREFADJ=-500");
  EXPECT_EQ(pa->getAdjPref(), 500);
  EXPECT_EQ(g->setGroupMemberPolicy(a->getId().getHandle(), "COLOUR=red"), 0);
  // Removing the member removes its policy.
  ASSERT_EQ(g->removeGroupMember(a, a->getId().getHandle()), 1);
  EXPECT_EQ(g->locateGroupMemberPolicy(a->getId().getHandle()), nullptr);
  // The first call removes the policy and answers 1; the second finds none and answers 0.
  EXPECT_EQ(g->removeGroupMemberPolicy(b->getId().getHandle()), 1);
  EXPECT_EQ(g->removeGroupMemberPolicy(b->getId().getHandle()), 0);
  eval();  // B keeps being observed without a policy
  EXPECT_TRUE(g->hasGroupMember(b));
}

// --- server groups ----------------------------------------------------------------------------

TEST_F(GroupTest, ServerGroupTargets) {
  // No AVTGT asks for all members. A negative one is taken off the member count, 5 - 2 = 3, but
  // leaves at least 1, as with two members. A target above the count is cut to it, 7 to 5, and an
  // adjustment can bring it down to 0, as 3 - 5 does. The value -2147483647 asks for none.
  struct Case {
    const char* policy;
    unsigned members;
    unsigned avail, satis;
  } cases[] = {
      {"", 5, 5, 5},
      {"AVTGT=2", 5, 2, 2},
      {"AVTGT=-2", 5, 3, 3},
      {"AVTGT=-2", 2, 1, 1},
      {"AVTGT=7", 5, 5, 5},
      {"AVTGT=3 AVTGTADJ=-5", 5, 0, 0},
      {"AVTGT=3 SATTGT=-1", 5, 3, 2},
      {"AVTGT=3 SATTGT=-2147483647", 5, 3, 0},
      {"SATTGT=4 SATTGTADJ=3", 5, 5, 5},
      {"AVTGT=-2147483647", 5, 0, 0},
      {"AVTGT=1 SATTGT=1", 4, 1, 1},
  };
  int n = 0;
  for (const Case& c : cases) {
    auto* g = static_cast<QelServerGroup*>(group("Server", ("S" + std::to_string(n++)).c_str()));
    // The empty text is not applied, so that case checks the targets of a new group.
    if (*c.policy) {
      EXPECT_EQ(g->setGroupPolicy(c.policy), 1) << c.policy;
    }
    EXPECT_EQ(g->adjustAvailTarget(c.members), c.avail) << c.policy << " " << c.members;
    // Takes no member count because it builds on the availability target adjusted by the call
    // above, so the order of the two matters. Without SATTGT it equals that target; SATTGT=-1
    // gives 3 - 1 = 2; 4 + 3 is cut to 5; -2147483647 gives 0.
    EXPECT_EQ(g->adjustSatisTarget(), c.satis) << c.policy << " " << c.members;
  }
}

TEST_F(GroupTest, ServerGroupSelectsUpToItsTargetAndIsSatisfied) {
  auto* g = static_cast<QelServerGroup*>(group("Server", "S"));
  std::vector<QelResource*> ms;
  for (const char* id : {"A", "B", "C"}) {
    QelResource* r = member(id, "Available");
    r->setVarInt("correlation/isViable", 1);
    add(g, r);
    g->setGroupMemberPolicy(r->getId().getHandle(), "PREF=1000");
    ms.push_back(r);
  }
  EXPECT_EQ(g->setGroupPolicy("AVTGT=2"), 1);
  automate(g, 1);
  eval();
  EXPECT_EQ(g->getAdjAvailTarget(), 2u);
  unsigned starts = 0;
  // Counts the start votes and names no member, since the three have equal preference and the link
  // order picks the two.
  for (QelResource* r : ms) starts += votes(g, r, 8) ? 1 : 0;
  EXPECT_EQ(starts, 2u);
  EXPECT_EQ(status(g), "Available");
  setStatus(ms[0], "SoftDown");
  setStatus(ms[1], "SoftDown");
  eval();
  EXPECT_EQ(status(g), "Degraded");  // one Available of a satisfaction target of 2
  // With a satisfaction target of 0 the one member still Available is enough.
  EXPECT_EQ(g->setGroupPolicy("SATTGT=-2147483647"), 1);
  eval();
  EXPECT_EQ(status(g), "Available");
  // The desired status overrules the members here: C is still Available, yet the group reports
  // SoftDown.
  g->setVarInt("status/desired", 2);
  g->queueForEvaluation();
  eval();
  EXPECT_EQ(status(g), "SoftDown");
}

// --- instructions and factories ---------------------------------------------------------------

TEST_F(GroupTest, DefinitionInstructionsAndFactories) {
  for (const char* nature : {"Basic", "Move", "Server", "Droma"}) {
    QelResourceGroupFactory* f = structure()->locateResourceGroupFactory(nature);
    ASSERT_NE(f, nullptr) << nature;
    EXPECT_EQ(std::string(QelImmStr::getText(f->getName()).c_str()), nature);
  }
  EXPECT_EQ(structure()->locateResourceGroupFactory("Droma")->getNatureId(), 8u);
  // The definitions below run between this call and Qel_Ins_Complete_Configuration(). The
  // instructions answer 0 when done, 4 for a warning and 8 for a refusal, such as an unknown
  // nature.
  ASSERT_EQ(engine->Qel_Ins_Update_Configuration("Policy", 2), 0);
  EXPECT_EQ(engine->Qel_Ins_Create_Group("Nope", "G"), 8);
  EXPECT_EQ(engine->Qel_Ins_Create_Group("Droma", "G"), 0);
  QelResource* g = structure()->locateResource("G");
  ASSERT_NE(g, nullptr);
  ASSERT_NE(g->castToResourceGroup(), nullptr);
  EXPECT_EQ(g->castToResourceGroup()->getResourceGroupFactory(), QelDromaGroupInstance::cv_pFactory);
  EXPECT_EQ(std::string(QelImmStr::getText(g->castToAgent()->getTypeId()).c_str()), "Droma");
  EXPECT_EQ(g->getVarInt("group/nature"), 8u);
  EXPECT_EQ(engine->Qel_Ins_Add_Group_Member("Missing"), 4);  // a warning: the member is named alone
  EXPECT_TRUE(g->castToResourceGroup()->hasMember(structure()->locateHandle("Missing")));
  EXPECT_EQ(engine->Qel_Ins_Add_Group_Member("G"), 8);  // never its own member
  // The same id with another nature replaces the group.
  EXPECT_EQ(engine->Qel_Ins_Create_Group("Move", "G"), 0);
  // Looked up again because the replaced group's pointer `g` is no longer valid.
  QelResource* g2 = structure()->locateResource("G");
  EXPECT_EQ(std::string(QelImmStr::getText(g2->castToAgent()->getTypeId()).c_str()), "Move");
  EXPECT_EQ(engine->Qel_Ins_Complete_Configuration(), 0);
  QelResourceGroupFactory* basic = structure()->locateResourceGroupFactory("Basic");
  // A null resource has to be accepted.
  basic->deleteResource(nullptr);
  // Destroys the engine in the middle of the test; structure(), the factories and the groups must
  // not be touched after it. The static factory pointers have to be cleared, or the next engine
  // would start with dangling ones.
  engine.reset();
  EXPECT_EQ(QelBasicGroupInstance::cv_pFactory, nullptr);
  EXPECT_EQ(QelDromaGroupInstance::cv_pFactory, nullptr);
}

TEST_F(GroupTest, GroupRequestFromTheGroupsWinningVote) {
  QelResourceGroup* g = group("Basic", "G");
  QelResourceGroup* outer = group("Basic", "Outer");
  QelResource* a = member("A", "SoftDown");
  add(g, a);
  add(outer, g);
  QelAgent::Request* op = g->createRequest("desiredStatus", "Op", 8, 0x300, 0, 0, 0, 0, 0);
  ASSERT_NE(op, nullptr);
  op->setRequestVariable("request/desiredStatus/restart", 1, nullptr);
  // The request is evaluated before the automation order is sent, so that its vote is already the
  // winning one when the group request is made.
  g->addRequest(op);
  eval();
  ASSERT_EQ(QelResourceGroup::getWinningVote(g), op->getVote(8));
  automate(g, 1);
  eval();
  QelResourceGroup::GroupRequest* gr = g->getGroupRequest();
  ASSERT_NE(gr, nullptr);
  EXPECT_EQ(std::string(QelImmStr::getText(gr->getSource()->getId().getHandle()).c_str()), "GROUP G: Op");
  EXPECT_EQ(gr->getPriority(), 0x300u);
  EXPECT_TRUE(gr->isEntryPoint());  // the winning request is owned by the group itself
  EXPECT_EQ(gr->getVariable(h("request/desiredStatus/restart"), nullptr), 1u);
  EXPECT_TRUE(votes(g, a, 8));
  // The request's priority 0x300 plus the word 8.
  EXPECT_EQ(gr->vote(8)->getPriority(), 0x308u);
  // The member group's request, made from the enclosing group's vote, is an entry point exactly
  // when that one is.
  QelResourceGroup* inner = group("Basic", "Inner");
  add(outer, inner);
  automate(outer, 2);
  // The enclosing group has to place its vote on `inner` first; only then can the order sent to
  // `inner` build a request from it.
  eval();
  ASSERT_NE(outer->getGroupRequest(), nullptr);
  EXPECT_TRUE(outer->getGroupRequest()->isEntryPoint());
  automate(inner, 2);
  eval();
  // Compares pointers: the winning vote is the enclosing group's own vote for order 4 and not
  // merely an equal one.
  ASSERT_EQ(QelResourceGroup::getWinningVote(inner), outer->getGroupRequest()->vote(4));
  EXPECT_TRUE(inner->getGroupRequest()->isEntryPoint());
}

TEST_F(GroupTest, PolicyQueryRows) {
  QelMoveGroup* m = static_cast<QelMoveGroup*>(group("Move", "M"));
  QelResource* a = member("A", "Available");
  add(m, a);
  m->setGroupPolicy("AVOID=n1 n2");
  m->setGroupMemberPolicy(a->getId().getHandle(), "PREF=1200 SYSTEMS=n1");
  // Ghost gets a policy without ever being added, and Later is added without a resource, so the
  // rows below cover each mix of member, resource and policy.
  m->setGroupMemberPolicy("Ghost", "PREFADJ=5");
  ASSERT_EQ(m->addGroupMember(nullptr, h("Later")), 1);
  m->setGroupMemberPolicy("Later", "PREF=700");
  group("Server", "S")->setGroupPolicy("AVTGT=2");
  // A resource that is no group and is not selected by the query; it must not show up in the rows.
  structure()->createResource("Plain", 0);
  B q = B();
  q.procedure("MAIN");
  q.record(P::instSelectAgentByName, {q.str("M")});
  q.record(P::instSelectAgentByName, {q.str("S")});
  q.record(P::instQueryData, descriptor(1, 0x80000501, {0xC011, 0xC021, 0xC040}, {0xC031}));
  ASSERT_EQ(run(q), 0);
  const auto* t = answer.table(1);
  ASSERT_NE(t, nullptr);
  std::vector<std::string> rows;
  for (const auto& row : t->rows) {
    // The second cell is 0 in a group's own row, which has no member to name. The third tells the
    // rows apart: 4 for a group, 0 for a member with its resource, 1 for a member named without
    // one, and 3 for a policy without a membership.
    std::string line = answer.text(row.cells[0]) + "/" + (row.cells[1] ? answer.text(row.cells[1]) : "") + "/" +
                       std::to_string(row.cells[2]);
    for (const auto& b : row.blocks) line += " [" + answer.text(b[0]) + "]";
    rows.push_back(line);
  }
  // Sorted, so the test does not depend on the order in which the query delivers its rows.
  std::sort(rows.begin(), rows.end());
  EXPECT_EQ(rows, (std::vector<std::string>{
                      "M//4 [PASSIVE = NO] [AVOID = n1 n2] [EXCLUDE = ]",
                      "M/A/0 [PREF = 1200] [PREFADJ = 0] [SYSTEMS = n1]",
                      "M/Ghost/3 [PREF = 0] [PREFADJ = 5] [SYSTEMS = ]",
                      "M/Later/1 [PREF = 700] [PREFADJ = 0] [SYSTEMS = ]",
                      "S//4 [PASSIVE = NO] [AVOID = ] [EXCLUDE = ] [AVTGT = 2] [AVTGTADJ = 0] [SATTGT = 0] [SATTGTADJ = 0]",
                  }));
  // The statistics row counts the live group requests (both groups made their default one).
  B stats = B();
  stats.procedure("MAIN");
  stats.record(P::instQueryData, descriptor(2, 0x80000216, {0x14020, 0x14040}, {}));
  ASSERT_EQ(run(stats), 0);
  const auto* st = answer.table(2);
  ASSERT_NE(st, nullptr);
  ASSERT_EQ(st->rows.size(), 1u);
  // The first check ties the statistics to the live counter; the second makes sure that the
  // counter itself is right.
  EXPECT_EQ(st->rows[0].cells[1], QelResourceGroup::GroupRequest::getNumOfRequests());
  EXPECT_EQ(st->rows[0].cells[1], 2u);
}

}  // namespace
