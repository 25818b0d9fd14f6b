// QelDataVector::InpMsg: the engine's input message. It checks a received data vector (prefix,
// length, integrity word, header), converts it in place to the native byte order and character
// set, prepares its dictionary, lists its tables and prepares its procedure record by record
// through the preprocessor map, whose steps resolve the parameters with the operations below.
// Rejections are thrown internally as IString messages and become, in preprocess() alone,
// return code 12 with reason 0x8000 and a reset; nothing escapes to the caller.
//
// Never reads outside the received bytes: every length, count and offset is checked before the
// words it covers are read. The received data stays the caller's and must outlive the local
// procedure, which runs straight out of it.
// Threads: the engine-lock thread only. A request part must be alive (its pools hold the sets).
// Invariants: while a procedure is prepared, iv_pIP/iv_uOffset/iv_uInstruction/iv_pRecordEnd
// describe the record being prepared and lie inside its instructions sub-vector.
#pragma once

#include <cstdint>
#include <ostream>
#include <vector>

#include "engine/base/istring.h"
#include "engine/base/qel_list.h"
#include "engine/base/qel_mem_part.h"
#include "engine/base/qel_typed_sets.h"
#include "engine/dv/qel_data_vector.h"

class QelDvContext;

class QelDataVector::InpMsg : public QelListFor<QelDataVector::InpMsg, QelDataVector::InpMsg>::Element {
 public:
  // Base of every prepared procedure; always destroyed through its own factory.
  class Procedure : public QelListFor<QelDataVector::OutMsg, Procedure>::Element {
   public:
    class Factory {
     public:
      virtual ~Factory() = default;
      virtual Procedure* newProcedure(InpMsg* input, Code* code, Dictionary* dictionary) = 0;
      virtual void deleteProcedure(Procedure* procedure) = 0;
    };
    ~Procedure() override = default;
    virtual const QelImmStr& getId() const = 0;
    virtual Factory* getProcedureFactory() = 0;
    // Writes the procedure's listing into the dump table.
    virtual void queryDump(OutMsgTable* table, QelDvContext* context) = 0;
  };

  // The seam to the preprocessor map of the p-code machine: one entry per instruction code.
  class PreprocessorMap {
   public:
    class Entry {
     public:
      // 1: every word after the code is a plain word the reader may reverse itself.
      virtual bool canTranslateAllWords() const = 0;
      // Checks and resolves the parameters of the record at input->getIP(); throws on refusal.
      virtual void preprocess(InpMsg* input) const = 0;

     protected:
      ~Entry() = default;
    };
    virtual ~PreprocessorMap() = default;
    virtual const Entry* locate(unsigned uInstructionCode) const = 0;
  };
  // Installed by the p-code machine's set-up; null means no code is known.
  static void setPreprocessorMap(const PreprocessorMap* map) { cv_pPreprocessorMap = map; }
  static const PreprocessorMap* getPreprocessorMap() { return cv_pPreprocessorMap; }

  // The factory of the procedures of the vectors themselves (set up by the p-code machine);
  // without one the reader checks and prepares, and makes no procedure.
  static void setLocalProcedureFactory(Procedure::Factory* factory) {
    cv_pLocalProcedureFactory = factory;
  }

  // Where the listing of every table goes; null (the default) lists nothing.
  static void setTableListing(std::ostream* os) { cv_pTableListing = os; }

  enum StrMode { stmNormal = 0, stmRegExp = 1, stmCouldBeNull = 2 };
  enum DateType { dtWeekDay = 0, dtCalendar = 1 };

  InpMsg(QelPart::Request* requestPart, QelImmStr::Dictionary* structureDictionary,
         Procedure::Factory* globalProcedureFactory);
  InpMsg(const InpMsg&) = delete;
  InpMsg& operator=(const InpMsg&) = delete;
  ~InpMsg() override;

  // 1 when the data was accepted (or is null), 0 when it was rejected.
  [[nodiscard]] int preprocess(QelDvContext* context, void* data, unsigned length,
                               const char* workItemId);
  Procedure* locateProcedure(const char* id);
  void addProcedure(Procedure* procedure);
  void removeProcedure(Procedure* procedure);
  // A slave answers with its master's; a master makes its own on first use unless fLookOnly.
  OutMsg* getOutMsg(int fLookOnly = 0);
  void setMasterInpMsg(InpMsg* master) { iv_pMasterInpMsg = master; }
  void addSlaveInpMsg(InpMsg* slave);
  // Prepares a global procedure from an embedded run of sub-vectors (AddGlobalProcedure).
  void preprocessProcedure(char* start, char* end);
  void preprocessBranch(const char* label);
  void preprocessBranchLabel(const char* label);
  void setRetCode(unsigned retCode, unsigned reason, const char* text);
  void reset();

  // Parameter forms; each throws its refusal.
  void preprocessString(const char* label, String& string, int index, int mode) {
    checkRange(&string, sizeof string);
    if (const char* reason = resolveString(string, mode)) throwInstructionParamError(label, reason, index);
  }
  [[noreturn]] void throwInstructionParamError(const char* label, const char* reason, int index);
  void preprocessArray(const char* label, ArrayOfStrings& array, int fAllowEmpty, int mode);
  void preprocessArray(ArrayOfVars& array, int fAllowEmpty, int fRegExp);
  void preprocessArray(ArrayOfNumVars& array, int fAllowEmpty);
  void preprocessArray(ArrayOfTxtVars& array, int fAllowEmpty, int fRegExp);
  void preprocessArray(ArrayOfCopyVarSpecs& array, int fAllowEmpty);
  void preprocessArray(ArrayOfVarHistoryMsgs& array, int fAllowEmpty);
  void preprocessArray(ArrayOfEventDataDescrs& array, int fAllowEmpty);
  void preprocessArray(ArrayOfRelSpecs& array, int fAllowEmpty, int fOption);
  void preprocessArray(ArrayOfOperators& array, int fAllowEmpty);
  void preprocessArray(DateType type, ArrayOfDates& array, int fAllowEmpty);
  void preprocessArray(DateType type, ArrayOfIntervals& array, int fAllowEmpty);
  void preprocessTableDescriptor(TableDescriptor& descriptor, int fFilters);
  void preprocessDate(unsigned date, DateType type, int index);
  void preprocessTimeout(const char* label, unsigned date, unsigned time);
  void preprocessIntervalSlot(QelDvIntervalSlot& slot, const char* slotName, int interval);

  // Bounds of the record being prepared, for the steps: throws "INVALID DATA VECTOR" unless
  // `bytes` bytes from the record's start lie inside the record.
  void requireRecordBytes(std::size_t bytes) const {
    checkRange(iv_pIP, bytes);
  }
  // The parameter at a byte offset of the record, after checking it fits.
  template <class T>
  T& getParam(unsigned offset) const {
    requireRecordBytes(std::size_t(offset) + sizeof(T));
    return *reinterpret_cast<T*>(static_cast<char*>(iv_pIP) + offset);
  }
  unsigned getRecordLength() const { return unsigned(iv_pRecordEnd - static_cast<char*>(iv_pIP)); }
  char* getRecordEnd() const { return iv_pRecordEnd; }

  void* getIP() const { return iv_pIP; }
  unsigned getOffset() const { return iv_uOffset; }
  unsigned getInstruction() const { return iv_uInstruction; }
  const char* getProcedureId() const { return iv_szProcedureId; }
  QelDvContext* getContext() const { return iv_pContext; }
  QelPart::Request* getRequestPart() const { return iv_pRequestPart; }
  QelImmStr::Dictionary* getStructureDictionary() const { return iv_pStructureDictionary; }
  const IString& getWorkItemId() const { return iv_strWorkItemId; }
  void* getWorkItemData() const { return iv_pWorkItemData; }
  Header* getHeader() const { return iv_pHeader; }
  Language getLanguage() const { return iv_nLanguage; }
  InpMsg* getMasterInpMsg() const { return iv_pMasterInpMsg; }
  bool shouldTranslateWords() const { return iv_fTranslateWords; }
  bool shouldTranslateChars() const { return iv_fTranslateChars; }
  unsigned getNumberOfProcedures() const { return iv_collOfProcedures.numberOfElements(); }
  // Whether a word of the vector's own procedure code was prepared as a string (a procedure that
  // leaves the data re-points those words at a dictionary of its own).
  bool isPreparedString(const String* word) const {
    const std::size_t at = std::size_t(reinterpret_cast<const char*>(word) - iv_pStringMapBase);
    return iv_pStringMapBase && at < iv_uStringMapBytes && iv_stringMap[at >> 2] != 0;
  }

 private:
  struct BranchDescriptor;
  struct BranchKeyOps {
    static const char* const& getKey(BranchDescriptor* const& d);
    static int compare(const char* const& key, BranchDescriptor* const& d);
  };
  using CollOfProcedures =
      QelThrdPoolPtrKeySet<QelObjectCollByIdKeyOps<Procedure>, QelPart::Request, 16, 4, 16, 4>;
  using CollOfBranchDescriptors =
      QelThrdPoolPtrKeySet<BranchKeyOps, QelPart::Request, 16, 4, 16, 4>;

  void preprocessData();
  void checkHeader();
  void prepareProcedure(char* start, char* end, bool global);
  void makeProcedure(Code* code, bool global);
  char* findSubVector(char* start, char* end, unsigned id, bool translateFrames);
  // Refuses a frame shorter than 8 bytes, off word size or past the end.
  static void checkFrame(char* p, char* end);
  void prepareDictionary(char* subVector, bool global);
  void listTables(char* start, char* end);
  void listTable(char* subVector);
  void listCell(String& cell, bool isText, unsigned row, int block, unsigned index);
  struct CellResolver;
  void resolveRows(String* cells, unsigned rows, std::uint64_t fixedText, unsigned nF, std::uint64_t blockText,
                   unsigned nB, const CellResolver& resolveCell);
  void walkRecords(Code* code);
  void resolveBranch(BranchDescriptor* branch, BranchDescriptor* label);
  bool cleanupBranchDescriptors(const char* procedureId);
  void freeBranch(BranchDescriptor* d);
  void warnAt(RetCode rc, RetCodeReason reason, const char* text, const char* procedureId,
              unsigned instruction, void* ip);
  // Null when the string resolves; else the refusal's reason.
  const char* resolveString(String& string, int mode) {
    if (!iv_pDictionary) return "DICTIONARY IS MISSING";
    const unsigned index = string.getEntryIndex();
    if (index != 0 && index >= iv_pDictionary->uNumOfEntries) return "INVALID DICTIONARY ENTRY";
    if (index == 0 && !(mode & stmCouldBeNull)) return "NULL STRING IS NOT EXPECTED";
    string.setEntryOffset(iv_pDictionary, index);
    const std::size_t at = std::size_t(reinterpret_cast<const char*>(&string) - iv_pStringMapBase);
    if (at < iv_uStringMapBytes) iv_stringMap[at >> 2] = 1;
    return (mode & stmRegExp) ? checkRegExp(string) : nullptr;
  }
  // The strings of the elements of one array parameter (the array checked as a whole), resolved
  // with what resolveString reads held aside, so that the stores into the words do not make the
  // loop read it again; the same results and refusals as preprocessString.
  class ElementStrings {
   public:
    explicit ElementStrings(InpMsg& m)
        : iv_msg(m),
          iv_pSlots(m.iv_pDictionary ? m.iv_pDictionary->slot(0) : nullptr),
          iv_uCount(m.iv_pDictionary ? m.iv_pDictionary->uNumOfEntries : 0),
          iv_pMapBase(m.iv_pStringMapBase),
          iv_uMapBytes(m.iv_uStringMapBytes),
          iv_pMap(m.iv_stringMap.data()) {}
    void prepare(const char* label, String& string, int index, int mode) const {
      const unsigned i = string.getEntryIndex();
      if (!iv_pSlots || (i != 0 && i >= iv_uCount) || (i == 0 && !(mode & stmCouldBeNull))) {
        iv_msg.preprocessString(label, string, index, mode);  // refuses with the reason
        return;
      }
      string.setEntryIndex(unsigned(iv_pSlots + 8 * std::size_t(i) - reinterpret_cast<const char*>(&string)));
      const std::size_t at = std::size_t(reinterpret_cast<const char*>(&string) - iv_pMapBase);
      if (at < iv_uMapBytes) iv_pMap[at >> 2] = 1;
      if (mode & stmRegExp) {
        if (const char* reason = iv_msg.checkRegExp(string)) iv_msg.throwInstructionParamError(label, reason, index);
      }
    }

   private:
    InpMsg& iv_msg;
    const char* iv_pSlots;
    unsigned iv_uCount;
    const char* iv_pMapBase;
    std::size_t iv_uMapBytes;
    unsigned char* iv_pMap;
  };
  // Text cells of a listed table (null allowed), resolved against the dictionary's slots held
  // aside (the cells' stores cannot change them); a refusal goes through listCell.
  struct CellResolver {
    unsigned count;
    const char* slots;
    bool operator()(String& cell) const {
      const unsigned index = cell.getEntryIndex();
      if (index != 0 && index >= count) return false;
      cell.setEntryIndex(unsigned(slots + 8 * std::size_t(index) - reinterpret_cast<const char*>(&cell)));
      return true;
    }
  };
  const char* checkRegExp(const String& string) const;
  void checkRange(const void* begin, std::uint64_t bytes) const {
    const char* p = static_cast<const char*>(begin);
    if (!iv_pLimit || p > iv_pLimit || bytes > std::uint64_t(iv_pLimit - p)) throwBeyondRecord();
  }
  [[noreturn]] static void throwBeyondRecord();
  template <class Elem>
  void checkArray(const QelDvArray<Elem>& array) const {
    checkRange(&array, 4 + std::uint64_t(array.uCount) * sizeof(Elem));
  }
  void warnEmpty(unsigned count, int fAllowEmpty, const char* name);
  void releaseRuntimeDictionaries();
  void deleteProcedures();

  void* iv_pIP = nullptr;
  unsigned iv_uOffset = 0;
  OutMsg* iv_pOutMsg = nullptr;
  Header* iv_pHeader = nullptr;
  QelDvContext* iv_pContext = nullptr;
  Language iv_nLanguage = langNONE;
  Dictionary* iv_pDictionary = nullptr;
  QelPart::Request* iv_pRequestPart;
  unsigned iv_uInstruction = 0;
  const char* iv_szProcedureId = nullptr;
  IString iv_strWorkItemId;
  void* iv_pWorkItemData = nullptr;
  unsigned iv_uWorkItemDataLength = 0;
  InpMsg* iv_pMasterInpMsg = nullptr;
  bool iv_fTranslateWords = false;
  bool iv_fTranslateChars = false;
  CollOfProcedures iv_collOfProcedures;
  // The string words prepared in the vector's own procedure code: one mark per code word (a
  // byte, so that marking is a plain store).
  const char* iv_pStringMapBase = nullptr;
  std::size_t iv_uStringMapBytes = 0;
  std::vector<unsigned char> iv_stringMap;
  Procedure::Factory* iv_pGlobalProcedureFactory;
  QelListFor<InpMsg, InpMsg> iv_collOfSlaveInpMsgs;
  QelImmStr::Dictionary* iv_pStructureDictionary;
  CollOfBranchDescriptors* iv_pCollOfBranchDescriptors = nullptr;
  CollOfBranchDescriptors* iv_pCollOfBranchLabelDescriptors = nullptr;
  // Bounds of what is being prepared: the end of the vector and the end of the current record,

  char* iv_pDataEnd = nullptr;
  char* iv_pRecordEnd = nullptr;
  // What bounds the parameter being prepared: the record's end, or the table's while tables are
  // listed.
  char* iv_pLimit = nullptr;
  unsigned iv_uGlobalNesting = 0;
  unsigned iv_uRecordCode = 0;  // code of the record being prepared (0 before it is read)
  // Run-time entries of the dictionaries prepared here (the 8-byte slots point into them).
  std::vector<Dictionary::RuntimeEntry*> iv_runtimeDictionaries;

  static inline const PreprocessorMap* cv_pPreprocessorMap = nullptr;
  static inline Procedure::Factory* cv_pLocalProcedureFactory = nullptr;
  static inline std::ostream* cv_pTableListing = nullptr;
};
