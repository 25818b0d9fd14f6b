/*
 * Collects the problems and trace text of a work item and reduces them to one highest return code
 * with its reason. The short setRetCode forms lead to the full one, which drops a suppressed
 * warning, adds a row to the output message if an input message is set, traces a line, raises the
 * code and counts the problem. reset belongs between work items; without it the code, reason and
 * count carry over into the next one.
 */
#include "engine/dv/qel_dv_context.h"

#include <string>

#include "engine/dv/qel_inp_msg.h"
#include "engine/dv/qel_out_msg.h"
#include "engine/dv/qel_trace.h"

namespace {
constexpr unsigned kTraceBufferLimit = 10000;
}  // namespace

QelDvContext::QelDvContext() { iv_traceHandler.limit(kTraceBufferLimit); }

QelDvContext::~QelDvContext() {
  droma_daemon_zolme_trace(nullptr, 1, 2, iv_traceHandler);
  // Keeps getCurrent from handing out a destroyed context; a pointer to another context stays.
  if (cv_pCurrent == this) cv_pCurrent = nullptr;
}

void QelDvContext::reset() {
  iv_uRetCode = iv_uRetCodeReason = 0;
  iv_pInpMsg = nullptr;
  iv_uNumOfReportedProblems = 0;
  iv_fRunningGlobalProcedure = true;
  iv_tmStart.setToNull();
  // Must come before the erase below, which would otherwise drop the text.
  if (!iv_traceHandler.empty()) droma_daemon_zolme_trace(nullptr, 1, 2, iv_traceHandler);
  iv_traceHandler.erase();
}

void QelDvContext::trace(const char* text) { droma_daemon_zolme_trace(&iv_traceHandler, 1, 2, text); }

void QelDvContext::setRetCode(RetCode retCode, RetCodeReason reason, const char* szDetails) {
  setRetCode(retCode, reason, szDetails, nullptr, nullptr, 0, 0, nullptr);
}

// The function name travels as the procedure id and the line as the instruction number. With step
// 0 and no pIP, isSuppressed is false for it.
void QelDvContext::setRetCode(const char* szFunction, unsigned uLine, RetCode retCode,
                              RetCodeReason reason, const char* szDetails) {
  setRetCode(retCode, reason, szDetails, nullptr, szFunction, 0, uLine, nullptr);
}

bool QelDvContext::setRetCode(RetCode retCode, RetCodeReason reason, const char* szDetails,
                              QelImmStr::Handle* hProcedureId, const char* szProcedureId,
                              unsigned uExecutionStep, unsigned uInstruction, void* pIP) {
  const unsigned wire = QelDataVector::getReasonCode(reason);
  const char* description = QelDataVector::getReasonDescription(reason);
  if (isSuppressed(retCode, reason, uExecutionStep, pIP)) return false;
  // Without an input message there is nowhere to put a row, but the problem is still traced,
  // raised and counted.
  if (iv_pInpMsg) {
    addRetCodeRow(retCode, wire, description, szDetails, hProcedureId, szProcedureId,
                  uExecutionStep, uInstruction, pIP);
  }
  // One buffer for the line (every warning of a configuration pass, such as clearing an empty
  // selection, makes one), the room of the previous line's: taken out while in use, so a line
  // traced from inside the trace gets a buffer of its own.
  std::string line = std::move(iv_strRetCodeLine);
  line.assign("ZOLME-SETRETCODE ");
  line += std::to_string(unsigned(retCode));
  line += ':';
  line += std::to_string(wire);
  line += ':';
  if (description) line += description;
  if (szDetails) {
    line += " (";
    line += szDetails;
    line += ')';
  }
  trace(line.c_str());
  iv_strRetCodeLine = std::move(line);
  setRetCode(unsigned(retCode), wire);
  if (retCode != QelDataVector::rcInformation) ++iv_uNumOfReportedProblems;
  return true;
}

void QelDvContext::addRetCodeRow(RetCode retCode, unsigned uReason, const char* szDescription,
                                 const char* szDetails, QelImmStr::Handle* hProcedureId,
                                 const char* szProcedureId, unsigned uExecutionStep,
                                 unsigned uInstruction, void* pIP) {
  QelDataVector::OutMsg::Table* table = iv_pInpMsg->getOutMsg()->locateOrAddRetCodeTable();
  table->addRow();
  table->setData(0xB010, nullptr, unsigned(retCode));
  table->setData(0xB020, nullptr, uReason);
  IString procedure;
  bool hasProcedureText = szProcedureId != nullptr;
  if (szProcedureId) procedure = szProcedureId;
  // A row for a real instruction names the work item too: item W1 and procedure P give "W1.P".
  // Clearing the handle makes both the row and the trace line below use this composed text instead
  // of the handle's.
  if (pIP && !iv_pInpMsg->getWorkItemId().empty()) {
    procedure = iv_pInpMsg->getWorkItemId() + "." +
                (hProcedureId ? QelImmStr::getText(hProcedureId).c_str()
                              : (szProcedureId ? szProcedureId : ""));
    hProcedureId = nullptr;
    hasProcedureText = true;
  }
  if (hProcedureId) {
    table->setData(0xB031, nullptr, hProcedureId);
  } else if (hasProcedureText) {
    table->setData(0xB031, nullptr, procedure.c_str());
  }
  table->setData(0xB040, nullptr, uInstruction);
  if (pIP) {
    // Word 0 of a record is its length and word 1 its instruction code.
    const unsigned code = static_cast<unsigned*>(pIP)[1];
    const char* name = getInstructionName(code);
    table->setData(0xB050, nullptr, code);
    table->setData(0xB061, nullptr, name);
    IString line("ZOLME-PCODE ");
    line += hProcedureId ? QelImmStr::getText(hProcedureId) : procedure;
    line += IString(".") + IString(uInstruction) + ":" + name;
    trace(line);
  }
  table->setData(0xB080, nullptr, uExecutionStep);
  IString text(szDescription);
  if (szDetails) {
    text += ", ";
    if (retCode > QelDataVector::rcInformation) text += "PROBLEM WITH: ";
    text += szDetails;
  }
  table->setData(0xB071, nullptr, text.c_str());
}

// The pair is ordered by code first, then reason. From (4, 10), a call with (8, 3) gives (8, 3),
// then (8, 2) and (4, 99) change nothing, and (8, 5) gives (8, 5).
void QelDvContext::setRetCode(unsigned uRetCode, unsigned uRetCodeReason) {
  if (uRetCode > iv_uRetCode) {
    iv_uRetCode = uRetCode;
    iv_uRetCodeReason = uRetCodeReason;
  } else if (uRetCode == iv_uRetCode && uRetCodeReason > iv_uRetCodeReason) {
    iv_uRetCodeReason = uRetCodeReason;
  }
}

// The problem count and the rows already written stay as they are.
unsigned QelDvContext::resetRetCode() {
  const unsigned rc = iv_uRetCode;
  iv_uRetCode = iv_uRetCodeReason = 0;
  return rc;
}
