// Preprocessing steps of the control, selection and runtime instructions (groups 0x01 to 0x03):
// each checks and resolves its record's parameters in record order and stops at the first
// failure. The record's fixed part was checked against its length before the step runs.
#include <cstring>

#include "engine/pcode/qel_pcode_context.h"
#include "engine/pcode/qel_pcode_preprocess.h"

using namespace qel_pcode_preprocess;
using Pre = QelPCode::Preprocessor;

namespace {

// Both ends belong to the range, so exactly four codes pass: 0x10000001 is accepted, 0x10000000
// and 0x10000005 are not.
bool isUserCondition(unsigned int uCondition) {
  return uCondition >= 0x10000001 && uCondition <= 0x10000004;
}

// Whether the context the input is read for can test the condition.
bool isSupported(InpMsg* m, unsigned int uCondition) {
  // The cast gives null when the input has no context or one of another class. Only the four user
  // conditions then count as supported, because there is no interpreter context to ask about
  // others.
  auto* context = dynamic_cast<QelPCode::Interpreter::Context*>(m->getContext());
  return context != nullptr ? context->isBranchConditionSupported(uCondition)
                            : isUserCondition(uCondition);
}

}  // namespace

// ---- control (0x01) ----

void Pre::preprocessFootprint(InpMsg* m) {
  // The reference points into the record, so the translation below changes the stored length
  // itself and later readers see the translated value.
  unsigned int& length = at<unsigned int>(m, 8);
  if (m->shouldTranslateWords()) QelDataVector::translate(length);
  // The length must be in host order before it can serve as a bound, and the bound must hold
  // before the text is touched. Adding in std::size_t keeps a huge length from wrapping where that
  // type has 64 bits: 12 + 0xFFFFFFF8 would be 4 in 32 bits.
  m->requireRecordBytes(12 + std::size_t(length));
  char* text = static_cast<char*>(m->getIP()) + 12;
  if (m->shouldTranslateChars()) {
    // The translation works in place on exactly the announced length; bytes between the text and
    // the end of the record stay as they are.
    QelDataVector::translate(text, length, QelDataVector::cuCharEncodingEbcdic);
  }
  // The context keeps the address as a zero-terminated text: the zero must be in the record.
  if (std::memchr(text, 0, std::size_t(m->getRecordEnd() - text)) == nullptr) {
    // The search runs to the end of the record, not just over the length. With length 5 in a
    // record of 20 bytes, a zero in bytes 17 to 19 also ends the text.
    m->throwInstructionParamError("FOOTPRINT", "TEXT IS NOT TERMINATED", -1);
  }
}

void Pre::preprocessSetWarningSuppression(InpMsg* m) {
  // The instruction to suppress must be one the executive can locate. While there is no executive
  // each code is refused, and testing the pointer first keeps the lookup from running on null.
  if (cv_pExecutive == nullptr || cv_pExecutive->locate(word(m, 8)) == nullptr) {
    m->throwInstructionParamError("INSTRUCTION CODE", nullptr, -1);
  }
  oneOf(m, 12, "SUPPRESS-STATE", {0, 1});
  uints(m, 16);
}

// The record holds the id at 8, the rank at 12 and, from 16 on, a block with the procedure itself.
// The block is resolved last, through the input's own procedure step.
void Pre::preprocessAddGlobalProcedure(InpMsg* m) {
  if (m->shouldTranslateWords()) {
    // These three words are converted before the checks below read them; a length in the wrong
    // byte order would give a false block end.
    for (unsigned int offset : {8u, 12u, 16u}) QelDataVector::translate(at<unsigned int>(m, offset));
  }
  str(m, 8, "PROCEDURE ID");
  oneOf(m, 12, "EVALUATIONRANK", {0, 1});
  unsigned int blockLength = word(m, 16);
  // The block length counts from offset 16 and the procedure starts at 24, so 8 is the least that
  // does not put its end before its start.
  if (blockLength < 8) m->throwInstructionParamError("PROCEDURE", "INVALID BLOCK LENGTH", -1);
  m->requireRecordBytes(16 + std::size_t(blockLength));
  char* record = static_cast<char*>(m->getIP());
  // The two pointers are the start and the end of the procedure. A block length of 40 gives the
  // range from 24 to 56, which the byte check above has already placed inside the record.
  m->preprocessProcedure(record + 24, record + 16 + blockLength);
}

void Pre::preprocessRemoveGlobalProcedure(InpMsg* m) { strings(m, 8, "PROCEDURE ID", kWarnIfEmpty); }

void Pre::preprocessEvaluate(InpMsg*) {}

// Condition 0 skips the support test. The words at 16 and 20 belong to the resolved branch:
// runBranch hands them to the interpreter along with the label.
void Pre::preprocessBranch(InpMsg* m) {
  unsigned int condition = word(m, 8);
  if (condition != 0 && !isSupported(m, condition)) {
    throw IString("BRANCH CONDITION IS NOT SUPPORTED");
  }
  String& label = at<String>(m, 12);
  // The label must be resolved before isNull and getText are used on it. It may be null here,
  // unlike the label of a branch label instruction.
  m->preprocessString("LABEL ID", label, -1, kCouldBeNull);
  if (label.isNull()) {
    // Without a label there is nothing to resolve, so both words are cleared and whatever the
    // input carried in them does not reach the interpreter.
    at<unsigned int>(m, 16) = 0;
    at<unsigned int>(m, 20) = 0;
  } else {
    m->preprocessBranch(label.getText());
  }
}

// A label definition needs a real id, hence kNormal. The string is resolved first because the
// input is then given its text, as preprocessBranch does for the jumping side.
void Pre::preprocessBranchLabel(InpMsg* m) {
  String& label = at<String>(m, 8);
  m->preprocessString("LABEL ID", label, -1, kNormal);
  m->preprocessBranchLabel(label.getText());
}

void Pre::preprocessSetUserBranchCondition(InpMsg* m) {
  // Zero is refused here although preprocessBranch lets it pass: an instruction that sets a
  // condition has to name one of the four user conditions.
  if (!isUserCondition(word(m, 8))) throw IString("USER BRANCH CONDITION IS NOT VALID");
}

// ---- selection (0x02) ----

void Pre::preprocessClearResourceSelection(InpMsg*) {}
void Pre::preprocessAddByName(InpMsg* m) { strings(m, 8, "RESOURCE ID", kWarnIfEmpty); }
void Pre::preprocessRemoveByName(InpMsg* m) { strings(m, 8, "RESOURCE ID", kWarnIfEmpty); }

// The variable-length array comes last, after two flags of one word each, so that the flags keep
// fixed offsets.
void Pre::preprocessAddByRelationship(InpMsg* m) {
  oneOf(m, 8, "INCLUDINGSUBRELS", {0, 1});
  oneOf(m, 12, "DEPTH", {0, 1});
  array<QelDataVector::ArrayOfRelSpecs>(m, 16, kWarnIfEmpty, 0);
}
// Both instructions share one record layout, so a change to the checks for adding also applies to
// removing.
void Pre::preprocessRemoveByRelationship(InpMsg* m) { preprocessAddByRelationship(m); }

void Pre::preprocessAddByRole(InpMsg* m) { strings(m, 8, "ROLE ID", kWarnIfEmpty); }
void Pre::preprocessRemoveByRole(InpMsg* m) { strings(m, 8, "ROLE ID", kWarnIfEmpty); }
void Pre::preprocessClearAgentSelection(InpMsg*) {}
void Pre::preprocessSelectAgentByName(InpMsg* m) { str(m, 8, "AGENT ID"); }
void Pre::preprocessSelectAsAgent(InpMsg*) {}

// The strings are handled as patterns through kRegExp; the plain name lists of preprocessAddByName
// go without that flag.
void Pre::preprocessFilterByResourceName(InpMsg* m) {
  strings(m, 8, "RESOURCE ID FILTER", kWarnIfEmpty, kRegExp);
}
void Pre::preprocessFilterByNumVariable(InpMsg* m) {
  array<QelDataVector::ArrayOfNumVars>(m, 8, kWarnIfEmpty);
}
// The last argument is 1 for the text and mixed variable arrays of filters, while the instructions
// that set variables pass 0. Keep the difference when one step is copied from another.
void Pre::preprocessFilterByTxtVariable(InpMsg* m) {
  array<QelDataVector::ArrayOfTxtVars>(m, 8, kWarnIfEmpty, 1);
}
void Pre::preprocessFilterByVariable(InpMsg* m) {
  array<QelDataVector::ArrayOfVars>(m, 8, kWarnIfEmpty, 1);
}
void Pre::preprocessFilterByResourceNature(InpMsg* m) {
  strings(m, 8, "RESOURCE NATURE ID FILTER", kWarnIfEmpty);
}

// ---- runtime: variables and requests (0x03 0x01-0x0F) ----

void Pre::preprocessSetVariable(InpMsg* m) { array<QelDataVector::ArrayOfVars>(m, 8, kWarnIfEmpty, 0); }
void Pre::preprocessSetNumVariable(InpMsg* m) {
  array<QelDataVector::ArrayOfNumVars>(m, 8, kWarnIfEmpty);
}
void Pre::preprocessSetTxtVariable(InpMsg* m) {
  array<QelDataVector::ArrayOfTxtVars>(m, 8, kWarnIfEmpty, 0);
}

// The fixed parameters fill offsets 8 to 47 and the variables follow at 48. Each timeout takes two
// words, so TIMEOUT covers 28 and 32 and EXPIRATION covers 36 and 40.
void Pre::preprocessAddRequest(InpMsg* m) {
  str(m, 8, "REQUEST ID");
  str(m, 12, "REQUEST SOURCE ID");
  timeout(m, 28, "TIMEOUT");
  timeout(m, 36, "EXPIRATION");
  str(m, 44, "EXPIRATION TIME-REF", kCouldBeNull);
  // A request may come without variables, so an empty array is accepted without the warning used
  // elsewhere.
  array<QelDataVector::ArrayOfVars>(m, 48, kAllowEmpty, 0);
}

void Pre::preprocessRemoveRequest(InpMsg* m) {
  str(m, 8, "REQUEST ID");
  str(m, 12, "REQUEST SOURCE ID");
}
void Pre::preprocessCopyVariable(InpMsg* m) {
  array<QelDataVector::ArrayOfCopyVarSpecs>(m, 8, kWarnIfEmpty);
}
void Pre::preprocessRemoveWinningRequest(InpMsg* m) { str(m, 8, "REQUEST ID"); }
// The array starts at 12, not at 8 as in preprocessSetVariable, because a word comes before it
// that runSetTransientVariable also passes on.
void Pre::preprocessSetTransientVariable(InpMsg* m) {
  array<QelDataVector::ArrayOfVars>(m, 12, kWarnIfEmpty, 0);
}

void Pre::preprocessFilterRequestsByNumVariable(InpMsg* m) {
  str(m, 8, "REQUEST ID");
  array<QelDataVector::ArrayOfNumVars>(m, 12, kWarnIfEmpty);
}
void Pre::preprocessFilterRequestsByTxtVariable(InpMsg* m) {
  str(m, 8, "REQUEST ID");
  array<QelDataVector::ArrayOfTxtVars>(m, 12, kWarnIfEmpty, 1);
}
void Pre::preprocessFilterRequestsByVariable(InpMsg* m) {
  str(m, 8, "REQUEST ID");
  array<QelDataVector::ArrayOfVars>(m, 12, kWarnIfEmpty, 1);
}
void Pre::preprocessSatisfyWinningRequest(InpMsg* m) { str(m, 8, "REQUEST ID"); }
void Pre::preprocessLockWinningRequest(InpMsg* m) { str(m, 8, "REQUEST ID"); }
void Pre::preprocessUnlockWinningRequest(InpMsg* m) { str(m, 8, "REQUEST ID"); }

void Pre::preprocessGenerateRequest(InpMsg* m) {
  str(m, 8, "VARID FOR REQUEST ID");
  str(m, 12, "VARID REQUEST SOURCE ID");
  // The order of the labels is the order of the words in the record, since a label's position
  // decides its offset. They name the parameter in errors, and each of these strings may be null.
  static const char* const kOptional[] = {
      "VARID FOR REQUEST ACTION",
      "VARID FOR REQUEST PRIORITY",
      "VARID FOR REQUEST MODIFIERS",
      "VARID FOR REQUEST TIMEOUT DATE",
      "VARID FOR REQUEST TIMEOUT TIME",
      "VARID FOR REQUEST EXPIRATION TIMEOUT DATE",
      "VARID FOR REQUEST EXPIRATION TIMEOUT TIME",
      "VARID FOR REQUEST EXPIRATION TIME-REF",
  };
  // The first optional string is at 16 and each takes 4 bytes: eight labels cover 16 to 44 and
  // leave the offset at 48, where the array begins. A new label would move the array too.
  unsigned int offset = 16;
  for (const char* label : kOptional) {
    str(m, offset, label, kCouldBeNull);
    offset += 4;
  }
  array<QelDataVector::ArrayOfTxtVars>(m, 48, kAllowEmpty, 0);
}

// ---- runtime: queries, orders, messages, policies, history, timers, binding, events ----

void Pre::preprocessQueryData(InpMsg* m) {
  // The descriptor is passed by reference, so the input works on the one inside the record, which
  // runQueryData later hands out.
  m->preprocessTableDescriptor(at<QelDataVector::TableDescriptor>(m, 8), 1);
}
void Pre::preprocessQueryMoreData(InpMsg*) {}
void Pre::preprocessDefineQuery(InpMsg* m) { preprocessQueryData(m); }

void Pre::preprocessQueryRelationshipPartners(InpMsg* m) {
  oneOf(m, 12, "INCLUDINGSUBRELS", {0, 1});
  array<QelDataVector::ArrayOfRelSpecs>(m, 16, kWarnIfEmpty, 0);
}

// Begin and end are pairs of two words, at 16 and 24. The selection word at 32 has three valid
// values here but only two in preprocessQueryHistoryLogData.
void Pre::preprocessQueryHistory(InpMsg* m) {
  timeout(m, 16, "HISTORY-BEGIN");
  timeout(m, 24, "HISTORY-END");
  oneOf(m, 32, "FORSELECTEDRESOURCES", {0, 1, 2});
}

void Pre::preprocessQueryTriggerUsage(InpMsg* m) { strings(m, 12, "TRIGGER ID", kWarnIfEmpty); }
void Pre::preprocessQueryTriggerCorrelations(InpMsg* m) {
  strings(m, 12, "TRIGGER ID", kWarnIfEmpty);
}
void Pre::preprocessSendOrder(InpMsg* m) { str(m, 8, "ROLE ID"); }

void Pre::preprocessSendMessage(InpMsg* m) {
  str(m, 8, "MESSAGE ID");
  // The parameter list may be empty and single entries may be null, so an operation that uses them
  // has to expect both.
  strings(m, 12, "MESSAGE PARAM", kAllowEmpty, kCouldBeNull);
}
void Pre::preprocessSendResourceMessage(InpMsg* m) { preprocessSendMessage(m); }

void Pre::preprocessSetGroupPolicy(InpMsg* m) { strings(m, 8, "GROUP POLICY", kWarnIfEmpty); }
void Pre::preprocessSetGroupMemberPolicy(InpMsg* m) {
  str(m, 8, "GROUP MEMBER ID");
  strings(m, 12, "GROUP MEMBER POLICY", kWarnIfEmpty);
}

void Pre::preprocessRecordHistory(InpMsg* m) { str(m, 8, "HISTORY MESSAGE"); }
void Pre::preprocessRecordResourceHistory(InpMsg* m) { str(m, 8, "RESOURCE HISTORY MESSAGE"); }
void Pre::preprocessRecordVariableHistory(InpMsg* m) { str(m, 8, "VARIABLE ID"); }
void Pre::preprocessRecordWinningVoteHistory(InpMsg* m) { str(m, 8, "REQUEST ID"); }
void Pre::preprocessQueryHistoryLogData(InpMsg* m) { oneOf(m, 12, "FORSELECTEDRESOURCES", {0, 1}); }

// The time reference at 20 is optional, while the timer id is required and is resolved first, so a
// bad id is reported before a bad stop date.
void Pre::preprocessStartTimer(InpMsg* m) {
  str(m, 8, "TIMER ID");
  // Stop dates 0, 1 and 2 are selectors of the timer, not dates.
  if (word(m, 12) > 2) timeout(m, 12, "TIMER");
  str(m, 20, "TIME-REF", kCouldBeNull);
}
void Pre::preprocessStopTimer(InpMsg* m) { str(m, 8, "TIMER ID"); }
void Pre::preprocessBind(InpMsg*) {}
void Pre::preprocessUnbind(InpMsg*) {}

// The patterns start at 12, after a word that the run step passes on unchanged, and are handled as
// patterns like the resource name filter.
void Pre::preprocessActivateEventStream(InpMsg* m) {
  strings(m, 12, "SUBSCRIPTION PATTERNS", kWarnIfEmpty, kRegExp);
}
void Pre::preprocessDeactivateEventStream(InpMsg* m) { preprocessActivateEventStream(m); }
void Pre::preprocessGenerateEvent(InpMsg*) {}
void Pre::preprocessGenerateRequestEvent(InpMsg* m) { str(m, 8, "REQUEST ID"); }
