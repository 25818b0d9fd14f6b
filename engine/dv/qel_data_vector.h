// QelDataVector: the engine's one binary container (logic decks, work items, configuration parts,
// answers, agent-proxy messages, event notifications, the work-item history). This header holds
// the wire layout (prefix, header, frames, dictionary, strings, instruction code sub-vector,
// table descriptors, instruction parameter forms), the byte-order and character conversions,
// and the engine's vocabulary of problems: return codes 0/2/4/8/12 and the 104 reasons with their
// wire codes and texts. The reader and writer are QelDataVector::InpMsg / OutMsg.
//
// Every field on the wire is a 32-bit word; structures here are exact images of the wire and are
// only ever overlaid on buffers whose bounds were checked first. A prepared String word holds
// the byte distance from itself to an 8-byte dictionary slot, and that slot holds the address of
// a RuntimeEntry kept beside the data (64-bit pointers do not fit the 8-byte slot twice).
// Threads: constants and pure functions; the engine-lock thread for everything that touches data.
#pragma once

#include <regex.h>

#include <cstdint>
#include <cstring>

#include "engine/base/qel_imm_str.h"

class QelDataVector {
 public:
  class InpMsg;
  class OutMsg;
  class OutMsgTable;  // QelDataVector::OutMsg::Table
  class Dictionary;
  class String;

  // Prefix words.
  static constexpr unsigned cuEncodingId = 0x12345678;
  static constexpr unsigned cuEncodingIdReversed = 0x78563412;
  static constexpr unsigned cuCharEncodingNative = 0x2100;
  static constexpr unsigned cuCharEncodingEbcdic = 0x1100;
  static constexpr unsigned cuPrefixLength = 16;
  static constexpr unsigned cuHeaderLength = 72;
  static constexpr unsigned cuMinVectorLength = 64;
  // Reason of a rejected input; outside the reason table.
  static constexpr unsigned cuRejectedInputReason = 0x8000;

  enum MajorVector : unsigned {
    mvInconsistentWorkItem = 0x10001,
    mvConsistentWorkItem = 0x20001,
    mvNotificationWorkItem = 0x30001,
    mvProcessRequestWorkItem = 0x40001,
    mvAdministrationWorkItem = 0x50001,
    mvScheduleWorkItem = 0x60001,
    mvManagerResponse = 0x70001,
    mvManagerRequest = 0x80001,
    mvEventNotification = 0x90001
  };

  enum SubVector : unsigned {
    svInstructions = 0x10001,
    svDictionary = 0x20001,
    svTable = 0x30001,
    svResponse = 0x40001,
    svEventTable = 0x50001
  };

  enum Language { langNONE = 0, langENUS = 1 };

  enum RetCode : unsigned {
    rcOK = 0,
    rcInformation = 2,
    rcWarning = 4,
    rcInstructionError = 8,
    rcWorkItemError = 12
  };

  enum RetCodeReason : unsigned {
    rsnNoResourcesSelected, rsnNoMatches, rsnBrokenRelationships, rsnNoAgentsSelected,
    rsnRoleNotFound, rsnAgentNotFound, rsnNotAnAgent, rsnMultipleAgentsFound, rsnTableOverride,
    rsnTableNotFound, rsnUnknownTableScope, rsnProcedureNotFound, rsnInternalAgentSelected,
    rsnRequestSourceNotFound, rsnRequestNotFound, rsnOrderIsNotSupported,
    rsnRelationshipCouldNotBeAdded, rsnRelationshipNotFound, rsnTriggerNotFound,
    rsnTriggerLinkNotFound, rsnAgentLinkNotFound, rsnNonGroupAgentSelected,
    rsnGroupMemberNotFound, rsnNotAGroupMember, rsnGroupPolicyCouldNotBeSet,
    rsnGroupMemberPolicyCouldNotBeSet, rsnConfigurationUpdateModeIsNotSet,
    rsnProcedureCouldNotBeAdded, rsnOrderNotFound, rsnPropagationNotFound,
    rsnRequiredTriggerNotFound, rsnResourceCouldNotBeCreated, rsnGroupCouldNotBeCreated,
    rsnAgentCouldNotBeCreated, rsnCorrelationNotFound, rsnUnknownGroupType,
    rsnSupportingResourceNotFound, rsnConfigurationUpdateModeIsStillSet,
    rsnConfigurationSourceNotFound, rsnConditionCouldNotBeAdded, rsnConditionNotFound,
    rsnUnsupportedInstruction, rsnUnknownInstruction, rsnNoHistoriesFound, rsnInvalidTableScope,
    rsnVariableHistoryNotFound, rsnTRUPerror, rsnResourceNotInList, rsnScheduleCouldNotBeCreated,
    rsnGroupMemberCouldNotBeAdded, rsnInvalidConfigLocation, rsnConfigMapCouldNotBeOpened,
    rsnConfigMapReadError, rsnConfigMapIsNotValid, rsnConfigIdNotFound,
    rsnConfigSetCouldNotBeOpened, rsnConfigSetMissingPartId, rsnConfigSetMissingPartType,
    rsnConfigSetInvalidPartType, rsnConfigSetMissingPartSignature, rsnConfigSetReadError,
    rsnConfigPartDuplicateSkip, rsnConfigPartNoUpdateSkip, rsnConfigSetNoPartsFound,
    rsnConfigPartCouldNotBeOpened, rsnConfigPartIsNotValid, rsnConfigPartReadError,
    rsnNoConfigPartsFoundForUpdate, rsnProcessingConfigPart, rsnDeletingConfigPart,
    rsnMessageNotFound, rsnNoMessageClassesDefined, rsnMessageIsNotValid,
    rsnMessageCouldNotBeLoad, rsnConfigSetNoConfigLevelDefined, rsnQualifierIsNotSupported,
    rsnColumnIsNotSupported, rsnUnreferencedBranchLabel, rsnBranchLabelNotFound,
    rsnArrayIsEmpty, rsnTimerNotFound, rsnTimerIsNotRunning, rsnTimerOverride,
    rsnTimerResourceNotFound, rsnQualifiedTableWithBlockColumns,
    rsnIncompatiblePersistentStateImage, rsnPersistentStateImagePartCouldNotBeOpened,
    rsnPersistentStateImagePartIsNotValid, rsnPersistentStateImagePartReadError,
    rsnPersistentStateImagePartWriteError, rsnPersistentStateQueueCorrupted,
    rsnOverrideFileNotAvailable, rsnRelationshipClassNotFound, rsnDSTDeactivationOccured,
    rsnRelationshipLoopDetected, rsnDiagInfoRecordingFailure, rsnAlreadyInDiagInfoRecordingMode,
    rsnNotInDiagInfoRecordingMode, rsnTimeRefNotFound, rsnAgentCommsAddressNotSet,
    rsnRequestNotLocked, rsnDependencyNotFound, rsnInvalidStateModel, rsnEventNotFound,
    // Not one of the historic reasons: a work item that ran out of its execution-step budget.
    rsnExecutionStepLimitReached,
    rsn_TOTAL_
  };

  // One row of the reason table: the wire code and the description.
  struct RetCodeReasonInfo {
    unsigned uReason;
    const char* szDescription;
  };
  // Indexed by RetCodeReason.
  static const RetCodeReasonInfo cv_retCodeReason[rsn_TOTAL_];
  static unsigned getReasonCode(RetCodeReason reason) { return cv_retCodeReason[reason].uReason; }
  static const char* getReasonDescription(RetCodeReason reason) {
    return cv_retCodeReason[reason].szDescription;
  }

  // The column rules of the 43 table scopes (QelDataVector::cv_tableScopeColumns).
  enum TableScopeId {
    tsResourceVariables, tsResourceRelationships, tsResourceConditions, tsResourceDependencies,
    tsResourceVotes, tsResourceVoteDetails, tsResourceRequests, tsResourceAgents,
    tsResourceTriggers, tsResourceCorrelationStatus, tsResourceRelationshipPartners,
    tsResourceNature, tsResourceTimers, tsAgentResources, tsGroupPolicy, tsHistoryResource,
    tsHistoryWorkitem, tsHistorySequence, tsGlobalRequests, tsGlobalRequestPropagation,
    tsGlobalRoles, tsGlobalRolesAndOrders, tsGlobalRolesAndOrderDetails,
    tsGlobalRolesAndResources, tsGlobalRequestPropagationDescriptors,
    tsGlobalTriggersAndCorrelations, tsGlobalRelationshipConditions, tsGlobalTriggerUsage,
    tsGlobalProcedureUsage, tsGlobalProcedureDump, tsGlobalConfigSources, tsGlobalConfigObjects,
    tsGlobalTriggers, tsGlobalTriggerLinks, tsGlobalVariableHistoryMaps, tsGlobalMessages,
    tsGlobalConfigInfo, tsGlobalTimers, tsGlobalRelationshipClasses, tsGlobalStats,
    tsGlobalTimeRefs, tsGlobalEvents, tsGlobalClusterName, ts_TOTAL_
  };
  struct TableScopeColumns {
    unsigned uNumOfFixedColumns;
    unsigned uNumOfBlockColumns;
    unsigned uQualifiedColumnId;  // 0: none
    unsigned uArrayOfColumnIds[24];
  };
  static const TableScopeColumns cv_tableScopeColumns[ts_TOTAL_];

  // The header at offset 16; uLength may declare more than these 72 bytes.
  struct Header {
    unsigned uLength;
    char chEyeCatcher[8];
    unsigned uCRC;
    unsigned uResponseVersion;
    unsigned uResponseCorrelator;
    char chResponseLanguage[4];
    unsigned uBitFlags;
    unsigned uRetCode;
    unsigned uRetCodeReason;
    unsigned uSignatureLength;
    unsigned uExpiredDate;
    unsigned uExpiredTime;
    char chReserved[20];
  };
  static_assert(sizeof(Header) == 72);

  // The two words that open every sub-vector.
  struct Frame {
    unsigned uLength;
    unsigned uVectorId;
  };

  // The instructions sub-vector: frame, procedure id, then instruction records.
  struct Code;

  // Column of a table descriptor: id and qualifier String.
  struct FixedColumn;

  // Table descriptor (the rows follow it in a table sub-vector).
  struct TableDescriptor;

  // Instruction parameter forms (count word, then the elements).
  struct ArrayOfUInts;
  struct ArrayOfDates;
  struct ArrayOfStrings;
  struct ArrayOfVars;
  struct ArrayOfNumVars;
  struct ArrayOfTxtVars;
  struct ArrayOfCopyVarSpecs;
  struct ArrayOfVarHistoryMsgs;
  struct ArrayOfEventDataDescrs;
  struct ArrayOfRelSpecs;
  struct ArrayOfOperators;
  struct ArrayOfIntervals;

  // Character tables: inverse permutations; printable ASCII as code page 037 except
  // "[" 0xAD, "]" 0xBD and "^" 0x5F.
  static const unsigned char cv_e2a[256];
  static const unsigned char cv_a2e[256];

  static unsigned reversed(unsigned word) { return __builtin_bswap32(word); }
  static void translate(unsigned* words, unsigned count);
  static void translate(unsigned& word) { word = reversed(word); }
  // From 0x2100 through cv_a2e, otherwise through cv_e2a.
  static void translate(char* chars, unsigned length, unsigned fromEncoding);
  // Lengths are read before the words are reversed: a native header (the writer) may be
  // converted in one call; the reader reverses the words first and converts characters later.
  static void translate(Header* header, int words, int chars, unsigned fromEncoding);

  // Exclusive-or of `count` words.
  static unsigned xorWords(const unsigned* words, std::size_t count);
  // A word as eight upper-case hexadecimal digits (message texts).
  static IString hex8(unsigned word);

  // Releases the handle of every entry of a global procedure's dictionary.
  static void cleanupGlobalDictionary(Dictionary* dictionary);

  // The one block of a global procedure: its code sub-vector (codeLength bytes), directly behind
  // it the dictionary (count and slots), then the run-time entries the slots point to, all null.
  // The code's string words hold distances to the slots, so the dictionary must stand right
  // behind the code whenever the block is rebuilt.
  static char* allocGlobalBlock(unsigned codeLength, unsigned entries, Code** code,
                                Dictionary** dictionary);
  static void freeGlobalBlock(char* block) { delete[] block; }

  // Compiles a POSIX extended expression without sub-match reporting into `re` (to be freed by
  // regfree). Refuses texts whose compiled form can explode (over 512 characters, stacked
  // quantifiers, repeat counts over 255) before the C library sees them.
  static bool compileRegExp(regex_t* re, const char* text);
  static bool isValidRegExp(const char* text);
};

// The dictionary in use: entry count, then 8-byte slots. On the wire a slot is a SourceEntry;
// once prepared it holds the address of the entry's RuntimeEntry.
class QelDataVector::Dictionary {
 public:
  struct SourceEntry {
    unsigned uTextOffset;
    unsigned uTextLength;
  };
  struct RuntimeEntry {
    const char* szText;
    QelImmStr::Handle* hText;
  };

  unsigned uNumOfEntries;

  char* slot(unsigned index) { return reinterpret_cast<char*>(this) + 4 + 8 * std::size_t(index); }
  const char* slot(unsigned index) const {
    return reinterpret_cast<const char*>(this) + 4 + 8 * std::size_t(index);
  }
  SourceEntry getSourceEntry(unsigned index) const {
    SourceEntry e;
    std::memcpy(&e, slot(index), sizeof e);
    return e;
  }
  static RuntimeEntry* runtimeEntryAt(const char* slot) {
    RuntimeEntry* e;
    std::memcpy(&e, slot, sizeof e);
    return e;
  }
  RuntimeEntry* getRuntimeEntry(unsigned index) const { return runtimeEntryAt(slot(index)); }
  void setRuntimeEntry(unsigned index, RuntimeEntry* e) { std::memcpy(slot(index), &e, sizeof e); }
  // Bytes of the count and the slots.
  static std::size_t sizeFor(unsigned entries) { return 4 + 8 * std::size_t(entries); }
};

// One word: a dictionary index on the wire, the distance to its dictionary slot once prepared.
class QelDataVector::String {
 public:
  unsigned getEntryIndex() const { return iv_uWord; }
  void setEntryIndex(unsigned index) { iv_uWord = index; }
  // Points the word at slot `index` of the dictionary.
  void setEntryOffset(const Dictionary* dictionary, unsigned index) {
    iv_uWord = unsigned(dictionary->slot(index) - reinterpret_cast<const char*>(this));
  }
  const Dictionary::RuntimeEntry* entry() const {
    return Dictionary::runtimeEntryAt(reinterpret_cast<const char*>(this) + std::int32_t(iv_uWord));
  }
  const char* getText() const { return entry()->szText; }
  QelImmStr::Handle* getHandle() const { return entry()->hText; }
  bool isNull() const { return getText() == nullptr; }

 private:
  unsigned iv_uWord;
};

struct QelDataVector::Code {
  unsigned uLength;
  unsigned uVectorId;
  String dvsProcedureId;
  // First record.
  unsigned* records() { return reinterpret_cast<unsigned*>(this) + 3; }
};

struct QelDataVector::FixedColumn {
  unsigned uColumnId;
  String strQualifier;
};

// Bit 31 of uNumOfRows marks filters after the block column ids (only as a query parameter).
struct QelDataVector::TableDescriptor {
  static constexpr unsigned cuFiltersFlag = 0x80000000;

  unsigned uLength;
  unsigned uTableId;
  unsigned uScopeId;
  unsigned uNumOfRows;
  unsigned uNumOfFixedColumns;

  FixedColumn* fixedColumns() { return reinterpret_cast<FixedColumn*>(&uNumOfFixedColumns + 1); }
  const FixedColumn* fixedColumns() const {
    return reinterpret_cast<const FixedColumn*>(&uNumOfFixedColumns + 1);
  }
  unsigned* blockColumnCount() {
    return reinterpret_cast<unsigned*>(fixedColumns() + uNumOfFixedColumns);
  }
  const unsigned* blockColumnCount() const {
    return reinterpret_cast<const unsigned*>(fixedColumns() + uNumOfFixedColumns);
  }
  unsigned getNumOfBlockColumns() const { return *blockColumnCount(); }
  const unsigned* blockColumnIds() const { return blockColumnCount() + 1; }
  unsigned* blockColumnIds() { return blockColumnCount() + 1; }
  // The word after the block column ids (the filter array, when flagged).
  const unsigned* end() const { return blockColumnIds() + getNumOfBlockColumns(); }
  unsigned* end() { return blockColumnIds() + getNumOfBlockColumns(); }
  bool hasFilters() const { return (uNumOfRows & cuFiltersFlag) != 0; }
  // Descriptor bytes for the column counts (without filters).
  static unsigned sizeFor(unsigned fixed, unsigned block) { return 24 + 8 * fixed + 4 * block; }
};

// Count word followed by `Elem` elements; the next parameter begins at end().
template <class Elem>
struct QelDvArray {
  unsigned uCount;
  Elem* begin() { return reinterpret_cast<Elem*>(this + 1); }
  const Elem* begin() const { return reinterpret_cast<const Elem*>(this + 1); }
  Elem* end() { return begin() + uCount; }
  const Elem* end() const { return begin() + uCount; }
  Elem& operator[](unsigned i) { return begin()[i]; }
  const Elem& operator[](unsigned i) const { return begin()[i]; }
  unsigned size() const { return uCount; }
};

struct QelDvVar {
  QelDataVector::String strId;
  unsigned uValue;
  QelDataVector::String strText;
};
struct QelDvNumVar {
  QelDataVector::String strId;
  unsigned uValue;
};
struct QelDvTxtVar {
  QelDataVector::String strId;
  QelDataVector::String strText;
};
struct QelDvCopyVarSpec {
  QelDataVector::String strSrcVarId;
  QelDataVector::String strDstVarId;
};
struct QelDvVarHistoryMsg {
  unsigned uNumber;
  QelDataVector::String strHistoryMsg;
};
struct QelDvEventDataDescr {
  unsigned uTypeId;
  QelDataVector::String strQualifier;
};
struct QelDvRelSpec {
  QelDataVector::String strId;
  int nDir;
};
struct QelDvOperator {
  static constexpr unsigned cuCloseMark = 0xFFFFFFFF;
  unsigned uAttr;
  QelDataVector::String strLsVarId;
  QelDataVector::String strRsVarId;
  unsigned uRsConst;
};
struct QelDvIntervalSlot {
  static constexpr unsigned cuEmptyTime = 0xFFFFFFFF;
  unsigned uPriority;
  unsigned uTime[5];
};
struct QelDvInterval {
  unsigned uDate;
  QelDvIntervalSlot slot[2];  // 0 "AVAIL", 1 "UNAVAIL"
};
static_assert(sizeof(QelDvVar) == 12 && sizeof(QelDvOperator) == 16 && sizeof(QelDvInterval) == 52);

struct QelDataVector::ArrayOfUInts : QelDvArray<unsigned> {};
struct QelDataVector::ArrayOfDates : QelDvArray<unsigned> {};
struct QelDataVector::ArrayOfStrings : QelDvArray<String> {};
struct QelDataVector::ArrayOfVars : QelDvArray<QelDvVar> {};
struct QelDataVector::ArrayOfNumVars : QelDvArray<QelDvNumVar> {};
struct QelDataVector::ArrayOfTxtVars : QelDvArray<QelDvTxtVar> {};
struct QelDataVector::ArrayOfCopyVarSpecs : QelDvArray<QelDvCopyVarSpec> {};
struct QelDataVector::ArrayOfVarHistoryMsgs : QelDvArray<QelDvVarHistoryMsg> {};
struct QelDataVector::ArrayOfEventDataDescrs : QelDvArray<QelDvEventDataDescr> {};
struct QelDataVector::ArrayOfRelSpecs : QelDvArray<QelDvRelSpec> {};
struct QelDataVector::ArrayOfOperators : QelDvArray<QelDvOperator> {};
struct QelDataVector::ArrayOfIntervals : QelDvArray<QelDvInterval> {};
