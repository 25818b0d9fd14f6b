// Regions, segments, block allocation, the segment map, image locations and queues.
#include "engine/store/qel_persistent_storage.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "engine/store/tests/persistent_test_classes.h"
#include "engine/testing/qel_test_root.h"

namespace {

using QelPersistent::Storage;
using Segment = Storage::Segment;
// A block size no persistent class of the engine uses, so its region starts empty.
using Blocks = QelPersistentStorageAllocator<3992>;  // two blocks a segment
using Small = QelPersistentStorageAllocator<1992>;   // four blocks a segment

// Each test gets its own root, environment and storage, constructed in that order and destroyed in
// reverse.
class StorageTest : public ::testing::Test {
 protected:
  QelTestRoot root;
  store_test::Environment env;
  std::unique_ptr<Storage> storage =
      std::make_unique<Storage>(QelPersistent::MEDIA_FILE, QelPersistent::SEGMENT_SIZE);

  // Walks the update queue from first to last and copies the pointers without changing it, so
  // tests can compare the order before and after a report.
  std::vector<Segment*> queuedSegments() const {
    std::vector<Segment*> v;
    QelListFor<Storage, Segment>::Cursor c(storage->updatedSegments());
    for (c.setToFirst(); c.isValid(); c.setToNext()) v.push_back(c.element());
    return v;
  }
  // Objects go while their storage still exists; the storage then goes before the environment and
  // the root, which are members destroyed after TearDown.
  void TearDown() override {
    store_test::Environment::deleteObjects();
    storage.reset();
  }
};

// Five segments hold 35 leaves and the 36th opens a sixth. Image locations are handed out from 2:
// the map node takes 2 and the six segments take 3 to 8.
TEST_F(StorageTest, AfterConstructionTheObjectMapsFillSixSegments) {
  // 36 first leaves of 1040 bytes, seven to a segment; one segment-map node before them.
  EXPECT_EQ(storage->numberOfSegments(), 6u);
  EXPECT_EQ(storage->numberOfUpdatedSegments(), 6u);
  EXPECT_EQ(storage->numberOfUpdatedSegmentMapNodes(), 1u);
  QelPersistent::Storage::Region* r = QelPersistent::Store::OuterNodeAllocator::region();
  EXPECT_EQ(r->getRegionDim(), 7u);
  EXPECT_EQ(r->getSegmentSize(), 7u * 1040u);
  std::vector<int> locations;
  for (Segment* s : queuedSegments()) locations.push_back(s->location());
  // Sorted so that the check covers the set of locations and not the order of the queue.
  std::sort(locations.begin(), locations.end());
  EXPECT_EQ(locations, (std::vector<int>{3, 4, 5, 6, 7, 8}));
  QelListFor<Storage, Storage::SegmentMapNode>::Cursor n(storage->updatedSegmentMapNodes());
  ASSERT_TRUE(n.setToFirst());
  EXPECT_EQ(n.element()->location(), 2);
}

// Four blocks of 1992 bytes share a segment, so the first allocation adds one segment and the next
// three add none.
TEST_F(StorageTest, BlocksComeInAscendingOrderAndAFreedOneComesBackFirst) {
  const unsigned before = storage->numberOfSegments();
  std::vector<char*> b;
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<char*>(Small::allocBlock()));
  EXPECT_EQ(storage->numberOfSegments(), before + 1);
  for (int i = 1; i < 4; ++i) EXPECT_EQ(b[i] - b[i - 1], 1992);
  Segment* s = storage->locateSegment(b[2]);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->blocks(), b[0]);
  EXPECT_EQ(static_cast<unsigned char>(b[3][100]), 0x7E);  // never written
  Small::freeBlock(b[1]);
  // Getting b[1] back keeps all four entries of the vector in use. The segment is full again,
  // which is why the next allocation has to open another one.
  EXPECT_EQ(Small::allocBlock(), b[1]);
  b.push_back(static_cast<char*>(Small::allocBlock()));  // the fifth needs a second segment
  EXPECT_EQ(storage->numberOfSegments(), before + 2);
  EXPECT_NE(storage->locateSegment(b[4]), s);
  for (char* p : b) Small::freeBlock(p);
  // With all five blocks freed, both segments are empty and the count is back at its starting
  // value.
  EXPECT_EQ(storage->numberOfSegments(), before);
}

// Two segments, a and b, are filled with two blocks each. Freeing b1 and a1 leaves one block in
// use in each, so neither segment goes until a0 is freed.
TEST_F(StorageTest, FreeingASegmentsLastBlockRemovesItAndKeepsOtherFreeBlocksInOrder) {
  void* a0 = Blocks::allocBlock();
  void* a1 = Blocks::allocBlock();
  void* b0 = Blocks::allocBlock();
  void* b1 = Blocks::allocBlock();
  Segment* sa = storage->locateSegment(a0);
  Segment* sb = storage->locateSegment(b0);
  ASSERT_NE(sa, sb);
  const unsigned segments = storage->numberOfSegments();
  Blocks::freeBlock(b1);
  Blocks::freeBlock(a1);
  // Free list: a1, b1. Freeing a0 empties segment a: a0 and a1 go, b1 stays.
  Blocks::freeBlock(a0);
  EXPECT_EQ(storage->numberOfSegments(), segments - 1);
  Storage::Region* r = Blocks::region();
  ASSERT_NE(r->freeList(), nullptr);
  EXPECT_EQ(static_cast<void*>(r->freeList()), b1);
  // A null link shows that a1 was unlinked along with a0; a link left to it would point into the
  // removed segment.
  EXPECT_EQ(r->freeList()->pNext, nullptr);
  // The removed segment must also leave the update queue, or the next update would reach a segment
  // that is gone.
  for (Segment* s : queuedSegments()) EXPECT_NE(s, sa);
  EXPECT_EQ(storage->locateSegment(b0), sb);
  Blocks::freeBlock(b0);
  EXPECT_EQ(r->freeList(), nullptr);
}

// The sign of an obsolete location carries the shadow state, which assignImageLocation returns: 6
// comes back as location 6 with 0, and -5 as location 5 with 1. Once the set is used up, a new
// location follows the highest one in use.
TEST_F(StorageTest, RecordLocationsAreReusedGreatestFirstWithTheirShadowState) {
  storage->obsoleteImages().add(QelWord(std::intptr_t(-5)));
  storage->obsoleteImages().add(QelWord(std::intptr_t(6)));
  int location = 0;
  EXPECT_EQ(storage->assignImageLocation(location), 0);
  EXPECT_EQ(location, 6);
  EXPECT_EQ(storage->assignImageLocation(location), 1);
  EXPECT_EQ(location, 5);
  EXPECT_EQ(storage->assignImageLocation(location), 0);
  EXPECT_EQ(location, 9);  // after the seven images of the construction
  // A saved segment freed leaves its location negative; an unsaved one positive.
  void* p = Blocks::allocBlock();
  Segment* s = storage->locateSegment(p);
  const int loc = s->location();
  // Marks the segment as saved without writing an image, which is enough to make the freed
  // location go into the set as -loc.
  s->markSaved(1);
  Blocks::freeBlock(p);
  ASSERT_EQ(storage->obsoleteImages().numberOfElements(), 1u);
  EXPECT_TRUE(storage->obsoleteImages().containsElementWithKey(QelWord(std::intptr_t(-loc))));
}

// With MEDIA_FILES, an obsolete image is keyed by the segment's address and not by its location,
// so the set is searched for QelWord(s).
TEST_F(StorageTest, FileMediaTrackObsoleteImagesByAddress) {
  storage->enableUpdates(QelPersistent::MEDIA_FILES, 0);
  Segment* s = Segment::create(64, 4);
  storage->addSegment(s);
  EXPECT_EQ(s->wasSaved(), 0);
  s->markSaved(1);
  // removeSegment takes the segment out of the map but does not destroy it, so the same one can be
  // added again below. It returns 1 when it removed something and 0 for a segment that is not
  // there.
  EXPECT_EQ(storage->removeSegment(s), 1);
  EXPECT_TRUE(storage->obsoleteImages().containsElementWithKey(QelWord(s)));
  storage->addSegment(s);  // a segment at the same address: its file is overwritten, not deleted
  EXPECT_EQ(s->wasSaved(), 1);
  EXPECT_TRUE(storage->obsoleteImages().isEmpty());
  EXPECT_EQ(storage->removeSegment(s), 1);
  EXPECT_EQ(storage->removeSegment(s), 0);
  // The segment was made by hand and is no longer in the storage, so the test destroys it itself.
  Segment::destroy(s);
  storage->obsoleteImages().removeAll();
}

// The first update empties the queues. The reset then has to number everything again from 2, clear
// the saved marks and queue it all, as if nothing had ever been written.
TEST_F(StorageTest, EnableUpdatesWithResetNumbersNodesThenSegmentsAndQueuesAll) {
  storage->completeUpdate(storage->update());  // record medium: everything marked saved
  EXPECT_EQ(storage->numberOfUpdatedSegments(), 0u);
  storage->enableUpdates(QelPersistent::MEDIA_FILES, 1);
  EXPECT_EQ(storage->numberOfUpdatedSegments(), storage->numberOfSegments());
  EXPECT_EQ(storage->numberOfUpdatedSegmentMapNodes(), 1u);
  QelListFor<Storage, Storage::SegmentMapNode>::Cursor n(storage->updatedSegmentMapNodes());
  n.setToFirst();
  EXPECT_EQ(n.element()->location(), 2);
  EXPECT_EQ(n.element()->wasSaved(), 0);
  // The single map node holds 2, so the segments count up from 3 in the order the map's cursor
  // visits them.
  int expected = 3;
  Storage::CurrentSegmentMap::Cursor c(storage->currentSegmentMap());
  for (c.setToFirst(); c.isValid(); c.setToNext()) {
    EXPECT_EQ(c.element().getSegment()->location(), expected++);
    EXPECT_EQ(c.element().getSegment()->wasSaved(), 0);
  }
  EXPECT_EQ(storage->isUpdateRequired(), 1);
}

// Reporting the segment that is already last changes nothing. Reporting the first turns s0, s1, s2
// into s1, s2, s0, with no second entry for s0.
TEST_F(StorageTest, AReportMovesASegmentToTheEndOfTheQueueOnce) {
  std::vector<Segment*> q = queuedSegments();
  ASSERT_GE(q.size(), 3u);
  storage->handleSegmentUpdate(q.back());
  EXPECT_EQ(queuedSegments(), q);
  storage->handleSegmentUpdate(q.front());
  std::vector<Segment*> moved(q.begin() + 1, q.end());
  moved.push_back(q.front());
  EXPECT_EQ(queuedSegments(), moved);
  // An address inside a segment queues that segment.
  storage->handleSegmentUpdate(q[1]->blocks() + 17);
  EXPECT_EQ(queuedSegments().back(), q[1]);
}

// With 64-bit words the high key is 0xFFFFFFFFFFFF0000. A signed comparison would take it for a
// negative number and sort it below 0x1000, and lookups by address would then fail.
TEST_F(StorageTest, SegmentKeysCompareAsUnsignedAddresses) {
  Storage::SegmentMapElem high{reinterpret_cast<void*>(~QelWord(0) - 0xFFFF), {0}};
  Storage::SegmentMapElem low{reinterpret_cast<void*>(QelWord(0x1000)), {0}};
  EXPECT_GT(Storage::SegmentMapKeyOps::compare(high.getSegmentRef(), low), 0);
  EXPECT_LT(Storage::SegmentMapKeyOps::compare(low.getSegmentRef(), high), 0);
  EXPECT_EQ(storage->locateSegment(nullptr), nullptr);
}

}  // namespace

namespace {

// The image of a map node must not contain memory addresses, so each segment pointer is replaced
// by the segment's location number. The live node has to keep its pointers, hence the work on a
// copy.
TEST_F(StorageTest, RecordMediumNodeImagesHoldImageLocations) {
  Storage::CurrentSegmentMap::Cursor c(storage->currentSegmentMap());
  ASSERT_TRUE(c.setToFirst());
  QelBTree::Node* node = c.iv_pNode;
  alignas(8) char copy[Storage::SEGMENT_MAP_NODE_SIZE];
  std::memcpy(copy, node, sizeof copy);
  auto* n = reinterpret_cast<QelBTree::Node*>(copy);
  storage->currentSegmentMap().remapNode(n, QelBTree::OUTER, &Storage::doRemapSegmentMapNode);
  EXPECT_EQ(n->pParent, nullptr);  // the root keeps its null parent
  auto* e = reinterpret_cast<Storage::SegmentMapElem*>(copy + QelBTree::NODE_HEADER_SIZE);
  for (int i = 0; i < n->nNumOfElems; ++i, c.setToNext()) {
    // After the remap the pointer field holds a plain integer and must not be dereferenced. The
    // cursor still walks the live map and supplies the expected value for the same position.
    EXPECT_EQ(std::intptr_t(e[i].iv_pSegment), c.element().getSegment()->location());
  }
  QelBTree::Descriptor d;
  storage->currentSegmentMap().setupDescriptor(&d, &Storage::remapSegmentMapNodePtr);
  // The descriptor's pointer to the first node is remapped in the same way: 2 is the location of
  // the map's only node.
  EXPECT_EQ(std::intptr_t(d.pFirstNode), 2);
}

}  // namespace
