// The structure registry (create, replace and restore by id), global procedures that outlive
// their work item, and the evaluation cycle (procedures by rank, elections, timeouts).
#include <cstring>
#include <set>
#include <vector>

#include "engine/core/tests/core_fixture.h"

namespace {

class StructureTest : public CoreTest {
 protected:
  QelStructure& s() { return *structure(); }
  // A work item that opens a complete update of "SRC" and keeps the procedures it carries:
  // each sets the cluster name to its text.
  B withGlobals(std::vector<std::pair<const char*, unsigned>> procs) {
    B b;
    b.procedure("MAIN");
    b.record(P::instUpdateConfiguration, {1, b.str("SRC")});
    for (auto [name, rank] : procs) {
      B inner;
      inner.procedure(name);
      inner.record(P::instSetClusterName, {inner.str(name)});
      const unsigned block = 8 + unsigned(inner.buildSubVectors({}).size() * 4);
      b.recordWithEmbedded(P::instAddGlobalProcedure, {b.str(name), rank, block, 0}, inner);
    }
    b.record(P::instCompleteConfiguration, {});
    return b;
  }
  std::string clusterName() { return QelImmStr::getText(s().getClusterName().getHandle()).c_str(); }
};

TEST_F(StructureTest, RegistriesCreateReplaceAndRestoreById) {
  // Create-or-update keeps the object; restore replaces it.
  QelResource::Trigger* t = s().createTrigger("T", "first");
  EXPECT_EQ(s().createTrigger("T", "second"), t);
  EXPECT_STREQ(QelImmStr::getText(t->getDescription()).c_str(), "second");
  auto* restored = new QelResource::Trigger(s().locateHandle("T"), nullptr);
  s().addOrReplaceTrigger(restored);
  EXPECT_EQ(s().locateTrigger("T"), restored);
  EXPECT_EQ(s().destroyTrigger("T"), 1);
  EXPECT_EQ(s().destroyTrigger("T"), 0);

  QelResource* r = make("R");
  auto* again = new QelResourceInstance(static_cast<QelConfig::Source*>(nullptr));
  QelImmStr id("R", s().dictionary());
  again->addedToHNS(id.getHandle());
  s().removeResourceFromHNS("R");
  delete r;
  EXPECT_EQ(s().addOrReplaceResource(again), 1);
  EXPECT_EQ(s().locateResource("R"), again);
  auto* clash = new QelResourceInstance(static_cast<QelConfig::Source*>(nullptr));
  EXPECT_EQ(s().addResource(clash, "R"), 0);
  delete clash;

  QelTime::Ref* ref = s().createTimeRef("EST", "east", 0);
  EXPECT_EQ(s().createTimeRef("EST", "east 2", 0), ref);
  EXPECT_EQ(s().locateTimeRef("EST"), ref);
  EXPECT_EQ(s().destroyTimeRef("EST"), 1);
  EXPECT_EQ(s().locateTimeRef("EST"), nullptr);

  // A text never interned finds nothing and interns nothing.
  EXPECT_EQ(s().locateResource("never-seen"), nullptr);
  EXPECT_EQ(s().locateTrigger("never-seen"), nullptr);
  EXPECT_EQ(s().locateHandle("never-seen"), nullptr);
}

// A name without a wildcard selects what the name-space walk selects: the resource of exactly
// that path, never one of its directory's, and nothing for a malformed path.
TEST_F(StructureTest, SelectionByAPlainNameFindsWhatTheWalkFinds) {
  QelResource* ab = make("a/b");
  QelResource* abc = make("a/b/c");
  QelResource* other = make("x/Fixed/T/n1");
  struct Case {
    const char* path;
    std::vector<QelResource*> found;
  };
  const Case cases[] = {{"a/b", {ab}},   {"a/b/c", {abc}}, {"x/Fixed/T/n1", {other}}, {"a", {}},
                        {"a/b/", {}},    {"a//b", {}},     {"/a/b", {}},             {"x/Fixed/T", {}},
                        {"missing", {}}, {"a/b/c/d", {}},  {"a/*", {ab, abc}}};
  for (const Case& c : cases) {
    std::set<QelResource*> selected;
    const unsigned n = s().findResourcesByName(selected, c.path, 1);
    EXPECT_EQ(selected, std::set<QelResource*>(c.found.begin(), c.found.end())) << c.path;
    EXPECT_EQ(n, c.found.size()) << c.path;
    // Taking it away again empties the selection.
    EXPECT_EQ(s().findResourcesByName(selected, c.path, 0), n) << c.path;
    EXPECT_TRUE(selected.empty()) << c.path;
  }
}

TEST_F(StructureTest, ResourcesOfTheSameKindAreReusedAndOfAnotherKindReplaced) {
  s().prepareConfigUpdate("A", QelConfig::CompleteUpdate);
  QelResource* r = s().createResource("R", 0);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->getConfigSource(), s().getUpdateConfigSource());
  r->setVar("v", 1, nullptr);
  EXPECT_EQ(s().createResource("R", 0), r);  // same kind: the same object, declared again
  s().completeConfigUpdate();
  QelResource* proxy = s().createResource("R", 1);  // an agent now: replaced
  ASSERT_NE(proxy, nullptr);
  EXPECT_NE(proxy->castToAgent(), nullptr);
  EXPECT_EQ(proxy->getConfigSource(), s().locateConfigSource("ExternalAgents"));
  EXPECT_EQ(s().locateResource("R"), proxy);
  EXPECT_EQ(s().createResource("R", 1), proxy);
  EXPECT_EQ(s().createResource(static_cast<const char*>(nullptr), 0), nullptr);
}

TEST_F(StructureTest, ReplacedTimeReferenceShiftsItsTimeoutsOnce) {
  struct T : QelTimeout {
    T(unsigned d, unsigned t, QelImmStr::Handle* ref) : QelTimeout(d, t, d, t, ref) {}
  };
  QelTime::Ref* ref = s().createTimeRef("Z", "", 0);
  T a(100, 1000, ref->getId().getHandle()), b(100, 2000, ref->getId().getHandle()), other(100, 1500, nullptr);
  s().addTimeout(&a), s().addTimeout(&b), s().addTimeout(&other);
  s().evaluateTimeouts();  // all in the past of the clock: they fire and leave
  EXPECT_EQ(s().getEarliestTimeout(), nullptr);
  cv_nowMS += 86400000;  // tomorrow: not due
  QelTime::Stamp tomorrow;
  tomorrow.setToCurrentGMT();
  cv_nowMS -= 86400000;
  T c(tomorrow.getDate(), tomorrow.getTime(), ref->getId().getHandle()), d(tomorrow.getDate(), 5000, nullptr);
  s().addTimeout(&c), s().addTimeout(&d);
  QelTime::Interval want(c);
  want.subOffsetFromGMT(3000);
  EXPECT_EQ(ref->setOffsetFromGMT(3000), 1);  // the timeouts of Z move by the difference
  EXPECT_EQ(c.getTimeoutDate(), want.getEnd().getDate());
  EXPECT_EQ(c.getTimeoutTime(), want.getEnd().getTime());
  EXPECT_EQ(d.getTimeoutTime(), 5000u);
  EXPECT_TRUE(s().holdsTimeout(&c));
  EXPECT_TRUE(s().isEvaluateTimeoutsSet());
  s().removeTimeout(&c), s().removeTimeout(&d);
}

TEST_F(StructureTest, GlobalProceduresRunByRankHighestFirst) {
  EXPECT_EQ(run(withGlobals({{"G0", 0}, {"G1", 1}})), 0) << (retCodeRows().empty() ? "" : retCodeRows()[0]);
  QelStructure::Procedure* g0 = s().locateProcedure("G0");
  QelStructure::Procedure* g1 = s().locateProcedure("G1");
  ASSERT_NE(g0, nullptr);
  ASSERT_NE(g1, nullptr);
  EXPECT_TRUE(g0->isGlobal());
  EXPECT_EQ(g0->getConfigSource(), s().locateConfigSource("SRC"));
  // The work item's buffer is gone: the procedures run on their own copies.
  std::fill(words.begin(), words.end(), 0xDEADBEEF);
  words.clear();
  words.shrink_to_fit();
  QelResource* r = make("R");
  g0->addForEvaluation(r);
  g1->addForEvaluation(r);
  g1->addForEvaluation(r);  // once per resource
  EXPECT_EQ(g1->getNumberOfQueuedResources(), 1u);
  EXPECT_EQ(engine->Qel_Ins_Evaluate(), 0);
  EXPECT_EQ(clusterName(), "G0");  // rank 1 ran first, rank 0 last
  EXPECT_EQ(g0->getNumberOfQueuedResources(), 0u);
  // After the evaluation the facade reads texts again.
  EXPECT_EQ(engine->Qel_Ins_Set_Cluster_Name("after"), 0);
  EXPECT_EQ(clusterName(), "after");
  // Deleting the resource takes it off every procedure.
  g0->addForEvaluation(r);
  delete r;
  EXPECT_EQ(g0->getNumberOfQueuedResources(), 0u);
  EXPECT_EQ(engine->Qel_Ins_Evaluate(), 0);
  EXPECT_EQ(clusterName(), "after");
}

TEST_F(StructureTest, ALocalProcedureMadeGlobalCopiesItsCodeAndTexts) {
  B b;
  b.procedure("MAIN");
  b.record(P::instSetClusterName, {b.str("copied")});
  std::vector<std::uint32_t> w = b.build(false, false);
  auto in = std::make_unique<DV::InpMsg>(QelPart::Request::getCurrent(), s().dictionary(), QelStructure::getProcedureFactory());
  ASSERT_EQ(in->preprocess(&engine->getContext(), w.data(), unsigned(w.size() * 4), "W"), 1);
  auto* main = dynamic_cast<QelStructure::Procedure*>(in->locateProcedure("MAIN"));
  ASSERT_NE(main, nullptr);
  s().prepareConfigUpdate("SRC", QelConfig::PartialUpdate);
  ASSERT_EQ(s().addProcedure(main, 0), 1);
  EXPECT_EQ(s().addProcedure(main, 0), 0);  // global already
  s().completeConfigUpdate();
  EXPECT_TRUE(main->ownsCopyOf(w.data(), unsigned(w.size() * 4)));
  engine->getContext().reset();
  in.reset();
  std::fill(w.begin(), w.end(), 0xFFFFFFFF);
  w = {};
  QelResource* r = make("R");
  main->addForEvaluation(r);
  EXPECT_EQ(engine->Qel_Ins_Evaluate(), 0);
  EXPECT_EQ(clusterName(), "copied");
}

TEST_F(StructureTest, CycleRunsElectionsAndDueTimeoutsUntilNothingIsLeft) {
  QelResource* r = make("R");
  auto* low = r->createRequest("desiredStatus", "op", 1, 10, 0, 0, 0, 0, 0);
  r->addRequest(low);
  auto* high = r->createRequest("desiredStatus", "other", 1, 30, 0, 0, 0, 0, 0);
  r->addRequest(high);
  EXPECT_GT(s().getNumberOfPendingElections(), 0u);

  // A permanent timeout that re-arms itself a minute later, twice.
  struct Rearming : QelTimeout {
    Rearming(QelStructure* s, const QelTime::Stamp& at, int* n)
        : QelTimeout(at.getDate(), at.getTime(), at.getDate(), at.getTime(), static_cast<QelImmStr::Handle*>(nullptr)), s(s), n(n) {}
    void processTimeout() override {
      if (++*n < 3) s->addTimeout(this);  // due again at once: the next cycle takes it
    }
    QelStructure* s;
    int* n;
  };
  QelTime::Stamp now;
  now.setToCurrentGMT();
  int fired = 0;
  Rearming t(&s(), now, &fired);
  s().addTimeout(&t);
  s().addForBinding(r);
  EXPECT_EQ(engine->Qel_Ins_Evaluate(), 0);
  EXPECT_EQ(s().getNumberOfPendingElections(), 0u);
  EXPECT_TRUE(high->getVote(1)->isWinningOn(r));
  // A timeout is taken once per cycle, however soon it is due again (no cycle spins on a
  // permanent timer without delay).
  EXPECT_EQ(fired, 1);
  EXPECT_TRUE(s().isEvaluateTimeoutsSet());  // left for the next cycle
  EXPECT_TRUE(s().holdsTimeout(&t));
  EXPECT_EQ(engine->Qel_Ins_Evaluate(), 0);
  EXPECT_EQ(engine->Qel_Ins_Evaluate(), 0);
  EXPECT_EQ(fired, 3);
  EXPECT_FALSE(s().holdsTimeout(&t));
  EXPECT_FALSE(s().isEvaluateTimeoutsSet());
  EXPECT_FALSE(s().isQueuedForBinding(r));
  ASSERT_EQ(s().getBindLoopProtection().size(), 1u);  // bound once in this work item
  // The end of the work item evaluates the requests' statuses.
  EXPECT_TRUE(s().isPendingStatusEvaluation(high));
  EXPECT_EQ(engine->Qel_Ins_End_Workitem(nullptr, nullptr, nullptr), 0);
  EXPECT_TRUE(s().getBindLoopProtection().empty());
  EXPECT_FALSE(s().isPendingStatusEvaluation(high));
  EXPECT_TRUE(high->getStatus() & QelAgent::Request::stsWinning);
}

TEST_F(StructureTest, TimeoutsOfOneMomentFireTogetherAndLaterOnesWait) {
  struct Counting : QelTimeout {
    Counting(const QelTime::Stamp& at, int* n)
        : QelTimeout(at.getDate(), at.getTime(), at.getDate(), at.getTime(), static_cast<QelImmStr::Handle*>(nullptr)), n(n) {}
    void processTimeout() override { ++*n; }
    int* n;
  };
  QelTime::Stamp now, later;
  now.setToCurrentGMT();
  cv_nowMS += 1000;
  later.setToCurrentGMT();
  cv_nowMS -= 1000;
  int fired = 0;
  Counting a(now, &fired), b(now, &fired), c(later, &fired);
  s().addTimeout(&c), s().addTimeout(&a), s().addTimeout(&b);
  s().evaluateTimeouts();
  EXPECT_EQ(fired, 2);
  EXPECT_EQ(s().getEarliestTimeout(), &c);
  EXPECT_FALSE(s().isEvaluateTimeoutsSet());
  s().removeTimeout(&c);
}

}  // namespace
