// The context's side of a procedure dump: the walk over the records with the dumper as
// interpreter, and the texts of the parameter forms that the dumper's operations append.
#include <cstdio>
#include <cstring>
#include <vector>

#include "engine/dv/qel_out_msg.h"
#include "engine/pcode/qel_pcode_context.h"
#include "engine/pcode/qel_pcode_dumper.h"
#include "engine/pcode/qel_pcode_maps.h"
#include "engine/pcode/qel_pcode_procedure.h"

namespace {

constexpr unsigned int kDumpLineColumn = 0x12041;

unsigned int readWord(const char* p) {
  unsigned int w;
  std::memcpy(&w, p, sizeof w);
  return w;
}

// Upper case without prefix or padding: 255 becomes FF. Eight digits and the terminator fit the
// buffer.
IString hex(unsigned int uValue) {
  char text[12];
  std::snprintf(text, sizeof text, "%X", uValue);
  return IString(text);
}

}  // namespace

void QelPCode::Interpreter::Context::dumpProcedure(QelDataVector::OutMsgTable* pTable,
                                                   Procedure* pProcedure) {
  for (const IString& line : dumpProcedureLines(pProcedure)) {
    pTable->addBlock(kDumpLineColumn, nullptr);
    pTable->setData(kDumpLineColumn, nullptr, line.c_str());
  }
}

// Borrows the context's running state and puts it back at the end, so a dump can be taken while a
// procedure is running. No execution steps are counted and the step limit does not apply.
// pProcedure must not be null.
std::vector<IString> QelPCode::Interpreter::Context::dumpProcedureLines(Procedure* pProcedure) {
  std::vector<IString> lines;
  Interpreter* keptInterpreter = iv_pInterpreter;
  Procedure* keptProcedure = iv_pProcedure;
  unsigned int keptInstruction = iv_uInstruction;
  void* keptIP = iv_pIP;

  // With the dumper in the interpreter's place, the calls below write parameters to the dump line
  // instead of carrying the instructions out. If no dumper is set up, the lines hold instruction
  // names only.
  iv_pInterpreter = cv_pDumper;
  iv_pProcedure = pProcedure;
  iv_uInstruction = 0;
  setRunningGlobalProcedure(pProcedure->isGlobal());
  QelDataVector::Code* code = pProcedure->getCode();
  char* end = reinterpret_cast<char*>(code) + code->uLength;
  char* record = reinterpret_cast<char*>(code) + 12;
  while (end - record >= 8) {
    unsigned int length = readWord(record);
    // A bad length ends the dump without a return code, and the lines gathered so far are still
    // returned. A length of 0 would otherwise repeat the same record forever.
    if (length < 8 || length % 4 != 0 || length > unsigned(end - record)) break;
    iv_pIP = record;
    ++iv_uInstruction;
    const Executive::MapElem* elem =
        cv_pExecutive != nullptr ? cv_pExecutive->locate(readWord(record + 4)) : nullptr;
    if (elem == nullptr) {
      // An unknown code still gets its line, so line n stays the n-th record of the code.
      iv_strInstructionDump = "????";
    } else {
      iv_strInstructionDump = elem->getInstructionId();
      if (elem->hasInstructionParam() && iv_pInterpreter != nullptr) {
        // The trailing space also tells dumpInstructionParam to put no comma before the first
        // parameter.
        iv_strInstructionDump += " ";
        cv_pExecutive->call(*elem, this);
      }
    }
    lines.push_back(iv_strInstructionDump);
    // Advances by the record's own length and ignores iv_pIP, so branches are not followed and
    // each record appears once.
    record += length;
  }

  iv_pInterpreter = keptInterpreter;
  iv_pProcedure = keptProcedure;
  iv_uInstruction = keptInstruction;
  iv_pIP = keptIP;
  setRunningGlobalProcedure(keptProcedure == nullptr || keptProcedure->isGlobal());
  // reset leaves the dump line alone, so it is emptied here.
  iv_strInstructionDump.erase();
  return lines;
}

void QelPCode::Interpreter::Context::dumpInstructionParam(const char* szParam, int fNoQuotes) {
  IString& line = iv_strInstructionDump;
  // The separator depends on how the line ends: after a space, which instruction names and opening
  // brackets leave behind, there is none; otherwise a comma goes first. Adding A and then B to a
  // line ending in a space gives "A", "B". An opening text without its final space would get a
  // stray comma after it.
  if (!line.empty() && line.c_str()[line.length() - 1] != ' ') line += ", ";
  if (szParam == nullptr) {
    // Written without quotes, so a null pointer differs from the text "NULL".
    line += "NULL";
  } else if (fNoQuotes == 0) {
    line += "\"";
    line += szParam;
    line += "\"";
  } else {
    line += szParam;
  }
}

void QelPCode::Interpreter::Context::dumpInstructionParam(const String& str) {
  dumpInstructionParam(str.getText(), 0);
}

// Values print in hex while array counts print in decimal, so 16 shows as 10 here.
void QelPCode::Interpreter::Context::dumpInstructionParam(unsigned int uValue) {
  dumpInstructionParam(hex(uValue).c_str(), 1);
}

void QelPCode::Interpreter::Context::dumpTimeout(unsigned int uTimeoutDate,
                                                 unsigned int uTimeoutTime) {
  char text[32];
  // The date holds the year in the upper 16 bits, then a byte each for month and day: 0x07E80305
  // prints as 2024-03-05.
  std::snprintf(text, sizeof text, "%u-%02u-%02u", uTimeoutDate >> 16, (uTimeoutDate >> 8) & 0xFF,
                uTimeoutDate & 0xFF);
  dumpInstructionParam(text, 1);
  // The low 16 bits count milliseconds within the minute, below the hour and minute bytes.
  // 0x0E1E3A98 has hour 14, minute 30 and 15000 ms, which is second 15.
  unsigned int ms = uTimeoutTime & 0xFFFF;
  std::snprintf(text, sizeof text, "%02u:%02u:%02u.%04u", uTimeoutTime >> 24,
                (uTimeoutTime >> 16) & 0xFF, ms / 1000, ms % 1000);
  dumpInstructionParam(text, 1);
}

void QelPCode::Interpreter::Context::dumpCount(unsigned int uCount) {
  // Appended directly because the count belongs to the head before it; the separator logic is not
  // wanted here.
  appendDirect(IString(uCount).c_str());
}

// head, count, then " ]" or " ]={ ", the elements and " }".
template <class Array, class Elem>
void QelPCode::Interpreter::Context::dumpArray(const char* szHead, const Array* pArray, Elem elem) {
  dumpInstructionParam(szHead, 1);
  // A null array prints like an empty one, for example uInt[ 0 ].
  unsigned int count = pArray != nullptr ? pArray->size() : 0;
  dumpCount(count);
  if (count == 0) {
    appendDirect(" ]");
    return;
  }
  appendDirect(" ]={ ");
  // elem must write through dumpInstructionParam, which sets the commas between elements. The
  // values 1 and 0x1F come out as uInt[ 2 ]={ 1, 1F }.
  for (const auto& e : *pArray) elem(e);
  appendDirect(" }");
}

void QelPCode::Interpreter::Context::dumpInstructionParam(const ArrayOfStrings* pArray) {
  dumpArray("string[ ", pArray, [this](const String& s) { dumpInstructionParam(s); });
}

void QelPCode::Interpreter::Context::dumpInstructionParam(const ArrayOfUInts* pArray) {
  dumpArray("uInt[ ", pArray, [this](unsigned int u) { dumpInstructionParam(u); });
}

void QelPCode::Interpreter::Context::dumpInstructionParam(const ArrayOfDates* pArray) {
  // Each date prints as one hex word, not split into year, month and day as in dumpTimeout.
  dumpArray("date[ ", pArray, [this](unsigned int u) { dumpInstructionParam(u); });
}

void QelPCode::Interpreter::Context::dumpInstructionParam(const ArrayOfVars* pArray) {
  dumpArray("var[ ", pArray, [this](const QelDvVar& v) {
    // The opening bracket goes through the separator logic, the closing one does not. Two elements
    // therefore read ( "A", 5, "x" ), ( "B", 7, "y" ), with a comma between them but none before a
    // closing bracket.
    dumpInstructionParam("( ", 1);
    dumpInstructionParam(v.strId);
    dumpInstructionParam(v.uValue);
    dumpInstructionParam(v.strText);
    appendDirect(" )");
  });
}

void QelPCode::Interpreter::Context::dumpInstructionParam(const ArrayOfNumVars* pArray) {
  dumpArray("numVar[ ", pArray, [this](const QelDvNumVar& v) {
    dumpInstructionParam("( ", 1);
    dumpInstructionParam(v.strId);
    dumpInstructionParam(v.uValue);
    appendDirect(" )");
  });
}

void QelPCode::Interpreter::Context::dumpInstructionParam(const ArrayOfTxtVars* pArray) {
  dumpArray("txtVar[ ", pArray, [this](const QelDvTxtVar& v) {
    dumpInstructionParam("( ", 1);
    dumpInstructionParam(v.strId);
    dumpInstructionParam(v.strText);
    appendDirect(" )");
  });
}

void QelPCode::Interpreter::Context::dumpInstructionParam(const ArrayOfCopyVarSpecs* pArray) {
  dumpArray("copyVarSpec[ ", pArray, [this](const QelDvCopyVarSpec& v) {
    // The source id comes first, then the destination id.
    dumpInstructionParam("( ", 1);
    dumpInstructionParam(v.strSrcVarId);
    dumpInstructionParam(v.strDstVarId);
    appendDirect(" )");
  });
}

void QelPCode::Interpreter::Context::dumpInstructionParam(const ArrayOfVarHistoryMsgs* pArray) {
  dumpArray("varHistoryMsg[ ", pArray, [this](const QelDvVarHistoryMsg& v) {
    dumpInstructionParam("( ", 1);
    dumpInstructionParam(v.uNumber);
    dumpInstructionParam(v.strHistoryMsg);
    appendDirect(" )");
  });
}

void QelPCode::Interpreter::Context::dumpInstructionParam(const ArrayOfEventDataDescrs* pArray) {
  dumpArray("eventDataDescr[ ", pArray, [this](const QelDvEventDataDescr& v) {
    dumpInstructionParam("( ", 1);
    dumpInstructionParam(v.uTypeId);
    dumpInstructionParam(v.strQualifier);
    appendDirect(" )");
  });
}

void QelPCode::Interpreter::Context::dumpInstructionParam(const ArrayOfOperators* pArray) {
  dumpArray("operator[ ", pArray, [this](const QelDvOperator& v) {
    // All four fields print for each operator, whatever uAttr holds; uAttr itself appears as a hex
    // word.
    dumpInstructionParam("( ", 1);
    dumpInstructionParam(v.uAttr);
    dumpInstructionParam(v.strLsVarId);
    dumpInstructionParam(v.strRsVarId);
    dumpInstructionParam(v.uRsConst);
    appendDirect(" )");
  });
}

void QelPCode::Interpreter::Context::dumpInstructionParam(const ArrayOfRelSpecs* pArray,
                                                          int fIncludingSubRels) {
  dumpArray("relSpec[ ", pArray, [this, fIncludingSubRels](const QelDvRelSpec& v) {
    // Bit 2 excludes sub-relations and any other bit means backward. So 0 is forward with
    // sub-relations, 1 backward with them, 2 forward without and 3 backward without.
    unsigned int dir = unsigned(v.nDir);
    dumpInstructionParam("( ", 1);
    dumpInstructionParam(v.strId);
    if (fIncludingSubRels) {
      dumpInstructionParam((dir & 2) != 0 ? "NO-SUB-RELS" : "INCLUDING-SUB-RELS", 1);
    }
    // Bit 2 is masked out even when the sub-relation text is left out, so a value of 2 still
    // prints FORWARD.
    dumpInstructionParam((dir & ~2u) == 0 ? "FORWARD" : "BACKWARD", 1);
    appendDirect(" )");
  });
}

void QelPCode::Interpreter::Context::dumpInstructionParam(const ArrayOfIntervals* pArray) {
  dumpArray("interval[ ", pArray, [this](const QelDvInterval& v) {
    dumpInstructionParam("( ", 1);
    dumpInstructionParam(v.uDate);
    // Slot 0 is UP and slot 1 is DN; the order of the heads must match the slots. Each slot's
    // priority stands before its head, as in 3, UP( 10, 20 ).
    const char* heads[2] = {"UP( ", "DN( "};
    for (int slot = 0; slot < 2; ++slot) {
      dumpInstructionParam(v.slot[slot].uPriority);
      dumpInstructionParam(heads[slot], 1);
      // Runs over the whole uTime array, so zero entries print too.
      for (unsigned int time : v.slot[slot].uTime) dumpInstructionParam(time);
      appendDirect(" )");
    }
    appendDirect(" )");
  });
}

// The columns are reached through the descriptor's own accessors and not as Array objects, so the
// layout of dumpArray is repeated by hand; a change to one should be made in the other. The
// descriptor must not be null.
void QelPCode::Interpreter::Context::dumpInstructionParam(const TableDescriptor* pDescriptor,
                                                          int fAndRegExFiltersArray) {
  dumpInstructionParam(pDescriptor->uTableId);
  dumpInstructionParam(pDescriptor->uScopeId);
  dumpInstructionParam("fixedCol[ ", 1);
  unsigned int fixed = pDescriptor->uNumOfFixedColumns;
  dumpCount(fixed);
  if (fixed == 0) {
    appendDirect(" ]");
  } else {
    appendDirect(" ]={ ");
    for (unsigned int i = 0; i < fixed; ++i) {
      dumpInstructionParam("( ", 1);
      dumpInstructionParam(pDescriptor->fixedColumns()[i].uColumnId);
      dumpInstructionParam(pDescriptor->fixedColumns()[i].strQualifier);
      appendDirect(" )");
    }
    appendDirect(" }");
  }
  dumpInstructionParam("blockCol[ ", 1);
  unsigned int block = pDescriptor->getNumOfBlockColumns();
  dumpCount(block);
  if (block == 0) {
    appendDirect(" ]");
  } else {
    appendDirect(" ]={ ");
    // Block columns print as bare ids, while fixed columns come as pairs of id and qualifier.
    for (unsigned int i = 0; i < block; ++i) dumpInstructionParam(pDescriptor->blockColumnIds()[i]);
    appendDirect(" }");
  }
  if (fAndRegExFiltersArray && pDescriptor->hasFilters()) {
    // The filter strings are read from the address where the descriptor ends. That address may be
    // read as an array only when hasFilters is true, so the test has to come before the cast.
    dumpInstructionParam(reinterpret_cast<const ArrayOfStrings*>(pDescriptor->end()));
  }
}
