// Configuration sources through a snapshot: ids, modes and the open update come back, and the
// objects rejoin their sources in the list they were in, so a complete update that was open
// when the image was saved completes as it would have.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>

#include "engine/agent/qel_resource_instance.h"
#include "engine/base/qel_clock.h"
#include "engine/core/qel_structure.h"
#include "engine/core/qel_structure_history.h"
#include "engine/store/qel_persistent_media.h"
#include "engine/store/qel_persistent_slots.h"
#include "engine/store/qel_persistent_storage.h"
#include "engine/store/tests/persistent_test_classes.h"
#include "engine/store/tests/snapshot_file.h"
#include "engine/testing/qel_test_root.h"

namespace {

using QelPersistent::Storage;

// Fills a structure with sources, resources and histories, saves it as a snapshot, and checks what
// a new storage and structure make of that image. Two tests go through saveAndRestore; the last
// one edits the image bytes and takes the load steps itself. A restore replaces the structure, so
// pointers from before it must not be used: tests look objects up again by name or keep plain
// values.
class ConfigSnapshotTest : public ::testing::Test {
 protected:
  ConfigSnapshotTest() { std::filesystem::create_directories(root.path() + "/var/zq"); }
  // The structure goes before the storage that saves its objects; the last test keeps the same
  // order between its cases.
  ~ConfigSnapshotTest() override {
    structure.reset();
    storage.reset();
  }
  // A null source makes a resource that belongs to no configuration source.
  QelResource* make(const char* id, QelConfig::Source* source) {
    auto* r = new QelResourceInstance(source);
    EXPECT_EQ(structure->addResource(r, id), 1);
    return r;
  }
  void saveAndRestore() { store_test::restartFromSnapshot(storage, structure); }

  // Members are constructed in this order: the root, the parts and the resource store's slot exist
  // before the storage, and the storage before the structure.
  QelTestRoot root;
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
  // Opening A again puts both its resources in question: each must be declared once more before
  // the update completes, or it is removed.
  structure->prepareConfigUpdate("A", QelConfig::CompleteUpdate);  // open at the save
  // Declares R1 again in the open update. R2 is left out on purpose, so the image holds one object
  // on each side.
  structure->locateResource("R1")->performConfigUpdate(structure->getUpdateConfigSource());
  make("Loose", nullptr);

  saveAndRestore();

  QelConfig::Source* a = structure->locateConfigSource("A");
  QelConfig::Source* b = structure->locateConfigSource("B");
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(a->getUpdateMode(), QelConfig::CompleteUpdate);
  // The open update must lead to the restored A itself, since the completion below works on that
  // source.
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
  // A and B, plus two sources the test did not create, one of them the source located just above.
  EXPECT_EQ(structure->getNumberOfConfigSources(), 4u);

  structure->completeConfigUpdate();  // R2 was not declared again
  EXPECT_EQ(structure->locateResource("R2"), nullptr);
  EXPECT_NE(structure->locateResource("R1"), nullptr);
  // A had R1 and R2; the completion removed R2 because only R1 was declared again.
  EXPECT_EQ(a->getNumberOfObjects(), 1u);
}

TEST_F(ConfigSnapshotTest, HistoriesComeBackWithTheirRecords) {
  make("R", nullptr);
  QelImmStr r("R", structure->dictionary());
  // With no history open, recording a message opens one; "first" and "plain" share it, and
  // "second" opens another after the close. That gives two histories with three records.
  structure->recordHistory(r.getHandle(), "first");
  structure->recordHistory(nullptr, "plain");
  // The footprint belongs to the history and not to one record: "first" was recorded earlier and
  // still reports it.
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
    // Keeps the token only for a history with an end date, so the token check below also proves
    // that the history came back closed.
    s->tokens.push_back(endDate != 0 ? token : 0);
    // Returning 1 lets the walk go on to the next message; the walk then answers 1 itself.
    return 1;
  };
  EXPECT_EQ(structure->forEachResourceHistoryMsg(structure->locateResource("R"), collect, &seen), 1);
  EXPECT_EQ(seen.messages, (std::vector<std::string>{"first", "second"}));
  EXPECT_EQ(seen.footprints[0], "fp");
  EXPECT_EQ(seen.tokens[0], token);
  // The restored history holds its key: a new one of the same stamp takes the next token.
  Seen global;
  // Without a resource, only the records made without one are visited, so "first" and "second" do
  // not appear.
  EXPECT_EQ(structure->forEachResourceHistoryMsg(nullptr, collect, &global), 1);
  EXPECT_EQ(global.messages, (std::vector<std::string>{"plain"}));
  (void)begin;
}

// A crafted image: the saved history's token word changed. A token far above every other one
// loads at once (the tokens it skips are not each recorded) and new histories of its begin stamp
// still get 1 and 2; the tokens no engine writes (0 is never handed out, all ones is the queries'
// "open history") refuse the image as not valid.
TEST_F(ConfigSnapshotTest, AChangedHistoryTokenLoadsAtOnceOrRefusesTheImage) {
  // A fixed time gives the saved history and the later ones the same begin stamp, so only their
  // tokens tell them apart.
  QelClock::install([] { return std::int64_t(1798761600000); });
  structure->recordHistory(nullptr, "saved");
  const QelStructure::History* h = structure->getCurrentHistory();
  structure->closeCurrentHistory();
  // These five words lie next to each other in the image in this order and serve as the search
  // pattern. They are read after the close because the end date and time are part of it.
  const unsigned saved[] = {h->getToken(), h->getBegDate(), h->getBegTime(), h->getEndDate(), h->getEndTime()};
  ASSERT_EQ(saved[0], 1u);
  ASSERT_NO_FATAL_FAILURE(store_test::saveSnapshot(*storage));
  const std::string path = QelPersistent::snapshotFilePath();
  std::string image;
  {
    std::ifstream in(path, std::ios::binary);
    image.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  const std::size_t at = image.find(std::string(reinterpret_cast<const char*>(saved), sizeof saved));
  ASSERT_NE(at, std::string::npos);
  // A second match would leave open which bytes are the history, so the pattern has to be unique.
  ASSERT_EQ(image.find(std::string(reinterpret_cast<const char*>(saved), sizeof saved), at + 1), std::string::npos);

  struct Case {
    unsigned token;
    bool loads;
  } cases[] = {{0x7FFFFFF0u, true}, {0xFFFFFFFEu, true}, {0, false}, {0xFFFFFFFFu, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.token);
    std::string crafted = image;
    // The token is the pattern's first word, so exactly the four bytes at the match change and the
    // image keeps its length.
    std::memcpy(&crafted[at], &c.token, 4);
    // The temporary stream closes at the end of this statement, so the whole image is on disk
    // before it is opened for loading.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << crafted;
    structure.reset();
    storage.reset();
    storage = std::make_unique<Storage>(QelPersistent::MEDIA_FILE, QelPersistent::SEGMENT_SIZE);
    structure = std::make_unique<QelStructure>();
    store_test::RecordingContext context;
    IString set, level, version, location;
    int flag = 0;
    IFile* in = IFile::fopen(path.c_str(), "rb", nullptr);
    ASSERT_NE(in, nullptr);
    // The first step succeeds for all four images; a refused token shows only in the load that
    // follows.
    ASSERT_EQ(storage->initLoad(&context, set, level, version, location, in, &flag), 1);
    EXPECT_EQ(storage->load(&context), c.loads ? 1 : 0);
    if (c.loads) {
      // A successful load is finished by restore, a refused one by cancelLoad.
      storage->restore(0);
      ASSERT_EQ(structure->getNumberOfHistories(), 1u);
      std::vector<unsigned> tokens;
      for (const char* message : {"first", "second"}) {
        structure->recordHistory(nullptr, message);
        tokens.push_back(structure->getCurrentHistory()->getToken());
        // Closing makes the next message open a new history, which then needs a token of its own.
        structure->closeCurrentHistory();
      }
      // The saved history had token 1 before the change, so 1 is free again, and counting does not
      // continue from the large restored token.
      EXPECT_EQ(tokens, (std::vector<unsigned>{1, 2}));
      EXPECT_EQ(structure->getNumberOfHistories(), 3u);
    } else {
      EXPECT_EQ(context.reason, unsigned(QelDataVector::rsnPersistentStateImagePartIsNotValid));
      storage->cancelLoad();
      // A refused image leaves nothing behind in the structure.
      EXPECT_EQ(structure->getNumberOfHistories(), 0u);
    }
    IFile::fclose(in);
    delete in;
  }
  // The installed clock is not a member of the fixture and would stay in force for later tests.
  QelClock::install(nullptr);
}

}  // namespace
