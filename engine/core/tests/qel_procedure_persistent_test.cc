// Global procedures through a snapshot: a procedure of a work item made global (its code copied
// out of the caller's buffer) and one carried by the work item come back with their id, rank,
// configuration source and action id, and run as before; a removed one is not saved.
#include <filesystem>
#include <memory>

#include "engine/core/qel_admin_structure.h"
#include "engine/core/tests/core_fixture.h"
#include "engine/store/qel_persistent_media.h"
#include "engine/store/qel_persistent_storage.h"
#include "engine/store/tests/snapshot_file.h"

namespace {

using QelPersistent::Storage;

class ProcedureSnapshotTest : public CoreTest {
 protected:
  ProcedureSnapshotTest() { std::filesystem::create_directories(root.path() + "/var/zq"); }
  ~ProcedureSnapshotTest() override { engine.reset(); }
  // The facade's administration structure owns the storage.
  static Storage* storage() { return QelAdmStructure::current->getPersistentStorage(); }
  QelStructure& s() { return *structure(); }
  std::string clusterName() { return QelImmStr::getText(s().getClusterName().getHandle()).c_str(); }

  // A work item whose MAIN keeps the procedure CARRIED (rank 0) that it carries in an update of
  // "SRC"; then the procedure LOCAL of another input, its dictionary ahead of its code, made
  // global (rank 1) in the same source. Each sets the cluster name to a text of its own.
  std::vector<std::uint32_t> workItem() {
    B b;
    b.procedure("MAIN");
    b.record(P::instUpdateConfiguration, {2, b.str("SRC")});
    B inner;
    inner.procedure("CARRIED");
    inner.record(P::instSetClusterName, {inner.str("from carried")});
    const unsigned block = 8 + unsigned(inner.buildSubVectors({}).size() * 4);
    b.recordWithEmbedded(P::instAddGlobalProcedure, {b.str("CARRIED"), 0, block, 0}, inner);
    b.record(P::instCompleteConfiguration, {});
    return b.build(false, false);
  }
  void makeLocalGlobal() {
    B b;
    b.str("padding one");
    b.str("padding two");
    b.procedure("LOCAL");
    b.record(P::instSetClusterName, {b.str("from local")});
    std::vector<std::uint32_t> w = b.build(false, false);
    auto in = std::make_unique<DV::InpMsg>(QelPart::Request::getCurrent(), s().dictionary(), QelStructure::getProcedureFactory());
    ASSERT_EQ(in->preprocess(&engine->getContext(), w.data(), unsigned(w.size() * 4), "W"), 1);
    auto* p = dynamic_cast<QelStructure::Procedure*>(in->locateProcedure("LOCAL"));
    ASSERT_NE(p, nullptr);
    s().prepareConfigUpdate("SRC", QelConfig::PartialUpdate);
    ASSERT_EQ(s().addProcedure(p, 1), 1);
    s().completeConfigUpdate();
    engine->getContext().reset();
    in.reset();
    std::fill(w.begin(), w.end(), 0xFFFFFFFF);
  }
  int runWords(std::vector<std::uint32_t> w) {
    char* response = nullptr;
    int length = 0;
    const int rc = engine->executeWorkitem(w.data(), int(w.size() * 4), &response, &length);
    answer = response ? QelDvParsedVector::parse(response, std::size_t(length)) : QelDvParsedVector();
    delete[] response;
    // The caller's buffer goes right after the call.
    std::fill(w.begin(), w.end(), 0xFFFFFFFF);
    return rc;
  }
  void saveAndRestore() {
    ASSERT_NO_FATAL_FAILURE(store_test::saveSnapshot(*storage()));
    engine.reset();
    engine = std::make_unique<Qel_ZOLME>();
    ASSERT_NO_FATAL_FAILURE(store_test::loadSnapshot(*storage()));
    EXPECT_FALSE(storage()->loadedImageDamaged());
  }
  // Runs the procedure once for a resource and returns the cluster name it left.
  std::string runFor(const char* id) {
    QelStructure::Procedure* p = s().locateProcedure(id);
    if (!p) return "<missing>";
    if (!s().locateResource("R")) make("R");
    EXPECT_EQ(engine->Qel_Ins_Set_Cluster_Name("none"), 0);
    p->addForEvaluation(s().locateResource("R"));
    EXPECT_EQ(engine->Qel_Ins_Evaluate(), 0);
    return clusterName();
  }

};

TEST_F(ProcedureSnapshotTest, GlobalProceduresComeBackAndRunAsBefore) {
  ASSERT_EQ(runWords(workItem()), 0) << (retCodeRows().empty() ? "" : retCodeRows()[0]);
  makeLocalGlobal();
  ASSERT_EQ(s().getNumberOfProcedures(), 2u);
  EXPECT_EQ(runFor("LOCAL"), "from local");
  EXPECT_EQ(runFor("CARRIED"), "from carried");

  saveAndRestore();

  ASSERT_EQ(s().getNumberOfProcedures(), 2u);
  struct Expected {
    const char* id;
    unsigned rank;
    const char* runs;
  };
  for (const Expected& e : {Expected{"LOCAL", 1, "from local"}, Expected{"CARRIED", 0, "from carried"}}) {
    SCOPED_TRACE(e.id);
    QelStructure::Procedure* p = s().locateProcedure(e.id);
    ASSERT_NE(p, nullptr);
    EXPECT_TRUE(p->isGlobal());
    EXPECT_EQ(p->getEvaluationRank(), e.rank);
    EXPECT_EQ(p->getActionId(), p->getId().getHandle());
    ASSERT_NE(p->getConfigSource(), nullptr);
    EXPECT_EQ(p->getConfigSource(), s().locateConfigSource("SRC"));
    EXPECT_EQ(runFor(e.id), e.runs);
  }

  // A second round trip of the restored procedures keeps them as they are.
  saveAndRestore();
  EXPECT_EQ(runFor("LOCAL"), "from local");
  EXPECT_EQ(s().locateProcedure("LOCAL")->getEvaluationRank(), 1u);
}

TEST_F(ProcedureSnapshotTest, ARemovedProcedureIsNotRestored) {
  ASSERT_EQ(runWords(workItem()), 0) << (retCodeRows().empty() ? "" : retCodeRows()[0]);
  makeLocalGlobal();
  ASSERT_EQ(s().destroyProcedure("CARRIED"), 1);
  saveAndRestore();
  EXPECT_EQ(s().locateProcedure("CARRIED"), nullptr);
  EXPECT_EQ(runFor("LOCAL"), "from local");
}

}  // namespace
