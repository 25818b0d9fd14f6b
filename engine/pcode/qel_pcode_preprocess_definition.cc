// Preprocessing steps of the agent and configuration, structure definition, schedule and
// administration instructions (groups 0x04, 0x05, 0x06 and 0x08).
#include "engine/base/qel_diag_file.h"
#include "engine/pcode/qel_pcode_preprocess.h"

using namespace qel_pcode_preprocess;
using Pre = QelPCode::Preprocessor;
using ArrayOfRelSpecs = QelDataVector::ArrayOfRelSpecs;
using ArrayOfOperators = QelDataVector::ArrayOfOperators;

namespace {

// Exclusive limit: ranks 0 to 15 pass and 16 is refused.
constexpr unsigned int kNumOfEvaluationRanks = 16;

void direction(InpMsg* m, unsigned int uOffset) { oneOf(m, uOffset, "DIRECTION", {0, 1}); }
void stateModel(InpMsg* m, unsigned int uOffset) { oneOf(m, uOffset, "STATEMODEL", {0, 1, 2}); }
void rank(InpMsg* m, unsigned int uOffset) {
  below(m, uOffset, "EVALUATIONRANK", kNumOfEvaluationRanks);
}

// Names that work items give for files: plain names in the diagnostics folder, never paths.
void plainFileName(InpMsg* m, unsigned int uOffset, const char* szLabel) {
  // The string is preprocessed before its text is read for the name test below.
  str(m, uOffset, szLabel);
  if (!QelDiagFile::isPlainName(at<String>(m, uOffset).getText())) {
    // Unlike the value-set checks, this error carries a detail text besides the label.
    m->throwInstructionParamError(szLabel, "NOT A PLAIN FILE NAME", -1);
  }
}

}  // namespace

// ---- agents and configuration (0x04) ----

void Pre::preprocessCreateAgent(InpMsg* m) { str(m, 8, "AGENT ID"); }
// The reason sits at offset 12; the word at 8 is not examined by this step.
void Pre::preprocessDisconnectAgent(InpMsg* m) { str(m, 12, "REASON"); }
void Pre::preprocessLinkToAgent(InpMsg* m) { strings(m, 8, "ROLE ID", kWarnIfEmpty); }
void Pre::preprocessUnlinkFromAgent(InpMsg* m) { strings(m, 8, "ROLE ID", kWarnIfEmpty); }

void Pre::preprocessUpdateConfiguration(InpMsg* m) {
  oneOf(m, 8, "UPDATE MODE", {1, 2});
  str(m, 12, "CONFIG SOURCE ID");
}
// With an empty step, the minimum length checked by MapElem::preprocess is the only test made on
// the record here.
void Pre::preprocessCompleteConfiguration(InpMsg*) {}
void Pre::preprocessDeleteConfiguration(InpMsg* m) { str(m, 8, "CONFIGURATION ID"); }
void Pre::preprocessSetClusterName(InpMsg* m) { str(m, 8, "CLUSTER NAME"); }

// ---- structure definition: propagation, dependencies, conditions, roles, orders ----

void Pre::preprocessAddRequestPropagation(InpMsg* m) {
  // Offset 12, between the two names, is passed over without a check.
  str(m, 8, "REQUEST ID");
  str(m, 16, "RELATIONSHIP ID");
  direction(m, 20);
  oneOf(m, 24, "INCLUDINGSUBRELS", {0, 1});
}
// Adding and removing share one record layout, so a change to the add step changes this one too.
void Pre::preprocessRemoveRequestPropagation(InpMsg* m) { preprocessAddRequestPropagation(m); }

// For the relation word at offset 16, 0x0301 has low byte 1 and passes, while 0x0302 has low byte
// 2 and is refused.
void Pre::preprocessAddRelationshipDependency(InpMsg* m) {
  str(m, 8, "CONDITION ID");
  direction(m, 12);
  // Only the low byte is the boolean relation; the bits above name a numeric operation.
  if ((word(m, 16) & 0xFF) > 1) m->throwInstructionParamError("RELATION", nullptr, -1);
  stateModel(m, 20);
  rank(m, 24);
}

void Pre::preprocessRemoveRelationshipDependency(InpMsg* m) {
  str(m, 8, "CONDITION ID");
  direction(m, 12);
}

void Pre::preprocessAddRelationshipCondition(InpMsg* m) {
  str(m, 8, "CONDITION ID");
  str(m, 12, "RELATIONSHIP ID");
  direction(m, 16);
  stateModel(m, 20);
  rank(m, 24);
  // Conditions without required triggers are accepted, hence the flag that permits an empty list.
  strings(m, 28, "REQUIRED TRIGGER ID", kAllowEmpty);
}

void Pre::preprocessRemoveRelationshipCondition(InpMsg* m) {
  str(m, 8, "CONDITION ID");
  str(m, 12, "RELATIONSHIP ID");
  direction(m, 16);
}

void Pre::preprocessAddRelationshipConditionOperator(InpMsg* m) {
  // The remove step checks the condition, relationship and direction that identify the condition;
  // here the operators follow at offset 20, where the add step has its state model.
  preprocessRemoveRelationshipCondition(m);
  array<ArrayOfOperators>(m, 20, kWarnIfEmpty);
}

void Pre::preprocessAddAgentRole(InpMsg* m) {
  str(m, 8, "ROLE ID");
  oneOf(m, 12, "SHARED", {0, 1});
  // The trigger may be absent; the word at 16 before it is left unchecked.
  str(m, 20, "REQUIRED TRIGGER ID", kCouldBeNull);
}
void Pre::preprocessRemoveAgentRole(InpMsg* m) { str(m, 8, "ROLE ID"); }

// This record ends in two lists placed back to back, so the offset of the second depends on the
// count of the first.
void Pre::preprocessAddAgentOrder(InpMsg* m) {
  str(m, 8, "ROLE ID");
  str(m, 20, "LOCK REQUEST ID", kCouldBeNull);
  str(m, 24, "DESCRIPTION", kCouldBeNull);
  strings(m, 28, "ORDER VARIABLE ID", kAllowEmpty);
  // The reset variables start right behind the last order variable.
  unsigned int resetOffset = 32 + 4 * word(m, 28);
  // With 3 order variables the count is at 28, their words at 32, 36 and 40, and the reset count
  // at 32 + 4 * 3 = 44. With none, the reset count is at 32.
  strings(m, resetOffset, "RESET VARIABLE ID", kAllowEmpty);
}
void Pre::preprocessRemoveAgentOrder(InpMsg* m) { str(m, 8, "ORDER ID"); }

// ---- structure definition: resources, relationships, triggers, correlations, groups ----

void Pre::preprocessCreateResource(InpMsg* m) { str(m, 8, "RESOURCE ID"); }
void Pre::preprocessDestroyResource(InpMsg*) {}

void Pre::preprocessAddRelationship(InpMsg* m) {
  str(m, 8, "RELATIONSHIP ID");
  str(m, 12, "SUPPORTING RESOURCE ID");
}
void Pre::preprocessRemoveRelationship(InpMsg* m) {
  // The add step covers the two names that both records start with; only the flag at 16 is
  // specific to removal.
  preprocessAddRelationship(m);
  oneOf(m, 16, "INCLUDINGSUBRELS", {0, 1});
}

void Pre::preprocessLinkToTrigger(InpMsg* m) { strings(m, 8, "TRIGGER ID", kWarnIfEmpty); }
void Pre::preprocessUnlinkFromTrigger(InpMsg* m) { strings(m, 8, "TRIGGER ID", kWarnIfEmpty); }

void Pre::preprocessCreateTrigger(InpMsg* m) {
  str(m, 8, "TRIGGER ID");
  str(m, 12, "TRIGGER DESCRIPTION", kCouldBeNull);
}
void Pre::preprocessDestroyTrigger(InpMsg* m) { str(m, 8, "TRIGGER ID"); }

void Pre::preprocessCreateCorrelation(InpMsg* m) {
  // Despite its name this call destroys nothing: it only checks the trigger and correlation names
  // at offsets 8 and 12.
  preprocessDestroyCorrelation(m);
  stateModel(m, 16);
  rank(m, 20);
  strings(m, 24, "REQUIRED TRIGGER ID", kAllowEmpty);
}
// Also serves as the common prefix check of the create, operator, action and history steps for
// correlations, so an extra check added here would apply to those records as well.
void Pre::preprocessDestroyCorrelation(InpMsg* m) {
  str(m, 8, "TRIGGER ID");
  str(m, 12, "CORRELATION ID");
}
void Pre::preprocessAddCorrelationOperator(InpMsg* m) {
  preprocessDestroyCorrelation(m);
  array<ArrayOfOperators>(m, 16, kWarnIfEmpty);
}
void Pre::preprocessAssignCorrelationAction(InpMsg* m) {
  preprocessDestroyCorrelation(m);
  // Either action may be null, so a correlation can react to one outcome only.
  str(m, 16, "SATISFIED ACTION ID", kCouldBeNull);
  str(m, 20, "NONE-SATISFIED ACTION ID", kCouldBeNull);
}
void Pre::preprocessAssignCorrelationHistory(InpMsg* m) {
  preprocessDestroyCorrelation(m);
  str(m, 16, "SATISFIED HISTORY MSG", kCouldBeNull);
  str(m, 20, "NONE-SATISFIED HISTORY MSG", kCouldBeNull);
  str(m, 24, "UNEVALUATED HISTORY MSG", kCouldBeNull);
}
void Pre::preprocessAssignTriggerAction(InpMsg* m) {
  str(m, 8, "TRIGGER ID");
  str(m, 12, "SETUP ACTION ID", kCouldBeNull);
  str(m, 16, "CLEANUP ACTION ID", kCouldBeNull);
}

void Pre::preprocessCreateGroup(InpMsg* m) {
  str(m, 8, "GROUP TYPE ID");
  str(m, 12, "GROUP RESOURCE ID");
}
void Pre::preprocessAddGroupMember(InpMsg* m) { strings(m, 8, "GROUP MEMBER ID", kWarnIfEmpty); }
void Pre::preprocessRemoveGroupMember(InpMsg* m) {
  strings(m, 8, "GROUP MEMBER ID", kWarnIfEmpty);
}

// ---- structure definition: histories, messages, timers, classes, time references, events ----

void Pre::preprocessAddVariableHistory(InpMsg* m) {
  str(m, 8, "VARIABLE ID");
  array<QelDataVector::ArrayOfVarHistoryMsgs>(m, 12, kWarnIfEmpty);
}
void Pre::preprocessRemoveVariableHistory(InpMsg* m) {
  str(m, 8, "VARIABLE ID");
  // Only the extent of the list is checked: a count of 3 requires the record to hold at least 12 +
  // 4 + 4 * 3 = 28 bytes.
  uints(m, 12);
}

void Pre::preprocessAddMessage(InpMsg* m) {
  str(m, 8, "MESSAGE ID");
  str(m, 12, "MESSAGE TEXT");
  strings(m, 16, "MESSAGE CLASS", kWarnIfEmpty);
}
void Pre::preprocessRemoveMessage(InpMsg* m) { strings(m, 8, "MESSAGE ID", kWarnIfEmpty); }
// The list starts right after the code area at offset 8, so a count of 2 requires 8 + 4 + 4 * 2 =
// 20 bytes.
void Pre::preprocessLoadMessage(InpMsg* m) { uints(m, 8); }

// Only the timer and action names use the normal mode; the description and the variable names may
// be null.
void Pre::preprocessCreateTimer(InpMsg* m) {
  str(m, 8, "TIMER ID");
  str(m, 12, "DESCRIPTION", kCouldBeNull);
  str(m, 16, "ACTION ID");
  str(m, 20, "DELAY VARIABLE ID", kCouldBeNull);
  str(m, 24, "STOP DATE VARIABLE ID", kCouldBeNull);
  str(m, 28, "STOP TIME VARIABLE ID", kCouldBeNull);
  str(m, 32, "TIME-REF VARIABLE ID", kCouldBeNull);
  str(m, 36, "VARIABLE RESOURCE ID", kCouldBeNull);
}
void Pre::preprocessDestroyTimer(InpMsg* m) { str(m, 8, "TIMER ID"); }

void Pre::preprocessAddRelationshipClass(InpMsg* m) {
  str(m, 8, "CLASS ID");
  array<ArrayOfRelSpecs>(m, 12, kWarnIfEmpty, 1);
}
void Pre::preprocessRemoveRelationshipClass(InpMsg* m) {
  str(m, 8, "CLASS ID");
  // An empty list is permitted when removing, whereas the add step passes kWarnIfEmpty.
  array<ArrayOfRelSpecs>(m, 12, kAllowEmpty, 1);
}

void Pre::preprocessSetTimeRef(InpMsg* m) {
  str(m, 8, "TIME-REF ID");
  str(m, 12, "TIME-REF DESCRIPTION", kCouldBeNull);
}
void Pre::preprocessRemoveTimeRef(InpMsg* m) { str(m, 8, "TIME-REF ID"); }

void Pre::preprocessDefineEvent(InpMsg* m) {
  // Families 0, 1 and 2 are accepted, the same range as when an event is undefined; the word at 12
  // is not examined here.
  below(m, 8, "EVENT FAMILY ID", 3);
  array<QelDataVector::ArrayOfEventDataDescrs>(m, 16, kWarnIfEmpty);
}
void Pre::preprocessUndefineEvent(InpMsg* m) { below(m, 8, "EVENT FAMILY ID", 3); }

// ---- schedule (0x06) ----

void Pre::preprocessSetSchedule(InpMsg* m) {
  below(m, 8, "TYPE", 3);
  str(m, 12, "SCHEDULE ID");
  // The type decides how interval dates are checked: 0 means week days, while 1 and 2 both mean
  // calendar dates. The range check above has already ruled out other values.
  InpMsg::DateType type = word(m, 8) == 0 ? InpMsg::dtWeekDay : InpMsg::dtCalendar;
  m->preprocessArray(type, at<QelDataVector::ArrayOfIntervals>(m, 16), kWarnIfEmpty);
}
void Pre::preprocessDestroySchedule(InpMsg* m) { str(m, 8, "SCHEDULE ID"); }
// The name is at offset 12 here, not at 8 as in the destroy record.
void Pre::preprocessQuerySchedule(InpMsg* m) { str(m, 12, "SCHEDULE ID"); }

void Pre::preprocessDestroyOverride(InpMsg* m) {
  below(m, 8, "TYPE", 3);
  str(m, 12, "SCHEDULE ID");
  // Override dates are checked as calendar dates for each of the three types, including type 0,
  // whose schedule intervals use week days.
  m->preprocessArray(InpMsg::dtCalendar, at<QelDataVector::ArrayOfDates>(m, 16), kWarnIfEmpty);
}

void Pre::preprocessQueryOverride(InpMsg* m) {
  below(m, 12, "TYPE", 3);
  str(m, 16, "SCHEDULE ID");
  // The start date is a single value, so -1 is passed in place of an element index.
  m->preprocessDate(word(m, 20), InpMsg::dtCalendar, -1);
  unsigned int days = word(m, 24);
  // Both ends are inclusive: 1 and 366 pass, 0 and 367 are refused.
  if (days < 1 || days > 366) m->throwInstructionParamError("NUMOFDAYS", nullptr, -1);
}
void Pre::preprocessDstSwitched(InpMsg*) {}

// ---- administration (0x08) ----

void Pre::preprocessReadConfiguration(InpMsg* m) {
  // The location must be a plain file name, so a work item cannot direct the read to a path of its
  // choice.
  plainFileName(m, 8, "CONFIG LOCATION");
  str(m, 12, "CONFIG ID");
  oneOf(m, 16, "READ ACTION", {0, 1, 2});
  // Only the low byte is compared, with the character codes of M and F; the higher bytes do not
  // affect the result.
  unsigned int args = word(m, 20) & 0xFF;
  if (args != 'M' && args != 'F') m->throwInstructionParamError("READ ACTION ARGS", nullptr, -1);
}
void Pre::preprocessApplyConfiguration(InpMsg* m) { oneOf(m, 8, "APPLY ACTION", {1, 2}); }
void Pre::preprocessReset(InpMsg*) {}
void Pre::preprocessStartProcessing(InpMsg*) {}
void Pre::preprocessStopProcessing(InpMsg*) {}
void Pre::preprocessRecordDiagInfoSnapshot(InpMsg* m) { plainFileName(m, 8, "DESTINATION"); }
void Pre::preprocessStartDiagInfoRecording(InpMsg* m) { plainFileName(m, 8, "DESTINATION"); }
void Pre::preprocessStopDiagInfoRecording(InpMsg*) {}
void Pre::preprocessEnableQueueProcessing(InpMsg* m) { oneOf(m, 8, "QUEUE-ID", {0, 1, 101}); }
// Queue value 0 is accepted for enabling but refused here, so the two lists must not be merged.
void Pre::preprocessDisableQueueProcessing(InpMsg* m) { oneOf(m, 8, "QUEUE-ID", {1, 101}); }
