/*
 * Moves storage images between memory and one of three media, behind the common MediaAccess
 * interface. The record medium alternates between two numbered copies of an image, each stamped
 * with a transaction id: startUpdate advances that id, saveImage writes it, and loadImage compares
 * it with the id in the commit record. So the descriptor, whose id is null, has to be saved last
 * and loaded first. That transaction id is static and outlives a single medium object. The file
 * medium names a file after the image id, and the snapshot reader takes images from a stream in
 * sequence.
 */
#include "engine/store/qel_persistent_media.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "engine/base/ifile.h"
#include "engine/base/qel_dynamic_ptr_coll.h"
#include "engine/base/qel_install_root.h"

namespace QelPersistent {

namespace {
// An existing image file may have been made with a wider mode; devices are left alone.
void restrictMode(int fd) {
  struct stat info;
  if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) ::fchmod(fd, 0600);
}
}  // namespace

void Storage::MediaAccess::LoadError::notify() const {
  QelNotification(1105, iv_strDetails).send();
  std::printf("!!!!Error: %s\n", static_cast<const char*>(iv_strDetails));
  std::fflush(stdout);
}

void Storage::MediaAccess::addObsoleteImage(const void* id) {
  QelWord w = QelWord(id);
  if (!iv_collOfObsoleteImages.containsElementWithKey(w)) iv_collOfObsoleteImages.add(w);
}

int Storage::MediaAccess::deleteObsoleteImages() {
  std::intptr_t id;
  while (takeGreatestId(iv_collOfObsoleteImages, id)) {
    if (!deleteImage(reinterpret_cast<const void*>(id))) {
      // takeGreatestId has already removed the id, so a failed deletion puts it back for a later
      // call.
      iv_collOfObsoleteImages.add(QelWord(id));
      return 0;
    }
  }
  return 1;
}

// 64-bit form of the image names: a letter for the top four bits of the id, then its other
// 60 bits as 15 upper-case hexadecimal digits.
void Storage::MediaAccess::setImageId(const void* id, const char* prefix, const char* suffix) {
  auto v = std::uint64_t(QelWord(id));
  char text[32];
  // The letter runs from A to P: the id 0x20000000000000FF has 2 in its top bits and becomes
  // C0000000000000FF.
  std::snprintf(text, sizeof text, "%c%015llX", char('A' + (v >> 60)),
                static_cast<unsigned long long>(v & 0x0FFFFFFFFFFFFFFFull));
  iv_strImageId = prefix ? prefix : "";
  iv_strImageId += text;
  if (suffix) iv_strImageId += suffix;
}

IString Storage::MediaAccess::systemErrorText(const char* name, int error) {
  IString text;
  if (name) {
    text = name;
    text += ": ";
  }
  text += "ERROR ";
  text += IString(unsigned(error));
  text += ": ";
  text += std::strerror(error);
  return text;
}

// ---------------------------------------------------------------------------------------------
// Record medium

namespace {
// Header of a record: image id (pointer-sized), transaction id low and high words.
struct RecordHeader {
  void* id;
  std::uint32_t lo;
  std::uint32_t hi;
};
constexpr unsigned RECORD_HEADER_SIZE = sizeof(RecordHeader);

bool newer(const RecordHeader& a, const RecordHeader& b) {
  return a.hi != b.hi ? a.hi > b.hi : a.lo > b.lo;
}
}  // namespace

// The buffer holds two records side by side because loadImage reads both copies; saveImage uses
// the first half. With 4096-byte segments and a 16-byte header that is 2 * 4112 = 8224 bytes.
FileMediaAccess::FileMediaAccess(unsigned segmentSize, IFile* file)
    : MediaAccess(MEDIA_FILE, 1105),
      iv_fNoFile(file == nullptr),
      iv_uRecordSize(2 * (segmentSize + RECORD_HEADER_SIZE)),
      iv_pFile(file),
      iv_pRecordBuffer(new char[iv_uRecordSize]()) {}

FileMediaAccess::~FileMediaAccess() {
  // An object made with a file resets the shared transaction id at its end, unless a committed
  // save has cleared iv_pFile.
  if (iv_pFile != nullptr) cv_uCommitedTransactionIdLO = cv_uCommitedTransactionIdHI = 0;
  delete[] iv_pRecordBuffer;
}

int FileMediaAccess::startUpdate(Storage::Descriptor* descriptor) {
  // The low word wraps one step early: 0xFFFFFFFE is followed by 0 with a carry into the high
  // word.
  if (cv_uCommitedTransactionIdLO + 1 == 0xFFFFFFFFu) {
    cv_uCommitedTransactionIdLO = 0;
    ++cv_uCommitedTransactionIdHI;
  } else {
    ++cv_uCommitedTransactionIdLO;
  }
  descriptor->chTakeoverMode = 'F';
  descriptor->uCommitedTransactionIdLO = cv_uCommitedTransactionIdLO;
  descriptor->uCommitedTransactionIdHI = cv_uCommitedTransactionIdHI;
  return 1;
}

int FileMediaAccess::saveImage(const void* id, const void* data, unsigned size, int saved,
                               int& location, const QelBTree::Scopes* scope) {
  const unsigned length = iv_uRecordSize / 2;
  if (size > length - RECORD_HEADER_SIZE) return 0;
  auto* header = reinterpret_cast<RecordHeader*>(iv_pRecordBuffer);
  *header = RecordHeader{const_cast<void*>(id), cv_uCommitedTransactionIdLO, cv_uCommitedTransactionIdHI};
  long record;
  // Location L owns records 2L and 2L + 1, and a negative sign means that 2L + 1 was written last.
  // A save goes to the other record, so the previous copy stays until the commit. Location 5 uses
  // record 10 when new, then 11 (location becomes -5), then 10 again (location 5).
  if (location < 0) {
    location = -location;
    record = 2L * location;
  } else if (saved) {
    record = 2L * location + 1;
    location = -location;
  } else {
    record = 2L * location;
  }
  char* copy = iv_pRecordBuffer + RECORD_HEADER_SIZE;
  std::memcpy(copy, data, size);
  if (id != nullptr && id == data && scope != nullptr) {
    // The remapping works on the copy in the buffer, so the live tree node keeps its real
    // pointers.
    CurrentStorage::current->currentSegmentMap().remapNode(
        reinterpret_cast<QelBTree::Node*>(copy), *scope, &Storage::doRemapSegmentMapNode);
  }
  if (!saveRecord(saved, record, iv_pRecordBuffer, length, 0)) return 0;
  if (!saved) {
    // The second record of a new location may hold an older image. A zero transaction id is newer
    // than nothing, so loadImage then picks the first record.
    header->lo = header->hi = 0;
    if (!saveRecord(0, record + 1, header, RECORD_HEADER_SIZE, 0)) return 0;
  }
  if (id != nullptr) return 1;
  // A null id is the descriptor, and record 1 commits the update under the current transaction id.
  // The other images must be saved before it, and data must hold at least COMMIT_RECORD_SIZE
  // bytes.
  if (!saveRecord(1, 1, data, Storage::COMMIT_RECORD_SIZE, 1)) return 0;
  iv_fNoFile = 0;
  iv_pFile = nullptr;
  return 1;
}

void FileMediaAccess::loadImage(void*& id, void* buffer, unsigned size) {
  const unsigned length = iv_uRecordSize / 2;
  if (size > length - RECORD_HEADER_SIZE) throw LoadError(QelDataVector::rsnPersistentStateImagePartIsNotValid, "record");
  auto location = std::intptr_t(id);
  long l;
  if (location >= 1) {
    l = long(location) - 1;
  } else if (location == 0) {
    // This commit record supplies the transaction id that later loads compare with. The buffer
    // must have room for COMMIT_RECORD_SIZE bytes, whatever size says.
    if (!loadRecord(1, buffer, Storage::COMMIT_RECORD_SIZE)) {
      throw LoadError(QelDataVector::rsnPersistentStateImagePartReadError, iv_strErrorDescription);
    }
    auto* d = static_cast<Storage::Descriptor*>(buffer);
    cv_uCommitedTransactionIdLO = d->uCommitedTransactionIdLO;
    cv_uCommitedTransactionIdHI = d->uCommitedTransactionIdHI;
    l = 0;
  } else {
    l = long(-location) - 1;
  }
  char* a = iv_pRecordBuffer;
  char* b = iv_pRecordBuffer + length;
  if (!loadRecord(2 * l + 2, a, length) || !loadRecord(2 * l + 3, b, length)) {
    throw LoadError(QelDataVector::rsnPersistentStateImagePartReadError, iv_strErrorDescription);
  }
  RecordHeader ha, hb, committed{nullptr, cv_uCommitedTransactionIdLO, cv_uCommitedTransactionIdHI};
  std::memcpy(&ha, a, sizeof ha);
  std::memcpy(&hb, b, sizeof hb);
  const char* chosen;
  // Prefers the newest copy that is not later than the commit. With 7 committed, a = 5 and b = 7
  // give b; a = 5 and b = 8 give a, because update 8 did not commit; a = 8 and b = 5 give b.
  if (newer(hb, ha) && !newer(hb, committed)) {
    chosen = b;
  } else if (newer(ha, committed)) {
    chosen = b;
  } else {
    chosen = a;
  }
  std::memcpy(&id, chosen, sizeof id);
  std::memcpy(buffer, chosen + RECORD_HEADER_SIZE, size);
}

// No record store lies behind the record medium: every transfer is accepted and moves nothing.
int FileMediaAccess::loadRecord(long record, void*, unsigned size) {
  diagMessage("load", record, size);
  return 1;
}

int FileMediaAccess::saveRecord(int update, long record, const void*, unsigned size, int) {
  diagMessage(update ? "update" : "save", record, size);
  return 1;
}

void FileMediaAccess::diagMessage(const char* operation, long record, unsigned length) {
  if (cv_funcDiag) cv_funcDiag(operation, record, length);
}

// ---------------------------------------------------------------------------------------------
// File-per-image medium

std::string FilesMediaAccess::imagePath(const void* id) {
  setImageId(id, "RECOVERY\\", nullptr);
  return QelInstallRoot::rootedPath(iv_strImageId);
}

void FilesMediaAccess::loadImage(void*& id, void* buffer, unsigned size) {
  std::string path = imagePath(id);
  errno = 0;
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    throw LoadError(QelDataVector::rsnPersistentStateImagePartCouldNotBeOpened,
                    systemErrorText(iv_strImageId, errno));
  }
  unsigned done = 0;
  int error = 0;
  while (done < size) {
    ssize_t n = ::read(fd, static_cast<char*>(buffer) + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // Reading 0 bytes means the file is too short; error stays 0 and the image is reported as
      // not valid. A real errno is kept in a local because close may change it.
      error = n < 0 ? errno : 0;
      break;
    }
    done += unsigned(n);
  }
  ::close(fd);
  if (done == size) return;
  if (error == 0) throw LoadError(QelDataVector::rsnPersistentStateImagePartIsNotValid, iv_strImageId);
  throw LoadError(QelDataVector::rsnPersistentStateImagePartReadError, systemErrorText(iv_strImageId, error));
}

int FilesMediaAccess::saveImage(const void* id, const void* data, unsigned size, int, int&,
                                const QelBTree::Scopes*) {
  std::string path = imagePath(id);
  errno = 0;
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) {
    iv_uLastErrorReason = QelDataVector::rsnPersistentStateImagePartCouldNotBeOpened;
    iv_strErrorDescription = systemErrorText(iv_strImageId, errno);
    return 0;
  }
  restrictMode(fd);
  unsigned done = 0;
  int error = 0;
  while (done < size && error == 0) {
    ssize_t n = ::write(fd, static_cast<const char*>(data) + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A write that returns 0 sets no errno, so EIO ends the loop and reports the failure.
      error = n < 0 ? errno : EIO;
    } else {
      done += unsigned(n);
    }
  }
  // Delayed write errors can first appear at close, so its result counts, but an earlier error is
  // kept.
  if (::close(fd) != 0 && error == 0) error = errno;
  if (error != 0) {
    iv_uLastErrorReason = QelDataVector::rsnPersistentStateImagePartWriteError;
    iv_strErrorDescription = systemErrorText(iv_strImageId, error);
    return 0;
  }
  return 1;
}

int FilesMediaAccess::deleteImage(const void* id) {
  std::string path = imagePath(id);
  return ::unlink(path.c_str()) == 0 ? 1 : 0;
}

// ---------------------------------------------------------------------------------------------
// Snapshot reader

void SnapshotLoader::loadImage(void*&, void* buffer, unsigned size) {
  // Cleared first so that a failed read without a system error can be recognised by errno still
  // being 0. The id is ignored, so the caller must ask for images in the order they were written.
  errno = 0;
  if (IFile::fread(buffer, size, 1, iv_pFile) == 1) return;
  if (IFile::feof(iv_pFile) || errno == 0) {
    throw LoadError(QelDataVector::rsnPersistentStateImagePartIsNotValid, "EOF");
  }
  throw LoadError(QelDataVector::rsnPersistentStateImagePartReadError, systemErrorText(nullptr, errno));
}

IFile* openImageFile(const char* path, const char* mode) {
  // Creating the file here gives it mode 0600 before fopen could create it with a wider one.
  // Without O_TRUNC, the old contents are left for fopen's mode to decide about.
  if (mode[0] == 'w' || mode[0] == 'a') {
    int fd = ::open(path, O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return nullptr;
    restrictMode(fd);
    ::close(fd);
  }
  return IFile::fopen(path, mode, nullptr);
}

std::string snapshotFilePath() { return QelInstallRoot::rootedPath("/var/zq/ZOLM"); }

}  // namespace QelPersistent
