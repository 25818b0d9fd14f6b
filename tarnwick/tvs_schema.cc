/*
 * Holds one table that gives each instruction its name, its code and its parameter forms in record
 * order, plus the keyword sets that name the values of some parameters. The table is built on the
 * first call to instructions() and stays unchanged afterwards. The two findInstruction overloads
 * index it by code and by name, and their maps hold pointers into that one vector rather than
 * copies. keywordName and keywordValue translate between numbers and words by scanning a set up to
 * its null-named entry, so a set without that entry would be read past its end.
 */
#include "tarnwick/tvs_schema.h"

#include <map>

#include "engine/pcode/qel_pcode.h"

namespace tvs {

// Shared by Branch and by the first parameter of SetUserBranchCondition. The values are not
// contiguous: 0 to 4 are followed by 0x10000001 to 0x10000004, so the array must be searched by
// value and not indexed; 5, for example, has no name. The extern declaration in the header is what
// makes this const array visible to other files.
const Keyword kConditions[] = {{"UNCONDITIONAL", 0},
                               {"NO-RESOURCES-SELECTED", 1},
                               {"SOME-RESOURCES-SELECTED", 2},
                               {"NO-AGENTS-SELECTED", 3},
                               {"SOME-AGENTS-SELECTED", 4},
                               {"USER1", 0x10000001},
                               {"USER2", 0x10000002},
                               {"USER3", 0x10000003},
                               {"USER4", 0x10000004},
                               {nullptr, 0}};

namespace {

// From here to kApplyAction, each set serves KEY parameters of the table below. Within a set every
// name and every value occurs once, which lets a value turned into its name and back come out the
// same: in kBool, 1 gives TRUE and TRUE gives 1.
const Keyword kSuppress[] = {{"ENABLE", 0}, {"SUPPRESS", 1}, {nullptr, 0}};
const Keyword kBool[] = {{"FALSE", 0}, {"TRUE", 1}, {nullptr, 0}};
const Keyword kSubRels[] = {{"WITHOUT-SUBRELS", 0}, {"WITH-SUBRELS", 1}, {nullptr, 0}};
const Keyword kDepth[] = {{"ALL", 0}, {"ONLY-CHILDREN", 1}, {nullptr, 0}};
const Keyword kDir[] = {{"FORWARD", 0}, {"BACKWARD", 1}, {nullptr, 0}};
const Keyword kStateModel[] = {{"TWO-STATE", 0}, {"THREE-STATE", 1}, {"NUMERIC", 2}, {nullptr, 0}};
const Keyword kChange[] = {{"PROCESS-CHANGE", 0}, {"IGNORE-CHANGE", 1}, {nullptr, 0}};
const Keyword kShared[] = {{"NON-SHARED", 0}, {"SHARED", 1}, {nullptr, 0}};
// Starts at 1, so 0 has no keyword here. The closing entry also carries the value 0, but the
// lookups stop at its null name before they compare values.
const Keyword kUpdateMode[] = {{"PARTIAL", 1}, {"COMPLETE", 2}, {nullptr, 0}};
// Not interchangeable with kLogScope although they share words: ALL is 0 here and 1 there, and
// FOR-SELECTED-RESOURCES is 1 here and 0 there. Swapping the sets would still compile but would
// encode the wrong scope.
const Keyword kHistScope[] = {
    {"ALL", 0}, {"FOR-SELECTED-RESOURCES", 1}, {"GLOBAL", 2}, {nullptr, 0}};
const Keyword kLogScope[] = {{"FOR-SELECTED-RESOURCES", 0}, {"ALL", 1}, {nullptr, 0}};
const Keyword kReadAction[] = {{"INITIAL", 0}, {"REFRESH", 1}, {"RECOVER", 2}, {nullptr, 0}};
const Keyword kApplyAction[] = {{"CANCEL", 0}, {"UPDATE", 1}, {nullptr, 0}};

// Shorthands for the forms that need no keyword set, hence the null keys. One shorthand is not
// always one record word: T covers a date word and a time word, so a parameter's place in the list
// is not its word offset.
constexpr Param S{Form::STR, nullptr}, W{Form::WORD, nullptr}, I{Form::INT, nullptr},
    T{Form::TIMEOUT, nullptr}, AS{Form::STRINGS, nullptr}, AU{Form::UINTS, nullptr},
    AD{Form::DATES, nullptr}, AV{Form::VARS, nullptr}, ANV{Form::NUMVARS, nullptr},
    ATV{Form::TXTVARS, nullptr}, ACV{Form::COPYVARS, nullptr}, AHM{Form::HISTMSGS, nullptr},
    AED{Form::EVENTDESCRS, nullptr}, ARS{Form::RELSPECS, nullptr},
    ARSS{Form::RELSPECS_SUB, nullptr}, AOP{Form::OPERATORS, nullptr},
    AIV{Form::INTERVALS, nullptr}, Q{Form::QUERY, nullptr};

// Stores the pointer, not a copy, so the set must outlive the table; the namespace-scope arrays
// above do.
constexpr Param K(const Keyword* keys) { return Param{Form::KEY, keys}; }

// Runs once, from instructions(). The order inside each parameter list is the record layout, so
// moving a parameter changes how records are read and written. QueryHistory shows the counting: W,
// W, T, T and a keyword are five parameters but 1 + 1 + 2 + 2 + 1 = 7 words.
std::vector<Instruction> build() {
  using P = QelPCode;
  // Direction, sub-relationship and state-model parameters recur in many entries; naming them once
  // keeps every such entry on the same keyword set.
  const Param DIR = K(kDir), SUB = K(kSubRels), SM = K(kStateModel);
  // An empty list means the instruction takes no parameters. Branch spells out its Param because K
  // would give it the form KEY and lose the label and target words. Relationship lists come in two
  // forms: AddByRelationship has one SUB word for the whole list and uses ARS, while
  // AddRelationshipClass carries the choice in each specification and uses ARSS.
  return {
      {"Footprint", P::instFootprint, {{Form::FOOTPRINT, nullptr}}},
      {"SetWarningSuppression", P::instSetWarningSuppression, {W, K(kSuppress), AU}},
      {"AddGlobalProcedure", P::instAddGlobalProcedure, {{Form::PROCEDURE, nullptr}}},
      {"RemoveGlobalProcedure", P::instRemoveGlobalProcedure, {AS}},
      {"Evaluate", P::instEvaluate, {}},
      {"Branch", P::instBranch, {{Form::BRANCH, kConditions}}},
      {"BranchLabel", P::instBranchLabel, {S}},
      {"SetUserBranchCondition", P::instSetUserBranchCondition, {K(kConditions), K(kBool)}},
      {"ClearResourceSelection", P::instClearResourceSelection, {}},
      {"AddByName", P::instAddByName, {AS}},
      {"RemoveByName", P::instRemoveByName, {AS}},
      {"AddByRelationship", P::instAddByRelationship, {SUB, K(kDepth), ARS}},
      {"RemoveByRelationship", P::instRemoveByRelationship, {SUB, K(kDepth), ARS}},
      {"AddByRole", P::instAddByRole, {AS}},
      {"RemoveByRole", P::instRemoveByRole, {AS}},
      {"ClearAgentSelection", P::instClearAgentSelection, {}},
      {"SelectAgentByName", P::instSelectAgentByName, {S}},
      {"SelectAsAgent", P::instSelectAsAgent, {}},
      {"FilterByResourceName", P::instFilterByResourceName, {AS}},
      {"FilterByNumVariable", P::instFilterByNumVariable, {ANV}},
      {"FilterByTxtVariable", P::instFilterByTxtVariable, {ATV}},
      {"FilterByVariable", P::instFilterByVariable, {AV}},
      {"FilterByResourceNature", P::instFilterByResourceNature, {AS}},
      {"SetVariable", P::instSetVariable, {AV}},
      {"SetNumVariable", P::instSetNumVariable, {ANV}},
      {"SetTxtVariable", P::instSetTxtVariable, {ATV}},
      {"AddRequest", P::instAddRequest, {S, S, W, W, W, T, T, S, AV}},
      {"RemoveRequest", P::instRemoveRequest, {S, S}},
      {"CopyVariable", P::instCopyVariable, {ACV}},
      {"RemoveWinningRequest", P::instRemoveWinningRequest, {S}},
      {"SetTransientVariable", P::instSetTransientVariable, {K(kChange), AV}},
      {"FilterRequestsByNumVariable", P::instFilterRequestsByNumVariable, {S, ANV}},
      {"FilterRequestsByTxtVariable", P::instFilterRequestsByTxtVariable, {S, ATV}},
      {"FilterRequestsByVariable", P::instFilterRequestsByVariable, {S, AV}},
      {"SatisfyWinningRequest", P::instSatisfyWinningRequest, {S}},
      {"LockWinningRequest", P::instLockWinningRequest, {S}},
      {"UnlockWinningRequest", P::instUnlockWinningRequest, {S}},
      {"GenerateRequest", P::instGenerateRequest, {S, S, S, S, S, S, S, S, S, S, ATV}},
      {"QueryData", P::instQueryData, {Q}},
      {"QueryMoreData", P::instQueryMoreData, {W}},
      {"DefineQuery", P::instDefineQuery, {Q}},
      {"QueryRelationshipPartners", P::instQueryRelationshipPartners, {W, SUB, ARS}},
      {"QueryHistory", P::instQueryHistory, {W, W, T, T, K(kHistScope)}},
      {"QueryTriggerUsage", P::instQueryTriggerUsage, {W, AS}},
      {"QueryTriggerCorrelations", P::instQueryTriggerCorrelations, {W, AS}},
      {"SendOrder", P::instSendOrder, {S, W}},
      {"SendMessage", P::instSendMessage, {S, AS}},
      {"SendResourceMessage", P::instSendResourceMessage, {S, AS}},
      {"SetGroupPolicy", P::instSetGroupPolicy, {AS}},
      {"SetGroupMemberPolicy", P::instSetGroupMemberPolicy, {S, AS}},
      {"RecordHistory", P::instRecordHistory, {S}},
      {"RecordResourceHistory", P::instRecordResourceHistory, {S}},
      {"RecordVariableHistory", P::instRecordVariableHistory, {S}},
      {"RecordWinningVoteHistory", P::instRecordWinningVoteHistory, {S}},
      {"QueryHistoryLogData", P::instQueryHistoryLogData, {W, K(kLogScope)}},
      {"StartTimer", P::instStartTimer, {S, {Form::STOPTIME, nullptr}, S}},
      {"StopTimer", P::instStopTimer, {S}},
      {"Bind", P::instBind, {}},
      {"Unbind", P::instUnbind, {}},
      {"ActivateEventStream", P::instActivateEventStream, {W, AS}},
      {"DeactivateEventStream", P::instDeactivateEventStream, {W, AS}},
      {"GenerateEvent", P::instGenerateEvent, {W, W}},
      {"GenerateRequestEvent", P::instGenerateRequestEvent, {S}},
      {"CreateAgent", P::instCreateAgent, {S}},
      {"DisconnectAgent", P::instDisconnectAgent, {W, S}},
      {"LinkToAgent", P::instLinkToAgent, {AS}},
      {"UnlinkFromAgent", P::instUnlinkFromAgent, {AS}},
      {"UpdateConfiguration", P::instUpdateConfiguration, {K(kUpdateMode), S}},
      {"CompleteConfiguration", P::instCompleteConfiguration, {}},
      {"DeleteConfiguration", P::instDeleteConfiguration, {S}},
      {"SetClusterName", P::instSetClusterName, {S}},
      {"AddRequestPropagation", P::instAddRequestPropagation, {S, W, S, DIR, SUB, W}},
      {"RemoveRequestPropagation", P::instRemoveRequestPropagation, {S, W, S, DIR, SUB}},
      {"AddRelationshipCondition", P::instAddRelationshipCondition, {S, S, DIR, SM, W, AS}},
      {"RemoveRelationshipCondition", P::instRemoveRelationshipCondition, {S, S, DIR}},
      {"AddRelationshipConditionOperator", P::instAddRelationshipConditionOperator,
       {S, S, DIR, AOP}},
      {"AddAgentRole", P::instAddAgentRole, {S, K(kShared), W, S}},
      {"RemoveAgentRole", P::instRemoveAgentRole, {S}},
      {"AddAgentOrder", P::instAddAgentOrder, {S, W, W, S, S, AS, AS}},
      {"RemoveAgentOrder", P::instRemoveAgentOrder, {S, W}},
      {"CreateResource", P::instCreateResource, {S}},
      {"DestroyResource", P::instDestroyResource, {}},
      {"AddRelationship", P::instAddRelationship, {S, S}},
      {"RemoveRelationship", P::instRemoveRelationship, {S, S, SUB}},
      {"LinkToTrigger", P::instLinkToTrigger, {AS}},
      {"UnlinkFromTrigger", P::instUnlinkFromTrigger, {AS}},
      {"CreateTrigger", P::instCreateTrigger, {S, S}},
      {"DestroyTrigger", P::instDestroyTrigger, {S}},
      {"CreateCorrelation", P::instCreateCorrelation, {S, S, SM, W, AS}},
      {"DestroyCorrelation", P::instDestroyCorrelation, {S, S}},
      {"AddCorrelationOperator", P::instAddCorrelationOperator, {S, S, AOP}},
      {"AssignCorrelationAction", P::instAssignCorrelationAction, {S, S, S, S}},
      {"AssignCorrelationHistory", P::instAssignCorrelationHistory, {S, S, S, S, S}},
      {"AssignTriggerAction", P::instAssignTriggerAction, {S, S, S}},
      {"CreateGroup", P::instCreateGroup, {S, S}},
      {"AddGroupMember", P::instAddGroupMember, {AS}},
      {"RemoveGroupMember", P::instRemoveGroupMember, {AS}},
      {"AddVariableHistory", P::instAddVariableHistory, {S, AHM}},
      {"RemoveVariableHistory", P::instRemoveVariableHistory, {S, AU}},
      {"AddMessage", P::instAddMessage, {S, S, AS}},
      {"RemoveMessage", P::instRemoveMessage, {AS}},
      {"LoadMessage", P::instLoadMessage, {AU}},
      {"CreateTimer", P::instCreateTimer, {S, S, S, S, S, S, S, S, W}},
      {"DestroyTimer", P::instDestroyTimer, {S}},
      {"AddRelationshipClass", P::instAddRelationshipClass, {S, ARSS}},
      {"RemoveRelationshipClass", P::instRemoveRelationshipClass, {S, ARSS}},
      {"SetTimeRef", P::instSetTimeRef, {S, S, I}},
      {"RemoveTimeRef", P::instRemoveTimeRef, {S}},
      {"AddRelationshipDependency", P::instAddRelationshipDependency, {S, DIR, W, SM, W}},
      {"RemoveRelationshipDependency", P::instRemoveRelationshipDependency, {S, DIR}},
      {"DefineEvent", P::instDefineEvent, {W, W, AED}},
      {"UndefineEvent", P::instUndefineEvent, {W, W}},
      {"SetSchedule", P::instSetSchedule, {W, S, AIV}},
      {"DestroySchedule", P::instDestroySchedule, {S}},
      {"QuerySchedule", P::instQuerySchedule, {W, S}},
      {"DestroyOverride", P::instDestroyOverride, {W, S, AD}},
      {"QueryOverride", P::instQueryOverride, {W, W, S, W, W}},
      {"DstSwitched", P::instDstSwitched, {I}},
      {"ReadConfiguration", P::instReadConfiguration, {S, S, K(kReadAction), W}},
      {"ApplyConfiguration", P::instApplyConfiguration, {K(kApplyAction)}},
      {"Reset", P::instReset, {}},
      {"StartProcessing", P::instStartProcessing, {}},
      {"StopProcessing", P::instStopProcessing, {}},
      {"RecordDiagInfoSnapshot", P::instRecordDiagInfoSnapshot, {S}},
      {"StartDiagInfoRecording", P::instStartDiagInfoRecording, {S}},
      {"StopDiagInfoRecording", P::instStopDiagInfoRecording, {}},
      {"EnableQueueProcessing", P::instEnableQueueProcessing, {W}},
      {"DisableQueueProcessing", P::instDisableQueueProcessing, {W}},
  };
}

}  // namespace

const std::vector<Instruction>& instructions() {
  // Initialised on first use, and concurrent first callers wait until it is complete. The vector
  // must stay const: growing it could move its elements and leave the pointers in both lookup maps
  // dangling.
  static const std::vector<Instruction> all = build();
  return all;
}

// Returns null for a code that is not in the table, so callers must check before they use the
// result. The pointer stays valid until the program's static objects are destroyed.
const Instruction* findInstruction(unsigned code) {
  static const std::map<unsigned, const Instruction*> byCode = [] {
    std::map<unsigned, const Instruction*> m;
    // The loop variable has to be a reference; with a copy, the map would store the address of a
    // temporary loop object. If two entries shared a code, the later one would silently replace
    // the earlier.
    for (const Instruction& i : instructions()) m[i.code] = &i;
    return m;
  }();
  auto it = byCode.find(code);
  return it != byCode.end() ? it->second : nullptr;
}

// Matches the table's own spelling exactly, including case: "Branch" is found, "branch" gives
// null. Names from inst_htab go through findInstructionNamed instead.
const Instruction* findInstruction(const std::string& name) {
  static const std::map<std::string, const Instruction*> byName = [] {
    std::map<std::string, const Instruction*> m;
    // The key is a std::string built from the literal, so names compare by their text; a map keyed
    // by const char* would compare addresses.
    for (const Instruction& i : instructions()) m[i.name] = &i;
    return m;
  }();
  auto it = byName.find(name);
  return it != byName.end() ? it->second : nullptr;
}

// A null set is accepted and gives null, so the keys of any Param can be passed without looking at
// its form first.
const char* keywordName(const Keyword* keys, unsigned value) {
  for (; keys != nullptr && keys->name != nullptr; ++keys) {
    if (keys->value == value) return keys->name;
  }
  // Null means that the value has no word, not that it is invalid: the KEY form accepts plain
  // numbers too.
  return nullptr;
}

// Success is reported apart from the value because 0 is a real value in most sets, such as FORWARD
// in kDir. On false, *value is left as it was; on a match it is written without a null check, so
// the caller must supply a target.
bool keywordValue(const Keyword* keys, const std::string& name, unsigned* value) {
  for (; keys != nullptr && keys->name != nullptr; ++keys) {
    // Compares text, case included. The loop condition has already ruled out a null name, which
    // must not reach this comparison.
    if (name == keys->name) {
      *value = keys->value;
      return true;
    }
  }
  return false;
}

}  // namespace tvs
