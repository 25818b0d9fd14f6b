/*
 * Checks a received data vector and rewrites it in place into procedures ready to run. preprocess
 * leads through the prefix, XOR check and header to prepareProcedure, which sets up the
 * dictionary, lists the tables, and has walkRecords hand each instruction record to its map entry.
 * Those entries work through shared cursor state (current record, its limit, offset, instruction
 * number, dictionary), which preprocessProcedure saves and restores around an embedded global
 * procedure. Errors are thrown as IString and end in preprocess, which records the rejection and
 * resets the message. Branches and labels meet through two collections that live for one
 * procedure.
 */
#include "engine/dv/qel_inp_msg.h"


#include "engine/dv/qel_dv_context.h"
#include "engine/dv/qel_out_msg.h"

namespace {

using DV = QelDataVector;

// Global procedures nest through AddGlobalProcedure records; a crafted vector must not be able
// to exhaust the stack.
constexpr unsigned kMaxGlobalNesting = 16;

// Thrown as IString because that is the type makeProcedure labels and preprocess catches.
[[noreturn]] void throwInvalid(const char* what) {
  throw IString("INVALID DATA VECTOR: ") + what;
}

}  // namespace

// Serves both as a branch waiting for its label and as a label already seen. The usage count
// matters for labels, the chain for waiting branches.
struct QelDataVector::InpMsg::BranchDescriptor
    : QelThrdClassPool<QelPart::Request, BranchDescriptor, 32>::Element {
  const char* iv_szLabelId;
  void* iv_pIP;
  unsigned iv_uOffset;
  unsigned iv_uInstruction;
  unsigned iv_uUsage = 0;
  // Further pending branches to the same label.
  BranchDescriptor* iv_pNextChained = nullptr;
};

const char* const& QelDataVector::InpMsg::BranchKeyOps::getKey(BranchDescriptor* const& d) {
  return d->iv_szLabelId;
}

// Orders by the address of the label text, not by its characters. A branch finds its label when
// both carry the same text pointer, as two references to one dictionary entry do.
int QelDataVector::InpMsg::BranchKeyOps::compare(const char* const& key,
                                                 BranchDescriptor* const& d) {
  return key < d->iv_szLabelId ? -1 : (key > d->iv_szLabelId ? 1 : 0);
}

QelDataVector::InpMsg::InpMsg(QelPart::Request* requestPart,
                              QelImmStr::Dictionary* structureDictionary,
                              Procedure::Factory* globalProcedureFactory)
    : iv_pRequestPart(requestPart),
      iv_pGlobalProcedureFactory(globalProcedureFactory),
      iv_pStructureDictionary(structureDictionary) {}

// Slaves added to this message are owned by it. The runtime dictionaries go last because the
// dictionary slots of local procedures point into them.
QelDataVector::InpMsg::~InpMsg() {
  while (InpMsg* slave = iv_collOfSlaveInpMsgs.getFirstElement()) {
    iv_collOfSlaveInpMsgs.remove(slave);
    delete slave;
  }
  deleteProcedures();
  cleanupBranchDescriptors(nullptr);
  delete iv_pOutMsg;
  releaseRuntimeDictionaries();
}

// Returns 1 when the vector was accepted, also when data is null and there is nothing to prepare,
// and 0 when it was rejected. The data is modified in place, so the same buffer cannot be passed
// in a second time.
int QelDataVector::InpMsg::preprocess(QelDvContext* context, void* data, unsigned length,
                                      const char* workItemId) {
  context->recordStartTime();
  iv_pContext = context;
  iv_pWorkItemData = data;
  iv_uWorkItemDataLength = length;
  IString savedMasterId;
  // setRetCode takes the id from the master, so the master carries this message's id during the
  // pass and gets its own back at the end.
  if (iv_pMasterInpMsg) {
    savedMasterId = iv_pMasterInpMsg->iv_strWorkItemId;
    iv_pMasterInpMsg->iv_strWorkItemId = workItemId;
  } else {
    context->setInpMsg(this);
    iv_strWorkItemId = workItemId;
  }
  int accepted = 1;
  if (data) {
    try {
      preprocessData();
    } catch (const IString& message) {
      // Must precede reset, which clears the context and the work item id that the recorded
      // message needs.
      setRetCode(rcWorkItemError, cuRejectedInputReason, message);
      reset();
      accepted = 0;
    }
  }
  // The id is set again here for a slave because a rejection has erased it through reset.
  if (iv_pMasterInpMsg) {
    iv_pMasterInpMsg->iv_strWorkItemId = savedMasterId;
    iv_strWorkItemId = workItemId;
  }
  return accepted;
}

void QelDataVector::InpMsg::preprocessData() {
  char* data = static_cast<char*>(iv_pWorkItemData);
  if (iv_uWorkItemDataLength < cuPrefixLength) throw IString("INVALID WORKITEM DATA LENGTH");
  // Words are read in place; a buffer off a word boundary cannot be.
  if (reinterpret_cast<std::uintptr_t>(data) % 4 != 0) throwInvalid("DATA NOT WORD ALIGNED");
  unsigned* words = reinterpret_cast<unsigned*>(data);
  if (words[0] == cuEncodingIdReversed) {
    iv_fTranslateWords = true;
  } else if (words[0] != cuEncodingId) {
    throw IString("INVALID ENCODING SCHEME ID");
  }
  // Prefix words are swapped into locals only; the buffer has to stay as received until the XOR
  // check is done.
  const unsigned charEncoding = iv_fTranslateWords ? reversed(words[1]) : words[1];
  if (charEncoding == cuCharEncodingEbcdic) {
    iv_fTranslateChars = true;
  } else if (charEncoding != cuCharEncodingNative) {
    throw IString("INVALID CHAR ENCODING ID");
  }
  const unsigned total = iv_fTranslateWords ? reversed(words[2]) : words[2];
  // Prepared strings hold signed 32-bit distances, so no vector may reach 2 GB.
  if (iv_uWorkItemDataLength < cuMinVectorLength || iv_uWorkItemDataLength < total ||
      total >= 0x80000000u) {
    throw IString("INVALID DATA VECTOR LENGTH");
  }
  // Byte order does not matter here: swapping the bytes of every word swaps the bytes of the XOR,
  // and 0 stays 0. Swapping only some of the words beforehand would break the check.
  if (xorWords(words, total / 4) != 0) throw IString("CRC MISMATCH");
  // The vector ends at its own stated length; bytes of the buffer behind that are not looked at.
  iv_pDataEnd = data + total;
  checkHeader();
  Header* header = reinterpret_cast<Header*>(data + cuPrefixLength);
  char* start = data + cuPrefixLength + header->uLength + header->uSignatureLength;
  if ((start - data) % 4 != 0) throwInvalid("SUB-VECTORS NOT WORD ALIGNED");
  prepareProcedure(start, iv_pDataEnd, false);
}

void QelDataVector::InpMsg::checkHeader() {
  char* data = static_cast<char*>(iv_pWorkItemData);
  unsigned* words = reinterpret_cast<unsigned*>(data);
  if (iv_fTranslateWords) {
    translate(words[2]);
    translate(words[3]);
  }
  const unsigned total = words[2];
  // The defined header fields must lie inside the vector before any of them is read.
  if (total < cuPrefixLength + cuHeaderLength) throw IString("INVALID DATA VECTOR HEADER");
  Header* header = reinterpret_cast<Header*>(data + cuPrefixLength);
  translate(header, iv_fTranslateWords, 0, 0);
  // Summed in 64 bits because the lengths come from the input: 0xFFFFFFFC + 8 would wrap to 4 in
  // 32 bits and pass.
  if (std::uint64_t(total) <
      std::uint64_t(cuPrefixLength) + header->uLength + header->uSignatureLength) {
    throw IString("INVALID HEADER LENGTH");
  }
  // The sub-vectors behind header and signature are runs of words: they must start on a word.
  if (header->uLength % 4 != 0 || header->uSignatureLength % 4 != 0) {
    throw IString("INVALID HEADER LENGTH");
  }
  // Has to happen before the eye catcher and language are compared with native text.
  if (iv_fTranslateChars) translate(header, 0, 1, cuCharEncodingEbcdic);
  if (header->uLength < cuHeaderLength) throw IString("INVALID DATA VECTOR HEADER");
  if (std::memcmp(header->chEyeCatcher, "QELDVECT", 8) != 0) throw IString("INVALID EYECATCHER");
  if (std::memcmp(header->chResponseLanguage, "####", 4) == 0) {
    iv_nLanguage = langNONE;
  } else if (std::memcmp(header->chResponseLanguage, "ENUS", 4) == 0) {
    iv_nLanguage = langENUS;
  } else {
    throw IString("UNKNOWN LANGUAGE");
  }
  // Set last, so the member does not point to a header that failed a check.
  iv_pHeader = header;
}

// Returns the first sub-vector with this id, or null. Frames are swapped in place, so
// translateFrames may be true for just one walk over a given range; a second such walk would swap
// them back. prepareProcedure therefore passes it for the dictionary search and false for the
// instructions.
char* QelDataVector::InpMsg::findSubVector(char* start, char* end, unsigned id,
                                           bool translateFrames) {
  char* found = nullptr;
  for (char* p = start; p < end;) {
    // checkFrame makes the same test, but the two frame words are swapped before it is called.
    if (end - p < 8) throwInvalid("SUB-VECTOR FRAME");
    Frame* frame = reinterpret_cast<Frame*>(p);
    if (translateFrames) {
      translate(frame->uLength);
      translate(frame->uVectorId);
    }
    checkFrame(p, end);
    // Every frame is checked, even after a match: the table listing walks them all.
    if (!found && frame->uVectorId == id) found = p;
    p += frame->uLength;
  }
  return found;
}

void QelDataVector::InpMsg::checkFrame(char* p, char* end) {
  if (end - p < 8) throwInvalid("SUB-VECTOR FRAME");
  const unsigned length = reinterpret_cast<Frame*>(p)->uLength;
  // The minimum of 8 makes the walk advance, the multiple of 4 keeps the next frame on a word, and
  // the last test keeps it inside the range.
  if (length < 8 || length % 4 != 0 || length > std::size_t(end - p)) {
    throwInvalid("SUB-VECTOR LENGTH");
  }
}

// Layout: 8 bytes of frame, the entry count, 8 bytes per entry, then the text area. With 3 entries
// the texts start at 12 + 24 = 36.
void QelDataVector::InpMsg::prepareDictionary(char* subVector, bool global) {
  const unsigned length = reinterpret_cast<Frame*>(subVector)->uLength;
  if (length < 12) throwInvalid("DICTIONARY LENGTH");
  Dictionary* dictionary = reinterpret_cast<Dictionary*>(subVector + 8);
  if (iv_fTranslateWords) translate(dictionary->uNumOfEntries);
  const unsigned count = dictionary->uNumOfEntries;
  // Entry 0, the null string, must exist: string words of 0 resolve to it.
  if (count == 0 || 12 + 8 * std::uint64_t(count) > length) throwInvalid("DICTIONARY ENTRIES");
  if (iv_fTranslateWords) translate(reinterpret_cast<unsigned*>(dictionary->slot(0)), 2 * count);
  char* textArea = subVector + 12 + 8 * std::size_t(count);
  const std::size_t textLength = length - 12 - 8 * std::size_t(count);
  if (iv_fTranslateChars) translate(textArea, unsigned(textLength), cuCharEncodingEbcdic);
  // A text ends inside the area exactly when it starts at or before the area's last zero byte.
  const void* lastNul = textLength ? memrchr(textArea, 0, textLength) : nullptr;
  // For the five bytes A, B, zero, C, D this is 3: offset 1 is accepted as "B", offset 3 is
  // refused because "CD" has no end. Without a zero byte it is 0 and every offset is refused.
  const std::size_t textsEnd = lastNul ? std::size_t(static_cast<const char*>(lastNul) - textArea) + 1 : 0;
  // All offsets are checked before the first handle is acquired, so a bad one leaves nothing to
  // release.
  for (unsigned i = 1; i < count; ++i) {
    if (dictionary->getSourceEntry(i).uTextOffset >= textsEnd) throwInvalid("DICTIONARY TEXT");
  }
  // The parentheses zero the array, which gives entry 0 its null text and null handle.
  auto* runtime = new Dictionary::RuntimeEntry[count]();
  iv_runtimeDictionaries.push_back(runtime);
  for (unsigned i = 1; i < count; ++i) {
    const char* text = textArea + dictionary->getSourceEntry(i).uTextOffset;
    if (global) {
      QelImmStr::Handle* h = iv_pStructureDictionary->acquireHandle(text);
      // A global procedure outlives the data, so its text pointers come from the handle and not
      // from the vector's text area.
      runtime[i] = {QelImmStr::getText(h).c_str(), h};
    } else {
      runtime[i] = {text, nullptr};
    }
  }
  for (unsigned i = 0; i < count; ++i) dictionary->setRuntimeEntry(i, &runtime[i]);
  iv_pDictionary = dictionary;
}

// The dictionary comes first because the strings in tables and code are resolved through it. A
// global procedure needs a factory and gets its own copy of the code; a local one is rewritten
// inside the work item data.
void QelDataVector::InpMsg::prepareProcedure(char* start, char* end, bool global) {
  if (global && !iv_pGlobalProcedureFactory) throw IString("UNEXPECTED GLOBAL PROCEDURE");
  char* dictionary = findSubVector(start, end, svDictionary, iv_fTranslateWords);
  if (!dictionary) throw IString("DICTIONARY IS MISSING");
  prepareDictionary(dictionary, global);
  Dictionary::RuntimeEntry* globalEntries = global ? iv_runtimeDictionaries.back() : nullptr;
  char* block = nullptr;
  try {
    listTables(start, end);
    Code* code = reinterpret_cast<Code*>(findSubVector(start, end, svInstructions, false));
    if (!code) throw IString("INSTRUCTIONS ARE MISSING");
    if (code->uLength < 12) throwInvalid("INSTRUCTIONS LENGTH");
    if (global) {
      // The procedure outlives the data: code and dictionary move into one block of its own.
      Code* copy;
      Dictionary* copiedDictionary;
      const unsigned count = iv_pDictionary->uNumOfEntries;
      block = allocGlobalBlock(code->uLength, count, &copy, &copiedDictionary);
      std::memcpy(copy, code, code->uLength);
      // Each handle moves to the block and its old entry is zeroed, so it has one owner and is
      // released once.
      for (unsigned i = 0; i < count; ++i) {
        *copiedDictionary->getRuntimeEntry(i) = globalEntries[i];
        globalEntries[i] = {};
      }
      iv_pDictionary = copiedDictionary;
      code = copy;
    }
    // Only the procedure id is left to swap at this point: the frame was done by the dictionary
    // search, and walkRecords does the records.
    if (iv_fTranslateWords) translate(*reinterpret_cast<unsigned*>(&code->dvsProcedureId));
    if (!global) {
      iv_pStringMapBase = reinterpret_cast<char*>(code);
      iv_uStringMapBytes = code->uLength;
      // One element per word of the local code. A global procedure leaves the map alone, so the
      // enclosing local one still finds its own afterwards.
      iv_stringMap.assign(code->uLength / 4, 0);
    }
    iv_pLimit = reinterpret_cast<char*>(code) + code->uLength;
    preprocessString("PROCEDURE ID", code->dvsProcedureId, -1, stmNormal);
    makeProcedure(code, global);
  } catch (...) {
    // Handles are released from wherever they are: from the block once it exists, otherwise from
    // the runtime entries. A local procedure acquired none, and its entries stay in
    // iv_runtimeDictionaries until reset or destruction.
    if (global) {
      if (block) cleanupGlobalDictionary(iv_pDictionary);
      for (unsigned i = 0; i < iv_pDictionary->uNumOfEntries && !block; ++i) {
        QelImmStr::releaseHandle(globalEntries[i].hText);
        globalEntries[i] = {};
      }
      freeGlobalBlock(block);
    }
    throw;
  }
}

void QelDataVector::InpMsg::makeProcedure(Code* code, bool global) {
  // Compared again after the walk: a procedure that caused new problems, even just warnings, is
  // handed to the output message for a dump.
  const unsigned problemsBefore = iv_pContext ? iv_pContext->getNumberOfReportedProblems() : 0;
  const char* savedProcedureId = iv_szProcedureId;
  iv_szProcedureId = code->dvsProcedureId.getText();
  try {
    walkRecords(code);
  } catch (const IString& message) {
    // Built while iv_szProcedureId still names this procedure. An error in an embedded procedure
    // is labelled again at each enclosing level, so the text reads from the outermost record to
    // the innermost.
    IString labelled = IString(iv_szProcedureId) + "." + IString(iv_uInstruction) + "( 0x" +
                       DV::hex8(iv_uRecordCode) + " ): " + message;
    iv_szProcedureId = savedProcedureId;
    throw labelled;
  }
  // With the walk finished no more labels can turn up, so a branch still waiting has no target.
  if (cleanupBranchDescriptors(iv_szProcedureId)) {
    iv_szProcedureId = savedProcedureId;
    throw IString("FAILURE DUE TO UNRESOLVED BRANCH TARGET(S)");
  }
  Procedure::Factory* factory = global ? iv_pGlobalProcedureFactory : cv_pLocalProcedureFactory;
  // Without a factory the code has been checked but no procedure is added. Only a global procedure
  // is given its dictionary.
  Procedure* procedure =
      factory ? factory->newProcedure(this, code, global ? iv_pDictionary : nullptr) : nullptr;
  if (procedure) addProcedure(procedure);
  if (procedure && iv_pContext && iv_pContext->getNumberOfReportedProblems() != problemsBefore) {
    InpMsg* input = iv_pContext->getInpMsg() ? iv_pContext->getInpMsg() : this;
    input->getOutMsg()->addProcedureForDump(procedure);
  }
  iv_szProcedureId = savedProcedureId;
}

// Records start at offset 12, behind the frame and the procedure id. Offsets count from the start
// of the code and instructions from 1: records of 16 and 24 bytes get offsets 12 and 28 and
// numbers 1 and 2, and the code ends at 52.
void QelDataVector::InpMsg::walkRecords(Code* code) {
  char* ip = reinterpret_cast<char*>(code) + 12;
  char* end = reinterpret_cast<char*>(code) + code->uLength;
  iv_uInstruction = 0;
  iv_uOffset = 12;
  iv_pIP = ip;
  while (ip < end) {
    unsigned* record = reinterpret_cast<unsigned*>(ip);
    iv_pIP = ip;
    iv_pRecordEnd = iv_pLimit = end;
    // Keeps an error in this record's frame from being reported with the previous record's code.
    iv_uRecordCode = 0;
    if (end - ip < 8) {
      ++iv_uInstruction;
      throwInvalid("RECORD LENGTH");
    }
    // Just the two frame words, since the length that bounds the rest is unchecked until below.
    if (iv_fTranslateWords) translate(record, 2);
    ++iv_uInstruction;
    iv_uRecordCode = record[1];
    const unsigned length = record[0];
    if (length < 8 || length % 4 != 0 || length > std::size_t(end - ip)) {
      throwInvalid("RECORD LENGTH");
    }
    // From here the limit is this record, so its preprocessing is held to the record's own bytes.
    iv_pRecordEnd = iv_pLimit = ip + length;
    const PreprocessorMap::Entry* entry =
        cv_pPreprocessorMap ? cv_pPreprocessorMap->locate(record[1]) : nullptr;
    if (!entry) throw IString("INVALID INSTRUCTION CODE");
    // A record of 8 bytes has no further words, and the count is 0. Records whose entry declines
    // are left unswapped for their own preprocess.
    if (iv_fTranslateWords && entry->canTranslateAllWords()) translate(record + 2, length / 4 - 2);
    entry->preprocess(this);
    iv_uOffset += length;
    ip += length;
  }
}

// Prepares a global procedure embedded in the current record. The walk of the outer procedure
// continues after it, so the cursor state must be back in place whether this succeeds or throws.
void QelDataVector::InpMsg::preprocessProcedure(char* start, char* end) {
  // While a record is being walked, the range must lie inside it and on its word boundaries.
  if (iv_pIP && (start < static_cast<char*>(iv_pIP) || end > iv_pRecordEnd || start > end ||
                 (end - start) % 4 != 0 || (start - static_cast<char*>(iv_pIP)) % 4 != 0)) {
    throwInvalid("EMBEDDED SUB-VECTORS");
  }
  // The count is raised only after this test, so 16 levels are accepted and the 17th is refused.
  if (iv_uGlobalNesting >= kMaxGlobalNesting) throwInvalid("GLOBAL PROCEDURES NESTED TOO DEEPLY");
  void* savedIP = iv_pIP;
  const unsigned savedInstruction = iv_uInstruction, savedOffset = iv_uOffset;
  const unsigned savedRecordCode = iv_uRecordCode;
  Dictionary* savedDictionary = iv_pDictionary;
  char* savedRecordEnd = iv_pRecordEnd;
  char* savedLimit = iv_pLimit;
  CollOfBranchDescriptors* savedBranches = iv_pCollOfBranchDescriptors;
  CollOfBranchDescriptors* savedLabels = iv_pCollOfBranchLabelDescriptors;
  const char* savedProcedureId = iv_szProcedureId;
  // Each procedure has its own label scope; an inner branch cannot reach an outer label.
  iv_pCollOfBranchDescriptors = iv_pCollOfBranchLabelDescriptors = nullptr;
  auto restore = [&] {
    iv_pIP = savedIP;
    iv_uInstruction = savedInstruction;
    iv_uOffset = savedOffset;
    iv_uRecordCode = savedRecordCode;
    iv_pDictionary = savedDictionary;
    iv_pRecordEnd = savedRecordEnd;
    iv_pLimit = savedLimit;
    iv_pCollOfBranchDescriptors = savedBranches;
    iv_pCollOfBranchLabelDescriptors = savedLabels;
    iv_szProcedureId = savedProcedureId;
    --iv_uGlobalNesting;
  };
  ++iv_uGlobalNesting;
  try {
    prepareProcedure(start, end, true);
  } catch (...) {
    // Must come before restore, which overwrites the pointers to the inner collections and would
    // leak them. The null id keeps it from reporting anything.
    cleanupBranchDescriptors(nullptr);
    restore();
    throw;
  }
  restore();
}

// Procedures are keyed by handle, so a text that has no handle in the request part cannot name
// one. A null id gives null.
QelDataVector::InpMsg::Procedure* QelDataVector::InpMsg::locateProcedure(const char* id) {
  QelImmStr::Handle* h = id ? iv_pRequestPart->locateHandle(id) : nullptr;
  if (!h) return nullptr;
  CollOfProcedures::Cursor cursor(iv_collOfProcedures);
  return iv_collOfProcedures.locateElementWithKey(h, cursor) ? cursor.element() : nullptr;
}

// A procedure with the same id is replaced and deleted, so pointers to the earlier one are invalid
// after this call.
void QelDataVector::InpMsg::addProcedure(Procedure* procedure) {
  CollOfProcedures::Cursor cursor(iv_collOfProcedures);
  if (iv_collOfProcedures.locateElementWithKey(procedure->getId().getHandle(), cursor)) {
    Procedure* old = cursor.element();
    iv_collOfProcedures.removeAt(cursor, 0);
    old->getProcedureFactory()->deleteProcedure(old);
  }
  iv_collOfProcedures.add(procedure);
}

// Takes the procedure out without deleting it. The identity test keeps a different procedure that
// has since taken the same id.
void QelDataVector::InpMsg::removeProcedure(Procedure* procedure) {
  CollOfProcedures::Cursor cursor(iv_collOfProcedures);
  if (iv_collOfProcedures.locateElementWithKey(procedure->getId().getHandle(), cursor) &&
      cursor.element() == procedure) {
    iv_collOfProcedures.removeAt(cursor, 0);
  }
}

void QelDataVector::InpMsg::deleteProcedures() {
  CollOfProcedures::Cursor cursor(iv_collOfProcedures);
  while (cursor.setToFirst()) {
    Procedure* p = cursor.element();
    iv_collOfProcedures.removeAt(cursor, 0);
    p->getProcedureFactory()->deleteProcedure(p);
  }
}

// A slave writes into its master's output message. With fLookOnly set nothing is created and the
// result may be null.
QelDataVector::OutMsg* QelDataVector::InpMsg::getOutMsg(int fLookOnly) {
  if (iv_pMasterInpMsg) return iv_pMasterInpMsg->getOutMsg(fLookOnly);
  if (!iv_pOutMsg && !fLookOnly) {
    iv_pOutMsg = new OutMsg(this, iv_pRequestPart, iv_pStructureDictionary, iv_pHeader,
                            iv_fTranslateWords, iv_fTranslateChars);
  }
  return iv_pOutMsg;
}

void QelDataVector::InpMsg::addSlaveInpMsg(InpMsg* slave) {
  // Once added, the slave is deleted by this object's destructor.
  if (!iv_collOfSlaveInpMsgs.contains(slave)) iv_collOfSlaveInpMsgs.add(slave);
}

// For work item W1 the text "CRC MISMATCH" is recorded as "W1: CRC MISMATCH". The row is written
// here because the two-argument setRetCode of the context only raises code and reason; it adds no
// row and does not touch the problem count.
void QelDataVector::InpMsg::setRetCode(unsigned retCode, unsigned reason, const char* text) {
  const IString& id = iv_pMasterInpMsg ? iv_pMasterInpMsg->iv_strWorkItemId : iv_strWorkItemId;
  IString message = id.empty() ? IString(text) : id + ": " + text;
  IString line("ZOLME-DVECT-SETRETCODE: ");
  line += IString(retCode) + ":" + IString(reason) + " -- " + message;
  InpMsg* input = this;
  if (iv_pContext) {
    iv_pContext->trace(line);
    iv_pContext->setRetCode(retCode, reason);
    if (iv_pContext->getInpMsg()) input = iv_pContext->getInpMsg();
  }
  OutMsg::Table* table = input->getOutMsg()->locateOrAddRetCodeTable();
  table->addRow();
  table->setData(0xB010, nullptr, retCode);
  table->setData(0xB020, nullptr, reason);
  table->setData(0xB071, nullptr, message.c_str());
}

// The output message and the slaves are kept, so the row that preprocess wrote about a rejection
// survives.
void QelDataVector::InpMsg::reset() {
  iv_strWorkItemId.erase();
  iv_pWorkItemData = nullptr;
  iv_uWorkItemDataLength = 0;
  iv_pHeader = nullptr;
  iv_pContext = nullptr;
  iv_nLanguage = langNONE;
  iv_fTranslateWords = iv_fTranslateChars = false;
  deleteProcedures();
  cleanupBranchDescriptors(nullptr);
  releaseRuntimeDictionaries();
  iv_pDictionary = nullptr;
  iv_pIP = nullptr;
  iv_pRecordEnd = iv_pLimit = iv_pDataEnd = nullptr;
  iv_uInstruction = iv_uOffset = 0;
  iv_szProcedureId = nullptr;
  iv_pStringMapBase = nullptr;
  iv_uStringMapBytes = 0;
  iv_stringMap.clear();
}

// Frees the arrays only. Handles of global dictionaries have already moved to the procedure's
// block or been released by prepareProcedure.
void QelDataVector::InpMsg::releaseRuntimeDictionaries() {
  for (Dictionary::RuntimeEntry* entries : iv_runtimeDictionaries) delete[] entries;
  iv_runtimeDictionaries.clear();
}

void QelDataVector::InpMsg::preprocessBranch(const char* label) {
  requireRecordBytes(24);  // the two target words are written at +16 and +20
  auto* branch = new BranchDescriptor;
  branch->iv_szLabelId = label;
  branch->iv_pIP = iv_pIP;
  branch->iv_uOffset = iv_uOffset;
  branch->iv_uInstruction = iv_uInstruction;
  // Backward branch: the label has been passed, so the target is filled in at once.
  if (iv_pCollOfBranchLabelDescriptors) {
    CollOfBranchDescriptors::Cursor cursor(*iv_pCollOfBranchLabelDescriptors);
    if (iv_pCollOfBranchLabelDescriptors->locateElementWithKey(label, cursor)) {
      resolveBranch(branch, cursor.element());
      delete branch;
      return;
    }
  }
  // Forward branch: it waits under its label, chained behind earlier branches to the same one,
  // until preprocessBranchLabel meets the label.
  if (!iv_pCollOfBranchDescriptors) iv_pCollOfBranchDescriptors = new CollOfBranchDescriptors;
  CollOfBranchDescriptors::Cursor cursor(*iv_pCollOfBranchDescriptors);
  if (iv_pCollOfBranchDescriptors->locateElementWithKey(label, cursor)) {
    BranchDescriptor* last = cursor.element();
    while (last->iv_pNextChained) last = last->iv_pNextChained;
    last->iv_pNextChained = branch;
  } else {
    iv_pCollOfBranchDescriptors->addAt(branch, cursor, 0);
  }
}

void QelDataVector::InpMsg::preprocessBranchLabel(const char* label) {
  if (!iv_pCollOfBranchLabelDescriptors) {
    iv_pCollOfBranchLabelDescriptors = new CollOfBranchDescriptors;
  }
  CollOfBranchDescriptors::Cursor cursor(*iv_pCollOfBranchLabelDescriptors);
  if (iv_pCollOfBranchLabelDescriptors->locateElementWithKey(label, cursor)) {
    throw IString("DUPLICATE BRANCH LABEL: ") + label;
  }
  auto* descriptor = new BranchDescriptor;
  descriptor->iv_szLabelId = label;
  descriptor->iv_pIP = iv_pIP;
  descriptor->iv_uOffset = iv_uOffset;
  descriptor->iv_uInstruction = iv_uInstruction;
  // The descriptor stays for later backward branches and for the check for unused labels at the
  // end.
  iv_pCollOfBranchLabelDescriptors->addAt(descriptor, cursor, 0);
  if (!iv_pCollOfBranchDescriptors) return;
  CollOfBranchDescriptors::Cursor pending(*iv_pCollOfBranchDescriptors);
  if (iv_pCollOfBranchDescriptors->locateElementWithKey(label, pending)) {
    BranchDescriptor* branch = pending.element();
    // Removed before it is freed, because the collection reads its key out of the descriptor.
    iv_pCollOfBranchDescriptors->removeAt(pending, 0);
    resolveBranch(branch, descriptor);
    freeBranch(branch);
  }
}

// Words 4 and 5 are the bytes at +16 and +20 that preprocessBranch made sure of. For a label at
// offset 28, instruction 2, every chained branch gets 28 and 2. In a global procedure the record
// lies in the copied block, so the target goes into the code that is kept.
void QelDataVector::InpMsg::resolveBranch(BranchDescriptor* branch, BranchDescriptor* label) {
  for (BranchDescriptor* b = branch; b; b = b->iv_pNextChained) {
    unsigned* record = static_cast<unsigned*>(b->iv_pIP);
    record[4] = label->iv_uOffset;
    record[5] = label->iv_uInstruction;
    ++label->iv_uUsage;
  }
}

void QelDataVector::InpMsg::freeBranch(BranchDescriptor* d) {
  while (d) {
    BranchDescriptor* next = d->iv_pNextChained;
    delete d;
    d = next;
  }
}

// Ends the label scope: frees both collections and returns true if a branch was still waiting.
// With a null id nothing is reported, which suits teardown and error paths.
bool QelDataVector::InpMsg::cleanupBranchDescriptors(const char* procedureId) {
  bool unresolved = false;
  if (iv_pCollOfBranchLabelDescriptors) {
    CollOfBranchDescriptors::Cursor cursor(*iv_pCollOfBranchLabelDescriptors);
    while (cursor.setToFirst()) {
      BranchDescriptor* label = cursor.element();
      iv_pCollOfBranchLabelDescriptors->removeAt(cursor, 0);
      if (procedureId && label->iv_uUsage == 0) {
        warnAt(rcWarning, rsnUnreferencedBranchLabel, label->iv_szLabelId, procedureId,
               label->iv_uInstruction, label->iv_pIP);
      }
      delete label;
    }
    delete iv_pCollOfBranchLabelDescriptors;
    iv_pCollOfBranchLabelDescriptors = nullptr;
  }
  if (iv_pCollOfBranchDescriptors) {
    CollOfBranchDescriptors::Cursor cursor(*iv_pCollOfBranchDescriptors);
    while (cursor.setToFirst()) {
      BranchDescriptor* branch = cursor.element();
      iv_pCollOfBranchDescriptors->removeAt(cursor, 0);
      unresolved = true;
      // Every branch of the chain gets its own report, as each is a different instruction.
      for (BranchDescriptor* b = branch; b && procedureId; b = b->iv_pNextChained) {
        warnAt(rcInstructionError, rsnBranchLabelNotFound, b->iv_szLabelId, procedureId,
               b->iv_uInstruction, b->iv_pIP);
      }
      freeBranch(branch);
    }
    delete iv_pCollOfBranchDescriptors;
    iv_pCollOfBranchDescriptors = nullptr;
  }
  return unresolved;
}

void QelDataVector::InpMsg::warnAt(RetCode rc, RetCodeReason reason, const char* text,
                                   const char* procedureId, unsigned instruction, void* ip) {
  if (iv_pContext) {
    iv_pContext->setRetCode(rc, reason, text, nullptr, procedureId, 0, instruction, ip);
  }
}
