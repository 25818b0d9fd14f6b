// Regions, segments and their blocks; the segment map and its nodes; image locations and the
// queues of changed segments and nodes.
#include <cassert>
#include <cstring>
#include <new>

#include "engine/base/qel_mem_part.h"
#include "engine/base/qel_pool_allocator.h"
#include "engine/store/qel_persistent_storage.h"

namespace QelPersistent {

namespace {
// Rounds up to a multiple of 8: 41 becomes 48, and 48 stays 48.
constexpr unsigned round8(std::size_t n) { return unsigned((n + 7) & ~std::size_t(7)); }
constexpr unsigned char FILLER = 0x7E;
}  // namespace

const unsigned Storage::Segment::HEADER_SIZE = round8(sizeof(Storage::Segment));
const unsigned Storage::SegmentMapNode::HEADER_SIZE = round8(sizeof(Storage::SegmentMapNode));

namespace {
constexpr unsigned SEGMENT_MAP_NODE_BLOCK =
    round8(sizeof(Storage::SegmentMapNode)) + Storage::SEGMENT_MAP_NODE_SIZE;
constexpr unsigned LOADED_SEGMENT_MAP_NODE_BLOCK =
    Storage::LoadedSegmentMapNode::HEADER_SIZE + Storage::SEGMENT_MAP_NODE_SIZE;
using SegmentMapNodeAllocator =
    QelGlobPoolAllocator<QelPart::Admin, SEGMENT_MAP_NODE_BLOCK, Storage::SEGMENT_MAP_NODE_POOL_DIM>;
using LoadedSegmentMapNodeAllocator =
    QelGlobPoolAllocator<QelPart::Admin, LOADED_SEGMENT_MAP_NODE_BLOCK,
                         Storage::SEGMENT_MAP_NODE_POOL_DIM>;
}  // namespace

bool takeGreatestId(ImageIdSet& set, std::intptr_t& id) {
  ImageIdSet::Cursor c(set);
  if (!c.setToLast()) return false;
  // The element is read before removeAt takes it out of the set; with an empty set, id is left
  // unchanged.
  id = std::intptr_t(c.element());
  set.removeAt(c, 0);
  return true;
}

// ---------------------------------------------------------------------------------------------
// Segments

Storage::Segment* Storage::Segment::create(unsigned size, unsigned numOfBlocks) {
  // Header and blocks share one char array, which is why destroy calls the destructor itself and
  // then releases the memory as char.
  char* memory = new char[HEADER_SIZE + size];
  return new (memory) Segment(size, numOfBlocks);
}

void Storage::Segment::destroy(Segment* segment) {
  segment->~Segment();
  delete[] reinterpret_cast<char*>(segment);
}

// ---------------------------------------------------------------------------------------------
// Regions

Storage::Region::Region(Storage* storage, unsigned blockSize)
    : iv_uRegionDim(storage->getSegmentSize() / blockSize),
      iv_uBlockSize(blockSize),
      iv_uSegmentSize(blockSize * iv_uRegionDim),
      iv_pStorage(storage) {
  // allocBlock relies on this, since a segment without blocks would leave its free list empty.
  // With storage segments of 4096 bytes and blocks of 48, a region gets 85 blocks and cuts its
  // segments to 4080 bytes.
  assert(iv_uRegionDim > 0 && "the storage's segments hold at least one block of every size");
}

// Leaving the collection here keeps acquireRegion from finding a deleted region.
Storage::Region::~Region() { iv_pStorage->removeRegion(this); }

void* Storage::Region::allocBlock() {
  if (iv_pFreeBlock != nullptr) {
    // Taking a block changes its segment, so the segment is queued for saving. A new segment is
    // queued by addSegment instead.
    iv_pStorage->handleSegmentUpdate(iv_pFreeBlock->pSegment);
  } else {
    allocSegment();
  }
  Block* b = iv_pFreeBlock;
  iv_pFreeBlock = b->pNext;
  b->pSegment->incNumOfBlocksUsed();
  return b;
}

void Storage::Region::allocSegment() {
  Segment* s = Segment::create(iv_uSegmentSize, iv_uRegionDim);
  char* blocks = s->blocks();
  // Has to come before the loop, which writes the free-list links into the blocks themselves.
  std::memset(blocks, FILLER, iv_uSegmentSize);
  // Lowest address first on the free list.
  Block* next = nullptr;
  // Runs from the last block down: three blocks of 48 bytes are linked at offsets 96, 48 and 0, so
  // the list reads 0, 48, 96.
  for (unsigned i = iv_uRegionDim; i-- > 0;) {
    Block* b = reinterpret_cast<Block*>(blocks + i * iv_uBlockSize);
    b->pNext = next;
    b->pSegment = s;
    next = b;
  }
  iv_pFreeBlock = next;
  iv_pStorage->addSegment(s);
}

void Storage::Region::freeBlock(void* p) {
  Block* b = static_cast<Block*>(p);
  b->pNext = iv_pFreeBlock;
  // The links lie in the block's own memory, which its user may have overwritten, so the segment
  // is looked up again by address. The block must come from allocBlock of this region.
  b->pSegment = iv_pStorage->locateSegment(p);
  if (b->pSegment->decNumOfBlocksUsed() > 0) {
    iv_pFreeBlock = b;
  } else {
    freeSegment(b);
  }
}

// Every block of the segment is free now: unlink them all (block itself is not yet on the list
// and points to the old head), keeping the other segments' blocks in their order.
void Storage::Region::freeSegment(Block* block) {
  Segment* s = block->pSegment;
  unsigned remaining = s->getNumOfBlocks();
  Block** link = &iv_pFreeBlock;
  *link = block;
  // The count ends the walk as soon as the last block is found. With s owning A, B and C and the
  // list A, X, B, C, Y, the walk unlinks A, steps over X, unlinks B and C, and stops, leaving X,
  // Y.
  while (remaining > 0 && *link != nullptr) {
    if ((*link)->pSegment == s) {
      *link = (*link)->pNext;
      --remaining;
    } else {
      link = &(*link)->pNext;
    }
  }
  // Must come before destroy, because removeSegment still reads the segment's location and saved
  // flag and takes it off the update queue.
  iv_pStorage->removeSegment(s);
  Segment::destroy(s);
}

QelWord Storage::RegionCollKeyOps::getKey(Region* const& region) { return region->getBlockSize(); }

int Storage::RegionCollKeyOps::compare(const QelWord& blockSize, Region* const& region) {
  return qelCompareWords(blockSize, region->getBlockSize());
}

Storage::Region* Storage::acquireRegion(unsigned blockSize) {
  decltype(iv_collOfRegions)::Cursor c(iv_collOfRegions);
  Region* r;
  if (iv_collOfRegions.locateElementWithKey(blockSize, c)) {
    r = c.element();
  } else {
    r = new Region(this, blockSize);
    // The cursor of the failed lookup gives addAt its place, so nothing may change the collection
    // in between.
    iv_collOfRegions.addAt(r, c, 0);
  }
  r->incUsage();
  return r;
}

void Storage::releaseRegion(Region* region) {
  // Each acquireRegion needs one release. The last one deletes the region, whose destructor takes
  // it out of the collection.
  if (region != nullptr && region->decUsage() == 0) delete region;
}

int Storage::removeRegion(Region* region) {
  return iv_collOfRegions.remove(region);
}

// ---------------------------------------------------------------------------------------------
// The segment map

void Storage::addSegment(Segment* segment) {
  CurrentSegmentMap::Cursor& c = *iv_pCurrentSegmentMapCursor;
  if (iv_pCurrentSegmentMap->locateElementWithKey(QelWord(segment), c)) return;
  SegmentMapElem e{segment, {std::intptr_t(segment->getSize())}};
  // Growing the map may create tree nodes, which register themselves through addSegmentMapNode and
  // may take obsolete locations before the segment gets its own.
  iv_pCurrentSegmentMap->addAt(e, c, 0);
  if (iv_media != MEDIA_FILE) {
    // Outside the record medium an image is identified by address. If new memory lands on the
    // address of an obsolete image, that image is taken back: it is no longer due for deletion,
    // and the segment counts as saved.
    segment->markSaved(iv_collOfObsoleteImages.remove(QelWord(segment)));
  } else {
    segment->markSaved(assignImageLocation(segment->location()));
  }
  handleSegmentUpdate(segment);
}

int Storage::removeSegment(Segment* segment) {
  CurrentSegmentMap::Cursor& c = *iv_pCurrentSegmentMapCursor;
  if (!iv_pCurrentSegmentMap->locateElementWithKey(QelWord(segment), c)) return 0;
  iv_collOfUpdatedSegments.remove(segment);
  iv_pCurrentSegmentMap->removeAt(c, 0);
  int loc = segment->location() < 0 ? -segment->location() : segment->location();
  if (iv_media == MEDIA_FILE) {
    // In this set the sign means something else than in a location: negative marks a location that
    // was saved before. The sign is therefore dropped first, so a saved segment at 5 or -5 is
    // stored as -5 and an unsaved one at 5 as 5.
    iv_collOfObsoleteImages.add(QelWord(std::intptr_t(segment->wasSaved() ? -loc : loc)));
  } else if (segment->wasSaved()) {
    iv_collOfObsoleteImages.add(QelWord(segment));
  }
  return 1;
}

Storage::Segment* Storage::locateSegment(const void* address) const {
  CurrentSegmentMap::Cursor c(*iv_pCurrentSegmentMap);
  // Finds the nearest segment start below the address: with segments at 0x1000 and 0x3000, 0x1040
  // gives the first. The end of the segment is not checked, so the caller must pass an address
  // inside one. The local cursor leaves the shared one undisturbed.
  if (!iv_pCurrentSegmentMap->locateElementWithLessKey(QelWord(address), c)) return nullptr;
  return c.element().getSegment();
}

void Storage::handleSegmentUpdate(Segment* segment) {
  // Comparing with the last entry cheaply skips repeated changes to the same segment.
  if (segment != nullptr && iv_collOfUpdatedSegments.getLastElement() != segment) {
    iv_collOfUpdatedSegments.add(segment);
  }
}

void Storage::handleSegmentUpdate(const void* address) { handleSegmentUpdate(locateSegment(address)); }

int Storage::assignImageLocation(int& location) {
  std::intptr_t id;
  // Freed locations are reused before the numbering grows. The result is the saved flag: id -5
  // gives location 5 and 1, while an empty set with 7 as the last location gives 8 and 0.
  if (!takeGreatestId(iv_collOfObsoleteImages, id)) {
    location = ++iv_nLastImageLocation;
    return 0;
  }
  location = int(id < 0 ? -id : id);
  return id < 0 ? 1 : 0;
}

void Storage::addSegmentMapNode(SegmentMapNode* node) {
  if (iv_media != MEDIA_FILE) {
    node->markSaved(iv_collOfObsoleteImages.remove(QelWord(node->getBTreeNode())));
  } else {
    node->markSaved(assignImageLocation(node->location()));
  }
  handleSegmentMapNodeUpdate(node);
}

void Storage::removeSegmentMapNode(SegmentMapNode* node) {
  iv_collOfUpdatedSegmentMapNodes.remove(node);
  int loc = node->location() < 0 ? -node->location() : node->location();
  if (iv_media == MEDIA_FILE) {
    iv_collOfObsoleteImages.add(QelWord(std::intptr_t(node->wasSaved() ? -loc : loc)));
  } else if (node->wasSaved()) {
    iv_collOfObsoleteImages.add(QelWord(node->getBTreeNode()));
  }
}

void Storage::handleSegmentMapNodeUpdate(SegmentMapNode* node) {
  if (iv_collOfUpdatedSegmentMapNodes.getLastElement() != node) {
    iv_collOfUpdatedSegmentMapNodes.add(node);
  }
}

// ---------------------------------------------------------------------------------------------
// Segment-map nodes and their hooks

Storage::SegmentMapNode::SegmentMapNode(QelBTree::Scopes scope) : iv_nScope(scope) {
  // The node registers with the current storage, so CurrentStorage::current must be the owner of
  // the map whenever its tree grows or shrinks.
  CurrentStorage::current->addSegmentMapNode(this);
}

Storage::SegmentMapNode::~SegmentMapNode() { CurrentStorage::current->removeSegmentMapNode(this); }

// Zeroed: the node behind the header is written to a snapshot whole, unused key slots included.
void* Storage::SegmentMapNode::operator new(std::size_t) {
  // The requested size is ignored because the block also holds the tree node behind the header.
  return std::memset(SegmentMapNodeAllocator::allocBlock(), 0, SEGMENT_MAP_NODE_BLOCK);
}
void Storage::SegmentMapNode::operator delete(void* block) { SegmentMapNodeAllocator::freeBlock(block); }

void* Storage::LoadedSegmentMapNode::operator new(std::size_t) {
  return LoadedSegmentMapNodeAllocator::allocBlock();
}
void Storage::LoadedSegmentMapNode::operator delete(void* block) {
  LoadedSegmentMapNodeAllocator::freeBlock(block);
}

QelBTree::Node* Storage::CurrentSegmentMapNodeOps::allocOuterNode(QelBTree*) {
  return (new SegmentMapNode(QelBTree::OUTER))->getBTreeNode();
}
QelBTree::Node* Storage::CurrentSegmentMapNodeOps::allocInnerNode(QelBTree*) {
  return (new SegmentMapNode(QelBTree::INNER))->getBTreeNode();
}
void Storage::CurrentSegmentMapNodeOps::freeOuterNode(QelBTree::Node* node, QelBTree*) {
  // The tree knows just the inner node; locateFor finds the object around it, whose destructor
  // marks the image obsolete.
  delete SegmentMapNode::locateFor(node);
}
void Storage::CurrentSegmentMapNodeOps::freeInnerNode(QelBTree::Node* node, QelBTree*) {
  delete SegmentMapNode::locateFor(node);
}
void Storage::CurrentSegmentMapNodeOps::handleOuterNodeUpdate(QelBTree::Node* node, QelBTree*) {
  SegmentMapNode::locateFor(node)->handleUpdate();
}
void Storage::CurrentSegmentMapNodeOps::handleInnerNodeUpdate(QelBTree::Node* node, QelBTree*) {
  SegmentMapNode::locateFor(node)->handleUpdate();
}

// ---------------------------------------------------------------------------------------------
// Media switch

void Storage::enableUpdates(Media media, int reset) {
  iv_media = media;
  // A reset numbers everything afresh and queues it as unsaved. The descriptor has location 1, so
  // two map nodes get 2 and 3 and three segments get 4, 5 and 6. Without a reset, saved flags and
  // locations stay as they are.
  if (reset) {
    iv_collOfObsoleteImages.removeAll();
    iv_fDescriptorUpdated = 1;
    iv_fDescriptorWasSaved = 0;
    iv_nLastImageLocation = 1;
    iv_nDescriptorLocation = 1;
    iv_pCurrentSegmentMap->allNodesDo(
        [](QelBTree::Node* n, int, void* storage, QelBTree*) {
          auto* self = static_cast<Storage*>(storage);
          SegmentMapNode* node = SegmentMapNode::locateFor(n);
          node->markSaved(0);
          node->location() = ++self->iv_nLastImageLocation;
          self->handleSegmentMapNodeUpdate(node);
          return 1;
        },
        this);
    CurrentSegmentMap::Cursor c(*iv_pCurrentSegmentMap);
    for (c.setToFirst(); c.isValid(); c.setToNext()) {
      Segment* s = c.element().getSegment();
      s->markSaved(0);
      s->location() = ++iv_nLastImageLocation;
      handleSegmentUpdate(s);
    }
  }
  iv_fUpdatesDisabled = 0;
}

// The record medium keeps image locations where the node holds addresses.
QelBTree::Node* Storage::remapSegmentMapNodePtr(QelBTree::Node* node) {
  // The result is a location in pointer form and must not be dereferenced. Its sign may be out of
  // date after a later save, which does no harm because loadImage reads both records of a
  // location.
  return reinterpret_cast<QelBTree::Node*>(std::intptr_t(SegmentMapNode::locateFor(node)->location()));
}

void Storage::doRemapSegmentMapNode(void* elems, QelBTree::Node** ppParent,
                                    QelBTree::Node** ppChilds, int numOfElems) {
  if (*ppParent != nullptr) *ppParent = remapSegmentMapNodePtr(*ppParent);
  if (ppChilds != nullptr) {
    // An inner node has one child more than it has elements, hence the inclusive bound; a null
    // ppChilds skips the step.
    for (int i = 0; i <= numOfElems; ++i) ppChilds[i] = remapSegmentMapNodePtr(ppChilds[i]);
  }
  auto* e = static_cast<SegmentMapElem*>(elems);
  for (int i = 0; i < numOfElems; ++i) e[i].setLocation(e[i].getSegment()->location());
}

}  // namespace QelPersistent
