// The media of engine images. The storage writes and reads images only through a medium object,
// made for one update or one load and deleted at its end:
//   FileMediaAccess   (MEDIA_FILE)   record medium: two shadow records per image and a commit
//                                    record; its record transfer has no store behind it, so it
//                                    keeps nothing between runs (the daemon rebuilds the engine
//                                    from its registry)
//   FilesMediaAccess  (MEDIA_FILES, MEDIA_QUEUE) one file per image, "RECOVERY\" + id letter +
//                                    hexadecimal digits, in the working directory (the root)
//   SnapshotLoader    (MEDIA_SNAPS)  reads one snapshot file in sequence
// Load failures are MediaAccess::LoadError exceptions (86 cannot open, 87 not valid, 88 read
// error) that the storage catches and turns into return codes; save failures answer 0 and leave
// the reason and text in the medium object.
// Threads: engine-lock thread only.
#pragma once

#include <cstdint>

#include "engine/base/istring.h"
#include "engine/store/qel_persistent_storage.h"

namespace QelPersistent {

class Storage::MediaAccess {
 public:
  class LoadError {
   public:
    LoadError(unsigned reason, const char* details) : iv_uRetCodeReason(reason), iv_strDetails(details) {}
    unsigned getRetCodeReason() const { return iv_uRetCodeReason; }
    const IString& getDetails() const { return iv_strDetails; }
    // Writes "!!!!Error: " and the text to standard output (the notification does nothing).
    void notify() const;

   private:
    unsigned iv_uRetCodeReason;
    IString iv_strDetails;
  };

  MediaAccess(Media media, unsigned updateErrorMsgId) : iv_media(media), iv_uUpdateErrorMsgId(updateErrorMsgId) {}
  MediaAccess(const MediaAccess&) = delete;
  MediaAccess& operator=(const MediaAccess&) = delete;
  virtual ~MediaAccess() = default;

  // 1 when the medium agrees to an update.
  virtual int startUpdate(Descriptor* descriptor) = 0;
  // Reads one image into the buffer; throws LoadError. A medium may set the id to the image's
  // saved address.
  virtual void loadImage(void*& id, void* buffer, unsigned size) = 0;
  virtual int saveImage(const void* id, const void* data, unsigned size, int saved, int& location,
                        const QelBTree::Scopes* scope) = 0;
  virtual int deleteImage(const void* id) = 0;

  Media getMedia() const { return iv_media; }
  unsigned getUpdateErrorMsgId() const { return iv_uUpdateErrorMsgId; }
  unsigned getLastErrorReason() const { return iv_uLastErrorReason; }
  const IString& getErrorDescription() const { return iv_strErrorDescription; }
  void addObsoleteImage(const void* id);
  // Deletes the marked images, greatest id first; 0 at the first that cannot be deleted (it and
  // the smaller ones stay marked).
  int deleteObsoleteImages();
  unsigned numberOfObsoleteImages() const { return iv_collOfObsoleteImages.numberOfElements(); }
  void setImageId(const void* id, const char* prefix, const char* suffix);
  const IString& getImageId() const { return iv_strImageId; }

 protected:
  // Error text of the form "<name>: ERROR <errno>: <message>", or "ERROR <errno>: <message>".
  static IString systemErrorText(const char* name, int error);

  Media iv_media;
  unsigned iv_uLastErrorReason = 0;
  IString iv_strErrorDescription;
  IString iv_strImageId;
  unsigned iv_uUpdateErrorMsgId;
  ImageIdSet iv_collOfObsoleteImages;
};

class FileMediaAccess : public Storage::MediaAccess {
 public:
  // Without a file the object only saves (the storage's updates).
  FileMediaAccess(unsigned segmentSize, IFile* file);
  ~FileMediaAccess() override;

  int startUpdate(Storage::Descriptor* descriptor) override;
  void loadImage(void*& id, void* buffer, unsigned size) override;
  int saveImage(const void* id, const void* data, unsigned size, int saved, int& location,
                const QelBTree::Scopes* scope) override;
  int deleteImage(const void*) override { return 0; }

  static void getTransactionId(unsigned& lo, unsigned& hi) { lo = cv_uCommitedTransactionIdLO; hi = cv_uCommitedTransactionIdHI; }
  static void setTransactionIdForTest(unsigned lo, unsigned hi) {
    cv_uCommitedTransactionIdLO = lo;
    cv_uCommitedTransactionIdHI = hi;
  }
  // Sees every record transfer (operation "load", "update" or "save", record, length).
  using DiagHook = void (*)(const char* operation, long record, unsigned length);
  static void setDiagHookForTest(DiagHook hook) { cv_funcDiag = hook; }

 private:
  int loadRecord(long record, void* buffer, unsigned size);
  int saveRecord(int update, long record, const void* data, unsigned size, int commit);
  static void diagMessage(const char* operation, long record, unsigned length);

  int iv_fNoFile;
  unsigned iv_uRecordSize;
  IFile* iv_pFile;
  char* iv_pRecordBuffer;

  static inline unsigned cv_uCommitedTransactionIdLO = 0;
  static inline unsigned cv_uCommitedTransactionIdHI = 0;
  static inline DiagHook cv_funcDiag = nullptr;
};

class FilesMediaAccess : public Storage::MediaAccess {
 public:
  FilesMediaAccess() : MediaAccess(MEDIA_FILES, 0) {}

  int startUpdate(Storage::Descriptor*) override { return 1; }
  void loadImage(void*& id, void* buffer, unsigned size) override;
  int saveImage(const void* id, const void* data, unsigned size, int saved, int& location,
                const QelBTree::Scopes* scope) override;
  int deleteImage(const void* id) override;

  // The image's file under the install root ("RECOVERY\A000000000000000" for the descriptor).
  std::string imagePath(const void* id);
};

using QueueMediaAccess = FilesMediaAccess;

class SnapshotLoader : public Storage::MediaAccess {
 public:
  explicit SnapshotLoader(IFile* file) : MediaAccess(MEDIA_SNAPS, 0), iv_pFile(file) {}

  int startUpdate(Storage::Descriptor*) override { return 0; }
  void loadImage(void*& id, void* buffer, unsigned size) override;
  int saveImage(const void*, const void*, unsigned, int, int&, const QelBTree::Scopes*) override {
    return 0;
  }
  int deleteImage(const void*) override { return 0; }

 private:
  IFile* iv_pFile;
};

// Opens a snapshot or image file the engine writes: created with mode 0600 (an existing file
// keeps its contents until the mode truncates it, and is set to 0600). Null with errno set.
IFile* openImageFile(const char* path, const char* mode);

// "/var/zq/ZOLM" under the install root.
std::string snapshotFilePath();

}  // namespace QelPersistent
