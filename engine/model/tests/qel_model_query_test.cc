// Variable and relationship queries written into answer tables and read back.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/agent/qel_agent_proxy.h"
#include "engine/agent/qel_resource_instance.h"
#include "engine/core/qel_structure.h"
#include "engine/dv/testing/qel_dv_test_support.h"
#include "engine/model/qel_resource_message.h"
#include "engine/model/qel_resource_timer.h"

namespace {

using DV = QelDataVector;

// Resource A has a persistent and a transient variable, a link to B and a broken link to Z. Tests
// let the queries fill tables in one message, and then call written() to read the whole message
// back.
class ModelQueryTest : public ::testing::Test {
 protected:
  ModelQueryTest() {
    a = make("A");
    b = make("B");
    a->setVar("status/observed", 2, "Online");
    // The 0 makes this variable transient, and the query must report that mark. Its id sorts
    // before status/observed although it is set later.
    a->setVariable(QelImmStr("attribute/x", structure->dictionary()).getHandle(), 7,
                   static_cast<QelImmStr::Handle*>(nullptr), 0, nullptr);
    a->addRelationship("DependsOn", b->getId().getHandle(), b);
    // Z is only an interned id with no resource behind it, so this link stays broken in each test.
    a->addRelationship("DependsOn", QelImmStr("Z", structure->dictionary()).getHandle(), nullptr);
  }
  ~ModelQueryTest() override {
    out.reset();
    structure.reset();
  }
  QelResource* make(const char* id) {
    auto* r = new QelResourceInstance(static_cast<QelConfig::Source*>(nullptr));
    EXPECT_EQ(structure->addResource(r, id), 1);
    return r;
  }
  DV::OutMsgTable* table(const QelDvTableDescriptorData& d) {
    return out->addTable(d.get(), nullptr, 1);
  }
  // Turns the message into words and parses them again, so checks see what a reader of the answer
  // would see. The parser takes its length in bytes: 3 words are 12 bytes. Call it after the last
  // query, as later rows would be missing.
  QelDvParsedVector written() {
    std::vector<std::uint32_t> w = qelDvExternalize(out.get());
    return QelDvParsedVector::parse(w.data(), 4 * w.size());
  }

  // Declared first so that it outlives the message, which is built on pointers to its request and
  // structure.
  QelDvTestEngine engine;
  std::unique_ptr<QelStructure> structure = std::make_unique<QelStructure>();
  std::unique_ptr<DV::OutMsg> out = std::make_unique<DV::OutMsg>(nullptr, &engine.request(), &engine.structure(),
                                                                 nullptr, false, false);
  QelResource* a;
  QelResource* b;
};

TEST_F(ModelQueryTest, VariableBlocksFollowFiltersAndIdOrder) {
  // The four block columns give, in this order, the id, the number, the text and the persistent
  // mark. The checks below use these positions as the second index.
  a->queryVariables(table(QelDvTableDescriptorData(1, 0x80000002, {0x1011}, {0x2011, 0x2020, 0x2031, 0x2040})));
  a->queryVariables(
      table(QelDvTableDescriptorData(2, 0x80000002, {0x1011}, {0x2011, 0x2020}).filters({"^status/"})));
  QelDvParsedVector v = written();
  const auto* all = v.table(1);
  ASSERT_NE(all, nullptr);
  ASSERT_EQ(all->rows.size(), 1u);
  EXPECT_EQ(v.text(all->rows[0].cells[0]), "A");
  ASSERT_EQ(all->rows[0].blocks.size(), 2u);
  EXPECT_EQ(v.text(all->rows[0].blocks[0][0]), "attribute/x");
  EXPECT_EQ(all->rows[0].blocks[0][1], 7u);
  EXPECT_EQ(all->rows[0].blocks[0][3], 0u);  // transient
  EXPECT_EQ(v.text(all->rows[0].blocks[1][0]), "status/observed");
  EXPECT_EQ(v.text(all->rows[0].blocks[1][2]), "Online");
  EXPECT_EQ(all->rows[0].blocks[1][3], 1u);
  const auto* filtered = v.table(2);
  ASSERT_NE(filtered, nullptr);
  // The filter ^status/ drops attribute/x, so a single block is left in the same row.
  ASSERT_EQ(filtered->rows[0].blocks.size(), 1u);
  EXPECT_EQ(v.text(filtered->rows[0].blocks[0][0]), "status/observed");
}

TEST_F(ModelQueryTest, QualifiedVariablesWriteOnlyWhatTheResourceHas) {
  QelImmStr::Handle* obs = structure->dictionary()->locateHandle("status/observed");
  // The id is interned but no variable has it. The query must therefore look at the resource and
  // not stop at finding the name in the dictionary.
  QelImmStr missing("status/missing", structure->dictionary());
  a->queryQualifiedVariables(table(QelDvTableDescriptorData(3, 0x80000002, {0x1011, 0x2020, 0x2020}, {})
                                       .qualify(1, "status/observed", obs)
                                       .qualify(2, "status/missing", missing.getHandle())));
  QelDvParsedVector v = written();
  const auto* t = v.table(3);
  ASSERT_NE(t, nullptr);
  // Each qualified column has its own variable: the first reads status/observed as 2, and the
  // second finds nothing and gives 0.
  EXPECT_EQ(t->rows[0].cells[1], 2u);
  EXPECT_EQ(t->rows[0].cells[2], 0u);
  EXPECT_TRUE(t->rows[0].blocks.empty());
}

TEST_F(ModelQueryTest, RelationshipLinksAndPartners) {
  DV::OutMsgTable* links = table(QelDvTableDescriptorData(4, 0x80000005, {0x1011}, {0x3011, 0x3020, 0x3030, 0x3061}));
  // Called on a relationship, the query adds blocks to the current row only, so the test must open
  // a row before each call.
  links->addRow();
  a->locateRelationship(QelRelationship::FORWARD, "DependsOn")->queryRelationships(links);
  links->addRow();
  b->locateRelationship(QelRelationship::BACKWARD, "DependsOn")->queryRelationships(links);
  // The pattern matches the whole name HasMember, so DependsOn gives no blocks. The row stays,
  // because the test itself added it.
  DV::OutMsgTable* none = table(QelDvTableDescriptorData(5, 0x80000005, {0x1011}, {0x3011}).filters({"^HasMember$"}));
  none->addRow();
  a->locateRelationship(QelRelationship::FORWARD, "DependsOn")->queryRelationships(none);
  DV::OutMsgTable* partners = table(QelDvTableDescriptorData(6, 0x80000006, {0x1011}, {0x3061, 0x3070}));
  partners->addRow();
  a->locateRelationship(QelRelationship::FORWARD, "DependsOn")->queryRelationshipPartners(partners, 0);
  QelDvParsedVector v = written();
  const auto* l = v.table(4);
  ASSERT_NE(l, nullptr);
  ASSERT_EQ(l->rows.size(), 2u);
  ASSERT_EQ(l->rows[0].blocks.size(), 2u);
  EXPECT_EQ(v.text(l->rows[0].blocks[0][3]), "B");
  EXPECT_EQ(l->rows[0].blocks[0][2], 0u);
  EXPECT_EQ(v.text(l->rows[0].blocks[1][3]), "Z");
  EXPECT_EQ(l->rows[0].blocks[1][2], 1u);  // broken
  EXPECT_EQ(l->rows[0].blocks[1][1], 0u);
  ASSERT_EQ(l->rows[1].blocks.size(), 1u);
  EXPECT_EQ(l->rows[1].blocks[0][1], 1u);  // backward
  EXPECT_TRUE(v.table(5)->rows[0].blocks.empty());
  const auto* p = v.table(6);
  ASSERT_EQ(p->rows[0].blocks.size(), 2u);
  // The last column tells the state of the partner: 1 for B, which exists, and 2 for Z, whose link
  // is broken.
  EXPECT_EQ(p->rows[0].blocks[0][1], 1u);
  EXPECT_EQ(p->rows[0].blocks[1][1], 2u);
}

}  // namespace

namespace {

// Every cell of a table: rows on lines, fixed cells joined by "|", blocks in braces.
std::string render(const QelDvParsedVector& v, unsigned tableId) {
  const QelDvParsedVector::Table* t = v.table(tableId);
  // A text instead of a crash: the comparison in the test then fails with a readable message.
  if (!t) return "no table";
  std::string out;
  // The lowest bit of a column id tells its kind. 0x3011 is odd, so its cell is printed as text;
  // 0x3020 is even and is printed as a number.
  auto cell = [&](unsigned column, unsigned value) { return (column & 1) ? v.text(value) : std::to_string(value); };
  for (const auto& row : t->rows) {
    for (size_t i = 0; i < row.cells.size(); ++i) out += (i ? "|" : "") + cell(t->fixed[i].first, row.cells[i]);
    for (const auto& b : row.blocks) {
      out += "{";
      for (size_t j = 0; j < b.size(); ++j) out += (j ? "|" : "") + cell(t->block[j], b[j]);
      out += "}";
    }
    out += "\n";
  }
  return out;
}

// A resource trigger's correlation as far as the status query sees it.
struct PlainCorrelation : QelTrigger::Correlation, QelTrigger::Correlation::Factory {
  // The prefix and the id together name the variable that holds the value, so Up reports through
  // corr/Up, which the fixture sets by hand.
  PlainCorrelation(QelTrigger* t, QelImmStr::Handle* id)
      : QelTrigger::Correlation(t, id, "corr/", threeStateCorrelation, 0) {}
  // It never asks for evaluation, so evaluating does not replace the value set by hand.
  int isEvaluationRequired(QelResource*) override { return 0; }
  // It is its own factory and deletes itself with delete, so it must be created with new.
  QelTrigger::Correlation::Factory* getCorrelationFactory() override { return this; }
  void deleteCorrelation(QelTrigger::Correlation* c) override { delete c; }
};

// Extends A until each scope has something to report: a relationship below DependsOn, a backward
// link from D, a request, an agent, triggers and a timer. E stays without any of these, to show
// that an empty resource adds no row.
class ResourceScopeTest : public ModelQueryTest {
 protected:
  ResourceScopeTest() {
    c = make("C");
    d = make("D");
    empty = make("E");
    a->addRelationship("DependsOn/Sub", c->getId().getHandle(), c);
    d->addRelationship("Uses", a->getId().getHandle(), a);
    q = a->createRequest("desiredStatus", "ops", 1, 10, 0, 0, 0, 0, 0);
    q->setRequestVariable("why", 3, "asked");
    a->addRequest(q);
    // The votes must be evaluated before the request works out its status, because the expected
    // rows contain the outcome of both.
    structure->evaluateVotes();
    q->evaluateStatus();
    proxy = new QelAgentProxy(nullptr);
    EXPECT_EQ(structure->addResource(proxy, "P"), 1);
    role = structure->createRole("Owner", 0, 0);
    a->linkToAgent(role, proxy);
    QelResource::Trigger* t = structure->createTrigger("T1", "watch");
    source = structure->locateOrAddConfigSource("Policy");
    a->linkToTrigger(t, t->getId().getHandle(), source);
    auto* up = new PlainCorrelation(t, QelImmStr("Up", structure->dictionary()).getHandle());
    t->addOrReplaceCorrelation(up, 1);
    a->setVarInt("corr/Up", 2);
    // Linked by id only, with no trigger behind it. The trigger query still lists it, with an
    // empty description and 1 in the last column, while the status query leaves it out.
    a->linkToTrigger(nullptr, QelImmStr("Missing", structure->dictionary()).getHandle(), source);
    timer = new QelResource::Timer("Tick", "each second", nullptr, nullptr, nullptr, nullptr, nullptr, 2, nullptr, "OnTick");
    structure->addOrReplaceTimer(timer);
    timer->startOn(a, 2, 1000, nullptr);
    // These four variables stand in for evaluated dependencies. The dependency and condition
    // queries take their rows from the variable names, so no real dependency has to be defined.
    a->setVarInt("%fd:up", 1);
    a->setVar("%bd:down/Uses", 0, "");  // kept by its text
    a->setVarInt("%fd:up/DependsOn", 2);
    a->setVarInt("%fd:up/Nowhere", 2);
  }
  QelResource* c;
  QelResource* d;
  QelResource* empty;
  QelAgent::Request* q;
  QelAgentProxy* proxy;
  QelAgent::Role* role;
  QelConfig::Source* source;
  QelResource::Timer* timer;
};

TEST_F(ResourceScopeTest, EachScopeCellByCell) {
  using D = QelDvTableDescriptorData;
  auto* rels = table(D(10, 0x80000002, {0x1011}, {0x3011, 0x3020, 0x3030, 0x3061}));
  for (QelResource* r : {a, empty}) r->queryRelationships(rels);
  auto* partners = table(D(11, 0x8000000C, {0x1011, 0x3011, 0x3020}, {0x3061, 0x3070}));
  // The final 1 includes the relationships below the named one, so DependsOn also brings a row for
  // DependsOn/Sub. An unknown name such as Nope still gets a row, but without blocks.
  a->queryRelationshipPartners(partners, QelRelationship::FORWARD, "DependsOn", 1);
  a->queryRelationshipPartners(partners, QelRelationship::FORWARD, "Nope", 1);
  a->queryRelationshipPartners(partners, QelRelationship::BACKWARD, "Uses", 0);
  auto* votes = table(D(12, 0x80000005, {0x1011}, {0x4011, 0x4090, 0x4051, 0x4021, 0x4030, 0x5010, 0x5030, 0x4060, 0x4070}));
  a->queryVotes(votes);
  auto* details = table(D(13, 0x80000006, {0x1011, 0x4011, 0x4040, 0x5010, 0x4060}, {0x2011, 0x2020, 0x2031}));
  a->queryVoteDetails(details);
  auto* requests = table(D(14, 0x80000007, {0x4011, 0x4090, 0x4051, 0x4021, 0x4030, 0x4040, 0x4080}, {0x2011, 0x2020, 0x2031}));
  for (QelResource* r : {a, empty}) r->queryRequests(requests);
  QelImmStr::Handle* why = structure->locateHandle("why");
  QelImmStr nothing("nothing", structure->dictionary());
  // The same variable is asked for twice, once as a number and once as a text, giving 3 and asked.
  // The id nothing exists in the dictionary but not in the request, so its cell is 0.
  auto* qualified = table(D(15, 0x80000007, {0x4011, 0x2020, 0x2031, 0x2020}, {})
                              .qualify(1, "why", why)
                              .qualify(2, "why", why)
                              .qualify(3, "nothing", nothing.getHandle()));
  a->queryQualifiedRequests(qualified);
  auto* agents = table(D(16, 0x80000008, {0x1011, 0x6011, 0x6030}, {0x6021}));
  a->queryAgents(agents);
  auto* triggers = table(D(17, 0x80000009, {0x1011}, {0xD011, 0xD021, 0xD030, 0xD060}));
  for (QelResource* r : {a, empty}) r->queryTriggers(triggers);
  auto* nature = table(D(18, 0x8000000D, {0x1011, 0x11051, 0x11011}, {}));
  a->queryNature(nature);
  proxy->queryNature(nature);
  auto* timers = table(D(19, 0x8000000E, {0x1011}, {0x13011, 0x13021, 0x13031, 0x13090, 0x130A0, 0x130D0, 0x130E0}));
  a->queryTimers(timers);
  auto* status = table(D(22, 0x8000000B, {0x1011, 0xE011, 0xD011, 0xE020, 0xE030, 0xE041}, {0xE071}));
  for (QelResource* r : {a, empty}) r->queryCorrelationStatus(status);
  auto* messages = table(D(23, 0x80000210, {0xA021, 0xA031, 0x11011}, {0xA051}));
  auto* m = new QelResource::Message(QelImmStr("MSG", structure->dictionary()).getHandle(),
                                     QelImmStr("hello", structure->dictionary()).getHandle());
  // The classes are added as warn and info but come out as info and warn, so the output does not
  // follow the order of adding.
  m->addClass("warn");
  m->addClass("info");
  structure->addOrReplaceMessage(m);
  structure->queryGlobal(QelDataVector::tsGlobalMessages, messages);
  auto* globalTimers = table(D(24, 0x80000212, {0x13011, 0x13021, 0x13090}, {0x1011, 0x130D0}));
  structure->queryGlobal(QelDataVector::tsGlobalTimers, globalTimers);
  auto* deps = table(D(20, 0x80000004, {0x1011, 0x3041, 0x3011, 0x3020, 0x3050, 0x3150}, {}));
  // Each variable set by the fixture gives one row. For example, %bd:down/Uses becomes down, Uses
  // and direction 1, while %fd:up has no relationship part and leaves that cell empty.
  a->queryDependencies(deps);
  auto* conds = table(D(21, 0x80000003, {0x1011, 0x3041, 0x3011, 0x3020, 0x3150}, {0x3061, 0x3030, 0x3050}));
  // Only two of the four variables lead to a row: %fd:up names no relationship, and A has none
  // called Nowhere.
  a->queryConditions(conds);

  QelDvParsedVector v = written();
  EXPECT_EQ(render(v, 10),
            "A{DependsOn|0|0|B}{DependsOn|0|1|Z}{DependsOn/Sub|0|0|C}{Uses|1|0|D}\n");  // E: no row
  EXPECT_EQ(render(v, 11),
            "A|DependsOn|0{B|1}{Z|2}\n"
            "A|DependsOn/Sub|0{C|1}\n"
            "A|Nope|0\n"
            "A|Uses|1{D|1}\n");
  EXPECT_EQ(render(v, 12), "A{desiredStatus|2|A|ops|10|1|1|6|1}\n");
  EXPECT_EQ(render(v, 13), "A|desiredStatus|1|1|6{why|3|asked}\n");
  EXPECT_EQ(render(v, 14), "desiredStatus|2|A|ops|10|1|0{why|3|asked}\n");
  EXPECT_EQ(render(v, 15), "desiredStatus|3|asked|0\n");
  EXPECT_EQ(render(v, 16), "A|Owner|1{P}\n");
  EXPECT_EQ(render(v, 17), "A{Missing||1|1}{T1|watch|1|0}\n");
  EXPECT_EQ(render(v, 18), "A|Resource|\nP|XAgent|\n");
  // The end of the timeout depends on the clock, so the expected text takes it from the timer
  // itself.
  const QelResource::Timer::Timeout* to = timer->locateTimeout(a);
  EXPECT_EQ(render(v, 19), "A{Tick|each second|OnTick|2|0|" + std::to_string(to->getTimeoutDate()) + "|" +
                               std::to_string(to->getTimeoutTime()) + "}\n");
  // Only the linked trigger that exists reports, for this resource.
  EXPECT_EQ(render(v, 22), "A|Up|T1|1|2|( )\n");  // an empty operator tree
  EXPECT_EQ(render(v, 23), "MSG|hello|{info}{warn}\n");
  EXPECT_EQ(render(v, 24), "Tick|each second|2{A|" + std::to_string(to->getTimeoutDate()) + "}\n");
  // Dependency rows: a number 0 writes no cell, an unknown root no state model.
  EXPECT_EQ(render(v, 20),
            "A|down|Uses|1|0|0\n"
            "A|up||0|1|0\n"
            "A|up|DependsOn|0|2|0\n"
            "A|up|Nowhere|0|2|0\n");
  // Condition rows only where the relationship exists and the rest names one.
  EXPECT_EQ(render(v, 21),
            "A|down|Uses|1|0{D|0|0}\n"
            "A|up|DependsOn|0|0{B|0|0}{Z|1|0}\n");
}

}  // namespace
