// QelPersistent::Storage: the engine's one persistent storage. Every persistent record (object
// descriptors, their section blocks, the nodes of the stores' object maps) is a fixed-size block
// carved from a segment of one region (one region per block size). A segment is the unit of
// saving: a changed block queues its segment, and an update writes every queued segment as one
// image through a medium object. The segment map (a B-tree keyed by segment address) records
// every segment; its nodes are images of their own, and the image descriptor records the root
// data of all 37 trees, so a load can rebuild the saved address space and translate every stored
// address (qel_persistent_update.cc).
//
// 64-bit form: addresses in images are pointer-sized (two 32-bit words, low word first, so a
// reader of the other byte order reverses 32-bit words only). Segments hold up to 8000 bytes of
// blocks (the 32-bit form's 4000 with pointer-sized fields), so the blocks per segment of the
// pointer-sized records stay as in the 32-bit form.
//
// Threads: engine-lock thread only; nothing locks. The storage is the process-wide current
// storage (CurrentStorage::current) from construction to destruction.
// Invariants: a segment is in the segment map exactly while it has blocks in use or free blocks
// on its region's free list; a segment or segment-map node is on its update queue at most once.
#pragma once

#include <cstdint>
#include <map>
#include <unordered_map>
#include <vector>

#include "engine/base/istring.h"
#include "engine/base/qel_list.h"
#include "engine/base/qel_typed_sets.h"
#include "engine/dv/qel_data_vector.h"

class IFile;

namespace QelPersistent {

enum Media : int { MEDIA_FILE = 0, MEDIA_QUEUE = 1, MEDIA_FILES = 2, MEDIA_SNAPS = 3 };

class Storage;
class Store;

// Where load errors go: the running work item's interpreter context.
class LoadContext {
 public:
  virtual void setRetCode(unsigned retCode, QelDataVector::RetCodeReason reason,
                          const char* text) = 0;

 protected:
  ~LoadContext() = default;
};

// Storages nest: the newest is current, and the one it replaced is current again after it.
class CurrentStorage {
 public:
  CurrentStorage(Media&, Storage* storage) : iv_pSelf(storage), iv_pPrevious(current) { current = storage; }
  ~CurrentStorage() {
    if (current == iv_pSelf) current = iv_pPrevious;
  }
  static inline Storage* current = nullptr;

 private:
  Storage* iv_pSelf;
  Storage* iv_pPrevious;
};

// Image ids and locations as one signed order: record locations are signed 32-bit numbers,
// image ids of the file media are addresses (positive as signed 64-bit numbers) or 0.
struct SignedIdKeyOps {
  static const QelWord& getKey(const QelWord& e) { return e; }
  static int compare(const QelWord& key, const QelWord& e) {
    auto a = std::intptr_t(key), b = std::intptr_t(e);
    return a < b ? -1 : (a > b ? 1 : 0);
  }
};
using ImageIdSet = QelKeySet<SignedIdKeyOps, QelGlobHeapKeySetNodeOps<QelWord, 128, 32>>;

// Takes the greatest id out of the set; false when it is empty.
bool takeGreatestId(ImageIdSet& set, std::intptr_t& id);

constexpr unsigned SEGMENT_SIZE = 8000;
constexpr unsigned VERSION_MAJOR = 0x02010002;
constexpr unsigned VERSION_MINOR = 0x02030001;
constexpr unsigned WORD_ENCODING = 0x12345678;
constexpr unsigned CHAR_ENCODING = 0x2100;

class Storage : public CurrentStorage {
 public:
  class MediaAccess;
  class Segment;
  class Region;
  class SegmentMapNode;
  class LoadedSegmentMapNode;

  static constexpr int SEGMENT_MAP_OUTER_ORDER = 128;
  static constexpr int SEGMENT_MAP_INNER_ORDER = 85;
  static constexpr int SEGMENT_MAP_NODE_POOL_DIM = 64;
  static constexpr int STORE_TOTAL = 36;
  static constexpr int STORE_TOTAL_RESERVED = 6;

  // Element of the segment maps (16 bytes): the segment's address (key; in a node image of the
  // record medium its image location), and its size, or, in a loaded map once the segment was
  // read, the distance from a saved address to its loaded copy.
  struct SegmentMapElem {
    void* iv_pSegment;
    union {
      std::intptr_t nSize;
      std::intptr_t nPtrDiff;
    } iv_segmentInfo;

    Segment* getSegment() const { return static_cast<Segment*>(iv_pSegment); }
    QelWord getSegmentRef() const { return QelWord(iv_pSegment); }
    unsigned getSegmentSize() const { return unsigned(iv_segmentInfo.nSize); }
    std::intptr_t getPtrDiff() const { return iv_segmentInfo.nPtrDiff; }
    void setPtrDiff(std::intptr_t d) { iv_segmentInfo.nPtrDiff = d; }
    void setLocation(int location) { iv_pSegment = reinterpret_cast<void*>(std::intptr_t(location)); }
  };
  struct SegmentMapKeyOps {
    static QelWord getKey(const SegmentMapElem& e) { return e.getSegmentRef(); }
    static int compare(const QelWord& key, const SegmentMapElem& e) {
      return qelCompareWords(key, e.getSegmentRef());
    }
    static QelWord wordOf(const SegmentMapElem& e) { return e.getSegmentRef(); }
  };
  using SegmentMapDefs = QelBTreeDefs<SegmentMapElem, SegmentMapElem, SEGMENT_MAP_OUTER_ORDER,
                                      SEGMENT_MAP_INNER_ORDER>;
  static constexpr int SEGMENT_MAP_NODE_SIZE = SegmentMapDefs::OUTER_NODE_SIZE;
  static_assert(SegmentMapDefs::INNER_NODE_SIZE == SEGMENT_MAP_NODE_SIZE);

  struct CurrentSegmentMapNodeOps : SegmentMapDefs {
    static QelBTree::Node* allocOuterNode(QelBTree*);
    static QelBTree::Node* allocInnerNode(QelBTree*);
    static void freeOuterNode(QelBTree::Node* node, QelBTree*);
    static void freeInnerNode(QelBTree::Node* node, QelBTree*);
    static void handleOuterNodeUpdate(QelBTree::Node* node, QelBTree*);
    static void handleInnerNodeUpdate(QelBTree::Node* node, QelBTree*);
    static constexpr QelBTree::LoadNodeFunc loadOuterNode = nullptr;
    static constexpr QelBTree::LoadNodeFunc loadInnerNode = nullptr;
  };
  struct LoadedSegmentMapNodeOps : SegmentMapDefs {
    static constexpr QelBTree::AllocNodeFunc allocOuterNode = nullptr;
    static constexpr QelBTree::AllocNodeFunc allocInnerNode = nullptr;
    static void freeOuterNode(QelBTree::Node* node, QelBTree*);
    static void freeInnerNode(QelBTree::Node* node, QelBTree*);
    static QelBTree::Node* loadOuterNode(QelBTree::Node* stored, QelBTree*);
    static QelBTree::Node* loadInnerNode(QelBTree::Node* stored, QelBTree*);
    static constexpr QelBTree::HandleNodeUpdateFunc handleOuterNodeUpdate = nullptr;
    static constexpr QelBTree::HandleNodeUpdateFunc handleInnerNodeUpdate = nullptr;
  };
  using CurrentSegmentMap = QelKeySet<SegmentMapKeyOps, CurrentSegmentMapNodeOps>;
  using LoadedSegmentMap = QelKeySet<SegmentMapKeyOps, LoadedSegmentMapNodeOps>;

  // The image descriptor (2488 bytes in the 64-bit form; the first 80 bytes are the record
  // medium's commit record).
  struct Descriptor {
    std::uint32_t uWordEnc;
    std::uint32_t uCharEnc;
    std::uint32_t uVersionMajor;
    std::uint32_t uVersionMinor;
    char chTakeoverMode;
    char chReserved[3];
    char chSystemName[8];
    char chDateAndTimeOfIPL[8];
    std::uint32_t uCommitedTransactionIdLO;
    std::uint32_t uCommitedTransactionIdHI;
    std::uint32_t uReserved[9];
    std::uint32_t fInRecordingMode;
    char szConfigSet[256];
    char szConfigLevel[256];
    char szConfigVersion[256];
    char szConfigLocation[256];
    std::uint32_t uAlignment;  // keeps the tree descriptors pointer-aligned
    QelBTree::Descriptor btreeDescriptor[STORE_TOTAL + 1];
    QelBTree::Descriptor btreeDescriptorReserved[STORE_TOTAL_RESERVED];
  };
  static constexpr unsigned DESCRIPTOR_SIZE = 2488;
  static constexpr unsigned COMMIT_RECORD_SIZE = 80;

  Storage(Media media, unsigned segmentSize);
  Storage(const Storage&) = delete;
  Storage& operator=(const Storage&) = delete;
  ~Storage();

  Media getMedia() const { return iv_media; }
  unsigned getSegmentSize() const { return iv_uSegmentSize; }

  // Regions and segments (qel_persistent_region.cc).
  Region* acquireRegion(unsigned blockSize);
  void releaseRegion(Region* region);
  int removeRegion(Region* region);
  void addSegment(Segment* segment);
  int removeSegment(Segment* segment);
  Segment* locateSegment(const void* address) const;
  void handleSegmentUpdate(Segment* segment);
  void handleSegmentUpdate(const void* address);
  int assignImageLocation(int& location);
  void addSegmentMapNode(SegmentMapNode* node);
  void removeSegmentMapNode(SegmentMapNode* node);
  void handleSegmentMapNodeUpdate(SegmentMapNode* node);

  void enableUpdates(Media media, int reset);
  void disableUpdates() { iv_fUpdatesDisabled = 1; }
  bool updatesDisabled() const { return iv_fUpdatesDisabled != 0; }
  int isDoingRestore() const { return iv_fDoingRestore; }
  unsigned restoreFromVersion() const;
  Store* getStore(int slot) const { return iv_pStore[slot]; }

  // Update, load, restore and snapshot (qel_persistent_update.cc).
  [[nodiscard]] int isUpdateRequired() const;
  [[nodiscard]] MediaAccess* update();
  void completeUpdate(MediaAccess* mediaAccess);
  void saveConfigInfo(const char* set, const char* level, const char* version,
                      const char* location);
  [[nodiscard]] int initLoad(LoadContext* context, IString& set, IString& level, IString& version,
                             IString& location, IFile* file, int* recordingFlag);
  [[nodiscard]] int load(LoadContext* context);
  void restore(int deleteLoadedImages);
  void cleanupLoad(int deleteLoadedImages, int);
  void cancelLoad() { cleanupLoad(0, 0); }
  // The loaded copy of a saved address; null for null and for an address in no loaded segment.
  void* remapLoadedAddress(const void* savedAddress) const;
  // The same for a record of `size` bytes, which must lie wholly inside one loaded segment and
  // be pointer-aligned there; null otherwise (and the load is marked damaged).
  void* remapLoadedBlock(const void* savedAddress, unsigned size) const;
  // Claims loaded memory for one tree node: false when it overlaps a node claimed before in this
  // load (two trees, or one tree twice, sharing memory would corrupt each other's links).
  bool claimLoadedNode(const void* node, unsigned size);
  // Most blocks of one size a chain in the loaded image can have (bounds section walks).
  unsigned loadedBlockLimit(unsigned blockSize) const;
  // A restore met a record it could not use (a damaged image the load checks could not see).
  bool loadedImageDamaged() const { return iv_fLoadedImageDamaged; }
  void markLoadedImageDamaged() const { iv_fLoadedImageDamaged = true; }
  void translateWords(void* data, unsigned bytes) const;
  void translateChars(char* text, unsigned bytes) const;
  int shouldTranslateWords() const { return iv_fTranslateWords; }
  int shouldTranslateChars() const { return iv_fTranslateChars; }
  void handleMediaUpdateError(MediaAccess* mediaAccess);
  // Writes descriptor, segment-map nodes and segments to the file; 0 with the error text
  // (error number, ": ", message) when a write or the flush fails.
  [[nodiscard]] int recordSnapshot(IFile* file, int recordingFlag, IString* errorText = nullptr);
  unsigned getSnapshotSize() const;

  const Descriptor& currentDescriptor() const { return iv_currentDescriptor; }
  unsigned numberOfSegments() const { return iv_pCurrentSegmentMap->numberOfElements(); }
  unsigned numberOfUpdatedSegments() const { return iv_collOfUpdatedSegments.numberOfElements(); }
  unsigned numberOfUpdatedSegmentMapNodes() const {
    return iv_collOfUpdatedSegmentMapNodes.numberOfElements();
  }
  const QelListFor<Storage, Segment>& updatedSegments() const { return iv_collOfUpdatedSegments; }
  const QelListFor<Storage, SegmentMapNode>& updatedSegmentMapNodes() const {
    return iv_collOfUpdatedSegmentMapNodes;
  }
  const CurrentSegmentMap& currentSegmentMap() const { return *iv_pCurrentSegmentMap; }
  ImageIdSet& obsoleteImages() { return iv_collOfObsoleteImages; }

  // The record medium's translation of a segment-map node copy into image locations.
  static QelBTree::Node* remapSegmentMapNodePtr(QelBTree::Node* node);
  static void doRemapSegmentMapNode(void* elems, QelBTree::Node** ppParent,
                                    QelBTree::Node** ppChilds, int numOfElems);

  // Run between store slots 6 and 7 of a restore: the structure sets up its internal
  // configuration sources (installed by the structure; none: skipped).
  using RestoreStep = void (*)();
  static void setInternalConfigSourcesSetup(RestoreStep step) { cv_funcSetupConfigSources = step; }
  // Run first in every update and snapshot: lets objects whose saved form refers to entries
  // they keep in another form until then make those entries (installed by the structure for
  // its histories; none: skipped).
  using SaveStep = void (*)();
  static void setBeforeSaveStep(SaveStep step) { cv_funcBeforeSave = step; }

 private:
  friend class LoadedSegmentMapNode;
  struct LoadedSegment {
    QelWord savedRef;  // address of the saved segment header
    unsigned size;
    char* copy;
  };

  void loadSegmentMap(const QelBTree::Descriptor* descriptor);
  static QelBTree::Node* readSegmentMapNode(QelBTree::Node* stored, int scope, void* storage);
  QelBTree::Node* preloadSegmentMapNode(QelBTree::Node* stored);
  void loadSegmentImages();
  QelBTree::Node* takePreloadedNode(QelBTree::Node* stored);
  void checkEncoding();
  int reportLoadError(LoadContext* context, unsigned reason, const IString& text);
  void saveQueuedImages(MediaAccess* mediaAccess);
  template <class Fn>
  void forEachLoadedStore(Fn fn) const;
  void freeLoadedSegments();

  unsigned iv_uSegmentSize;
  Media iv_media;
  MediaAccess* iv_pMediaAccess = nullptr;
  int iv_fTranslateWords = 0;
  int iv_fDoingRestore = 0;
  int iv_fTranslateChars = 0;
  int iv_fUpdatesDisabled = 0;
  int iv_fDescriptorUpdated = 0;
  int iv_fDescriptorWasSaved = 0;
  int iv_nDescriptorLocation = 1;
  int iv_fDeleteLoadedImages = 0;
  int iv_nLastImageLocation = 1;
  mutable bool iv_fLoadedImageDamaged = false;

  struct RegionCollKeyOps {
    static QelWord getKey(Region* const& region);
    static int compare(const QelWord& blockSize, Region* const& region);
  };
  QelGlobHeapPtrKeySet<RegionCollKeyOps, 32, 8> iv_collOfRegions;
  ImageIdSet iv_collOfObsoleteImages;
  QelListFor<Storage, Segment> iv_collOfUpdatedSegments;
  QelListFor<Storage, SegmentMapNode> iv_collOfUpdatedSegmentMapNodes;
  LoadedSegmentMap* iv_pLoadedSegmentMap = nullptr;
  CurrentSegmentMap* iv_pCurrentSegmentMap = nullptr;
  LoadedSegmentMap::Cursor* iv_pLoadedSegmentMapCursor = nullptr;
  CurrentSegmentMap::Cursor* iv_pCurrentSegmentMapCursor = nullptr;
  Descriptor iv_currentDescriptor;
  Descriptor* iv_pLoadedDescriptor = nullptr;
  Store* iv_pStore[STORE_TOTAL] = {};

  // Loading: node images read in load order (owned until the loaded map takes them), and the
  // loaded segment copies in saved-address order.
  std::unordered_map<QelBTree::Node*, LoadedSegmentMapNode*> iv_preloadedNodes;
  std::vector<LoadedSegment> iv_loadedSegments;
  std::map<QelWord, QelWord> iv_claimedNodes;  // begin -> end in the loaded copies

  static inline RestoreStep cv_funcSetupConfigSources = nullptr;
  static inline SaveStep cv_funcBeforeSave = nullptr;
};
static_assert(sizeof(Storage::Descriptor) == Storage::DESCRIPTOR_SIZE);
static_assert(offsetof(Storage::Descriptor, fInRecordingMode) == 80);
static_assert(offsetof(Storage::Descriptor, btreeDescriptor) == 1112);

// The header in front of a segment's blocks (never part of an image).
class Storage::Segment : public QelListFor<Storage, Segment>::Element {
 public:
  static Segment* create(unsigned size, unsigned numOfBlocks);
  static void destroy(Segment* segment);
  ~Segment() override = default;

  char* blocks() { return reinterpret_cast<char*>(this) + HEADER_SIZE; }
  unsigned getSize() const { return iv_uSize; }
  int& location() { return iv_nLocation; }
  int wasSaved() const { return iv_fSaved; }
  void markSaved(int saved) { iv_fSaved = saved; }
  unsigned getNumOfBlocks() const { return iv_uNumOfBlocks; }
  unsigned getNumOfBlocksUsed() const { return iv_uNumOfBlocksUsed; }
  void incNumOfBlocksUsed() { ++iv_uNumOfBlocksUsed; }
  unsigned decNumOfBlocksUsed() { return --iv_uNumOfBlocksUsed; }

  static const unsigned HEADER_SIZE;

 private:
  Segment(unsigned size, unsigned numOfBlocks) : iv_uSize(size), iv_uNumOfBlocks(numOfBlocks) {}
  unsigned iv_uSize;
  int iv_nLocation = 0;
  int iv_fSaved = 0;
  unsigned iv_uNumOfBlocks;
  unsigned iv_uNumOfBlocksUsed = 0;
};

// The blocks of one block size.
class Storage::Region {
 public:
  struct Block {
    Block* pNext;
    Segment* pSegment;
  };

  // One static object per block size, on one list built during static initialisation.
  class Descriptor {
   public:
    Descriptor(unsigned blockSize, Descriptor*& list)
        : iv_pNext(list), iv_uBlockSize(blockSize) {
      list = this;
    }
    static Descriptor*& getList() {
      static Descriptor* list = nullptr;
      return list;
    }
    void acquireRegion(Storage* storage) { iv_pRegion = storage->acquireRegion(iv_uBlockSize); }
    void releaseRegion(Storage* storage) {
      storage->releaseRegion(iv_pRegion);
      iv_pRegion = nullptr;
    }
    Region* operator->() const { return iv_pRegion; }
    Region* region() const { return iv_pRegion; }
    Descriptor* getNext() const { return iv_pNext; }
    unsigned getBlockSize() const { return iv_uBlockSize; }

   private:
    Descriptor* iv_pNext;
    unsigned iv_uBlockSize;
    Region* iv_pRegion = nullptr;
  };

  Region(Storage* storage, unsigned blockSize);
  ~Region();

  void* allocBlock();
  void freeBlock(void* block);
  unsigned incUsage() { return ++iv_uUsage; }
  unsigned decUsage() { return --iv_uUsage; }
  Storage* getStorage() const { return iv_pStorage; }
  unsigned getBlockSize() const { return iv_uBlockSize; }
  unsigned getRegionDim() const { return iv_uRegionDim; }
  unsigned getSegmentSize() const { return iv_uSegmentSize; }
  Block* freeList() const { return iv_pFreeBlock; }

 private:
  void allocSegment();
  void freeSegment(Block* block);

  unsigned iv_uUsage = 0;
  unsigned iv_uRegionDim;
  unsigned iv_uBlockSize;
  unsigned iv_uSegmentSize;
  Block* iv_pFreeBlock = nullptr;
  Storage* iv_pStorage;
};

// A node of the current segment map: a header, then the B-tree node.
class Storage::SegmentMapNode : public QelListFor<Storage, SegmentMapNode>::Element {
 public:
  explicit SegmentMapNode(QelBTree::Scopes scope);
  ~SegmentMapNode() override;
  static void* operator new(std::size_t);
  static void operator delete(void* block);

  QelBTree::Node* getBTreeNode() { return reinterpret_cast<QelBTree::Node*>(reinterpret_cast<char*>(this) + HEADER_SIZE); }
  static SegmentMapNode* locateFor(QelBTree::Node* node) {
    return reinterpret_cast<SegmentMapNode*>(reinterpret_cast<char*>(node) - HEADER_SIZE);
  }
  void handleUpdate() { CurrentStorage::current->handleSegmentMapNodeUpdate(this); }
  QelBTree::Scopes getScope() const { return iv_nScope; }
  int& location() { return iv_nLocation; }
  int wasSaved() const { return iv_fSaved; }
  void markSaved(int saved) { iv_fSaved = saved; }

  static const unsigned HEADER_SIZE;

 private:
  QelBTree::Scopes iv_nScope;
  int iv_nLocation = 0;
  int iv_fSaved = 0;
};

// A node of a loaded segment map: the saved node's address, then the node read from its image.
class Storage::LoadedSegmentMapNode {
 public:
  explicit LoadedSegmentMapNode(QelBTree::Node* oldNode) : iv_pOldNode(oldNode) {}
  static void* operator new(std::size_t);
  static void operator delete(void* block);

  QelBTree::Node* getBTreeNode() { return reinterpret_cast<QelBTree::Node*>(reinterpret_cast<char*>(this) + HEADER_SIZE); }
  static LoadedSegmentMapNode* locateFor(QelBTree::Node* node) {
    return reinterpret_cast<LoadedSegmentMapNode*>(reinterpret_cast<char*>(node) - HEADER_SIZE);
  }
  QelBTree::Node* getOldNode() const { return iv_pOldNode; }
  // Marks the saved node's image for deletion when the load asked for it, then frees the node.
  static void release(QelBTree::Node* node);

  static constexpr unsigned HEADER_SIZE = 8;

 private:
  QelBTree::Node* iv_pOldNode;
};

}  // namespace QelPersistent
