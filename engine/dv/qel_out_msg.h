// QelDataVector::OutMsg: the engine's output message. Answers collect in it as tables of rows
// (query results, return codes, procedure dumps, orders, events, messages, history) with one
// output dictionary, and are written out as one data vector in the byte order and character set
// of the input they answer. Sizes are kept current as data is added, so getExternalizedSize()
// never walks rows and the caller sizes the buffer exactly before externalize().
//
// Rows and blocks are zero-filled pool blocks of the request part, chained singly (64-bit: a
// row block is {next row, first block, one word per fixed column}, a block {next block, one word
// per block column}); cells that are never set write as 0.
// Threads: the engine-lock thread only; a request part must be alive while tables live.
// Invariants: tables are keyed by id (at most one per id); index 0 of the output dictionary is
// the null string; every entry holds one use of its handle when that handle's dictionary counts.
#pragma once

#include <regex.h>

#include <initializer_list>
#include <vector>

#include "engine/base/qel_class_pool.h"
#include "engine/base/qel_dictionary.h"
#include "engine/base/qel_mem_part.h"
#include "engine/base/qel_typed_sets.h"
#include "engine/dv/qel_inp_msg.h"

class QelDvContext;

// Descriptor data a table can be made from without a data vector: fixed columns with optional
// qualifier handles, block columns and filter texts, laid out as the wire form with its own small
// dictionary, so its Strings resolve like prepared ones.
class QelDvTableDescriptorData {
 public:
  QelDvTableDescriptorData(unsigned tableId, unsigned scopeId,
                           std::initializer_list<unsigned> fixed,
                           std::initializer_list<unsigned> block);
  QelDvTableDescriptorData(const QelDvTableDescriptorData& other);
  QelDvTableDescriptorData& operator=(const QelDvTableDescriptorData&) = delete;

  // Qualifies fixed column `position` by a text (with its handle, or none).
  QelDvTableDescriptorData& qualify(unsigned position, const char* text, QelImmStr::Handle* h);
  // Appends a filter list (bit 31 of the row word).
  QelDvTableDescriptorData& filters(std::initializer_list<const char*> texts);

  const QelDataVector::TableDescriptor* get() const;

 private:
  void layout() const;

  unsigned iv_uTableId, iv_uScopeId;
  std::vector<unsigned> iv_fixed, iv_block;
  std::vector<QelDataVector::Dictionary::RuntimeEntry> iv_entries;  // [0] is the null entry
  std::vector<unsigned> iv_qualifierIndex;
  std::vector<unsigned> iv_filterIndex;
  bool iv_fFilters = false;
  mutable std::vector<unsigned> iv_words;
  mutable std::vector<QelDataVector::Dictionary::RuntimeEntry> iv_runtime;
};

class QelDataVector::OutMsg {
 public:
  using Table = OutMsgTable;
  class Dictionary;
  using Procedure = InpMsg::Procedure;

  static constexpr unsigned cuRetCodeTableId = 0x80000401;
  static constexpr unsigned cuDumpTableId = 0x8000020C;
  static constexpr unsigned cuEventsTableScope = 0x80000105;
  static const QelDvTableDescriptorData& cv_retCodeTableDescriptorData();
  static const QelDvTableDescriptorData& cv_dumpTableDescriptorData();

  OutMsg(InpMsg* input, QelPart::Request* requestPart, QelImmStr::Dictionary* structureDictionary,
         const Header* inpHeader, bool fTranslateWords, bool fTranslateChars);
  OutMsg(const OutMsg&) = delete;
  OutMsg& operator=(const OutMsg&) = delete;
  ~OutMsg();

  // Makes the table (a table with the same id is destroyed first).
  Table* addTable(const TableDescriptor* descriptor, QelDvContext* context, int fFilters);
  Table* locateTable(unsigned tableId) const;
  Table* locateOrAddRetCodeTable();
  Table* locateOrAddDumpTable();

  unsigned getDictionaryEntryIndex(QelImmStr::Handle* handle);
  unsigned getDictionaryEntryIndex(const char* text, QelImmStr::Handle** pHandle = nullptr);

  unsigned getExternalizedSize(unsigned clusterNameIndex = 0) const;
  // Writes exactly getExternalizedSize(clusterNameIndex) bytes.
  void externalize(void* buffer, unsigned retCode, unsigned reason,
                   unsigned clusterNameIndex = 0) const;
  // The header of an answer (CRC 0): the input's (inpHeader->uLength bytes) or, for no input,
  // the engine's own 72 bytes.
  static void setupHeader(Header* header, const Header* inpHeader, unsigned retCode, unsigned reason);

  void addProcedureForDump(Procedure* procedure);
  void makeDump(QelDvContext* context);

  QelImmStr::Dictionary* getStructureDictionary() const { return iv_pStructureDictionary; }
  QelPart::Request* getRequestPart() const { return iv_pRequestPart; }
  InpMsg* getInpMsg() const { return iv_pInpMsg; }
  unsigned getNumberOfTables() const { return iv_collOfTables.numberOfElements(); }

 private:
  friend class OutMsgTable;
  struct TableKeyOps {
    static const unsigned& getKey(Table* const& t);
    static int compare(const unsigned& key, Table* const& t);
  };
  using CollOfTables = QelThrdPoolPtrKeySet<TableKeyOps, QelPart::Request, 16, 4, 8, 4>;

  InpMsg* iv_pInpMsg;
  QelPart::Request* iv_pRequestPart;
  const Header* iv_pInpHeader;
  Dictionary* iv_dictionary;
  CollOfTables iv_collOfTables;
  QelImmStr::Dictionary* iv_pStructureDictionary;
  bool iv_fTranslateWords;
  bool iv_fTranslateChars;
  QelListFor<OutMsg, Procedure> iv_collOfProceduresForDump;
};

// The output dictionary: one entry per handle, numbered 1, 2, 3 ... in order of first use.
class QelDataVector::OutMsg::Dictionary {
 public:
  struct Entry : QelThrdClassPool<QelPart::Request, Entry, 512>::Element {
    QelImmStr::Handle* iv_hText;
    unsigned iv_uIndex;
  };

  Dictionary();
  ~Dictionary();
  unsigned getIndex(QelImmStr::Handle* handle);
  unsigned getIndex(const char* text, QelImmStr::Handle** pHandle);
  unsigned getExternalizedSize() const { return (iv_uExternalizedSize + 3) & ~3u; }
  // Writes the dictionary sub-vector at `out` (getExternalizedSize() bytes).
  void externalize(char* out, bool fTranslateWords, bool fTranslateChars) const;

 private:
  struct EntryKeyOps {
    static QelImmStr::Handle* const& getKey(Entry* const& e) { return e->iv_hText; }
    static int compare(QelImmStr::Handle* const& key, Entry* const& e) {
      return key < e->iv_hText ? -1 : (key > e->iv_hText ? 1 : 0);
    }
  };
  using CollOfEntries = QelThrdPoolPtrKeySet<EntryKeyOps, QelPart::Request, 16, 4, 128, 64>;

  QelThrdDictionary<QelPart::Request> iv_stringTable;
  CollOfEntries iv_collOfEntries;
  unsigned iv_uExternalizedSize = 21;
};

// QelDataVector::OutMsg::Table: one answer table (a pool object of the request part).
class QelDataVector::OutMsgTable
    : public QelThrdClassPool<QelPart::Request, QelDataVector::OutMsgTable, 64>::Element {
 public:
  struct FixedColumn : QelThrdClassPool<QelPart::Request, FixedColumn, 128>::Element {
    struct Key {
      unsigned iv_uColumnId;
      QelImmStr::Handle* iv_hQualifier;
    };
    Key iv_key;
    unsigned iv_uIndex;  // position in the descriptor (word i of the row's cells)
    unsigned iv_uQualDictEntry;
  };
  struct BlockColumn : QelThrdClassPool<QelPart::Request, BlockColumn, 128>::Element {
    unsigned iv_uId;
    unsigned iv_uIndex;  // position in the descriptor (word j of the block's cells)
  };

  OutMsgTable(OutMsg* outMsg, const TableDescriptor* descriptor, QelDvContext* context, int fFilters);
  OutMsgTable(const OutMsgTable&) = delete;
  OutMsgTable& operator=(const OutMsgTable&) = delete;
  ~OutMsgTable();

  // Warns about the columns the scope does not support; they stay in the table.
  void checkColumns(TableScopeId scope, QelDvContext* context);
  void addRow();
  void addBlock(unsigned columnId, QelImmStr::Handle* handle);
  void setData(unsigned columnId, QelImmStr::Handle* qualifier, unsigned value);
  void setData(unsigned columnId, QelImmStr::Handle* qualifier, int value) {
    setData(columnId, qualifier, unsigned(value));
  }
  void setData(unsigned columnId, QelImmStr::Handle* qualifier, QelImmStr::Handle* value);
  // A text cell; when `pEntry` is given and the cell was set, *pEntry is the output
  // dictionary's handle of the text, which setData takes as the same text later.
  void setData(unsigned columnId, QelImmStr::Handle* qualifier, const char* text,
               QelImmStr::Handle** pEntry = nullptr);

  bool isQualified() const { return !iv_collOfQualifiers.isEmpty(); }
  // The distinct qualifier handles, in handle order.
  std::vector<QelImmStr::Handle*> qualifiers() const;
  class QualifierCursor;
  QualifierCursor qualifyCursor() const;
  const regex_t* getRegExFiltersArray() const { return iv_pRegExFiltersArray; }
  unsigned getRegExFiltersArraySize() const { return iv_uRegExFiltersArraySize; }

  unsigned getId() const { return iv_uId; }
  unsigned getScopeId() const { return iv_uScopeId; }
  OutMsg* getOutMsg() const { return iv_pOutMsg; }
  unsigned getExternalizedSize() const { return iv_uExternalizedSize; }
  unsigned getNumberOfRows() const { return iv_uNumOfRows; }
  unsigned getNumberOfFixedColumns() const { return iv_uNumOfFixedColumns; }
  unsigned getNumberOfBlockColumns() const { return iv_uNumOfBlockColumns; }

  // Writes the table sub-vector at `out`; `clusterNameIndex` != 0 writes an events table as an
  // event table. Returns the bytes written.
  unsigned externalize(char* out, unsigned clusterNameIndex, bool fTranslateWords) const;
  unsigned externalizedSizeFor(unsigned clusterNameIndex) const;

 private:
  friend class OutMsg;
  struct FixedKeyOps {
    static const FixedColumn::Key& getKey(FixedColumn* const& c) { return c->iv_key; }
    static int compare(const FixedColumn::Key& key, FixedColumn* const& c);
  };
  struct BlockKeyOps {
    static const unsigned& getKey(BlockColumn* const& c) { return c->iv_uId; }
    static int compare(const unsigned& key, BlockColumn* const& c) {
      return key < c->iv_uId ? -1 : (key > c->iv_uId ? 1 : 0);
    }
  };
  using CollOfFixedColumns = QelThrdPoolPtrKeySet<FixedKeyOps, QelPart::Request, 16, 4, 16, 4>;
  using CollOfBlockColumns = QelThrdPoolPtrKeySet<BlockKeyOps, QelPart::Request, 16, 4, 16, 4>;
  using CollOfQualifiers = QelThrdPoolPtrSet<QelImmStr::Handle*, QelPart::Request, 16, 4, 16, 4>;

  // Row and block memory (64-bit link words in front of the cells).
  struct Block;
  struct Row {
    Row* pNext;
    Block* pFirstBlock;
    unsigned* cells() { return reinterpret_cast<unsigned*>(this + 1); }
  };
  struct Block {
    Block* pNext;
    unsigned* cells() { return reinterpret_cast<unsigned*>(this + 1); }
  };

  void warn(QelDvContext* context, RetCodeReason reason, const char* text);
  // The cell of the column in the open block or the current row; null when there is none.
  unsigned* locateCell(unsigned columnId, QelImmStr::Handle* qualifier);
  void compileFilters(const TableDescriptor* descriptor);

  unsigned iv_uId;
  OutMsg* iv_pOutMsg;
  unsigned iv_uScopeId;
  Row* iv_puFirstRow = nullptr;
  Row* iv_puFixedData = nullptr;
  Block* iv_puBlockData = nullptr;
  Block* iv_pLastBlock = nullptr;
  QelMemAlloc::Pool* iv_pFixedDataPool = nullptr;
  QelMemAlloc::Pool* iv_pBlockDataPool = nullptr;
  CollOfQualifiers iv_collOfQualifiers;
  unsigned iv_uExternalizedSize = 0;
  CollOfFixedColumns iv_collOfFixedColumns;
  CollOfBlockColumns iv_collOfBlockColumns;
  QelMemAlloc::BlockAllocator* iv_pFixedDataAllocator = nullptr;
  QelMemAlloc::BlockAllocator* iv_pBlockDataAllocator = nullptr;
  regex_t* iv_pRegExFiltersArray = nullptr;
  unsigned iv_uRegExFiltersArraySize = 0;
  unsigned iv_uNumOfRows = 0;
  // Every column by descriptor position (owned); the sets hold the first of each key.
  FixedColumn** iv_pFixedByPosition = nullptr;
  BlockColumn** iv_pBlockByPosition = nullptr;
  unsigned iv_uNumOfFixedColumns = 0;
  unsigned iv_uNumOfBlockColumns = 0;
};

// Cursor over a table's distinct qualifier handles (setToFirst/setToNext/isValid/element).
class QelDataVector::OutMsgTable::QualifierCursor : public CollOfQualifiers::Cursor {
 public:
  explicit QualifierCursor(const OutMsgTable& table)
      : CollOfQualifiers::Cursor(table.iv_collOfQualifiers) {}
};

inline QelDataVector::OutMsgTable::QualifierCursor QelDataVector::OutMsgTable::qualifyCursor()
    const {
  return QualifierCursor(*this);
}
