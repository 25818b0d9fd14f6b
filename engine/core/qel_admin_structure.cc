/*
 * Holds the engine's single administration object, which owns the persistent storage and the
 * configuration manager, and carries out the administration instructions on it. The instruction
 * handlers look the object up through current and report failures on the context. Diagnostic
 * recording starts with a snapshot written to a new file; that file then stays open and takes one
 * record after another until recording is stopped or a write fails.
 */
#include "engine/core/qel_admin_structure.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "engine/base/qel_diag_file.h"
#include "engine/core/qel_schedule_structure.h"
#include "engine/store/qel_persistent_storage.h"

namespace {

using DV = QelDataVector;

// Notifications of the recording (started 1102, stopped 1103, failed 1104, snapshot 1101):
// built for their inserts and sent nowhere in this system.
void notify(unsigned /*id*/, const std::string& /*destination*/) {}

}  // namespace

// current is set first, so code reached from the two constructions below can already find this
// object.
QelAdmStructure::QelAdmStructure() {
  current = this;
  iv_pPersistentStorage = std::make_unique<QelPersistent::Storage>(QelPersistent::MEDIA_FILE, QelPersistent::SEGMENT_SIZE);
  iv_pConfigManager = std::make_unique<QelConfig::Manager>();
}

// Closes a running recording without an end record, then releases the manager before the storage,
// the reverse of construction. current stays set until both are gone.
QelAdmStructure::~QelAdmStructure() {
  stopDiagInfoRecording();
  iv_pConfigManager.reset();
  iv_pPersistentStorage.reset();
  if (current == this) current = nullptr;
}

// The schedule structure comes and goes with the administration structure: the configuration
// manager runs schedule parts on it, and nothing else makes one.
void QelAdmStructure::createInstance() {
  destroyInstance();
  // Neither result of new is kept here; the administration structure registers itself in current,
  // from where destroyInstance deletes it.
  if (!QelSchStructure::psCurrent) new QelSchStructure();
  new QelAdmStructure();
}

void QelAdmStructure::destroyInstance() {
  delete current;
  delete QelSchStructure::psCurrent;
}

// Takes ownership of pFile and does not close a file already held, so no recording may be active
// when this is called.
void QelAdmStructure::enableDiagInfoRecording(const char* szDest, IFile* pFile) {
  iv_strDiagInfoRecordDest = szDest ? szDest : "";
  iv_pDiagInfoRecordingFile = pFile;
  notify(1102, iv_strDiagInfoRecordDest);
}

void QelAdmStructure::disableDiagInfoRecording() {
  if (!isRecordingDiagInfo()) return;
  // The end record needs the file still open. If writing it fails, recordDiagInfo has already
  // closed the file and the stop below returns at once.
  recordDiagInfo(RECORD_END, 0, nullptr, 0);
  notify(1103, iv_strDiagInfoRecordDest);
  stopDiagInfoRecording();
}

void QelAdmStructure::stopDiagInfoRecording() {
  if (!iv_pDiagInfoRecordingFile) return;
  IFile::fclose(iv_pDiagInfoRecordingFile);
  delete iv_pDiagInfoRecordingFile;
  iv_pDiagInfoRecordingFile = nullptr;
  iv_strDiagInfoRecordDest.clear();
}

// Appends a header and its data at the offset recordOffset derives from the current position. Each
// step runs only if those before it succeeded, and any failure ends the whole recording. Does
// nothing when no recording is active.
void QelAdmStructure::recordDiagInfo(std::uint32_t recordType, std::uint32_t uNameSpace, const void* pData,
                                     std::uint32_t uDataLen) {
  IFile* f = iv_pDiagInfoRecordingFile;
  if (!f) return;
  const long end = IFile::ftell(f);
  bool ok = end >= 0;
  errno = 0;
  ok = ok && IFile::fseek(f, recordOffset(end), SEEK_SET) == 0;
  const DiagInfoRecordHeader header{recordType, uNameSpace, uDataLen};
  ok = ok && IFile::fwrite(&header, sizeof header, 1, f) == 1;
  // A record without data is just its header: fwrite returns 0 for a size of 0, which would count
  // as a failure. A null pData with a nonzero length does fail.
  if (ok && uDataLen != 0) ok = pData && IFile::fwrite(pData, uDataLen, 1, f) == 1;
  ok = ok && IFile::fflush(f) == 0;
  if (!ok) {
    notify(1104, iv_strDiagInfoRecordDest);
    stopDiagInfoRecording();
  }
}

void QelAdmStructure::recordDiagInfoSnapshot(QelPCode::Interpreter::Context* c, const char* szDestination,
                                             bool fEnterRecordingMode) {
  const std::string destination = szDestination ? szDestination : "";
  errno = 0;
  // Created anew in the confined folder: a name that is a path, or a file that already exists,
  // does not open.
  std::FILE* stream = QelDiagFile::create(destination.c_str());
  if (!stream) {
    // Saved before the strings are built, since those calls may change errno.
    const int error = errno;
    const std::string text = destination + ": OPEN ERROR " + std::to_string(error) + ": " + std::strerror(error);
    c->setRetCode(DV::rcInstructionError, DV::rsnDiagInfoRecordingFailure, text.c_str());
    notify(1104, destination);
    return;
  }
  auto* file = new IFile;
  // If the stream is not adopted it still belongs to this function, which has to close it.
  if (!file->_adopt(QelDiagFile::path(destination.c_str()).c_str(), stream)) std::fclose(stream);
  IString error;
  if (!iv_pPersistentStorage->recordSnapshot(file, fEnterRecordingMode ? 1 : 0, &error)) {
    IFile::fclose(file);
    delete file;
    const std::string text = destination + ": WRITE ERROR " + error.c_str();
    c->setRetCode(DV::rcInstructionError, DV::rsnDiagInfoRecordingFailure, text.c_str());
    notify(1104, destination);
    return;
  }
  if (fEnterRecordingMode) {
    // recordDiagInfo takes the current position as the end of the file, so the position must be
    // behind the snapshot before the first record. From here the recording owns the file, hence
    // the return before the close below.
    IFile::fseek(file, 0, SEEK_END);
    enableDiagInfoRecording(destination.c_str(), file);
    return;
  }
  IFile::fclose(file);
  delete file;
  notify(1101, destination);
}

// --- the administration instructions ------------------------------------------------------------

namespace {

// Returns null after setting the error on the context, so callers only have to return.
QelAdmStructure* admin(QelPCode::Interpreter::Context* c) {
  QelAdmStructure* a = QelAdmStructure::current;
  if (!a) setInstructionNotApplicableError(c);
  return a;
}

const char* textOf(const QelPCode::Interpreter::String& s) { return s.isNull() ? "" : s.getText(); }

}  // namespace

void QelAdmStructure::AdminInterpreter::readConfiguration(Context* c, const String& strConfigLocation,
                                                         const String& strConfigId, unsigned uAction,
                                                         unsigned uActionArgs) {
  QelAdmStructure* a = admin(c);
  if (!a) return;
  switch (uAction) {
    case QelConfig::Manager::Initial:
    case QelConfig::Manager::Refresh:
      // Initial and Refresh take the same path. Note the order: readConfig wants the id before the
      // location.
      a->getConfigManager()->readConfig(c, textOf(strConfigId), textOf(strConfigLocation));
      break;
    case QelConfig::Manager::Recover:
      // Only the argument 0x46 passes true; every other value passes false.
      a->getConfigManager()->recoverConfig(c, uActionArgs == 0x46);
      break;
    default:
      break;
  }
}

void QelAdmStructure::AdminInterpreter::applyConfiguration(Context* c, unsigned uAction) {
  QelAdmStructure* a = admin(c);
  if (!a) return;
  if (uAction == QelConfig::Manager::UpdateConfig) {
    a->getConfigManager()->updateConfig(c);
  } else {
    // Any action other than UpdateConfig cancels the pending update.
    a->getConfigManager()->cancelConfigUpdate(c);
  }
}

void QelAdmStructure::AdminInterpreter::reset(Context*) {}

// The processing switch of the context has no effect in this engine.
void QelAdmStructure::AdminInterpreter::startProcessing(Context*) {}
void QelAdmStructure::AdminInterpreter::stopProcessing(Context*) {}

void QelAdmStructure::AdminInterpreter::recordDiagInfoSnapshot(Context* c, const String& strDestination) {
  if (QelAdmStructure* a = admin(c)) a->recordDiagInfoSnapshot(c, textOf(strDestination), false);
}

void QelAdmStructure::AdminInterpreter::startDiagInfoRecording(Context* c, const String& strDestination) {
  QelAdmStructure* a = admin(c);
  if (!a) return;
  // Refused here because a second start would replace the file pointer of the running recording
  // without closing it.
  if (a->isRecordingDiagInfo()) {
    c->setRetCode(DV::rcInstructionError, DV::rsnAlreadyInDiagInfoRecordingMode, nullptr);
    return;
  }
  a->recordDiagInfoSnapshot(c, textOf(strDestination), true);
}

void QelAdmStructure::AdminInterpreter::stopDiagInfoRecording(Context* c) {
  QelAdmStructure* a = admin(c);
  if (!a) return;
  if (!a->isRecordingDiagInfo()) {
    c->setRetCode(DV::rcWarning, DV::rsnNotInDiagInfoRecordingMode, nullptr);
    return;
  }
  // Goes through disableDiagInfoRecording rather than the plain stop, so that the file gets its
  // end record.
  a->disableDiagInfoRecording();
}

void QelAdmStructure::AdminInterpreter::enableQueueProcessing(Context*, unsigned) {}

// Does not look up the administration structure; the queue id goes straight to the interpreter.
void QelAdmStructure::AdminInterpreter::disableQueueProcessing(Context* c, unsigned uQueueId) {
  QelPCode::Interpreter::disableQueueProcessing(c, uQueueId);
}
