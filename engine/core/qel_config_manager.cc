/*
 * Turns a configuration map, a configuration set and its part files into parts kept in two lists,
 * and switches between those lists when a configuration is applied. A read runs through
 * findConfigSet, readConfigSet and readConfigPart, moves the listed parts into the updated list
 * and leaves in the current list what the set no longer names. updateConfig then runs the new
 * parts, deletes the leftovers and flips iv_nListToggle, while cancelConfigUpdate moves everything
 * back. Errors inside a read travel as a thrown ReadError that readConfig catches and turns into a
 * return code. The iv_strNew strings hold the staged names until completeConfigUpdate takes them
 * over or drops them.
 */
#include "engine/core/qel_config_manager.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "engine/base/qel_diag_file.h"
#include "engine/base/qel_logic.h"
#include "engine/core/qel_admin_structure.h"
#include "engine/core/qel_config_files.h"
#include "engine/core/qel_interpreters.h"
#include "engine/core/qel_schedule_structure.h"
#include "engine/core/qel_structure_procedure.h"
#include "engine/dv/qel_out_msg.h"
#include "engine/store/qel_persistent_slots.h"
#include "engine/store/qel_persistent_storage.h"
#include "engine/store/qel_persistent_store.h"

namespace {

using DV = QelDataVector;
using Files = QelConfigFiles;
using ReadError = QelConfig::Manager::ConfigReadError;

// Closes the file it holds on every path out of a reading step.
struct FileCloser {
  std::FILE* f;
  explicit FileCloser(std::FILE* file) : f(file) {}
  ~FileCloser() {
    if (f) std::fclose(f);
  }
  // A copy would close the same FILE a second time, so the holder can't be copied.
  FileCloser(const FileCloser&) = delete;
  FileCloser& operator=(const FileCloser&) = delete;
};

// "<file>: ERROR <errno>: <message>".
std::string systemError(const std::string& file, int error) {
  return file + ": ERROR " + std::to_string(error) + ": " + std::strerror(error);
}

// The throw is caught in readConfig, so this may only be called from steps that run beneath it.
// Being noreturn, it also lets findConfigSet end without a return statement.
[[noreturn]] void fail(DV::RetCodeReason reason, std::string details) { throw ReadError{reason, std::move(details)}; }

// Never returns null: a file that doesn't open ends the read with the caller's reason. errno is
// zeroed first so that the message can't show a value left by an earlier call.
std::FILE* openForReading(const std::string& name, DV::RetCodeReason reason) {
  errno = 0;
  std::FILE* f = QelDiagFile::openForReading(name.c_str());
  if (!f) fail(reason, systemError(name, errno));
  return f;
}

// fgets stores at most 255 characters plus the terminator and keeps the line feed. A line of 300
// characters therefore arrives as two lines, and the second piece is parsed on its own, as a
// comment or an entry. False means end of file or an error, which the callers tell apart with
// ferror.
bool readLine(std::FILE* f, std::string& line) {
  char buffer[Files::cv_nLineBuffer];
  if (!std::fgets(buffer, sizeof buffer, f)) return false;
  line.assign(buffer);
  return true;
}

// The pointer must be the address of a Files::Location, as readConfig passes it; the cast has no
// way to check this.
const Files::Location& locationOf(const void* p) { return *static_cast<const Files::Location*>(p); }

// The part store takes its slot at start-up.
QelPersistent::QelPersistentStoreSlot<QelPersistentStore<QelConfig::Part>> gPartSlot{QelConfig::Part::STORE_SLOT};

}  // namespace

void* QelConfig::persistentHandleOfPart(const Part* p) { return p ? p->getPersistentHandle() : nullptr; }

QelConfig::Part* QelConfig::locateRestoredPart(void* hPart) {
  auto* store = QelPersistentStore<Part>::current;
  return store && hPart ? store->locateObject(hPart) : nullptr;
}

void QelConfig::linkRestoredSource(Part* p, Source* s) { p->addConfigSource(s); }

// Needs the dictionary and the manager to exist already, and gives null when either is missing,
// the key can't be found or the type is above Schedule (1). The part is built without an input, so
// isNew() is false and it counts as applied.
QelConfig::Part* QelConfig::Part::Factory::restoreObject(const PersistentDescriptor* d) {
  QelImmStr::Dictionary* dict = QelGlobDictionary<QelPart::Admin>::current;
  Manager* manager = Manager::current;
  QelImmStr::Handle* key = dict && d->hId ? dict->locateHandle(d->hId) : nullptr;
  if (!key || !manager || d->uType > unsigned(Schedule)) return nullptr;
  auto* p = new Part(key, Type(d->uType));
  manager->addOrReplaceConfigPart(p);
  return p;
}

// --- parts --------------------------------------------------------------------------------------

QelConfig::Part::Part(const char* szKey, Type type, InpMsg* pInpMsg)
    : iv_strId(szKey, QelGlobDictionary<QelPart::Admin>::current), iv_type(type), iv_pInpMsg(pInpMsg) {}

// The sources are cleaned up with a null context, so the structure is not evaluated between
// deletions here, unlike when updateConfig removes a part.
QelConfig::Part::~Part() {
  delete iv_pInpMsg;
  iv_pInpMsg = nullptr;
  cleanupConfigSources(nullptr);
}

void QelConfig::Part::addConfigSource(Source* s) {
  // Adding a source again is a no-op; without this test it would be taken out of the part and
  // appended anew.
  if (s->iv_pConfigPart == this) return;
  s->leaveConfigPart();
  iv_collOfSources.push_back(s);
  s->iv_pConfigPart = this;
}

bool QelConfig::Part::removeConfigSource(Source* s) {
  for (auto it = iv_collOfSources.begin(); it != iv_collOfSources.end(); ++it) {
    if (*it != s) continue;
    iv_collOfSources.erase(it);
    // The back pointer is cleared only if it still names this part, so a source that already
    // points to another part keeps that link.
    if (s->iv_pConfigPart == this) s->iv_pConfigPart = nullptr;
    return true;
  }
  return false;
}

// Takes the front source afresh on each pass, because deleting a source may change the list and
// would invalidate an iterator held across the call.
void QelConfig::Part::cleanupConfigSources(QelPCode::Interpreter::Context* c) {
  while (!iv_collOfSources.empty()) {
    Source* s = iv_collOfSources.front();
    // From here on s may be gone; it is compared as a pointer below and passed on only if the list
    // still holds it.
    s->getConfigSourceFactory()->deleteConfigSource(s);
    // A factory that keeps its source (the base one) must not keep the loop going.
    if (!iv_collOfSources.empty() && iv_collOfSources.front() == s) removeConfigSource(s);
    // The structure sees the effect of each deletion before the next one starts. The caller's
    // input is only lent to the local context and is taken back after the evaluation.
    if (c && iv_type == Structure && QelStructure::current) {
      QelStructure::UpdaterInterpreter interpreter;
      QelStructure::UpdaterInterpreter::Context context(&interpreter);
      context.setInpMsg(c->getInpMsg());
      QelStructure::current->evaluate(&context, 1);
      context.setInpMsg(nullptr);
    }
  }
}

// Row kind 4 marks a part; queryConfigInfo uses kinds 1 to 3 for set, level and version.
void QelConfig::Part::query(QelDataVector::OutMsgTable* table) const {
  table->addRow();
  table->setData(0x11070, nullptr, 4u);
  table->setData(0x11081, nullptr, iv_strId.getHandle());
  for (Source* s : iv_collOfSources) table->addBlock(0x11011, s->getId().getHandle());
}

// --- manager ------------------------------------------------------------------------------------

QelConfig::Manager::Manager() { current = this; }

// The parts go while current still points here, so code reached from their deletion can still find
// the manager. A manager created later has replaced current and is left in place.
QelConfig::Manager::~Manager() {
  cleanupConfigParts();
  if (current == this) current = nullptr;
}

void QelConfig::Manager::cleanupConfigParts() {
  while (!iv_collOfParts.empty()) erase(iv_collOfParts.begin()->second);
}

// The list argument is an index, 0 or 1, and not a role: which one is current depends on
// iv_nListToggle. Unlinking first keeps a part in one list at most, so the same call serves for
// adding and for moving.
void QelConfig::Manager::link(Part* p, int list) {
  unlink(p);
  iv_arrListOfParts[list].push_back(p);
  p->iv_nList = list;
}

void QelConfig::Manager::unlink(Part* p) {
  if (p->iv_nList < 0) return;
  iv_arrListOfParts[p->iv_nList].remove(p);
  p->iv_nList = -1;
}

// The part is deleted last because key() points into it and is still needed to find the map entry.
void QelConfig::Manager::erase(Part* p) {
  unlink(p);
  iv_collOfParts.erase(p->key());
  delete p;
}

QelConfig::Part* QelConfig::Manager::locateConfigPart(const char* key) const {
  auto it = key ? iv_collOfParts.find(key) : iv_collOfParts.end();
  return it == iv_collOfParts.end() ? nullptr : it->second;
}

void QelConfig::Manager::addOrReplaceConfigPart(Part* p) {
  // The old part must go before the map entry is overwritten; otherwise it would stay in a list
  // with no map entry leading to it.
  if (Part* old = locateConfigPart(p->key())) erase(old);
  iv_collOfParts[p->key()] = p;
  link(p, iv_nListToggle);
}

// Stages the difference between the files and the configuration in force without running any part.
// Whatever step fails, the catch block undoes the staging, so callers see either a complete read
// or a return code.
void QelConfig::Manager::readConfig(Context* c, const char* szConfigId, const char* szLocation) {
  try {
    Files::Location loc;
    if (!Files::parseLocation(szLocation, loc)) fail(DV::rsnInvalidConfigLocation, szLocation ? szLocation : "");
    // The id is kept as passed for the error text; the search uses it trimmed and in upper case.
    const std::string idAsPassed = szConfigId ? szConfigId : "";
    const std::string setFile = findConfigSet(loc.mapFile, Files::upper(Files::trim(idAsPassed)), idAsPassed, &loc);
    iv_fNewPartsFound = false;
    iv_fPartLinesFound = false;
    readConfigSet(c, setFile, &loc);
    // A set without part lines is only a warning: the read goes on, and the parts in the current
    // list become obsolete.
    if (!iv_fPartLinesFound) c->setRetCode(DV::rcWarning, DV::rsnConfigSetNoPartsFound, setFile.c_str());
    if (iv_strNewConfigLevel.empty()) fail(DV::rsnConfigSetNoConfigLevelDefined, setFile);
    // readConfigSet has moved the known parts that the set lists out of the current list, so
    // whatever remains there is no longer wanted.
    iv_fObsoletePartsFound = !currentList().empty();
    iv_strNewConfigLocation = Files::reportedLocation(loc);
    iv_strNewConfigSet = setFile;
    // A changed name is enough to give updateConfig work: with the same parts but level L2 in
    // place of L1, an update takes over the names and runs nothing.
    iv_fNonPartsConfigChange = iv_strNewConfigSet != iv_strConfigSet || iv_strNewConfigLevel != iv_strConfigLevel ||
                               iv_strNewConfigVersion != iv_strConfigVersion ||
                               iv_strNewConfigLocation != iv_strConfigLocation;
    addReadResponseTable(c);
    // With no part difference the known parts have merely changed lists, so the roles are swapped
    // instead of moving them back. Example: A and B sit in list 0 with toggle 0, both are listed
    // and move to list 1, and toggle 1 makes list 1 current again with the updated list empty.
    if (!iv_fNewPartsFound && !iv_fObsoletePartsFound) iv_nListToggle = 1 - iv_nListToggle;
  } catch (const ConfigReadError& e) {
    // Must come before anything else uses the lists: parts staged before the failure are still in
    // the updated list. The null context keeps the cancel from reporting a return code of its own.
    cancelConfigUpdate(nullptr);
    c->setRetCode(DV::rcInstructionError, e.iv_retCodeReason, e.iv_strDetails.c_str());
  }
  saveChanges();
}

// Word 1 of a map line is the id, compared without regard to case, and word 3 the member of the
// set; word 2 is not looked at. For id "PROD" the line "prod x SETA" gives member SETA. The first
// matching line decides, even when it turns out to be invalid.
std::string QelConfig::Manager::findConfigSet(const std::string& mapFile, const std::string& id,
                                              const std::string& idAsPassed, const void* location) {
  FileCloser map(openForReading(mapFile, DV::rsnConfigMapCouldNotBeOpened));
  std::string line;
  while (readLine(map.f, line)) {
    const std::string stripped = Files::stripLeading(line);
    if (Files::isComment(stripped)) continue;
    if (Files::upper(Files::word(stripped, 1)) != id) continue;
    const std::string member = Files::word(stripped, 3);
    if (member.empty()) fail(DV::rsnConfigMapIsNotValid, mapFile);
    return Files::fileName(locationOf(location), member);
  }
  if (std::ferror(map.f)) fail(DV::rsnConfigMapReadError, systemError(mapFile, errno));
  fail(DV::rsnConfigIdNotFound, mapFile + ": " + idAsPassed);
}

void QelConfig::Manager::readConfigSet(Context* c, const std::string& setFile, const void* location) {
  FileCloser set(openForReading(setFile, DV::rsnConfigSetCouldNotBeOpened));
  // Cleared so that a set without a level line is noticed in readConfig and doesn't pass with the
  // level of an earlier read. If a version or level line is repeated, the last one counts.
  iv_strNewConfigVersion.clear();
  iv_strNewConfigLevel.clear();
  std::string line;
  while (readLine(set.f, line)) {
    const std::string stripped = Files::stripLeading(line);
    if (Files::isComment(stripped)) continue;
    const Files::SetLine l = Files::parseSetLine(stripped);
    if (l.kind == Files::SetLine::Version) {
      iv_strNewConfigVersion = l.value;
      continue;
    }
    if (l.kind == Files::SetLine::Level) {
      iv_strNewConfigLevel = l.value;
      continue;
    }
    const std::string where = setFile + ": " + stripped;
    if (l.member.empty()) fail(DV::rsnConfigSetMissingPartId, where);
    if (l.type.empty()) fail(DV::rsnConfigSetMissingPartType, where);
    if (!Files::isPartType(l.type)) fail(DV::rsnConfigSetInvalidPartType, where);
    if (l.signature.empty()) fail(DV::rsnConfigSetMissingPartSignature, where);
    iv_fPartLinesFound = true;
    const std::string partFile = Files::fileName(locationOf(location), l.member);
    // The signature is part of the key, so a changed signature makes a different part. If PARTA
    // goes from signature S1 to S2, the S2 key is unknown and gets read as new, while the S1 part
    // stays in the current list and is deleted by the update.
    const std::string key = partFile + "." + l.type + "." + l.signature;
    const std::string detail = l.member + ": " + key;
    Part* known = locateConfigPart(key.c_str());
    if (!known) {
      const Part::Type type = l.type == "STRUCTURE" ? Part::Structure : Part::Schedule;
      // Read before the part is created: if this throws, no half-built part is left in the map or
      // the lists.
      Part::InpMsg* input = readConfigPart(c, type, partFile, key.c_str());
      auto* p = new Part(key.c_str(), type, input);
      // Entered in the map and the updated list at once, so that a failure on a later line lets
      // cancelConfigUpdate find and delete it.
      iv_collOfParts[key] = p;
      link(p, 1 - iv_nListToggle);
      iv_fNewPartsFound = true;
    } else if (known->iv_nList == 1 - iv_nListToggle) {
      c->setRetCode(DV::rcInformation, DV::rsnConfigPartDuplicateSkip, detail.c_str());
    } else {
      c->setRetCode(DV::rcInformation, DV::rsnConfigPartNoUpdateSkip, detail.c_str());
      // An unchanged part is not read again; moving it to the updated list is what saves it from
      // being treated as obsolete.
      link(known, 1 - iv_nListToggle);
    }
  }
  if (std::ferror(set.f)) fail(DV::rsnConfigSetReadError, systemError(setFile, errno));
}

QelConfig::Part::InpMsg* QelConfig::Manager::readConfigPart(Context* c, Part::Type type, const std::string& file,
                                                          const char* szKey) {
  FileCloser f(openForReading(file, DV::rsnConfigPartCouldNotBeOpened));
  unsigned char prefix[12];
  // A file shorter than the prefix is reported as invalid, and only a real input error as a read
  // error with errno.
  if (std::fread(prefix, 1, sizeof prefix, f.f) != sizeof prefix) {
    if (std::feof(f.f)) fail(DV::rsnConfigPartIsNotValid, file);
    fail(DV::rsnConfigPartReadError, systemError(file, errno));
  }
  std::uint32_t total = 0;
  if (Files::checkPartPrefix(prefix, &total) != Files::PrefixOk) fail(DV::rsnConfigPartIsNotValid, file);
  // A length beyond the file is a short read: found before the buffer is allocated.
  struct stat st {};
  if (::fstat(::fileno(f.f), &st) != 0) fail(DV::rsnConfigPartReadError, systemError(file, errno));
  // The length comes from the file itself, so both ends are checked: a prefix claiming 500 bytes
  // in a 300-byte file is refused, as is a total below the 12 bytes already read.
  if (total < sizeof prefix || std::uint64_t(total) > std::uint64_t(st.st_size)) fail(DV::rsnConfigPartIsNotValid, file);
  // The total length counts the prefix, so the vector is read again from the first byte.
  std::rewind(f.f);
  std::vector<char> data(total);
  if (std::fread(data.data(), 1, total, f.f) != total) {
    if (std::feof(f.f)) fail(DV::rsnConfigPartIsNotValid, file);
    fail(DV::rsnConfigPartReadError, systemError(file, errno));
  }
  DV::InpMsg* master = c->getInpMsg();
  QelImmStr::Dictionary* dictionary = type == Part::Structure
                                          ? (QelStructure::current ? QelStructure::current->dictionary() : nullptr)
                                          : (QelSchStructure::psCurrent ? QelGlobDictionary<QelPart::Schedule>::current : nullptr);
  // Without a schedule structure (or a structure) there is nothing to run the part on.
  if (!master || !dictionary) fail(DV::rsnConfigPartIsNotValid, szKey);
  // The input takes over the bytes, and the caller takes over the input: readConfigSet hands it to
  // the new part.
  auto* input = new Part::InpMsg(std::move(data), master->getRequestPart(), dictionary,
                                 type == Part::Structure ? QelStructure::getProcedureFactory() : nullptr);
  input->setMasterInpMsg(master);
  // Recorded before preprocessing, so a part that is then rejected has been recorded too.
  if (QelAdmStructure* admin = QelAdmStructure::current; admin && admin->isRecordingDiagInfo()) {
    admin->recordDiagInfo(type == Part::Structure ? QelAdmStructure::RECORD_CONFIG_PART_STRUC
                                                  : QelAdmStructure::RECORD_CONFIG_PART_SCHED,
                          0, input->bytes(), input->length());
  }
  int accepted = 0;
  if (type == Part::Structure) {
    QelStructure::UpdaterInterpreter interpreter;
    QelStructure::UpdaterInterpreter::Context context(&interpreter);
    accepted = input->preprocess(&context, input->bytes(), input->length(), szKey);
  } else {
    QelSchStructure::ScheduleInterpreter interpreter;
    QelSchStructure::ScheduleInterpreter::Context context(&interpreter);
    accepted = input->preprocess(&context, input->bytes(), input->length(), szKey);
  }
  // No part owns the input yet, so it has to be deleted here before the throw.
  if (!accepted) {
    delete input;
    fail(DV::rsnConfigPartIsNotValid, szKey);
  }
  // The staged input can outlive the request that read it. updateConfig sets the master of the
  // request that applies the part.
  input->setMasterInpMsg(nullptr);
  return input;
}

// Expects the iv_strNew strings and the three difference flags to be set already. Without an input
// there is nowhere to put a response, and the read still stands.
void QelConfig::Manager::addReadResponseTable(Context* c) {
  DV::InpMsg* input = c->getInpMsg();
  if (!input) return;
  static const QelDvTableDescriptorData descriptor(0x80000101, 0x80000101, {0x9011, 0x9021, 0x9030, 0x9040, 0x9050}, {});
  DV::OutMsgTable* t = input->getOutMsg(0)->addTable(descriptor.get(), nullptr, 0);
  t->addRow();
  t->setData(0x9011, nullptr, iv_strNewConfigLevel.c_str());
  t->setData(0x9021, nullptr, iv_strNewConfigLocation.c_str());
  t->setData(0x9030, nullptr, iv_fNewPartsFound ? 1u : 0u);
  t->setData(0x9040, nullptr, iv_fObsoletePartsFound ? 1u : 0u);
  t->setData(0x9050, nullptr, iv_fNonPartsConfigChange ? 1u : 0u);
}

namespace {

// A part that ended worse than the administration context raises it to a warning.
void raise(QelPCode::Interpreter::Context* caller, unsigned partRetCode) {
  // The part's own code is not passed on: a part ending with 8 under a caller at 0 gives the
  // caller a warning. Equal or lower codes change nothing.
  if (partRetCode > caller->getRetCode()) caller->setRetCode(unsigned(DV::rcWarning), 0u);
}

}  // namespace

// Requires QelStructure::current, which readConfigPart demanded when it read the part. Without a
// MAIN procedure the structure's time references and timeouts are brought up to date instead, and
// the evaluation follows in both cases.
void QelConfig::Manager::processStructurePart(Part::InpMsg* input, Context* c, QelPCode::Procedure* main) {
  QelStructure* s = QelStructure::current;
  QelStructure::UpdaterInterpreter interpreter;
  QelStructure::UpdaterInterpreter::Context context(&interpreter);
  context.recordStartTime();
  context.setInpMsg(input);
  if (main) {
    context.runMainProcedure(main);
  } else {
    context.setFootprint(QelLogic::History::TakeoverProcess::cv_szMessage);
    s->adjustLocalTimeRefs();
    s->processTimeouts();
  }
  s->evaluate(&context, 1);
  context.sendAgentProxyOutMsgs();
  raise(c, context.getRetCode());
  // The input outlives this local context: updateConfig still holds it and passes it on.
  context.setInpMsg(nullptr);
}

// Unlike a structure part, a schedule part with a MAIN procedure gets no separate evaluation here;
// the schedule structure is evaluated only when there is no MAIN.
void QelConfig::Manager::processSchedulerPart(Part::InpMsg* input, Context* c, QelPCode::Procedure* main) {
  QelSchStructure::ScheduleInterpreter interpreter;
  QelSchStructure::ScheduleInterpreter::Context context(&interpreter);
  context.recordStartTime();
  context.setInpMsg(input);
  if (main) {
    context.runProcedure(main);
  } else if (QelSchStructure::psCurrent) {
    QelSchStructure::psCurrent->evaluate();
  }
  raise(c, context.getRetCode());
  context.setInpMsg(nullptr);
}

// Applies what the last read staged: new parts run first, obsolete ones are deleted next, and only
// then do the lists and names change over. While MAIN procedures run, the old parts and their
// sources are therefore still there.
void QelConfig::Manager::updateConfig(Context* c) {
  if (!iv_fObsoletePartsFound && updatedList().empty()) {
    if (iv_fNonPartsConfigChange) {
      completeConfigUpdate(false);
      saveChanges();
    } else {
      c->setRetCode(DV::rcInstructionError, DV::rsnNoConfigPartsFoundForUpdate, nullptr);
    }
    return;
  }
  // A copy, so that changes to the list while procedures run can't upset the loop.
  const PartList staged = updatedList();
  for (Part* p : staged) {
    // Parts carried over from the configuration in force have no input and are not run again.
    if (!p->isNew()) continue;
    // getCurrentConfigPart() answers with this part only while it is being processed.
    iv_pCurrentConfigPart = p;
    c->setRetCode(DV::rcInformation, DV::rsnProcessingConfigPart, p->key());
    Part::InpMsg* input = p->getInpMsg();
    input->setMasterInpMsg(c->getInpMsg());
    // Null when the part has no MAIN or it is of another class; the process methods then only
    // evaluate.
    auto* main = dynamic_cast<QelPCode::Procedure*>(input->locateProcedure("MAIN"));
    if (p->getType() == Part::Structure) {
      processStructurePart(input, c, main);
    } else {
      processSchedulerPart(input, c, main);
    }
    iv_pCurrentConfigPart = nullptr;
    // From here the part counts as applied. setInpMsg doesn't delete the old input, so it must be
    // handed over or deleted just below.
    p->setInpMsg(nullptr);
    input->setMasterInpMsg(nullptr);
    // The procedures' code lives in the vector: it stays until the administration work item ends.
    if (DV::InpMsg* owner = c->getInpMsg()) {
      owner->addSlaveInpMsg(input);
    } else {
      delete input;
    }
  }
  // Copied because unlink() takes the parts out of the very list being walked.
  const PartList obsolete = currentList();
  for (Part* p : obsolete) {
    unlink(p);
    // Taken out of the map before its sources go, so evaluations during the cleanup no longer find
    // the part by key. The part itself must live on until its key is reported and its sources are
    // deleted.
    iv_collOfParts.erase(p->key());
    c->setRetCode(DV::rcInformation, DV::rsnDeletingConfigPart, p->key());
    p->cleanupConfigSources(c);
    delete p;
  }
  iv_fObsoletePartsFound = false;
  // The old current list is empty by now and becomes the updated list for the next read; the
  // staged parts become the current ones.
  iv_nListToggle = 1 - iv_nListToggle;
  completeConfigUpdate(false);
  saveChanges();
}

// Returns the manager to the configuration in force. New parts are deleted with their inputs, and
// carried-over parts go back to the current list, where the obsolete ones have stayed all along,
// so the toggle is not flipped.
int QelConfig::Manager::cancelConfigUpdate(Context* c) {
  if (!iv_fObsoletePartsFound && !iv_fNonPartsConfigChange && updatedList().empty()) {
    if (c) c->setRetCode(DV::rcWarning, DV::rsnNoConfigPartsFoundForUpdate, nullptr);
    return 0;
  }
  // Both erase() and link() change the updated list, hence the copy.
  const PartList staged = updatedList();
  for (Part* p : staged) {
    if (p->isNew()) {
      erase(p);
    } else {
      link(p, iv_nListToggle);
    }
  }
  completeConfigUpdate(true);
  saveChanges();
  return 1;
}

// The new names are cleared in both cases, but they become the names in force, and are handed to
// the storage, only when the update was not cancelled.
void QelConfig::Manager::completeConfigUpdate(bool fCancelled) {
  if (!fCancelled) {
    iv_strConfigSet = iv_strNewConfigSet;
    iv_strConfigLevel = iv_strNewConfigLevel;
    iv_strConfigVersion = iv_strNewConfigVersion;
    iv_strConfigLocation = iv_strNewConfigLocation;
    if (QelAdmStructure* admin = QelAdmStructure::current) {
      if (QelPersistent::Storage* storage = admin->getPersistentStorage()) {
        storage->saveConfigInfo(iv_strConfigSet.c_str(), iv_strConfigLevel.c_str(), iv_strConfigVersion.c_str(),
                                iv_strConfigLocation.c_str());
      }
    }
  }
  iv_strNewConfigSet.clear();
  iv_strNewConfigLevel.clear();
  iv_strNewConfigVersion.clear();
  iv_strNewConfigLocation.clear();
  iv_fObsoletePartsFound = false;
  iv_fNonPartsConfigChange = false;
}

void QelConfig::Manager::saveChanges() {
  QelAdmStructure* admin = QelAdmStructure::current;
  QelPersistent::Storage* storage = admin ? admin->getPersistentStorage() : nullptr;
  // Without a storage, or with nothing changed, there is nothing to save; callers may call this on
  // any path.
  if (!storage || !storage->isUpdateRequired()) return;
  storage->completeUpdate(storage->update());
}

void QelConfig::Manager::queryConfigInfo(QelDataVector::OutMsgTable* table) const {
  // The order sets the row kind: 1 is the set, 2 the level, 3 the version.
  const std::string* values[3] = {&iv_strConfigSet, &iv_strConfigLevel, &iv_strConfigVersion};
  for (unsigned kind = 1; kind <= 3; ++kind) {
    table->addRow();
    table->setData(0x11070, nullptr, kind);
    table->setData(0x11081, nullptr, values[kind - 1]->c_str());
  }
  for (const auto& [key, p] : iv_collOfParts) {
    // Staged new parts are left out because they are not in force yet, while obsolete parts still
    // appear until an update deletes them.
    if (!p->isNew()) p->query(table);
  }
}
