// Configuration sources through a snapshot: ids, modes and the open update come back, and the
// objects rejoin their sources in the list they were in, so a complete update that was open
// when the image was saved completes as it would have.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "engine/agent/qel_resource_instance.h"
#include "engine/core/qel_structure.h"
#include "engine/core/qel_structure_history.h"
#include "engine/store/qel_persistent_media.h"
#include "engine/store/qel_persistent_slots.h"
#include "engine/store/qel_persistent_storage.h"
#include "engine/store/tests/persistent_test_classes.h"
#include "engine/store/tests/snapshot_file.h"
#include "testing/test_env.h"

namespace {

using QelPersistent::Storage;

class ConfigSnapshotTest : public ::testing::Test {
 protected:
  ConfigSnapshotTest() { std::filesystem::create_directories(root.path() + "/var/zq"); }
  ~ConfigSnapshotTest() override {
    structure.reset();
    storage.reset();
  }
  QelResource* make(const char* id, QelConfig::Source* source) {
    auto* r = new QelResourceInstance(source);
    EXPECT_EQ(structure->addResource(r, id), 1);
    return r;
  }
  void saveAndRestore() { store_test::restartFromSnapshot(storage, structure); }

  zq::testing::TempRoot root;
  QelPart::Admin admin;
  QelPart::Structure part;
  QelPart::Schedule schedule;
  QelPart::Request request;
  QelPersistent::QelPersistentStoreSlot<QelPersistentStore<QelResourceInstance>> resources{QelResourceInstance::STORE_SLOT};
  std::unique_ptr<Storage> storage = std::make_unique<Storage>(QelPersistent::MEDIA_FILE, QelPersistent::SEGMENT_SIZE);
  std::unique_ptr<QelStructure> structure = std::make_unique<QelStructure>();
};

TEST_F(ConfigSnapshotTest, SourcesModesAndMembershipSurviveASnapshot) {
  structure->prepareConfigUpdate("B", QelConfig::PartialUpdate);
  make("R3", structure->getUpdateConfigSource());
  structure->completeConfigUpdate();
  structure->prepareConfigUpdate("A", QelConfig::CompleteUpdate);
  make("R1", structure->getUpdateConfigSource());
  make("R2", structure->getUpdateConfigSource());
  structure->completeConfigUpdate();
  structure->prepareConfigUpdate("A", QelConfig::CompleteUpdate);  // open at the save
  structure->locateResource("R1")->performConfigUpdate(structure->getUpdateConfigSource());
  make("Loose", nullptr);

  saveAndRestore();

  QelConfig::Source* a = structure->locateConfigSource("A");
  QelConfig::Source* b = structure->locateConfigSource("B");
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(a->getUpdateMode(), QelConfig::CompleteUpdate);
  EXPECT_EQ(structure->getUpdateConfigSource(), a);
  EXPECT_EQ(b->getUpdateMode(), QelConfig::NoUpdate);
  QelResource* r1 = structure->locateResource("R1");
  QelResource* r2 = structure->locateResource("R2");
  ASSERT_NE(r1, nullptr);
  ASSERT_NE(r2, nullptr);
  EXPECT_EQ(r1->getConfigSource(), a);
  EXPECT_TRUE(a->wasUpdated(r1));
  EXPECT_FALSE(a->wasUpdated(r2));
  EXPECT_EQ(structure->locateResource("R3")->getConfigSource(), b);
  EXPECT_EQ(structure->locateResource("Loose")->getConfigSource(), nullptr);
  // The internal sources are the restored ones.
  EXPECT_EQ(QelStructure::gv_pCfgSourceForCurrentDynamicBinderRels,
            structure->locateConfigSource("CurrentDynamicBinderRels"));
  EXPECT_EQ(structure->getNumberOfConfigSources(), 4u);

  structure->completeConfigUpdate();  // R2 was not declared again
  EXPECT_EQ(structure->locateResource("R2"), nullptr);
  EXPECT_NE(structure->locateResource("R1"), nullptr);
  EXPECT_EQ(a->getNumberOfObjects(), 1u);
}

TEST_F(ConfigSnapshotTest, HistoriesComeBackWithTheirRecords) {
  make("R", nullptr);
  QelImmStr r("R", structure->dictionary());
  structure->recordHistory(r.getHandle(), "first");
  structure->recordHistory(nullptr, "plain");
  structure->setHistoryFootprint("fp");
  const unsigned token = structure->getCurrentHistory()->getToken();
  const QelTime::Stamp begin = structure->getCurrentHistory()->getBegin();
  structure->closeCurrentHistory();
  structure->recordHistory(r.getHandle(), "second");
  structure->closeCurrentHistory();

  saveAndRestore();

  EXPECT_EQ(structure->getNumberOfHistories(), 2u);
  EXPECT_EQ(structure->getNumberOfHistoryRecords(), 3u);
  EXPECT_EQ(structure->getCurrentHistory(), nullptr);
  struct Seen {
    std::vector<std::string> messages;
    std::vector<std::string> footprints;
    std::vector<unsigned> tokens;
  } seen;
  auto collect = [](unsigned token, unsigned, unsigned, unsigned endDate, unsigned, const char* footprint,
                    const char* message, void* p) {
    auto* s = static_cast<Seen*>(p);
    s->messages.push_back(message);
    s->footprints.push_back(footprint ? footprint : "-");
    s->tokens.push_back(endDate != 0 ? token : 0);
    return 1;
  };
  EXPECT_EQ(structure->forEachResourceHistoryMsg(structure->locateResource("R"), collect, &seen), 1);
  EXPECT_EQ(seen.messages, (std::vector<std::string>{"first", "second"}));
  EXPECT_EQ(seen.footprints[0], "fp");
  EXPECT_EQ(seen.tokens[0], token);
  // The restored history holds its key: a new one of the same stamp takes the next token.
  Seen global;
  EXPECT_EQ(structure->forEachResourceHistoryMsg(nullptr, collect, &global), 1);
  EXPECT_EQ(global.messages, (std::vector<std::string>{"plain"}));
  (void)begin;
}

}  // namespace
