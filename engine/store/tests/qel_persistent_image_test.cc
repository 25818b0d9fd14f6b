// Saved states: snapshot round trips (also of the other byte order), refused and damaged
// images, version gates, and the file-per-image medium with failing writes and deletions.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "engine/base/ifile.h"
#include "engine/store/tests/persistent_test_classes.h"
#include "engine/testing/qel_test_root.h"

namespace {

using QelPersistent::Storage;
using store_test::Peer;
using store_test::TestItem;
using store_test::TestPeer;
using store_test::TimeRefs;


// What a state holds, in comparable form.
struct State {
  // Name, value, peer numbers and code bytes of each item. Multisets make the comparison
  // independent of the address order in which the registries list the objects, and they keep equal
  // entries apart.
  std::multiset<std::tuple<std::string, unsigned, std::vector<unsigned>, std::string>> items;
  std::multiset<unsigned> peers, peers34, peers35;
  std::multiset<std::tuple<std::string, std::string, bool, unsigned>> refs;
  bool operator==(const State&) const = default;
};

// Called by gtest when a comparison of two states fails. It prints all references but only the
// first three items, to keep the message short for states with hundreds of them.
void PrintTo(const State& s, std::ostream* os) {
  *os << s.items.size() << " items, " << s.peers.size() << " peers, refs:";
  for (auto& [id, d, local, offset] : s.refs) *os << " " << id << "/" << d << "/" << local << "/" << offset;
  unsigned i = 0;
  for (auto& [name, value, peers, code] : s.items) {
    if (i++ < 3) *os << " [" << name << " " << value << " " << peers.size() << " " << code << "]";
  }
}

class ImageTest : public ::testing::Test {
 protected:
  // The registry has to be set before any time reference is created or restored, and the directory
  // has to exist before a snapshot is opened in it.
  ImageTest() {
    QelTime::Ref::setRegistry(&timeRefs);
    std::filesystem::create_directories(root.path() + "/var/zq");
  }
  // Objects go first, while their storage and the time reference registry still exist. The
  // registry pointer is cleared last because timeRefs is a member and is destroyed after this
  // body.
  ~ImageTest() override {
    dropObjects();
    storage.reset();
    QelTime::Ref::setRegistry(nullptr);
  }

  Storage& st() { return *storage; }
  std::string snapshot() const { return QelPersistent::snapshotFilePath(); }

  // Fills every kind of saved data, with sizes on both sides of the section limits of TestItem (4
  // handles, 64 bytes). Item 5, for example, gets the name resource/item/5, the five peers 105 to
  // 109 and 65 characters 'f'. Item 0 has neither peers nor code.
  void populate(unsigned items) {
    std::vector<Peer*> peers;
    for (unsigned i = 0; i < 10; ++i) peers.push_back(new Peer(100 + i));
    for (unsigned i = 0; i < items; ++i) {
      // Only 37 different names exist, so larger item counts make several items share one interned
      // name.
      auto* it = new TestItem(("resource/item/" + std::to_string(i % 37)).c_str(), i);
      for (unsigned k = 0; k < i % 7; ++k) it->iv_peers.push_back(peers[(i + k) % peers.size()]);
      it->iv_code.assign((i * 13) % 140, char('a' + i % 26));
    }
    new TestPeer<34>(34);
    new TestPeer<35>(35);
    QelPart::Structure& s = env.structure;
    // The two usages taken by acquireHandle are given back just below, so that afterwards the
    // names do not stay in use on account of this function.
    timeRefs.refs.insert(new QelTime::Ref(s.acquireHandle("ref/utc"), s.acquireHandle("a reference of sixteen+ chars"), 3600));
    QelImmStr::releaseHandle(s.locateHandle("ref/utc"));
    QelImmStr::releaseHandle(s.locateHandle("a reference of sixteen+ chars"));
    st().saveConfigInfo("set", "level 1", "version", "location");
  }

  // Replaces peer pointers by peer numbers, since a restored peer has a new address but keeps its
  // number.
  State capture() const {
    State s;
    for (TestItem* it : TestItem::all()) {
      std::vector<unsigned> p;
      for (Peer* peer : it->iv_peers) p.push_back(peer->iv_uNumber);
      s.items.emplace(std::string(it->iv_strName.getText()), it->iv_uValue, p, it->iv_code);
    }
    for (Peer* p : Peer::all()) s.peers.insert(p->iv_uNumber);
    for (auto* p : TestPeer<34>::all()) s.peers34.insert(p->iv_uNumber);
    for (auto* p : TestPeer<35>::all()) s.peers35.insert(p->iv_uNumber);
    for (QelTime::Ref* r : timeRefs.refs) {
      s.refs.emplace(std::string(r->getId().getText()), std::string(r->getDescription().getText()), r->isLocal(),
                     r->getOffsetFromGMT());
    }
    return s;
  }

  // The path must lie in an existing directory. The recording value travels in the image and comes
  // back through initLoad as recordingFlag.
  void writeSnapshot(const std::string& path, int recording = 0) {
    IFile* f = QelPersistent::openImageFile(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(st().recordSnapshot(f, recording), 1);
    IFile::fclose(f);
    delete f;
  }

  // deleteObjects removes items before the peers they point to. The loop over the time references
  // ends only because deleting a reference takes it out of refs through the registry, so the
  // registry must still be set here.
  void dropObjects() {
    store_test::Environment::deleteObjects();
    while (!timeRefs.refs.empty()) delete *timeRefs.refs.begin();
  }
  // A new engine: objects and storage gone, a fresh storage on the medium.
  void restart(QelPersistent::Media media = QelPersistent::MEDIA_FILE) {
    dropObjects();
    // A plain assignment would build the new storage while the old one still exists. The explicit
    // reset ends the old one first, as the stores are reached through one static current pointer
    // per class.
    storage.reset();
    storage = std::make_unique<Storage>(media, QelPersistent::SEGMENT_SIZE);
  }

  // Loads and restores a snapshot; 1 on success, else 0 with the context's report.
  int loadSnapshot(const std::string& path, int deleteImages = 0) {
    IFile* f = IFile::fopen(path.c_str(), "rb", nullptr);
    // A file that cannot be opened gives -1 rather than 0, so a test that expects a refusal does
    // not pass merely because the image is absent.
    if (f == nullptr) return -1;
    int flag = -1;
    int ok = st().initLoad(&context, set, level, version, location, f, &flag);
    // The descriptor is read by initLoad, and load runs only if that succeeded. A failure of
    // either step ends in cancelLoad, and restore creates objects only after both have returned 1.
    if (ok) ok = st().load(&context);
    if (ok) {
      st().restore(deleteImages);
    } else {
      st().cancelLoad();
    }
    recordingFlag = flag;
    IFile::fclose(f);
    delete f;
    return ok;
  }

  static std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  // The stream is a temporary, so it is flushed and closed at the end of the statement and the
  // file is complete when the function returns.
  static void writeFile(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
  }
  // Overwrites four bytes in the byte order of this machine, which is the order of an image
  // written here. The caller keeps offset + 4 within the string.
  static void putWord(std::string& bytes, std::size_t offset, unsigned value) {
    std::memcpy(bytes.data() + offset, &value, 4);
  }

  // Offsets in the snapshot file of live blocks (for the byte-order test).
  std::size_t fileOffsetOf(const void* block) {
    // A snapshot holds the descriptor, then the segment map nodes of both kinds, then the segments
    // in map order. A block 40 bytes into the third segment thus lies at the header size plus the
    // sizes of two segments plus 40. The result fits a file only while the storage is unchanged
    // since that file was written.
    std::size_t offset = Storage::DESCRIPTOR_SIZE +
                         Storage::SEGMENT_MAP_NODE_SIZE * (st().currentSegmentMap().numberOfNodes(0) +
                                                           st().currentSegmentMap().numberOfNodes(1));
    Storage::CurrentSegmentMap::Cursor c(st().currentSegmentMap());
    for (c.setToFirst(); c.isValid(); c.setToNext()) {
      Storage::Segment* s = c.element().getSegment();
      const char* b = s->blocks();
      if (block >= b && block < b + s->getSize()) return offset + std::size_t(static_cast<const char*>(block) - b);
      offset += s->getSize();
    }
    ADD_FAILURE() << "block in no segment";
    return 0;
  }

  QelTestRoot root;
  // Members are built in this order: the storage comes after the environment because it needs the
  // memory parts and the bound slots, and it is destroyed before them.
  store_test::Environment env;
  TimeRefs timeRefs;
  std::unique_ptr<Storage> storage =
      std::make_unique<Storage>(QelPersistent::MEDIA_FILE, QelPersistent::SEGMENT_SIZE);
  store_test::RecordingContext context;
  IString set, level, version, location;
  int recordingFlag = -1;
};

TEST_F(ImageTest, ASnapshotRoundTripRecreatesEveryObject) {
  populate(300);
  const State before = capture();
  writeSnapshot(snapshot(), 1);
  EXPECT_EQ(snapshot(), root.path() + "/var/zq/ZOLM");
  // The size is asked after writing, because writing first turns queued objects into descriptors
  // and may so enlarge the storage.
  EXPECT_EQ(std::filesystem::file_size(snapshot()), st().getSnapshotSize());
  EXPECT_EQ(std::filesystem::status(snapshot()).permissions(), std::filesystem::perms(0600));
  const unsigned items = st().getStore(7)->numberOfObjects();
  EXPECT_EQ(items, 300u);  // the writer wrote the queued descriptors first
  restart();
  // Deletion of images is requested here on purpose, so that the check below shows it has no
  // effect on a snapshot file.
  ASSERT_EQ(loadSnapshot(snapshot(), 1), 1) << context.text;
  EXPECT_EQ(capture(), before);
  EXPECT_FALSE(st().loadedImageDamaged());
  EXPECT_TRUE(std::filesystem::exists(snapshot()));  // a snapshot restore deletes nothing
  EXPECT_STREQ(set, "set");
  EXPECT_STREQ(level, "level 1");
  EXPECT_EQ(recordingFlag, 1);
  // Recreated objects are new to the storage: the next update writes each of them.
  EXPECT_EQ(st().getStore(7)->numberOfUpdatedObjects(), 300u);
  EXPECT_EQ(st().getStore(7)->numberOfLoadedObjects(), 0u);
  st().completeUpdate(st().update());
  EXPECT_EQ(st().getStore(7)->numberOfObjects(), 300u);
  // The restore took one usage per entry and gave it back: names used by items only.
  EXPECT_EQ(QelImmStr::getUsage(env.structure.locateHandle("resource/item/3")), 9u);
}

// An object destroyed before the load ends (a later object of the image replaced it) is no longer
// found by its saved handle, so no object restored after it can be given a dangling one.
TEST_F(ImageTest, ARestoredObjectDestroyedDuringTheLoadIsNotFoundByItsSavedHandle) {
  auto* a = new Peer(1);
  auto* b = new Peer(2);
  writeSnapshot(snapshot());
  // The handles are read after the snapshot, whose writer has given the queued objects their
  // descriptors. After the restart they serve only as lookup keys, since the storage they pointed
  // into is gone.
  void* savedA = a->getPersistentHandle();
  void* savedB = b->getPersistentHandle();
  ASSERT_NE(savedA, nullptr);
  restart();
  // The steps of loadSnapshot are taken one by one, because the test has to act between the
  // restore of one slot and the end of the load.
  IFile* f = IFile::fopen(snapshot().c_str(), "rb", nullptr);
  ASSERT_NE(f, nullptr);
  int flag = -1;
  ASSERT_EQ(st().initLoad(&context, set, level, version, location, f, &flag), 1);
  ASSERT_EQ(st().load(&context), 1);
  // Restores the peers of slot 4 alone and leaves the load open, so saved handles can still be
  // looked up.
  st().getStore(4)->restore();
  QelPersistentStore<Peer>* peers = QelPersistentStore<Peer>::current;
  Peer* restoredA = peers->locateObject(savedA);
  ASSERT_NE(restoredA, nullptr);
  EXPECT_EQ(restoredA->iv_uNumber, 1u);
  // Deleting the object must also remove its entry under the saved handle. The lookup of b
  // afterwards shows that only this one entry is gone.
  delete restoredA;
  EXPECT_EQ(peers->locateObject(savedA), nullptr);
  ASSERT_NE(peers->locateObject(savedB), nullptr);
  EXPECT_EQ(peers->locateObject(savedB)->iv_uNumber, 2u);
  // Ends the load that was left open. The restored b stays alive and is deleted with the fixture's
  // other objects.
  st().cancelLoad();
  IFile::fclose(f);
  delete f;
}

TEST_F(ImageTest, ASnapshotOfTheOtherByteOrderReadsTheSame) {
  populate(120);
  const State before = capture();
  writeSnapshot(snapshot());
  // What a writer of the other byte order would have produced: every word reversed (code
  // sections hold words), the characters (configuration names, interned text) in written order.
  std::vector<std::pair<std::size_t, unsigned>> text = {{84, 1024}};
  // The offsets are worked out from live block addresses, so this has to happen before restart
  // destroys the storage that was written.
  QelPart::Structure& s = env.structure;
  for (const char* t : {"ref/utc", "a reference of sixteen+ chars"}) {
    auto* e = static_cast<QelGlobDictionary<QelPart::Structure>::Entry*>(s.locateHandle(t));
    auto* d = static_cast<QelPersistentStringDescriptor*>(e->getPersistentHandle());
    // Interned text lies in a chain of blocks with 16 characters each. The longer name has 29
    // characters and does not fit into one, so the chain has to be followed to its end.
    for (auto* b = d->textSection.firstBlock(); b; b = b->pNext) text.emplace_back(fileOffsetOf(b), 16);
  }
  // Covers every name that populate can give. All 37 are in use because 120 items were made; with
  // fewer than 37 items some lookups would find no entry.
  for (unsigned i = 0; i < 37; ++i) {
    auto* e = static_cast<QelGlobDictionary<QelPart::Structure>::Entry*>(
        s.locateHandle(("resource/item/" + std::to_string(i)).c_str()));
    auto* d = static_cast<QelPersistentStringDescriptor*>(e->getPersistentHandle());
    for (auto* b = d->textSection.firstBlock(); b; b = b->pNext) text.emplace_back(fileOffsetOf(b), 16);
  }
  std::string bytes = readFile(snapshot());
  // Swaps the outer and the inner pair of each word, so 01 02 03 04 becomes 04 03 02 01. A rest
  // shorter than four bytes is left as it is.
  auto reverseWords = [&bytes](std::size_t from, std::size_t length) {
    for (std::size_t i = from; i + 4 <= from + length; i += 4) std::swap(bytes[i], bytes[i + 3]), std::swap(bytes[i + 1], bytes[i + 2]);
  };
  reverseWords(0, bytes.size());
  // Reversing a word twice restores it, so this second pass puts the characters back in written
  // order. It works only if each offset is a multiple of 4 and meets the same words as the first
  // pass.
  for (auto [offset, length] : text) reverseWords(offset, length);
  writeFile(snapshot(), bytes);
  restart();
  ASSERT_EQ(loadSnapshot(snapshot()), 1) << context.text;
  // Words need translation and characters do not, which shows that the loader decides about the
  // two separately.
  EXPECT_TRUE(st().shouldTranslateWords());
  EXPECT_FALSE(st().shouldTranslateChars());
  EXPECT_EQ(capture(), before);
  EXPECT_STREQ(location, "location");
}

TEST_F(ImageTest, ATruncatedSnapshotIsRefusedWithReason87) {
  populate(40);
  writeSnapshot(snapshot());
  const std::string bytes = readFile(snapshot());
  // The cuts leave an empty file, a part of the descriptor, a few bytes after the descriptor, half
  // the image, and all but the last byte. The last case shows that even one missing byte is
  // noticed.
  for (std::size_t cut : {std::size_t(0), std::size_t(100), std::size_t(Storage::DESCRIPTOR_SIZE + 10),
                          bytes.size() / 2, bytes.size() - 1}) {
    SCOPED_TRACE(cut);
    restart();
    writeFile(snapshot(), bytes.substr(0, cut));
    // Clears the report of the previous pass, which would otherwise satisfy the checks below even
    // if this load reported nothing.
    context = {};
    EXPECT_EQ(loadSnapshot(snapshot()), 0);
    EXPECT_EQ(context.retCode, 8u);
    EXPECT_EQ(context.reason, 87u);
    EXPECT_EQ(context.text, "EOF");
    EXPECT_TRUE(TestItem::all().empty());
    EXPECT_EQ(st().getStore(7)->numberOfLoadedObjects(), 0u);
  }
}

TEST_F(ImageTest, NewerSlotsAreReadOnlyFromImagesOfTheirMinorVersion) {
  populate(5);
  writeSnapshot(snapshot());
  const std::string bytes = readFile(snapshot());
  struct Case {
    unsigned minor;
    std::size_t peers34, peers35;
  };
  // The values enclose both gates. Slot 34 opens above 0x0201FFFF and at 0x02030000 at the latest,
  // and slot 35 opens exactly at 0x02030001. Since populate makes one object for each slot, the
  // expected counts are 0 or 1, while the items of slot 7 are read in every case.
  for (Case c : {Case{0x0201FFFF, 0, 0}, Case{0x02030000, 1, 0}, Case{0x02030001, 1, 1}}) {
    restart();
    std::string patched = bytes;
    // The minor version is the word at offset 12 of the image; the major version, patched in the
    // next test, is the one at offset 8.
    putWord(patched, 12, c.minor);
    writeFile(snapshot(), patched);
    ASSERT_EQ(loadSnapshot(snapshot()), 1) << std::hex << c.minor;
    EXPECT_EQ(TestPeer<34>::all().size(), c.peers34) << std::hex << c.minor;
    EXPECT_EQ(TestPeer<35>::all().size(), c.peers35) << std::hex << c.minor;
    EXPECT_EQ(TestItem::all().size(), 5u);
  }
}

TEST_F(ImageTest, ANewerMajorVersionIsRefusedWithBothVersionsAsText) {
  writeSnapshot(snapshot());
  std::string bytes = readFile(snapshot());
  putWord(bytes, 8, 0x02010003);
  writeFile(snapshot(), bytes);
  restart();
  EXPECT_EQ(loadSnapshot(snapshot()), 0);
  EXPECT_EQ(context.retCode, 8u);
  EXPECT_EQ(context.reason, 85u);
  EXPECT_EQ(context.text, "02010003.02030001");
}

TEST_F(ImageTest, SavedAddressesOutsideTheLoadedSegmentsAreRefused) {
  populate(20);
  writeSnapshot(snapshot());
  const std::string bytes = readFile(snapshot());
  // The tree descriptors form an array whose first element belongs to the segment map, so the map
  // of slot n is element n + 1 and slot 7 is found at index 8.
  const std::size_t tree7 = offsetof(Storage::Descriptor, btreeDescriptor) + 8 * sizeof(QelBTree::Descriptor);
  struct Case {
    std::size_t offset;
    unsigned value;
  };
  // The first leaf of slot 7's map elsewhere; its root level; the segment map's node count;
  // not an image at all.
  for (Case c : {Case{tree7, 0x10}, Case{tree7 + 8, 3}, Case{offsetof(Storage::Descriptor, btreeDescriptor) + 20, 9},
                 Case{0, 0x11111111}}) {
    SCOPED_TRACE(c.offset);
    restart();
    std::string damaged = bytes;
    // Each pass damages one word in a fresh copy of the intact image, so a refusal can be traced
    // to that word alone.
    putWord(damaged, c.offset, c.value);
    writeFile(snapshot(), damaged);
    context = {};
    EXPECT_EQ(loadSnapshot(snapshot()), 0);
    EXPECT_EQ(context.reason, 87u);
    EXPECT_TRUE(TestItem::all().empty());
  }
}

TEST_F(ImageTest, ASnapshotThatCannotBeWrittenReportsTheSystemError) {
  populate(3);
  // On Linux this device opens normally and fails every write with error 28, no space left, so the
  // failure arises while the snapshot is being written and not when it is opened.
  IFile* f = IFile::fopen("/dev/full", "wb", nullptr);
  ASSERT_NE(f, nullptr);
  IString error;
  EXPECT_EQ(st().recordSnapshot(f, 1, &error), 0);
  EXPECT_EQ(std::string(error), "28: " + std::string(std::strerror(28)));
  // Recording was requested with 1, but a snapshot that failed must not leave the storage marked
  // as recording.
  EXPECT_EQ(st().currentDescriptor().fInRecordingMode, 0u);
  IFile::fclose(f);
  delete f;
}

// The record medium has no record store behind it: an update writes and says nothing, and a load
// through it finds no image.
TEST_F(ImageTest, TheRecordMediumKeepsNothingAndALoadThroughItIsRefused) {
  populate(20);
  ::testing::internal::CaptureStdout();
  st().completeUpdate(st().update());
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  // The update counts as complete although the medium kept nothing, so the same objects are not
  // queued again and again.
  EXPECT_FALSE(st().isUpdateRequired());
  for (auto& e : std::filesystem::recursive_directory_iterator(root.path())) {
    EXPECT_FALSE(e.is_regular_file()) << e.path();
  }
  restart();
  // With no file given, the load reads through the storage's own medium, which has no image to
  // offer.
  EXPECT_EQ(st().initLoad(&context, set, level, version, location, nullptr, nullptr), 0);
  EXPECT_EQ(context.reason, 87u);
  EXPECT_TRUE(TestItem::all().empty());
}

// ---------------------------------------------------------------------------------------------
// File-per-image medium

class FilesMediumTest : public ImageTest {
 protected:
  std::vector<std::string> imageFiles() const {
    std::vector<std::string> v;
    for (auto& e : std::filesystem::directory_iterator(root.path())) {
      std::string name = e.path().filename();
      // A match at position 0 is a test for the prefix. The backslash is an ordinary character of
      // the file name here, so the images lie directly in the root directory and no recursive
      // search is needed.
      if (name.rfind("RECOVERY\\", 0) == 0) v.push_back(name);
    }
    // Directory order is unspecified; sorting makes the list comparable and puts the descriptor's
    // file first.
    std::sort(v.begin(), v.end());
    return v;
  }
  // Images are named by the address of what they hold, and a null id names the descriptor. The
  // path of a segment must therefore be taken while its address is known.
  std::string pathOf(const void* id) { return QelPersistent::FilesMediaAccess().imagePath(id); }
  void update() { st().completeUpdate(st().update()); }
  // The files stay, as after a process that ends without tearing the engine down.
  void abandon() { st().disableUpdates(); }
  int loadFiles(int deleteImages) {
    int ok = st().initLoad(&context, set, level, version, location, nullptr, nullptr);
    if (ok) ok = st().load(&context);
    if (ok) {
      st().restore(deleteImages);
    } else {
      st().cancelLoad();
    }
    return ok;
  }
};

TEST_F(FilesMediumTest, UpdatesWriteOneFilePerImageThatALoadRestoresAndDeletes) {
  st().enableUpdates(QelPersistent::MEDIA_FILES, 1);
  populate(50);
  const State before = capture();
  update();
  const std::vector<std::string> files = imageFiles();
  // One file for the descriptor, one for each segment map node of either kind, and one for each
  // segment.
  const std::size_t images = 1 + st().currentSegmentMap().numberOfNodes(0) +
                             st().currentSegmentMap().numberOfNodes(1) + st().numberOfSegments();
  EXPECT_EQ(files.size(), images);
  EXPECT_EQ(files.front(), "RECOVERY\\A000000000000000");
  struct stat info;
  ASSERT_EQ(::stat(pathOf(nullptr).c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  // Has to come before restart, which deletes all objects; with updates still on, those deletions
  // could reach the files that the load is to read.
  abandon();
  restart(QelPersistent::MEDIA_FILES);
  ASSERT_EQ(loadFiles(1), 1) << context.text;
  EXPECT_EQ(capture(), before);
  EXPECT_TRUE(imageFiles().empty());
}

TEST_F(FilesMediumTest, MissingAndShortImageFilesAreRefused) {
  st().enableUpdates(QelPersistent::MEDIA_FILES, 1);
  populate(10);
  update();
  Storage::CurrentSegmentMap::Cursor c(st().currentSegmentMap());
  ASSERT_TRUE(c.setToLast());
  // Path, name and content are taken now, because the segment ends with its storage in restart.
  const std::string segment = pathOf(c.element().getSegment());
  const std::string name = segment.substr(root.path().size() + 1);
  const std::string bytes = readFile(segment);
  abandon();
  restart(QelPersistent::MEDIA_FILES);
  ::unlink(segment.c_str());
  // A file that cannot be opened gives reason 86 with the system error. One that opens but ends
  // too early gives reason 87 with the name alone, as the second half of the test shows.
  EXPECT_EQ(loadFiles(0), 0);
  EXPECT_EQ(context.reason, 86u);
  EXPECT_EQ(context.text, name + ": ERROR 2: " + std::strerror(2));
  writeFile(segment, bytes.substr(0, 100));
  // The same storage is loaded again without a restart, so the cancelled load before it must have
  // left it ready for another attempt.
  EXPECT_EQ(loadFiles(0), 0);
  EXPECT_EQ(context.reason, 87u);
  EXPECT_EQ(context.text, name);
  EXPECT_TRUE(TestItem::all().empty());
  EXPECT_FALSE(imageFiles().empty());  // a failed load deletes nothing
}

TEST_F(FilesMediumTest, FreedSegmentsLoseTheirFilesGreatestFirstAndAFailureStopsUpdates) {
  st().enableUpdates(QelPersistent::MEDIA_FILES, 1);
  using Big = QelPersistentStorageAllocator<3992>;  // two blocks a segment
  void* b[4];
  // Two blocks fill a segment, so blocks 0 and 1 share the first one and blocks 2 and 3 the
  // second. Freeing all four empties both segments.
  for (void*& p : b) p = Big::allocBlock();
  Storage::Segment* s1 = st().locateSegment(b[0]);
  Storage::Segment* s2 = st().locateSegment(b[2]);
  update();
  Storage::Segment* greater = s1 > s2 ? s1 : s2;
  Storage::Segment* smaller = s1 > s2 ? s2 : s1;
  // The names are needed after the segments are freed, when their pointers may no longer be
  // followed.
  const std::string greaterFile = pathOf(greater), smallerFile = pathOf(smaller);
  ASSERT_TRUE(std::filesystem::exists(greaterFile));
  for (void* p : b) Big::freeBlock(p);
  // The greater one cannot be removed: it stays, and so does the smaller one after it.
  std::filesystem::remove(greaterFile);
  // A directory that is not empty cannot be removed like a file, so deleting this image fails
  // whatever rights the process has.
  std::filesystem::create_directory(greaterFile);
  std::filesystem::create_directory(greaterFile + "/keep");
  testing::internal::CaptureStdout();
  update();
  EXPECT_NE(testing::internal::GetCapturedStdout().find("!!!!Error: "), std::string::npos);
  EXPECT_TRUE(st().updatesDisabled());
  // Deletion runs from the greatest address down and stops at the first failure, so the smaller
  // segment's file was never reached.
  EXPECT_TRUE(std::filesystem::exists(smallerFile));
  std::filesystem::remove_all(greaterFile);
  // Objects keep being queued while updates are off; nothing is written.
  auto* p = new Peer(5);
  const std::size_t files = imageFiles().size();
  update();
  EXPECT_EQ(imageFiles().size(), files);
  delete p;
}

TEST_F(FilesMediumTest, AFailedWriteDisablesUpdatesAndTheImageIsWrittenOnceEnabledAgain) {
  st().enableUpdates(QelPersistent::MEDIA_FILES, 1);
  populate(5);
  const std::string descriptor = pathOf(nullptr);
  // Opening the descriptor's path for writing follows the link to the full device, so the open
  // succeeds and the write fails with error 28. The link must exist before the first update
  // creates a real file there.
  ASSERT_EQ(::symlink("/dev/full", descriptor.c_str()), 0);
  testing::internal::CaptureStdout();
  update();
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("!!!!Error: RECOVERY\\A000000000000000: ERROR 28: "), std::string::npos) << out;
  EXPECT_TRUE(st().updatesDisabled());
  ::unlink(descriptor.c_str());
  // A segment whose write fails stays queued too.
  auto* peer = new Peer(77);
  update();
  // The obstacle is gone, yet nothing is written: only enableUpdates ends the disabled state, not
  // the next update.
  EXPECT_FALSE(std::filesystem::exists(descriptor));
  st().enableUpdates(QelPersistent::MEDIA_FILES, 0);
  update();
  EXPECT_FALSE(st().updatesDisabled());
  EXPECT_TRUE(std::filesystem::exists(descriptor));
  // The one update after enabling has written everything that was held back, including the segment
  // with peer 77. The load below confirms it by comparing the whole state.
  EXPECT_EQ(st().numberOfUpdatedSegments(), 0u);
  const State before = capture();
  abandon();
  restart(QelPersistent::MEDIA_FILES);
  ASSERT_EQ(loadFiles(1), 1) << context.text;
  EXPECT_EQ(capture(), before);
  (void)peer;
}

}  // namespace
