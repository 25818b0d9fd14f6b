// The storage's life, its updates, loads and restores, and the snapshot writer.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <unordered_map>

#include "engine/base/ifile.h"
#include "engine/base/qel_dynamic_ptr_coll.h"
#include "engine/store/qel_persistent_media.h"
#include "engine/store/qel_persistent_slots.h"
#include "engine/store/qel_persistent_tree_check.h"

namespace QelPersistent {

namespace {

constexpr unsigned MINOR_WITH_SLOT_34 = 0x0201FFFF;  // slot 34 is read above this minor version
// Both limits are exclusive: minor 0x02020000 is the first to read slot 34, and 0x02030001 the
// first to read slot 35.
constexpr unsigned MINOR_WITH_SLOT_35 = 0x02030000;

[[noreturn]] void refuse(const char* what) {
  throw Storage::MediaAccess::LoadError(QelDataVector::rsnPersistentStateImagePartIsNotValid, what);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Construction and destruction

Storage::Storage(Media media, unsigned segmentSize)
    : CurrentStorage(media, this), iv_uSegmentSize(segmentSize), iv_media(media), iv_currentDescriptor{} {
  iv_pCurrentSegmentMap = new CurrentSegmentMap;
  iv_pCurrentSegmentMapCursor = new CurrentSegmentMap::Cursor(*iv_pCurrentSegmentMap);
  for (Region::Descriptor* d = Region::Descriptor::getList(); d != nullptr; d = d->getNext()) {
    d->acquireRegion(this);
  }
  iv_currentDescriptor.uWordEnc = WORD_ENCODING;
  iv_currentDescriptor.uCharEnc = CHAR_ENCODING;
  iv_currentDescriptor.uVersionMajor = VERSION_MAJOR;
  iv_currentDescriptor.uVersionMinor = VERSION_MINOR;
  // Stores come last, so each is created on a storage that already has its segment map, cursor and
  // regions.
  for (int slot = 0; slot < STORE_TOTAL; ++slot) iv_pStore[slot] = createStore(slot, this);
}

Storage::~Storage() {
  for (int slot = STORE_TOTAL - 1; slot >= 0; --slot) {
    delete iv_pStore[slot];
    iv_pStore[slot] = nullptr;
  }
  // The loaded map goes before iv_pMediaAccess, because freeing its nodes runs
  // LoadedSegmentMapNode::release, which may use the medium.
  delete iv_pLoadedSegmentMapCursor;
  iv_pLoadedSegmentMapCursor = nullptr;
  delete iv_pLoadedSegmentMap;
  iv_pLoadedSegmentMap = nullptr;
  // Nodes are left here only when a load stopped before the loaded map took them over;
  // loadSegmentMap empties the collection at that point, so no node is deleted twice.
  for (auto& [stored, node] : iv_preloadedNodes) delete node;
  iv_preloadedNodes.clear();
  freeLoadedSegments();
  delete iv_pLoadedDescriptor;
  delete iv_pMediaAccess;
  for (Region::Descriptor* d = Region::Descriptor::getList(); d != nullptr; d = d->getNext()) {
    d->releaseRegion(this);
  }
  // Segments whose blocks are still in use (objects that outlive the storage) stay on the medium;
  // their memory goes with the storage.
  std::vector<Segment*> left;
  CurrentSegmentMap::Cursor c(*iv_pCurrentSegmentMap);
  // The segment pointers are copied out first, because the map that lists them is deleted before
  // the segments are destroyed.
  for (c.setToFirst(); c.isValid(); c.setToNext()) left.push_back(c.element().getSegment());
  iv_collOfUpdatedSegments.removeAll();
  delete iv_pCurrentSegmentMapCursor;
  delete iv_pCurrentSegmentMap;
  for (Segment* s : left) Segment::destroy(s);
  if (!iv_fUpdatesDisabled && iv_media != MEDIA_FILE) {
    FilesMediaAccess m;
    std::intptr_t id;
    while (takeGreatestId(iv_collOfObsoleteImages, id)) m.addObsoleteImage(reinterpret_cast<void*>(id));
    m.addObsoleteImage(nullptr);
    (void)m.deleteObsoleteImages();
  }
  iv_collOfUpdatedSegmentMapNodes.removeAll();
  // The loop ends only because deleting a region takes it out of the collection, so each round
  // starts with a new cursor.
  while (iv_collOfRegions.numberOfElements() > 0) {
    decltype(iv_collOfRegions)::Cursor r(iv_collOfRegions);
    r.setToFirst();
    delete r.element();
  }
}

unsigned Storage::restoreFromVersion() const {
  // Zero when no image is loaded, which keeps slots 34 and 35 out of every version test.
  return iv_pLoadedDescriptor ? iv_pLoadedDescriptor->uVersionMinor : 0;
}

// ---------------------------------------------------------------------------------------------
// Update

int Storage::isUpdateRequired() const {
  // Queued segments and map nodes count even when no object has changed, for example after a save
  // that failed and left them queued.
  if (iv_fDescriptorUpdated || !iv_collOfUpdatedSegments.isEmpty() ||
      !iv_collOfUpdatedSegmentMapNodes.isEmpty()) {
    return 1;
  }
  for (Store* s : iv_pStore) {
    if (s->isUpdateRequired()) return 1;
  }
  return 0;
}

// Returns the medium still open. The caller owns it and hands it to completeUpdate, which deletes
// the obsolete images and then the medium itself.
Storage::MediaAccess* Storage::update() {
  if (cv_funcBeforeSave) cv_funcBeforeSave();
  int anythingSaved = iv_fDescriptorUpdated;
  MediaAccess* media = (iv_media == MEDIA_QUEUE || iv_media == MEDIA_FILES)
                           ? static_cast<MediaAccess*>(new FilesMediaAccess)
                           : new FileMediaAccess(iv_uSegmentSize, nullptr);
  iv_pMediaAccess = media;
  // The stores go first: writing descriptors allocates and changes blocks, and the segments
  // concerned must be queued before any image is saved. Entry 0 of btreeDescriptor belongs to the
  // segment map, so slot n uses entry n + 1.
  for (int slot = 0; slot < STORE_TOTAL; ++slot) {
    iv_pStore[slot]->update(&iv_currentDescriptor.btreeDescriptor[slot + 1]);
  }
  if (iv_media != MEDIA_FILE) {
    std::intptr_t id;
    // The ids are only handed over here. Deletion waits for completeUpdate, after the new images
    // and the descriptor have been written, and is skipped when this update has failed.
    while (takeGreatestId(iv_collOfObsoleteImages, id)) {
      media->addObsoleteImage(reinterpret_cast<void*>(id));
      anythingSaved = 1;
    }
  }
  if (!iv_fUpdatesDisabled) {
    if (media->startUpdate(&iv_currentDescriptor)) {
      if (!iv_collOfUpdatedSegments.isEmpty() || !iv_collOfUpdatedSegmentMapNodes.isEmpty()) {
        anythingSaved = 1;
      }
      saveQueuedImages(media);
    } else {
      handleMediaUpdateError(media);
    }
  }
  // The descriptor is written after the segments and map nodes it leads to, and not at all once
  // one of them has failed, so a saved descriptor does not name images that were never written. A
  // null id stands for the descriptor, as in initLoad.
  if (anythingSaved && !iv_fUpdatesDisabled) {
    if (media->saveImage(nullptr, &iv_currentDescriptor, DESCRIPTOR_SIZE, iv_fDescriptorWasSaved,
                         iv_nDescriptorLocation, nullptr)) {
      iv_fDescriptorWasSaved = 1;
      iv_fDescriptorUpdated = 0;
    } else {
      // Stays marked: once updates are enabled again the medium receives the descriptor.
      handleMediaUpdateError(media);
    }
  }
  // Only the storage's reference is dropped; the object lives on with the caller.
  iv_pMediaAccess = nullptr;
  return media;
}

// Most recently reported first. An image that fails to save stays queued, so that the medium
// receives it once updates are enabled again.
void Storage::saveQueuedImages(MediaAccess* media) {
  // An error sets iv_fUpdatesDisabled, which ends this loop, skips the map nodes below and makes
  // update() leave the descriptor unsaved.
  while (!iv_fUpdatesDisabled && !iv_collOfUpdatedSegments.isEmpty()) {
    Segment* s = iv_collOfUpdatedSegments.getLastElement();
    if (!media->saveImage(s, s->blocks(), s->getSize(), s->wasSaved(), s->location(), nullptr)) {
      handleMediaUpdateError(media);
      break;
    }
    // Marked and dequeued only after a successful save. The mark is passed to the next saveImage
    // of this segment, so the medium can tell a first save from a repeated one.
    s->markSaved(1);
    iv_collOfUpdatedSegments.remove(s);
  }
  if (iv_fUpdatesDisabled) return;
  // Refreshes the map's root data in the descriptor, which update() saves afterwards. For
  // MEDIA_FILE the node references pass through remapSegmentMapNodePtr; the other media get them
  // unchanged.
  iv_pCurrentSegmentMap->setupDescriptor(&iv_currentDescriptor.btreeDescriptor[0],
                                         iv_media == MEDIA_FILE ? &remapSegmentMapNodePtr : nullptr);
  while (!iv_fUpdatesDisabled && !iv_collOfUpdatedSegmentMapNodes.isEmpty()) {
    SegmentMapNode* n = iv_collOfUpdatedSegmentMapNodes.getLastElement();
    const QelBTree::Scopes scope = n->getScope();
    // The node's address serves both as the id of the image and as its data; a segment instead
    // passes itself as id and its blocks as data.
    if (!media->saveImage(n->getBTreeNode(), n->getBTreeNode(), SEGMENT_MAP_NODE_SIZE,
                          n->wasSaved(), n->location(), &scope)) {
      handleMediaUpdateError(media);
      break;
    }
    n->markSaved(1);
    iv_collOfUpdatedSegmentMapNodes.remove(n);
  }
}

void Storage::completeUpdate(MediaAccess* media) {
  if (media == nullptr) return;
  // With updates disabled the old images are kept, since the new ones may be incomplete. A failed
  // deletion disables updates as well.
  if (!iv_fUpdatesDisabled && media->getMedia() != MEDIA_FILE && !media->deleteObsoleteImages()) {
    handleMediaUpdateError(media);
  }
  delete media;
}

void Storage::handleMediaUpdateError(MediaAccess* media) {
  // From here on update() still refreshes the stores and the descriptor in memory, but saves no
  // image.
  iv_fUpdatesDisabled = 1;
  QelNotification(long(media->getUpdateErrorMsgId()), media->getErrorDescription()).send();
  std::printf("!!!!Error: %s\n", static_cast<const char*>(media->getErrorDescription()));
  std::fflush(stdout);
}

void Storage::saveConfigInfo(const char* set, const char* level, const char* version,
                             const char* location) {
  const char* texts[4] = {set, level, version, location};
  char* fields[4] = {iv_currentDescriptor.szConfigSet, iv_currentDescriptor.szConfigLevel,
                     iv_currentDescriptor.szConfigVersion, iv_currentDescriptor.szConfigLocation};
  for (int i = 0; i < 4; ++i) {
    char value[256] = {};
    // A null text counts as empty, and a text of 300 characters is cut to 255 plus the terminator.
    // The zero fill makes the comparison of all 256 bytes depend on the text alone, so an
    // unchanged value does not mark the descriptor.
    std::strncpy(value, texts[i] ? texts[i] : "", 255);
    if (std::memcmp(value, fields[i], sizeof value) == 0) continue;
    std::memcpy(fields[i], value, sizeof value);
    iv_fDescriptorUpdated = 1;
  }
}

// ---------------------------------------------------------------------------------------------
// Snapshot

int Storage::recordSnapshot(IFile* file, int recordingFlag, IString* errorText) {
  if (cv_funcBeforeSave) cv_funcBeforeSave();
  for (int slot = 0; slot < STORE_TOTAL; ++slot) {
    iv_pStore[slot]->update(&iv_currentDescriptor.btreeDescriptor[slot + 1]);
  }
  // No remapping, unlike the MEDIA_FILE update: the snapshot keeps the node references as they are
  // in memory.
  iv_pCurrentSegmentMap->setupDescriptor(&iv_currentDescriptor.btreeDescriptor[0], nullptr);
  iv_currentDescriptor.fInRecordingMode = unsigned(recordingFlag);
  iv_currentDescriptor.chTakeoverMode = 'S';
  // Cleared so that a failure that sets no errno is reported as EIO below instead of with a stale
  // code.
  errno = 0;
  struct Writer {
    IFile* file;
    bool ok = true;
    void write(const void* data, unsigned size) {
      // After the first failure the remaining writes are skipped, so they cannot replace its
      // errno.
      if (ok && IFile::fwrite(data, size, 1, file) != 1) ok = false;
    }
  } w{file};
  // The file has no index: descriptor, map nodes, then segments in map order. A loader must read
  // the parts in this same sequence, so a change of order here has to be matched there.
  w.write(&iv_currentDescriptor, DESCRIPTOR_SIZE);
  iv_pCurrentSegmentMap->allNodesDo(
      [](QelBTree::Node* n, int, void* writer, QelBTree*) {
        static_cast<Writer*>(writer)->write(n, SEGMENT_MAP_NODE_SIZE);
        return 1;
      },
      &w);
  CurrentSegmentMap::Cursor c(*iv_pCurrentSegmentMap);
  for (c.setToFirst(); c.isValid(); c.setToNext()) {
    Segment* s = c.element().getSegment();
    w.write(s->blocks(), s->getSize());
  }
  // Buffered data may fail to reach the file only at this point, so the flush decides the result
  // too.
  if (w.ok && IFile::fflush(file) != 0) w.ok = false;
  // The flag is meant for the snapshot alone and is cleared in the live descriptor, also after a
  // failed write.
  iv_currentDescriptor.fInRecordingMode = 0;
  if (w.ok) return 1;
  if (errorText) {
    int e = errno != 0 ? errno : EIO;
    *errorText = IString(unsigned(e));
    *errorText += ": ";
    *errorText += std::strerror(e);
  }
  return 0;
}

unsigned Storage::getSnapshotSize() const {
  // Adds up the same three parts that recordSnapshot writes and must change with it. No store is
  // updated here, so blocks that queued objects have yet to allocate are not counted.
  unsigned size = DESCRIPTOR_SIZE +
                  SEGMENT_MAP_NODE_SIZE * (iv_pCurrentSegmentMap->numberOfNodes(QelBTree::INNER) +
                                           iv_pCurrentSegmentMap->numberOfNodes(QelBTree::OUTER));
  CurrentSegmentMap::Cursor c(*iv_pCurrentSegmentMap);
  for (c.setToFirst(); c.isValid(); c.setToNext()) size += c.element().getSegmentSize();
  return size;
}

// ---------------------------------------------------------------------------------------------
// Load

int Storage::reportLoadError(LoadContext* context, unsigned reason, const IString& text) {
  if (context) {
    context->setRetCode(QelDataVector::rcInstructionError,
                        static_cast<QelDataVector::RetCodeReason>(reason), text);
  }
  // Sent with or without a context. The constant 0 lets a caller return this call directly as its
  // own failure.
  MediaAccess::LoadError(reason, text).notify();
  return 0;
}

int Storage::initLoad(LoadContext* context, IString& set, IString& level, IString& version,
                      IString& location, IFile* file, int* recordingFlag) {
  // Drops whatever an earlier load left behind, without deleting its images.
  cleanupLoad(0, 0);
  iv_fLoadedImageDamaged = false;
  iv_pLoadedDescriptor = new Descriptor{};
  // A recording flag together with a file selects the sequential snapshot reader; a file alone is
  // read as a MEDIA_FILE image.
  if (file != nullptr && recordingFlag != nullptr) {
    iv_pMediaAccess = new SnapshotLoader(file);
  } else if (file != nullptr || iv_media == MEDIA_FILE || iv_media == MEDIA_SNAPS) {
    iv_pMediaAccess = new FileMediaAccess(iv_uSegmentSize, file);
  } else {
    iv_pMediaAccess = new FilesMediaAccess;
  }
  // Puts the storage back to having no load in progress, so a following load() returns 0 at its
  // first test. On success both objects stay for load().
  auto giveUp = [this]() {
    delete iv_pMediaAccess;
    iv_pMediaAccess = nullptr;
    delete iv_pLoadedDescriptor;
    iv_pLoadedDescriptor = nullptr;
    return 0;
  };
  try {
    void* id = nullptr;
    iv_pMediaAccess->loadImage(id, iv_pLoadedDescriptor, DESCRIPTOR_SIZE);
    // Must come before any number of the descriptor is used, because it also brings the words into
    // this machine's byte order.
    checkEncoding();
  } catch (const MediaAccess::LoadError& e) {
    reportLoadError(context, e.getRetCodeReason(), e.getDetails());
    return giveUp();
  }
  const Descriptor& d = *iv_pLoadedDescriptor;
  // Only a newer major version is refused; the minor version just selects the slots to read. Major
  // 3 with minor 0x02030001 gives the text "00000003.02030001".
  if (d.uVersionMajor > VERSION_MAJOR) {
    char text[24];
    std::snprintf(text, sizeof text, "%08X.%08X", d.uVersionMajor, d.uVersionMinor);
    if (context) {
      context->setRetCode(QelDataVector::rcInstructionError,
                          QelDataVector::rsnIncompatiblePersistentStateImage, text);
    }
    return giveUp();
  }
  char* fields[4] = {iv_pLoadedDescriptor->szConfigSet, iv_pLoadedDescriptor->szConfigLevel,
                     iv_pLoadedDescriptor->szConfigVersion, iv_pLoadedDescriptor->szConfigLocation};
  IString* out[4] = {&set, &level, &version, &location};
  for (int i = 0; i < 4; ++i) {
    translateChars(fields[i], 256);
    // The text comes from the image and may lack a terminator.
    fields[i][255] = '\0';
    *out[i] = fields[i];
  }
  if (recordingFlag) *recordingFlag = int(d.fInRecordingMode);
  return 1;
}

// A descriptor that is neither this byte order nor the other one is no image.
void Storage::checkEncoding() {
  Descriptor& d = *iv_pLoadedDescriptor;
  if (d.uWordEnc != WORD_ENCODING && d.uWordEnc != QelDataVector::reversed(WORD_ENCODING)) {
    refuse("descriptor");
  }
  iv_fTranslateWords = d.uWordEnc != WORD_ENCODING;
  // This swaps the text fields along with the numbers; translateChars undoes that for each text.
  // uCharEnc can be compared only after the swap.
  if (iv_fTranslateWords) translateWords(&d, DESCRIPTOR_SIZE);
  iv_fTranslateChars = d.uCharEnc != CHAR_ENCODING;
}

void Storage::translateWords(void* data, unsigned bytes) const {
  QelDataVector::translate(static_cast<unsigned*>(data), bytes / 4);
}

void Storage::translateChars(char* text, unsigned bytes) const {
  // The text was swapped as words with the rest of its image. Swapping again restores the
  // character order: "ABCD" had become "DCBA" and is "ABCD" once more.
  if (iv_fTranslateWords) {
    unsigned* words = reinterpret_cast<unsigned*>(text);
    QelDataVector::translate(words, bytes / 4);
  }
  if (iv_fTranslateChars) QelDataVector::translate(text, bytes, QelDataVector::cuCharEncodingEbcdic);
}

int Storage::load(LoadContext* context) {
  // Needs a successful initLoad before it. The steps build on each other: the map names the
  // segments, and the stores find their tree nodes inside the segment copies. After an error the
  // parts read so far stay until cleanupLoad or the destructor frees them.
  if (iv_pLoadedDescriptor == nullptr || iv_pMediaAccess == nullptr) return 0;
  try {
    loadSegmentMap(&iv_pLoadedDescriptor->btreeDescriptor[0]);
    loadSegmentImages();
    forEachLoadedStore([this](int slot) {
      iv_pStore[slot]->load(&iv_pLoadedDescriptor->btreeDescriptor[slot + 1]);
    });
  } catch (const MediaAccess::LoadError& e) {
    return reportLoadError(context, e.getRetCodeReason(), e.getDetails());
  }
  return 1;
}

template <class Fn>
void Storage::forEachLoadedStore(Fn fn) const {
  for (int slot = 0; slot <= 33; ++slot) fn(slot);
  if (restoreFromVersion() > MINOR_WITH_SLOT_34) fn(34);
  if (restoreFromVersion() > MINOR_WITH_SLOT_35) fn(35);
}

// Reads the node image a saved reference names, in the order the check walks the tree.
QelBTree::Node* Storage::readSegmentMapNode(QelBTree::Node* stored, int, void* storage) {
  return static_cast<Storage*>(storage)->preloadSegmentMapNode(stored);
}

QelBTree::Node* Storage::preloadSegmentMapNode(QelBTree::Node* stored) {
  if (stored == nullptr || iv_preloadedNodes.count(stored) != 0) refuse("segment map node");
  auto* node = new LoadedSegmentMapNode(stored);
  // Entered before the read, so that a LoadError from the medium leaves the node owned by the
  // collection and cleanupLoad can free it.
  iv_preloadedNodes.emplace(stored, node);
  void* id = stored;
  iv_pMediaAccess->loadImage(id, node->getBTreeNode(), SEGMENT_MAP_NODE_SIZE);
  // The check reads counts and links from this node next, so they must already be in native byte
  // order.
  if (iv_fTranslateWords) translateWords(node->getBTreeNode(), SEGMENT_MAP_NODE_SIZE);
  return node->getBTreeNode();
}

QelBTree::Node* Storage::takePreloadedNode(QelBTree::Node* stored) {
  // Valid only for references the check has resolved; at() throws for others.
  return iv_preloadedNodes.at(stored)->getBTreeNode();
}

void Storage::loadSegmentMap(const QelBTree::Descriptor* descriptor) {
  // The check also reads every node into iv_preloadedNodes. The map's constructor then asks for
  // the same references and is served from there, without touching the medium again.
  checkStoredTree(LoadedSegmentMap::Ops::cv_ops, *descriptor, &readSegmentMapNode, this);
  iv_pLoadedSegmentMap = new LoadedSegmentMap(descriptor);
  iv_preloadedNodes.clear();  // the loaded map owns its nodes now
  // The root has no parent, and the check never looks at this saved word, so it is cleared before
  // the map is used.
  iv_pLoadedSegmentMap->edgeNode(QelBTree::ROOT)->pParent = nullptr;
  iv_pLoadedSegmentMapCursor = new LoadedSegmentMap::Cursor(*iv_pLoadedSegmentMap);
}

QelBTree::Node* Storage::LoadedSegmentMapNodeOps::loadOuterNode(QelBTree::Node* stored, QelBTree*) {
  // The callback receives only the tree, so the storage is found through CurrentStorage::current,
  // which must be this storage while its loaded map is built or freed.
  return CurrentStorage::current->takePreloadedNode(stored);
}
QelBTree::Node* Storage::LoadedSegmentMapNodeOps::loadInnerNode(QelBTree::Node* stored, QelBTree*) {
  return CurrentStorage::current->takePreloadedNode(stored);
}
void Storage::LoadedSegmentMapNodeOps::freeOuterNode(QelBTree::Node* node, QelBTree*) {
  LoadedSegmentMapNode::release(node);
}
void Storage::LoadedSegmentMapNodeOps::freeInnerNode(QelBTree::Node* node, QelBTree*) {
  LoadedSegmentMapNode::release(node);
}

void Storage::LoadedSegmentMapNode::release(QelBTree::Node* node) {
  LoadedSegmentMapNode* n = locateFor(node);
  Storage* s = CurrentStorage::current;
  // Depends on cleanupLoad having set the flag and kept the medium open until the map is deleted.
  // getOldNode supplies the id under which the image was saved.
  if (s->iv_fDeleteLoadedImages && s->iv_media != MEDIA_FILE && s->iv_pMediaAccess) {
    s->iv_pMediaAccess->addObsoleteImage(n->getOldNode());
  }
  delete n;
}

// Segments in saved-address order; each must fit the storage's segment size and lie behind the
// previous one, so that every saved address falls into at most one copy.
void Storage::loadSegmentImages() {
  LoadedSegmentMap::Cursor& c = *iv_pLoadedSegmentMapCursor;
  QelWord end = 0;
  for (c.setToFirst(); c.isValid(); c.setToNext()) {
    SegmentMapElem& e = c.element();
    const std::intptr_t size = e.iv_segmentInfo.nSize;
    const QelWord ref = e.getSegmentRef();
    // The last test keeps the sum for end from wrapping. With reference 4096 and size 1024, the
    // next segment must start at 5120 plus the header size or later.
    if (size <= 0 || size > std::intptr_t(iv_uSegmentSize) || size % 8 != 0 || ref % 8 != 0 ||
        ref < end || ref > ~QelWord(0) - Segment::HEADER_SIZE - QelWord(size)) {
      refuse("segment map");
    }
    end = ref + Segment::HEADER_SIZE + QelWord(size);
    char* copy = new char[size];
    // Recorded before the read, so that the copy is freed with the others if the medium throws.
    iv_loadedSegments.push_back(LoadedSegment{ref, unsigned(size), copy});
    void* id = e.iv_pSegment;
    iv_pMediaAccess->loadImage(id, copy, unsigned(size));
    if (iv_fTranslateWords) translateWords(copy, unsigned(size));
    // The medium may replace the id while loading. Saved addresses are resolved against this final
    // id, not against the reference checked above.
    e.iv_pSegment = id;
    iv_loadedSegments.back().savedRef = QelWord(id);
    // The saved address is outside data and may lie anywhere: the distance wraps, never overflows.
    e.setPtrDiff(std::intptr_t(QelWord(copy) - QelWord(id) - QelWord(Segment::HEADER_SIZE)));
  }
  // The ids may have changed since the order test in the loop, and the binary search in
  // remapLoadedBlock needs them ascending.
  if (!std::is_sorted(iv_loadedSegments.begin(), iv_loadedSegments.end(),
                      [](const LoadedSegment& a, const LoadedSegment& b) { return a.savedRef < b.savedRef; })) {
    refuse("segment ids");
  }
}

void* Storage::remapLoadedAddress(const void* savedAddress) const {
  // Size 0 asks only that the address lies within a segment's blocks; alignment is not required.
  return remapLoadedBlock(savedAddress, 0);
}

void* Storage::remapLoadedBlock(const void* savedAddress, unsigned size) const {
  if (savedAddress == nullptr) return nullptr;
  const QelWord a = QelWord(savedAddress);
  // Finds the first segment starting at or above the address, so the one before it is the only
  // candidate. An address equal to a segment's start names its header and is no block.
  auto it = std::lower_bound(iv_loadedSegments.begin(), iv_loadedSegments.end(), a,
                             [](const LoadedSegment& s, QelWord v) { return s.savedRef < v; });
  if (it != iv_loadedSegments.begin()) {
    const LoadedSegment& s = *(it - 1);
    const QelWord begin = s.savedRef + Segment::HEADER_SIZE;
    // The offset is known to be below the segment size before it is subtracted, so the remainder
    // cannot wrap. In a segment of 4096 bytes, offset 4080 allows a block of 16 bytes but not one
    // of 24.
    if (a >= begin && a - begin < s.size && size <= s.size - (a - begin) &&
        (size == 0 || (a - begin) % 8 == 0)) {
      return s.copy + (a - begin);
    }
  }
  // A null address returns null without this mark; only an address that cannot be resolved counts
  // as damage. initLoad clears it.
  iv_fLoadedImageDamaged = true;
  return nullptr;
}

unsigned Storage::loadedBlockLimit(unsigned blockSize) const {
  std::size_t bytes = 0;
  for (const LoadedSegment& s : iv_loadedSegments) bytes += s.size;
  // An upper bound, not an exact count: copies of 48 and 48 bytes give 3 blocks of 32, though each
  // holds only one whole block. blockSize must not be zero.
  return unsigned(bytes / blockSize);
}

bool Storage::claimLoadedNode(const void* node, unsigned size) {
  const QelWord begin = QelWord(node), end = begin + size;
  // Claimed ranges never overlap, so only the two neighbours need testing. With 100 to 164
  // claimed, a node at 160 is refused and one at 164 is accepted, because the end is exclusive.
  // Claiming the same node twice fails too.
  auto next = iv_claimedNodes.lower_bound(begin);
  if (next != iv_claimedNodes.end() && next->first < end) return false;
  if (next != iv_claimedNodes.begin() && std::prev(next)->second > begin) return false;
  iv_claimedNodes.emplace_hint(next, begin, end);
  return true;
}

void Storage::freeLoadedSegments() {
  for (const LoadedSegment& s : iv_loadedSegments) delete[] s.copy;
  iv_loadedSegments.clear();
  // Claims are addresses inside the copies and would be meaningless once that memory is reused.
  iv_claimedNodes.clear();
}

// ---------------------------------------------------------------------------------------------
// Restore and clean-up

void Storage::restore(int deleteLoadedImages) {
  const unsigned minor = restoreFromVersion();
  iv_fDoingRestore = 1;
  // The order of slots matters: a factory that translates a saved handle needs the store of that
  // handle restored before its own. Slots 35 and 34 are therefore fitted in after 6 and 21 instead
  // of at the end.
  for (int slot = 0; slot <= 6; ++slot) iv_pStore[slot]->restore();
  if (minor > MINOR_WITH_SLOT_35) iv_pStore[35]->restore();
  if (cv_funcSetupConfigSources) cv_funcSetupConfigSources();
  for (int slot = 7; slot <= 33; ++slot) {
    iv_pStore[slot]->restore();
    if (slot == 21 && minor > MINOR_WITH_SLOT_34) iv_pStore[34]->restore();
  }
  iv_fDoingRestore = 0;
  // A second pass, run when every store has recreated its objects, so a completion method can rely
  // on objects of later slots as well.
  for (int slot = 0; slot <= 33; ++slot) {
    iv_pStore[slot]->completeRestore();
    if (slot == 6 && minor > MINOR_WITH_SLOT_35) iv_pStore[35]->completeRestore();
    if (slot == 21 && minor > MINOR_WITH_SLOT_34) iv_pStore[34]->completeRestore();
  }
  // Only now may the loaded maps go, since completeRestore walks them.
  cleanupLoad(deleteLoadedImages, 0);
}

void Storage::cleanupLoad(int deleteLoadedImages, int) {
  // Set before the loaded map is deleted, because release() reads it for each node.
  iv_fDeleteLoadedImages = deleteLoadedImages;
  // The stores let go of their loaded maps first, as the nodes of those maps lie inside the
  // segment copies freed below.
  for (Store* s : iv_pStore) s->cleanupLoad();
  const bool mark = deleteLoadedImages && iv_media != MEDIA_FILE && iv_pMediaAccess != nullptr;
  for (const LoadedSegment& s : iv_loadedSegments) {
    if (mark) iv_pMediaAccess->addObsoleteImage(reinterpret_cast<void*>(s.savedRef));
  }
  freeLoadedSegments();
  delete iv_pLoadedSegmentMapCursor;
  iv_pLoadedSegmentMapCursor = nullptr;
  delete iv_pLoadedSegmentMap;
  iv_pLoadedSegmentMap = nullptr;
  // Filled only when the load failed before the map took over its nodes; their images are marked
  // here because release() never sees them.
  for (auto& [stored, node] : iv_preloadedNodes) {
    if (mark) iv_pMediaAccess->addObsoleteImage(stored);
    delete node;
  }
  iv_preloadedNodes.clear();
  delete iv_pLoadedDescriptor;
  iv_pLoadedDescriptor = nullptr;
  // Tests the medium that was actually read, which can differ from iv_media when the load came
  // from a file.
  if (deleteLoadedImages && iv_pMediaAccess != nullptr && iv_pMediaAccess->getMedia() != MEDIA_FILE &&
      iv_pMediaAccess->getMedia() != MEDIA_SNAPS) {
    iv_pMediaAccess->addObsoleteImage(nullptr);
    if (!iv_pMediaAccess->deleteObsoleteImages()) handleMediaUpdateError(iv_pMediaAccess);
  }
  delete iv_pMediaAccess;
  iv_pMediaAccess = nullptr;
  // Reset so that a loaded map freed later, for example by the destructor, marks no images.
  iv_fDeleteLoadedImages = 0;
}

}  // namespace QelPersistent
