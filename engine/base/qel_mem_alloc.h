// QelMemAlloc: the block allocator that every memory part carries, and the typed allocators
// (QelGlobPoolAllocator, QelThrdPoolAllocator) through which engine classes and B-tree nodes reach
// the pools of the live part of their kind.
//
// One pool per block size; a pool is carved into segments taken from the system heap, hands out
// blocks from a LIFO free list, and gives a segment back the moment its last used block is freed.
// Used blocks carry no header: a freed block finds its segment by an ordered address lookup.
// Every typed allocator is bound at compile time to (part kind, block size, blocks per segment)
// through one static descriptor; constructing a part of the kind binds every descriptor of the
// kind to that part's pools, and destroying it unbinds them.
// Threads: none of its own; used only on the thread that holds the engine lock. The shared
// segment cursor makes segment lookups non-reentrant.
// Invariants: a pool's blocks per segment is the sum of its acquired allocators' counts; every
// live segment is in the segment set; the free list is doubly linked through the two words of
// each free block, so a segment whose last block comes back leaves it in time linear in its size.
#pragma once

#include <cstddef>

#include "engine/base/qel_btree.h"
#include "engine/base/qel_list.h"

// The bookkeeping sets live on the heap and are held by pointer, so that this header, which
// the pool-backed sets depend on, needs nothing of the typed sets.
template <class KeyOps, int OuterOrder, int InnerOrder>
class QelGlobHeapPtrKeySet;
template <class T, int OuterOrder, int InnerOrder>
class QelGlobHeapPtrSet;

class QelMemAlloc {
 public:
  class Pool;

  // Two-word header in front of a segment's blocks.
  struct PoolSegment {
    unsigned uNumOfBlocks;
    unsigned uNumOfBlocksUsed;
  };

  class BlockAllocator : public QelListFor<QelMemAlloc, BlockAllocator>::Element {
   public:
    // The allocation record of one descriptor: null while no part of its kind is bound.
    class Descriptor {
     public:
      struct AllocInfo {
        Pool* pPool = nullptr;
        BlockAllocator* pBlockAllocator = nullptr;
      };

      Descriptor(unsigned blocksPerSegment, unsigned blockSize, Descriptor* next)
          : iv_pNext(next), iv_uIndex(next ? next->iv_uIndex + 1 : 0),
            iv_uPoolDim(blocksPerSegment), iv_uBlockSize(blockSize) {}

      void acquireAllocator(QelMemAlloc* part, AllocInfo* record) const;
      void releaseAllocator(QelMemAlloc* part, AllocInfo* record) const;
      Descriptor* getNext() const { return iv_pNext; }
      unsigned getIndex() const { return iv_uIndex; }
      unsigned getPoolDim() const { return iv_uPoolDim; }
      unsigned getBlockSize() const { return iv_uBlockSize; }

     private:
      Descriptor* iv_pNext;
      unsigned iv_uIndex;
      unsigned iv_uPoolDim;
      unsigned iv_uBlockSize;
    };
    using AllocInfo = Descriptor::AllocInfo;

    // A descriptor of a global part kind, carrying its own allocation record.
    class GlobDescriptor : public Descriptor {
     public:
      GlobDescriptor(unsigned blocksPerSegment, unsigned blockSize, GlobDescriptor*& listHead)
          : Descriptor(blocksPerSegment, blockSize, listHead) {
        listHead = this;
      }
      GlobDescriptor* getNext() const { return static_cast<GlobDescriptor*>(Descriptor::getNext()); }
      AllocInfo* getAllocInfo() { return &iv_allocInfo; }
      Pool* operator->() const { return iv_allocInfo.pPool; }

     private:
      AllocInfo iv_allocInfo;
    };

    // A descriptor of the request kind: its record is entry getIndex() of the current request
    // allocation table.
    class ThrdDescriptor : public Descriptor {
     public:
      ThrdDescriptor(unsigned blocksPerSegment, unsigned blockSize, ThrdDescriptor*& listHead)
          : Descriptor(blocksPerSegment, blockSize, listHead) {
        listHead = this;
      }
      ThrdDescriptor* getNext() const { return static_cast<ThrdDescriptor*>(Descriptor::getNext()); }
      Pool* operator->() const { return currentThrdAllocInfo()[getIndex()].pPool; }
    };

    BlockAllocator(Pool* pool, unsigned blocksPerSegment, unsigned blockSize, QelMemAlloc* owner)
        : iv_pPool(pool), iv_uPoolDim(blocksPerSegment), iv_uBlockSize(blockSize),
          iv_pMemAlloc(owner) {}
    ~BlockAllocator() override;

    void release();
    unsigned incUsage() { return ++iv_uUsage; }
    unsigned decUsage() { return --iv_uUsage; }
    Pool* getPool() const { return iv_pPool; }
    const unsigned& getPoolDim() const { return iv_uPoolDim; }
    unsigned getBlockSize() const { return iv_uBlockSize; }
    unsigned getUsage() const { return iv_uUsage; }

   private:
    Pool* iv_pPool;
    unsigned iv_uUsage = 0;
    unsigned iv_uPoolDim;
    unsigned iv_uBlockSize;
    QelMemAlloc* iv_pMemAlloc;
  };
  using AllocInfo = BlockAllocator::AllocInfo;
  using GlobDescriptor = BlockAllocator::GlobDescriptor;
  using ThrdDescriptor = BlockAllocator::ThrdDescriptor;

  class Pool {
   public:
    // The two words a free block holds: its neighbours on the free list.
    struct Block {
      Block* pNext;
      Block* pPrev;
    };
    struct BlockAllocatorCollKeyOps {
      static const unsigned& getKey(BlockAllocator* const& a) { return a->getPoolDim(); }
      static int compare(const unsigned& key, BlockAllocator* const& a) {
        return key < a->getPoolDim() ? -1 : (key > a->getPoolDim() ? 1 : 0);
      }
    };

    Pool(unsigned blockSize, QelMemAlloc* owner);
    Pool(const Pool&) = delete;
    Pool& operator=(const Pool&) = delete;
    ~Pool();

    void* allocBlock() {
      if (!iv_pFreeBlock) allocPoolSegment();
      Block* b = iv_pFreeBlock;
      iv_pFreeBlock = b->pNext;
      if (iv_pFreeBlock) iv_pFreeBlock->pPrev = nullptr;
      ++segmentOf(b)->uNumOfBlocksUsed;
      ++iv_uNumOfBlocksUsed;
      return b;
    }
    void freeBlock(void* block);

    const unsigned& getBlockSize() const { return iv_uBlockSize; }
    unsigned getPoolDim() const { return iv_uPoolDim; }
    Block* getFreeList() const { return iv_pFreeBlock; }
    // Blocks of this pool handed out and not yet returned.
    unsigned numberOfBlocksUsed() const { return iv_uNumOfBlocksUsed; }
    unsigned numberOfBlockAllocators() const;

    BlockAllocator* acquireBlockAllocator(unsigned blocksPerSegment);
    void releaseBlockAllocator(BlockAllocator* allocator);
    bool removeBlockAllocator(BlockAllocator* allocator);

    void allocPoolSegment();
    // Every block of the segment is free: the others leave the free list, the segment goes.
    void freePoolSegment(PoolSegment* seg, Block* lastFreed);

   private:
    // The segment of a block: the one last found when it holds the block, else looked up.
    PoolSegment* segmentOf(void* block) {
      return iv_pLastSegment && inSegment(iv_pLastSegment, block) ? iv_pLastSegment : lookUpSegment(block);
    }
    PoolSegment* lookUpSegment(void* block);
    void unlink(Block* b) {
      if (b->pPrev) {
        b->pPrev->pNext = b->pNext;
      } else {
        iv_pFreeBlock = b->pNext;
      }
      if (b->pNext) b->pNext->pPrev = b->pPrev;
    }
    bool inSegment(const PoolSegment* seg, const void* p) const {
      const char* first = reinterpret_cast<const char*>(seg + 1);
      const char* c = static_cast<const char*>(p);
      return c >= first && c < first + std::size_t(seg->uNumOfBlocks) * iv_uBlockSize;
    }

    unsigned iv_uPoolDim = 0;
    unsigned iv_uBlockSize;
    unsigned iv_uNumOfBlocksUsed = 0;
    Block* iv_pFreeBlock = nullptr;
    // The segment the last lookup found; allocations and frees in a row mostly hit the same
    // segment, and the address check is cheaper than the ordered lookup.
    PoolSegment* iv_pLastSegment = nullptr;
    QelMemAlloc* iv_pMemAlloc;
    using CollOfBlockAllocators = QelGlobHeapPtrKeySet<BlockAllocatorCollKeyOps, 32, 8>;
    CollOfBlockAllocators* iv_collOfBlockAllocators;
  };

  struct PoolCollKeyOps {
    static const unsigned& getKey(Pool* const& p) { return p->getBlockSize(); }
    static int compare(const unsigned& key, Pool* const& p) {
      return key < p->getBlockSize() ? -1 : (key > p->getBlockSize() ? 1 : 0);
    }
  };

  // Global form: binds every descriptor of the list to this part.
  explicit QelMemAlloc(GlobDescriptor* list);
  // Request form: builds, binds and installs (through `setter`) a request allocation table.
  QelMemAlloc(void (*setter)(AllocInfo*), ThrdDescriptor* list);
  QelMemAlloc(const QelMemAlloc&) = delete;
  QelMemAlloc& operator=(const QelMemAlloc&) = delete;
  ~QelMemAlloc();

  // Null when blocksPerSegment is 0.
  BlockAllocator* acquireBlockAllocator(unsigned blockSize, unsigned blocksPerSegment);

  void acquireGlobBlockAllocatorsFromList();
  void releaseGlobBlockAllocatorsFromList();
  void acquireThrdBlockAllocatorsFromList();
  void releaseThrdBlockAllocatorsFromList();

  void addPoolSegment(PoolSegment* seg);
  // The segment with the greatest address below the block, or null.
  PoolSegment* locatePoolSegment(void* block);
  bool removePoolSegment(PoolSegment* seg);
  bool removePool(Pool* pool);
  void addBlockAllocator(BlockAllocator* allocator) { iv_collOfBlockAllocators.addAsLast(allocator); }
  bool removeBlockAllocator(BlockAllocator* allocator) {
    return iv_collOfBlockAllocators.remove(allocator);
  }

  Pool* locatePool(unsigned blockSize) const;
  unsigned numberOfPools() const;
  unsigned numberOfPoolSegments() const;
  unsigned numberOfBlockAllocators() const { return iv_collOfBlockAllocators.numberOfElements(); }

  // The process-wide request allocation table (null while none is installed).
  static AllocInfo* currentThrdAllocInfo() { return cv_pThrdAllocInfo; }
  static void setCurrentThrdAllocInfo(AllocInfo* table) { cv_pThrdAllocInfo = table; }

 private:
  using CollOfPools = QelGlobHeapPtrKeySet<PoolCollKeyOps, 32, 8>;
  using CollOfPoolSegments = QelGlobHeapPtrSet<PoolSegment*, 128, 32>;

  CollOfPools* iv_collOfPools;
  CollOfPoolSegments* iv_collOfPoolSegments;
  QelBTree::Cursor* iv_cursorForPoolSegments;
  QelListFor<QelMemAlloc, BlockAllocator> iv_collOfBlockAllocators;
  AllocInfo* iv_pThrdAllocInfo = nullptr;
  void (*iv_funcSetThrdAllocInfo)(AllocInfo*) = nullptr;
  BlockAllocator::Descriptor* iv_pBlockAllocatorDescriptorList;

  static AllocInfo* cv_pThrdAllocInfo;
};

