/*
 * Checks the block allocator on two levels. The first tests drive a bare QelMemAlloc through
 * PoolFixture and watch its segment count, free list and block addresses. The later ones go
 * through parts and classes whose new and delete draw on a part's pools. There a part must be
 * alive before the first object is made and until the last is deleted, since its construction
 * binds the descriptors to pools and its destruction unbinds them.
 */
#include "engine/base/qel_mem_alloc.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <vector>

#include "engine/base/qel_class_pool.h"
#include "engine/base/qel_mem_part.h"

namespace {

using Pool = QelMemAlloc::Pool;
using GlobDescriptor = QelMemAlloc::GlobDescriptor;

// A bare allocator with one pool of `size`-byte blocks, `perSegment` per segment.
struct PoolFixture {
  PoolFixture(unsigned size, unsigned perSegment) : alloc(nullptr) {
    pool = alloc.acquireBlockAllocator(size, perSegment)->getPool();
  }
  // This body runs before the members are destroyed, so blocks a test still holds go back while
  // the allocator exists. It leaves the set alone, because erasing would break the loop over it.
  ~PoolFixture() {
    for (void* p : live) pool->freeBlock(p);
  }
  char* take() {
    char* p = static_cast<char*>(pool->allocBlock());
    live.insert(p);
    return p;
  }
  // The block leaves the set first, so the destructor cannot free it a second time.
  void give(void* p) {
    live.erase(p);
    pool->freeBlock(p);
  }
  QelMemAlloc alloc;
  Pool* pool;
  std::set<void*> live;
};

TEST(QelMemAllocTest, FirstSegmentIsCarvedInAscendingOrder) {
  PoolFixture f(24, 5);
  EXPECT_EQ(f.alloc.numberOfPoolSegments(), 0u);
  char* first = f.take();
  EXPECT_EQ(f.alloc.numberOfPoolSegments(), 1u);
  // The segment header lies directly before the first block, so stepping back one header finds it.
  // This works only for the first block of a segment; for others use locatePoolSegment.
  auto* seg = reinterpret_cast<QelMemAlloc::PoolSegment*>(first) - 1;
  EXPECT_EQ(seg->uNumOfBlocks, 5u);
  EXPECT_EQ(seg->uNumOfBlocksUsed, 1u);
  // With 24-byte blocks the remaining four are expected at offsets 24, 48, 72 and 96.
  for (int i = 1; i < 5; ++i) EXPECT_EQ(f.take(), first + 24 * i);
  EXPECT_EQ(seg->uNumOfBlocksUsed, 5u);
  EXPECT_EQ(f.pool->getFreeList(), nullptr);
  char* next = f.take();  // a second segment
  EXPECT_EQ(f.alloc.numberOfPoolSegments(), 2u);
  EXPECT_EQ(f.alloc.locatePoolSegment(next), reinterpret_cast<QelMemAlloc::PoolSegment*>(next) - 1);
}

TEST(QelMemAllocTest, LoneBlockGivesItsSegmentBackEveryTime) {
  PoolFixture f(16, 8);
  for (int round = 0; round < 3; ++round) {
    void* b = f.take();
    EXPECT_EQ(f.alloc.numberOfPoolSegments(), 1u);
    // This was the only used block, so the whole segment goes, and its seven unused blocks must
    // leave the free list with it. Repeating the round shows that nothing stale is left behind.
    f.give(b);
    EXPECT_EQ(f.alloc.numberOfPoolSegments(), 0u);
    EXPECT_EQ(f.pool->getFreeList(), nullptr);
  }
}

TEST(QelMemAllocTest, FreedBlocksComeBackLastFreedFirst) {
  PoolFixture f(32, 8);
  std::vector<char*> blocks;
  for (int i = 0; i < 6; ++i) blocks.push_back(f.take());
  const int order[] = {3, 0, 5, 1};
  for (int i : order) f.give(blocks[i]);
  // Frees in the order 3, 0, 5, 1 come back as 1, 5, 0, 3. Blocks 2 and 4 stay in use throughout,
  // which keeps the segment from being released.
  for (int i = 3; i >= 0; --i) EXPECT_EQ(f.take(), blocks[order[i]]);
  EXPECT_EQ(f.alloc.numberOfPoolSegments(), 1u);
}

TEST(QelMemAllocTest, ReleasingOneSegmentKeepsTheOthersInOrder) {
  PoolFixture f(16, 3);
  char* a[3];
  char* b[3];
  for (auto& p : a) p = f.take();
  for (auto& p : b) p = f.take();
  // Free list after these: b1 a1 b0 a0 (interleaved).
  f.give(a[0]);
  f.give(b[0]);
  f.give(a[1]);
  f.give(b[1]);
  ASSERT_EQ(f.alloc.numberOfPoolSegments(), 2u);
  // The blocks of segment a are scattered through the free list, so releasing it must unlink each
  // one and join up what remains. The list must then read b1, b0, with no link into the released
  // memory.
  f.give(a[2]);  // the last used block of segment a
  EXPECT_EQ(f.alloc.numberOfPoolSegments(), 1u);
  std::vector<char*> left;
  for (auto* x = f.pool->getFreeList(); x; x = x->pNext) left.push_back(reinterpret_cast<char*>(x));
  EXPECT_EQ(left, (std::vector<char*>{b[1], b[0]}));
  EXPECT_EQ(f.take(), b[1]);
  EXPECT_EQ(f.take(), b[0]);
}

TEST(QelMemAllocTest, RandomFreesReturnEverySegment) {
  PoolFixture f(40, 7);
  std::mt19937 rng(7);
  std::vector<char*> live;
  for (int step = 0; step < 5000; ++step) {
    // Two steps in three allocate, so the number of live blocks grows to roughly 1,700 over the
    // run, spread over many seven-block segments.
    if (live.empty() || rng() % 3 != 0) {
      char* p = f.take();
      std::fill(p, p + 40, char(step));  // callers own every byte of a used block
      live.push_back(p);
    } else {
      // Swapping the chosen block to the end lets it be removed without shifting the rest.
      std::swap(live[rng() % live.size()], live.back());
      f.give(live.back());
      live.pop_back();
    }
  }
  std::shuffle(live.begin(), live.end(), rng);
  for (char* p : live) f.give(p);
  EXPECT_EQ(f.alloc.numberOfPoolSegments(), 0u);
  EXPECT_EQ(f.pool->getFreeList(), nullptr);
}

TEST(QelMemAllocTest, DescriptorsOfOneSizeShareAPool) {
  // Each descriptor's constructor takes the head by reference and links itself in, which also
  // gives it the next index, from 0 for d1 to 3 for d4.
  GlobDescriptor* head = nullptr;
  GlobDescriptor d1(4, 48, head);
  GlobDescriptor d2(8, 48, head);
  GlobDescriptor d3(8, 48, head);
  GlobDescriptor d4(16, 64, head);
  EXPECT_EQ(d1.getIndex(), 0u);
  EXPECT_EQ(d4.getIndex(), 3u);
  {
    QelMemAlloc alloc(head);
    EXPECT_EQ(alloc.numberOfPools(), 2u);
    Pool* p48 = alloc.locatePool(48);
    ASSERT_NE(p48, nullptr);
    EXPECT_EQ(p48->getPoolDim(), 20u);  // 4 + 8 + 8
    // Descriptors share a block allocator only when both size and count match: d2 and d3 share
    // one, while d1 has its own in the same pool. With the one for d4 that makes three in all.
    EXPECT_EQ(p48->numberOfBlockAllocators(), 2u);
    EXPECT_EQ(d2.getAllocInfo()->pBlockAllocator, d3.getAllocInfo()->pBlockAllocator);
    EXPECT_EQ(d2.getAllocInfo()->pBlockAllocator->getUsage(), 2u);
    EXPECT_EQ(d1.getAllocInfo()->pPool, p48);
    EXPECT_EQ(d4.getAllocInfo()->pPool, alloc.locatePool(64));
    EXPECT_EQ(alloc.numberOfBlockAllocators(), 3u);
    // Although d1 asked for 4 blocks per segment, the segment is cut to the pool's total of 20.
    void* b = d1->allocBlock();
    auto* seg = alloc.locatePoolSegment(b);
    EXPECT_EQ(seg->uNumOfBlocks, 20u);
    d1->freeBlock(b);
    EXPECT_EQ(alloc.acquireBlockAllocator(48, 0), nullptr);
  }
  // The descriptors outlive the allocator, so its destructor must clear their pointers or they
  // would dangle.
  for (GlobDescriptor* d : {&d1, &d2, &d3, &d4}) {
    EXPECT_EQ(d->getAllocInfo()->pPool, nullptr);
    EXPECT_EQ(d->getAllocInfo()->pBlockAllocator, nullptr);
  }
}

// Sizes round up to a multiple of 8 and never fall below 16: 1 gives 16, 17 gives 24, and 48 stays
// as it is.
TEST(QelMemAllocTest, BlockSizesFitTwoWordsAndStayAligned) {
  EXPECT_EQ(qelPoolBlockSize(1), 16u);
  EXPECT_EQ(qelPoolBlockSize(12), 16u);
  EXPECT_EQ(qelPoolBlockSize(17), 24u);
  EXPECT_EQ(qelPoolBlockSize(48), 48u);
}

// --- parts and class pools ----------------------------------------------------------------------

class TestPart : public QelGlobPartFor<TestPart> {
 public:
  TestPart() : QelGlobPartFor("Test", 1) {}
};

// Each class passes itself to its own pool base, which supplies the operator new and delete that
// serve it from the part.
struct Small : QelGlobClassPool<TestPart, Small, 64>::Element {
  long value[3];
};
struct Large : QelGlobClassPool<TestPart, Large, 16>::Element {
  char bytes[200];
};
struct Another48 : QelGlobClassPool<TestPart, Another48, 16>::Element {
  char bytes[48];
};
struct Request32 : QelThrdClassPool<QelPart::Request, Request32, 8>::Element {
  char bytes[32];
};

using SmallPool = QelGlobPoolAllocator<TestPart, sizeof(Small), 64>;

TEST(QelPartTest, GlobalPartBindsAndUnbindsItsKind) {
  EXPECT_EQ(SmallPool::cv_descriptor.getAllocInfo()->pPool, nullptr);
  // The second round shows that the static descriptor is bound afresh to a new part after the
  // first one is gone.
  for (int round = 0; round < 2; ++round) {
    TestPart part;
    EXPECT_EQ(TestPart::current, static_cast<QelImmStr::Dictionary*>(&part));
    EXPECT_STREQ(part.getPartId(), "Test");
    Pool* pool = part.locatePool(qelPoolBlockSize(sizeof(Small)));
    ASSERT_NE(pool, nullptr);
    EXPECT_EQ(SmallPool::cv_descriptor.getAllocInfo()->pPool, pool);
    unsigned segments = part.numberOfPoolSegments();
    Small* s = new Small;  // a fresh segment for this part
    EXPECT_EQ(part.numberOfPoolSegments(), segments + 1);
    // The segment size is compared with the pool's total, not with 64, because other descriptors
    // of the same block size add their counts to it.
    EXPECT_EQ(part.locatePoolSegment(s)->uNumOfBlocks, pool->getPoolDim());
    delete s;
    EXPECT_EQ(part.numberOfPoolSegments(), segments);
  }
  EXPECT_EQ(TestPart::current, nullptr);
  EXPECT_EQ(SmallPool::cv_descriptor.getAllocInfo()->pPool, nullptr);
}

TEST(QelPartTest, ClassPoolUsesTheClassSizeWhateverIsAsked) {
  TestPart part;
  Pool* pool = part.locatePool(qelPoolBlockSize(sizeof(Large)));
  ASSERT_NE(pool, nullptr);
  // The 4096 asked for is ignored. The next free block lying in the same segment shows that the
  // block came from the pool for Large.
  void* block = Large::operator new(4096);
  EXPECT_EQ(part.locatePoolSegment(block)->uNumOfBlocksUsed, 1u);
  EXPECT_EQ(part.locatePoolSegment(pool->getFreeList()), part.locatePoolSegment(block));
  Large::operator delete(block);
}

TEST(QelPartTest, ManyClassesSharePoolsBySize) {
  TestPart part;
  // The part may already hold segments of its own, so the test compares with this count rather
  // than with zero.
  const unsigned before = part.numberOfPoolSegments();
  // Another48 and the dictionary entries are other classes; same-size classes share one pool.
  Pool* p48 = part.locatePool(48);
  ASSERT_NE(p48, nullptr);
  std::vector<Small*> smalls;
  std::vector<Large*> larges;
  std::vector<Another48*> others;
  for (int i = 0; i < 300; ++i) {
    smalls.push_back(new Small);
    larges.push_back(new Large);
    others.push_back(new Another48);
  }
  EXPECT_GT(part.numberOfPoolSegments(), before);
  std::mt19937 rng(3);
  std::shuffle(smalls.begin(), smalls.end(), rng);
  std::shuffle(larges.begin(), larges.end(), rng);
  // The vectors hold bare pointers, so every object must be deleted here, while the part is still
  // alive.
  for (auto* p : smalls) delete p;
  for (auto* p : larges) delete p;
  for (auto* p : others) delete p;
  EXPECT_EQ(part.numberOfPoolSegments(), before);
}

TEST(QelPartTest, RequestPartInstallsItsTable) {
  EXPECT_EQ(QelPart::Request::getThrdAllocInfo(), nullptr);
  EXPECT_EQ(QelPart::Request::getCurrent(), nullptr);
  {
    QelPart::Request request;
    EXPECT_EQ(QelPart::Request::getCurrent(), &request);
    QelMemAlloc::AllocInfo* table = QelPart::Request::getThrdAllocInfo();
    ASSERT_NE(table, nullptr);
    auto& desc = QelThrdPoolAllocator<QelPart::Request, sizeof(Request32), 8>::cv_descriptor;
    // For a request part the descriptor supplies only an index; the pool is looked up in the table
    // that the living part has installed.
    EXPECT_EQ(table[desc.getIndex()].pPool, request.locatePool(qelPoolBlockSize(sizeof(Request32))));
    Request32* r = new Request32;
    EXPECT_NE(request.locatePoolSegment(r), nullptr);
    delete r;
  }
  EXPECT_EQ(QelPart::Request::getThrdAllocInfo(), nullptr);
  EXPECT_EQ(QelPart::Request::getCurrent(), nullptr);
  QelPart::Request again;
  EXPECT_NE(QelPart::Request::getThrdAllocInfo(), nullptr);
}

}  // namespace
