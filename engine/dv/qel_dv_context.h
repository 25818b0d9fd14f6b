// QelDvContext: the part of an execution context that the data vector reader and writer use,
// with the recording of problems (return-code rows, traces, the raised code and reason, the
// problem count). The p-code machine's QelPCode::Interpreter::Context derives from it and adds
// the running procedure, warning suppression, instruction names and procedure dumps through
// the protected hooks, so the recording is written once.
// Threads: one thread at a time (the engine-lock thread); no lock of its own.
// Invariants: the code and reason only rise until resetRetCode/reset; the trace buffer never
// holds more than 10000 characters.
#pragma once

#include <string>

#include "engine/base/istring.h"
#include "engine/base/qel_imm_str.h"
#include "engine/base/qel_time.h"
#include "engine/dv/qel_data_vector.h"

class QelDvContext {
 public:
  using RetCode = QelDataVector::RetCode;
  using RetCodeReason = QelDataVector::RetCodeReason;

  QelDvContext();
  QelDvContext(const QelDvContext&) = delete;
  QelDvContext& operator=(const QelDvContext&) = delete;
  virtual ~QelDvContext();

  // Prepares for the next work item: codes, counts, input and start time cleared; the trace
  // buffer's text goes to the trace sink.
  virtual void reset();

  void recordStartTime() { iv_tmStart.setToCurrentGMT(); }
  const QelTime::Stamp& getStartTime() const { return iv_tmStart; }
  QelDataVector::InpMsg* getInpMsg() const { return iv_pInpMsg; }
  void setInpMsg(QelDataVector::InpMsg* input) { iv_pInpMsg = input; }

  // True while a global procedure runs and while no procedure runs.
  bool isRunningGlobalProcedure() const { return iv_fRunningGlobalProcedure; }
  void setRunningLocalProcedure() { iv_fRunningGlobalProcedure = false; }
  void setRunningGlobalProcedure(bool on) { iv_fRunningGlobalProcedure = on; }

  // A problem of the running instruction; without one running, of the context itself.
  virtual void setRetCode(RetCode retCode, RetCodeReason reason, const char* szDetails);
  // A failure of engine code outside any instruction, located by function name and line.
  void setRetCode(const char* szFunction, unsigned uLine, RetCode retCode, RetCodeReason reason,
                  const char* szDetails);
  // The full form; false when a suppressed warning recorded nothing.
  bool setRetCode(RetCode retCode, RetCodeReason reason, const char* szDetails,
                  QelImmStr::Handle* hProcedureId, const char* szProcedureId,
                  unsigned uExecutionStep, unsigned uInstruction, void* pIP);
  // Only raises the code and reason (a wire reason code).
  void setRetCode(unsigned uRetCode, unsigned uRetCodeReason);
  // Whether the full form would record nothing: a warning suppressed for the instruction at pIP.
  bool isSuppressed(RetCode retCode, RetCodeReason reason, unsigned uExecutionStep, void* pIP) {
    return retCode == QelDataVector::rcWarning && uExecutionStep != 0 && pIP &&
           isWarningSuppressed(static_cast<unsigned*>(pIP)[1], QelDataVector::getReasonCode(reason));
  }

  unsigned getRetCode() const { return iv_uRetCode; }
  unsigned getRetCodeReason() const { return iv_uRetCodeReason; }
  // Returns the code and clears code and reason.
  unsigned resetRetCode();
  unsigned getNumberOfReportedProblems() const { return iv_uNumOfReportedProblems; }

  IString* getTraceHandler() { return &iv_traceHandler; }
  IString dumpTrace() const { return iv_traceHandler; }
  // Writes one line to the engine's trace sink (category 1, level 2).
  void trace(const char* text);

  // The context of the running work item, set by its owner; the writer asks it whether a global
  // procedure runs.
  static QelDvContext* getCurrent() { return cv_pCurrent; }
  static void setCurrent(QelDvContext* context) { cv_pCurrent = context; }

 protected:
  // Whether the instruction code suppresses the warning of this wire reason code.
  virtual bool isWarningSuppressed(unsigned uInstructionCode, unsigned uReason) { return false; }
  // The name text of an instruction code; "????" when it is unknown.
  virtual const char* getInstructionName(unsigned uInstructionCode) { return "????"; }

 private:
  void addRetCodeRow(RetCode retCode, unsigned uReason, const char* szDescription,
                     const char* szDetails, QelImmStr::Handle* hProcedureId,
                     const char* szProcedureId, unsigned uExecutionStep, unsigned uInstruction,
                     void* pIP);

  QelTime::Stamp iv_tmStart;
  unsigned iv_uRetCode = 0;
  unsigned iv_uRetCodeReason = 0;
  QelDataVector::InpMsg* iv_pInpMsg = nullptr;
  unsigned iv_uNumOfReportedProblems = 0;
  bool iv_fRunningGlobalProcedure = true;
  IString iv_traceHandler;
  // The room of the last return-code trace line, kept for the next one.
  std::string iv_strRetCodeLine;

  static inline QelDvContext* cv_pCurrent = nullptr;
};
