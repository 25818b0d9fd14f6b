// A global procedure saved in a snapshot and recreated from it: same id, code bytes and
// dictionary entries in the same order, entry 0 still the null string, and each handle's use
// taken and given back once.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <set>

#include "engine/dv/testing/qel_dv_builder.h"
#include "engine/pcode/qel_pcode_context.h"
#include "engine/pcode/qel_pcode_dumper.h"
#include "engine/pcode/qel_pcode_maps.h"
#include "engine/pcode/qel_pcode_procedure.h"
#include "engine/store/qel_persistent_media.h"
#include "engine/store/qel_persistent_slots.h"
#include "engine/store/qel_persistent_store.h"
#include "engine/store/tests/snapshot_file.h"
#include "engine/testing/qel_test_root.h"

namespace {

using P = QelPCode;
using QelPersistent::Storage;

QelImmStr::Dictionary* structureDictionary() { return QelGlobDictionary<QelPart::Structure>::current; }

// Stands for the structure's procedure: a persistent object whose descriptor is the procedure's.
class SavedProcedure : public QelPersistentInstance<SavedProcedure> {
 public:
  using PersistentDescriptor = QelPCode::Procedure::PersistentDescriptor;
  explicit SavedProcedure(QelPCode::Procedure* p) : iv_pProcedure(p) { all().insert(this); }
  ~SavedProcedure() override {
    all().erase(this);
    QelPCode::Procedure::cv_factory.deleteProcedure(iv_pProcedure);
  }
  void setupPersistentDescriptor(PersistentDescriptor* d) const {
    iv_pProcedure->setupPersistentDescriptor(d);
  }
  struct Factory {
    static SavedProcedure* restoreObject(const PersistentDescriptor* d) {
      return new SavedProcedure(new QelPCode::Procedure(d, structureDictionary()));
    }
  };
  static std::set<SavedProcedure*>& all() {
    static std::set<SavedProcedure*> objects;
    return objects;
  }
  QelPCode::Procedure* iv_pProcedure;
};

class QelPCodePersistent : public ::testing::Test {
 protected:
  QelPCodePersistent() {
    std::filesystem::create_directories(root.path() + "/var/zq");
    P::setupPreprocessor();
    P::setupExecutive();
    P::setupDumper();
  }
  ~QelPCodePersistent() override {
    while (!SavedProcedure::all().empty()) delete *SavedProcedure::all().begin();
    storage.reset();
    P::cleanupDumper();
    P::cleanupExecutive();
    P::cleanupPreprocessor();
  }

  // The global procedure G1 of a work item, saved under its stand-in object.
  QelPCode::Procedure* makeSavedG1(QelPCode::Interpreter::Context& context) {
    QelDvBuilder inner;
    inner.procedure("G1");
    inner.record(P::instCreateTrigger, {inner.str("T1"), 0});
    inner.record(P::instAddByName, {2, inner.str("R1"), inner.str("T1")});
    unsigned block = 8 + unsigned(inner.buildSubVectors({}).size() * 4);
    QelDvBuilder b;
    b.procedure("MAIN");
    b.recordWithEmbedded(P::instAddGlobalProcedure, {b.str("G1"), 0, block, 0}, inner);
    QelDvBuilder::Words words = b.build(false, false);
    QelDataVector::InpMsg input(&request, &structure, &QelPCode::Procedure::cv_factory);
    if (input.preprocess(&context, words.data(), unsigned(words.size() * 4), "W1") != 1) return nullptr;
    auto* g = static_cast<QelPCode::Procedure*>(input.locateProcedure("G1"));
    if (g == nullptr) return nullptr;
    g->setGlobal(&structure);
    new SavedProcedure(g);
    context.reset();  // the input goes at the end of this call; the context must not keep it
    return g;
  }

  QelTestRoot root;
  QelPart::Admin admin;
  QelPart::Structure structure;
  QelPart::Schedule schedule;
  QelPart::Request request;
  QelPersistent::QelPersistentStoreSlot<QelPersistentStore<SavedProcedure>> slot{7};
  std::unique_ptr<Storage> storage =
      std::make_unique<Storage>(QelPersistent::MEDIA_FILE, QelPersistent::SEGMENT_SIZE);
};

TEST_F(QelPCodePersistent, SnapshotRoundTripOfAGlobalProcedure) {
  QelPCode::Interpreter base;
  QelPCode::Interpreter::Context context(&base);
  QelPCode::Procedure* g = makeSavedG1(context);
  ASSERT_NE(g, nullptr);
  const std::vector<IString> before = context.dumpProcedureLines(g);
  const char* start = reinterpret_cast<const char*>(g->getCode());
  const std::vector<char> code(start, start + g->getCode()->uLength);
  EXPECT_EQ(QelImmStr::getUsage(structure.locateHandle("T1")), 1u);

  ASSERT_NO_FATAL_FAILURE(store_test::saveSnapshot(*storage));
  while (!SavedProcedure::all().empty()) delete *SavedProcedure::all().begin();
  EXPECT_EQ(structure.locateHandle("T1"), nullptr);  // the last use went with the procedure
  storage.reset();  // the old storage goes before the new one becomes current
  storage = std::make_unique<Storage>(QelPersistent::MEDIA_FILE, QelPersistent::SEGMENT_SIZE);

  ASSERT_NO_FATAL_FAILURE(store_test::loadSnapshot(*storage));
  EXPECT_FALSE(storage->loadedImageDamaged());

  ASSERT_EQ(SavedProcedure::all().size(), 1u);
  g = (*SavedProcedure::all().begin())->iv_pProcedure;
  EXPECT_TRUE(g->isGlobal());
  EXPECT_STREQ(g->getId().getText().c_str(), "G1");
  EXPECT_EQ(std::vector<char>(reinterpret_cast<const char*>(g->getCode()),
                              reinterpret_cast<const char*>(g->getCode()) + g->getCode()->uLength),
            code);
  EXPECT_EQ(g->getDictionary()->getRuntimeEntry(0)->hText, nullptr);
  EXPECT_EQ(g->getDictionary()->getRuntimeEntry(0)->szText, nullptr);
  EXPECT_EQ(context.dumpProcedureLines(g), before);
  EXPECT_EQ(QelImmStr::getUsage(structure.locateHandle("T1")), 1u);
  context.runProcedure(g);
  EXPECT_EQ(context.getRetCode(), 8u);  // runs; its two records are not the base's
}

// A saved code length or dictionary count beyond what the image holds (a damaged or crafted
// image) restores an empty procedure and marks the load damaged, allocating nothing for it.
TEST_F(QelPCodePersistent, ASavedCountBeyondTheImageRestoresAnEmptyProcedure) {
  struct Section {  // the saved form of a descriptor section: first block, number of elements
    void* first;
    unsigned count;
  };
  for (int field : {0, 1}) {
    SCOPED_TRACE(field);
    QelPCode::Interpreter base;
    QelPCode::Interpreter::Context context(&base);
    QelPCode::Procedure* g = makeSavedG1(context);
    ASSERT_NE(g, nullptr);
    storage->completeUpdate(storage->update());
    auto* d = static_cast<QelPCode::Procedure::PersistentDescriptor*>((*SavedProcedure::all().begin())->getPersistentHandle());
    ASSERT_NE(d, nullptr);
    auto* section = reinterpret_cast<Section*>(field == 0 ? static_cast<void*>(&d->codeSection)
                                                          : static_cast<void*>(&d->dictionarySection));
    const unsigned saved = section->count;
    section->count = 0x7FFFFFF0;
    ASSERT_NO_FATAL_FAILURE(store_test::saveSnapshot(*storage));
    section->count = saved;
    while (!SavedProcedure::all().empty()) delete *SavedProcedure::all().begin();
    storage.reset();
    storage = std::make_unique<Storage>(QelPersistent::MEDIA_FILE, QelPersistent::SEGMENT_SIZE);

    ASSERT_NO_FATAL_FAILURE(store_test::loadSnapshot(*storage));
    EXPECT_TRUE(storage->loadedImageDamaged());
    ASSERT_EQ(SavedProcedure::all().size(), 1u);
    g = (*SavedProcedure::all().begin())->iv_pProcedure;
    EXPECT_EQ(g->getCode()->uLength, 12u);
    context.runProcedure(g);
    EXPECT_EQ(context.getRetCode(), 0u);
    while (!SavedProcedure::all().empty()) delete *SavedProcedure::all().begin();
  }
}

}  // namespace
