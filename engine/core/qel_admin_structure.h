// QelAdmStructure: the engine's administration part. It owns the configuration manager and the
// engine's persistent storage, and keeps the diagnostic recording: a snapshot of the engine
// image written into a file, followed by records of the configuration parts the engine reads
// while recording. QelAdmStructure::AdminInterpreter runs the administration instructions; the
// facade never creates one (its updater answers them as unsupported), so only a work item run
// on an admin interpreter reaches the configuration manager's read and apply path and the
// recording.
//
// Destinations are plain names of the engine's folder for files named by work items
// (QelDiagFile); a file is created exclusively with mode 0600, never reused or followed.
// Threads: engine-lock thread only.
// Invariants: one administration structure at a time (current); iv_pDiagInfoRecordingFile is
// open exactly while recording, and then iv_strDiagInfoRecordDest names it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "engine/base/ifile.h"
#include "engine/base/qel_mem_part.h"
#include "engine/core/qel_config_manager.h"
#include "engine/pcode/qel_pcode_context.h"
#include "engine/pcode/qel_pcode_interpreter.h"

namespace QelPersistent {
class Storage;
}

class QelAdmStructure : public QelPart::Admin {
 public:
  enum RECORD_TYPE : std::uint32_t {
    RECORD_CONFIG_PART_STRUC = 0,
    RECORD_CONFIG_PART_SCHED = 1,
    RECORD_HANDLE_REQUEST = 2,
    RECORD_HANDLE_COMPLETED_REQUEST = 3,
    RECORD_HANDLE_EXPIRED_TIMER = 4,
    RECORD_COMPLETE_REQUEST = 5,
    RECORD_SEND = 6,
    RECORD_END = 7
  };
  struct DiagInfoRecordHeader {
    std::uint32_t uRecordType;
    std::uint32_t uRecordSubType;
    std::uint32_t uRecordLength;
  };
  // Records start at multiples of this.
  static constexpr long cv_nRecordAlignment = 80;
  class AdminInterpreter;

  static inline QelAdmStructure* current = nullptr;

  QelAdmStructure();
  ~QelAdmStructure() override;
  QelAdmStructure(const QelAdmStructure&) = delete;
  QelAdmStructure& operator=(const QelAdmStructure&) = delete;

  static void createInstance();
  static void destroyInstance();

  QelConfig::Manager* getConfigManager() const { return iv_pConfigManager.get(); }
  QelPersistent::Storage* getPersistentStorage() const { return iv_pPersistentStorage.get(); }
  bool isRecordingDiagInfo() const { return iv_pDiagInfoRecordingFile != nullptr; }
  const std::string& getDiagInfoRecordDest() const { return iv_strDiagInfoRecordDest; }

  void enableDiagInfoRecording(const char* szDest, IFile* pFile);
  // Writes the end record, then stops.
  void disableDiagInfoRecording();
  // Closes the file and forgets the destination.
  void stopDiagInfoRecording();
  // Appends one record at the next multiple of 80 bytes; a failing write ends recording.
  void recordDiagInfo(std::uint32_t recordType, std::uint32_t uNameSpace, const void* pData, std::uint32_t uDataLen);
  // The offset of the next record for a file whose end is at `end`.
  static long recordOffset(long end) { return ((end - 1) / cv_nRecordAlignment) * cv_nRecordAlignment + cv_nRecordAlignment; }

  // Writes a snapshot of the engine image to the destination (a plain name); with
  // fEnterRecordingMode the file stays open for records. Failures are rc 8 on the context.
  void recordDiagInfoSnapshot(QelPCode::Interpreter::Context* c, const char* szDestination, bool fEnterRecordingMode);

 private:
  std::unique_ptr<QelPersistent::Storage> iv_pPersistentStorage;
  std::unique_ptr<QelConfig::Manager> iv_pConfigManager;
  std::string iv_strDiagInfoRecordDest;
  IFile* iv_pDiagInfoRecordingFile = nullptr;
};

class QelAdmStructure::AdminInterpreter : public QelPCode::Interpreter {
 public:
  void readConfiguration(Context* c, const String& strConfigLocation, const String& strConfigId, unsigned uAction,
                         unsigned uActionArgs) override;
  void applyConfiguration(Context* c, unsigned uAction) override;
  void reset(Context* c) override;
  void startProcessing(Context* c) override;
  void stopProcessing(Context* c) override;
  void recordDiagInfoSnapshot(Context* c, const String& strDestination) override;
  void startDiagInfoRecording(Context* c, const String& strDestination) override;
  void stopDiagInfoRecording(Context* c) override;
  void enableQueueProcessing(Context* c, unsigned uQueueId) override;
  void disableQueueProcessing(Context* c, unsigned uQueueId) override;
};
