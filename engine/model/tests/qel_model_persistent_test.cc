// Snapshot round trip of resources and their forward links: persistent variables survive with
// their marks, transient ones do not, the persistent chain comes back in the reverse of the
// saved order, and relationships are rebuilt at both ends (broken ones wait again).
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <set>
#include <string>

#include "engine/agent/qel_resource_instance.h"
#include "engine/base/ifile.h"
#include "engine/base/qel_time_ref.h"
#include "engine/core/qel_structure.h"
#include "engine/store/qel_persistent_media.h"
#include "engine/store/qel_persistent_slots.h"
#include "engine/store/qel_persistent_storage.h"
#include "engine/store/tests/persistent_test_classes.h"
#include "testing/test_env.h"

namespace {

using QelPersistent::Storage;

using store_test::RecordingContext;
using store_test::TimeRefs;

std::string chainOf(QelResource* r) {
  std::string chain;
  for (auto* v = r->getFirstPersistentVariable(); v; v = v->getNextPersistent()) {
    chain += QelImmStr::getText(v->getId()).c_str();
    chain += ",";
  }
  return chain;
}

class ModelSnapshotTest : public ::testing::Test {
 protected:
  ModelSnapshotTest() {
    QelTime::Ref::setRegistry(&timeRefs);
    std::filesystem::create_directories(root.path() + "/var/zq");
  }
  ~ModelSnapshotTest() override {
    structure.reset();
    storage.reset();
    QelTime::Ref::setRegistry(nullptr);
  }

  zq::testing::TempRoot root;
  QelPart::Admin admin;
  QelPart::Structure part;
  QelPart::Schedule schedule;
  QelPart::Request request;
  QelPersistent::QelPersistentStoreSlot<QelPersistentStore<QelResourceInstance>> slot{QelResourceInstance::STORE_SLOT};
  QelPersistent::QelPersistentStoreSlot<QelPersistentStore<QelRelationship::ForwardLink>> links{
      QelRelationship::ForwardLink::STORE_SLOT};
  TimeRefs timeRefs;
  std::unique_ptr<Storage> storage = std::make_unique<Storage>(QelPersistent::MEDIA_FILE, QelPersistent::SEGMENT_SIZE);
  std::unique_ptr<QelStructure> structure = std::make_unique<QelStructure>();
};

TEST_F(ModelSnapshotTest, VariablesInReverseChainOrderAndRelationshipsAtBothEnds) {
  auto* r = new QelResourceInstance(static_cast<QelConfig::Source*>(nullptr));
  ASSERT_EQ(structure->addResource(r, "node/one"), 1);
  r->setVar("a", 1, nullptr);
  r->setVar("b", 2, "two");
  r->setVar("c", 3, "");
  r->setVariable(QelImmStr("t", structure->dictionary()).getHandle(), 9, "temp", 0, nullptr);
  ASSERT_EQ(chainOf(r), "c,b,a,");
  auto* empty = new QelResourceInstance(static_cast<QelConfig::Source*>(nullptr));
  ASSERT_EQ(structure->addResource(empty, "node/two"), 1);
  ASSERT_EQ(r->addRelationship("DependsOn", empty->getId().getHandle(), empty), 1);
  ASSERT_EQ(r->addRelationship("DependsOn/Chosen", QelImmStr("node/later", structure->dictionary()).getHandle(),
                               nullptr), 1);

  const std::string path = QelPersistent::snapshotFilePath();
  IFile* f = QelPersistent::openImageFile(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(storage->recordSnapshot(f, 0), 1);
  IFile::fclose(f);
  delete f;

  // A new engine: structure and storage gone, a fresh storage loads the snapshot.
  structure.reset();
  EXPECT_EQ(QelResource::getNumOfResources(), 0u);
  storage.reset();
  storage = std::make_unique<Storage>(QelPersistent::MEDIA_FILE, QelPersistent::SEGMENT_SIZE);
  structure = std::make_unique<QelStructure>();
  RecordingContext context;
  IString set, level, version, location;
  int flag = -1;
  IFile* in = IFile::fopen(path.c_str(), "rb", nullptr);
  ASSERT_NE(in, nullptr);
  ASSERT_EQ(storage->initLoad(&context, set, level, version, location, in, &flag), 1) << context.text;
  ASSERT_EQ(storage->load(&context), 1) << context.text;
  storage->restore(0);
  IFile::fclose(in);
  delete in;

  QelResource* back = structure->locateResource("node/one");
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(back->getVarInt("a"), 1u);
  EXPECT_STREQ(back->getVarStr("b"), "two");
  EXPECT_STREQ(back->getVarStr("c"), "");  // an empty text is a text
  EXPECT_EQ(back->getVarInt("t"), 0u);      // transient: not saved
  EXPECT_EQ(chainOf(back), "a,b,c,");
  EXPECT_EQ(back->getNumberOfPersistentVariables(), 3u);
  QelResource* other = structure->locateResource("node/two");
  ASSERT_NE(other, nullptr);
  EXPECT_EQ(other->getNumberOfVariables(), 0u);
  EXPECT_EQ(other->getFirstPersistentVariable(), nullptr);
  EXPECT_EQ(QelResource::getNumOfResources(), 2u);

  // Relationships come back at both ends; the broken one waits for its partner again.
  QelRelationship* rel = back->locateRelationship(QelRelationship::FORWARD, "DependsOn");
  ASSERT_NE(rel, nullptr);
  ASSERT_EQ(rel->getNumberOfLinks(), 1u);
  EXPECT_EQ(rel->locateFirstLink()->getLinkedResource(), other);
  ASSERT_NE(other->locateRelationship(QelRelationship::BACKWARD, "DependsOn"), nullptr);
  QelRelationship* chosen = back->locateRelationship(QelRelationship::FORWARD, "DependsOn/Chosen");
  ASSERT_NE(chosen, nullptr);
  EXPECT_TRUE(chosen->locateFirstLink()->isBroken());
  EXPECT_EQ(structure->getNumberOfBrokenResourceIds(), 1u);
  auto* later = new QelResourceInstance(static_cast<QelConfig::Source*>(nullptr));
  ASSERT_EQ(structure->addResource(later, "node/later"), 1);
  EXPECT_FALSE(chosen->locateFirstLink()->isBroken());
}

}  // namespace
