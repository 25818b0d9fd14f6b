// QelPCode::Interpreter::Context: the state of one run of engine code on behalf of one input:
// the interpreter, the running procedure and its instruction pointer, the start time, the
// suppressed warnings, four user branch flags, and the return code and reason gathered so far.
//
// Every instruction operation (and engine code outside instructions) reports a problem through
// setRetCode: a row in the return-code table of the input's answer, a trace line, and a raise of
// the context's own code, which ends as the work item's return code. Derived contexts (query,
// updater, schedule) add their state and override the two branch-condition operations.
// Threads: one thread at a time (the engine thread, under the engine lock); no locks.
// Invariants: the code only rises (highest code, then highest wire reason among that code) until
// reset; iv_pIP lies inside the running procedure's code, or is null outside a run; a run never
// takes more than the execution-step limit of instructions per work item.
#pragma once

#include <vector>

#include "engine/base/istring.h"
#include "engine/base/qel_class_pool.h"
#include "engine/base/qel_mem_part.h"
#include "engine/base/qel_typed_sets.h"
#include "engine/dv/qel_data_vector.h"
#include "engine/dv/qel_dv_context.h"
#include "engine/pcode/qel_pcode_interpreter.h"

class QelPCode::Interpreter::Context : public QelDvContext {
 public:
  // The parameter forms are the enclosing Interpreter's (String, ArrayOfStrings, ...).

  // Instructions one work item may run before its procedures are stopped: far above any real
  // logic deck, low enough that a runaway loop ends within a second or two.
  static constexpr unsigned int cv_uDefaultExecutionStepLimit = 5000000;

  explicit Context(Interpreter* pInterpreter);
  ~Context() override;

  // Prepares the context for the next work item; the interpreter and the dump line stay.
  void reset() override;

  // Running.
  void runProcedure(Procedure* pProcedure);
  void setIP(unsigned int uOffset);
  void setInstruction(unsigned int uInstruction) { iv_uInstruction = uInstruction; }
  void* const& getIP() const { return iv_pIP; }
  unsigned int getInstruction() const { return iv_uInstruction; }
  Interpreter* const& getInterpreter() const { return iv_pInterpreter; }
  Procedure* getProcedure() const { return iv_pProcedure; }
  unsigned int getExecutionStep() const { return iv_uExecutionStep; }
  void setFootprint(const char* szFootprint) { iv_szFootprint = szFootprint; }
  const char* getFootprint() const { return iv_szFootprint; }

  // The step budget of a work item (0: the default).
  void setExecutionStepLimit(unsigned int uLimit) {
    iv_uExecutionStepLimit = uLimit != 0 ? uLimit : cv_uDefaultExecutionStepLimit;
  }
  unsigned int getExecutionStepLimit() const { return iv_uExecutionStepLimit; }
  // True once the budget ended the run; every procedure of the work item is stopped.
  bool isExecutionStopped() const { return iv_fExecutionStopped; }

  // Return codes: the problem of the running instruction, recorded with the procedure, the
  // instruction and the step; a procedure that reports one is put on its answer's dump list.
  using QelDvContext::setRetCode;
  void setRetCode(RetCode retCode, RetCodeReason retCodeReason, const char* szDetails) override;
  // Whether a warning of the reason, raised now, would be suppressed (and record nothing): its
  // details need not be written.
  bool isWarningSuppressedNow(RetCodeReason retCodeReason) {
    return isSuppressed(QelDataVector::rcWarning, retCodeReason, iv_uExecutionStep, iv_pIP);
  }

  // Warnings and branch conditions.
  void enableWarning(unsigned int uInstructionCode, int fEnableWarning,
                     const QelDataVector::ArrayOfUInts* pArrayOfUInts);
  virtual bool isBranchConditionSupported(unsigned int uCondition);
  virtual bool checkBranchCondition(unsigned int uCondition);
  void setUserBranchCondition(unsigned int uConditionNum, int fConditionVal);
  void cleanupSuppressedWarnings();

  // Dumping (the dumper's operations append to the dump line).
  void dumpProcedure(QelDataVector::OutMsgTable* pTable, Procedure* pProcedure);
  // The dump lines of a procedure, one per record, in record order.
  std::vector<IString> dumpProcedureLines(Procedure* pProcedure);
  IString& getInstructionDump() { return iv_strInstructionDump; }
  void dumpInstructionParam(const char* szParam, int fNoQuotes);
  void dumpInstructionParam(const String& str);
  void dumpInstructionParam(unsigned int uValue);
  void dumpTimeout(unsigned int uTimeoutDate, unsigned int uTimeoutTime);
  void dumpInstructionParam(const ArrayOfStrings* pArray);
  void dumpInstructionParam(const ArrayOfUInts* pArray);
  void dumpInstructionParam(const ArrayOfDates* pArray);
  void dumpInstructionParam(const ArrayOfVars* pArray);
  void dumpInstructionParam(const ArrayOfNumVars* pArray);
  void dumpInstructionParam(const ArrayOfTxtVars* pArray);
  void dumpInstructionParam(const ArrayOfCopyVarSpecs* pArray);
  void dumpInstructionParam(const ArrayOfVarHistoryMsgs* pArray);
  void dumpInstructionParam(const ArrayOfEventDataDescrs* pArray);
  void dumpInstructionParam(const ArrayOfOperators* pArray);
  void dumpInstructionParam(const ArrayOfRelSpecs* pArray, int fIncludingSubRels);
  void dumpInstructionParam(const ArrayOfIntervals* pArray);
  void dumpInstructionParam(const TableDescriptor* pTableDescriptor, int fAndRegExFiltersArray);

 protected:
  bool isWarningSuppressed(unsigned uInstructionCode, unsigned uReason) override;
  const char* getInstructionName(unsigned uInstructionCode) override;

 private:
  void appendDirect(const char* szText) { iv_strInstructionDump += szText; }
  void dumpCount(unsigned int uCount);
  template <class Array, class Elem>
  void dumpArray(const char* szHead, const Array* pArray, Elem elem);

  void* iv_pIP = nullptr;
  unsigned int iv_uInstruction = 0;
  Procedure* iv_pProcedure = nullptr;
  const char* iv_szFootprint = nullptr;
  Interpreter* iv_pInterpreter;
  unsigned int iv_uExecutionStep = 0;
  IString iv_strInstructionDump;
  // The warnings suppressed, one entry per (instruction code, reason) with the suppressions of
  // it still open. A procedure mostly suppresses a warning or two and lifts them again at every
  // run: a short list that keeps its room between runs, in no order.
  struct SuppressedWarning {
    unsigned int uInstructionCode;
    unsigned int uReason;
    unsigned int uUsage;
  };
  std::vector<SuppressedWarning> iv_suppressedWarnings;
  int iv_fUserBranchCondition[4] = {0, 0, 0, 0};
  unsigned int iv_uExecutionStepLimit = cv_uDefaultExecutionStepLimit;
  bool iv_fExecutionStopped = false;
};
