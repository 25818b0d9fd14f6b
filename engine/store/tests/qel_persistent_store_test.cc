// Store queues, descriptor writes and sections, the slot table, the record medium and the
// update bookkeeping.
#include "engine/store/qel_persistent_store.h"

#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "engine/store/tests/persistent_test_classes.h"
#include "engine/testing/qel_test_root.h"

namespace {

using QelPersistent::Storage;
using store_test::Peer;
using store_test::TestItem;

// Objects are deleted in TearDown before the storage goes, while the stores that track them still
// exist. A test may also drop the storage itself; the second reset then finds a null pointer and
// does nothing.
class StoreTest : public ::testing::Test {
 protected:
  QelTestRoot root;
  store_test::Environment env;
  std::unique_ptr<Storage> storage =
      std::make_unique<Storage>(QelPersistent::MEDIA_FILE, QelPersistent::SEGMENT_SIZE);

  void TearDown() override {
    store_test::Environment::deleteObjects();
    storage.reset();
  }
  // One full cycle: update() does the writing, and completeUpdate takes its result and finishes
  // the bookkeeping.
  void update() { storage->completeUpdate(storage->update()); }
  static std::vector<QelPersistent::Object*> queue(const QelPersistent::Store* s) {
    std::vector<QelPersistent::Object*> v;
    QelListFor<QelPersistent::Store, QelPersistent::Object>::Cursor c(s->updatedObjects());
    for (c.setToFirst(); c.isValid(); c.setToNext()) v.push_back(c.element());
    return v;
  }
  // Meaningful only after an update has written the item, since that is what gives it a handle.
  // The cast is unchecked, so the item must belong to the TestItem store.
  static TestItem::PersistentDescriptor* descriptorOf(TestItem* item) {
    return static_cast<TestItem::PersistentDescriptor*>(item->getPersistentHandle());
  }
};

// Slots 4 and 7 are served by the stores of the two test classes. Slot 18 keeps its class name,
// but a placeholder store stands behind it.
TEST_F(StoreTest, TheSlotTableKeepsItsClassesAndBindsTheTestClasses) {
  EXPECT_STREQ(QelPersistent::storeSlot(0).szClassName, "QelGlobDictionary<QelPart::Admin>::Entry");
  EXPECT_STREQ(QelPersistent::storeSlot(18).szClassName, "QelResourceInstance");
  EXPECT_STREQ(QelPersistent::storeSlot(35).szClassName, "QelStructure::Event");
  EXPECT_EQ(storage->getStore(4), QelPersistentStore<Peer>::current);
  EXPECT_EQ(storage->getStore(7), QelPersistentStore<TestItem>::current);
  EXPECT_NE(dynamic_cast<QelPersistent::PlaceholderStore*>(storage->getStore(18)), nullptr);
  EXPECT_EQ(storage->getStore(33), QelPersistentStore<QelPersistentDummy>::current);
}

TEST_F(StoreTest, AnObjectIsQueuedOnceAtItsLastReportAndWrittenOnce) {
  auto* a = new Peer(1);
  auto* b = new Peer(2);
  auto* c = new Peer(3);
  QelPersistent::Store* s = storage->getStore(4);
  a->setNumber(10);
  a->setNumber(11);
  b->setNumber(20);
  c->setNumber(30);  // already last: stays
  // The reports came in the order a, a, b, c. The second report of a added no second entry, so the
  // queue holds three objects.
  EXPECT_EQ(queue(s), (std::vector<QelPersistent::Object*>{a, b, c}));
  a->setNumber(12);
  EXPECT_EQ(queue(s), (std::vector<QelPersistent::Object*>{b, c, a}));
  update();
  EXPECT_TRUE(queue(s).empty());
  EXPECT_EQ(s->numberOfObjects(), 3u);
  auto* d = static_cast<Peer::PersistentDescriptor*>(a->getPersistentHandle());
  ASSERT_NE(d, nullptr);
  // The descriptor is filled during the update and not at each report, so only the last of the
  // values 10, 11 and 12 reaches it.
  EXPECT_EQ(d->uNumber, 12u);
  a->setNumber(13);
  update();
  EXPECT_EQ(a->getPersistentHandle(), d);  // rewritten in place
  EXPECT_EQ(d->uNumber, 13u);
  EXPECT_EQ(storage->isUpdateRequired(), 0);
}

TEST_F(StoreTest, AnObjectCreatedAndDestroyedBetweenUpdatesLeavesNoTrace) {
  // Starts from a storage with nothing pending, so that any need for an update found below could
  // only come from the short-lived object.
  update();
  const unsigned segments = storage->numberOfSegments();
  delete new Peer(7);
  EXPECT_EQ(storage->isUpdateRequired(), 0);
  update();
  EXPECT_EQ(storage->getStore(4)->numberOfObjects(), 0u);
  EXPECT_EQ(storage->numberOfSegments(), segments);
  // Destroying a written object frees its descriptor and takes it out of the map.
  auto* p = new Peer(8);
  update();
  EXPECT_EQ(storage->getStore(4)->numberOfObjects(), 1u);
  delete p;
  EXPECT_EQ(storage->getStore(4)->numberOfObjects(), 0u);
}

// A block of this section holds four elements. Six peers need two blocks, one peer needs one, and
// an empty section has no block at all. The first block is reused as long as there is an element
// to put into it.
TEST_F(StoreTest, ASectionIsRewrittenInPlaceAndShrinks) {
  auto* item = new TestItem("item", 1);
  for (unsigned i = 0; i < 6; ++i) item->iv_peers.push_back(new Peer(i));
  update();
  TestItem::PersistentDescriptor* d = descriptorOf(item);
  ASSERT_NE(d->peers.firstBlock(), nullptr);
  auto* first = d->peers.firstBlock();
  ASSERT_NE(first->pNext, nullptr);
  EXPECT_EQ(first->pNext->pNext, nullptr);  // 4 + 2
  EXPECT_EQ(d->peers.numberOfElements(), 6u);
  // The section stores the peers' persistent handles, not pointers to the objects themselves.
  EXPECT_EQ(first->elements[1], item->iv_peers[1]->getPersistentHandle());
  item->iv_peers.resize(1);
  // Changing the vector directly tells the store nothing; without this report the next update
  // would leave the old section in place. The peers dropped from the vector stay alive until
  // TearDown.
  item->handlePersistentUpdate();
  update();
  EXPECT_EQ(d->peers.firstBlock(), first);
  EXPECT_EQ(first->pNext, nullptr);
  EXPECT_EQ(d->peers.numberOfElements(), 1u);
  item->iv_peers.clear();
  item->handlePersistentUpdate();
  update();
  EXPECT_EQ(d->peers.firstBlock(), nullptr);
  EXPECT_TRUE(d->peers.isEmpty());
}

// In a text section each 16-element block gives its last used place to the separator, leaving 15
// for text. Length 16 therefore needs two blocks, 15 + 1 and 1 + 1, which count as 18 elements,
// and length 30 gives 32. The byte section has 64 places a block and no separator, so 130 bytes
// fill 64 + 64 + 2.
TEST_F(StoreTest, TextAndByteSectionsUseTheirBlocksAsSpecified) {
  struct Case {
    unsigned length;
    const char* separator;
    unsigned blocks;
    unsigned count;
  };
  const char nul = '\0';
  const Case cases[] = {{0, &nul, 0, 0}, {15, &nul, 1, 16}, {16, &nul, 2, 18},
                        {30, &nul, 2, 32}, {130, nullptr, 3, 130}, {64, nullptr, 1, 64}};
  for (const Case& c : cases) {
    std::string data(c.length, 'x');
    unsigned blocks = 0;
    unsigned count = 0;
    // A null separator selects the byte section, which is tested through a real item and an update
    // instead of a direct setup call.
    if (c.separator) {
      QelPersistentDescriptorTextSection<16> s;
      s.setup(data.data(), c.length, c.separator);
      for (auto* b = s.firstBlock(); b; b = b->pNext) ++blocks;
      count = s.numberOfElements();
    } else {
      auto* item = new TestItem("code", 0);
      item->iv_code = data;
      update();
      for (auto* b = descriptorOf(item)->code.firstBlock(); b; b = b->pNext) ++blocks;
      count = descriptorOf(item)->code.numberOfElements();
      delete item;
    }
    EXPECT_EQ(blocks, c.blocks) << c.length;
    EXPECT_EQ(count, c.count) << c.length;
  }
}

TEST_F(StoreTest, TheDummyAndPlaceholderStoresWriteEmptyTrees) {
  update();
  for (int slot : {18, 32, 33}) {
    // The tree of a slot sits one place further on in the descriptor, at slot + 1.
    const QelBTree::Descriptor& t = storage->currentDescriptor().btreeDescriptor[slot + 1];
    EXPECT_EQ(t.nRootLevel, 0) << slot;
    EXPECT_EQ(t.uNumOfElems[0] + t.uNumOfElems[1], 0u) << slot;
    // An empty tree still has one node and a valid pointer to it, so a reader always finds a root.
    EXPECT_EQ(t.uNumOfNodes[1], 1u) << slot;
    EXPECT_NE(t.pFirstNode, nullptr) << slot;
  }
}

// ---------------------------------------------------------------------------------------------
// Update bookkeeping and the record medium

std::vector<std::tuple<std::string, long, unsigned>> gRecords;
// The hook is a plain function pointer and can carry no state, so transfers are collected in a
// global that each test clears before installing the hook.
void recordTransfer(const char* op, long record, unsigned length) { gRecords.emplace_back(op, record, length); }

TEST_F(StoreTest, NothingQueuedMeansNothingSaved) {
  update();
  EXPECT_EQ(storage->isUpdateRequired(), 0);
  gRecords.clear();
  QelPersistent::FileMediaAccess::setDiagHookForTest(&recordTransfer);
  update();
  QelPersistent::FileMediaAccess::setDiagHookForTest(nullptr);
  EXPECT_TRUE(gRecords.empty());
}

// Saving the same four values again must not ask for another update; only a change does. A name of
// 300 characters keeps its first 255, which leaves room for the terminator in a 256-byte field.
TEST_F(StoreTest, ConfigInfoIsStoredOnceAndCutAt255) {
  update();
  storage->saveConfigInfo("set", "level", "version", "location");
  EXPECT_EQ(storage->isUpdateRequired(), 1);
  update();
  storage->saveConfigInfo("set", "level", "version", "location");
  EXPECT_EQ(storage->isUpdateRequired(), 0);
  std::string longName(300, 'n');
  storage->saveConfigInfo(longName.c_str(), "level", "version", "location");
  EXPECT_EQ(std::string(storage->currentDescriptor().szConfigSet), longName.substr(0, 255));
  EXPECT_EQ(storage->currentDescriptor().chTakeoverMode, 'F');
}

// Each location owns two records: location 5 has 10 and 11. The first save writes 10 in full and
// only 16 bytes to 11. Each later save goes to the other record and flips the sign, so -5 means
// that 11 is current and 5 that 10 is. The record being replaced stays intact until the new one is
// written.
TEST_F(StoreTest, RecordMediumAlternatesShadowRecords) {
  QelPersistent::FileMediaAccess m(QelPersistent::SEGMENT_SIZE, nullptr);
  gRecords.clear();
  QelPersistent::FileMediaAccess::setDiagHookForTest(&recordTransfer);
  const char data[64] = {};
  const void* id = reinterpret_cast<void*>(0x1000);
  int location = 5;
  ASSERT_EQ(m.saveImage(id, data, sizeof data, 0, location, nullptr), 1);
  EXPECT_EQ(location, 5);
  ASSERT_EQ(m.saveImage(id, data, sizeof data, 1, location, nullptr), 1);
  EXPECT_EQ(location, -5);
  ASSERT_EQ(m.saveImage(id, data, sizeof data, 1, location, nullptr), 1);
  EXPECT_EQ(location, 5);
  QelPersistent::FileMediaAccess::setDiagHookForTest(nullptr);
  // A record has the full segment size plus 16 bytes, even though the image here is only 64 bytes
  // long.
  const unsigned length = QelPersistent::SEGMENT_SIZE + 16;
  EXPECT_EQ(gRecords, (std::vector<std::tuple<std::string, long, unsigned>>{
                          {"save", 10, length}, {"save", 11, 16}, {"update", 11, length}, {"update", 10, length}}));
}

// Starting from 0xFFFFFFFD, the first start gives 0xFFFFFFFE. The second carries at once: the low
// word becomes 0 and the high word goes from 7 to 8, so 0xFFFFFFFF does not appear.
TEST_F(StoreTest, RecordMediumTransactionIdCarriesIntoTheHighWord) {
  QelPersistent::FileMediaAccess::setTransactionIdForTest(0xFFFFFFFDu, 7);
  QelPersistent::FileMediaAccess m(QelPersistent::SEGMENT_SIZE, nullptr);
  Storage::Descriptor d{};
  ASSERT_EQ(m.startUpdate(&d), 1);
  EXPECT_EQ(d.uCommitedTransactionIdLO, 0xFFFFFFFEu);
  ASSERT_EQ(m.startUpdate(&d), 1);
  EXPECT_EQ(d.uCommitedTransactionIdLO, 0u);
  EXPECT_EQ(d.uCommitedTransactionIdHI, 8u);
  EXPECT_EQ(d.chTakeoverMode, 'F');
  // The id is static and outlives this media object, so it is put back to zero for the tests that
  // follow.
  QelPersistent::FileMediaAccess::setTransactionIdForTest(0, 0);
}

// The top four bits become a letter counted from A, and the other 60 bits follow as 15 hex digits:
// 0 gives A, and 0xB, which is 11, gives L. The backslash is part of the name and is not turned
// into a slash.
TEST_F(StoreTest, ImageFileNamesCarryTheTopBitsAsALetter) {
  QelPersistent::FilesMediaAccess m;
  EXPECT_EQ(m.imagePath(nullptr), root.path() + "/RECOVERY\\A000000000000000");
  m.imagePath(reinterpret_cast<void*>(0x00007F0012345678ull));
  EXPECT_STREQ(m.getImageId(), "RECOVERY\\A0007F0012345678");
  m.imagePath(reinterpret_cast<void*>(0xB000000000000123ull));
  EXPECT_STREQ(m.getImageId(), "RECOVERY\\L000000000000123");
}

}  // namespace

namespace {

TEST_F(StoreTest, ObjectsThatOutliveTheStorageKeepNoHandleIntoIt) {
  auto* p = new Peer(3);
  update();
  EXPECT_NE(p->getPersistentHandle(), nullptr);
  // Dropping the storage frees the descriptors, so it has to clear the handle of each surviving
  // object; otherwise p would point into freed memory.
  storage.reset();
  EXPECT_EQ(p->getPersistentHandle(), nullptr);
  delete p;  // no store: nothing to tell
}

}  // namespace
