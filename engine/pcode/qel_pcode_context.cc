/*
 * Walks a procedure's code record by record, calls the executive map's operation for each
 * instruction it knows, and ties a reported problem to the procedure, instruction, step and
 * pointer of the moment. runProcedure owns the walk; operations called from it redirect it through
 * setIP, and the stop flag ends it. Nested runs share the step count and the stop flag, which go
 * back to their start values only in reset, so reset has to come between work items. Warning
 * suppressions and user branch flags also outlive a single procedure.
 */
#include "engine/pcode/qel_pcode_context.h"

#include "engine/dv/qel_inp_msg.h"
#include "engine/dv/qel_out_msg.h"
#include "engine/pcode/qel_pcode_maps.h"
#include "engine/pcode/qel_pcode_procedure.h"

namespace {

// The four codes index iv_fUserBranchCondition by subtraction: 0x10000003 is flag 2. A wider range
// needs a longer array.
constexpr unsigned int kFirstUserCondition = 0x10000001;
constexpr unsigned int kLastUserCondition = 0x10000004;

bool isUserCondition(unsigned int uCondition) {
  return uCondition >= kFirstUserCondition && uCondition <= kLastUserCondition;
}

unsigned int readWord(const char* p) {
  unsigned int w;
  // Copying the bytes avoids any alignment or aliasing demand on p; the caller must ensure that
  // four bytes are readable.
  std::memcpy(&w, p, sizeof w);
  return w;
}

}  // namespace

QelPCode::Interpreter::Context::Context(Interpreter* pInterpreter)
    : iv_pInterpreter(pInterpreter) {}

QelPCode::Interpreter::Context::~Context() { cleanupSuppressedWarnings(); }

// A limit set with setExecutionStepLimit survives as well.
void QelPCode::Interpreter::Context::reset() {
  QelDvContext::reset();
  iv_pIP = nullptr;
  iv_uInstruction = 0;
  iv_uExecutionStep = 0;
  iv_pProcedure = nullptr;
  iv_szFootprint = nullptr;
  cleanupSuppressedWarnings();
  for (int& flag : iv_fUserBranchCondition) flag = 0;
  iv_fExecutionStopped = false;
}

// uOffset counts from the code's head, not from the first record. The walk adds the target
// record's length once the operation returns, so the target itself is not executed: offset 40 with
// a record of 16 bytes continues at 56.
void QelPCode::Interpreter::Context::setIP(unsigned int uOffset) {
  if (iv_pProcedure == nullptr) return;
  QelDataVector::Code* code = iv_pProcedure->getCode();
  // A target that is no record start of this code (only a damaged image can hold one) leaves
  // the procedure: the code's own head carries the walk to its end.
  if (uOffset % 4 != 0 || uOffset > code->uLength || code->uLength - uOffset < 8) uOffset = 0;
  iv_pIP = reinterpret_cast<char*>(code) + uOffset;
}

// The caller's procedure, instruction number and pointer are kept in locals, so an operation may
// run another procedure on the same context. The step count is not kept: nested instructions use
// up the same budget.
void QelPCode::Interpreter::Context::runProcedure(Procedure* pProcedure) {
  Procedure* keptProcedure = iv_pProcedure;
  unsigned int keptInstruction = iv_uInstruction;
  void* keptIP = iv_pIP;

  iv_pProcedure = pProcedure;
  iv_uInstruction = 0;
  setRunningGlobalProcedure(pProcedure->isGlobal());
  QelDataVector::Code* code = pProcedure->getCode();
  char* start = reinterpret_cast<char*>(code);
  char* end = start + code->uLength;
  iv_pIP = start + 12;
  while (!iv_fExecutionStopped && static_cast<char*>(iv_pIP) < end) {
    char* record = static_cast<char*>(iv_pIP);
    // A rest of fewer than 8 bytes cannot hold the length and code words; it counts as length 0
    // and fails the next test.
    unsigned int length = end - record >= 8 ? readWord(record) : 0;
    if (length < 8 || length % 4 != 0 || length > unsigned(end - record)) {
      // Only code that did not pass the reader (a damaged image) gets here; never read past it.
      setRetCode(QelDataVector::rcWorkItemError, QelDataVector::rsnUnknownInstruction,
                 "INVALID INSTRUCTION LENGTH");
      // Ends this procedure only; the stop flag stays clear, so a calling procedure goes on.
      break;
    }
    // Tested before counting, so exactly the limit is executed: with a limit of 3, the fourth
    // instruction finds 3 >= 3 and is not run.
    if (iv_uExecutionStep >= iv_uExecutionStepLimit) {
      IString details("EXECUTION STEP LIMIT OF ");
      details += IString(iv_uExecutionStepLimit) + " INSTRUCTIONS REACHED";
      ++iv_uInstruction;
      setRetCode(QelDataVector::rcWorkItemError, QelDataVector::rsnExecutionStepLimitReached,
                 details.c_str());
      // Not restored on return, so the loops of all calling procedures end at their next test too.
      iv_fExecutionStopped = true;
      break;
    }
    ++iv_uExecutionStep;
    ++iv_uInstruction;
    const Executive::MapElem* elem =
        cv_pExecutive != nullptr ? cv_pExecutive->locate(readWord(record + 4)) : nullptr;
    if (elem != nullptr) {
      cv_pExecutive->call(*elem, this);
    } else {
      // An unknown code is reported, but its length is valid, so the walk goes on with the next
      // record.
      setRetCode(QelDataVector::rcInstructionError, QelDataVector::rsnUnknownInstruction, nullptr);
    }
    // The step may have moved the pointer (a taken branch): step over the record it points to.
    record = static_cast<char*>(iv_pIP);
    unsigned int step = readWord(record);
    // A branch target's length has not been tested yet: one beyond the code's end finishes the
    // walk, and a zero length is rejected by the next pass.
    iv_pIP = step <= unsigned(end - record) ? record + step : end;
  }

  iv_pProcedure = keptProcedure;
  iv_uInstruction = keptInstruction;
  // A calling loop reads iv_pIP right after its operation returns, to find the record to step
  // over.
  iv_pIP = keptIP;
  setRunningGlobalProcedure(keptProcedure == nullptr || keptProcedure->isGlobal());
}

void QelPCode::Interpreter::Context::setRetCode(RetCode retCode, RetCodeReason retCodeReason,
                                                const char* szDetails) {
  QelImmStr::Handle* hId = iv_pProcedure != nullptr ? iv_pProcedure->getId().getHandle() : nullptr;
  bool recorded = setRetCode(retCode, retCodeReason, szDetails, hId, nullptr, iv_uExecutionStep,
                             iv_uInstruction, iv_pIP);
  // A problem that was not recorded, such as a suppressed warning, does not put the procedure on
  // the dump list.
  if (recorded && iv_pProcedure != nullptr && getInpMsg() != nullptr) {
    getInpMsg()->getOutMsg()->addProcedureForDump(iv_pProcedure);
  }
}

bool QelPCode::Interpreter::Context::isWarningSuppressed(unsigned uInstructionCode,
                                                         unsigned uReason) {
  for (const SuppressedWarning& w : iv_suppressedWarnings) {
    if (w.uInstructionCode == uInstructionCode && w.uReason == uReason) return true;
  }
  return false;
}

const char* QelPCode::Interpreter::Context::getInstructionName(unsigned uInstructionCode) {
  return cv_pExecutive != nullptr ? cv_pExecutive->getInstructionId(uInstructionCode) : "????";
}

// Suppressions nest per (instruction code, reason): each suppression of a reason counts, each
// enabling takes one back. Enabling with no reasons lifts every suppression of the instruction.
void QelPCode::Interpreter::Context::enableWarning(
    unsigned int uInstructionCode, int fEnableWarning,
    const QelDataVector::ArrayOfUInts* pArrayOfUInts) {
  std::vector<SuppressedWarning>& all = iv_suppressedWarnings;
  auto drop = [&all](std::size_t i) {
    // Order carries no meaning, so the last entry fills the gap and nothing is shifted.
    all[i] = all.back();
    all.pop_back();
  };
  if (pArrayOfUInts == nullptr || pArrayOfUInts->size() == 0) {
    if (!fEnableWarning) return;
    // Going backwards keeps drop from hiding an entry: the one moved into place i comes from the
    // end and was already checked.
    for (std::size_t i = all.size(); i-- > 0;) {
      if (all[i].uInstructionCode == uInstructionCode) drop(i);
    }
    return;
  }
  for (unsigned int uReason : *pArrayOfUInts) {
    std::size_t i = 0;
    while (i < all.size() && !(all[i].uInstructionCode == uInstructionCode && all[i].uReason == uReason)) ++i;
    if (!fEnableWarning) {
      if (i < all.size()) {
        ++all[i].uUsage;
      } else {
        all.push_back({uInstructionCode, uReason, 1});
      }
    } else if (i < all.size() && --all[i].uUsage == 0) {
      // Two suppressions of a reason need two enablings to get here; enabling a reason that is not
      // suppressed changes nothing.
      drop(i);
    }
  }
}

void QelPCode::Interpreter::Context::cleanupSuppressedWarnings() { iv_suppressedWarnings.clear(); }

bool QelPCode::Interpreter::Context::isBranchConditionSupported(unsigned int uCondition) {
  return isUserCondition(uCondition);
}

bool QelPCode::Interpreter::Context::checkBranchCondition(unsigned int uCondition) {
  // The range test must come first, as it guards the array index.
  return isUserCondition(uCondition) && iv_fUserBranchCondition[uCondition - kFirstUserCondition];
}

void QelPCode::Interpreter::Context::setUserBranchCondition(unsigned int uConditionNum,
                                                            int fConditionVal) {
  if (isUserCondition(uConditionNum)) {
    iv_fUserBranchCondition[uConditionNum - kFirstUserCondition] = fConditionVal;
  }
}
