// The parameter forms of instruction records, and the listing of table sub-vectors, whose cells
// and qualifiers resolve like parameters.
#include <algorithm>
#include <vector>

#include "engine/base/idate.h"
#include "engine/dv/qel_dv_context.h"
#include "engine/dv/qel_inp_msg.h"

namespace {

// The eight hexadecimal digits of a word read as decimal digits, in pairs or fours; -1 when a
// digit is not decimal.
int decimalDigits(unsigned word, unsigned firstNibble, unsigned count) {
  // Digit 0 is the highest nibble, so of 0x20240315 the call (0, 4) gives 2024, (4, 2) gives 3 and
  // (6, 2) gives 15. firstNibble + count must not exceed 8, or the unsigned shift count wraps.
  int value = 0;
  for (unsigned i = 0; i < count; ++i) {
    const unsigned digit = (word >> (28 - 4 * (firstNibble + i))) & 0xF;
    // No valid field is negative, so callers need no separate test for -1: their own lower bound
    // of 0 turns it down.
    if (digit > 9) return -1;
    value = value * 10 + int(digit);
  }
  return value;
}

// The bounds are tested before the casts: a -1 from decimalDigits would otherwise become a huge
// unsigned year or day, or a month outside the enumeration. Day 0 gets past them and is left to
// IDate::isValid, as is the length of the month.
bool isValidCalendarDate(int year, int month, int day) {
  return year >= 0 && month >= 1 && month <= 12 && day >= 0 &&
         IDate::isValid(IDate::Month(month), unsigned(day), unsigned(year));
}

}  // namespace

// Used by resolveRows, which compares with its own copy of the limit instead of calling
// checkRange.
void QelDataVector::InpMsg::throwBeyondRecord() {
  throw IString("INVALID DATA VECTOR: PARAMETER BEYOND ITS RECORD");
}

// Returns a reason in the form throwInstructionParamError takes, or nullptr when there is nothing
// to object to. A null string has no expression to test and passes.
const char* QelDataVector::InpMsg::checkRegExp(const String& string) const {
  return !string.isNull() && !isValidRegExp(string.getText()) ? "INVALID REGULAR EXPRESSION"
                                                              : nullptr;
}

// Does not return, so the checks that call it go on without an else. An index of -1 means the
// parameter is no array element and leaves the brackets out. Event type 7 in element 2 gives:
// INVALID PARAMETER 'EVENT PARAM TYPE ID'[ 2 ], REASON: 7 IS NOT VALID.
void QelDataVector::InpMsg::throwInstructionParamError(const char* label, const char* reason,
                                                       int index) {
  IString message = IString("INVALID PARAMETER '") + label + "'";
  if (index != -1) message += IString("[ ") + IString(unsigned(index)) + " ]";
  if (reason) message += IString(", REASON: ") + reason;
  throw message;
}

// An empty array is reported with the current procedure and instruction but not refused; the
// caller's loop then simply has no elements.
void QelDataVector::InpMsg::warnEmpty(unsigned count, int fAllowEmpty, const char* name) {
  if (count == 0 && !fAllowEmpty) {
    warnAt(rcWarning, rsnArrayIsEmpty, name, iv_szProcedureId, iv_uInstruction, iv_pIP);
  }
}

void QelDataVector::InpMsg::preprocessArray(const char* label, ArrayOfStrings& array,
                                            int fAllowEmpty, int mode) {
  // The bounds check comes before uCount is used, since the loop below trusts the count to stay
  // inside the record. The other array forms keep the same order.
  checkArray(array);
  const ElementStrings strings(*this);
  warnEmpty(array.uCount, fAllowEmpty, "STRING-ARRAY");
  for (unsigned i = 0; i < array.uCount; ++i) strings.prepare(label, array[i], int(i), mode);
}

// The text of a variable may be null here, and fRegExp adds the expression check to that
// permission instead of replacing it.
void QelDataVector::InpMsg::preprocessArray(ArrayOfVars& array, int fAllowEmpty, int fRegExp) {
  checkArray(array);
  const ElementStrings strings(*this);
  warnEmpty(array.uCount, fAllowEmpty, "VAR-ARRAY");
  for (unsigned i = 0; i < array.uCount; ++i) {
    strings.prepare("VARIABLE ID", array[i].strId, int(i), stmNormal);
    strings.prepare("VARIABLE TEXT", array[i].strText, int(i),
                    stmCouldBeNull | (fRegExp ? stmRegExp : 0));
  }
}

void QelDataVector::InpMsg::preprocessArray(ArrayOfNumVars& array, int fAllowEmpty) {
  checkArray(array);
  const ElementStrings strings(*this);
  warnEmpty(array.uCount, fAllowEmpty, "NUMVAR-ARRAY");
  for (unsigned i = 0; i < array.uCount; ++i) {
    strings.prepare("VARIABLE ID", array[i].strId, int(i), stmNormal);
  }
}

// Unlike the ArrayOfVars form, the mode for the text does not include stmCouldBeNull, with or
// without fRegExp.
void QelDataVector::InpMsg::preprocessArray(ArrayOfTxtVars& array, int fAllowEmpty, int fRegExp) {
  checkArray(array);
  const ElementStrings strings(*this);
  warnEmpty(array.uCount, fAllowEmpty, "TXTVAR[]");
  for (unsigned i = 0; i < array.uCount; ++i) {
    strings.prepare("VARIABLE ID", array[i].strId, int(i), stmNormal);
    strings.prepare("VARIABLE TEXT", array[i].strText, int(i), fRegExp ? stmRegExp : stmNormal);
  }
}

void QelDataVector::InpMsg::preprocessArray(ArrayOfCopyVarSpecs& array, int fAllowEmpty) {
  checkArray(array);
  const ElementStrings strings(*this);
  warnEmpty(array.uCount, fAllowEmpty, "COPYVARSPEC-ARRAY");
  for (unsigned i = 0; i < array.uCount; ++i) {
    strings.prepare("SOURCE VARIABLE ID", array[i].strSrcVarId, int(i), stmNormal);
    strings.prepare("DESTINATION VARIABLE ID", array[i].strDstVarId, int(i), stmNormal);
  }
}

void QelDataVector::InpMsg::preprocessArray(ArrayOfVarHistoryMsgs& array, int fAllowEmpty) {
  checkArray(array);
  const ElementStrings strings(*this);
  warnEmpty(array.uCount, fAllowEmpty, "VARHISTORYMSG-ARRAY");
  for (unsigned i = 0; i < array.uCount; ++i) {
    strings.prepare("HISTORY MESSAGE", array[i].strHistoryMsg, int(i), stmNormal);
  }
}

void QelDataVector::InpMsg::preprocessArray(ArrayOfEventDataDescrs& array, int fAllowEmpty) {
  checkArray(array);
  warnEmpty(array.uCount, fAllowEmpty, "EVENTDATADESCR-ARRAY");
  for (unsigned i = 0; i < array.uCount; ++i) {
    // The type is checked first because it selects the mode of the qualifier: type 1 may come
    // without one, types 2 to 4 use the normal mode.
    const unsigned type = array[i].uTypeId;
    if (type < 1 || type > 4) {
      throwInstructionParamError("EVENT PARAM TYPE ID", IString(type) + " IS NOT VALID", int(i));
    }
    preprocessString("EVENT DATA QUALIFIER", array[i].strQualifier, int(i),
                     type == 1 ? stmCouldBeNull : stmNormal);
  }
}

void QelDataVector::InpMsg::preprocessArray(ArrayOfRelSpecs& array, int fAllowEmpty, int fOption) {
  checkArray(array);
  warnEmpty(array.uCount, fAllowEmpty, "RELSPEC-ARRAY");
  for (unsigned i = 0; i < array.uCount; ++i) {
    preprocessString("RELATIONSHIP ID", array[i].strId, int(i), stmNormal);
    // With fOption, bit 1 of the direction is ignored for the check, so 2 counts as 0 and 3 as 1;
    // without it those values are refused. The stored nDir keeps the bit for whoever reads it
    // later.
    const int dir = fOption ? (array[i].nDir & ~2) : array[i].nDir;
    if (dir != 0 && dir != 1) throwInstructionParamError("DIRECTION", nullptr, int(i));
  }
}

// The operators form a flat list in which groups are opened and closed by elements of their own.
// The count of open groups must not drop below zero and must end at zero: opener, comparison,
// close mark runs 1, 1, 0 and passes, while a close mark in front or an opener left over is
// refused.
void QelDataVector::InpMsg::preprocessArray(ArrayOfOperators& array, int fAllowEmpty) {
  checkArray(array);
  warnEmpty(array.uCount, fAllowEmpty, "OPERATOR-ARRAY");
  unsigned openGroups = 0;
  for (unsigned i = 0; i < array.uCount; ++i) {
    QelDvOperator& op = array[i];
    preprocessString("OPERATOR LS-VARIABLE ID", op.strLsVarId, int(i), stmCouldBeNull);
    preprocessString("OPERATOR RS-VARIABLE ID", op.strRsVarId, int(i), stmCouldBeNull);
    // Close marks are dealt with before the test of the low byte, which therefore does not apply
    // to them, and they cannot be taken for openers even though both variable ids may be null.
    if (op.uAttr == QelDvOperator::cuCloseMark) {
      if (openGroups == 0) throw IString("INVALID OPERATORS STRUCTURE");
      --openGroups;
      continue;
    }
    if ((op.uAttr & 0xFF) > 3) {
      throw IString("OPERATOR[ ") + IString(i) + " ] IS NOT VALID";
    }
    // An operator naming no variable on either side opens a group, except when its attribute above
    // the low byte is 0x108; that one stands alone and needs no close mark. Both ids must have
    // gone through preprocessString before this test.
    if (op.strLsVarId.isNull() && op.strRsVarId.isNull() && (op.uAttr >> 8) != 0x108) {
      ++openGroups;
    }
  }
  if (openGroups != 0) throw IString("INVALID OPERATORS STRUCTURE");
}

void QelDataVector::InpMsg::preprocessArray(DateType type, ArrayOfDates& array, int fAllowEmpty) {
  checkArray(array);
  warnEmpty(array.uCount, fAllowEmpty, "DATE-ARRAY");
  for (unsigned i = 0; i < array.uCount; ++i) preprocessDate(array[i], type, int(i));
}

// Each interval holds a date of the given type and two slots of five packed times, which are
// checked and then put in order inside the record itself.
void QelDataVector::InpMsg::preprocessArray(DateType type, ArrayOfIntervals& array,
                                            int fAllowEmpty) {
  checkArray(array);
  warnEmpty(array.uCount, fAllowEmpty, "INTERVAL-ARRAY");
  for (unsigned i = 0; i < array.uCount; ++i) {
    QelDvInterval& interval = array[i];
    preprocessDate(interval.uDate, type, int(i));
    preprocessIntervalSlot(interval.slot[0], "AVAIL", int(i));
    preprocessIntervalSlot(interval.slot[1], "UNAVAIL", int(i));
    // A time is packed as start and end digits, HHMMHHMM, so plain numeric order is order by
    // start, then by end: 0x13001700 and 0x08001200 change places. Sorting waits until both slots
    // are checked, so that the position reported in an error is the one in the input.
    for (QelDvIntervalSlot& slot : interval.slot) std::sort(slot.uTime, slot.uTime + 5);
  }
}

void QelDataVector::InpMsg::preprocessTableDescriptor(TableDescriptor& descriptor, int fFilters) {
  // The size is found in three steps, each proving that the next count may be read: five words
  // reach the number of fixed columns, the fixed columns at 8 bytes each lead to the number of
  // block columns, and those add 4 bytes each. With 2 fixed and 1 block column the checks cover
  // 20, 40 and 44 bytes. The 64-bit products keep a huge count from wrapping to a small size.
  checkRange(&descriptor, 20);
  checkRange(&descriptor, 24 + 8 * std::uint64_t(descriptor.uNumOfFixedColumns));
  checkRange(&descriptor, 24 + 8 * std::uint64_t(descriptor.uNumOfFixedColumns) +
                              4 * std::uint64_t(descriptor.getNumOfBlockColumns()));
  FixedColumn* fixed = descriptor.fixedColumns();
  for (unsigned i = 0; i < descriptor.uNumOfFixedColumns; ++i) {
    preprocessString("FIXED COLUMN QUALIFIER", fixed[i].strQualifier, int(i), stmCouldBeNull);
  }
  // A filter array, when flagged, begins right where the descriptor ends. Callers whose descriptor
  // is followed by something else pass fFilters as 0.
  if (fFilters && descriptor.hasFilters()) {
    auto* filters = reinterpret_cast<ArrayOfStrings*>(descriptor.end());
    // Nothing has vouched for the bytes behind the descriptor yet, so the count word is checked
    // before the array is handed on. An empty filter list is allowed without a warning.
    checkRange(filters, 4);
    preprocessArray("REGX FILTER", *filters, 1, stmRegExp);
  }
}

// For dtWeekDay the word is a plain number from 1 to 7. For the other types it is a date written
// in hexadecimal digits, YYYYMMDD, so 0x20240315 is 15 March 2024 and 0x2024031A fails on its last
// digit.
void QelDataVector::InpMsg::preprocessDate(unsigned date, DateType type, int index) {
  if (type == dtWeekDay) {
    if (date < 1 || date > 7) {
      throwInstructionParamError("WEEKDAY (AS DATE)", IString(date) + " IS NOT VALID", index);
    }
    return;
  }
  if (!isValidCalendarDate(decimalDigits(date, 0, 4), decimalDigits(date, 4, 2),
                           decimalDigits(date, 6, 2))) {
    throwInstructionParamError("DATE", QelDataVector::hex8(date) + " IS NOT VALID", index);
  }
}

// Unlike preprocessDate, the fields here are binary: year in the upper 16 bits, then a byte each
// for month and day; hour and minute in a byte each, then the milliseconds of the minute.
// 0x07E8030F with 0x0D1E7530 is 15 March 2024, 13:30 and 30000 ms. Both words zero pass; a time
// without a date does not.
void QelDataVector::InpMsg::preprocessTimeout(const char* label, unsigned date, unsigned time) {
  if (date != 0) {
    if (!isValidCalendarDate(int(date >> 16), int((date >> 8) & 0xFF), int(date & 0xFF))) {
      throwInstructionParamError(IString(label) + " DATE", "DATE IS NOT VALID", -1);
    }
    if ((time >> 24) > 23 || ((time >> 16) & 0xFF) > 59 || (time & 0xFFFF) > 59999) {
      throwInstructionParamError(IString(label) + " TIME", "TIME IS NOT VALID", -1);
    }
  } else if (time != 0) {
    throwInstructionParamError(IString(label) + " DATE/TIME (NULL DATE, NON-NULL TIME)",
                               "TIME OR DATE IS NOT VALID", -1);
  }
}

void QelDataVector::InpMsg::preprocessIntervalSlot(QelDvIntervalSlot& slot, const char* slotName,
                                                   int interval) {
  checkRange(&slot, sizeof slot);
  for (unsigned k = 0; k < 5; ++k) {
    const unsigned t = slot.uTime[k];
    // Unused places may stand anywhere among the five and are skipped, not taken as the end of the
    // list.
    if (t == QelDvIntervalSlot::cuEmptyTime) continue;
    const int startHour = decimalDigits(t, 0, 2), startMinute = decimalDigits(t, 2, 2);
    const int endHour = decimalDigits(t, 4, 2), endMinute = decimalDigits(t, 6, 2);
    // An end of 24:00 is allowed so that a period can reach midnight, but 24:01 is not, and the
    // end must lie after the start. 0x22002400 passes (1440 > 1320 minutes); 0x22000200 is
    // refused, so a period cannot run over midnight. A -1 from a bad digit fails its >= 0 test
    // before the minutes are added up.
    const bool valid = startHour >= 0 && startHour <= 23 && startMinute >= 0 &&
                       startMinute <= 59 && endHour >= 0 && endHour <= 24 && endMinute >= 0 &&
                       endMinute <= 59 && (endHour < 24 || endMinute == 0) &&
                       endHour * 60 + endMinute > startHour * 60 + startMinute;
    if (!valid) {
      throwInstructionParamError(IString(" INTERVAL:") + IString(unsigned(interval)) + " " +
                                     slotName + " SLOT",
                                 QelDataVector::hex8(t) + " IS NOT VALID", int(k));
    }
  }
}

void QelDataVector::InpMsg::listTables(char* start, char* end) {
  // The frames were checked by the search for the dictionary.
  for (char* p = start; p < end; p += reinterpret_cast<Frame*>(p)->uLength) {
    const unsigned id = reinterpret_cast<Frame*>(p)->uVectorId;
    if (id == svTable || id == svEventTable) listTable(p);
  }
}

// Does two jobs: it prints a cell when a listing is open, and it gives text cells the full
// resolution that ends in a proper error. The walks also call it without a listing, for a text
// cell their quick resolver turned down; if resolveString finds no fault, the cell is accepted
// after all. A negative block means a cell of the fixed part.
void QelDataVector::InpMsg::listCell(String& cell, bool isText, unsigned row, int block,
                                     unsigned index) {
  std::ostream* os = cv_pTableListing;
  if (!isText) {
    const unsigned value = cell.getEntryIndex();
    if (os) *os << QelDataVector::hex8(value) << ' ' << value << '\n';
    return;
  }
  if (const char* reason = resolveString(cell, stmCouldBeNull)) {
    IString label = block < 0 ? IString("FIXED[ ") + IString(row) + " ]"
                              : IString("BLOCK[ ") + IString(row) + " ][ " +
                                    IString(unsigned(block)) + " ]";
    throwInstructionParamError(label, reason, int(index));
  }
  if (os) *os << (cell.isNull() ? "< NULL STRING >" : cell.getText()) << '\n';
}

void QelDataVector::InpMsg::listTable(char* subVector) {
  Frame* frame = reinterpret_cast<Frame*>(subVector);
  char* end = subVector + frame->uLength;
  // The two words of the frame were already read in native order, so translation starts behind
  // them. Everything after them in a table is words, as the texts live in the dictionary, and it
  // must be translated before any count or id below is read.
  if (iv_fTranslateWords) {
    translate(reinterpret_cast<unsigned*>(subVector + 8), (frame->uLength - 8) / 4);
  }
  char* savedLimit = iv_pLimit;
  // Narrows the limit to this table, so that a wrong count cannot lead the walk into the next
  // sub-vector; both returns put the old limit back.
  iv_pLimit = end;
  std::ostream* os = cv_pTableListing;
  char* p = subVector + 8;
  // An event table has 8 more bytes in front of the descriptor, the first word being the cluster
  // id, so its descriptor starts at byte 16 instead of 8.
  if (frame->uVectorId == svEventTable) {
    checkRange(p, 8);
    String& cluster = *reinterpret_cast<String*>(p);
    preprocessString("CLUSTER-ID", cluster, -1, stmNormal);
    if (os) *os << "\nCLUSTER EVENTS FOR: " << cluster.getText();
    p += 8;
  }
  auto& descriptor = *reinterpret_cast<TableDescriptor*>(p);
  // Filters are not looked for, because in a table the rows follow the descriptor directly.
  preprocessTableDescriptor(descriptor, 0);
  const unsigned nF = descriptor.uNumOfFixedColumns, nB = descriptor.getNumOfBlockColumns();
  if (os) {
    *os << "\nTABLE ID: " << descriptor.uTableId << "\nSCOPE ID: " << descriptor.uScopeId
        << "\nNUM ROWS: " << descriptor.uNumOfRows << "\nNUM FX-C: " << nF
        << "\nNUM BL-C: " << nB << '\n';
  }
  const FixedColumn* fixed = descriptor.fixedColumns();
  const unsigned* blockIds = descriptor.blockColumnIds();
  // Which cells are texts, column by column (the descriptor lies inside the table, checked).
  std::vector<unsigned char> fixedText(nF), blockText(nB);
  // Bit 0 of a column id marks a text column: 0xB031 holds dictionary references, 0xB010 plain
  // numbers.
  for (unsigned c = 0; c < nF; ++c) fixedText[c] = fixed[c].uColumnId & 1;
  for (unsigned c = 0; c < nB; ++c) blockText[c] = blockIds[c] & 1;
  const CellResolver resolveCell{iv_pDictionary->uNumOfEntries, iv_pDictionary->slot(0)};
  auto* cells = reinterpret_cast<String*>(descriptor.end());
  // Rows of no columns take no bytes; their count alone must not keep the walk busy.
  const unsigned rows = (nF == 0 && nB == 0) ? 0 : descriptor.uNumOfRows;
  // Without a listing the number cells need no visit, so the text columns are packed into one
  // 64-bit mask for each kind. Columns 0xB010, 0xB020, 0xB031 set bit 2 alone and give 4. Wider
  // tables, and listed ones, take the general walk below.
  if (!os && nF <= 64 && nB <= 64) {
    std::uint64_t fixedBits = 0, blockBits = 0;
    for (unsigned c = 0; c < nF; ++c) fixedBits |= std::uint64_t(fixedText[c]) << c;
    for (unsigned c = 0; c < nB; ++c) blockBits |= std::uint64_t(blockText[c]) << c;
    resolveRows(cells, rows, fixedBits, nF, blockBits, nB, resolveCell);
    iv_pLimit = savedLimit;
    return;
  }
  for (unsigned r = 0; r < rows; ++r) {
    // Covers the fixed cells and, when there are block columns, the block count behind them,
    // before either is read.
    checkRange(cells, 4 * std::uint64_t(nF) + (nB ? 4 : 0));
    for (unsigned c = 0; c < nF; ++c, ++cells) {
      if (os) {
        *os << " DATA[ " << r << ":" << c << " ] = ";
        if (!fixed[c].strQualifier.isNull()) *os << fixed[c].strQualifier.getText() << ": ";
      }
      // A listing prints each cell through listCell; otherwise it is called for text cells the
      // quick resolver did not settle.
      if (os || (fixedText[c] && !resolveCell(*cells))) listCell(*cells, fixedText[c], r, -1, c);
    }
    // Without block columns a row has no block count word either, so the next row begins here.
    if (nB == 0) continue;
    // This word is a plain count, read through the accessor of a cell because the walk moves in
    // cells.
    const unsigned blocks = cells->getEntryIndex();
    ++cells;
    if (os) *os << " BLOCKS[ " << r << " ] = " << blocks << '\n';
    checkRange(cells, 4 * std::uint64_t(nB) * blocks);
    for (unsigned b = 0; b < blocks; ++b) {
      for (unsigned c = 0; c < nB; ++c, ++cells) {
        if (os) *os << "   BLOCK DATA[ " << r << ":" << b << ":" << c << " ] = ";
        if (os || (blockText[c] && !resolveCell(*cells))) listCell(*cells, blockText[c], r, int(b), c);
      }
    }
  }
  iv_pLimit = savedLimit;
}

// The rows of a table that is not listed (64 columns of each kind at most), in one pass with the
// bounds held aside: a row is checked before its cells, the blocks once their count is read; only
// the text cells are visited (their columns as bits); a cell that does not resolve is refused
// through listCell.
void QelDataVector::InpMsg::resolveRows(String* cells, unsigned rows, std::uint64_t fixedText, unsigned nF,
                                        std::uint64_t blockText, unsigned nB, const CellResolver& resolveCell) {
  const char* const limit = iv_pLimit;
  // The position is compared first, since past the limit the difference would turn into a huge
  // unsigned number. Dividing the room left, instead of multiplying the words, avoids overflow.
  auto fits = [limit](const String* p, std::uint64_t words) {
    const char* at = reinterpret_cast<const char*>(p);
    return at <= limit && words <= std::uint64_t(limit - at) / 4;
  };
  for (unsigned r = 0; r < rows; ++r) {
    if (!fits(cells, std::uint64_t(nF) + (nB ? 1 : 0))) throwBeyondRecord();
    // Clearing the lowest set bit each time visits the text columns in ascending order: mask 5
    // gives columns 0 and 2. The loop condition also keeps zero away from __builtin_ctzll, whose
    // result is undefined for it.
    for (std::uint64_t bits = fixedText; bits != 0; bits &= bits - 1) {
      const unsigned c = unsigned(__builtin_ctzll(bits));
      if (!resolveCell(cells[c])) listCell(cells[c], true, r, -1, c);
    }
    // The cells were addressed by column, so the pointer moves over the whole fixed part in one
    // step, number cells included.
    cells += nF;
    if (nB == 0) continue;
    const unsigned blocks = cells->getEntryIndex();
    ++cells;
    // With at least one cell in each block, this check also bounds the loop by the bytes really
    // present.
    if (!fits(cells, std::uint64_t(nB) * blocks)) throwBeyondRecord();
    for (unsigned b = 0; b < blocks; ++b, cells += nB) {
      for (std::uint64_t bits = blockText; bits != 0; bits &= bits - 1) {
        const unsigned c = unsigned(__builtin_ctzll(bits));
        if (!resolveCell(cells[c])) listCell(cells[c], true, r, int(b), c);
      }
    }
  }
}
