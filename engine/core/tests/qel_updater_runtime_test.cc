// Runtime instructions of a work item: variables, requests and winning requests, request
// filters, orders, messages, group policies, timers, and the facade's request with variables.
#include <algorithm>
#include <cstdio>
#include <tuple>
#include <string>
#include <vector>

#include "engine/agent/qel_agent.h"
#include "engine/agent/qel_agent_queue.h"
#include "engine/core/qel_bridge_callbacks.h"
#include "engine/core/tests/core_fixture.h"
#include "engine/model/qel_resource_timer.h"

namespace {

std::vector<std::string> gNotified;
void notifyDouble(void* object, unsigned priority, unsigned orderWord, const char* sourceId, unsigned reason) {
  char b[64];
  std::snprintf(b, sizeof b, " %u %u %s %x", priority, orderWord, sourceId, reason);
  gNotified.push_back(static_cast<const char*>(object) + std::string(b));
}

class UpdaterRuntimeTest : public CoreTest {
 protected:
  UpdaterRuntimeTest() {
    gNotified.clear();
    qelInstallBridgeCallbacks(nullptr, &notifyDouble);
  }
  ~UpdaterRuntimeTest() override { qelInstallBridgeCallbacks(nullptr, nullptr); }

  // The return-code rows as "rc/message" (the reason's catalogue text and the detail).
  std::vector<std::string> reports() const {
    std::vector<std::string> out;
    for (const std::string& r : retCodeRows()) {
      const size_t a = r.find('/'), b = r.find('/', a + 1);
      out.push_back(r.substr(0, a) + r.substr(b));
    }
    return out;
  }
  // An interned name kept for the test's life.
  QelImmStr::Handle* h(const char* text) {
    kept.emplace_back(text, structure()->dictionary());
    return kept.back().getHandle();
  }
  std::vector<QelImmStr> kept;
  unsigned var(QelResource* r, const char* name, std::string* text = nullptr) {
    QelImmStr::Handle* id = structure()->locateHandle(name);
    QelImmStr::Handle* t = nullptr;
    const unsigned n = id ? r->getVariable(id, &t) : 0;
    if (text) *text = t ? QelImmStr::getText(t).c_str() : "";
    return n;
  }
  void setText(QelResource* r, const char* name, const char* text) { r->setVariable(h(name), 0, text, 0, nullptr); }
  // AddByName of the resources.
  static void select(B& w, std::initializer_list<const char*> names) {
    std::vector<std::uint32_t> p = {std::uint32_t(names.size())};
    for (const char* n : names) p.push_back(w.str(n));
    w.record(P::instAddByName, p);
  }
  // AddRequest without expiry: id, source, order, priority, modifiers, then (id, value, text) vars.
  static void addRequest(B& w, const char* id, const char* source, unsigned order, unsigned priority,
                         unsigned modifiers, const char* timeRef = nullptr,
                         std::vector<std::tuple<const char*, unsigned, const char*>> vars = {}) {
    std::vector<std::uint32_t> p = {w.str(id), w.str(source), order, priority, modifiers, 0, 0, 0, 0, w.str(timeRef),
                                    std::uint32_t(vars.size())};
    for (auto& [vid, value, text] : vars) p.insert(p.end(), {w.str(vid), value, w.str(text)});
    w.record(P::instAddRequest, p);
  }
};

TEST_F(UpdaterRuntimeTest, VariableInstructions) {
  QelResource* r = make("R");
  setText(r, "a", "keep");
  r->setVariable(h("b"), 5, static_cast<QelImmStr::Handle*>(nullptr), 0, nullptr);
  r->setVariable(h("c"), 7, "old", 0, nullptr);
  B w;
  w.procedure("MAIN");
  w.record(P::instSetNumVariable, {1, w.str("a"), 0});  // nothing selected
  select(w, {"R"});
  w.record(P::instSetNumVariable, {2, w.str("a"), 0, w.str("b"), 0});
  w.record(P::instSetTxtVariable, {2, w.str("c"), w.str("new"), w.str("fresh"), w.str("text")});
  w.record(P::instSetVariable, {1, w.str("d"), 9, w.str("nine")});
  w.record(P::instSetTransientVariable, {1, 1, w.str("e"), 3, 0});
  w.record(P::instCopyVariable, {1, w.str("d"), w.str("dd")});
  EXPECT_EQ(run(w), 4);
  EXPECT_EQ(reports(), std::vector<std::string>({"4/No resources selected"}));
  std::string t;
  // A number 0 drops the text of "a" (the variable goes: 0 and no text); "b" goes too.
  EXPECT_EQ(var(r, "a", &t), 0u);
  EXPECT_EQ(t, "");
  EXPECT_EQ(var(r, "b"), 0u);
  EXPECT_EQ(var(r, "c", &t), 7u);  // only the text changes
  EXPECT_EQ(t, "new");
  EXPECT_EQ(var(r, "fresh", &t), 0u);
  EXPECT_EQ(t, "text");
  EXPECT_EQ(var(r, "d", &t), 9u);
  EXPECT_EQ(t, "nine");
  EXPECT_EQ(var(r, "e"), 3u);
  EXPECT_EQ(var(r, "dd", &t), 9u);
  EXPECT_EQ(t, "nine");
}

TEST_F(UpdaterRuntimeTest, RequestsAreAddedPerResourceAndTheDaemonIsTold) {
  QelResource* r1 = make("R1");
  QelResource* r2 = make("R2");
  setText(r1, "config/pointer", "0x1234");
  B w;
  w.procedure("MAIN");
  select(w, {"R1", "R2"});
  addRequest(w, "desiredStatus", "op", 8, 3, 0, "NoSuchRef");  // refused before any request
  addRequest(w, "desiredStatus", "op", 8, 3, QelAgent::Request::modNotifyDromaAdd, nullptr,
             {{"request/desiredStatus/why", 2, "because"}});
  EXPECT_EQ(run(w), 8);
  EXPECT_EQ(reports(), std::vector<std::string>({"8/Time-ref not found, PROBLEM WITH: NoSuchRef"}));
  EXPECT_EQ(r1->getNumberOfRequests(), 1u);
  EXPECT_EQ(r2->getNumberOfRequests(), 1u);
  EXPECT_EQ(gNotified, std::vector<std::string>({"0x1234 3 8 op 20000000"}));  // R2 has no pointer
  // The winner's variables are on each resource after the work item.
  std::string t;
  EXPECT_EQ(var(r2, "request/desiredStatus/why", &t), 2u);
  EXPECT_EQ(t, "because");
  EXPECT_EQ(var(r2, "request/desiredStatus"), 0x80000008u);

  // The facade's request with its variables, through the callback form.
  EXPECT_EQ(engine->Qel_Ins_Clear_Resource_Selection(), 4);  // already empty after the work item: a warning
  const char* names[] = {"R1"};
  Qel_String_Array_Structure sel{1, const_cast<char**>(names)};
  ASSERT_EQ(engine->Qel_Ins_Add_By_Name(&sel), 0);
  Qel_Variable_Structure v{const_cast<char*>("request/move/to"), 4, const_cast<char*>("node2")};
  Qel_Variable_Array_Structure vars{1, &v};
  EXPECT_EQ(engine->Qel_Ins_Add_Request("move", "daemon", "unused", 16, 9, QelAgent::Request::modNotifyDromaAdd, 0, 0,
                                        &vars),
            0);
  ASSERT_EQ(gNotified.size(), 2u);
  EXPECT_EQ(gNotified[1], "0x1234 9 16 daemon 20000000");
  ASSERT_EQ(engine->Qel_Ins_End_Workitem(nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(var(r1, "request/move/to", &t), 4u);
  EXPECT_EQ(t, "node2");
}

TEST_F(UpdaterRuntimeTest, GenerateRequestStopsAtTheFirstResourceWithoutItsVariables) {
  QelResource* a = make("A");
  QelResource* b = make("B");
  for (QelResource* r : {a, b}) setText(r, "gen/source", "deck");
  setText(a, "gen/id", "desiredStatus");
  a->setVariable(h("gen/order"), 4, static_cast<QelImmStr::Handle*>(nullptr), 0, nullptr);
  a->setVariable(h("extra"), 6, "six", 0, nullptr);
  B w;
  w.procedure("MAIN");
  select(w, {"A", "B"});
  w.record(P::instGenerateRequest, {w.str("gen/id"), w.str("gen/source"), w.str("gen/order"), 0, 0, 0, 0, 0, 0, 0,
                                     2, w.str("request/desiredStatus/x"), w.str("extra"), w.str("request/desiredStatus/y"),
                                     w.str("missing")});
  EXPECT_EQ(run(w), 8);
  EXPECT_EQ(reports(), std::vector<std::string>({"8/Request not found, PROBLEM WITH: gen/id"}));
  ASSERT_EQ(a->getNumberOfRequests(), 1u);
  EXPECT_EQ(b->getNumberOfRequests(), 0u);
  std::string t;
  EXPECT_EQ(var(a, "request/desiredStatus"), 0x80000004u);
  EXPECT_EQ(var(a, "request/desiredStatus/x", &t), 6u);
  EXPECT_EQ(t, "six");
  EXPECT_EQ(var(a, "request/desiredStatus/y"), 0u);
}

TEST_F(UpdaterRuntimeTest, RemovingRequestsWinnersAndFilters) {
  for (const char* id : {"R1", "R2", "R3"}) make(id);
  B setup;
  setup.procedure("MAIN");
  select(setup, {"R1", "R3"});
  addRequest(setup, "desiredStatus", "op", 8, 1, 0, nullptr, {{"who", 0, "alice"}});
  setup.record(P::instClearResourceSelection, {});
  select(setup, {"R2"});
  addRequest(setup, "other", "op", 8, 1, 0, nullptr, {{"who", 0, "bob"}});
  ASSERT_EQ(run(setup), 0);
  B w;
  w.procedure("MAIN");
  select(w, {"R1", "R2", "R3"});
  w.record(P::instRemoveRequest, {w.str("desiredStatus"), w.str("nobody")});
  w.record(P::instRemoveWinningRequest, {w.str("desiredStatus")});
  // (An expression that does not compile never gets here: the work item is refused first.)
  w.record(P::instFilterRequestsByTxtVariable, {w.str("other"), 1, w.str("who"), w.str("^alice$")});
  EXPECT_EQ(run(w), 4);
  EXPECT_EQ(reports(), std::vector<std::string>({"4/Request source not found, PROBLEM WITH: nobody",
                                                     "4/Request not found, PROBLEM WITH: R2( desiredStatus )"}));
  EXPECT_EQ(structure()->locateOrAddRequestSource("nobody", 1), nullptr);
  EXPECT_EQ(structure()->locateResource("R1")->getNumberOfRequests(), 0u);
  EXPECT_EQ(structure()->locateResource("R3")->getNumberOfRequests(), 0u);
  EXPECT_EQ(structure()->locateResource("R2")->getNumberOfRequests(), 1u);  // no match, nothing removed
  B filter;
  filter.procedure("MAIN");
  select(filter, {"R2"});
  filter.record(P::instFilterRequestsByTxtVariable, {filter.str("other"), 1, filter.str("who"), filter.str("^b.b$")});
  filter.record(P::instRemoveRequest, {filter.str("other"), filter.str("op")});  // gone with its source
  EXPECT_EQ(run(filter), 4);
  EXPECT_EQ(structure()->locateResource("R2")->getNumberOfRequests(), 0u);
  EXPECT_EQ(reports(), std::vector<std::string>({"4/Request source not found, PROBLEM WITH: op"}));
}

TEST_F(UpdaterRuntimeTest, OrdersMessagesGroupPoliciesTimersAndBinding) {
  QelAgent::Role* role = structure()->createRole("ClusterManager", 0, 0);
  role->createOrder(1, 0, "Online", nullptr);
  QelResource* linked = make("Linked");
  make("Unlinked");
  QelResource* agt = structure()->createResource("DROMA_Agent/AGT", 1);
  ASSERT_NE(agt, nullptr);
  linked->linkToAgent(role, agt->castToAgent());
  structure()->prepareConfigUpdate("deck", QelConfig::PartialUpdate);
  structure()->createMessage(h("MSG1"), h("text"));
  structure()->createTimer(h("T"), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0, nullptr, nullptr, nullptr);
  structure()->completeConfigUpdate();
  B w;
  w.procedure("MAIN");
  select(w, {"Unlinked", "Linked"});
  w.record(P::instSendOrder, {w.str("NoRole"), 1});
  w.record(P::instSendOrder, {w.str("ClusterManager"), 5});
  w.record(P::instSendOrder, {w.str("ClusterManager"), 1});
  w.record(P::instSendMessage, {w.str("MSG1"), 0});  // no "QelGlobals": nothing, no report
  w.record(P::instSendMessage, {w.str("NoMsg"), 0});
  w.record(P::instStartTimer, {w.str("T"), 2, 60000, 0});
  w.record(P::instStartTimer, {w.str("T"), 2, 60000, 0});  // running, no override
  w.record(P::instStopTimer, {w.str("T")});
  w.record(P::instStopTimer, {w.str("T")});
  w.record(P::instGenerateRequestEvent, {w.str("desiredStatus")});
  w.record(P::instSelectAgentByName, {w.str("DROMA_Agent/AGT")});
  w.record(P::instSetGroupPolicy, {1, w.str("MOVE=1")});
  w.record(P::instClearResourceSelection, {});
  w.record(P::instBind, {});
  EXPECT_EQ(run(w), 8);
  const std::vector<std::string> expected = {
      "8/Role not found, PROBLEM WITH: NoRole",
      "8/Order not found, PROBLEM WITH: ClusterManager(5)",
      "4/Order is not supported, PROBLEM WITH: Unlinked( ClusterManager: 1 )",
      "8/Message not found, PROBLEM WITH: NoMsg",
      "8/Timer override, PROBLEM WITH: T(Linked)",
      "8/Timer override, PROBLEM WITH: T(Unlinked)",
      "4/Timer is not running, PROBLEM WITH: T(Linked)",
      "4/Timer is not running, PROBLEM WITH: T(Unlinked)",
      "8/Non-group agent selected, PROBLEM WITH: DROMA_Agent/AGT",
      "8/No resources selected",
  };
  std::vector<std::string> rows = reports();
  // Selection order is address order: compare the timer rows as a set.
  std::sort(rows.begin() + 4, rows.begin() + 6);
  std::sort(rows.begin() + 6, rows.begin() + 8);
  EXPECT_EQ(rows, expected);
  // The linked resource's order reached the agent queue.
  AgentOrder* o = engine->agentQueue().dequeueOrder();
  ASSERT_NE(o, nullptr);
  EXPECT_EQ(o->resourceName, "Linked");
  EXPECT_EQ(o->orderId, 1u);
  delete o;
  EXPECT_EQ(engine->agentQueue().dequeueOrder(), nullptr);
}

}  // namespace
