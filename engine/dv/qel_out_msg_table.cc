/*
 * Builds one output table in memory and writes it out as a sub-vector of 32-bit words. The
 * constructor copies the column layout from a descriptor and gets pools sized for one row or one
 * block. addRow and addBlock then append to linked lists, and the setData overloads fill cells of
 * the row or block opened last. Texts and handles are stored as dictionary indexes obtained from
 * the owning message. iv_uExternalizedSize grows with each append, so the buffer size is known
 * before externalize walks the lists.
 */
#include <cstdio>

#include "engine/dv/qel_dv_context.h"
#include "engine/dv/qel_out_msg.h"

namespace {

// Gives the id in hex and in decimal: id 255 with kind FIXEDCOLUMN becomes "FIXEDCOLUMN( 000000FF
// 255 )". A longer result is cut to fit buf.
IString columnText(const char* kind, unsigned id) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%s( %08X %u )", kind, id, id);
  return IString(buf);
}

}  // namespace

// Orders by column id first and by qualifier handle second. The handles are compared, not their
// texts, so a lookup has to pass the same handle that the constructor stored in the key.
int QelDataVector::OutMsg::Table::FixedKeyOps::compare(const FixedColumn::Key& key,
                                                       FixedColumn* const& c) {
  if (key.iv_uColumnId != c->iv_key.iv_uColumnId) {
    return key.iv_uColumnId < c->iv_key.iv_uColumnId ? -1 : 1;
  }
  return qelCompareWords(qelToWord(key.iv_hQualifier), qelToWord(c->iv_key.iv_hQualifier));
}

QelDataVector::OutMsgTable::OutMsgTable(OutMsg* outMsg, const TableDescriptor* descriptor,
                                        QelDvContext* context, int fFilters)
    : iv_uId(descriptor->uTableId), iv_pOutMsg(outMsg), iv_uScopeId(descriptor->uScopeId) {
  const unsigned nF = descriptor->uNumOfFixedColumns;
  iv_uNumOfFixedColumns = nF;
  iv_pFixedByPosition = new FixedColumn*[nF ? nF : 1];
  QelImmStr::Dictionary* structure = outMsg->getStructureDictionary();
  const QelDvContext* current = QelDvContext::getCurrent();
  const bool global = current && current->isRunningGlobalProcedure();
  for (unsigned i = 0; i < nF; ++i) {
    const QelDataVector::FixedColumn& source = descriptor->fixedColumns()[i];
    QelImmStr::Handle* qualifier = nullptr;
    unsigned index = 0;
    if (!source.strQualifier.isNull()) {
      const char* text = source.strQualifier.getText();
      // Inside a global procedure the source's own handle becomes the key. Otherwise the text is
      // looked up in the structure dictionary, and the handle from the message's dictionary serves
      // only when that finds nothing. In both cases the index comes from the message's dictionary,
      // because externalize writes that index beside the column id.
      if (global && source.strQualifier.getHandle()) {
        qualifier = source.strQualifier.getHandle();
        index = outMsg->getDictionaryEntryIndex(qualifier);
      } else {
        QelImmStr::Handle* own = nullptr;
        qualifier = structure ? structure->locateHandle(text) : nullptr;
        index = outMsg->getDictionaryEntryIndex(text, &own);
        if (!qualifier) qualifier = own;
      }
    }
    auto* column = new FixedColumn;
    column->iv_key = {source.uColumnId, qualifier};
    column->iv_uIndex = i;
    column->iv_uQualDictEntry = index;
    iv_pFixedByPosition[i] = column;
    // The first column with a given key wins the lookup. A duplicate still keeps its position and
    // is written out, but locateCell never reaches it, so its cells stay at the zero set by
    // addRow.
    CollOfFixedColumns::Cursor cursor(iv_collOfFixedColumns);
    if (!iv_collOfFixedColumns.locateElementWithKey(column->iv_key, cursor)) {
      iv_collOfFixedColumns.addAt(column, cursor, 0);
    }
    if (qualifier && !iv_collOfQualifiers.contains(qualifier)) iv_collOfQualifiers.add(qualifier);
  }
  const unsigned nB = descriptor->getNumOfBlockColumns();
  // A qualified table does not take over the descriptor's block columns; the caller learns of it
  // only through a warning, and only if it passed a context. Everything below therefore uses
  // iv_uNumOfBlockColumns and not nB.
  if (nB && isQualified()) {
    if (context) {
      IString text = IString("TABLE-") + QelDataVector::hex8(iv_uId) + ":" + QelDataVector::hex8(iv_uScopeId);
      context->setRetCode(rcWarning, rsnQualifiedTableWithBlockColumns, text);
    }
  } else {
    iv_uNumOfBlockColumns = nB;
  }
  iv_pBlockByPosition = new BlockColumn*[iv_uNumOfBlockColumns ? iv_uNumOfBlockColumns : 1];
  for (unsigned j = 0; j < iv_uNumOfBlockColumns; ++j) {
    auto* column = new BlockColumn;
    column->iv_uId = descriptor->blockColumnIds()[j];
    column->iv_uIndex = j;
    iv_pBlockByPosition[j] = column;
    CollOfBlockColumns::Cursor cursor(iv_collOfBlockColumns);
    if (!iv_collOfBlockColumns.locateElementWithKey(column->iv_uId, cursor)) {
      iv_collOfBlockColumns.addAt(column, cursor, 0);
    }
  }
  if (fFilters && descriptor->hasFilters()) compileFilters(descriptor);
  QelPart::Request* part = outMsg->getRequestPart();
  // A pool block holds the Row header followed by one four-byte cell per fixed column, so three
  // columns need sizeof(Row) + 12 bytes. addRow clears exactly that much; the two sizes must
  // change together.
  iv_pFixedDataAllocator =
      part->acquireBlockAllocator(qelPoolBlockSize(sizeof(Row) + 4 * std::size_t(nF)), 256);
  iv_pFixedDataPool = iv_pFixedDataAllocator->getPool();
  if (iv_uNumOfBlockColumns) {
    iv_pBlockDataAllocator = part->acquireBlockAllocator(
        qelPoolBlockSize(sizeof(Block) + 4 * std::size_t(iv_uNumOfBlockColumns)), 256);
    iv_pBlockDataPool = iv_pBlockDataAllocator->getPool();
  }
  // Eight single words (32 bytes), two words per fixed column and one per block column, matching
  // what externalize writes before the rows. With 3 fixed and 2 block columns this is 32 + 24 + 8
  // = 64.
  iv_uExternalizedSize = 32 + 8 * nF + 4 * iv_uNumOfBlockColumns;
}

QelDataVector::OutMsgTable::~OutMsgTable() {
  // Rows and blocks go back to their pools before the allocators are released below. Each next
  // pointer is read first, since the memory holding it is given up by freeBlock.
  for (Row* row = iv_puFirstRow; row;) {
    for (Block* block = row->pFirstBlock; block;) {
      Block* next = block->pNext;
      iv_pBlockDataPool->freeBlock(block);
      block = next;
    }
    Row* next = row->pNext;
    iv_pFixedDataPool->freeBlock(row);
    row = next;
  }
  // The collections are emptied while the columns they point to still exist. Deletion then runs
  // over the position arrays, which hold every column, including duplicates that were never put in
  // a collection.
  iv_collOfFixedColumns.removeAll();
  iv_collOfBlockColumns.removeAll();
  for (unsigned i = 0; i < iv_uNumOfFixedColumns; ++i) delete iv_pFixedByPosition[i];
  for (unsigned j = 0; j < iv_uNumOfBlockColumns; ++j) delete iv_pBlockByPosition[j];
  delete[] iv_pFixedByPosition;
  delete[] iv_pBlockByPosition;
  if (iv_pFixedDataAllocator) iv_pFixedDataAllocator->release();
  if (iv_pBlockDataAllocator) iv_pBlockDataAllocator->release();
  for (unsigned k = 0; k < iv_uRegExFiltersArraySize; ++k) regfree(&iv_pRegExFiltersArray[k]);
  delete[] iv_pRegExFiltersArray;
  iv_pOutMsg->iv_collOfTables.remove(this);
}

// The filter texts lie directly behind the descriptor, at end(). The array has room for all of
// them, while iv_uRegExFiltersArraySize counts only those that compiled, which is the range the
// destructor passes to regfree.
void QelDataVector::OutMsgTable::compileFilters(const TableDescriptor* descriptor) {
  const auto* filters = reinterpret_cast<const ArrayOfStrings*>(descriptor->end());
  iv_pRegExFiltersArray = new regex_t[filters->uCount ? filters->uCount : 1];
  for (unsigned k = 0; k < filters->uCount; ++k) {
    const char* text = (*filters)[k].getText();
    // The reader refused texts that do not compile; one that still fails is left out.
    if (text && compileRegExp(&iv_pRegExFiltersArray[iv_uRegExFiltersArraySize], text)) {
      ++iv_uRegExFiltersArraySize;
    }
  }
}

void QelDataVector::OutMsgTable::warn(QelDvContext* context, RetCodeReason reason,
                                      const char* text) {
  if (context) context->setRetCode(rcWarning, reason, text);
}

// Compares the table's columns with the rule for its scope and only warns; no column is removed or
// changed. The rule's id array lists the fixed columns first and the block columns right after
// them.
void QelDataVector::OutMsgTable::checkColumns(TableScopeId scope, QelDvContext* context) {
  // The unsigned cast makes a negative scope fail this test too, so the rule table is never
  // indexed out of range.
  if (unsigned(scope) >= ts_TOTAL_) return;
  const TableScopeColumns& rule = cv_tableScopeColumns[scope];
  const unsigned* ids = rule.uArrayOfColumnIds;
  const unsigned nFixed = rule.uNumOfFixedColumns, nBlock = rule.uNumOfBlockColumns;
  // Block ids are searched for a fixed column only if the scope has a qualified column. With 2
  // fixed and 3 block ids, searched is 5 in that case and 2 otherwise; at == searched means not
  // found.
  const unsigned searched = nFixed + (rule.uQualifiedColumnId ? nBlock : 0);
  for (unsigned i = 0; i < iv_uNumOfFixedColumns; ++i) {
    const FixedColumn* column = iv_pFixedByPosition[i];
    const unsigned id = column->iv_key.iv_uColumnId;
    unsigned at = 0;
    while (at < searched && ids[at] != id) ++at;
    const bool inFixed = at < nFixed, inBlock = at >= nFixed && at < searched;
    // An unqualified column must be among the fixed ids. A qualified one must be among the block
    // ids, and must not be the qualifying column itself.
    if (!column->iv_key.iv_hQualifier) {
      if (!inFixed) warn(context, rsnColumnIsNotSupported, columnText("FIXEDCOLUMN", id));
    } else if (inFixed || (inBlock && id == rule.uQualifiedColumnId)) {
      warn(context, rsnQualifierIsNotSupported, columnText("FIXEDCOLUMN", id));
    } else if (!inBlock) {
      warn(context, rsnColumnIsNotSupported, columnText("FIXEDCOLUMN", id));
    }
  }
  for (unsigned j = 0; j < iv_uNumOfBlockColumns; ++j) {
    const unsigned id = iv_pBlockByPosition[j]->iv_uId;
    unsigned at = nFixed;
    while (at < nFixed + nBlock && ids[at] != id) ++at;
    if (at == nFixed + nBlock) warn(context, rsnColumnIsNotSupported, columnText("BLOCKCOLUMN", id));
  }
}

// Appends a zeroed row and makes it current. Cells that are never set are therefore written out as
// 0.
void QelDataVector::OutMsgTable::addRow() {
  auto* row = static_cast<Row*>(iv_pFixedDataPool->allocBlock());
  std::memset(row, 0, sizeof(Row) + 4 * std::size_t(iv_uNumOfFixedColumns));
  if (iv_puFixedData) {
    iv_puFixedData->pNext = row;
  } else {
    iv_puFirstRow = row;
  }
  iv_puFixedData = row;
  // Closes the previous row's block, so that setData addresses the new row's fixed columns again.
  iv_puBlockData = nullptr;
  ++iv_uNumOfRows;
  // The extra 4 bytes are the row's block count, which externalize writes only for tables with
  // block columns. With 3 fixed and 2 block columns a row adds 16 bytes, and each block in it 8
  // more.
  iv_uExternalizedSize += 4 * iv_uNumOfFixedColumns + (iv_uNumOfBlockColumns ? 4 : 0);
}

// Opens a new block in the current row, and optionally stores a handle in one of its columns.
// Fixed cells have to be set before this call: while a block is open, locateCell looks at block
// columns only. Without block columns or without a row, the call does nothing and the handle is
// dropped.
void QelDataVector::OutMsgTable::addBlock(unsigned columnId, QelImmStr::Handle* handle) {
  if (!iv_uNumOfBlockColumns || !iv_puFixedData) return;
  auto* block = static_cast<Block*>(iv_pBlockDataPool->allocBlock());
  std::memset(block, 0, sizeof(Block) + 4 * std::size_t(iv_uNumOfBlockColumns));
  // The new block goes right after the open one and inherits its successor, so the rest of the
  // chain is kept.
  if (iv_puBlockData) {
    block->pNext = iv_puBlockData->pNext;
    iv_puBlockData->pNext = block;
  } else {
    // No block open in this row yet: the new one goes behind the row's existing blocks.
    Block** link = &iv_puFixedData->pFirstBlock;
    while (*link) link = &(*link)->pNext;
    *link = block;
  }
  iv_puBlockData = block;
  iv_uExternalizedSize += 4 * iv_uNumOfBlockColumns;
  if (handle) setData(columnId, nullptr, handle);
}

// Finds the cell for a column in the open block or, if none is open, in the current row. Returns
// null for an unknown column or before the first addRow, and the setData overloads then silently
// store nothing.
unsigned* QelDataVector::OutMsgTable::locateCell(unsigned columnId, QelImmStr::Handle* qualifier) {
  if (iv_puBlockData) {
    CollOfBlockColumns::Cursor cursor(iv_collOfBlockColumns);
    if (!iv_collOfBlockColumns.locateElementWithKey(columnId, cursor)) return nullptr;
    return iv_puBlockData->cells() + cursor.element()->iv_uIndex;
  }
  if (!iv_puFixedData) return nullptr;
  CollOfFixedColumns::Cursor cursor(iv_collOfFixedColumns);
  // A table without qualifiers ignores the one passed in; otherwise the key could not match the
  // null stored in its columns.
  const FixedColumn::Key key{columnId, isQualified() ? qualifier : nullptr};
  if (!iv_collOfFixedColumns.locateElementWithKey(key, cursor)) return nullptr;
  return iv_puFixedData->cells() + cursor.element()->iv_uIndex;
}

void QelDataVector::OutMsgTable::setData(unsigned columnId, QelImmStr::Handle* qualifier,
                                         unsigned value) {
  // On this 64-bit build a plain number cannot stand for a handle: a text column takes handles
  // and texts only.
  if (value == 0 || (columnId & 1)) return;
  if (unsigned* cell = locateCell(columnId, qualifier)) *cell = value;
}

void QelDataVector::OutMsgTable::setData(unsigned columnId, QelImmStr::Handle* qualifier,
                                         QelImmStr::Handle* value) {
  if (!value) return;
  if (unsigned* cell = locateCell(columnId, qualifier)) {
    *cell = iv_pOutMsg->getDictionaryEntryIndex(value);
  }
}

// The dictionary is asked only after the cell is found, so a text for an unknown column is not
// looked up there and pEntry is left untouched.
void QelDataVector::OutMsgTable::setData(unsigned columnId, QelImmStr::Handle* qualifier,
                                         const char* text, QelImmStr::Handle** pEntry) {
  if (!text) return;
  if (unsigned* cell = locateCell(columnId, qualifier)) {
    *cell = iv_pOutMsg->getDictionaryEntryIndex(text, pEntry);
  }
}

std::vector<QelImmStr::Handle*> QelDataVector::OutMsgTable::qualifiers() const {
  std::vector<QelImmStr::Handle*> out;
  CollOfQualifiers::Cursor cursor(iv_collOfQualifiers);
  for (cursor.setToFirst(); cursor.isValid(); cursor.setToNext()) out.push_back(cursor.element());
  return out;
}

// The caller sizes the buffer for externalize with this. An events table with a nonzero cluster
// name index needs 8 bytes more, for the index and a zero word; with index 0 it is written as an
// ordinary table.
unsigned QelDataVector::OutMsgTable::externalizedSizeFor(unsigned clusterNameIndex) const {
  const bool event = clusterNameIndex && iv_uScopeId == OutMsg::cuEventsTableScope;
  return iv_uExternalizedSize + (event ? 8 : 0);
}

// Writes the table to out, which must have room for externalizedSizeFor bytes with the same index,
// and returns that size. The event condition repeats the one used there; if the two differed, the
// length word would not match the words written.
unsigned QelDataVector::OutMsgTable::externalize(char* out, unsigned clusterNameIndex,
                                                 bool fTranslateWords) const {
  const bool event = clusterNameIndex && iv_uScopeId == OutMsg::cuEventsTableScope;
  const unsigned size = externalizedSizeFor(clusterNameIndex);
  unsigned* w = reinterpret_cast<unsigned*>(out);
  *w++ = size;
  *w++ = event ? svEventTable : svTable;
  if (event) {
    *w++ = clusterNameIndex;
    *w++ = 0;
  }
  const unsigned nF = iv_uNumOfFixedColumns, nB = iv_uNumOfBlockColumns;
  *w++ = TableDescriptor::sizeFor(nF, nB);
  *w++ = iv_uId;
  *w++ = iv_uScopeId;
  *w++ = iv_uNumOfRows;
  *w++ = nF;
  for (unsigned i = 0; i < nF; ++i) {
    *w++ = iv_pFixedByPosition[i]->iv_key.iv_uColumnId;
    *w++ = iv_pFixedByPosition[i]->iv_uQualDictEntry;
  }
  *w++ = nB;
  for (unsigned j = 0; j < nB; ++j) *w++ = iv_pBlockByPosition[j]->iv_uId;
  for (Row* row = iv_puFirstRow; row; row = row->pNext) {
    std::memcpy(w, row->cells(), 4 * std::size_t(nF));
    w += nF;
    if (!nB) continue;
    // Reserves the count word ahead of the blocks and raises it while they are copied, so the
    // chain is walked only once. A row without blocks still writes a 0.
    unsigned* count = w++;
    *count = 0;
    for (Block* block = row->pFirstBlock; block; block = block->pNext) {
      std::memcpy(w, block->cells(), 4 * std::size_t(nB));
      w += nB;
      ++*count;
    }
  }
  // Comes last because the block counts are incremented in place and need the machine's own word
  // form until then. It covers every word, including the length at the front.
  if (fTranslateWords) translate(reinterpret_cast<unsigned*>(out), size / 4);
  return size;
}
