// Resource triggers and their correlations: the operator tables (boolean and numeric, on numbers,
// signed values and operands of named resources), left-to-right evaluation without precedence,
// nesting and the flat form, the flat evaluation against the tree's, queuing by rank, actions
// queued on value changes, and the correlation rows of the trigger queries.
#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "engine/agent/qel_resource_instance.h"
#include "engine/core/qel_structure.h"
#include "engine/dv/testing/qel_dv_test_support.h"
#include "engine/model/qel_resource_correlation.h"
#include "engine/model/qel_variable_history_map.h"

namespace {

using DV = QelDataVector;
using Corr = QelTrigger::Correlation;
using Op = Corr::Operator;
using RCorr = QelResource::Trigger::Correlation;

unsigned attr(unsigned op, unsigned relation = 0) { return (op << 8) | relation; }
constexpr unsigned AND = Op::relAND, NOT = Op::relNOT;

// An action that records what is queued for which resource.
struct RecordingAction : QelTrigger::Action {
  void addForEvaluation(QelResource* r) override {
    pending.insert(r);
    ++queued;
  }
  int removeFromEvaluation(QelResource* r, int) override { return pending.erase(r) ? 1 : 0; }
  std::set<QelResource*> pending;
  unsigned queued = 0;
};

// Records the order in which variables of a resource change.
struct ChangeLog : QelVariable::Dependent {
  void variableChanged(QelVariable::ChangeDescriptor* c) override { order.push_back(QelImmStr::getText(c->hVariableId).c_str()); }
  std::vector<std::string> order;
};

// The changes as "resource:variable".
struct ResourceChangeLog : QelVariable::Dependent {
  void variableChanged(QelVariable::ChangeDescriptor* c) override {
    order.push_back(std::string(QelImmStr::getText(c->pResource->getId().getHandle()).c_str()) + ":" +
                    QelImmStr::getText(c->hVariableId).c_str());
  }
  std::vector<std::string> order;
};

class TriggerTest : public ::testing::Test {
 protected:
  ~TriggerTest() override {
    out.reset();
    structure.reset();
  }
  QelResource* make(const char* id) {
    auto* r = new QelResourceInstance(static_cast<QelConfig::Source*>(nullptr));
    EXPECT_EQ(structure->addResource(r, id), 1);
    return r;
  }
  QelImmStr id(const char* t) { return QelImmStr(t, structure->dictionary()); }
  // A trigger "T" linked to R with one correlation "C" of the model.
  RCorr* correlation(Corr::StateModel model, unsigned rank = 0, const char* cid = "C") {
    if (!trigger) trigger = structure->createTrigger("T", "test trigger");
    RCorr* c = trigger->createCorrelation(cid, model, rank);
    if (!r->locateTriggerLinks(trigger->getId().getHandle())) r->linkToTrigger(trigger, trigger->getId().getHandle(), nullptr);
    return c;
  }
  // Adds the flat operator records (lhs, rhs null for none; attr 0xFFFFFFFF closes a list).
  struct Rec {
    unsigned attr;
    const char* lhs;
    const char* rhs;
    unsigned k;
  };
  static void add(Corr* c, std::vector<Rec> recs) {
    Corr::CompoundOperator* cur = nullptr;
    for (const Rec& o : recs) {
      cur = o.attr == Corr::cuCloseMark ? c->closeCompoundOperator(cur) : c->addOperator(o.attr, o.lhs, o.rhs, o.k, cur);
    }
  }
  std::string expr(Corr* c) {
    IString e;
    c->buildExpression(e);
    return e.c_str();
  }
  unsigned value(const char* cid = "C") { return r->getVarInt(cid); }
  DV::OutMsgTable* table(const QelDvTableDescriptorData& d) { return out->addTable(d.get(), nullptr, 1); }
  QelDvParsedVector written() {
    std::vector<std::uint32_t> w = qelDvExternalize(out.get());
    return QelDvParsedVector::parse(w.data(), 4 * w.size());
  }

  QelDvTestEngine engine;
  std::unique_ptr<QelStructure> structure = std::make_unique<QelStructure>();
  std::unique_ptr<DV::OutMsg> out = std::make_unique<DV::OutMsg>(nullptr, &engine.request(), &engine.structure(),
                                                                 nullptr, false, false);
  QelResource* r = make("R");
  QelResource::Trigger* trigger = nullptr;
};

TEST_F(TriggerTest, BooleanOperatorsCompareSignedValuesOfTheResource) {
  struct Case {
    unsigned op;
    unsigned l, rv;
    bool rhsIsVariable;
    unsigned want;  // two-state value
  } cases[] = {
      {Op::opElement, 6, 2, false, 1},           {Op::opElement, 6, 1, false, 0},
      {Op::opElement, 0, 0, false, 1},           {Op::opElement, 5, 0, false, 0},
      {Op::opLesser, 0xFFFFFFFF, 0, false, 1},   {Op::opLesser, 3, 3, true, 0},
      {Op::opLesserEquals, 3, 3, true, 1},       {Op::opLesserEquals, 4, 3, false, 0},
      {Op::opEquals, 7, 7, true, 1},             {Op::opEquals, 7, 8, false, 0},
      {Op::opGreaterEquals, 0, 0xFFFFFFFF, true, 1}, {Op::opGreaterEquals, 1, 2, false, 0},
      {Op::opGreater, 0x7FFFFFFF, 0x80000000, false, 1}, {Op::opGreater, 2, 2, true, 0},
      {Op::opInvalidBoolean, 1, 1, false, 0},    {Op::opPlus, 1, 1, false, 0},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::Message() << "op " << k.op << " L " << k.l << " R " << k.rv);
    RCorr* c = correlation(Corr::twoStateCorrelation);
    add(c, {{attr(k.op), "l", k.rhsIsVariable ? "r" : nullptr, k.rv}});
    r->setVarInt("l", k.l);
    r->setVarInt("r", k.rhsIsVariable ? k.rv : 0);
    structure->evaluateCorrelations();
    EXPECT_EQ(value(), k.want);
    c->getCorrelationFactory()->deleteCorrelation(c);
  }
}

TEST_F(TriggerTest, NumericOperatorsAccumulateWithWrapAndNeverFault) {
  struct Case {
    unsigned op;
    unsigned l, rv;
    unsigned acc;  // the value the accumulator holds before (set through a first opSet)
    unsigned want;
  } cases[] = {
      {Op::opPlus, 2, 3, 10, 15},
      {Op::opPlus, 0x7FFFFFFF, 1, 0, 0x80000000},
      {Op::opMinus, 2, 3, 10, 5},
      {Op::opTimes, 2, 3, 5, 30},
      {Op::opTimes, 2, 0, 5, 10},
      {Op::opDivide, 5, 0, 100, 20},
      {Op::opDivide, 2, 3, 100, 20},  // the sum, not the product
      {Op::opDivide, 0, 0, 100, 0x7FFFFFFF},
      {Op::opDivide, 1, 0xFFFFFFFF, 100, 0x7FFFFFFF},  // a zero sum
      {Op::opDivide, 0xFFFFFFFF, 0, 0x80000000, 0x80000000},  // -2147483648 / -1 does not trap
      {Op::opDivide, 0xFFFFFFF9, 0, 20, 0xFFFFFFFE},  // truncation toward zero: 20 / -7 = -2
      {Op::opMax, 0xFFFFFFFF, 3, 2, 3},
      {Op::opMax, 0xFFFFFFFF, 0xFFFFFFFE, 0xFFFFFFFD, 0xFFFFFFFF},
      {Op::opMin, 4, 0xFFFFFFFF, 2, 0xFFFFFFFF},
      {Op::opUnion, 1, 4, 2, 7},
      {Op::opIntersect, 7, 3, 6, 2},
      {Op::opIntersect, 7, 0, 6, 6},
      {Op::opSet, 0, 9, 4, 9},
      {Op::opSet, 5, 9, 4, 5},
      {Op::opInvalidNumeric, 5, 9, 4, 4},
      {Op::opEquals, 5, 9, 4, 4},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::Message() << "op " << k.op << " L " << k.l << " R " << k.rv << " acc " << k.acc);
    RCorr* c = correlation(Corr::numericCorrelation);
    add(c, {{attr(Op::opSet), nullptr, nullptr, k.acc}, {attr(k.op), "l", "r", 0}});
    r->setVarInt("l", k.l);
    r->setVarInt("r", k.rv);
    structure->evaluateCorrelations();
    EXPECT_EQ(value(), k.want);
    c->getCorrelationFactory()->deleteCorrelation(c);
  }
}

TEST_F(TriggerTest, CompoundListsRunLeftToRightWithoutPrecedence) {
  // Operands a, b, c are true when their variable equals 1.
  struct Case {
    const char* form;
    std::vector<unsigned> relations;  // of b and c (a's is never looked at)
    unsigned a, b, c;
    unsigned want;
  } cases[] = {
      // a AND b OR c == (a AND b) OR c
      {"a AND b OR c", {AND, 0}, 0, 1, 1, 1},
      {"a AND b OR c", {AND, 0}, 1, 0, 0, 0},
      // a OR b AND c == (a OR b) AND c, not a OR (b AND c)
      {"a OR b AND c", {0, AND}, 1, 0, 0, 0},
      {"a OR b AND c", {0, AND}, 1, 0, 1, 1},
      {"a OR b AND c", {0, AND}, 0, 1, 1, 1},
      {"NOT a AND b", {AND | 0, 0}, 0, 1, 0, 1},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.form);
    RCorr* c = correlation(Corr::twoStateCorrelation);
    const unsigned notA = std::string(k.form).rfind("NOT", 0) == 0 ? NOT : 0;
    add(c, {{attr(Op::opEquals, AND | notA), "a", nullptr, 1},
            {attr(Op::opEquals, k.relations[0]), "b", nullptr, 1},
            {attr(Op::opEquals, k.relations[1]), "c", nullptr, 1}});
    r->setVarInt("a", k.a);
    r->setVarInt("b", k.b);
    r->setVarInt("c", k.c);
    structure->evaluateCorrelations();
    EXPECT_EQ(value(), k.want);
    c->getCorrelationFactory()->deleteCorrelation(c);
  }
}

TEST_F(TriggerTest, NestedListsAndTheirTexts) {
  // x == 1 AND ( y < 5 OR NOT z E 0x4 )
  RCorr* c = correlation(Corr::threeStateCorrelation);
  add(c, {{attr(Op::opEquals), "x", nullptr, 1},
          {attr(Op::opSet, AND), nullptr, nullptr, 0},  // opSet without operands is an operator
          {attr(Op::opElement, AND), nullptr, nullptr, 0},
          {attr(Op::opLesser), "y", nullptr, 5},
          {attr(Op::opElement, NOT), "z", nullptr, 4},
          {Corr::cuCloseMark, nullptr, nullptr, 0},
          {Corr::cuCloseMark, nullptr, nullptr, 0}});  // one closer too many: ignored
  EXPECT_EQ(expr(c), "( x == { 0x1 } AND <NULL> SET { NULL } AND ( y < { 0x5 } OR NOT z E { 0x4 } ) )");
  r->setVarInt("x", 1);
  r->setVarInt("y", 7);
  r->setVarInt("z", 4);
  structure->evaluateCorrelations();
  // SET is not a boolean operation: false, so the AND chain is false.
  EXPECT_EQ(value(), 1u);

  RCorr* d = correlation(Corr::threeStateCorrelation, 0, "D");
  add(d, {{attr(Op::opEquals), "x", nullptr, 1},
          {attr(Op::opElement, AND), nullptr, nullptr, 0},
          {attr(Op::opLesser), "y", nullptr, 5},
          {attr(Op::opElement, NOT), "z", nullptr, 4},
          {Corr::cuCloseMark, nullptr, nullptr, 0}});
  structure->evaluateCorrelations();
  EXPECT_EQ(value("D"), 1u);
  r->setVarInt("z", 0);
  structure->evaluateCorrelations();
  EXPECT_EQ(value("D"), 2u);
  // An empty nested list is false.
  RCorr* e = correlation(Corr::twoStateCorrelation, 0, "E");
  add(e, {{attr(Op::opElement), nullptr, nullptr, 0}, {Corr::cuCloseMark, nullptr, nullptr, 0}});
  structure->evaluateCorrelations();
  EXPECT_EQ(value("E"), 0u);
}

TEST_F(TriggerTest, NumericNestingCombinesByTheListsOperation) {
  struct Case {
    const char* what;
    std::vector<Rec> recs;
    unsigned want;
  } cases[] = {
      {"empty times list multiplies by 1", {{attr(Op::opSet), nullptr, nullptr, 6}, {attr(Op::opTimes), nullptr, nullptr, 0}, {Corr::cuCloseMark, nullptr, nullptr, 0}}, 6},
      {"empty divide list", {{attr(Op::opSet), nullptr, nullptr, 6}, {attr(Op::opDivide), nullptr, nullptr, 0}, {Corr::cuCloseMark, nullptr, nullptr, 0}}, 0x7FFFFFFF},
      {"intersect of intersects starts at 0", {{attr(Op::opSet), nullptr, nullptr, 6}, {attr(Op::opIntersect), nullptr, nullptr, 0}, {attr(Op::opIntersect), "a", nullptr, 7}, {Corr::cuCloseMark, nullptr, nullptr, 0}}, 0},
      {"max list", {{attr(Op::opMax), nullptr, nullptr, 0}, {attr(Op::opMax), "a", "b", 0}, {Corr::cuCloseMark, nullptr, nullptr, 0}}, 7},
      {"min of empty list is not lower", {{attr(Op::opSet), nullptr, nullptr, 6}, {attr(Op::opMin), nullptr, nullptr, 0}, {Corr::cuCloseMark, nullptr, nullptr, 0}}, 6},
      {"plus of a list", {{attr(Op::opSet), nullptr, nullptr, 1}, {attr(Op::opPlus), nullptr, nullptr, 0}, {attr(Op::opPlus), "a", "b", 0}, {attr(Op::opTimes), "a", nullptr, 0}, {Corr::cuCloseMark, nullptr, nullptr, 0}}, 1 + (7 - 2) * 7},
  };
  r->setVarInt("a", 7);
  r->setVarInt("b", 0xFFFFFFFE);
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    RCorr* c = correlation(Corr::numericCorrelation);
    add(c, k.recs);
    structure->evaluateCorrelations();
    EXPECT_EQ(value(), k.want);
    c->getCorrelationFactory()->deleteCorrelation(c);
  }
  // No operators: 0 for numeric, false for the others.
  for (auto [model, want] : {std::pair{Corr::twoStateCorrelation, 0u}, {Corr::threeStateCorrelation, 1u}, {Corr::numericCorrelation, 0u}}) {
    RCorr* c = correlation(model);
    structure->evaluateCorrelations();
    EXPECT_EQ(value(), want);
    c->getCorrelationFactory()->deleteCorrelation(c);
  }
}

// A correlation evaluates its operators as a flat list made from the tree: on random trees of
// every state model (nested lists, AND / OR / NOT, every operation, variable and constant right
// sides, absent variables, signed values) the value is the one the tree itself gives, and so it
// stays after operators are added to an evaluated tree.
TEST_F(TriggerTest, TheFlatEvaluationAgreesWithTheTree) {
  std::mt19937 rng(11);
  const char* names[] = {"a", "b", "c", "d"};
  const unsigned values[] = {0, 1, 2, 3, 0xFFFFFFFF, 0x80000000};
  auto pick = [&rng](unsigned n) { return unsigned(rng() % n); };
  // Operations 0..6 (boolean, 6 invalid) and 0x100..0x109 (numeric, 0x109 invalid).
  auto operation = [&]() { return pick(2) ? pick(7) : 0x100 + pick(10); };
  auto relation = [&]() { return (pick(2) ? AND : 0) | (pick(4) == 0 ? NOT : 0); };
  std::function<void(Corr*, Corr::CompoundOperator*, int)> grow = [&](Corr* c, Corr::CompoundOperator* list, int depth) {
    const unsigned n = pick(5);
    for (unsigned i = 0; i < n; ++i) {
      if (depth < 3 && pick(4) == 0) {
        grow(c, c->addCompoundOperator(attr(operation(), relation()), list), depth + 1);
      } else {
        const bool rhsVariable = pick(2);
        c->addLocalOperator(attr(operation(), relation()), pick(6) ? id(names[pick(4)]).getHandle() : nullptr,
                            rhsVariable ? id(names[pick(4)]).getHandle() : nullptr, values[pick(6)], list);
      }
    }
  };
  // The tree's own value, as the evaluation wrote it before the flat list.
  auto treeValue = [&](Corr* c) {
    if (c->getStateModel() == Corr::numericCorrelation) {
      int acc = c->getCompoundOperator().getInitialValue();
      c->getCompoundOperator().evaluate(r, c, acc);
      return unsigned(acc);
    }
    return unsigned(c->getCompoundOperator().evaluate(r, c) ? 1 : 0) + unsigned(c->getStateModel());
  };
  for (int round = 0; round < 400; ++round) {
    SCOPED_TRACE(round);
    const auto model = Corr::StateModel(pick(3));
    RCorr* c = correlation(model);
    if (model == Corr::numericCorrelation) c->getCompoundOperator().setOperation(0x100 + pick(10));
    grow(c, nullptr, 0);
    for (int edit = 0; edit < 2; ++edit) {
      for (const char* n : names) {
        // 0 leaves the variable absent.
        r->setVarInt(n, values[pick(6)]);
      }
      c->addForEvaluation(r);
      structure->evaluateCorrelations();
      ASSERT_EQ(value(), treeValue(c)) << expr(c);
      grow(c, nullptr, 1);
    }
    c->getCorrelationFactory()->deleteCorrelation(c);
  }
}

TEST_F(TriggerTest, OperandsOfNamedResources) {
  QelResource* g = make("Global");
  RCorr* c = correlation(Corr::twoStateCorrelation);
  // own x > limit@Global
  add(c, {{attr(Op::opGreater), "x", "limit@Global", 0}});
  EXPECT_EQ(expr(c), "( x > { limit@Global } )");
  QelResource* other = make("Other");
  other->linkToTrigger(trigger, trigger->getId().getHandle(), nullptr);
  g->setVarInt("limit", 5);
  r->setVarInt("x", 6);
  other->setVarInt("x", 4);
  structure->evaluateCorrelations();
  EXPECT_EQ(value(), 1u);
  EXPECT_EQ(other->getVarInt("C"), 0u);
  // A change at the named resource evaluates the correlation on every resource of the trigger
  // (and never on the named resource itself).
  g->setVarInt("limit", 3);
  structure->evaluateCorrelations();
  EXPECT_EQ(other->getVarInt("C"), 1u);
  EXPECT_EQ(g->getVarInt("C"), 0u);

  // The named resource goes: the values are reset, the correlation is dormant, the text shows
  // the missing id; defined again, it is evaluated everywhere.
  delete g;
  EXPECT_EQ(value(), 0u);
  EXPECT_EQ(other->getVarInt("C"), 0u);
  EXPECT_EQ(c->getNumOfBrokenVarDependencies(), 1u);
  EXPECT_EQ(expr(c), "( x > { limit@BROKEN< Global > } )");
  r->setVarInt("x", 100);
  structure->evaluateCorrelations();
  EXPECT_EQ(value(), 0u);
  QelResource* g2 = make("Global");
  EXPECT_EQ(c->getNumOfBrokenVarDependencies(), 0u);
  g2->setVarInt("limit", 50);
  structure->evaluateCorrelations();
  EXPECT_EQ(value(), 1u);
  EXPECT_EQ(other->getVarInt("C"), 0u);
  EXPECT_EQ(expr(c), "( x > { limit@Global } )");

  // Naming a resource never defined: accepted, dormant until it exists.
  RCorr* d = correlation(Corr::numericCorrelation, 0, "D");
  add(d, {{attr(Op::opPlus), "n@Later", "n", 0}});
  EXPECT_EQ(expr(d), "( n@BROKEN< Later > + { n } )");
  r->setVarInt("n", 2);
  structure->evaluateCorrelations();
  EXPECT_EQ(value("D"), 0u);
  QelResource* later = make("Later");
  later->setVarInt("n", 40);
  structure->evaluateCorrelations();
  EXPECT_EQ(value("D"), 42u);
  EXPECT_EQ(other->getVarInt("D"), 40u);
}

TEST_F(TriggerTest, ValueChangesQueueTheActionsOfTheNewState) {
  RecordingAction yes, no;
  RCorr* c = correlation(Corr::twoStateCorrelation);
  add(c, {{attr(Op::opEquals), "x", nullptr, 1}});
  c->setAction(1, &yes, id("YES").getHandle());
  c->setAction(0, &no, id("NO").getHandle());
  structure->evaluateCorrelations();
  EXPECT_EQ(value(), 0u);
  EXPECT_EQ(yes.queued + no.queued, 0u);  // false at first: the variable stays absent
  r->setVarInt("x", 1);
  structure->evaluateCorrelations();
  EXPECT_EQ(value(), 1u);
  EXPECT_EQ(yes.pending.count(r), 1u);
  EXPECT_EQ(yes.queued, 1u);
  // Unchanged value: nothing more.
  r->setVarInt("x", 1);
  r->setVar("x", 1, "text");
  structure->evaluateCorrelations();
  EXPECT_EQ(yes.queued, 1u);
  // Back to false before the action ran: the pending one is taken off, nothing is queued.
  r->setVarInt("x", 0);
  structure->evaluateCorrelations();
  EXPECT_TRUE(yes.pending.empty());
  EXPECT_EQ(no.queued, 0u);
  // Flip and flip back within one evaluation: nothing.
  r->setVarInt("x", 1);
  r->setVarInt("x", 2);
  structure->evaluateCorrelations();
  EXPECT_EQ(yes.queued, 1u);
  EXPECT_EQ(no.queued, 0u);
  c->resetAction(0);
  c->resetAction(1);

  // Three-state: reset to 0 takes any queued action off.
  RCorr* t = correlation(Corr::threeStateCorrelation, 0, "T3");
  add(t, {{attr(Op::opEquals), "x", nullptr, 1}});
  t->setAction(1, &yes, id("YES").getHandle());
  t->setAction(0, &no, id("NO").getHandle());
  structure->evaluateCorrelations();
  EXPECT_EQ(value("T3"), 1u);
  EXPECT_EQ(no.pending.count(r), 1u);
  t->resetVariables(r);
  EXPECT_TRUE(no.pending.empty());
  EXPECT_TRUE(yes.pending.empty());
  t->resetAction(0);
  t->resetAction(1);
}

// An operand named by a handle of another dictionary reads the variable of that text, and its
// changes reach the correlation; once the correlation goes, a change queues nothing.
TEST_F(TriggerTest, OperandsNamedInAnotherDictionaryFollowTheirVariable) {
  QelThrdDictionary<QelPart::Request> other(1);
  QelImmStr foreign("level", &other);
  ASSERT_NE(QelImmStr::getDictionary(foreign.getHandle()), structure->dictionary());
  RCorr* c = correlation(Corr::twoStateCorrelation);
  c->addLocalOperator(attr(Op::opEquals), foreign.getHandle(), nullptr, 3);
  c->addLocalOperator(attr(Op::opEquals, AND), foreign.getHandle(), nullptr, 3);
  structure->evaluateCorrelations();
  EXPECT_EQ(value(), 0u);
  for (unsigned level : {3u, 4u, 3u}) {
    r->setVarInt("level", level);
    EXPECT_TRUE(c->isEvaluationPending(r)) << level;
    structure->evaluateCorrelations();
    EXPECT_EQ(value(), level == 3 ? 1u : 0u) << level;
  }
  c->getCorrelationFactory()->deleteCorrelation(c);
  r->setVarInt("level", 5);
  EXPECT_EQ(trigger->getNumberOfCorrelations(), 0u);
  structure->evaluateCorrelations();
}

TEST_F(TriggerTest, LowerRanksAreEvaluatedFirst) {
  ChangeLog log;
  QelImmStr hi = id("HIGH"), lo = id("LOW"), mid = id("MID");
  r->addVariableDependent(hi.getHandle(), &log);
  r->addVariableDependent(lo.getHandle(), &log);
  r->addVariableDependent(mid.getHandle(), &log);
  for (auto [name, rank] : {std::pair{"HIGH", 9u}, {"LOW", 0u}, {"MID", 4u}}) {
    RCorr* c = correlation(Corr::numericCorrelation, rank, name);
    add(c, {{attr(Op::opPlus), "x", nullptr, 1}});
  }
  structure->evaluateCorrelations();
  EXPECT_EQ(log.order, (std::vector<std::string>{"LOW", "MID", "HIGH"}));
  // Moving a queued correlation to another rank keeps it queued there.
  log.order.clear();
  r->setVarInt("x", 5);
  trigger->locateCorrelation("HIGH")->setEvaluationRank(1);
  trigger->locateCorrelation("HIGH")->setEvaluationRank(1);
  structure->evaluateCorrelations();
  EXPECT_EQ(log.order, (std::vector<std::string>{"LOW", "HIGH", "MID"}));
  r->removeVariableDependent(hi.getHandle(), &log);
  r->removeVariableDependent(lo.getHandle(), &log);
  r->removeVariableDependent(mid.getHandle(), &log);
}

// A rank is drained resource by resource, lowest first, the correlations queued at a resource in
// list order: B (reading A, same rank) is evaluated at R before S is taken; G (reading A@S),
// queued globally by A's evaluation at S, runs right after that resource, and B at S after it,
// all in the same drain.
TEST_F(TriggerTest, ARankIsDrainedResourceByResource) {
  ResourceChangeLog log;
  QelResource* s = make("S");
  RCorr* b = correlation(Corr::numericCorrelation, 0, "B");
  add(b, {{attr(Op::opPlus), "A", nullptr, 1}});
  RCorr* a = correlation(Corr::numericCorrelation, 0, "A");
  add(a, {{attr(Op::opPlus), "x", nullptr, 0}});
  RCorr* g = correlation(Corr::numericCorrelation, 0, "G");
  add(g, {{attr(Op::opPlus), "A@S", nullptr, 0}});
  s->linkToTrigger(trigger, trigger->getId().getHandle(), nullptr);
  structure->evaluateCorrelations();
  QelImmStr names[] = {id("A"), id("B"), id("G")};
  for (QelResource* at : {r, s}) {
    for (QelImmStr& n : names) at->addVariableDependent(n.getHandle(), &log);
  }
  r->setVarInt("x", 3);
  s->setVarInt("x", 7);
  structure->evaluateCorrelations();
  EXPECT_EQ(log.order, (std::vector<std::string>{"R:A", "R:B", "S:A", "R:G", "S:G", "S:B"}));
  EXPECT_EQ(r->getVarInt("B"), 4u);
  EXPECT_EQ(s->getVarInt("B"), 8u);
  EXPECT_EQ(r->getVarInt("G"), 7u);
  EXPECT_EQ(s->getVarInt("G"), 7u);
  EXPECT_FALSE(structure->addedForEvaluation(a) || structure->addedForEvaluation(b) || structure->addedForEvaluation(g));
  for (QelResource* at : {r, s}) {
    for (QelImmStr& n : names) at->removeVariableDependent(n.getHandle(), &log);
  }
}

// A rank's list is in creation order, whatever order its correlations were queued in: at a
// resource they run in that order, and one that an earlier one queues there runs in the same
// pass when it was created later (Z), in the resource's next pass when it was created earlier (P
// at the second change).
TEST_F(TriggerTest, ARanksListIsInCreationOrderNotQueuingOrder) {
  ResourceChangeLog log;
  RCorr* p = correlation(Corr::numericCorrelation, 0, "P");
  add(p, {{attr(Op::opPlus), "y", nullptr, 0}, {attr(Op::opPlus), "Z", nullptr, 0}});
  RCorr* q = correlation(Corr::numericCorrelation, 0, "Q");
  add(q, {{attr(Op::opPlus), "x", nullptr, 0}});
  RCorr* z = correlation(Corr::numericCorrelation, 0, "Z");
  add(z, {{attr(Op::opPlus), "Q", nullptr, 1}});
  structure->evaluateCorrelations();
  QelImmStr names[] = {id("P"), id("Q"), id("Z")};
  for (QelImmStr& n : names) r->addVariableDependent(n.getHandle(), &log);
  r->setVarInt("x", 1);  // Q is queued first,
  r->setVarInt("y", 1);  // P after it
  structure->evaluateCorrelations();
  EXPECT_EQ(log.order, (std::vector<std::string>{"R:P", "R:Q", "R:Z", "R:P"}));
  EXPECT_EQ(r->getVarInt("P"), 3u);
  log.order.clear();
  r->setVarInt("x", 2);
  structure->evaluateCorrelations();
  EXPECT_EQ(log.order, (std::vector<std::string>{"R:Q", "R:Z", "R:P"}));
  EXPECT_EQ(r->getVarInt("P"), 4u);
  EXPECT_FALSE(structure->addedForEvaluation(p) || structure->addedForEvaluation(q) || structure->addedForEvaluation(z));
  for (QelImmStr& n : names) r->removeVariableDependent(n.getHandle(), &log);
}

// A pair with an operator false at the resource, all joined by AND, and the value absent there,
// could only stay false: neither a link nor a change of what it reads queues it, while its rank
// is marked as the queuing would have marked it. A change of what the operator reads decides
// again; a value held there, or an OR in the list, queues the pair as before.
TEST_F(TriggerTest, APairThatCanOnlyStayFalseIsNotQueued) {
  RCorr* c = correlation(Corr::twoStateCorrelation, 1, "C");
  add(c, {{attr(Op::opElement), "nature", nullptr, 8}, {attr(Op::opEquals, AND), "x", nullptr, 1}});
  RCorr* d = correlation(Corr::twoStateCorrelation, 1, "D");
  add(d, {{attr(Op::opElement), "nature", nullptr, 8}, {attr(Op::opEquals), "x", nullptr, 1}});
  r->setVarInt("nature", 8);
  QelResource* s = make("S");
  s->setVarInt("nature", 1);
  structure->evaluateCorrelations();
  s->linkToTrigger(trigger, trigger->getId().getHandle(), nullptr);
  EXPECT_FALSE(c->isEvaluationPending(s));
  EXPECT_TRUE(d->isEvaluationPending(s));
  structure->evaluateCorrelations();
  for (QelResource* at : {r, s}) at->setVarInt("x", 1);
  EXPECT_TRUE(c->isEvaluationPending(r));
  EXPECT_FALSE(c->isEvaluationPending(s));
  structure->evaluateCorrelations();
  EXPECT_EQ(r->getVarInt("C"), 1u);
  EXPECT_EQ(s->getVarInt("C"), 0u);
  EXPECT_EQ(s->getVarInt("D"), 1u);
  // Only a spared pair: its rank is still drained.
  s->setVarInt("x", 2);
  EXPECT_FALSE(c->isEvaluationPending(s));
  EXPECT_EQ(structure->getCorrelationEvaluationRank(), 1u);
  structure->evaluateCorrelations();
  EXPECT_EQ(structure->getCorrelationEvaluationRank(), QelStructure::NUM_OF_RANKS);
  s->setVarInt("x", 1);
  s->setVarInt("nature", 9);  // what the first operator reads
  EXPECT_TRUE(c->isEvaluationPending(s));
  structure->evaluateCorrelations();
  EXPECT_EQ(s->getVarInt("C"), 1u);
  s->setVarInt("nature", 1);  // false again, the value still held
  EXPECT_TRUE(c->isEvaluationPending(s));
  structure->evaluateCorrelations();
  EXPECT_EQ(s->getVarInt("C"), 0u);
  s->setVarInt("x", 3);
  EXPECT_FALSE(c->isEvaluationPending(s));
  // Held by something else than the correlation, the value is set back at the next change.
  s->setVarInt("C", 1);
  s->setVarInt("x", 1);
  EXPECT_TRUE(c->isEvaluationPending(s));
  structure->evaluateCorrelations();
  EXPECT_EQ(s->getVarInt("C"), 0u);
  // Any operator of the outer list decides as the first one does when all are joined by AND.
  EXPECT_EQ(r->getVarInt("C"), 1u);
  r->setVarInt("x", 2);  // C true at R: queued
  EXPECT_TRUE(c->isEvaluationPending(r));
  structure->evaluateCorrelations();
  EXPECT_EQ(r->getVarInt("C"), 0u);
  r->setVarInt("nature", 12);
  EXPECT_FALSE(c->isEvaluationPending(r));
  EXPECT_TRUE(d->isEvaluationPending(r));
  structure->evaluateCorrelations();
}

// The guards a change asks follow the rules as they are edited between changes: a rule that
// lost its all-AND list is queued again, a rule added later is spared from its first change.
TEST_F(TriggerTest, TheGuardsFollowTheRulesEditedBetweenChanges) {
  struct Case {
    const char* name;
    std::function<Corr*(RCorr*)> edit;  // the correlation the next change decides
    bool pending;
  };
  const std::vector<Case> cases = {
      {"an OR step appended",
       [](RCorr* c) {
         add(c, {{attr(Op::opEquals), "y", nullptr, 1}});
         return c;
       },
       true},
      {"a rule added",
       [this](RCorr*) {
         RCorr* e = correlation(Corr::twoStateCorrelation, 1, "E");  // only this case adds it
         add(e, {{attr(Op::opElement), "nature", nullptr, 8}, {attr(Op::opEquals, AND), "x", nullptr, 1}});
         structure->evaluateCorrelations();
         return e;
       },
       false},
      {"nothing", [](RCorr* c) { return c; }, false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    // Each case at a resource of its own, with a rule of its own.
    const std::string at = std::string("R.") + k.name;
    r = make(at.c_str());
    RCorr* c = correlation(Corr::twoStateCorrelation, 1, k.name);
    add(c, {{attr(Op::opElement), "nature", nullptr, 8}, {attr(Op::opEquals, AND), "x", nullptr, 1}});
    r->setVarInt("nature", 1);
    structure->evaluateCorrelations();
    r->setVarInt("x", 1);
    EXPECT_FALSE(c->isEvaluationPending(r));  // spared: its first step is false
    structure->evaluateCorrelations();
    Corr* decided = k.edit(c);
    r->setVarInt("x", 2);
    EXPECT_EQ(decided->isEvaluationPending(r), k.pending);
    structure->evaluateCorrelations();
    EXPECT_EQ(value(k.name), 0u);
  }
}

// A change at a named resource evaluates the correlation everywhere, except where one of its
// guards (its own-variable steps, in a list that reads another resource too) is false and the
// variable is absent: there it could only reset an absent value. A value held there is still
// set back.
TEST_F(TriggerTest, AGlobalEvaluationLeavesOutOnlyWhatCouldOnlyStayAbsent) {
  QelResource* g = make("Global");
  RCorr* c = correlation(Corr::twoStateCorrelation);
  // nature == 8 && !( y == 1 ) && x > limit@Global
  add(c, {{attr(Op::opEquals), "nature", nullptr, 8},
          {attr(Op::opEquals, AND | NOT), "y", nullptr, 1},
          {attr(Op::opGreater, AND), "x", "limit@Global", 0}});
  struct Case {
    const char* id;
    unsigned nature, y, held, expected;
  };
  const std::vector<Case> cases = {
      {"guards hold", 8, 0, 0, 1},
      {"nature false", 1, 0, 0, 0},
      {"negated guard false", 8, 1, 0, 0},
      {"guard false, value held", 1, 0, 1, 0},
      {"negated guard false, value held", 8, 1, 1, 0},
      {"guards hold, value held", 8, 0, 1, 1},
  };
  std::vector<QelResource*> at;
  for (const Case& k : cases) {
    QelResource* x = make(k.id);
    x->linkToTrigger(trigger, trigger->getId().getHandle(), nullptr);
    x->setVarInt("nature", k.nature);
    x->setVarInt("y", k.y);
    x->setVarInt("x", 6);
    at.push_back(x);
  }
  g->setVarInt("limit", 9);
  structure->evaluateCorrelations();
  for (size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(at[i]->getVarInt("C"), 0u) << cases[i].id;
    if (cases[i].held) at[i]->setVarInt("C", 1);  // written by something else than the correlation
  }
  g->setVarInt("limit", 5);
  EXPECT_TRUE(c->addedForGlobalEvaluation());
  structure->evaluateCorrelations();
  for (size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(at[i]->getVarInt("C"), cases[i].expected) << cases[i].id;
}

// The last step of the outer list, in parentheses, of comparisons of the resource only (an OR
// among them, a list nested in it, a NOT on it) is a guard too: false, it spares the pair as one
// comparison does, and a change of any variable it reads decides again.
TEST_F(TriggerTest, AListInParenthesesIsAGuard) {
  // x == 1 AND ( a == 1 OR ( b == 2 AND c == 3 ) ), and the same with the list negated.
  auto guarded = [this](const char* cid, unsigned relation) {
    RCorr* c = correlation(Corr::twoStateCorrelation, 0, cid);
    add(c, {{attr(Op::opEquals), "x", nullptr, 1},
            {attr(Op::opElement, AND | relation), nullptr, nullptr, 0},
            {attr(Op::opEquals), "a", nullptr, 1},
            {attr(Op::opElement), nullptr, nullptr, 0},
            {attr(Op::opEquals), "b", nullptr, 2},
            {attr(Op::opEquals, AND), "c", nullptr, 3},
            {Corr::cuCloseMark, nullptr, nullptr, 0},
            {Corr::cuCloseMark, nullptr, nullptr, 0}});
    return c;
  };
  RCorr* c = guarded("C", 0);
  RCorr* d = guarded("D", NOT);
  struct Case {
    unsigned a, b, c;
    bool list;
  };
  const std::vector<Case> cases = {{1, 0, 0, true},  {0, 2, 3, true},  {1, 2, 3, true},
                                   {0, 2, 0, false}, {0, 0, 3, false}, {0, 0, 0, false}};
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::Message() << k.a << k.b << k.c);
    r->setVarInt("x", 0);
    r->setVarInt("a", k.a);
    r->setVarInt("b", k.b);
    r->setVarInt("c", k.c);
    structure->evaluateCorrelations();
    r->setVarInt("x", 1);
    EXPECT_EQ(c->isEvaluationPending(r), k.list);
    EXPECT_EQ(d->isEvaluationPending(r), !k.list);
    structure->evaluateCorrelations();
    EXPECT_EQ(value("C"), k.list ? 1u : 0u);
    EXPECT_EQ(value("D"), k.list ? 0u : 1u);
    // What the list reads changes: the spared one is queued and decides again.
    r->setVarInt("a", k.a ? 0 : 1);
    const bool now = k.a == 0 || (k.b == 2 && k.c == 3);
    EXPECT_TRUE(c->isEvaluationPending(r));  // true now, or its value held
    EXPECT_EQ(d->isEvaluationPending(r), !(k.list && now));
    structure->evaluateCorrelations();
    EXPECT_EQ(value("C"), now ? 1u : 0u);
    EXPECT_EQ(value("D"), now ? 0u : 1u);
  }
}

// A change works each guard out once at the resource and keeps it for the readers after it: with
// hundreds of guards on the trigger, each correlation is still spared or queued by its own
// guards, whatever their place among the trigger's (some kept, some past what is kept).
TEST_F(TriggerTest, EachOfManyGuardsDecidesForItsOwnCorrelation) {
  constexpr unsigned kCorrelations = 150;  // two guards of its own each, and one shared
  std::vector<RCorr*> cs;
  std::vector<std::string> ids;
  for (unsigned i = 0; i < kCorrelations; ++i) {
    ids.push_back("C" + std::to_string(1000 + i));
    RCorr* c = correlation(Corr::twoStateCorrelation, 0, ids.back().c_str());
    add(c, {{attr(Op::opEquals), "g", nullptr, i + 1},
            {attr(Op::opEquals, AND), "h", nullptr, i + 1},
            {attr(Op::opEquals, AND), "x", nullptr, 1}});
    cs.push_back(c);
  }
  structure->evaluateCorrelations();
  for (const unsigned at : {3u, 70u, 140u, 2u}) {
    r->setVarInt("g", at + 1);
    r->setVarInt("h", at + 1);
    r->setVarInt("x", 1);
    // Only the one whose guards hold is queued.
    for (unsigned i = 0; i < kCorrelations; ++i) EXPECT_EQ(cs[i]->isEvaluationPending(r), i == at) << at << " " << i;
    structure->evaluateCorrelations();
    for (unsigned i = 0; i < kCorrelations; ++i) EXPECT_EQ(value(ids[i].c_str()), i == at ? 1u : 0u) << at << " " << i;
    r->setVarInt("x", 0);
    structure->evaluateCorrelations();
    EXPECT_EQ(value(ids[at].c_str()), 0u);
  }
}

// Relationship conditions reading the changed variable are asked per relationship whether the
// resource holds it: a change queues exactly the conditions of the relationships the resource
// holds in their direction, also those of a group whose first member is queued already.
TEST_F(TriggerTest, AChangeQueuesTheConditionsOfTheRelationshipsTheResourceHolds) {
  using Rel = QelRelationship;
  Rel::Condition::Trigger* con = structure->getRelConTrigger();
  QelImmStr state = id("state");
  struct Made {
    const char* name;
    const char* relationship;
    Rel::DIRECTION defining;
    Rel::Condition* c;
  };
  std::vector<Made> made = {{"a1", "DependsOn", Rel::BACKWARD, nullptr},
                            {"a2", "DependsOn", Rel::BACKWARD, nullptr},
                            {"b1", "DependsOn", Rel::FORWARD, nullptr},
                            {"u1", "Uses", Rel::BACKWARD, nullptr},
                            {"a3", "DependsOn", Rel::BACKWARD, nullptr}};
  for (Made& m : made) {
    m.c = con->createCondition(m.name, m.relationship, m.defining, Corr::twoStateCorrelation, 2);
    ASSERT_NE(m.c, nullptr);
    m.c->addLocalOperator(attr(Op::opEquals), state.getHandle(), nullptr, 1);
  }
  QelResource* from = make("From");
  QelResource* to = make("To");
  ASSERT_EQ(from->addRelationship("DependsOn", to->getId().getHandle(), to), 1);
  structure->evaluateCorrelations();
  auto pendingAt = [&](QelResource* at) {
    std::string names;
    for (const Made& m : made) {
      if (m.c->isEvaluationPending(at)) names += std::string(m.name) + " ";
    }
    return names;
  };
  ASSERT_EQ(pendingAt(from) + "|" + pendingAt(to), "|");
  // Evaluated where the relationship is forward (the "a" conditions) or backward ("b1").
  from->setVarInt("state", 1);
  EXPECT_EQ(pendingAt(from), "a1 a2 a3 ");
  to->setVarInt("state", 1);
  EXPECT_EQ(pendingAt(to), "b1 ");
  structure->evaluateCorrelations();
  // The group's first member queued already: the others are still asked for.
  made[0].c->addForEvaluation(from);
  from->setVarInt("state", 2);
  EXPECT_EQ(pendingAt(from), "a1 a2 a3 ");
  structure->evaluateCorrelations();
  // R holds neither relationship.
  r->setVarInt("state", 1);
  EXPECT_EQ(pendingAt(r), "");
  // A condition added later joins its group at the next change.
  Rel::Condition* late = con->createCondition("a4", "DependsOn", Rel::BACKWARD, Corr::twoStateCorrelation, 2);
  late->addLocalOperator(attr(Op::opEquals), state.getHandle(), nullptr, 1);
  structure->evaluateCorrelations();
  made.push_back({"a4", "DependsOn", Rel::BACKWARD, late});
  from->setVarInt("state", 3);
  EXPECT_EQ(pendingAt(from), "a1 a2 a3 a4 ");
}

TEST_F(TriggerTest, ResourcesJoiningAndLeavingTheTrigger) {
  RecordingAction setup, cleanupAction;
  RCorr* c = correlation(Corr::twoStateCorrelation);
  add(c, {{attr(Op::opEquals), "x", nullptr, 1}});
  trigger->setAction(1, &setup, id("SETUP").getHandle());
  trigger->setAction(0, &cleanupAction, id("CLEANUP").getHandle());
  QelResource* s = make("S");
  s->setVarInt("x", 1);
  s->linkToTrigger(trigger, trigger->getId().getHandle(), nullptr);
  EXPECT_EQ(setup.pending.count(s), 1u);
  EXPECT_TRUE(c->isEvaluationPending(s));
  structure->evaluateCorrelations();
  EXPECT_EQ(s->getVarInt("C"), 1u);
  // Leaving: the value stays what it was, the clean-up action is queued.
  EXPECT_EQ(s->unlinkFromTrigger("T", nullptr), 1);
  EXPECT_EQ(cleanupAction.pending.count(s), 1u);
  s->setVarInt("x", 0);
  structure->evaluateCorrelations();
  EXPECT_EQ(s->getVarInt("C"), 1u);
  // A redefinition under the same id replaces the old correlation and deletes its values.
  RCorr* again = new RCorr(trigger, id("C").getHandle(), Corr::twoStateCorrelation, 0);
  trigger->addOrReplaceCorrelation(again, 0);
  EXPECT_EQ(trigger->locateCorrelation("C"), again);
  EXPECT_EQ(trigger->getNumberOfCorrelations(), 1u);
  r->setVarInt("x", 1);
  structure->evaluateCorrelations();
  EXPECT_EQ(value(), 0u);  // no operators: false
  trigger->resetAction(0);
  trigger->resetAction(1);
}

// A change of x reaches the correlations of exactly the triggers S is linked to at that moment,
// however many links it has and in whatever order they came and went.
TEST_F(TriggerTest, AVariableChangeReachesTheTriggersLinkedAtThatMoment) {
  QelResource* s = make("S");
  std::vector<QelResource::Trigger*> triggers;
  for (const char* t : {"T2", "T1", "T3"}) {
    triggers.push_back(structure->createTrigger(t, ""));
    add(triggers.back()->createCorrelation((std::string("C") + t).c_str(), Corr::twoStateCorrelation, 0),
        {{attr(Op::opGreaterEquals), "x", nullptr, 1}});
  }
  structure->evaluateCorrelations();
  struct Step {
    const char* link;    // linked before the change, null for none
    const char* unlink;  // unlinked before the change
    const char* reached;  // the correlations whose value follows x, in trigger order
  } steps[] = {
      {"T1", nullptr, "CT1"},         {"T2", nullptr, "CT1 CT2"},   {"T3", nullptr, "CT1 CT2 CT3"},
      {nullptr, "T2", "CT1 CT3"},     {"T2", nullptr, "CT1 CT2 CT3"}, {nullptr, "T1", "CT2 CT3"},
      {nullptr, "T3", "CT2"},         {nullptr, "T2", ""},          {"T3", nullptr, "CT3"},
  };
  unsigned x = 0;
  for (const Step& step : steps) {
    SCOPED_TRACE(std::string(step.link ? step.link : "-") + " " + (step.unlink ? step.unlink : "-"));
    if (step.link) s->linkToTrigger(structure->locateTrigger(id(step.link).getHandle()), id(step.link).getHandle(), nullptr);
    if (step.unlink) {
      EXPECT_EQ(s->unlinkFromTrigger(step.unlink, nullptr), 1);
    }
    structure->evaluateCorrelations();
    // A correlation that evaluates follows x; the others keep what they had.
    std::vector<unsigned> before;
    for (const char* c : {"CT1", "CT2", "CT3"}) before.push_back(s->getVarInt(c));
    x = x ? 0 : 1;
    s->setVarInt("x", x);
    structure->evaluateCorrelations();
    std::string reached;
    int i = 0;
    for (const char* c : {"CT1", "CT2", "CT3"}) {
      const unsigned now = s->getVarInt(c);
      if (now == x && now != before[std::size_t(i)]) reached += std::string(reached.empty() ? "" : " ") + c;
      ++i;
    }
    EXPECT_EQ(reached, step.reached);
  }
  // A link whose trigger went is broken and reaches nothing; the other one still does.
  s->linkToTrigger(triggers[1], id("T1").getHandle(), nullptr);
  EXPECT_EQ(structure->destroyTrigger("T3"), 1);
  s->setVarInt("x", 1);
  structure->evaluateCorrelations();
  s->setVarInt("x", 0);
  structure->evaluateCorrelations();
  EXPECT_EQ(s->getVarInt("CT1"), 0u);
  EXPECT_TRUE(s->locateTriggerLinks(id("T3").getHandle())->isBroken());
  // Made again, the trigger takes the broken link back, and changes reach it once more.
  QelResource::Trigger* again = structure->createTrigger("T3", "");
  add(again->createCorrelation("CT3", Corr::twoStateCorrelation, 0), {{attr(Op::opGreaterEquals), "x", nullptr, 1}});
  EXPECT_FALSE(s->locateTriggerLinks(id("T3").getHandle())->isBroken());
  structure->evaluateCorrelations();
  for (unsigned v : {1u, 0u, 1u}) {
    s->setVarInt("x", v);
    structure->evaluateCorrelations();
    EXPECT_EQ(s->getVarInt("CT3"), v);
    EXPECT_EQ(s->getVarInt("CT1"), v);
  }
}

TEST_F(TriggerTest, QueuesGlobalAndLocal) {
  RCorr* c = correlation(Corr::twoStateCorrelation);
  structure->evaluateCorrelations();
  QelResource* s = make("S");
  c->addForEvaluation(r);
  c->addForEvaluation(s);
  EXPECT_EQ(c->getNumberOfPendingResources(), 2u);
  structure->addForGlobalEvaluation(c);
  EXPECT_EQ(c->getNumberOfPendingResources(), 0u);
  EXPECT_TRUE(c->addedForGlobalEvaluation());
  c->addForEvaluation(r);
  EXPECT_EQ(c->getNumberOfPendingResources(), 0u);
  EXPECT_EQ(c->removeFromEvaluation(r, 0), 1);
  structure->evaluateCorrelations();
  EXPECT_FALSE(c->addedForGlobalEvaluation());
  EXPECT_FALSE(structure->addedForEvaluation(c));
  EXPECT_EQ(c->removeFromEvaluation(r, 0), 0);
}

TEST_F(TriggerTest, RequiredTriggersAndTheirBreakage) {
  RCorr* c = correlation(Corr::twoStateCorrelation);
  c->addRequiredTrigger("Needed");
  c->addRequiredTrigger("Needed");
  EXPECT_EQ(c->getNumOfBrokenTriDependencies(), 1u);
  QelResource::Trigger* needed = structure->createTrigger("Needed", "");
  EXPECT_EQ(c->getNumOfBrokenTriDependencies(), 0u);
  // Linking R to T links it implicitly to the required trigger.
  EXPECT_TRUE(needed->isAttached(r));
  EXPECT_EQ(structure->destroyTrigger("Needed"), 1);
  EXPECT_EQ(c->getNumOfBrokenTriDependencies(), 1u);
  structure->createTrigger("Needed", "");
  EXPECT_EQ(c->getNumOfBrokenTriDependencies(), 0u);
  EXPECT_TRUE(structure->locateTrigger("Needed")->isAttached(r));
}

TEST_F(TriggerTest, CorrelationRows) {
  RecordingAction yes;
  RCorr* c = correlation(Corr::threeStateCorrelation);
  add(c, {{attr(Op::opEquals), "x", nullptr, 1}});
  c->setAction(1, &yes, id("YES").getHandle());
  c->addRequiredTrigger("Missing");
  r->setVarInt("x", 1);
  structure->evaluateCorrelations();
  QelDvTableDescriptorData d(7, 0x8000000B, {0x1011, 0xE011, 0xD011, 0xE020, 0xE030, 0xE041, 0xE051, 0xE061},
                             {0xE071, 0xE080});
  DV::OutMsgTable* t = table(d);
  ASSERT_NE(t, nullptr);
  trigger->queryCorrelations(t, r);
  QelDvParsedVector v = written();
  const auto* parsed = v.table(7);
  ASSERT_NE(parsed, nullptr);
  ASSERT_EQ(parsed->rows.size(), 1u);
  const auto& row = parsed->rows[0];
  EXPECT_EQ(v.text(row.cells[0]), "R");
  EXPECT_EQ(v.text(row.cells[1]), "C");
  EXPECT_EQ(v.text(row.cells[2]), "T");
  EXPECT_EQ(row.cells[3], 1u);
  EXPECT_EQ(row.cells[4], 2u);
  EXPECT_EQ(v.text(row.cells[5]), "( x == { 0x1 } )");
  EXPECT_EQ(v.text(row.cells[6]), "YES");
  EXPECT_EQ(row.cells[7], 0u);
  ASSERT_EQ(row.blocks.size(), 1u);
  EXPECT_EQ(v.text(row.blocks[0][0]), "Missing");
  EXPECT_EQ(row.blocks[0][1], 1u);
  c->resetAction(1);
}

TEST_F(TriggerTest, VariableHistoryMapEntries) {
  QelVariable::HistoryMap* m = structure->createVariableHistoryMap("status/observed");
  EXPECT_EQ(structure->createVariableHistoryMap("status/observed"), m);
  m->addMessage(1, "first %TEXT% here");
  int flag = -1;
  EXPECT_STREQ(QelImmStr::getText(m->locateMessage(1, flag)).c_str(), "first %TEXT% here");
  EXPECT_EQ(flag, 1);
  // Replacing releases the old message (nobody else holds it, so it leaves the dictionary).
  m->addMessage(1, "second");
  EXPECT_STREQ(QelImmStr::getText(m->locateMessage(1, flag)).c_str(), "second");
  EXPECT_EQ(flag, 0);
  EXPECT_EQ(structure->locateHandle("first %TEXT% here"), nullptr);
  m->addMessage(0xFFFFFFFF, "all ones %text%");  // the marker is case-sensitive
  m->locateMessage(0xFFFFFFFF, flag);
  EXPECT_EQ(flag, 0);
  m->addMessage(0x80000000, "high");
  EXPECT_EQ(m->locateMessage(7, flag), nullptr);
  EXPECT_EQ(flag, 0);
  EXPECT_EQ(m->removeMessage(7), 0);

  QelDvTableDescriptorData d(3, 0x80000210, {0x2011, 0x11011}, {0x2020, 0x2051});
  structure->queryGlobal(DV::tsGlobalVariableHistoryMaps, table(d));
  QelDvParsedVector v = written();
  const auto* t = v.table(3);
  ASSERT_NE(t, nullptr);
  ASSERT_EQ(t->rows.size(), 1u);
  EXPECT_EQ(v.text(t->rows[0].cells[0]), "status/observed");
  ASSERT_EQ(t->rows[0].blocks.size(), 3u);
  // Ascending as unsigned numbers.
  EXPECT_EQ(t->rows[0].blocks[0][0], 1u);
  EXPECT_EQ(t->rows[0].blocks[1][0], 0x80000000u);
  EXPECT_EQ(t->rows[0].blocks[2][0], 0xFFFFFFFFu);
  EXPECT_EQ(v.text(t->rows[0].blocks[1][1]), "high");

  EXPECT_EQ(m->removeMessage(1), 1);
  EXPECT_EQ(m->getNumberOfMessages(), 2u);
  EXPECT_EQ(structure->deleteVariableHistoryMap(m->getId().getHandle()), 1);
  EXPECT_EQ(structure->getNumberOfVariableHistoryMaps(), 0u);
}

TEST_F(TriggerTest, NumericCorrelationRecordsItsVariableHistoryWhenSwitchedOn) {
  RCorr* c = correlation(Corr::numericCorrelation);
  add(c, {{attr(Op::opPlus), "x", nullptr, 0}});
  QelVariable::HistoryMap* m = structure->createVariableHistoryMap("C");
  m->addMessage(5, "five for %TEXT%");
  std::vector<std::string> lines;
  auto collect = [](unsigned, unsigned, unsigned, unsigned, unsigned, const char*, const char* line, void* p) {
    static_cast<std::vector<std::string>*>(p)->push_back(line);
    return 1;
  };
  r->setVarInt("x", 5);
  structure->evaluateCorrelations();
  structure->closeCurrentHistory();
  r->forEachResourceHistoryMsg(collect, &lines);
  EXPECT_TRUE(lines.empty());  // history switch (slot 2) not set
  c->setHistoryMsg(1, "on");
  r->setVarInt("x", 3);
  structure->evaluateCorrelations();
  r->setVarInt("x", 5);
  structure->evaluateCorrelations();
  structure->closeCurrentHistory();
  r->forEachResourceHistoryMsg(collect, &lines);
  EXPECT_EQ(lines, (std::vector<std::string>{"QELL6181I Variable C set to 00000003; NO_TEXT", "five for NO_TEXT"}));
}

}  // namespace
