/*
 * Carves system-heap segments into equal blocks and counts who needs them. Constructing a part
 * walks its descriptor list; each descriptor acquires a block allocator from the pool of its block
 * size, creating either if needed, and records the pool for later allocations. Teardown runs the
 * other way: the last release deletes an allocator, whose destructor takes it out of its pool, and
 * an emptied pool deletes itself and leaves the part. Because of these chained deletions, the
 * order of statements in the release paths matters.
 */
#include "engine/base/qel_mem_alloc.h"

#include <new>

#include "engine/base/qel_typed_sets.h"

QelMemAlloc::AllocInfo* QelMemAlloc::cv_pThrdAllocInfo = nullptr;

// --- descriptors -------------------------------------------------------------------------------

void QelMemAlloc::BlockAllocator::Descriptor::acquireAllocator(QelMemAlloc* part,
                                                               AllocInfo* record) const {
  record->pBlockAllocator = part->acquireBlockAllocator(iv_uBlockSize, iv_uPoolDim);
  record->pPool = record->pBlockAllocator ? record->pBlockAllocator->getPool() : nullptr;
}

void QelMemAlloc::BlockAllocator::Descriptor::releaseAllocator(QelMemAlloc*,
                                                               AllocInfo* record) const {
  // release() may delete the allocator and its pool, so the record is cleared right after and
  // keeps no pointer to either.
  if (record->pBlockAllocator) record->pBlockAllocator->release();
  record->pBlockAllocator = nullptr;
  record->pPool = nullptr;
}

// --- block allocators --------------------------------------------------------------------------

QelMemAlloc::BlockAllocator::~BlockAllocator() {
  if (iv_pPool) iv_pPool->removeBlockAllocator(this);
  // The pool may have deleted itself in the line before, so the part is reached through the
  // allocator's own pointer.
  iv_pMemAlloc->removeBlockAllocator(this);
}

void QelMemAlloc::BlockAllocator::release() { iv_pPool->releaseBlockAllocator(this); }

// --- pools -------------------------------------------------------------------------------------

QelMemAlloc::Pool::Pool(unsigned blockSize, QelMemAlloc* owner)
    : iv_uBlockSize(blockSize), iv_pMemAlloc(owner),
      iv_collOfBlockAllocators(new CollOfBlockAllocators) {}

QelMemAlloc::Pool::~Pool() {
  iv_pMemAlloc->removePool(this);
  delete iv_collOfBlockAllocators;
}

unsigned QelMemAlloc::Pool::numberOfBlockAllocators() const {
  return iv_collOfBlockAllocators->numberOfElements();
}

// Usage and pool dimension grow with each acquisition, whether the allocator is new or shared:
// acquiring 10, 10 and 20 gives two allocators, the first with usage 2, and a pool dimension of
// 40.
QelMemAlloc::BlockAllocator* QelMemAlloc::Pool::acquireBlockAllocator(unsigned blocksPerSegment) {
  CollOfBlockAllocators::Cursor cursor(*iv_collOfBlockAllocators);
  BlockAllocator* allocator;
  if (iv_collOfBlockAllocators->locateElementWithKey(blocksPerSegment, cursor)) {
    allocator = cursor.element();
  } else {
    allocator = new BlockAllocator(this, blocksPerSegment, iv_uBlockSize, iv_pMemAlloc);
    iv_collOfBlockAllocators->addAt(allocator, cursor, 0);
    iv_pMemAlloc->addBlockAllocator(allocator);
  }
  allocator->incUsage();
  iv_uPoolDim += blocksPerSegment;
  return allocator;
}

void QelMemAlloc::Pool::releaseBlockAllocator(BlockAllocator* allocator) {
  // Subtracted first, because deleting the pool's last allocator deletes the pool too; no member
  // may be touched after the next line.
  iv_uPoolDim -= allocator->getPoolDim();
  if (allocator->decUsage() == 0) delete allocator;
}

// Deletes the pool with its last allocator; the allocator's destructor calls this.
bool QelMemAlloc::Pool::removeBlockAllocator(BlockAllocator* allocator) {
  bool removed = iv_collOfBlockAllocators->remove(allocator, 0);
  // The pool may be gone after this line; only the local result is read.
  if (removed && iv_collOfBlockAllocators->isEmpty()) delete this;
  return removed;
}

void QelMemAlloc::Pool::allocPoolSegment() {
  // Expects an empty free list, which is overwritten below. The dimension is read anew for each
  // segment, so segments of one pool can differ in size and each records its own count. With 3
  // blocks of 32 bytes and an 8-byte header, a segment takes 104 bytes and its blocks start at
  // offsets 8, 40 and 72.
  const unsigned n = iv_uPoolDim;
  const std::size_t bytes = sizeof(PoolSegment) + std::size_t(n) * iv_uBlockSize;
  auto* seg = static_cast<PoolSegment*>(::operator new(bytes));
  seg->uNumOfBlocks = n;
  seg->uNumOfBlocksUsed = 0;
  char* first = reinterpret_cast<char*>(seg + 1);
  Block* prev = nullptr;
  for (unsigned i = 0; i < n; ++i) {
    // The links lie in the block's own bytes, so the block size must have room for two pointers.
    auto* b = reinterpret_cast<Block*>(first + std::size_t(i) * iv_uBlockSize);
    b->pPrev = prev;
    b->pNext = nullptr;
    if (prev) prev->pNext = b;
    prev = b;
  }
  // The segment is recorded before its blocks become reachable, so a failure to grow the
  // segment set leaves the pool as it was.
  try {
    iv_pMemAlloc->addPoolSegment(seg);
  } catch (...) {
    ::operator delete(seg);
    throw;
  }
  iv_pFreeBlock = reinterpret_cast<Block*>(first);
  iv_pLastSegment = seg;
}

void QelMemAlloc::Pool::freeBlock(void* block) {
  auto* b = static_cast<Block*>(block);
  --iv_uNumOfBlocksUsed;
  PoolSegment* seg = segmentOf(block);
  // When the count drops to 0 the whole segment goes, so the block is handed over without being
  // linked first.
  if (--seg->uNumOfBlocksUsed == 0) {
    freePoolSegment(seg, b);
    return;
  }
  b->pPrev = nullptr;
  b->pNext = iv_pFreeBlock;
  if (iv_pFreeBlock) iv_pFreeBlock->pPrev = b;
  iv_pFreeBlock = b;
}

// The result becomes the cached segment. The lookup goes by address order and does not test that
// the block lies inside, so the block has to come from this pool.
QelMemAlloc::PoolSegment* QelMemAlloc::Pool::lookUpSegment(void* block) {
  return iv_pLastSegment = iv_pMemAlloc->locatePoolSegment(block);
}

// lastFreed is not on the free list; every other block of the segment is.
void QelMemAlloc::Pool::freePoolSegment(PoolSegment* seg, Block* lastFreed) {
  char* first = reinterpret_cast<char*>(seg + 1);
  for (unsigned i = 0; i < seg->uNumOfBlocks; ++i) {
    auto* b = reinterpret_cast<Block*>(first + std::size_t(i) * iv_uBlockSize);
    // The first words of lastFreed are not list links; unlinking it would follow whatever its user
    // left there.
    if (b != lastFreed) unlink(b);
  }
  // The cache must not outlive the segment, or the next segmentOf() would read a block count from
  // freed memory.
  if (iv_pLastSegment == seg) iv_pLastSegment = nullptr;
  iv_pMemAlloc->removePoolSegment(seg);
  ::operator delete(seg);
}

// --- the part allocator ------------------------------------------------------------------------

QelMemAlloc::QelMemAlloc(GlobDescriptor* list)
    : iv_collOfPools(new CollOfPools), iv_collOfPoolSegments(new CollOfPoolSegments),
      iv_cursorForPoolSegments(new CollOfPoolSegments::Cursor(*iv_collOfPoolSegments)),
      iv_pBlockAllocatorDescriptorList(list) {
  acquireGlobBlockAllocatorsFromList();
}

QelMemAlloc::QelMemAlloc(void (*setter)(AllocInfo*), ThrdDescriptor* list)
    : iv_collOfPools(new CollOfPools), iv_collOfPoolSegments(new CollOfPoolSegments),
      iv_cursorForPoolSegments(new CollOfPoolSegments::Cursor(*iv_collOfPoolSegments)),
      iv_funcSetThrdAllocInfo(setter), iv_pBlockAllocatorDescriptorList(list) {
  acquireThrdBlockAllocatorsFromList();
}

QelMemAlloc::~QelMemAlloc() {
  // Only the request form builds a table. With an empty descriptor list it has none either and
  // takes the other branch, where the loop ends at once.
  if (iv_pThrdAllocInfo) {
    releaseThrdBlockAllocatorsFromList();
  } else {
    releaseGlobBlockAllocatorsFromList();
  }
  // Allocators still listed (acquired outside the descriptors) go with their pools.
  while (BlockAllocator* a = iv_collOfBlockAllocators.getFirstElement()) delete a;
  // The cursor goes before the set it refers to. The pool set must still exist while pools are
  // deleted above, as each removes itself from it.
  delete static_cast<CollOfPoolSegments::Cursor*>(iv_cursorForPoolSegments);
  delete iv_collOfPoolSegments;
  delete iv_collOfPools;
}

unsigned QelMemAlloc::numberOfPools() const { return iv_collOfPools->numberOfElements(); }

unsigned QelMemAlloc::numberOfPoolSegments() const {
  return iv_collOfPoolSegments->numberOfElements();
}

void QelMemAlloc::acquireGlobBlockAllocatorsFromList() {
  for (auto* d = static_cast<GlobDescriptor*>(iv_pBlockAllocatorDescriptorList); d;
       d = d->getNext()) {
    d->acquireAllocator(this, d->getAllocInfo());
  }
}

void QelMemAlloc::releaseGlobBlockAllocatorsFromList() {
  for (auto* d = static_cast<GlobDescriptor*>(iv_pBlockAllocatorDescriptorList); d;
       d = d->getNext()) {
    d->releaseAllocator(this, d->getAllocInfo());
  }
}

void QelMemAlloc::acquireThrdBlockAllocatorsFromList() {
  auto* head = static_cast<ThrdDescriptor*>(iv_pBlockAllocatorDescriptorList);
  if (!head) return;
  // New descriptors go in front and number themselves one above the old head, so the head has the
  // highest index: with three descriptors it is 2 and the table gets 3 entries.
  iv_pThrdAllocInfo = new AllocInfo[head->getIndex() + 1];
  for (ThrdDescriptor* d = head; d; d = d->getNext()) {
    d->acquireAllocator(this, &iv_pThrdAllocInfo[d->getIndex()]);
  }
  // Installed only once filled, so that no descriptor reads a half-bound table.
  if (iv_funcSetThrdAllocInfo) iv_funcSetThrdAllocInfo(iv_pThrdAllocInfo);
}

void QelMemAlloc::releaseThrdBlockAllocatorsFromList() {
  auto* head = static_cast<ThrdDescriptor*>(iv_pBlockAllocatorDescriptorList);
  if (!head) return;
  for (ThrdDescriptor* d = head; d; d = d->getNext()) {
    d->releaseAllocator(this, &iv_pThrdAllocInfo[d->getIndex()]);
  }
  delete[] iv_pThrdAllocInfo;
  iv_pThrdAllocInfo = nullptr;
  if (iv_funcSetThrdAllocInfo) iv_funcSetThrdAllocInfo(nullptr);
}

QelMemAlloc::BlockAllocator* QelMemAlloc::acquireBlockAllocator(unsigned blockSize,
                                                                unsigned blocksPerSegment) {
  if (blocksPerSegment == 0) return nullptr;
  CollOfPools::Cursor cursor(*iv_collOfPools);
  Pool* pool;
  if (iv_collOfPools->locateElementWithKey(blockSize, cursor)) {
    pool = cursor.element();
  } else {
    pool = new Pool(blockSize, this);
    iv_collOfPools->addAt(pool, cursor, 0);
  }
  return pool->acquireBlockAllocator(blocksPerSegment);
}

QelMemAlloc::Pool* QelMemAlloc::locatePool(unsigned blockSize) const {
  CollOfPools::Cursor cursor(*iv_collOfPools);
  return iv_collOfPools->locateElementWithKey(blockSize, cursor) ? cursor.element() : nullptr;
}

void QelMemAlloc::addPoolSegment(PoolSegment* seg) {
  if (!iv_collOfPoolSegments->locateElementWithKey(seg, *iv_cursorForPoolSegments)) {
    iv_collOfPoolSegments->addAt(seg, *iv_cursorForPoolSegments, 0);
  }
}

QelMemAlloc::PoolSegment* QelMemAlloc::locatePoolSegment(void* block) {
  auto& cursor = *static_cast<CollOfPoolSegments::Cursor*>(iv_cursorForPoolSegments);
  // The block address is cast only to serve as a search key. With segments at 1000 and 2000, block
  // 1040 yields the one at 1000, because a header lies below its own blocks and segments do not
  // overlap.
  auto* key = static_cast<PoolSegment*>(block);
  return iv_collOfPoolSegments->locateElementWithLessKey(key, cursor) ? cursor.element() : nullptr;
}

bool QelMemAlloc::removePoolSegment(PoolSegment* seg) {
  if (!iv_collOfPoolSegments->locateElementWithKey(seg, *iv_cursorForPoolSegments)) return false;
  iv_collOfPoolSegments->removeAt(*iv_cursorForPoolSegments, 0);
  return true;
}

bool QelMemAlloc::removePool(Pool* pool) { return iv_collOfPools->remove(pool, 0); }
